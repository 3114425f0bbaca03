// "Extract successful download" on real sets made at test time: a RAR set
// made by rar and a split set, the folder chooser and boxes answered through
// the message-box seam, the progress dialog, the worker's end, the refusals,
// the cancel of a joining, and the manual repair dialog of the Tools menu.
#include <QtTest>
#include <QtWidgets>

#include "DownloadListModel.h"
#include "HeldOpendir.h"
#include "ModalAnswer.h"
#include "ShownBox.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/ManualExtractCommands.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "postprocess/ThreadUnrar.h"
#include "postprocess/ThreadUnsplit.h"
#include "postprocess/ui/DialogManualRepairExtract.h"
#include "uicommon/MessageBoxSeam.h"

using Rows = DownloadListRows;

using Box = ShownBox;

namespace {

// A split set name.001 ... of parts bytes each, and the whole content.
QByteArray writeSplitSet(const QString& folder, const QString& name, int parts, int partSize)
{
    // The NZB helpers only set folder names on the object, so the folder is made here, before the
    // first part is written.
    QDir().mkpath(folder);
    // The widening to qint64 comes before the multiplication, so the total size is worked out in
    // 64 bits.
    const QByteArray whole = TestFixtures::randomBytes(qint64(parts) * partSize, 7);
    for (int i = 0; i < parts; ++i) {
        // Parts count from one and are padded to three digits: for clip.avi, i = 0 gives
        // clip.avi.001 and i = 2 gives clip.avi.003.
        const QString path = folder + QStringLiteral("/%1.%2").arg(name).arg(i + 1, 3, 10, QLatin1Char('0'));
        // Each part is the next slice of the whole: with parts of 307200 bytes, clip.avi.002 holds
        // the bytes from 307200 up to 614399. A failed write returns an empty array, which callers
        // tell from a real set with isEmpty().
        if (!TestFiles::writeFile(path, whole.mid(i * partSize, partSize)))
            return QByteArray();
    }
    return whole;
}

}  // namespace

