// The destination folders dialog and its entry dialog offscreen: the forms,
// the table commands with their boxes, and what OK and Cancel leave in the
// store and in the configuration file.
#include <QtTest>
#include <QtWidgets>

#include "ConfigurationFileTaken.h"
#include "ProgramFolder.h"
#include "ShownBox.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "downloads/ui/DialogDestinationFoldersAddModify.h"
#include "ui_DialogDestinationFolders.h"
#include "ui_DialogDestinationFoldersAddModify.h"
#include "uicommon/MessageBoxSeam.h"

using Destinations = QHash<QString, QString>;
// Clicks the real buttons of both dialogs while handlers stand in for the message box and the
// folder chooser: they record what was shown or asked and answer at once, so neither blocks. The
// entry dialog does block, because the Add and Modify buttons open it modally; its answer is
// therefore scheduled on a timer before the click. The tests share one configuration store, so
// those that look at destinations set them first, then compare the table, the store and in part
// the file afterwards.
Q_DECLARE_METATYPE(Destinations)

using Box = ShownBox;

namespace {

// "Label=Path" pairs, as the tables below write them.
Destinations parse(const QStringList& pairs)
{
    // "Movies=/data/movies" becomes the key Movies with the value /data/movies. The value is
    // everything behind the first equals sign, so a path may contain further ones. A label given
    // twice keeps its last path.
    Destinations d;
    for (const QString& p : pairs)
        d.insert(p.section(QLatin1Char('='), 0, 0), p.section(QLatin1Char('='), 1));
    return d;
}

// Reads the texts from the top row down, so the result also shows how the table is sorted. A cell
// without an item would be a null pointer here; the rows have to be completely filled.
QStringList column(const QTableWidget* table, int c)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, c)->text();
    return texts;
}

