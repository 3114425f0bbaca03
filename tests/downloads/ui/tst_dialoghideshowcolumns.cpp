// The column dialog offscreen: its lists from the stored flags, the two
// arrow buttons with the refusal to hide every column, and what OK and
// Cancel leave in the store and in the configuration file.
#include <QtTest>
#include <QtWidgets>

#include "ConfigurationFileTaken.h"
#include "ProgramFolder.h"
#include "Screenshot.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DialogHideShowDownloadsColumns.h"
#include "downloads/ui/DownloadListColumns.h"
#include "ui_DialogHideShowDownloadsColumns.h"
#include "uicommon/MessageBoxSeam.h"

using Flags = QList<bool>;
Q_DECLARE_METATYPE(Flags)

namespace {

// The order is the column order: title n belongs to flag n, and the expected lists and bit strings
// below rely on that. The dialog's own titles come from DownloadListColumns::titles() through the
// store, so a renamed or moved column fails the comparisons here until this list follows.
const QStringList kTitles = {"Subject",  "Progress",      "Size", "File date", "Destination directory",
                             "Messages", "Estimated time"};

// Reads from the top row down, so comparing the result checks the order of the titles as well as
// which ones are there.
QStringList texts(const QListWidget* list)
{
    QStringList t;
    for (int row = 0; row < list->count(); ++row)
        t << list->item(row)->text();
    return t;
}

// "1101" -> {true, true, false, true}
Flags flagsOf(const QString& bits)
{
    Flags f;
    // The string's length sets the number of flags, so "11" gives a list of two and not seven with
    // the rest false. Characters other than '1' count as false.
    for (QChar c : bits)
        f << (c == QLatin1Char('1'));
    return f;
}

// Makes the selection exactly these titles; an empty list just clears it. A failed QVERIFY2
// returns from this helper only: the test is marked as failed, but the calling function carries on
// with its next line.
void select(QListWidget* list, const QStringList& titles)
{
    list->clearSelection();
    for (const QString& title : titles) {
        const QList<QListWidgetItem*> found = list->findItems(title, Qt::MatchExactly);
        // Titles serve as the key here, so each must occur once in the given list. Zero matches
        // means that the title sits in the other list or is misspelt, and first() must not be
        // reached then.
        QVERIFY2(found.size() == 1, qPrintable(title));
        found.first()->setSelected(true);
    }
}

}  // namespace

// The tests share one store instance, one temporary program folder and the list of recorded boxes.
// Each sets the flags in the store, builds a dialog on the stack, presses its real buttons through
// d.ui and then compares lists, store, file or boxes.
class TestDialogHideShowColumns : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Filled by the handler set in initTestCase and emptied by init, so it holds the boxes of the
    // current test or data row.
    QStringList boxes;  // "kind|title|text"

    AppConfiguration* store() { return AppConfiguration::getInstance(); }
    QString configPath() const { return ProgramFolder::configPathOf(programDir.path()); }

