// The download list's commands offscreen: the context menu and file buttons
// as set up, what a selection enables, the NZB and file moves with the
// manager's order behind them, per-item states, deletion, renaming, the
// destination change and the open-folder command. The queue records are
// read back by a fresh store on the same folder, as the next start does.
#include <QtTest>
#include <QtWidgets>

#include "DownloadListModel.h"
#include "LineRecorder.h"
#include "QsLog/QsLog.h"
#include "RowIcon.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListCommands.h"
#include "downloads/ui/DownloadListMenu.h"
#include "downloads/ui/DownloadListOrderCommands.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListSelection.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"
#include "uicommon/MessageBoxSeam.h"

// Lets a QVariant hold a row pointer, which Qt does not know by itself because QTreeWidgetItem is
// not a QObject. initTestCase registers the type and its list, so that signals carrying rows can
// be recorded by a QSignalSpy.
Q_DECLARE_METATYPE(QTreeWidgetItem*)

using Rows = DownloadListRows;
using Menu = DownloadListMenu;
namespace M = DownloadListModel;

namespace {

// The static local attaches the recorder once per process, however often this is called. The level
// is set on each call, so the informational lines that the tests count, such as those about
// removals, are let through.
LineRecorder* logLines()
{
    static LineRecorder* const destination = LineRecorder::attachedOnce();
    QsLogging::Logger::getInstance().setLevel(QsLogging::InfoLevel);
    return destination;
}

// Entry i is the short name of Menu::Command(i), the way selectionMatrix looks it up, so this list
// has to keep the order and the length of that enum. The separator of the menu is no command and
// has no name here.
const QStringList kCommandNames = {"Redownload", "UnpauseFiles", "PauseFiles",   "DeleteFiles", "Preview",
                                   "PauseNzb",   "Uncompress",   "NoUncompress", "Password",    "Extract",
                                   "OpenFolder", "Destination",  "Title",        "DeleteNzb",   "KeepPar2"};

}  // namespace

// init() builds the list, the store and both command objects anew for each test and cleanup()
// takes them down. The manager and AppConfiguration belong to the process and live on, so
// cleanup() empties the first and init() resets the settings used here. Dialogs are answered by
// the handlers of initTestCase from the fields below.
class TestDownloadListCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // One folder for each test, so that records left by one are not read back by the next.
    std::unique_ptr<QTemporaryDir> recordDir;
    std::unique_ptr<DownloadListTreeWidget> list;
    std::unique_ptr<NzbConfiguration> store;
    std::unique_ptr<DownloadListOrderCommands> order;
    std::unique_ptr<DownloadListCommands> commands;
    // Parent of the list. A QWidget deletes its children, so the list must be reset before the
    // window; the other way round the unique_ptr of the list would delete it a second time.
    // cleanup() keeps that order.
    std::unique_ptr<QWidget> window;
    DownloadNzbManager* manager = nullptr;
    QStringList boxes;      // "<kind>:<text>" of every box shown
    QStringList questions;  // texts of the confirmations asked
    // What the confirmation boxes return: true stands for yes, false for a closed box.
    bool answer = true;
    QList<QPair<QString, bool>> textAsked;  // label, secret
    // Works in both directions: before a command it is the text to enter, afterwards it holds the
    // initial text the dialog offered. A test that opens a second dialog has to set it again.
    QString typed;
    bool textAccepted = true;
    QStringList folderAsked;  // start folders
    // Returned by the folder chooser as it is; empty or only blanks stands for a cancelled choice.
    QString chosenFolder;
    QStringList opened;
    QList<QPair<QString, QString>> historyRenames;
    // Runs while a box or chooser is open, as the window's events do.
    std::function<void()> whileAsked;

    // An NZB as intake leaves it: its record written, its rows at the end of
    // the list, then handed to the manager.
    NzbFiles* add(const QString& title, int files = 2)
    {
        // The manager takes the NZB over at the end, so the tests do not delete it. The files are
        // named after the title, as in "A.part1.rar", and have two segments each; fileStates
        // counts on 2000 bytes for one file.
        auto* nzb = new NzbFiles();
        nzb->title = title;
        for (int i = 0; i < files; ++i)
            nzb->addFile(M::file(QStringLiteral("%1 \"%1.part%2.rar\" yEnc").arg(title).arg(i + 1), 2));
        // Comes after the files were added, since the sizes are added up from them.
        nzb->computeSizes();
        nzb->setDestinationFolder(programDir.path() + QStringLiteral("/Destination"), true);
        nzb->tempFolder = programDir.path() + QStringLiteral("/Download/") + title;
        store->addNzb(nzb);
        Rows::addNzbToDownloadList(list.get(), nzb);
        QString error;
        manager->addNzbFiles(nzb, error);
        return nzb;
    }

    // Finds a top-level row by the text of its first column. With equal titles the first one is
    // returned, and with none null, so after a rename the new title has to be asked for.
    QTreeWidgetItem* row(const QString& title) const
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(0) == title)
                return list->topLevelItem(i);
        }
        return nullptr;
    }

    QStringList rowTitles() const
    {
        QStringList titles;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            titles << list->topLevelItem(i)->text(0);
        return titles;
    }

    // The manager's NZBs that have rows, in its order.
    QStringList managerTitles() const
    {
        // Compared with rowTitles() after the commands: two equal lists show that the manager took
        // over the order that the user sees.
        QStringList titles;
        for (NzbFiles* nzb : manager->getNzbList()) {
            if (Rows::rowOf(nzb))
                titles << nzb->title;
        }
        return titles;
    }

    // The rows are selected one by one in the order given, and that order can matter: deleteNzbs
    // selects C before A and expects the log lines in the same order. The moves get some
    // selections backwards and still have to keep the order of the list.
    void select(const QList<QTreeWidgetItem*>& rows)
    {
        list->clearSelection();
        for (QTreeWidgetItem* r : rows)
            r->setSelected(true);
    }

    // The selected files go "up", "down", "top" or "bottom".
    void moveFiles(const QString& move)
    {
        if (move == "up")
            order->slotMoveUpFiles();
        else if (move == "down")
            order->slotMoveDownFiles();
        else if (move == "top")
            order->slotMoveTopFiles();
        else
            order->slotMoveBottomFiles();
    }

    void selectTitles(const QStringList& titles)
    {
        QList<QTreeWidgetItem*> rows;
        for (const QString& t : titles)
            rows << row(t);
        select(rows);
    }

    // What the next start finds: a fresh store on the same folder.
    QStringList reloadedTitles(int* recordFiles = nullptr, QList<int>* fileCounts = nullptr)
    {
        // Records are written off the GUI thread; the process ends only
        // once they are on disk.
        if (store)
            store->flushWrites();
        // A store of its own, so the titles come from the files on disk and not from what the
        // test's store still holds in memory.
        NzbConfiguration fresh;
        fresh.setNzbFolder(recordDir->path());
        fresh.loadNzbs();
        QStringList titles;
        for (NzbFiles* nzb : fresh.getQueuedNzbs()) {
            titles << nzb->title;
            if (fileCounts)
                fileCounts->append(int(nzb->getNbFiles()));
        }
        // These NZBs were loaded just for the comparison and never reach the manager, so they are
        // freed here. The titles and counts were copied before.
        qDeleteAll(fresh.getQueuedNzbs());
        if (recordFiles) {
            // Records proper; each has its backup beside it.
            const QStringList names = QDir(recordDir->path()).entryList(QDir::Files);
            *recordFiles = 0;
            // A record "x" with its backup "x.rec" counts as one. If either stands alone the count
            // drops to -1000, and the few records that may still be added to it cannot bring it
            // back to a number that a test expects.
            for (const QString& name : names) {
                if (!name.endsWith(QLatin1String(".rec"))) {
                    ++*recordFiles;
                    if (!names.contains(name + QStringLiteral(".rec")))
                        *recordFiles = -1000;
                } else if (!names.contains(name.left(name.size() - 4))) {
                    *recordFiles = -1000;  // a lone backup brings an NZB back
                }
            }
        }
        return titles;
    }

    void addRowless(NzbFiles* nzb)
    {
        // The end of an NZB: its record gone, its row taken out, the NZB
        // still in the manager until it is cleared.
        nzb->setFinished(true);
        // Set together with the finished state: the commands go by cleaned when they decide
        // whether to leave an NZB alone.
        nzb->cleaned = true;
        store->removeNzb(nzb);
        // The row is fetched first, because after unbind() the NZB no longer knows it. The NZB and
        // its files are unbound before the delete, which frees the file rows along with their
        // parent; otherwise they would keep pointers to rows that are gone.
        QTreeWidgetItem* r = Rows::rowOf(nzb);
        Rows::unbind(nzb);
        for (NzbFile* f : nzb->getFilesList())
            Rows::unbind(f);
        delete r;
    }

    // The end of an NZB that takes a successful one out of the list: its row
    // deleted, the NZB let go of and freed by the next turn of events.
    void endsAndLeaves(NzbFiles* nzb)
    {
        nzb->setFinished(true);
        nzb->cleaned = true;
        store->removeNzb(nzb);
        // From here on the NZB may be freed, so the callers read its fields only in the case where
        // it stayed in the list.
        QVERIFY(M::takeOut(nzb, manager));
    }