// Gives an empty array for a file that cannot be opened as well as for an empty one, so callers
// that compare contents have to check first that there are any.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// QtTest runs initTestCase once at the start, init before each test function and each of its data
// rows, and cleanupTestCase once at the end. The helpers above the slots are not run as tests
// because they are not private slots.
class TestDialogDestinationFolders : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // The boxes shown since init, in order. Tests check the whole list, so an unexpected box fails
    // them too.
    QList<Box> boxes;
    // What the folder chooser returns, for as many calls as are made until it is changed. An empty
    // text stands for a chooser that was cancelled.
    QString folderAnswer;
    QStringList folderQuestions;  // "caption|start folder"

    AppConfiguration* store() { return AppConfiguration::getInstance(); }

    // Runs `fill` on the entry dialog once the running command has opened it
    // modally; when it is still open after that (a box refused OK), Cancel.
    void answerEntry(std::function<void(DialogDestinationFoldersAddModify*)> fill)
    {
        // Has to be started before the click that opens the dialog: that click returns only when
        // the dialog closes, and the timer fires inside the dialog's own event loop. The parent
        // frees the timer should it never get to its last tick.
        auto* timer = new QTimer(this);
        // On the heap because the ticks come after this function has returned. It is no QObject
        // and has no parent, so the last tick deletes it.
        auto* deadline = new QElapsedTimer;
        deadline->start();
        connect(timer, &QTimer::timeout, this, [=] {
            // Null while nothing modal is open and also when the modal widget is of another type;
            // both mean waiting for the next tick.
            auto* entry = qobject_cast<DialogDestinationFoldersAddModify*>(QApplication::activeModalWidget());
            // Tries again for five seconds. After that the tick goes on with a null entry, only to
            // clean up, so a dialog that never opens does not leave the timer running.
            if (!entry && deadline->elapsed() < 5000)
                return;
            // Stopped before anything else happens: the clicks in fill may run events, and a
            // further tick would then use the deleted deadline and fill the dialog a second time.
            timer->stop();
            // The timer is emitting the signal being handled, so it cannot be deleted directly
            // here.
            timer->deleteLater();
            delete deadline;
            if (!entry)
                return;
            fill(entry);
            // An accepted dialog is hidden by now. One still open has to be closed, or the click
            // that opened it would never return and the test would hang.
            if (entry->isVisible())
                entry->ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        // Polls every 5 ms, as the moment the dialog becomes the active modal widget is not known
        // beforehand.
        timer->start(5);
    }

    // Only schedules the answer; the caller then clicks the button that opens the dialog. The path
    // field is disabled, so the folder goes in the way a user would do it, through the browse
    // button and the chooser.
    void typeEntry(const QString& label, const QString& folder)
    {
        // Captures by copy, since the label and folder references may be gone when the timer
        // fires.
        answerEntry([=](DialogDestinationFoldersAddModify* entry) {
            entry->ui->lineEditLabel->setText(label);
            // Has to be set before the browse click, which asks the folder handler for its answer
            // immediately.
            folderAnswer = folder;
            entry->ui->pushButtonPath->click();
            entry->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
    }

    // Selects by text because sorting moves the rows, so a row number would not hold after an add
    // or a modify. The search is case-sensitive and covers both columns; the first match is taken,
    // so a label must not equal the path of another row.
    void selectLabel(QTableWidget* table, const QString& label)
    {
        const QList<QTableWidgetItem*> found = table->findItems(label, Qt::MatchExactly);
        // Guards first() below, which must not be called on an empty list.
        QVERIFY2(!found.isEmpty(), qPrintable(label));
        table->selectRow(found.first()->row());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Loads the shared store from the temporary folder, so what the tests save lands there and
        // not in a user's configuration. It comes before the first use of store().
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        // Both handlers capture this and stay installed for the whole run; cleanupTestCase takes
        // them out again.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes << Box{kind, title, text};
                });
        MessageBoxSeam::setFolderHandler([this](QWidget*, const QString& title, const QString& start) {
            // Joined as caption, bar, start folder, so that one comparison in entryOk covers both.
            folderQuestions << title + QLatin1Char('|') + start;
            return folderAnswer;
        });
    }

    // Without this a box or a folder answer of one data row would be carried into the next and
    // spoil its counts.
    void init()
    {
        boxes.clear();
        folderQuestions.clear();
        folderAnswer.clear();
    }

    // Pins what the two form files define. The dialogs are not shown, so the sizes are those of
    // the forms and not ones a window manager has changed. A deliberate change to a form has to be
    // repeated here.
    void forms()
    {
        DialogDestinationFolders dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("DialogDestinationFolders"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Destination folders"));
        QCOMPARE(dialog.size(), QSize(600, 480));
        QCOMPARE(dialog.minimumSize(), QSize(600, 480));
        QCOMPARE(dialog.font().family(), QStringLiteral("Arial"));
        QCOMPARE(dialog.font().pointSize(), 10);
        QVERIFY(!dialog.windowIcon().isNull());
        QTableWidget* table = dialog.ui->tableWidgetDestinations;
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Label"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Path"));
        // Cells cannot be edited in place, so a destination changes only by way of the entry
        // dialog and its checks of label and path.
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        // Together with row selection this leaves at most one destination for Modify and Delete to
        // act on.
        QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(table->horizontalScrollMode(), QAbstractItemView::ScrollPerPixel);
        // The label order that tableCommands expects rests on this.
        QVERIFY(table->isSortingEnabled());
        QVERIFY(!table->isCornerButtonEnabled());
        QVERIFY(table->horizontalHeader()->stretchLastSection());
        QVERIFY(table->verticalHeader()->isHidden());
        // These buttons show an icon and no text, so the tooltip is what tells the user their
        // purpose.
        const QList<QPair<QPushButton*, QString>> buttons = {
                {dialog.ui->pushButtonAddDestination, "Add a new Destination"},
                {dialog.ui->pushButtonDeleteDestination, "Remove selected Destination"},
                {dialog.ui->pushButtonModifyDestination, "Edit the selected Destination"}};
        for (const auto& b : buttons) {
            QCOMPARE(b.first->toolTip(), b.second);
            QVERIFY(b.first->text().isEmpty());
            QVERIFY(!b.first->icon().isNull());
            QCOMPARE(b.first->minimumSize(), QSize(40, 40));
            // The same minimum and maximum fix the buttons at 40 by 40.
            QCOMPARE(b.first->maximumSize(), QSize(40, 40));
            QCOMPARE(b.first->iconSize(), QSize(20, 20));
        }
        QCOMPARE(dialog.ui->buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

        DialogDestinationFoldersAddModify entry;
        QCOMPARE(entry.objectName(), QStringLiteral("DialogDestinationFoldersAddModify"));
        QCOMPARE(entry.windowTitle(), QStringLiteral("Destination item"));
        // The width is fixed at 600 by equal limits; the height of 129 lies between the limits 120
        // and 140.
        QCOMPARE(entry.size(), QSize(600, 129));
        QCOMPARE(entry.minimumSize(), QSize(600, 120));
        QCOMPARE(entry.maximumSize(), QSize(600, 140));
        QCOMPARE(entry.font().pointSize(), 10);
        QCOMPARE(entry.ui->label->text(), QStringLiteral("Label: "));
        QCOMPARE(entry.ui->label_2->text(), QStringLiteral("Path: "));
        // The path is not typed but chosen with the browse button, which is why the tests feed it
        // through the folder handler.
        QVERIFY(!entry.ui->lineEditPath->isEnabled());
        QVERIFY(entry.ui->lineEditLabel->isEnabled());
        QCOMPARE(entry.ui->pushButtonPath->text(), QStringLiteral("..."));
        QCOMPARE(entry.ui->pushButtonPath->toolTip(), QStringLiteral("Browse path..."));
        QCOMPARE(entry.ui->pushButtonPath->maximumWidth(), 50);
        QVERIFY(entry.ui->lineEditLabel->styleSheet().contains("border-radius: 10px"));
        QVERIFY(entry.ui->lineEditLabel->styleSheet().contains("background: white"));
        QVERIFY(entry.ui->lineEditPath->styleSheet().contains("border-radius: 10px"));
        // Without preset values both getters are empty until an OK is accepted.
        QVERIFY(entry.getLabel().isEmpty());
        QVERIFY(entry.getPath().isEmpty());
    }

    // A row holds the values set beforehand, then the user's input, then the outcome. An empty
    // presetLabel means a new entry on which setValues is not called.
    void entryOk_data()
    {
        QTest::addColumn<QString>("presetLabel");
        QTest::addColumn<QString>("presetPath");
        QTest::addColumn<QString>("typedLabel");
        QTest::addColumn<QString>("chosenFolder");  // "-": browse not clicked
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("box");
        // What the getters return after the click on OK. A refused OK leaves them at the preset
        // values, or empty for a new entry, whatever the fields show by then.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("path");

        const QString noLabel = QStringLiteral("Please enter a Label.");
        const QString noPath = QStringLiteral("Please enter a Path associated with the label.");
        QTest::newRow("new entry") << ""
                                   << ""
                                   << "Movies"
                                   << "/data/movies" << true << ""
                                   << "Movies"
                                   << "/data/movies";
        QTest::newRow("label trimmed") << ""
                                       << ""
                                       << "  Movies \t"
                                       << "/data/movies" << true << ""
                                       << "Movies"
                                       << "/data/movies";
        // Only the trailing space goes; the one inside the folder name has to stay.
        QTest::newRow("path trimmed") << ""
                                      << ""
                                      << "Movies"
                                      << "/data/my movies " << true << ""
                                      << "Movies"
                                      << "/data/my movies";
        // The folder has been chosen here, yet getPath is expected to stay empty: a refused entry
        // hands over neither value.
        QTest::newRow("empty label") << ""
                                     << ""
                                     << ""
                                     << "/data/movies" << false << noLabel << ""
                                     << "";
        QTest::newRow("blank label") << ""
                                     << ""
                                     << "   "
                                     << "/data/movies" << false << noLabel << ""
                                     << "";
        QTest::newRow("chooser cancelled") << ""
                                           << ""
                                           << "Movies"
                                           << "" << false << noPath << ""
                                           << "";
        // A chooser answer of blanks counts as no choice and leaves /data/books in the field, so
        // OK is accepted. In the row before, the same cancelling finds no earlier path and is
        // refused.
        QTest::newRow("preset kept when chooser cancelled") << "Books"
                                                            << "/data/books"
                                                            << "Books"
                                                            << "  " << true << ""
                                                            << "Books"
                                                            << "/data/books";
        QTest::newRow("preset replaced") << "Books"
                                         << "/data/books"
                                         << "Novels"
                                         << "/data/novels" << true << ""
                                         << "Novels"
                                         << "/data/novels";
        // Nothing is browsed. The blank label is refused and getLabel still gives Books, not the
        // blank text in the field.
        QTest::newRow("preset label blanked") << "Books"
                                              << "/data/books"
                                              << " "
                                              << "-" << false << noLabel << "Books"
                                              << "/data/books";
    }
    void entryOk()
    {
        QFETCH(QString, presetLabel);
        QFETCH(QString, presetPath);
        QFETCH(QString, typedLabel);
        QFETCH(QString, chosenFolder);
        QFETCH(bool, accepted);
        QFETCH(QString, box);
        QFETCH(QString, label);
        QFETCH(QString, path);

        DialogDestinationFoldersAddModify entry;
        if (!presetLabel.isEmpty()) {
            entry.setValues(presetLabel, presetPath);
            QCOMPARE(entry.ui->lineEditLabel->text(), presetLabel);
            QCOMPARE(entry.ui->lineEditPath->text(), presetPath);
        }
        // Shown without exec, so the test goes on and can click by itself. The visibility check
        // below needs the dialog to have been shown.
        entry.show();
        entry.ui->lineEditLabel->setText(typedLabel);
        if (chosenFolder != QLatin1String("-")) {
            folderAnswer = chosenFolder;
            entry.ui->pushButtonPath->click();
            // The chooser starts where the path field points.
            QCOMPARE(folderQuestions, QStringList{"Choose directory|" + presetPath});
        }
        entry.ui->buttonBox->button(QDialogButtonBox::Ok)->click();

        QCOMPARE(entry.isVisible(), !accepted);
        // An OK that is refused does not end the dialog. Its result then still has the initial
        // value 0, which equals Rejected, so only the visibility tells the refusal from a Cancel.
        QCOMPARE(entry.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
        // An empty text in the row means that no box may appear at all.
        if (box.isEmpty()) {
            QVERIFY(boxes.isEmpty());
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, MessageBoxSeam::Critical);
            QCOMPARE(boxes[0].title, QStringLiteral("Error"));
            QCOMPARE(boxes[0].text, box);
        }
        QCOMPARE(entry.getLabel(), label);
        QCOMPARE(entry.getPath(), path);
    }

    // The steps are small text commands which tableCommands carries out in order. The last has to
    // be ok or cancel, since the table is compared and the dialog closed there.
    void tableCommands_data()
    {
        QTest::addColumn<QStringList>("initial");
        // "add L=P", "add-cancel", "select L", "unselect", "modify L=P",
        // "delete"; then "ok" or "cancel" ends the dialog.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("tableLabels");  // before the dialog ends
        QTest::addColumn<QStringList>("boxTexts");
        // Compared as a hash, so the order of the pairs does not matter here, unlike in
        // tableLabels.
        QTest::addColumn<QStringList>("stored");

        // Deliberately not in label order: the table has to show Books before Movies although
        // Movies is listed first.
        const QStringList two{"Movies=/data/movies", "Books=/data/books"};
        const QString selModify = QStringLiteral("Please select a Destination item to modify.");
        const QString selDelete = QStringLiteral("Please select a Destination item to delete.");
        QTest::newRow("filled sorted, OK keeps")
                << two << QStringList{"ok"} << QStringList{"Books", "Movies"} << QStringList() << two;
        QTest::newRow("add to empty")
                << QStringList() << QStringList{"add Movies=/data/movies", "ok"} << QStringList{"Movies"}
                << QStringList() << QStringList{"Movies=/data/movies"};
        QTest::newRow("add sorts by label")
                << two << QStringList{"add Anime=/data/anime", "ok"}
                << QStringList{"Anime", "Books", "Movies"} << QStringList()
                << QStringList{"Movies=/data/movies", "Books=/data/books", "Anime=/data/anime"};
        // Two labels that differ only in case are two keys, and the upper case one sorts first.
        QTest::newRow("labels are case-sensitive")
                << QStringList{"Movies=/a"} << QStringList{"add movies=/b", "ok"}
                << QStringList{"Movies", "movies"} << QStringList() << QStringList{"Movies=/a", "movies=/b"};
        QTest::newRow("add cancelled") << two << QStringList{"add-cancel", "ok"}
                                       << QStringList{"Books", "Movies"} << QStringList() << two;
        // Behind "add" and its space comes " =/data/x", so the label is a single space. OK is
        // refused with a box, then answerEntry cancels the entry dialog and the table stays as it
        // was.
        QTest::newRow("add refused for blank label, then cancelled")
                << two << QStringList{"add  =/data/x", "ok"} << QStringList{"Books", "Movies"}
                << QStringList{"Please enter a Label."} << two;
        // The old label has to vanish from the store, not just gain Films beside it.
        QTest::newRow("modify") << two << QStringList{"select Movies", "modify Films=/data/films", "ok"}
                                << QStringList{"Books", "Films"} << QStringList()
                                << QStringList{"Films=/data/films", "Books=/data/books"};
        QTest::newRow("modify without selection")
                << two << QStringList{"unselect", "modify Films=/x", "ok"} << QStringList{"Books", "Movies"}
                << QStringList{selModify} << two;
        // With no rows at all there is nothing to select, and the click passes without a box. The
        // same holds for delete below; the box appears only when rows exist but none is selected.
        QTest::newRow("modify on empty table") << QStringList() << QStringList{"modify Films=/x", "ok"}
                                               << QStringList() << QStringList() << QStringList();
        QTest::newRow("delete") << two << QStringList{"select Books", "delete", "ok"} << QStringList{"Movies"}
                                << QStringList() << QStringList{"Movies=/data/movies"};
        QTest::newRow("delete without selection")
                << two << QStringList{"unselect", "delete", "ok"} << QStringList{"Books", "Movies"}
                << QStringList{selDelete} << two;
        QTest::newRow("delete on empty table") << QStringList() << QStringList{"delete", "ok"}
                                               << QStringList() << QStringList() << QStringList();
        // An empty table is a valid result: OK has to store no destinations rather than keep the
        // old ones.
        QTest::newRow("OK on emptied table removes all")
                << two << QStringList{"select Books", "delete", "select Movies", "delete", "ok"}
                << QStringList() << QStringList() << QStringList();
        QTest::newRow("cancel after deleting all keeps all")
                << two << QStringList{"select Books", "delete", "select Movies", "delete", "cancel"}
                << QStringList() << QStringList() << two;
        // Adding gives Anime, Books, Movies; turning Books into Novels then moves that row behind
        // Movies. Cancel drops both changes.
        QTest::newRow("cancel after add and modify keeps all")
                << two << QStringList{"add Anime=/a", "select Books", "modify Novels=/n", "cancel"}
                << QStringList{"Anime", "Movies", "Novels"} << QStringList() << two;
    }
    void tableCommands()
    {
        QFETCH(QStringList, initial);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, tableLabels);
        QFETCH(QStringList, boxTexts);
        QFETCH(QStringList, stored);

        // What the file holds before the dialog: the initial destinations.
        store()->getDestinationConfiguration()->setDestinations(parse(initial));
        QVERIFY(store()->saveConfiguration());
        const QString configPath = ProgramFolder::configPathOf(programDir.path());
        // Kept for the comparison after Cancel, where the file must be the same byte for byte.
        const QByteArray fileBefore = fileBytes(configPath);
        // Without this an unreadable file would give empty contents before and after, and the
        // comparison would pass without proving anything.
        QVERIFY(!fileBefore.isEmpty());

        // Created after the store has been set, since the initial rows come from there.
        DialogDestinationFolders dialog;
        dialog.show();
        QTableWidget* table = dialog.ui->tableWidgetDestinations;
        for (const QString& step : steps) {
            const QString command = step.section(QLatin1Char(' '), 0, 0);
            // Everything behind the first space, so labels and paths may contain spaces
            // themselves.
            const QString argument = step.section(QLatin1Char(' '), 1);
            if (command == QLatin1String("add")) {
                // Scheduled before the click, which returns only once the entry dialog has closed.
                typeEntry(argument.section(QLatin1Char('='), 0, 0), argument.section(QLatin1Char('='), 1));
                dialog.ui->pushButtonAddDestination->click();
            } else if (command == QLatin1String("add-cancel")) {
                // Fills in nothing, so answerEntry finds the dialog still open and cancels it.
                answerEntry([](DialogDestinationFoldersAddModify*) {});
                dialog.ui->pushButtonAddDestination->click();
            } else if (command == QLatin1String("select")) {
                selectLabel(table, argument);
            } else if (command == QLatin1String("unselect")) {
                table->clearSelection();
            } else if (command == QLatin1String("modify")) {
                // A refused modify opens no entry dialog: answer only one that opens.
                if (!table->selectedItems().isEmpty())
                    typeEntry(argument.section(QLatin1Char('='), 0, 0),
                              argument.section(QLatin1Char('='), 1));
                // With a selected row this blocks until the scheduled answer has closed the entry
                // dialog. An answer scheduled without one would keep polling and could fill in the
                // entry dialog of a later step.
                dialog.ui->pushButtonModifyDestination->click();
            } else if (command == QLatin1String("delete")) {
                dialog.ui->pushButtonDeleteDestination->click();
            } else if (command == QLatin1String("ok")) {
                // Compared before the click, while the dialog is still open, so it shows the
                // edited rows and not the outcome of OK.
                QCOMPARE(column(table, 0), tableLabels);
                dialog.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                QCOMPARE(dialog.result(), int(QDialog::Accepted));
            } else if (command == QLatin1String("cancel")) {
                QCOMPARE(column(table, 0), tableLabels);
                dialog.ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
                QCOMPARE(dialog.result(), int(QDialog::Rejected));
            } else {
                // A misspelled step has to fail the row; skipped silently, it could let the test
                // pass.
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        // Also catches a row whose steps lack the closing ok or cancel.
        QVERIFY(!dialog.isVisible());

        QStringList texts;
        for (const Box& b : qAsConst(boxes)) {
            QCOMPARE(b.kind, MessageBoxSeam::Critical);
            QCOMPARE(b.title, QStringLiteral("Error"));
            texts << b.text;
        }
        QCOMPARE(texts, boxTexts);
        // After Cancel the row expects the initial pairs, so this shows that edits in the table do
        // not reach the store before OK.
        QCOMPARE(store()->getDestinationConfiguration()->getDestinations(), parse(stored));

        // The file: rewritten on OK with the new hash, untouched on Cancel.
        QVERIFY(AppConfiguration::getInstance()->waitForSaves(5000));
        if (steps.last() == QLatin1String("cancel")) {
            QCOMPARE(fileBytes(configPath), fileBefore);
        } else {
            // A second store reads the file afresh. The shared one would only return what it has
            // in memory and prove nothing about the file.
            const auto reread = ProgramFolder::makeStore(programDir.path());
            reread->loadConfiguration();
            QVERIFY(reread->isLoaded());
            QCOMPARE(reread->getDestinationConfiguration()->getDestinations(), parse(stored));
        }
    }

    // The table accepts a label twice but the stored hash holds one path per label. The rows go in
    // from top to bottom, so the lower one replaces the upper.
    void sameLabelTwiceKeepsLowerRow()
    {
        store()->getDestinationConfiguration()->setDestinations({});
        DialogDestinationFolders dialog;
        dialog.show();
        typeEntry("Movies", "/data/a");
        dialog.ui->pushButtonAddDestination->click();
        typeEntry("Movies", "/data/b");
        dialog.ui->pushButtonAddDestination->click();
        QTableWidget* table = dialog.ui->tableWidgetDestinations;
        QCOMPARE(column(table, 0), (QStringList{"Movies", "Movies"}));
        // Both labels are equal, so sorting does not settle which path ends up below. The test
        // reads it from row 1 instead of assuming /data/a or /data/b.
        const QString lowerPath = table->item(1, 1)->text();
        dialog.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(store()->getDestinationConfiguration()->getDestinations(),
                 (Destinations{{"Movies", lowerPath}}));
    }

    void modifyPresetsTheSelectedRow()
    {
        store()->getDestinationConfiguration()->setDestinations(
                {{"Movies", "/data/movies"}, {"Books", "/data/b"}});
        DialogDestinationFolders dialog;
        dialog.show();
        selectLabel(dialog.ui->tableWidgetDestinations, "Movies");
        QString seenLabel, seenPath;
        bool sheet = false;
        // Only looks at the fields and clicks nothing, so answerEntry cancels the dialog
        // afterwards. The captured locals are still alive, because the click below waits for the
        // dialog to close.
        answerEntry([&](DialogDestinationFoldersAddModify* entry) {
            seenLabel = entry->ui->lineEditLabel->text();
            seenPath = entry->ui->lineEditPath->text();
            // Qt::Sheet consists of several bits, one of which it shares with other windows. A
            // plain dialog has the value 3 and a sheet 5: 3 & 5 is 1, not zero, so the masked
            // value has to be compared with the whole flag.
            sheet = (entry->windowFlags() & Qt::Sheet) == Qt::Sheet;
        });
        dialog.ui->pushButtonModifyDestination->click();
        // Were the entry dialog not to open, this would still be empty and fail.
        QCOMPARE(seenLabel, QStringLiteral("Movies"));
        QCOMPARE(seenPath, QStringLiteral("/data/movies"));
        QVERIFY(sheet);
    }

    // The destinations are in force for this run, but a file that could not
    // be written loses them at the next start: the user is told.
    void failedWriteIsTold()
    {
        store()->getDestinationConfiguration()->setDestinations({{"Movies", "/data/movies"}});
        // Saved while writing still works; the file is taken only after this.
        QVERIFY(store()->saveConfiguration());
        const QString path = store()->getConfigurationFilePath();
        // Lives until the end of the test, so it covers both the OK click and the wait for the
        // message.
        ConfigurationFileTaken taken(path);
        QVERIFY(taken.take());
        DialogDestinationFolders dialog;
        dialog.show();
        typeEntry("Books", "/data/books");
        dialog.ui->pushButtonAddDestination->click();
        dialog.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        // The failed write does not hold the dialog open: OK is accepted and the new destination
        // is in the store.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(store()->getDestinationConfiguration()->getDestinations(),
                 (Destinations{{"Movies", "/data/movies"}, {"Books", "/data/books"}}));
        const QString told =
                QStringLiteral("Failed to write configuration file ") + QDir::toNativeSeparators(path);
        // Counts only boxes that match in kind, title and text, so another message cannot be
        // mistaken for the expected one.
        const auto toldTexts = [this, &told]() {
            int n = 0;
            for (const Box& b : qAsConst(boxes))
                n += b.kind == MessageBoxSeam::Critical && b.title == QLatin1String("Error") && b.text == told;
            return n;
        };
        // The message need not be there when the click returns. This runs the event loop until it
        // arrives, for up to five seconds.
        QTRY_COMPARE_WITH_TIMEOUT(toldTexts(), 1, 5000);
        QVERIFY(store()->waitForSaves(5000));
        // Checked after the saves have ended: the one expected box, with no repeat and no other
        // beside it.
        QCOMPARE(boxes.size(), 1);
    }

    void cleanupTestCase()
    {
        // The handlers hold a pointer to this object and must not be called once it is gone.
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setFolderHandler(nullptr);
    }
};

// Widgets are created here, so the tests need a full QApplication.
QTEST_MAIN(TestDialogDestinationFolders)
#include "tst_dialogdestinationfolders.moc"