private slots:
    void initTestCase()
    {
        // Qt needs this call when the resources are linked in from a static library; the icon
        // checks in form() depend on them being registered.
        Q_INIT_RESOURCE(resources);
        QVERIFY(programDir.isValid());
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        // What the list's set-up puts there.
        store()->getDownloadListColumnsTitles() = DownloadListColumns::titles();
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // The kind is written as its number, which is why the refusal in hideAndShow
                    // is expected to start with "2|".
                    boxes << QString::number(kind) + '|' + title + '|' + text;
                });
    }

    // Qt Test runs this before each test function and again before each data row. The getter
    // returns a reference, so the assignment changes the store itself. The configuration file is
    // not reset here; tests that care about it prepare it themselves.
    void init()
    {
        boxes.clear();
        store()->getDownloadListColumnsShown() = flagsOf("1111111");
    }

    void form()
    {
        DialogHideShowDownloadsColumns d;
        QCOMPARE(d.objectName(), QStringLiteral("DialogHideShowDownloadsColumns"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Show / Hide columns"));
        QCOMPARE(d.size(), QSize(510, 416));
        QCOMPARE(d.font().family(), QStringLiteral("Arial"));
        // An icon whose image cannot be loaded may still be a non-null QIcon, so the check asks
        // for a pixmap.
        QVERIFY(!d.windowIcon().pixmap(16).isNull());
        QCOMPARE(d.ui->groupBox_2->title(), QStringLiteral("Columns to show"));
        QCOMPARE(d.ui->groupBox->title(), QStringLiteral("Columns to hide"));
        QCOMPARE(d.ui->frame->minimumWidth(), 40);
        QCOMPARE(d.ui->frame->maximumWidth(), 40);
        const QList<QPair<QPushButton*, QString>> buttons = {{d.ui->pushButtonHide, "Hide selected columns"},
                                                             {d.ui->pushButtonShow, "Show selected columns"}};
        for (const auto& b : buttons) {
            QCOMPARE(b.first->toolTip(), b.second);
            QVERIFY(b.first->text().isEmpty());
            QVERIFY(!b.first->icon().pixmap(32).isNull());
            QCOMPARE(b.first->minimumSize(), QSize(40, 40));
            QCOMPARE(b.first->maximumSize(), QSize(40, 40));
            QCOMPARE(b.first->iconSize(), QSize(32, 32));
        }
        for (QListWidget* list : {d.ui->listWidgetShow, d.ui->listWidgetHide}) {
            QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
            QVERIFY(list->alternatingRowColors());
            QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
            QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
            // The sheet selects by object name, so each list carries its own name in place of %1.
            QCOMPARE(list->styleSheet(),
                     QStringLiteral("QListWidget#%1{\nborder: 0px solid gray;\nborder-radius: "
                                    "10px;\nbackground-attachment: fixed;\nbackground-clip: "
                                    "border;\nbackground-origin: content;\nbackground-color:#"
                                    "FFFFFF;\nbackground-repeat: no-repeat;\nbackground-"
                                    "position: bottom right;\n}")
                             .arg(list->objectName()));
        }
        QCOMPARE(d.ui->buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    }

    // Each title in the list its flag says, in column order; a column past
    // the stored flags counts as hidden.
    void listsFromFlags_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("show");
        QTest::addColumn<QStringList>("hide");
        QTest::newRow("all shown") << "1111111" << kTitles << QStringList();
        // Flags 1, 3 and 6, counted from zero, are set: Progress, File date and Estimated time.
        QTest::newRow("mixed") << "0101001" << QStringList{"Progress", "File date", "Estimated time"}
                               << QStringList{"Subject", "Size", "Destination directory", "Messages"};
        QTest::newRow("all hidden") << "0000000" << QStringList() << kTitles;
        QTest::newRow("two flags stored")
                << "11" << QStringList{"Subject", "Progress"}
                << QStringList{"Size", "File date", "Destination directory", "Messages", "Estimated time"};
    }
    void listsFromFlags()
    {
        QFETCH(QString, flags);
        // The flags have to be stored before the dialog is built, since its lists are compared
        // straight after construction.
        store()->getDownloadListColumnsShown() = flagsOf(flags);
        DialogHideShowDownloadsColumns d;
        QTEST(texts(d.ui->listWidgetShow), "show");
        QTEST(texts(d.ui->listWidgetHide), "hide");
    }

    // Hiding every shown title (also none left to hide) is refused with the
    // critical box; anything less moves, to the end of the other list.
    void hideAndShow_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QStringList>("show");
        QTest::addColumn<QStringList>("hide");
        QTest::newRow("all seven") << "1111111" << kTitles << true << kTitles << QStringList();
        // The boundary next to the row above: with six of seven selected one title stays shown, so
        // the move goes through.
        QTest::newRow("six of seven") << "1111111" << QStringList(kTitles.mid(1)) << false
                                      << QStringList{"Subject"} << QStringList(kTitles.mid(1));
        QTest::newRow("the last shown")
                << "0010000" << QStringList{"Size"} << true << QStringList{"Size"}
                << QStringList{"Subject",  "Progress",      "File date", "Destination directory",
                               "Messages", "Estimated time"};
        // Nothing is selected here or in the next row. Zero selected of zero shown counts as
        // hiding everything and is refused; zero selected of two shown is accepted and changes
        // nothing.
        QTest::newRow("nothing shown") << "0000000" << QStringList() << true << QStringList() << kTitles;
        QTest::newRow("nothing selected")
                << "1100000" << QStringList() << false << QStringList{"Subject", "Progress"}
                << QStringList(kTitles.mid(2));
        // Subject is the first column, yet it lands after the four titles already hidden: moved
        // titles are appended, not sorted back in.
        QTest::newRow("one to the end")
                << "1000011" << QStringList{"Subject"} << false << QStringList{"Messages", "Estimated time"}
                << QStringList{"Progress", "Size", "File date", "Destination directory", "Subject"};
    }
    void hideAndShow()
    {
        QFETCH(QString, flags);
        QFETCH(QStringList, selected);
        QFETCH(bool, refused);
        store()->getDownloadListColumnsShown() = flagsOf(flags);
        DialogHideShowDownloadsColumns d;
        select(d.ui->listWidgetShow, selected);
        QTest::mouseClick(d.ui->pushButtonHide, Qt::LeftButton);
        // A refusal must give exactly one box and an accepted click none. The two list checks
        // below run in both cases, so a refused click must also leave both lists as they were.
        QCOMPARE(boxes, refused ? QStringList{"2|Error|You cannot hide all columns. At least one column must "
                                              "be shown"}
                                : QStringList());
        QTEST(texts(d.ui->listWidgetShow), "show");
        QTEST(texts(d.ui->listWidgetHide), "hide");
    }

    // Moved over and back, a title comes last; the show button has no check.
    void showMovesBack()
    {
        DialogHideShowDownloadsColumns d;
        select(d.ui->listWidgetShow, {"Progress", "Size"});
        QTest::mouseClick(d.ui->pushButtonHide, Qt::LeftButton);
        select(d.ui->listWidgetHide, {"Progress"});
        QTest::mouseClick(d.ui->pushButtonShow, Qt::LeftButton);
        QCOMPARE(texts(d.ui->listWidgetShow), QStringList({"Subject", "File date", "Destination directory",
                                                           "Messages", "Estimated time", "Progress"}));
        QCOMPARE(texts(d.ui->listWidgetHide), QStringList({"Size"}));
        // With nothing selected the show button must do nothing and raise no box.
        d.ui->listWidgetHide->clearSelection();
        QTest::mouseClick(d.ui->pushButtonShow, Qt::LeftButton);
        QCOMPARE(texts(d.ui->listWidgetHide), QStringList({"Size"}));
        QVERIFY(boxes.isEmpty());
    }

    // OK stores the flags (order in the lists does not matter) and writes the
    // file, even unchanged; a fresh store reads them back. Cancel leaves both.
    void okAndCancel_data()
    {
        QTest::addColumn<QStringList>("toHide");
        QTest::addColumn<QStringList>("toShowAgain");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("stored");
        QTest::newRow("hide estimated time")
                << QStringList{"Estimated time"} << QStringList() << true << "1111110";
        // Flags 0, 2 and 5 are hidden and 0 is shown again, leaving 2 and 5 off: "1101101".
        // Subject now stands last in the show list, but its flag is still the first.
        QTest::newRow("shuffled") << QStringList{"Subject", "Size", "Messages"} << QStringList{"Subject"}
                                  << true << "1101101";
        QTest::newRow("unchanged") << QStringList() << QStringList() << true << "1111111";
        QTest::newRow("cancel") << QStringList{"Subject", "Size"} << QStringList() << false << "1111111";
    }
    void okAndCancel()
    {
        QFETCH(QStringList, toHide);
        QFETCH(QStringList, toShowAgain);
        QFETCH(bool, ok);
        QFETCH(QString, stored);
        // Earlier rows may have left a file, so it is removed; its existence at the end then tells
        // whether this row wrote one.
        QFile::remove(configPath());
        DialogHideShowDownloadsColumns d;
        select(d.ui->listWidgetShow, toHide);
        if (!toHide.isEmpty())
            QTest::mouseClick(d.ui->pushButtonHide, Qt::LeftButton);
        select(d.ui->listWidgetHide, toShowAgain);
        if (!toShowAgain.isEmpty())
            QTest::mouseClick(d.ui->pushButtonShow, Qt::LeftButton);
        d.ui->buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        QCOMPARE(d.result(), int(ok ? QDialog::Accepted : QDialog::Rejected));
        // The store must hold the flags as soon as the click returns, while the file is only
        // looked at after waitForSaves.
        QCOMPARE(store()->getDownloadListColumnsShown(), flagsOf(stored));
        QVERIFY(store()->waitForSaves(5000));
        QCOMPARE(QFileInfo::exists(configPath()), ok);
        if (!ok)
            return;
        // A second store on the same folder, so the flags compared come from the file and not from
        // the memory of the shared instance.
        auto fresh = ProgramFolder::makeStore(programDir.path());
        fresh->loadConfiguration();
        QCOMPARE(fresh->getDownloadListColumnsShown(), flagsOf(stored));
    }

    // The columns follow the dialog for this run, but a file that could not
    // be written loses the choice at the next start: the user is told.
    void failedWriteIsTold()
    {
        // The cancel row, last in okAndCancel, removes the file and writes none, so one is saved
        // before it is taken.
        QVERIFY(store()->saveConfiguration());
        // Declared before the dialog and kept to the end of the function, so the file stays taken
        // while the save started by OK runs.
        ConfigurationFileTaken taken(configPath());
        QVERIFY(taken.take());
        DialogHideShowDownloadsColumns d;
        select(d.ui->listWidgetShow, {"Estimated time"});
        QTest::mouseClick(d.ui->pushButtonHide, Qt::LeftButton);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(store()->getDownloadListColumnsShown(), flagsOf("1111110"));
        const QString told = QString::number(MessageBoxSeam::Critical) +
                             "|Error|Failed to write configuration file " +
                             QDir::toNativeSeparators(configPath());
        // The box may come after the click has returned, so this keeps processing events until it
        // appears. The path is expected in the platform's own form, with backslashes on Windows.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(told), 1, 5000);
        QVERIFY(store()->waitForSaves(5000));
        // Checked once the saves are finished, so a second box for the same failure would be
        // counted too.
        QCOMPARE(boxes.size(), 1);
    }

    // A picture for a person to look at; written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        // File date and Estimated time are hidden, so both lists have content, and row 1 of the
        // shown ones, Progress, appears selected.
        store()->getDownloadListColumnsShown() = flagsOf("1110110");
        DialogHideShowDownloadsColumns d;
        d.ui->listWidgetShow->item(1)->setSelected(true);
        Screenshot::showAndSave(d, QStringLiteral("dialog-hide-show-columns.png"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included below
// for it to link.
QTEST_MAIN(TestDialogHideShowColumns)
#include "tst_dialoghideshowcolumns.moc"