private slots:
    void initTestCase()
    {
        // An invalid temporary folder would leave the paths built from it below without their
        // first part, so nothing runs without it.
        QVERIFY(programDir.isValid());
        // Set before the manager is first asked for, so that the program folder is the temporary
        // one from the beginning and a test run leaves the user's own files alone.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        // Registers the images by hand, which Qt requires when resources are linked in from a
        // static library. The icon checks depend on them.
        Q_INIT_RESOURCE(resources);
        qRegisterMetaType<QTreeWidgetItem*>();
        qRegisterMetaType<QList<QTreeWidgetItem*>>();
        logLines();
        manager = DownloadNzbManager::getInstance();
        // The handlers take the place of modal boxes, which would wait for a user in an offscreen
        // run. Each one records what it was asked and answers from a field of the test, so a test
        // sets the answer first and then calls the command.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes << QString::number(kind) + ":" + text;
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            if (whileAsked)
                whileAsked();
            return answer;
        });
        // The text is replaced even when textAccepted is false, so the tests with a cancelled
        // dialog show that the command goes by the returned value and not by the text left behind.
        MessageBoxSeam::setTextHandler(
                [this](QWidget*, const QString&, const QString& label, bool secret, QString* text) {
                    textAsked << qMakePair(label, secret);
                    // Kept before the text is overwritten in the next statement; the two values
                    // change places.
                    const QString initial = *text;
                    *text = typed;
                    typed = initial;  // the test reads the initial text back here
                    if (whileAsked)
                        whileAsked();
                    return textAccepted;
                });
        MessageBoxSeam::setFolderHandler([this](QWidget*, const QString&, const QString& start) {
            folderAsked << start;
            if (whileAsked)
                whileAsked();
            return chosenFolder;
        });
    }

    void cleanupTestCase()
    {
        // The handlers hold this object, so they are removed before it goes away.
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setQuestionHandler(nullptr);
        MessageBoxSeam::setTextHandler(nullptr);
        MessageBoxSeam::setFolderHandler(nullptr);
    }

    void init()
    {
        // Reset each time because destinationChange turns sub-folders off in a configuration that
        // all tests share.
        AppConfiguration::getInstance()->setAutoCreateSubFolderInDestination(true);
        AppConfiguration::getInstance()->setAutoSaveHistoNzb(false);
        recordDir.reset(new QTemporaryDir);
        QVERIFY(recordDir->isValid());
        store.reset(new NzbConfiguration);
        store->setNzbFolder(recordDir->path());
        // The window comes first, as the list is created as its child; the command objects after
        // it receive both.
        window.reset(new QWidget);
        list.reset(new DownloadListTreeWidget(window.get()));
        list->setColumnCount(Rows::ColumnCount);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        order.reset(new DownloadListOrderCommands(list.get(), manager, store.get(), window.get()));
        order->setReorderPauseMs(0);
        commands.reset(new DownloadListCommands(list.get(), manager, store.get(), window.get()));
        // Records the folder instead of starting a file manager.
        commands->setFolderOpener([this](const QString& folder) { opened << folder; });
        commands->setHistoryRenamer(
                [this](const QString& from, const QString& to) { historyRenames << qMakePair(from, to); });
        // The connections are direct, so the manager's slot has finished when the command returns
        // and a test can compare rows, manager and records at once, without running an event loop.
        connect(order.get(), &DownloadListOrderCommands::signalReorderNzbList, manager,
                &DownloadNzbManager::reorderNzbList, Qt::DirectConnection);
        connect(order.get(), &DownloadListOrderCommands::signalPauseUnpauseFiles, manager,
                &DownloadNzbManager::pauseUnpauseFiles, Qt::DirectConnection);
        connect(commands.get(), &DownloadListCommands::signalDeleteNzbList, manager,
                &DownloadNzbManager::deleteNzbList, Qt::DirectConnection);
        connect(commands.get(), &DownloadListCommands::signalDeleteFileList, manager,
                &DownloadNzbManager::deleteFilesList, Qt::DirectConnection);
        boxes.clear();
        questions.clear();
        answer = true;
        textAsked.clear();
        typed.clear();
        textAccepted = true;
        folderAsked.clear();
        chosenFolder.clear();
        opened.clear();
        historyRenames.clear();
        whileAsked = nullptr;
        // Cleared last, so that lines logged while the objects were set up do not count in a test.
        logLines()->lines.clear();
    }

    void cleanup()
    {
        // The manager is the process's: every NZB of this test leaves it.
        QTreeWidget scratch;
        // deleteNzbList() takes rows, so an NZB whose row a test took out is given a new one in
        // the scratch tree. That tree frees these rows at the end of the function; the others
        // belong to the list.
        QList<QTreeWidgetItem*> rows;
        for (NzbFiles* nzb : manager->getNzbList()) {
            if (!Rows::rowOf(nzb))
                Rows::addNzbToDownloadList(&scratch, nzb);
            rows << Rows::rowOf(nzb);
        }
        manager->deleteNzbList(rows);
        // An NZB left over would show up in the order and the queued segments of the next test.
        QCOMPARE(manager->getNzbCount(), 0);
        // The command objects go first because they work with the list, the store and the window.
        // The list goes before its parent, and the store before the folder that it writes its
        // records to.
        commands.reset();
        order.reset();
        list.reset();
        window.reset();
        store.reset();
        recordDir.reset();
    }

    // ---- Set-up of the menu and the file buttons

    void menuAndButtonsAtStart()
    {
        // The tree and a button stand in two cells of a grid, as in the window's form. Placing the
        // menu has to put a row with the tree and the button column into the tree's old cell and
        // leave the cell below as it was.
        QWidget tab;
        auto* grid = new QGridLayout(&tab);
        auto* tree = new DownloadListTreeWidget(&tab);
        tree->setObjectName(QStringLiteral("treeWidgetDownloadList"));
        grid->addWidget(tree, 0, 0, 1, 1);
        auto* controls = new QPushButton(QStringLiteral("row 1"), &tab);
        grid->addWidget(controls, 1, 0, 1, 1);
        Menu menu(tree, &tab);
        menu.place(grid);

        // The empty text is the separator at index 4, so behind it an action's position is one
        // higher than its number as a command. That makes 16 actions for 15 commands.
        const QStringList texts = {"Redownload file(s)",
                                   "Unpause selected files",
                                   "Pause selected files",
                                   "Delete selected files",
                                   "",
                                   "Video Preview",
                                   "Pause / Unpause NZB",
                                   "Uncompress",
                                   "Do not uncompress",
                                   "Password of the archive",
                                   "Extract successful download",
                                   "Open download / destination folder",
                                   "Modify Destination directory",
                                   "Modify NZB title",
                                   "Delete selected NZB",
                                   "Keep PAR2 file(s)"};
        const QList<QAction*> actions = tree->actions();
        QCOMPARE(actions.size(), 16);
        for (int i = 0; i < actions.size(); ++i) {
            QCOMPARE(actions.at(i)->text(), texts.at(i));
            QCOMPARE(actions.at(i)->isSeparator(), i == 4);
            QCOMPARE(actions.at(i)->parent(), tree);
            // No action has a shortcut of its own; the Delete and F2 keys reach the commands
            // through signals of the list, as deleteKey and renameSeveralWithF2 show.
            QVERIFY(actions.at(i)->shortcut().isEmpty());
            if (i != 4) {
                QVERIFY2(!actions.at(i)->isEnabled(), qPrintable(texts.at(i)));
                // Every image the menu names is in the resources.
                QCOMPARE(actions.at(i)->icon().isNull(), i == 15);
            }
        }
        QCOMPARE(tree->contextMenuPolicy(), Qt::ActionsContextMenu);
        QCOMPARE(tree->styleSheet(), Menu::listStyleSheet());
        QVERIFY(QFile::exists(QStringLiteral(":/images/Download_256x256.png")));

        // Both lists follow the order of Menu::FileButton, since the loop below uses one index for
        // the object name, the image and the enum value.
        const QStringList names = {"pushButtonMoveNzbFilesToTop", "pushButtonMoveUpFiles",
                                   "pushButtonMoveDownFiles",     "pushButtonMoveNzbFilesToBottom",
                                   "pushButtonPauseFile",         "pushButtonPlayFile",
                                   "pushButtonRedownloadFiles",   "pushButtonDeleteFiles"};
        const QStringList icons = {
                "Move_Top",   "Move_Up",   "Move_Down",      "Move_Bottom",
                "Pause_File", "Play_File", "download_again", "Crystal_Clear_action_button_cancel"};
        auto* row = tab.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout_TreeContainer"));
        auto* column = tab.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout_ButtonsTreeContainer"));
        QVERIFY(row && column);
        QCOMPARE(row->indexOf(tree), 0);
        QCOMPARE(grid->itemAtPosition(0, 0)->layout(), row);
        QCOMPARE(grid->itemAtPosition(1, 0)->widget(), controls);
        // The buttons are looked up by object name and must be the same objects that the menu
        // returns. The gap takes position 4 in the column, so button 4 stands at position 5.
        for (int i = 0; i < names.size(); ++i) {
            QPushButton* b = tab.findChild<QPushButton*>(names.at(i));
            QVERIFY2(b, qPrintable(names.at(i)));
            QCOMPARE(b, menu.fileButton(Menu::FileButton(i)));
            QCOMPARE(b->parentWidget(), &tab);
            QVERIFY(!b->isEnabled());
            QCOMPARE(b->minimumSize(), QSize(30, 23));
            QCOMPARE(b->maximumSize(), QSize(30, 23));
            QVERIFY(b->text().isEmpty());
            QVERIFY(!b->toolTip().isEmpty());
            QVERIFY2(QFile::exists(":/images/" + icons.at(i) + ".png"), qPrintable(icons.at(i)));
            // Four move buttons, a gap, then the other four.
            QCOMPARE(column->indexOf(b), i < 4 ? i : i + 1);
        }
        QCOMPARE(menu.fileButton(Menu::DeleteFilesButton)->toolTip(),
                 QStringLiteral("Delete selected file(s)"));
    }

    // ---- The selection's enabling matrix

    void selectionMatrix_data()
    {
        QTest::addColumn<QStringList>("selection");  // "A" an NZB row, "a1" a file row, "X" a row without NZB
        QTest::addColumn<QString>("flags");          // per NZB: "A=cleaned+decoded;B=nodest"
        QTest::addColumn<bool>("autoVideoPreview");
        QTest::addColumn<QStringList>("enabled");  // commands, then "files" and the NZB buttons

        // Building blocks for the expected lists. They mix the names of kCommandNames with those
        // of the NZB buttons, and "files" stands for all file buttons together. The order does not
        // matter, since both sides are sorted before they are compared.
        const QStringList nzbButtons = {"up", "down", "top", "bottom", "delete"};
        const QStringList fileCommands = {"Redownload", "UnpauseFiles", "PauseFiles", "DeleteFiles", "files"};
        const QStringList group = {"PauseNzb", "Uncompress", "NoUncompress", "DeleteNzb"};
        // What one NZB row enables whatever its state. "Destination", "Preview" and the commands
        // to open or extract are not in it, because they depend on the flags and are added row by
        // row.
        const QStringList one = group + nzbButtons + QStringList{"Password", "KeepPar2", "Title"};

        QTest::newRow("nothing") << QStringList() << "" << false << QStringList();
        QTest::newRow("file rows only") << QStringList{"a1", "b2"} << "" << false << fileCommands;
        QTest::newRow("one NZB") << QStringList{"A"} << "" << false
                                 << one + QStringList{"Destination", "Preview", "streaming"};
        QTest::newRow("one NZB, destination off")
                << QStringList{"A"} << "A=nodest" << false << one + QStringList{"Preview", "streaming"};
        QTest::newRow("one cleaned NZB")
                << QStringList{"A"} << "A=cleaned" << false
                << one + QStringList{"Destination", "Preview", "streaming", "Extract", "OpenFolder", "open"};
        // Extraction is offered for a cleaned NZB whose post-processing went well and which is not
        // extracted yet. This row and the next each break one of these conditions and lose
        // "Extract", while the folder can still be opened.
        QTest::newRow("one cleaned NZB, extracted")
                << QStringList{"A"} << "A=cleaned+extracted" << false
                << one + QStringList{"Destination", "Preview", "streaming", "OpenFolder", "open"};
        QTest::newRow("one cleaned NZB, failed")
                << QStringList{"A"} << "A=cleaned+failed" << false
                << one + QStringList{"Destination", "Preview", "streaming", "OpenFolder", "open"};
        QTest::newRow("one NZB with a decoded file")
                << QStringList{"A"} << "A=decoded" << false
                << one + QStringList{"Destination", "Preview", "streaming", "OpenFolder", "open"};
        QTest::newRow("two NZBs") << QStringList{"A", "B"} << "" << false
                                  << group + nzbButtons + QStringList{"Destination"};
        QTest::newRow("two NZBs, one destination off")
                << QStringList{"A", "B"} << "B=nodest" << false << group + nzbButtons;
        // The search stops at the first NZB whose folder can be opened: the
        // one after it does not count for the destination rule.
        QTest::newRow("search stops at a decoded NZB")
                << QStringList{"C", "A"} << "A=decoded;C=nodest" << false
                << group + nzbButtons + QStringList{"Destination", "OpenFolder", "open"};
        QTest::newRow("mixed NZB and file rows")
                << QStringList{"A", "b1"} << "" << false
                << one + fileCommands + QStringList{"Destination", "Preview", "streaming"};
        // A running preview keeps its command during post-processing, because the same command
        // stops it. Without a running preview, the next row has it switched off.
        QTest::newRow("preview running while post-processing")
                << QStringList{"A"} << "A=running+postprocessing" << true
                << one + QStringList{"Destination", "Preview", "streaming"};
        QTest::newRow("post-processing, no preview")
                << QStringList{"A"} << "A=postprocessing" << false << one + QStringList{"Destination"};
        // With automatic preview the command waits until a video was found; without it, as in the
        // rows further up, one NZB is enough.
        QTest::newRow("automatic preview, no video yet")
                << QStringList{"A"} << "" << true << one + QStringList{"Destination"};
        QTest::newRow("automatic preview, video found")
                << QStringList{"A"} << "A=video" << true
                << one + QStringList{"Destination", "Preview", "streaming"};
        // A row the manager does not know counts by number only.
        QTest::newRow("a row without NZB")
                << QStringList{"X"} << "" << false << one + QStringList{"Destination"};
    }

    void selectionMatrix()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, flags);
        QFETCH(bool, autoVideoPreview);
        QFETCH(QStringList, enabled);

        QTreeWidget tree;
        tree.setColumnCount(Rows::ColumnCount);
        // The menu needs a list to put its actions on, but the rows live in the plain tree:
        // apply() is handed the selected rows and does not ask the list for them. The list is a
        // child of the tree and goes with it.
        Menu menu(new DownloadListTreeWidget(&tree), &tree);
        // Owns the NZBs, since no manager takes part here. Shared pointers are used because a
        // QList copies its elements, which a unique_ptr does not allow.
        QList<std::shared_ptr<NzbFiles>> keep;
        // In list order A, B, C, whatever the selection's order is. In the row where the search
        // stops, C is selected first and has its destination off, yet A comes first in this list
        // and ends the search.
        QList<NzbFiles*> nzbs;
        QHash<QString, QTreeWidgetItem*> rows;
        for (const QString name : {"A", "B", "C"}) {
            keep << std::shared_ptr<NzbFiles>(
                    M::nzb(name, {M::file(name.toLower() + "1", 2), M::file(name.toLower() + "2", 2)}));
            NzbFiles* nzb = keep.last().get();
            nzbs << nzb;
            Rows::addNzbToDownloadList(&tree, nzb);
            rows.insert(name, Rows::rowOf(nzb));
            rows.insert(name.toLower() + "1", Rows::rowOf(nzb->getFile(0)));
            rows.insert(name.toLower() + "2", Rows::rowOf(nzb->getFile(1)));
        }
        rows.insert("X", new QTreeWidgetItem(&tree));
        for (const QString& entry : flags.split(';', Qt::SkipEmptyParts)) {
            // The letter gives the index and mid(2) skips the letter and the equals sign:
            // "C=nodest" becomes nzbs.at(2) with the flag "nodest".
            NzbFiles* nzb = nzbs.at(entry.at(0).unicode() - 'A');
            for (const QString& flag : entry.mid(2).split('+')) {
                if (flag == "cleaned")
                    nzb->cleaned = true;
                else if (flag == "decoded")
                    nzb->getFile(1)->decoded = true;
                else if (flag == "nodest")
                    nzb->useDestination = false;
                else if (flag == "extracted")
                    nzb->extracted = true;
                else if (flag == "failed")
                    nzb->postProcessOk = false;
                else if (flag == "running")
                    nzb->previewRunning = true;
                else if (flag == "postprocessing")
                    nzb->postProcessing = true;
                else if (flag == "video")
                    nzb->previewAvailable = true;
                else
                    QFAIL(qPrintable("unknown flag " + flag));
            }
        }
        // Free buttons in the place of the form's. Their addresses go into the structure in a
        // fixed order, which the name list further down repeats.
        QPushButton up, down, top, bottom, del, open, streaming;
        DownloadListSelection::NzbButtons buttons{&up, &down, &top, &bottom, &del, &open, &streaming};
        // Everything on first: the handler starts from scratch.
        for (QAction* a : menu.allActions())
            a->setEnabled(true);
        for (QPushButton* b : {&up, &down, &top, &bottom, &del, &open, &streaming})
            b->setEnabled(true);
        QList<QTreeWidgetItem*> selected;
        for (const QString& s : selection)
            selected << rows.value(s);

        DownloadListSelection::apply(selected, nzbs, &menu, buttons, autoVideoPreview);

        QStringList got;
        for (int i = 0; i < Menu::CommandCount; ++i) {
            if (menu.action(Menu::Command(i))->isEnabled())
                got << kCommandNames.at(i);
        }
        int fileButtonsOn = 0;
        for (QPushButton* b : menu.allFileButtons())
            fileButtonsOn += b->isEnabled() ? 1 : 0;
        // The file buttons go on and off together; a mixture would mean that one was forgotten. So
        // a single word is enough for all of them in the result.
        QVERIFY(fileButtonsOn == 0 || fileButtonsOn == Menu::FileButtonCount);
        if (fileButtonsOn)
            got << "files";
        const QStringList buttonNames = {"up", "down", "top", "bottom", "delete", "open", "streaming"};
        const QList<QPushButton*> formButtons = {&up, &down, &top, &bottom, &del, &open, &streaming};
        for (int i = 0; i < formButtons.size(); ++i) {
            if (formButtons.at(i)->isEnabled())
                got << buttonNames.at(i);
        }
        // Sorted on both sides, so the comparison is about which controls are on and not about the
        // order in which they were collected.
        got.sort();
        enabled.sort();
        QCOMPARE(got, enabled);

        QAction* preview = menu.action(Menu::VideoPreview);
        // While a preview runs, the icon and the tool tip of both controls offer to stop it. The
        // other case is checked only when an NZB row comes first in the selection, told by its
        // capital letter; a selection of file rows is left out.
        if (flags.contains("running")) {
            QVERIFY(showsIcon(preview->icon(), ":/images/streaming_stop.png"));
            QVERIFY(showsIcon(streaming.icon(), ":/images/streaming_stop.png"));
            QCOMPARE(preview->toolTip(), QStringLiteral("Stop Video Preview"));
            QCOMPARE(streaming.toolTip(), QStringLiteral("Stop Video Preview"));
        } else if (!selection.isEmpty() && selection.first().at(0).isUpper()) {
            QVERIFY(showsIcon(preview->icon(), ":/images/streaming.png"));
            QCOMPARE(streaming.toolTip(), QStringLiteral("Video Preview"));
        }
        // The menu text stays the same in both states; only the icon and the tool tip change.
        QCOMPARE(preview->text(), QStringLiteral("Video Preview"));
    }

    void keepPar2TextFollowsTheNzb()
    {
        QTreeWidget tree;
        tree.setColumnCount(Rows::ColumnCount);
        Menu menu(new DownloadListTreeWidget(&tree), &tree);
        std::unique_ptr<NzbFiles> a(M::nzb("A", {M::file("a1", 1)}));
        std::unique_ptr<NzbFiles> b(M::nzb("B", {M::file("b1", 1)}));
        Rows::addNzbToDownloadList(&tree, a.get());
        Rows::addNzbToDownloadList(&tree, b.get());
        a->keepPar2Files = true;
        const QList<NzbFiles*> nzbs = {a.get(), b.get()};
        // The empty braces pass no NZB buttons at all, so apply() has to work for a caller that
        // has just the menu.
        DownloadListSelection::apply({Rows::rowOf(a.get())}, nzbs, &menu, {}, false);
        QCOMPARE(menu.action(Menu::KeepPar2)->text(), QStringLiteral("Do not keep PAR2 file(s)"));
        // Two rows leave the text as it was.
        DownloadListSelection::apply({Rows::rowOf(a.get()), Rows::rowOf(b.get())}, nzbs, &menu, {}, false);
        QCOMPARE(menu.action(Menu::KeepPar2)->text(), QStringLiteral("Do not keep PAR2 file(s)"));
        // B does not keep its PAR2 files, so the text turns back. The text names what the command
        // would do next, not the present state.
        DownloadListSelection::apply({Rows::rowOf(b.get())}, nzbs, &menu, {}, false);
        QCOMPARE(menu.action(Menu::KeepPar2)->text(), QStringLiteral("Keep PAR2 file(s)"));
    }

    // ---- NZB and file moves

    void nzbMoves_data()
    {
        // Up and down move each selected row past one neighbour, and a row already at the end
        // stays. Up with A and B: A is first and stays, then B passes A, which gives B, A. Top and
        // bottom keep the selected rows in the order of the list, so E and C go to the top as C,
        // E.
        QTest::addColumn<QString>("move");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("stillSelected");

        QTest::newRow("up, first with the one below")
                << "up" << QStringList{"A", "B"} << QStringList{"B", "A", "C", "D", "E"}
                << QStringList{"A", "B"};
        QTest::newRow("up, one") << "up" << QStringList{"C"} << QStringList{"A", "C", "B", "D", "E"}
                                 << QStringList{"C"};
        QTest::newRow("down, last with the one above")
                << "down" << QStringList{"E", "D"} << QStringList{"A", "B", "C", "E", "D"}
                << QStringList{"D", "E"};
        // The lower row has to go first: C passes D, then B passes D, which gives A, D, B, C, E.
        // Starting with B would only swap the two selected rows.
        QTest::newRow("down, two adjacent") << "down" << QStringList{"B", "C"}
                                            << QStringList{"A", "D", "B", "C", "E"} << QStringList{"B", "C"};
        QTest::newRow("top, two") << "top" << QStringList{"E", "C"} << QStringList{"C", "E", "A", "B", "D"}
                                  << QStringList();
        // Rows that go to the top lose their selection, but A is in place already and keeps it. At
        // the bottom, two rows further down, E loses it too although it ends where it was.
        QTest::newRow("top, one already first")
                << "top" << QStringList{"A", "D"} << QStringList{"A", "D", "B", "C", "E"} << QStringList{"A"};
        QTest::newRow("bottom, two") << "bottom" << QStringList{"D", "B"}
                                     << QStringList{"A", "C", "E", "B", "D"} << QStringList();
        QTest::newRow("bottom, one already last")
                << "bottom" << QStringList{"A", "E"} << QStringList{"B", "C", "D", "A", "E"} << QStringList();
        // Nothing can move, but the command still goes through: the test expects the log line, the
        // signal and the records in this row as well.
        QTest::newRow("up, already first")
                << "up" << QStringList{"A"} << QStringList{"A", "B", "C", "D", "E"} << QStringList{"A"};
    }

    void nzbMoves()
    {
        QFETCH(QString, move);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, stillSelected);
        for (const char* t : {"A", "B", "C", "D", "E"})
            add(t);
        // Opened to show that a row keeps its open state, which Qt holds in the view and drops
        // when a row is taken out of the tree.
        row("B")->setExpanded(true);
        selectTitles(selected);
        int refreshed = 0;
        // Counts the calls that bring menu and buttons in line with the selection; one move may
        // cause just one.
        order->setSelectionRefresh([&refreshed]() { ++refreshed; });
        QSignalSpy reorder(order.get(), &DownloadListOrderCommands::signalReorderNzbList);

        if (move == "up")
            order->slotMoveUpNzb();
        else if (move == "down")
            order->slotMoveDownNzb();
        else if (move == "top")
            order->slotMoveTopNzb();
        else
            order->slotMoveBottomNzb();

        QCOMPARE(rowTitles(), expected);
        QCOMPARE(managerTitles(), expected);
        // An NZB's id is its position in the list, so a move has to number all of them again.
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(Rows::nzbOfRow(row(expected.at(i)))->id, i);
        QStringList nowSelected;
        for (QTreeWidgetItem* r : list->selectedItems())
            nowSelected << r->text(0);
        nowSelected.sort();
        QCOMPARE(nowSelected, stillSelected);
        QVERIFY(row("B")->isExpanded());
        // Logged, handed over and written even when nothing moved.
        QCOMPARE(reorder.count(), 1);
        QCOMPARE(refreshed, 1);
        QCOMPARE(logLines()->lines.filter("NZB download list reordered by user").size(), 1);
        int records = 0;
        // Read back from disk, so the new order is also the one found at the next start, with no
        // record left over from the old one.
        QCOMPARE(reloadedTitles(&records), expected);
        QCOMPARE(records, expected.size());
    }

    void fileMoves_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<QList<int>>("selected");  // file rows of the one NZB
        QTest::addColumn<QList<int>>("expected");  // files by their first position

        // The numbers name files by their first position. The first file cannot go up, so the
        // second passes it: 1, 0, 2, 3, 4.
        QTest::newRow("up, first with the next") << "up" << QList<int>{0, 1} << QList<int>{1, 0, 2, 3, 4};
        // The selection is given backwards and still works from the top: 2 passes 1, then 4 passes
        // 3, which gives 0, 2, 1, 4, 3.
        QTest::newRow("up, two apart") << "up" << QList<int>{4, 2} << QList<int>{0, 2, 1, 4, 3};
        QTest::newRow("down, last with the one before")
                << "down" << QList<int>{3, 4} << QList<int>{0, 1, 2, 4, 3};
        // Here the lower one goes first: 2 passes 3, then 1 passes 3, so the pair stays together
        // behind it.
        QTest::newRow("down, two adjacent") << "down" << QList<int>{1, 2} << QList<int>{0, 3, 1, 2, 4};
        QTest::newRow("top, first already first")
                << "top" << QList<int>{3, 0, 2} << QList<int>{0, 2, 3, 1, 4};
        QTest::newRow("top, two") << "top" << QList<int>{4, 2} << QList<int>{2, 4, 0, 1, 3};
        // Selected are the last file and the one at position 1; together they end as 1, 4, in the
        // order that they had in the list.
        QTest::newRow("bottom, ends with the last")
                << "bottom" << QList<int>{4, 1} << QList<int>{0, 2, 3, 1, 4};
        QTest::newRow("bottom, two") << "bottom" << QList<int>{0, 2} << QList<int>{1, 3, 4, 0, 2};
    }

    void fileMoves()
    {
        QFETCH(QString, move);
        QFETCH(QList<int>, selected);
        QFETCH(QList<int>, expected);
        NzbFiles* other = add("other", 2);
        NzbFiles* nzb = add("five", 5);
        // A copy of the list in its first order, by which both the selection and the expected
        // result name the files; the NZB's own list is reordered by the move.
        const QList<NzbFile*> files = nzb->getFilesList();
        QTreeWidgetItem* nzbRow = Rows::rowOf(nzb);
        // A file row of another NZB first: only the NZB of the last one moves.
        QList<QTreeWidgetItem*> rows = {Rows::rowOf(other->getFile(0)), nzbRow};
        for (int i : selected)
            rows << Rows::rowOf(files.at(i));
        select(rows);
        QSignalSpy rebuilt(order.get(), &DownloadListOrderCommands::signalPauseUnpauseFiles);

        moveFiles(move);

        QList<NzbFile*> want;
        for (int i : expected)
            want << files.at(i);
        QCOMPARE(nzb->getFilesList(), want);
        for (int i = 0; i < want.size(); ++i)
            QCOMPARE(nzbRow->child(i), Rows::rowOf(want.at(i)));
        // The moved files stay selected, so the command can be repeated. The file of the other NZB
        // has lost its selection, since the move does not concern it.
        for (int i : selected)
            QVERIFY(Rows::rowOf(files.at(i))->isSelected());
        QVERIFY(!Rows::rowOf(other->getFile(0))->isSelected());
        QVERIFY(nzbRow->isSelected());
        // One signal for the whole move, however many files took part; through it the manager
        // builds its queue anew.
        QCOMPARE(rebuilt.count(), 1);
        // The manager fetches in the new file order.
        QList<NzbSegment*> queue;
        for (NzbFile* f : other->getFilesList() + want)
            queue += f->getOrderedSegments();
        QCOMPARE(manager->queuedSegments(), queue);
    }

    void fileMovesAfterADeletion_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("deleted");          // a file taken out of the list first
        QTest::addColumn<QList<int>>("selected");  // then these move
        QTest::addColumn<QList<int>>("expected");  // the files left, by their first position

        // A deleted file loses its row but stays in the NZB's file list, marked as removed, so
        // from then on a row's position and a list position differ. With file 1 gone, file 2
        // stands right below file 0 and one step up must take it past 0, not just past the removed
        // file.
        QTest::newRow("up past the deleted one") << "up" << 1 << QList<int>{2} << QList<int>{2, 0, 3, 4};
        QTest::newRow("down past the deleted one") << "down" << 1 << QList<int>{0} << QList<int>{2, 0, 3, 4};
        QTest::newRow("up, deleted last") << "up" << 4 << QList<int>{3} << QList<int>{0, 1, 3, 2};
        // The rows are 1, 2, 3, 4. File 3 passes 4 and then 1 passes 2, which gives 2, 1, 4, 3.
        QTest::newRow("down, deleted first") << "down" << 0 << QList<int>{1, 3} << QList<int>{2, 1, 4, 3};
        QTest::newRow("top") << "top" << 1 << QList<int>{3} << QList<int>{3, 0, 2, 4};
        QTest::newRow("bottom") << "bottom" << 3 << QList<int>{0} << QList<int>{1, 2, 4, 0};
    }

    void fileMovesAfterADeletion()
    {
        QFETCH(QString, move);
        QFETCH(int, deleted);
        QFETCH(QList<int>, selected);
        QFETCH(QList<int>, expected);
        NzbFiles* nzb = add("five", 5);
        // Copied before the deletion, so that the numbers of a data row keep their meaning
        // afterwards.
        const QList<NzbFile*> files = nzb->getFilesList();
        QTreeWidgetItem* nzbRow = Rows::rowOf(nzb);
        // Deleted through the real command, which asks first; the handler answers yes. This leaves
        // the list in the state that a user would have.
        select({Rows::rowOf(files.at(deleted))});
        commands->slotDownloadListFilesItemDelete();
        QVERIFY(files.at(deleted)->removed);
        QList<QTreeWidgetItem*> rows;
        for (int i : selected)
            rows << Rows::rowOf(files.at(i));
        select(rows);

        moveFiles(move);

        QList<NzbFile*> want;
        for (int i : expected)
            want << files.at(i);
        QCOMPARE(nzbRow->childCount(), want.size());
        for (int i = 0; i < want.size(); ++i)
            QCOMPARE(nzbRow->child(i), Rows::rowOf(want.at(i)));
        // The file list, less the deleted file, in the order the rows show.
        QList<NzbFile*> kept;
        // The removed file is skipped, as its place in the list is of no interest; the others must
        // stand in the order of the rows.
        for (NzbFile* f : nzb->getFilesList())
            if (!f->removed)
                kept << f;
        QCOMPARE(kept, want);
        QList<NzbSegment*> queue;
        for (NzbFile* f : want)
            queue += f->getOrderedSegments();
        QCOMPARE(manager->queuedSegments(), queue);
    }

    // ---- Per-item state

    void nzbPauseSwapsEachOnItsOwn()
    {
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        NzbFiles* c = add("C");
        // B starts paused and A running, so one call has to pause the one and resume the other.
        // Setting a single state for the whole selection would fail here.
        b->paused = true;
        b->encrypted = true;
        c->cleaned = true;
        selectTitles({"A", "B", "C"});
        order->slotDownloadListNzbPause();
        QVERIFY(a->paused);
        QVERIFY(!b->paused);
        QVERIFY(!c->paused);  // cleaned: left alone
        QVERIFY(showsIcon(Rows::rowOf(a)->icon(0), ":/images/download_pause.png"));
        // B is resumed and has the password flag, so it shows the key and not the waiting icon.
        QVERIFY(showsIcon(Rows::rowOf(b)->icon(0), ":/images/Key.png"));
        selectTitles({"B"});
        order->slotDownloadListNzbPause();
        // Paused with the password flag: the pause icon, unlike a rebuilt row.
        QVERIFY(showsIcon(Rows::rowOf(b)->icon(0), ":/images/download_pause.png"));
        // A was paused by the first call, so this one resumes it, and with a preview available it
        // shows the video icon.
        a->previewAvailable = true;
        selectTitles({"A"});
        order->slotDownloadListNzbPause();
        QVERIFY(showsIcon(Rows::rowOf(a)->icon(0), ":/images/play_video.png"));
    }

    // A connection with nothing to take (its only NZB paused) sleeps until
    // the work changes: resuming the NZB wakes it, or the download would
    // never go on.
    void resumedNzbWakesIdleConnections()
    {
        add("A");
        selectTitles({"A"});
        order->slotDownloadListNzbPause();
        // Read after the pause and before the resume: it is the state of the work that a
        // connection with nothing to do has seen, and at the end it must have changed.
        const quint64 seen = manager->currentWork();
        std::atomic<bool> stop{false};
        const std::atomic<bool> paused{false};
        // The thread may sleep for 60 s while the test waits 10 s for it, so a wait that merely
        // ran out cannot be taken for a wake-up.
        std::unique_ptr<QThread> connection(QThread::create(
                [this, seen, &stop, &paused] { manager->waitForWork(seen, 60000, stop, paused); }));
        connection->start();
        order->slotDownloadListNzbPause();
        // Kept in a variable and checked only after the thread has ended. A failing QVERIFY leaves
        // the function at once, and the thread would then still read stop and paused, which live
        // on this stack.
        const bool woken = connection->wait(10000);
        // Ends the wait in any case: the flag is set before the wake-up, so a thread that was
        // still asleep finds it and returns.
        stop = true;
        manager->wakeConnections();
        QVERIFY(connection->wait(10000));
        QVERIFY(woken);
        QVERIFY(manager->currentWork() != seen);
    }

    void uncompressChoice_data()
    {
        QTest::addColumn<bool>("uncompress");
        QTest::newRow("uncompress") << true;
        QTest::newRow("do not uncompress") << false;
    }

    void uncompressChoice()
    {
        QFETCH(bool, uncompress);
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        NzbFiles* cleaned = add("C");
        cleaned->cleaned = true;
        // A starts with the opposite choice, so the command has to change it; B starts as add()
        // made it.
        a->unrarNotToDo = uncompress;
        selectTitles({"A", "B", "C"});
        if (uncompress)
            order->slotUnrarToDoOnNzb();
        else
            order->slotUnrarNotToDoOnNzb();
        const QString icon = uncompress ? ":/images/winrar.png" : ":/images/notwinrar.png";
        for (NzbFiles* nzb : {a, b}) {
            // The choice is recorded separately from its value, so an explicit "uncompress" can be
            // told from an NZB where nothing was chosen. The cleaned NZB stays without a choice.
            QVERIFY(nzb->unrarChosen);
            QCOMPARE(nzb->unrarNotToDo, !uncompress);
            QVERIFY(showsIcon(Rows::rowOf(nzb)->icon(Rows::ColumnDestination), icon));
        }
        QVERIFY(!cleaned->unrarChosen);
    }

    void keepPar2OnlyForOneNzb()
    {
        NzbFiles* a = add("A");
        add("B");
        // Takes the place of the menu's action, whose text the command switches along with the
        // flag.
        QAction action(QStringLiteral("Keep PAR2 file(s)"), nullptr);
        order->setKeepPar2Action(&action);
        // File rows do not count.
        select({row("A"), row("B")->child(0)});
        // One NZB row and one file row are selected. Only NZB rows are counted, so this is still a
        // single NZB and the command works.
        order->slotKeepPar2Files();
        QVERIFY(a->keepPar2Files);
        QCOMPARE(action.text(), QStringLiteral("Do not keep PAR2 file(s)"));
        selectTitles({"A", "B"});
        // With two NZBs the command does nothing; A keeps the flag it was given before.
        order->slotKeepPar2Files();
        QVERIFY(a->keepPar2Files);
        selectTitles({"A"});
        order->slotKeepPar2Files();
        QVERIFY(!a->keepPar2Files);
        QCOMPARE(action.text(), QStringLiteral("Keep PAR2 file(s)"));
        a->cleaned = true;
        // The flag is off at this point, so a switch on the cleaned NZB would show as true.
        order->slotKeepPar2Files();
        QVERIFY(!a->keepPar2Files);
    }

    void archivePasswordIsNotShown_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new password") << true << "s3cret"
                                      << "s3cret";
        // An accepted empty text removes the password, while a cancelled dialog keeps it. The
        // command must tell the two apart by the dialog's result, because the text alone does not
        // show it.
        QTest::newRow("empty clears") << true << ""
                                      << "";
        QTest::newRow("cancelled") << false << "other"
                                   << "old pass";
    }

    void archivePasswordIsNotShown()
    {
        QFETCH(bool, accept);
        QFETCH(QString, entered);
        QFETCH(QString, expected);
        NzbFiles* a = add("A");
        a->password = QStringLiteral("old pass");
        selectTitles({"A"});
        // The handler puts this into the dialog's text and leaves the initial text here, which is
        // compared below.
        typed = entered;
        textAccepted = accept;
        order->slotUnrarPassword();
        QCOMPARE(textAsked.size(), 1);
        QCOMPARE(textAsked.first().first, QStringLiteral("Password of the archive :"));
        QVERIFY(textAsked.first().second);            // hidden as typed
        QCOMPARE(typed, QStringLiteral("old pass"));  // offered as the initial text
        QCOMPARE(a->password, expected);

        // Two NZBs, or a cleaned one: no dialog.
        add("B");
        selectTitles({"A", "B"});
        order->slotUnrarPassword();
        a->cleaned = true;
        selectTitles({"A"});
        order->slotUnrarPassword();
        // Still the one dialog from the beginning, so neither of the two calls above opened
        // another.
        QCOMPARE(textAsked.size(), 1);
    }

    // The NZB ends while its password is typed, staying in the list or
    // taken out of it: the password typed is not given to it.
    void archivePasswordWhileTheNzbEnds_data()
    {
        QTest::addColumn<bool>("leaves");
        QTest::newRow("ends in the list") << false;
        QTest::newRow("ends and leaves") << true;
    }

    void archivePasswordWhileTheNzbEnds()
    {
        QFETCH(bool, leaves);
        NzbFiles* a = add("A");
        a->password = QStringLiteral("old pass");
        selectTitles({"A"});
        // Runs inside the dialog handler, between the moment the command chose its NZB and the
        // moment it gets the text. The command therefore has to look again after the dialog
        // whether the NZB still takes a password.
        whileAsked = [this, a, leaves]() {
            if (leaves) {
                endsAndLeaves(a);
            } else {
                a->setFinished(true);
                a->cleaned = true;
            }
        };
        typed = QStringLiteral("new pass");
        textAccepted = true;
        order->slotUnrarPassword();
        QCOMPARE(textAsked.size(), 1);
        // Only an NZB that stayed in the list can be read. In the other case it may be freed, so
        // the test is content with the empty list and with the command having returned.
        if (!leaves)
            QCOMPARE(a->password, QStringLiteral("old pass"));
        else
            QCOMPARE(rowTitles(), QStringList());
    }

    void fileStates_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("state");  // the selected file's state before
        QTest::addColumn<QString>("nzbState");  // "queued", "post-processed" or "cleaned"
        QTest::addColumn<bool>("changes");

        QTest::newRow("pause a waiting file") << "pause"
                                              << "waiting" << "queued" << true;
        QTest::newRow("pause a paused file") << "pause"
                                             << "paused" << "queued" << false;
        QTest::newRow("pause a decoded file") << "pause"
                                              << "decoded" << "queued" << false;
        // All segments are there but the file is not decoded yet. Nothing is left to fetch, so
        // there is nothing to pause.
        QTest::newRow("pause a fully fetched file") << "pause"
                                                    << "fetched" << "queued" << false;
        QTest::newRow("resume a paused file") << "resume"
                                              << "paused" << "queued" << true;
        QTest::newRow("resume a waiting file") << "resume"
                                               << "waiting" << "queued" << false;
        QTest::newRow("redownload a decoded file") << "redownload"
                                                   << "decoded" << "queued" << true;
        QTest::newRow("redownload a waiting file") << "redownload"
                                                   << "waiting" << "queued" << false;
        // Its stage and clean-up work on the files as they are: a file that
        // came down again meanwhile would be moved and its folder deleted
        // under the download.
        QTest::newRow("resume a paused file while its NZB is post-processed")
                << "resume"
                << "paused" << "post-processed" << false;
        QTest::newRow("redownload a decoded file while its NZB is post-processed")
                << "redownload"
                << "decoded" << "post-processed" << false;
        // The test sets postProcessing for the cleaned rows too, so it is the cleaned flag that
        // lets the commands through again: the work on the files has ended and they may come down
        // once more.
        QTest::newRow("redownload a decoded file of a cleaned NZB") << "redownload"
                                                                    << "decoded" << "cleaned" << true;
        QTest::newRow("resume a paused file of a cleaned NZB") << "resume"
                                                               << "paused" << "cleaned" << true;
        // Pausing changes the file, but nothing is fetched again, so the NZB stays ended and its
        // record stays away.
        QTest::newRow("pause a waiting file of a cleaned NZB") << "pause"
                                                               << "waiting" << "cleaned" << true;
    }

    void fileStates()
    {
        QFETCH(QString, command);
        QFETCH(QString, state);
        QFETCH(QString, nzbState);
        QFETCH(bool, changes);
        NzbFiles* a = add("A", 2);
        NzbFiles* b = add("B", 2);
        NzbFile* file = b->getFile(1);
        QTreeWidgetItem* fileRow = Rows::rowOf(file);
        if (state == "paused") {
            file->paused = true;
        } else if (state == "decoded" || state == "fetched") {
            // The file has two segments. Marking both and counting 1000 bytes for each makes it
            // fully downloaded, which the check right below confirms before the test goes on.
            file->getSegment(1)->setDownloaded();
            file->getSegment(2)->setDownloaded();
            file->addDownloadedSegment(1000);
            file->addDownloadedSegment(1000);
            QVERIFY(file->isDownloaded());
            if (state == "decoded")
                file->setDecoded(true);
        }
        // True for "post-processed" and for "cleaned"; the latter sets its own flags in the block
        // that follows.
        b->postProcessing = nzbState != QLatin1String("queued");
        const bool ended = nzbState == QLatin1String("cleaned");
        if (ended) {
            // The end of its last run: told, failed and extracted, its
            // record gone.
            b->postProcessOk = false;
            // Extracted, failed and finished are all traces of the last run. Each is set to the
            // opposite of a fresh download, so the checks further down notice any that a new run
            // leaves standing.
            b->extracted = true;
            b->setFinished(true);
            b->cleaned = true;
            store->removeNzb(b);
            Rows::setMessage(Rows::rowOf(b), QStringLiteral("B has been downloaded with error(s)"));
            Rows::setIcon(Rows::rowOf(b), QStringLiteral(":/images/download_warning.png"));
            Rows::setWarningMark(Rows::rowOf(b), 1);
            // Makes sure that the record is really gone now; otherwise its return after the
            // command would prove nothing.
            QVERIFY(!reloadedTitles().contains(QStringLiteral("B")));
        }
        // Leaves a warning, full progress and a message on the file row, which a new download has
        // to clear.
        Rows::setWarningMark(fileRow, 1);
        Rows::setProgress(fileRow, 100);
        Rows::setMessage(fileRow, QStringLiteral("Segment 2 is missing"));
        // A file row of the other NZB with its NZB row: the NZB row is ignored.
        select({Rows::rowOf(a), fileRow});
        QSignalSpy rebuilt(order.get(), &DownloadListOrderCommands::signalPauseUnpauseFiles);

        if (command == "pause")
            order->slotPauseSelectedFiles();
        else if (command == "resume")
            order->slotUnpauseSelectedFiles();
        else
            order->slotRedownloadSelectedFiles();

        // The manager rebuilds its queue only when a file really changed state; a command without
        // effect must not disturb the running download.
        QCOMPARE(rebuilt.count(), changes ? 1 : 0);
        QVERIFY(!a->getFile(0)->paused);
        if (ended) {
            // Files coming down again make a new run, as a fresh download:
            // nothing of the last outcome stays, and its record is back.
            const bool again = command != QLatin1String("pause");
            QCOMPARE(b->cleaned, !again);
            QCOMPARE(b->isFinished(), !again);
            QCOMPARE(b->postProcessOk, again);
            QCOMPARE(b->extracted, !again);
            QCOMPARE(reloadedTitles().contains(QStringLiteral("B")), again);
            QTreeWidgetItem* nzbRow = Rows::rowOf(b);
            QCOMPARE(nzbRow->text(Rows::ColumnMessages).isEmpty(), again);
            QCOMPARE(Rows::warningMark(nzbRow), again ? 0 : 1);
            QCOMPARE(showsIcon(nzbRow->icon(0), ":/images/download_wait.png"), again);
        }
        // Without a change the file keeps its state, and the checks for the single commands below
        // do not apply.
        if (!changes) {
            QCOMPARE(file->paused, state == QLatin1String("paused"));
            QCOMPARE(file->decoded, state == QLatin1String("decoded"));
            return;
        }
        if (command == "pause") {
            QVERIFY(file->paused);
            QVERIFY(showsIcon(fileRow->icon(0), ":/images/download_pause.png"));
            // B has two files of 2000 bytes. A paused file no longer counts as work to do, so 2000
            // of 4000 are left, and its segments are out of the queue. Resuming brings both back.
            QCOMPARE(b->bytesToDownload, quint64(2000));
            QVERIFY(!manager->queuedSegments().contains(file->getSegment(1)));
        } else if (command == "resume") {
            QVERIFY(!file->paused);
            QVERIFY(showsIcon(fileRow->icon(0), ":/images/download_wait.png"));
            QCOMPARE(b->bytesToDownload, quint64(4000));
            QVERIFY(manager->queuedSegments().contains(file->getSegment(1)));
        } else {
            // A file to be fetched again starts from nothing: not decoded, no segment marked, no
            // bytes counted, and its row without the traces left above.
            QVERIFY(!file->decoded);
            QVERIFY(!file->isDownloaded());
            QVERIFY(showsIcon(fileRow->icon(0), ":/images/download_wait.png"));
            QCOMPARE(Rows::warningMark(fileRow), 0);
            QCOMPARE(fileRow->data(Rows::ColumnProgress, Qt::DisplayRole).toULongLong(), quint64(0));
            QVERIFY(fileRow->text(Rows::ColumnMessages).isEmpty());
            QCOMPARE(b->downloadedBytes, quint64(0));
            QVERIFY(manager->queuedSegments().contains(file->getSegment(2)));
        }
    }

    // ---- Deletion

    void deleteNzbs_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << true;
        QTest::newRow("box closed") << false;
    }

    void deleteNzbs()
    {
        QFETCH(bool, confirmed);
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        NzbFiles* c = add("C");
        // C is selected before A, so that the log lines can be seen to follow the selection and
        // not the list.
        selectTitles({"C", "A"});
        answer = confirmed;
        int refreshed = 0;
        commands->setSelectionRefresh([&refreshed]() { ++refreshed; });
        int recordsBefore = 0;
        QCOMPARE(reloadedTitles(&recordsBefore), (QStringList{"A", "B", "C"}));

        commands->slotDownloadListNzbItemDelete();

        QCOMPARE(questions, QStringList{"Do you want to remove the selected NZB(s)?"});
        int records = 0;
        // A closed box leaves rows and records as they were, and the selection is not refreshed
        // either.
        if (!confirmed) {
            QCOMPARE(rowTitles(), (QStringList{"A", "B", "C"}));
            QCOMPARE(reloadedTitles(&records), (QStringList{"A", "B", "C"}));
            QCOMPARE(refreshed, 0);
            return;
        }
        QCOMPARE(rowTitles(), QStringList{"B"});
        QCOMPARE(managerTitles(), QStringList{"B"});
        QVERIFY(a->deleted);
        // B moves up into the first place, so its id is numbered again from 1 to 0.
        QCOMPARE(b->id, 0);
        // The files of a deleted NZB no longer point at rows that are gone.
        for (NzbFile* f : a->getFilesList())
            QVERIFY(!Rows::rowOf(f));
        const QStringList logged = logLines()->lines.filter("removed from download list");
        QCOMPARE(logged.size(), 2);
        QVERIFY(logged.at(0).contains("NZB C removed from download list"));
        QVERIFY(logged.at(1).contains("NZB A removed from download list"));
        QCOMPARE(reloadedTitles(&records), QStringList{"B"});
        QCOMPARE(records, 1);
        QCOMPARE(refreshed, 1);
        // Nothing works on them: the engine lets them go instead of keeping
        // them until the program ends.
        const QList<NzbFiles*> kept = manager->getRemovedNzbs();
        // Only the addresses are compared here; A and C are not read any more.
        QVERIFY(!kept.contains(a));
        QVERIFY(!kept.contains(c));
    }

    // An NZB of the selection ends and leaves the list while the question
    // is open: what is deleted is what is still there.
    void deleteWhileOneLeaves_data()
    {
        QTest::addColumn<bool>("files");
        QTest::newRow("NZB rows") << false;
        QTest::newRow("file rows") << true;
    }

    void deleteWhileOneLeaves()
    {
        QFETCH(bool, files);
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        NzbFiles* c = add("C");
        if (files)
            select({Rows::rowOf(a->getFile(0)), Rows::rowOf(c->getFile(1))});
        else
            selectTitles({"A", "C"});
        // The NZB leaves while the box is open, after the rows were selected. Rows remembered from
        // before the question would then be gone, so the command has to work with those that still
        // exist afterwards.
        whileAsked = [this, a]() { endsAndLeaves(a); };

        if (files)
            commands->slotDownloadListFilesItemDelete();
        else
            commands->slotDownloadListNzbItemDelete();

        QCOMPARE(questions.size(), 1);
        QCOMPARE(rowTitles(), files ? (QStringList{"B", "C"}) : QStringList{"B"});
        const QStringList logged = logLines()->lines.filter("removed from download list");
        // One line, for C alone: A left by its own end and is not reported as removed by the user.
        QCOMPARE(logged.size(), 1);
        if (files) {
            // The log names the file by the quoted part of its subject, C.part2.rar, and not by
            // the whole subject.
            QVERIFY(logged.at(0).contains("File C.part2.rar removed from download list"));
            QVERIFY(c->getFile(1)->removed);
            QCOMPARE(Rows::rowOf(c)->childCount(), 1);
            QCOMPARE(reloadedTitles(), (QStringList{"B", "C"}));
        } else {
            QVERIFY(logged.at(0).contains("NZB C removed from download list"));
            QVERIFY(c->deleted);
            QCOMPARE(reloadedTitles(), QStringList{"B"});
        }
        QVERIFY(!b->deleted);
    }

    // A selection across the list ("S" selected, "." not), rows open or
    // closed, a file row of the first NZB that stays selected too: the
    // selected NZBs leave the list, the engine and the records, one line
    // each in the selection's order; the others keep their order, their
    // file rows, their open state, and the file row its selection.
    void deleteNzbSelections_data()
    {
        // One character for each NZB, so the length of the text is also the number of rows:
        // "S.S.S." adds six and deletes the first, third and fifth. The patterns cover both ends,
        // single rows, runs and the whole list.
        QTest::addColumn<QString>("rows");
        QTest::addColumn<bool>("open");
        QTest::newRow("first") << "S...." << false;
        QTest::newRow("last") << "....S" << true;
        QTest::newRow("alternating") << "S.S.S." << false;
        QTest::newRow("alternating, open") << ".S.S.S" << true;
        QTest::newRow("all") << "SSSS" << true;
        QTest::newRow("runs") << "SS..SSS.S" << false;
        QTest::newRow("most, open") << "SS.SSSS.S" << true;
    }
    void deleteNzbSelections()
    {
        QFETCH(QString, rows);
        QFETCH(bool, open);
        QList<NzbFiles*> nzbs;
        QStringList kept;
        for (int i = 0; i < rows.size(); ++i) {
            const QString title = QStringLiteral("N%1").arg(i);
            nzbs << add(title);
            if (open)
                Rows::rowOf(nzbs.last())->setExpanded(true);
            if (rows.at(i) != QLatin1Char('S'))
                kept << title;
        }
        // Selected from the last row to the first; the lines follow the
        // selection's order.
        list->clearSelection();
        for (int i = rows.size() - 1; i >= 0; --i) {
            if (rows.at(i) == QLatin1Char('S'))
                Rows::rowOf(nzbs.at(i))->setSelected(true);
        }
        // Taken before the deletion, while the rows still exist to be asked for their titles.
        // nzbRows() filters the selection the same way for the NZBs, which gives the order of the
        // lines.
        QStringList expectedLines;
        for (QTreeWidgetItem* r : DownloadListSelection::nzbRows(list->selectedItems()))
            expectedLines << QStringLiteral("NZB %1 removed from download list").arg(r->text(0));
        // The second file row of the first NZB that stays; null when all are deleted. It is
        // selected as well, to show that the command deletes NZB rows only and leaves the rest of
        // the selection in place.
        QTreeWidgetItem* keptFile = kept.isEmpty() ? nullptr : row(kept.first())->child(1);
        if (keptFile)
            keptFile->setSelected(true);

        commands->slotDownloadListNzbItemDelete();

        QCOMPARE(rowTitles(), kept);
        QCOMPARE(managerTitles(), kept);
        // The titles carry the first position, so "N3" leads back to nzbs.at(3), and the row must
        // still be the one bound to that NZB: the rows that stay are kept and not built again.
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* r = list->topLevelItem(i);
            QCOMPARE(r->childCount(), 2);
            QCOMPARE(r->isExpanded(), open);
            QCOMPARE(Rows::rowOf(nzbs.at(r->text(0).mid(1).toInt())), r);
        }
        QList<QTreeWidgetItem*> selectedNow = list->selectedItems();
        QCOMPARE(selectedNow, keptFile ? QList<QTreeWidgetItem*>{keptFile} : QList<QTreeWidgetItem*>{});
        for (int i = 0; i < rows.size(); ++i) {
            const bool gone = rows.at(i) == QLatin1Char('S');
            QCOMPARE(nzbs.at(i)->deleted, gone);
            // A deleted NZB and its files must have no row bound to them, because those rows are
            // freed. One that stays was checked in the loop above.
            if (gone) {
                QVERIFY(!Rows::rowOf(nzbs.at(i)));
                for (NzbFile* f : nzbs.at(i)->getFilesList())
                    QVERIFY(!Rows::rowOf(f));
            }
        }
        QStringList logged;
        // The message stands in quotes within the line; the part between the first and the last
        // quote is taken, without what the logger puts around it.
        for (const QString& line : logLines()->lines.filter("removed from download list"))
            logged << line.mid(line.indexOf('"') + 1, line.lastIndexOf('"') - line.indexOf('"') - 1);
        QCOMPARE(logged, expectedLines);
        int records = 0;
        QCOMPARE(reloadedTitles(&records), kept);
        QCOMPARE(records, kept.size());
    }

    void deleteFiles()
    {
        NzbFiles* a = add("A", 3);
        NzbFiles* b = add("B", 2);
        select({Rows::rowOf(a->getFile(1)), Rows::rowOf(b->getFile(0))});
        QSignalSpy deleted(manager, &DownloadNzbManager::signalFilesDeleted);
        commands->slotDownloadListFilesItemDelete();
        QCOMPARE(questions, QStringList{"Do you want to remove the selected file(s)?"});
        // One signal for the files of both NZBs together, not one for each file or each NZB.
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(Rows::rowOf(a)->childCount(), 2);
        QCOMPARE(Rows::rowOf(b)->childCount(), 1);
        QVERIFY(a->getFile(1)->removed);
        QVERIFY(b->getFile(0)->removed);
        QCOMPARE(logLines()->lines.filter("removed from download list").size(), 2);
        QList<int> fileCounts;
        int records = 0;
        QCOMPARE(reloadedTitles(&records, &fileCounts), (QStringList{"A", "B"}));
        // From three files and two, one each is gone. The removed files are no longer in the
        // records, though the NZBs in memory still list them.
        QCOMPARE(fileCounts, (QList<int>{2, 1}));
        QCOMPARE(records, 2);
    }

    void deleteKey_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QStringList>("rowsAfter");  // "A:2" NZB A with two file rows
        QTest::addColumn<int>("questionsAsked");
        QTest::addColumn<bool>("refused");

        // NZB rows and file rows together are refused with a box and without a question, as it is
        // not clear which of the two should go. An empty selection brings up neither.
        QTest::newRow("NZB and file rows")
                << QStringList{"A", "b1"} << QStringList{"A:2", "B:2"} << 0 << true;
        QTest::newRow("file rows of two NZBs")
                << QStringList{"a1", "b2"} << QStringList{"A:1", "B:1"} << 1 << false;
        QTest::newRow("NZB rows") << QStringList{"B"} << QStringList{"A:2"} << 1 << false;
        QTest::newRow("nothing") << QStringList() << QStringList{"A:2", "B:2"} << 0 << false;
    }

    void deleteKey()
    {
        QFETCH(QStringList, selection);
        QFETCH(QStringList, rowsAfter);
        QFETCH(int, questionsAsked);
        QFETCH(bool, refused);
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        QList<QTreeWidgetItem*> rows;
        for (const QString& s : selection) {
            // The first letter picks the NZB. A name of one character is its row, otherwise the
            // digit gives the file counted from 1, so "b2" is getFile(1) of B.
            NzbFiles* nzb = s.at(0).toLower() == 'a' ? a : b;
            rows << (s.size() == 1 ? Rows::rowOf(nzb) : Rows::rowOf(nzb->getFile(s.mid(1).toInt() - 1)));
        }
        select(rows);
        // Connected here because init() leaves the keys out; the test follows the whole way from
        // the key press to the command.
        connect(list.get(), &DownloadListTreeWidget::signalItemDelete, commands.get(),
                &DownloadListCommands::slotDownloadListSupprEvent);
        list->setFocus();
        QTest::keyClick(list.get(), Qt::Key_Delete);
        QStringList got;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            got << list->topLevelItem(i)->text(0) + ":" +
                            QString::number(list->topLevelItem(i)->childCount());
        QCOMPARE(got, rowsAfter);
        QCOMPARE(questions.size(), questionsAsked);
        QCOMPARE(boxes, refused ? QStringList{QString::number(MessageBoxSeam::Critical) +
                                              ":Please select either NZB(s) or file(s) to delete"}
                                : QStringList());
    }

    // ---- Rename

    void rename_data()
    {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("expected");  // the title after; "" unchanged

        QTest::newRow("plain") << "Holiday 2024"
                               << "Holiday 2024";
        // Backslash, slash, colon, star, question mark, quote, angle brackets, bar and the at sign
        // are taken out, and the blanks at both ends with them. What is left joins up to
        // "abcdefghijk".
        QTest::newRow("forbidden characters removed") << "  a\\b/c:d*e?f\"g<h>i|j@k  "
                                                      << "abcdefghijk";
        // Nothing is left after the cleaning, so the old title stays, as after an empty input.
        QTest::newRow("only forbidden and blanks") << " \\/:*?\"<>|@ "
                                                   << "";
        // 45 letters, 5 blanks and 10 letters make 60. Cut to 50, the text ends in the five
        // blanks, and these go as well, which leaves 45. So the blanks must be trimmed after the
        // cut too. In the next row each letter takes two units: "a" and 24 of them make 49, and a
        // further one would not fit whole.
        QTest::newRow("sixty characters cut to fifty")
                << QString(45, 'x') + "     " + QString(10, 'y') << QString(45, 'x');
        // The cut never halves a letter outside the first plane.
        QTest::newRow("four-byte letter across the fiftieth")
                << "a" + QString::fromUcs4(QVector<uint>(30, 0x1F3AC).constData(), 30)
                << "a" + QString::fromUcs4(QVector<uint>(24, 0x1F3AC).constData(), 24);
        // Leading dots go with the cleaning: dots alone leave no title.
        QTest::newRow("two dots") << ".."
                                  << "";
        QTest::newRow("one dot") << "."
                                 << "";
        // The leading dots and the blank between them are all removed, not just the first run of
        // dots, so no hidden folder can come from the title.
        QTest::newRow("hidden name") << ".. .hidden"
                                     << "hidden";
    }

    void rename()
    {
        QFETCH(QString, entered);
        QFETCH(QString, expected);
        NzbFiles* a = add("Old");
        NzbFiles* b = add("Other");
        // B has its destination off and is not selected; its column is read now and must be the
        // same at the end.
        b->useDestination = false;
        const QString base = a->baseDestinationFolder;
        const QString otherColumn = Rows::rowOf(b)->text(Rows::ColumnDestination);
        selectTitles({"Old"});
        typed = entered;
        commands->slotModifyNzbTitle();
        QCOMPARE(textAsked.size(), 1);
        QCOMPARE(textAsked.first().first, QStringLiteral("New NZB title :"));
        QVERIFY(!textAsked.first().second);
        QCOMPARE(typed, QStringLiteral("Old"));  // the initial text
        const QString title = expected.isEmpty() ? QStringLiteral("Old") : expected;
        QCOMPARE(a->title, title);
        QCOMPARE(Rows::rowOf(a)->text(0), title);
        // The history is told only of a real change; a text that leaves no title causes no entry.
        QCOMPARE(historyRenames.size(), expected.isEmpty() ? 0 : 1);
        // The sub-folder is one clean component inside the base, or none.
        const QString dest = a->getDestinationFolder();
        QVERIFY2(dest == base || SafeNames::isInside(base, dest), qPrintable(dest));
        // Takes off the base and the slash behind it. When the destination is the base itself the
        // result is empty, which the next check allows for separately.
        const QString sub = dest.mid(base.size() + 1);
        QVERIFY(dest == base || (sub != "." && sub != ".." && !sub.isEmpty() && !sub.contains('/')));
        QCOMPARE(Rows::rowOf(a)->text(Rows::ColumnDestination), dest);
        QCOMPARE(Rows::rowOf(b)->text(Rows::ColumnDestination), otherColumn);

        // No record yet; the next rewrite carries the title over a restart.
        QCOMPARE(reloadedTitles(), (QStringList{"Old", "Other"}));
        // Writes the records again, as the close does. The new title appears only now, and there
        // are still two records, so the old one was replaced and not kept beside the new one.
        store->saveAllNzbs();
        int records = 0;
        QCOMPARE(reloadedTitles(&records), (QStringList{title, "Other"}));
        QCOMPARE(records, 2);
    }

    void renameSeveralWithF2()
    {
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        NzbFiles* c = add("C");
        b->useDestination = false;
        const QString bColumn = Rows::rowOf(b)->text(Rows::ColumnDestination);
        connect(list.get(), &DownloadListTreeWidget::signalItemRename, commands.get(),
                &DownloadListCommands::slotDownloadListRenameEvent);
        // B is selected first, yet the dialog offers the title of A and the history lists A first:
        // the order of the queue decides.
        selectTitles({"B", "A"});
        typed = QStringLiteral("Same");
        QTest::keyClick(list.get(), Qt::Key_F2);
        QCOMPARE(a->title, QStringLiteral("Same"));
        QCOMPARE(b->title, QStringLiteral("Same"));
        QCOMPARE(typed, QStringLiteral("A"));  // the first in queue order offered
        QCOMPARE(Rows::rowOf(a)->text(Rows::ColumnDestination), a->baseDestinationFolder + "/Same");
        QCOMPARE(Rows::rowOf(b)->text(Rows::ColumnDestination), bColumn);  // destination off
        QCOMPARE(historyRenames, (QList<QPair<QString, QString>>{{"A", "Same"}, {"B", "Same"}}));

        // A cleaned NZB among them: none is renamed, nothing is asked.
        c->cleaned = true;
        // Emptied to see that no further dialog opens. The new text in typed differs from the
        // present titles, so a rename in spite of the cleaned NZB would show.
        textAsked.clear();
        select({Rows::rowOf(a), Rows::rowOf(c)});
        typed = QStringLiteral("Other");
        QTest::keyClick(list.get(), Qt::Key_F2);
        QVERIFY(textAsked.isEmpty());
        QCOMPARE(a->title, QStringLiteral("Same"));
        QCOMPARE(c->title, QStringLiteral("C"));
    }

    // One of two NZBs ends while the user types its title or chooses its
    // folder, staying in the list or taken out of it: only the other changes.
    void renameOrMoveWhileOneEnds_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("leaves");
        QTest::newRow("title, ends in the list") << "title" << false;
        QTest::newRow("title, ends and leaves") << "title" << true;
        QTest::newRow("folder, ends in the list") << "folder" << false;
        QTest::newRow("folder, ends and leaves") << "folder" << true;
    }

    void renameOrMoveWhileOneEnds()
    {
        QFETCH(QString, command);
        QFETCH(bool, leaves);
        NzbFiles* a = add("A");
        NzbFiles* b = add("B");
        // Remembered before the command, for comparison in the case where A ends but stays in the
        // list.
        const QString aFolder = a->getDestinationFolder();
        selectTitles({"A", "B"});
        // Ends A while the title or the folder is being asked for. The selection was made before,
        // so the command has to check each NZB once more when the answer is there.
        whileAsked = [this, a, leaves]() {
            if (leaves) {
                endsAndLeaves(a);
            } else {
                a->setFinished(true);
                a->cleaned = true;
            }
        };
        const QString chosen = programDir.path() + QStringLiteral("/Chosen");
        typed = QStringLiteral("New");
        chosenFolder = chosen;

        if (command == "title")
            commands->slotModifyNzbTitle();
        else
            commands->slotModifyDestinationDirectory();

        // B was not touched meanwhile and gets the change, so one NZB that ended does not stop the
        // command for the rest. The history has no entry for A either.
        if (command == "title") {
            QCOMPARE(b->title, QStringLiteral("New"));
            QCOMPARE(historyRenames, (QList<QPair<QString, QString>>{{"B", "New"}}));
        } else {
            QCOMPARE(b->getDestinationFolder(), QString(chosen + "/B"));
        }
        // When A left the list it may be freed, so its fields are read only if it stayed.
        if (!leaves) {
            QCOMPARE(a->title, QStringLiteral("A"));
            QCOMPARE(a->getDestinationFolder(), aFolder);
            QCOMPARE(Rows::rowOf(a)->text(0), QStringLiteral("A"));
            QCOMPARE(Rows::rowOf(a)->text(Rows::ColumnDestination), aFolder);
        }
    }

    // ---- Destination

    void destinationChange_data()
    {
        QTest::addColumn<QString>("titleA");
        QTest::addColumn<bool>("subFolder");
        QTest::addColumn<QString>("expectedA");  // relative to the chosen folder

        QTest::newRow("own sub-folders") << "First" << true << "/First";
        QTest::newRow("no sub-folders") << "First" << false << "";
        // A title made of dots only would name the chosen folder or the one above it, so no
        // sub-folder is made and the files go into the chosen folder itself.
        QTest::newRow("title of two dots") << ".." << true << "";
        QTest::newRow("title of one dot") << "." << true << "";
        // The slashes do not survive, so the title gives one folder name below the chosen folder
        // instead of a path leading out of it.
        QTest::newRow("title with a path") << "a/../../b" << true << "/a...";
        // When the title contains a quoted file name, the sub-folder takes that name without its
        // extension.
        QTest::newRow("quoted name") << "x \"movie.mkv\" y" << true << "/movie";
    }

    void destinationChange()
    {
        QFETCH(QString, titleA);
        QFETCH(bool, subFolder);
        QFETCH(QString, expectedA);
        // Set before the NZBs are added, so it is in force for the whole test.
        AppConfiguration::getInstance()->setAutoCreateSubFolderInDestination(subFolder);
        NzbFiles* a = add("A");
        NzbFiles* b = add("Second");
        NzbFiles* cleaned = add("C");
        cleaned->cleaned = true;
        // Its extraction placed files in its destination already.
        NzbFiles* placing = add("P");
        // A pinned destination stays as it is: files are there already, and moving it now would
        // spread one download over two folders.
        placing->destinationPinned = true;
        const QString placingBefore = placing->getDestinationFolder();
        const QString placingColumn = Rows::rowOf(placing)->text(Rows::ColumnDestination);
        // Written straight into the field, past the cleaning of the rename command, so that the
        // destination itself has to deal with titles such as "..".
        a->title = titleA;
        const QString cleanedBefore = cleaned->getDestinationFolder();
        const QString startFolder = a->getDestinationFolder();
        const QString chosen = programDir.path() + QStringLiteral("/Chosen");
        // The blanks around the path must be trimmed; the expected folders below are built from
        // the clean path.
        chosenFolder = "  " + chosen + " ";
        // The selection starts with the cleaned NZB and has B before A, while the queue has A
        // first. The start folder of the chooser tells which order the command uses.
        select({Rows::rowOf(cleaned), Rows::rowOf(b), Rows::rowOf(a), Rows::rowOf(placing)});
        commands->slotModifyDestinationDirectory();
        // The chooser starts at the first NZB in queue order that is not cleaned.
        QCOMPARE(folderAsked, QStringList{startFolder});
        QCOMPARE(a->getDestinationFolder(), QString(chosen + expectedA));
        // Besides the exact value, the rule itself is checked: the destination is the chosen
        // folder or lies inside it, whatever the title was.
        QVERIFY(a->getDestinationFolder() == chosen ||
                SafeNames::isInside(chosen, a->getDestinationFolder()));
        QCOMPARE(b->getDestinationFolder(), QString(chosen + (subFolder ? "/Second" : "")));
        QCOMPARE(Rows::rowOf(a)->text(Rows::ColumnDestination), a->getDestinationFolder());
        QCOMPARE(Rows::rowOf(b)->text(Rows::ColumnDestination), b->getDestinationFolder());
        QCOMPARE(cleaned->getDestinationFolder(), cleanedBefore);
        // Its files all end in the one folder it shows.
        QCOMPARE(placing->getDestinationFolder(), placingBefore);
        QCOMPARE(Rows::rowOf(placing)->text(Rows::ColumnDestination), placingColumn);
        // Renamed, it keeps its folder too.
        select({Rows::rowOf(placing)});
        typed = QStringLiteral("Renamed");
        commands->slotModifyNzbTitle();
        QCOMPARE(placing->title, QStringLiteral("Renamed"));
        QCOMPARE(placing->getDestinationFolder(), placingBefore);
        QCOMPARE(Rows::rowOf(placing)->text(Rows::ColumnDestination), placingColumn);
    }

    void destinationChooserStartsAtTheFirstNzb()
    {
        NzbFiles* a = add("A");
        add("B");
        const QString before = a->getDestinationFolder();
        selectTitles({"B", "A"});
        // A choice of blanks is empty once trimmed and counts as cancelled, so the destination
        // stays. B was selected first, but the chooser still starts in the folder of A.
        chosenFolder = "   ";  // cancelled
        commands->slotModifyDestinationDirectory();
        QCOMPARE(folderAsked, QStringList{before});
        QCOMPARE(a->getDestinationFolder(), before);
    }

    // ---- Open folder

    void openFolder_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("opens");  // "dest", "download" or ""

        QTest::newRow("nothing decoded yet") << ""
                                             << "";
        QTest::newRow("a decoded file") << "decoded"
                                        << "download";
        QTest::newRow("cleaned") << "cleaned"
                                 << "dest";
        // With the destination off the files stay in the download folder, so that is the one to
        // open even after the NZB was cleaned.
        QTest::newRow("cleaned, destination off") << "cleaned+nodest"
                                                  << "download";
    }

    void openFolder()
    {
        QFETCH(QString, state);
        QFETCH(QString, opens);
        // Letters outside ASCII and the # in the folder name have to arrive unchanged. In an
        // address a # would start a fragment, so a path treated as one would be cut off there.
        NzbFiles* a = add(QString::fromUtf8("Ωμέγα 漢字"));
        a->destinationFolder = programDir.path() + QString::fromUtf8("/Dest Ωμέγα #1");
        if (state.contains("decoded"))
            a->getFile(0)->decoded = true;
        if (state.contains("cleaned"))
            a->cleaned = true;
        if (state.contains("nodest"))
            a->useDestination = false;
        select({Rows::rowOf(a)});
        commands->slotOpenDownloadDestinationFolder();
        // With nothing decoded and nothing cleaned there is no folder worth opening, and the
        // opener must not be called at all.
        const QStringList expected = opens.isEmpty()   ? QStringList()
                                     : opens == "dest" ? QStringList{a->destinationFolder}
                                                       : QStringList{a->tempFolder};
        QCOMPARE(opened, expected);
    }

    // ---- Queue records over a sequence of commands and a restart

    void recordSequences_data()
    {
        // Each step is a command and a title, separated by a blank, and the list is what a restart
        // has to find after all of them. Single commands are tested above; here a number or record
        // left wrong by one step would show in a later one.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("delete the first, then add")
                << QStringList{"add A", "add B", "add C", "delete A", "add D"} << QStringList{"B", "C", "D"};
        // A, B, C becomes C, A, B, then C, A without B, then C, A, D, and with D moved up C, D, A.
        QTest::newRow("move, delete, add, move")
                << QStringList{"add A", "add B", "add C", "top C", "delete B", "add D", "up D"}
                << QStringList{"C", "D", "A"};
        // First B, C, A, then with C on top C, B, A: two moves across the whole list, after which
        // each of the outer records must have its new place.
        QTest::newRow("swap the two ends")
                << QStringList{"add A", "add B", "add C", "bottom A", "top C"} << QStringList{"C", "B", "A"};
        QTest::newRow("rename, then move")
                << QStringList{"add A", "add B", "rename B Z", "bottom A"} << QStringList{"Z", "A"};
        // "finish" leaves the row in the list and "clear" takes it out, which leaves A, C. A goes
        // below C, and D is added at the end.
        QTest::newRow("clear a finished NZB, then move and add")
                << QStringList{"add A", "add B", "add C", "finish B", "clear", "down A", "add D"}
                << QStringList{"C", "A", "D"};
        // The end took A's row out; A stays with the manager.
        QTest::newRow("move while an NZB has no row")
                << QStringList{"add A", "add B", "add C", "end A", "top C", "add D", "up D"}
                << QStringList{"C", "D", "B"};
        // B has no row but is still counted by the manager, so row positions and manager positions
        // differ. After A is deleted only C is shown, then D is added and goes to the top: D, C.
        QTest::newRow("rowless NZB, delete and add")
                << QStringList{"add A", "add B", "add C", "end B", "delete A", "add D", "top D"}
                << QStringList{"D", "C"};
    }

    void recordSequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QHash<QString, NzbFiles*> nzbs;
        for (const QString& step : steps) {
            const QStringList w = step.split(' ');
            const QString& op = w.at(0);
            if (op == "add") {
                nzbs.insert(w.at(1), add(w.at(1)));
                continue;
            }
            // "clear" names no NZB.
            NzbFiles* nzb = w.size() > 1 ? nzbs.value(w.at(1)) : nullptr;
            // The commands work on the selection, so the row of the named NZB is the only one
            // selected before each step.
            if (op != "clear")
                select({Rows::rowOf(nzb)});
            if (op == "top")
                order->slotMoveTopNzb();
            else if (op == "bottom")
                order->slotMoveBottomNzb();
            else if (op == "up")
                order->slotMoveUpNzb();
            else if (op == "down")
                order->slotMoveDownNzb();
            else if (op == "delete")
                commands->slotDownloadListNzbItemDelete();
            else if (op == "rename") {
                typed = w.at(2);
                commands->slotModifyNzbTitle();
                // Filed under the new title too, so that later steps can use it.
                nzbs.insert(w.at(2), nzb);
            } else if (op == "finish") {
                // Ended but still shown in the list, in contrast to "end", which also takes the
                // row out and removes the record.
                nzb->setFinished(true);
                nzb->cleaned = true;
            } else if (op == "end") {
                addRowless(nzb);
            } else if (op == "clear") {
                // What clearing the finished NZBs does: their rows to the
                // manager, the rows out, the records rewritten.
                QList<QTreeWidgetItem*> rows;
                for (NzbFiles* n : manager->getNzbList()) {
                    if (n->cleaned && Rows::rowOf(n))
                        rows << Rows::rowOf(n);
                }
                // The manager finds the NZBs through their rows, so it gets them first; only then
                // are the rows deleted, and their file rows with them.
                manager->deleteNzbList(rows);
                qDeleteAll(rows);
                store->saveAllNzbs();
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // Rows and manager must agree before the records are looked at, so a failure tells whether
        // the order or the writing went wrong.
        QCOMPARE(rowTitles(), expected);
        QCOMPARE(managerTitles(), expected);
        store->saveAllNzbs();  // as the close does
        int records = 0;
        QCOMPARE(reloadedTitles(&records), expected);
        QCOMPARE(records, expected.size());
    }

    // ---- A picture of the menu open on the list

    void screenshot()
    {
        // Makes a picture only when the environment names a folder; an ordinary run skips it.
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (out.isEmpty())
            QSKIP("GW_SCREENSHOT_DIR not set");
        QWidget tab;
        tab.resize(900, 620);
        auto* grid = new QGridLayout(&tab);
        auto* tree = new DownloadListTreeWidget(&tab);
        tree->setObjectName(QStringLiteral("treeWidgetDownloadList"));
        tree->setColumnCount(Rows::ColumnCount);
        tree->setHeaderLabels({"Subject", "Progress", "Size", "File date", "Destination directory",
                               "Messages", "Estimated time"});
        grid->addWidget(tree, 0, 0);
        Menu menu(tree, &tab);
        menu.place(grid);
        std::unique_ptr<NzbFiles> a(
                M::nzb("Holiday.Pictures.2024", {M::file("\"holiday.part1.rar\" yEnc", 4, 2),
                                                 M::file("\"holiday.part2.rar\" yEnc", 4, 0)}));
        std::unique_ptr<NzbFiles> b(M::nzb("Linux.Distribution.DVD", {M::file("\"distro.iso\" yEnc", 4, 4)}));
        Rows::addNzbToDownloadList(tree, a.get());
        Rows::addNzbToDownloadList(tree, b.get());
        tree->expandAll();
        tree->resizeColumnToContents(0);
        Rows::rowOf(a.get())->setSelected(true);
        // Called directly with the selected rows, since no connection from the selection to the
        // menu is made here. It enables the entries that the picture should show as available.
        DownloadListSelection::apply(tree->selectedItems(), {a.get(), b.get()}, &menu, {}, false);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        // A menu of its own with the list's actions, which is never shown. It is polished and
        // given its preferred size first, because a widget that was not shown has not been laid
        // out yet.
        QMenu popup;
        popup.addActions(tree->actions());
        popup.ensurePolished();
        popup.resize(popup.sizeHint());
        // The tab and the menu are separate windows, so one grab does not hold both. The menu's
        // picture is painted over that of the tab, and the painter has to end before the picture
        // is saved.
        QPixmap picture = tab.grab();
        QPainter painter(&picture);
        painter.drawPixmap(180, 50, popup.grab());
        painter.end();
        QVERIFY(QDir().mkpath(out));
        QVERIFY(picture.save(out + "/menu-download-list-selected.png"));
    }
};

// Creates the application object that the widgets need and runs the slots. The moc file follows
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestDownloadListCommands)
#include "tst_downloadlistcommands.moc"