// Drives ManualExtractCommands as a click would: a test puts files into an NZB's folder, selects
// its row and calls slotExtractNow(). The command asks for a folder through the folder handler and
// starts a worker, and the job's end comes back through the event loop as a box that the box
// handler records. Tests therefore check the dialog and the thread pointers right after the call,
// then wait in waitForBox() before they look at the results. Other tests call the end slots and
// percent helpers directly, without a worker.
class TestManualExtractCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Made anew by init() for each test. cleanup() leaves the folder alone; the next init()
    // replaces it and so removes its files.
    std::unique_ptr<QTemporaryDir> work;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DownloadListTreeWidget> list;
    std::unique_ptr<ManualExtractCommands> commands;
    // Both thread pointers are handed to the commands object, which sets them when a job starts
    // and clears them when it ends or is aborted. The tests only reset them in init() and
    // otherwise read them to see which road was taken.
    ThreadUnrar* unrarThread = nullptr;
    ThreadUnsplit* unsplitThread = nullptr;
    DownloadNzbManager* manager = nullptr;
    // NZBs that may still be bound to a row of the list; cleanup() unbinds them before the list
    // goes.
    QList<NzbFiles*> added;
    QList<Box> boxes;
    QStringList choosers;  // "<title>|<start folder>"
    // The folder handler's answer. Empty stands for a cancelled chooser.
    QString chosenFolder;
    // Optional hook that runs while the chooser is open, to change things between the question and
    // the answer.
    std::function<void()> whileChoosing;
    // Seen when a box opens: was the progress dialog already gone?
    QList<bool> dialogGoneAtBox;

    // A finished NZB whose clean-up has ended, with its row.
    NzbFiles* addNzb(const QString& title, bool cleaned = true, bool useDestination = true)
    {
        // The NZB is handed to the manager, so the tests hold plain pointers and do not delete it.
        // Its folders are only named here, not made; a test that needs one on disk creates it, and
        // the "missing" refusal relies on its absence.
        auto* nzb = new NzbFiles();
        nzb->title = title;
        nzb->destinationFolder = work->path() + QStringLiteral("/Destination/") + title;
        nzb->tempFolder = work->path() + QStringLiteral("/Download/") + title;
        nzb->useDestination = useDestination;
        nzb->setFinished(true);
        nzb->cleaned = cleaned;
        Rows::addNzbToDownloadList(list.get(), nzb);
        QString error;
        manager->addNzbFiles(nzb, error);
        added.append(nzb);
        return nzb;
    }

    // Its end taken in: it leaves the list and the manager.
    void leaves(NzbFiles* nzb)
    {
        // Dropped from the list first, so that cleanup() does not try to unbind an NZB that has
        // already been taken out.
        added.removeAll(nzb);
        QVERIFY(DownloadListModel::takeOut(nzb, manager));
    }

    // Replaces the selection instead of adding to it, because the command accepts just one
    // selected NZB row. Each NZB must still have its row.
    void select(const QList<NzbFiles*>& nzbs)
    {
        list->clearSelection();
        for (NzbFiles* nzb : nzbs)
            Rows::rowOf(nzb)->setSelected(true);
    }

    // The count is the total since init(), not the number of new boxes: a test that has already
    // seen two boxes waits for its next one with waitForBox(3).
    bool waitForBox(int count = 1)
    {
        QElapsedTimer timer;
        timer.start();
        // qWait() runs the event loop, without which the worker's queued signals would not arrive
        // and no box would open. After 60 seconds the loop gives up and the result is false, so
        // the caller's QVERIFY fails instead of hanging.
        while (boxes.size() < count && timer.elapsed() < 60000)
            QTest::qWait(20);
        return boxes.size() >= count;
    }

    // Pictures are written only when the environment names a folder for them; otherwise, or
    // without a widget, the call does nothing and the test goes on.
    void saveScreenshot(QWidget* widget, const QString& name)
    {
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (out.isEmpty() || !widget)
            return;
        QDir().mkpath(out);
        QVERIFY(widget->grab().save(out + QLatin1Char('/') + name));
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QVERIFY(programDir.isValid());
        // Set before the configuration is first asked for and loaded, so that the temporary folder
        // is already in place when it is read.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        AppConfiguration::getInstance()->loadConfiguration();
        manager = DownloadNzbManager::getInstance();
        // The handlers are installed once for the whole run, while init() makes new commands for
        // each test. They capture this and look at the member when called, so they see the current
        // object.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // The state is taken at the moment the box opens; checked after the wait, it
                    // could not show whether the dialog went before the box or after it.
                    dialogGoneAtBox.append(!commands->progressDialog() && !commands->isJobRunning());
                    boxes.append({kind, title, text});
                });
        // Notes the question first, then runs the hook, and reads chosenFolder last, so the hook
        // can still alter the answer.
        MessageBoxSeam::setFolderHandler([this](QWidget*, const QString& title, const QString& start) {
            choosers.append(title + QLatin1Char('|') + start);
            if (whileChoosing)
                whileChoosing();
            return chosenFolder;
        });
    }

    void cleanupTestCase()
    {
        // Both handlers hold a pointer to this test object, so they are taken out before it is
        // destroyed.
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setFolderHandler(nullptr);
    }

    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the boxes, threads or files of the one before.
    void init()
    {
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        window.reset(new QWidget);
        window->resize(600, 400);
        window->show();
        list.reset(new DownloadListTreeWidget(window.get()));
        // Cleared before the new commands object receives them, so that it starts without a job.
        unrarThread = nullptr;
        unsplitThread = nullptr;
        commands.reset(
                new ManualExtractCommands(list.get(), manager, window.get(), unrarThread, unsplitThread));
        boxes.clear();
        choosers.clear();
        dialogGoneAtBox.clear();
        whileChoosing = nullptr;
        // By default the chooser answers with an existing folder, so a job starts; tests of a
        // cancelled chooser overwrite this after init().
        chosenFolder = work->path() + QStringLiteral("/Out");
        QDir().mkpath(chosenFolder);
    }

    void cleanup()
    {
        // Goes first, while the list, the window and the thread pointers it was built with still
        // exist.
        commands.reset();  // joins its workers
        QString error;
        // Unbinding comes before list.reset(), as the rows die with the list.
        for (NzbFiles* nzb : qAsConst(added)) {
            Rows::unbind(nzb);
        }
        // The manager keeps the objects; they only must not point at rows.
        added.clear();
        // The list is a child of the window, and a Qt parent deletes its children. It is released
        // before the window, since the other order would delete it twice.
        list.reset();
        window.reset();
    }

    // The RAR road: the chooser starts in the NZB's folder, the worker
    // extracts with the NZB's password behind the progress dialog, the box
    // says so, and the volumes stay where they were.
    void extractsRarSetIntoChosenFolder_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("useDestination");
        QTest::addColumn<bool>("leavesWhileChoosing");
        QTest::newRow("plain, destination folder") << QString() << true << false;
        QTest::newRow("password, download folder") << QStringLiteral("s3cret") << false << false;
        QTest::newRow("password, leaves the list while the folder is chosen")
                << QStringLiteral("s3cret") << true << true;
    }

    void extractsRarSetIntoChosenFolder()
    {
        QFETCH(QString, password);
        QFETCH(bool, useDestination);
        QFETCH(bool, leavesWhileChoosing);
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        NzbFiles* nzb = addNzb(QStringLiteral("Holiday"), true, useDestination);
        nzb->password = password;
        // The folder the set is put into is also the one the chooser must start in: the
        // destination folder if the NZB uses one, else the download folder.
        const QString source = useDestination ? nzb->destinationFolder : nzb->tempFolder;
        const QByteArray payload = TestFixtures::randomBytes(600 * 1024, 3);
        QString error;
        QVERIFY2(TestFixtures::makeRarParSet(source, work->path() + QStringLiteral("/src"),
                                             QStringLiteral("movie"), payload, 0, 0, &error, password),
                 qPrintable(error));
        const QStringList volumes = QDir(source).entryList({QStringLiteral("*.rar")}, QDir::Files);
        // With several volumes, a correct payload at the end shows that the extraction went on
        // from one volume to the next.
        QVERIFY(volumes.size() >= 3);

        select({nzb});
        // The NZB leaves the list and the manager in the middle of the command. The label and the
        // password must still come out right afterwards, so the job may not depend on the NZB
        // staying in the list.
        if (leavesWhileChoosing)
            whileChoosing = [this, nzb]() { leaves(nzb); };
        // Returns once the job has started, not when it is over. The checks up to waitForBox()
        // look at the running job, and the dialog pointer must not be used after that wait.
        commands->slotExtractNow();
        QCOMPARE(choosers,
                 QStringList{QStringLiteral("Choose unrar directory result for 'Holiday'|") + source});
        QVERIFY(unrarThread);
        QVERIFY(!unsplitThread);
        // This flag is what keeps the volumes in place; the file list is compared again at the
        // end.
        QVERIFY(!unrarThread->deleteSourceFiles);
        QProgressDialog* dialog = commands->progressDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->labelText(), QStringLiteral("Extracting 'Holiday'..."));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->parentWidget(), window.get());
        QCOMPARE(dialog->minimum(), 0);
        QCOMPARE(dialog->maximum(), 100);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->findChild<QPushButton*>());
        QCOMPARE(dialog->findChild<QPushButton*>()->text(), QStringLiteral("Abort"));
        // The progress slot is called by hand so that the picture shows a fixed value. The
        // condition picks a single data row, the one with a password and no leaving, so one
        // picture is made.
        if (!password.isEmpty() && !leavesWhileChoosing) {
            commands->slotUnrarNowProgressSignal(QStringLiteral("37 %"), 0);
            saveScreenshot(dialog, QStringLiteral("dialog-extract-now-progress.png"));
        }

        QVERIFY(waitForBox());
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.first().title, QStringLiteral("Info"));
        QCOMPARE(boxes.first().text, QStringLiteral("Unrar successful !"));
        QVERIFY(dialogGoneAtBox.first());
        QCOMPARE(TestFixtures::readFile(chosenFolder + QStringLiteral("/movie.bin")), payload);
        QCOMPARE(QDir(source).entryList({QStringLiteral("*.rar")}, QDir::Files), volumes);
        // The box may open while the worker's thread is still winding down, so the count of
        // finishing workers is polled until it is zero.
        QTRY_COMPARE(commands->finishingWorkers(), 0);
    }

    // The joining road on a folder without RAR set; the parts stay.
    void joinsSplitSetIntoChosenFolder()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Clip"));
        // Three parts of 300 KiB make 921600 bytes, which the joined file must match byte for
        // byte.
        const QByteArray whole =
                writeSplitSet(nzb->destinationFolder, QStringLiteral("clip.avi"), 3, 300 * 1024);
        QVERIFY(!whole.isEmpty());

        select({nzb});
        commands->slotExtractNow();
        QCOMPARE(choosers, QStringList{QStringLiteral("Choose unsplit directory result for 'Clip'|") +
                                       nzb->destinationFolder});
        QVERIFY(unsplitThread);
        QVERIFY(!unrarThread);
        QVERIFY(!unsplitThread->deleteSourceFiles);
        QProgressDialog* dialog = commands->progressDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->labelText(), QStringLiteral("Unsplit 'Clip'..."));
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // A direct call with part 2 of 3 gives a known value: 200 / 3 is 66.67, cut down to 66.
        commands->slotUnsplitNowProgress(0, 2, 3);
        QCOMPARE(dialog->value(), 66);
        saveScreenshot(dialog, QStringLiteral("dialog-unsplit-now-progress.png"));

        QVERIFY(waitForBox());
        QCOMPARE(boxes.first().kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.first().title, QStringLiteral("Info"));
        QCOMPARE(boxes.first().text, QStringLiteral("Unsplit successful !"));
        QVERIFY(dialogGoneAtBox.first());
        QCOMPARE(TestFixtures::readFile(chosenFolder + QStringLiteral("/clip.avi")), whole);
        QCOMPARE(QDir(nzb->destinationFolder).entryList(QDir::Files).size(), 3);
    }

    // An NZB's title is the poster's or a web server's text: the progress
    // dialog shows it as it is, never as markup.
    void progressLabelShowsTheTitleAsText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("bold") << QStringLiteral("<b>Clip</b>");
        QTest::newRow("image and entity") << QStringLiteral("<img src=\"x.png\"> Clip &amp; co");
    }
    void progressLabelShowsTheTitleAsText()
    {
        QFETCH(QString, title);
        NzbFiles* nzb = addNzb(title);
        QVERIFY(!writeSplitSet(nzb->destinationFolder, QStringLiteral("clip.avi"), 2, 1024).isEmpty());
        select({nzb});
        commands->slotExtractNow();
        QProgressDialog* dialog = commands->progressDialog();
        QVERIFY(dialog);
        // The title goes in unescaped. An escaped one would keep the markup from working too, but
        // would fail the comparison with labelText().
        const QString shown = QStringLiteral("Unsplit '%1'...").arg(title);
        QCOMPARE(dialog->labelText(), shown);
        // labelText() tells only the text, not how it is drawn. The format belongs to the QLabel
        // inside the dialog, which is found by its text because the dialog may hold other labels.
        QLabel* label = nullptr;
        for (QLabel* candidate : dialog->findChildren<QLabel*>()) {
            if (candidate->text() == shown)
                label = candidate;
        }
        QVERIFY(label);
        // In Qt::AutoText a QLabel decides by mightBeRichText(), so "<b>Clip</b>" would turn bold.
        // The label passes if its format is plain, or automatic with a text that Qt does not take
        // for rich text.
        const bool markup = label->textFormat() == Qt::RichText ||
                            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        QVERIFY(!markup);
        // Lets the small join end inside this test, so its box is recorded here.
        QVERIFY(waitForBox());
    }

    // A folder with both a RAR set and ".001" parts takes the RAR road.
    void rarSetWinsOverSplitSet()
    {
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        NzbFiles* nzb = addNzb(QStringLiteral("Both"));
        QString error;
        QVERIFY2(TestFixtures::makeRarParSet(nzb->destinationFolder, work->path() + QStringLiteral("/src"),
                                             QStringLiteral("a"), TestFixtures::randomBytes(100000, 1), 0, 0,
                                             &error),
                 qPrintable(error));
        // The split set is valid by itself, so only the precedence of the RAR set keeps the
        // joining worker from starting.
        QVERIFY(!writeSplitSet(nzb->destinationFolder, QStringLiteral("b.avi"), 2, 1000).isEmpty());
        select({nzb});
        commands->slotExtractNow();
        QVERIFY(unrarThread);
        QVERIFY(!unsplitThread);
        QVERIFY(waitForBox());
        QCOMPARE(boxes.first().text, QStringLiteral("Unrar successful !"));
    }

    // What leaves the command without a job: the selection, an NZB not
    // cleaned, a missing folder, nothing to extract, a cancelled chooser.
    void refusals_data()
    {
        // The situation is a key that refusals() turns into a set-up. The box column is written as
        // kind:title|text, with the kind as a number and %1 for the NZB's folder, whose path is
        // known only at run time.
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("box");  // "" for none
        QTest::addColumn<bool>("chooserAsked");
        QTest::newRow("nothing selected") << "none"
                                          << "" << false;
        QTest::newRow("two NZB rows") << "two"
                                      << "" << false;
        QTest::newRow("NZB row with its file rows") << "withFiles"
                                                    << "" << true;
        QTest::newRow("clean-up not ended") << "notCleaned"
                                            << "" << false;
        QTest::newRow("folder missing") << "missing"
                                        << "2:Gravelwick+|Gravelwick+ cannot process the extraction of "
                                           "'Show': the directory %1 does not exist."
                                        << false;
        QTest::newRow("nothing to extract")
                << "empty"
                << "0:Gravelwick+|Nothing to extract for 'Show' in directory %1." << false;
        QTest::newRow("chooser cancelled") << "cancelled"
                                           << "" << true;
        QTest::newRow("chooser answers blanks") << "blank"
                                                << "" << true;
    }

    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, box);
        QFETCH(bool, chooserAsked);
        // Only "notCleaned" leaves the clean-up flag off; the other situations pass that check and
        // must be turned down, or go on, for their own reason.
        NzbFiles* nzb = addNzb(QStringLiteral("Show"), situation != QLatin1String("notCleaned"));
        NzbFiles* other = addNzb(QStringLiteral("Other"));
        // "missing" gets no folder and "empty" a folder without files. The rest get a complete
        // split set, so what stops them is the situation under test and not a lack of files.
        if (situation != QLatin1String("missing")) {
            QDir().mkpath(nzb->destinationFolder);
            if (situation != QLatin1String("empty"))
                QVERIFY(!writeSplitSet(nzb->destinationFolder, QStringLiteral("s.avi"), 2, 1000).isEmpty());
        }
        if (situation == QLatin1String("cancelled"))
            chosenFolder.clear();
        // Blanks are not an empty string, so a bare isEmpty() check would let this answer through
        // as a folder name.
        if (situation == QLatin1String("blank"))
            chosenFolder = QStringLiteral("   ");
        if (situation == QLatin1String("two")) {
            select({nzb, other});
        } else if (situation == QLatin1String("withFiles")) {
            // A file row beside its NZB row still counts as one NZB row.
            select({nzb});
            // The row becomes a child of the NZB's row, which then owns it. The chooser is still
            // expected to open; its answer is emptied so that no job follows.
            auto* fileRow = new QTreeWidgetItem(Rows::rowOf(nzb));
            fileRow->setSelected(true);
            chosenFolder.clear();
        } else if (situation != QLatin1String("none")) {
            select({nzb});
        }

        commands->slotExtractNow();
        // Tells the refusals before the folder question from those after it: a cancelled chooser
        // was asked, an unfinished clean-up was not.
        QCOMPARE(!choosers.isEmpty(), chooserAsked);
        QVERIFY(!commands->isJobRunning());
        QVERIFY(!commands->progressDialog());
        // Looks for thread objects below the commands themselves, so a worker that was created but
        // not reported as running would be noticed.
        QVERIFY(commands->findChildren<QThread*>().isEmpty());
        if (box.isEmpty()) {
            QCOMPARE(boxes.size(), 0);
        } else {
            QCOMPARE(boxes.size(), 1);
            const QString expected = box.arg(nzb->destinationFolder);
            // Brings the recorded box into the table's form. Title and text are filled in by one
            // arg() call, so a percent sign followed by a digit in the title cannot be taken for a
            // place marker.
            QCOMPARE(QStringLiteral("%1:%2|%3")
                             .arg(int(boxes.first().kind))
                             .arg(boxes.first().title, boxes.first().text),
                     expected);
        }
    }

    // One job at a time: a second command gets the wait box, no second worker.
    void secondJobWaits()
    {
        NzbFiles* first = addNzb(QStringLiteral("First"));
        NzbFiles* second = addNzb(QStringLiteral("Second"));
        QVERIFY(!writeSplitSet(first->destinationFolder, QStringLiteral("a.avi"), 2, 1000).isEmpty());
        QVERIFY(!writeSplitSet(second->destinationFolder, QStringLiteral("b.avi"), 2, 1000).isEmpty());
        select({first});
        commands->slotExtractNow();
        QVERIFY(unsplitThread);
        // Kept because unsplitThread may be null by the time it is compared.
        ThreadUnsplit* running = unsplitThread;
        select({second});
        // The first job's end may be taken in while the folder is looked at;
        // the command still answers as the click found it.
        commands->slotExtractNow();
        const QString wait = QStringLiteral(
                "Please wait before launching an extraction: another one is currently running.");
        const QString joined = QStringLiteral("Unsplit successful !");
        QVERIFY(!boxes.isEmpty());
        // Two orders are allowed. If the first job ended during the second command, the boxes are
        // the success and then the wait text, and the thread pointer is null. If not, the wait
        // text stands alone, the pointer is still the first worker, and the success comes later as
        // the second box.
        const bool endSeen = boxes.first().text == joined;
        QCOMPARE(unsplitThread, endSeen ? nullptr : running);
        QCOMPARE(boxes.size(), endSeen ? 2 : 1);
        QCOMPARE(boxes.last().kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.last().text, wait);
        // Only the first command asked for a folder; the second is turned down before its chooser.
        QCOMPARE(choosers.size(), 1);
        QVERIFY(waitForBox(2));
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes.at(endSeen ? 0 : 1).text, joined);
        // Idle again: the next command starts a job.
        commands->slotExtractNow();
        // The second NZB is still selected, so this job joins its set and brings the third box.
        QVERIFY(unsplitThread);
        QVERIFY(waitForBox(3));
        QCOMPARE(boxes.at(2).text, QStringLiteral("Unsplit successful !"));
    }

    // The NZB's folder on a slow mount: the search for a RAR set and the
    // split-set probe wait off the window's thread, whose timers go on
    // meanwhile; once the folder answers the command goes on as before.
    void folderIsSearchedAside_data()
    {
        QTest::addColumn<bool>("splitSet");
        QTest::newRow("split set") << true;
        QTest::newRow("nothing to extract") << false;
    }

    void folderIsSearchedAside()
    {
        QFETCH(bool, splitSet);
        NzbFiles* nzb = addNzb(QStringLiteral("Mounted"));
        QDir().mkpath(nzb->destinationFolder);
        QByteArray whole;
        if (splitSet) {
            whole = writeSplitSet(nzb->destinationFolder, QStringLiteral("m.avi"), 2, 1000);
            QVERIFY(!whole.isEmpty());
        }
        select({nzb});

        // The hold is set after the files are written and the row is selected, just before the
        // command that has to meet it.
        HeldOpendir::instance().hold("/Destination/Mounted");
        bool held = false;
        bool heldOnGuiThread = false;
        {
            HeldOpendirTicks ticks(3);
            // The chooser and the box are checked below without a further wait, so the command
            // must have its answer before it returns. Three timer ticks in the meantime show that
            // it keeps the event loop running while it waits.
            commands->slotExtractNow();
            // What was held is copied into locals and checked only after release(). A failing
            // QVERIFY leaves the function at once, and the hold would then stay in place for the
            // tests that follow.
            held = HeldOpendir::instance().heldCount() > 0;
            heldOnGuiThread = HeldOpendir::instance().heldOnGuiThread();
            HeldOpendir::instance().release();
            QVERIFY(ticks.count() >= 3);
        }
        QVERIFY(held);
        QVERIFY(!heldOnGuiThread);

        // An empty folder ends the command with its box: no chooser, no worker, so there is no job
        // to wait for.
        if (!splitSet) {
            QVERIFY(choosers.isEmpty());
            QVERIFY(!commands->isJobRunning());
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes.first().text, QStringLiteral("Nothing to extract for 'Mounted' in directory %1.")
                                                 .arg(nzb->destinationFolder));
            return;
        }
        QCOMPARE(choosers, QStringList{QStringLiteral("Choose unsplit directory result for 'Mounted'|") +
                                       nzb->destinationFolder});
        QVERIFY(waitForBox());
        QCOMPARE(boxes.first().text, QStringLiteral("Unsplit successful !"));
        QCOMPARE(TestFixtures::readFile(chosenFolder + QStringLiteral("/m.avi")), whole);
    }

    // The end of a job as the worker reports it: box, title and text; the
    // dialog and the job are gone before the box opens.
    void doneBoxes_data()
    {
        QTest::addColumn<bool>("unrar");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("unrar ok") << true << 0 << int(MessageBoxSeam::Information) << "Info"
                                  << "Unrar successful !";
        QTest::newRow("unrar no archive") << true << -2 << int(MessageBoxSeam::Warning) << "Warning"
                                          << "No rar file found !";
        QTest::newRow("unrar destination") << true << -1 << int(MessageBoxSeam::Critical) << "Error"
                                           << "Failed to create destination directory";
        // A code without its own message falls back to a text with both numbers: -8 comes from
        // this row, 3 is the exit status that doneBoxes() passes.
        QTest::newRow("unrar other") << true << -8 << int(MessageBoxSeam::Critical) << "Error"
                                     << "Unrar error: exit code: -8, exit status: 3";
        // A full disk is told with the worker's own text, not a bare code.
        QTest::newRow("unrar full disk") << true << -10 << int(MessageBoxSeam::Critical) << "Error"
                                         << "Not enough space in /mnt/d to extract movie.mkv";
        QTest::newRow("unsplit ok") << false << 0 << int(MessageBoxSeam::Information) << "Info"
                                    << "Unsplit successful !";
        QTest::newRow("unsplit none") << false << 1 << int(MessageBoxSeam::Information) << "Info"
                                      << "Unsplit - no splitted file found";
        QTest::newRow("unsplit failed") << false << 2 << int(MessageBoxSeam::Critical) << "Error"
                                        << "Unsplit error : disk full";
    }

    void doneBoxes()
    {
        QFETCH(bool, unrar);
        QFETCH(int, code);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The end slots are called directly with a default job, as no worker has run. That lets
        // codes such as -8 be tested without provoking them in a real extraction.
        if (unrar) {
            UnrarJob job;
            // Only the full-disk row fills in the worker's text; the other rows leave it out and
            // must get their message from the code alone.
            if (code == -10)
                job.errorText = text;
            commands->slotUnrarNowDoneSlot(job, code, 3);
        } else {
            // The error text is passed with every code, but only code 2 may show it; the rows for
            // 0 and 1 check that it is left out.
            commands->slotUnsplitNowDoneSlot(UnsplitJob(), code, QStringLiteral("disk full"));
        }
        // No wait is needed: the slot opens the box within the call, and the handler answers at
        // once.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(int(boxes.first().kind), kind);
        QCOMPARE(boxes.first().title, title);
        QCOMPARE(boxes.first().text, text);
    }

    void progressValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("percent") << "37 %" << 37;
        QTest::newRow("end") << "100 %" << 100;
        QTest::newRow("clean") << "CLEAN" << 0;
        // -1 sets an empty text apart from a real zero, which "CLEAN" gives, so a caller can leave
        // the bar as it is.
        QTest::newRow("empty is ignored") << "" << -1;
    }

    void progressValues()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(ManualExtractCommands::unrarPercent(text), value);
    }

    void unsplitPercent_data()
    {
        QTest::addColumn<uint>("part");
        QTest::addColumn<uint>("parts");
        QTest::addColumn<int>("value");
        // The result is cut, not rounded up: 100 / 3 is 33.3 and gives 33.
        QTest::newRow("one of three") << 1u << 3u << 33;
        QTest::newRow("all") << 3u << 3u << 100;
        // 5 of 3 would be 166, so the value is capped at the dialog's maximum of 100.
        QTest::newRow("above all") << 5u << 3u << 100;
        // Zero parts must give 0 without a division by zero.
        QTest::newRow("no parts") << 1u << 0u << 0;
    }

    void unsplitPercent()
    {
        QFETCH(uint, part);
        QFETCH(uint, parts);
        QFETCH(int, value);
        QCOMPARE(ManualExtractCommands::unsplitPercent(part, parts), value);
    }

    // Abort on a joining: the job ends at once without a box, the worker is
    // stopped (never terminated) and goes once over, and the destination
    // holds no partial file; a new job may start right away.
    void abortJoining()
    {
        NzbFiles* nzb = addNzb(QStringLiteral("Big"));
        // Four parts of 8 MiB make 32 MiB, so that the join is likely to be still running when
        // Abort is clicked. The checks below hold in either case.
        const QByteArray whole =
                writeSplitSet(nzb->destinationFolder, QStringLiteral("big.avi"), 4, 8 * 1024 * 1024);
        QVERIFY(!whole.isEmpty());
        select({nzb});
        commands->slotExtractNow();
        // unsplitThread is cleared on Abort, so the worker is followed through a QPointer, which
        // turns null when the object is deleted.
        QPointer<ThreadUnsplit> worker = unsplitThread;
        QVERIFY(worker);
        QProgressDialog* dialog = commands->progressDialog();
        QVERIFY(dialog);
        // click() runs the abort within the call, so the next three checks need no wait: for the
        // user the job is over even if the thread is not.
        dialog->findChild<QPushButton*>()->click();  // Abort
        QVERIFY(!unsplitThread);
        QVERIFY(!commands->progressDialog());
        QVERIFY(!commands->isJobRunning());
        QTRY_VERIFY(!worker);  // deleted once its thread was over
        // Gives a late signal of the stopped worker time to arrive; it must not open a box for a
        // job the user has aborted.
        QTest::qWait(200);
        QCOMPARE(boxes.size(), 0);
        // Hidden files are listed too, so a partial file under a dotted name would also be found.
        const QStringList left =
                QDir(chosenFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        // Either the join had finished before the stop or nothing is left.
        if (!left.isEmpty()) {
            QCOMPARE(left, QStringList{QStringLiteral("big.avi")});
            QCOMPARE(TestFixtures::readFile(chosenFolder + QStringLiteral("/big.avi")), whole);
        }
        QCOMPARE(QDir(nzb->destinationFolder).entryList(QDir::Files).size(), 4);
    }

    // Abort on an extraction only asks the worker to stop; a new job may
    // start while it is still finishing.
    void abortExtraction()
    {
        if (TestFixtures::rarProgram().isEmpty())
            QSKIP("rar is not installed");
        NzbFiles* nzb = addNzb(QStringLiteral("Film"));
        QString error;
        QVERIFY2(TestFixtures::makeRarParSet(nzb->destinationFolder, work->path() + QStringLiteral("/src"),
                                             QStringLiteral("film"),
                                             TestFixtures::randomBytes(3 * 1024 * 1024, 5), 0, 0, &error),
                 qPrintable(error));
        select({nzb});
        commands->slotExtractNow();
        QPointer<ThreadUnrar> worker = unrarThread;
        QVERIFY(worker);
        commands->progressDialog()->findChild<QPushButton*>()->click();  // Abort
        QVERIFY(!unrarThread);
        QVERIFY(!commands->progressDialog());
        // The flag is read right after the click, while the worker still exists; from then on only
        // the QPointer may be used to ask about it.
        QVERIFY(worker->stopRequested);
        QTRY_VERIFY(!worker);
        QTest::qWait(100);
        QCOMPARE(boxes.size(), 0);
        // The same NZB is still selected. A full extraction after the abort shows that the volumes
        // are intact and that the command takes jobs again.
        commands->slotExtractNow();
        QVERIFY(unrarThread);
        QVERIFY(waitForBox());
        QCOMPARE(boxes.first().text, QStringLiteral("Unrar successful !"));
    }

    // The Tools menu's entry runs the manual repair dialog modally over the window.
    void manualRepairDialog()
    {
        bool seen = false;
        QWidget* parent = nullptr;
        // Set up before the slot is called, because a modal dialog keeps the slot from returning
        // until it is answered. The parent is read inside the callback, as the dialog may be gone
        // afterwards.
        answerModal<DialogManualRepairExtract>(
                this, [&](DialogManualRepairExtract* d) { parent = d->parentWidget(); }, &seen);
        commands->slotManualRepairExtract();
        QVERIFY(seen);
        QCOMPARE(parent, window.get());
        // The dialog must not stay behind as a child of the window, or each use of the menu entry
        // would add another one.
        QVERIFY(!window->findChild<DialogManualRepairExtract*>());
    }
};

// Provides main() with the application object that the widgets need. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestManualExtractCommands)
#include "tst_manualextractcommands.moc"
