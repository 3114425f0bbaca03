// The Tools menu's NZB history entry as the window wires it: one window at a
// time, built anew once hidden, and a selection downloaded from it reaches
// the download list through intake, the handed-over file deleted after.
#include <QtTest>
#include <QtWidgets>

#include "FakeControlsEngine.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "downloads/UtilsNzbCompressUncompress.h"
#include "downloads/ui/DialogHistoryNzb.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "mainwindow/MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

// The two tests share the temporary root, the configuration singleton and the collected box texts.
// WindowFakes is a private base and supplies fakeOptions(), while QObject has to stay first in the
// base list for moc.
class TestMainWindowHistory : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir root;
    // Declared as a member because options() hands out its address: the engine must outlive the
    // windows, which are locals of the tests.
    FakeControlsEngine engine;
    QStringList boxes;

    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.controlsEngine = &engine;
        return o;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        ProgramUnderTest::placeFolders(root.path());
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoNotificationsEnabled(false);
        config->setAutoSaveHistoNzb(true);
        // Box texts are collected instead of being left for a user to read, so a test can show
        // afterwards that none came up.
        ProgramUnderTest::keepBoxTexts(&boxes);
        ProgramUnderTest::answerQuestionsNo();
    }

    void actionOpensOneWindow()
    {
        MainWindow w(nullptr, options());
        QAction* action = w.findChild<QAction*>(QStringLiteral("actionNZB_history"));
        QVERIFY(action);
        QVERIFY(!w.getDialogHistoryNzb());
        action->trigger();
        // A QPointer turns null when its object is destroyed, which lets the last check watch the
        // deletion without touching a dangling pointer.
        QPointer<DialogHistoryNzb> first = w.getDialogHistoryNzb();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(!first->isModal());
        // The mask strips the hint bits such as title bar and buttons, so only the window type
        // itself is compared.
        QCOMPARE(first->windowFlags() & Qt::WindowType_Mask, Qt::Window);
        action->trigger();
        QCOMPARE(w.getDialogHistoryNzb(), first.data());

        first->close();
        action->trigger();
        // Holds whichever way the old dialog goes: while it still exists the addresses differ, and
        // once it is destroyed first.data() is null and a real window is still demanded.
        QVERIFY(w.getDialogHistoryNzb() != first.data());
        QVERIFY(w.getDialogHistoryNzb()->isVisible());
        // Polled, because a deferred deletion needs the event loop to run before the pointer turns
        // null.
        QTRY_VERIFY(!first);  // the hidden one goes
    }

    void selectionReachesTheDownloadList()
    {
        // A real history entry, saved as intake saves it.
        const QString nzb = root.filePath(QStringLiteral("in.nzb"));
        {
            // The inner block closes the file, and so flushes it, before the history code is given
            // its path.
            QFile f(nzb);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // One file with one segment. The subject carries the name in escaped quotes,
            // show.part01.rar, and the row checked below shows it without its last extension, as
            // show.part01.
            f.write("<nzb><file poster=\"p\" date=\"1\" subject=\"[1/1] &quot;show.part01.rar&quot; yEnc\">"
                    "<groups><group>g</group></groups><segments>"
                    "<segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>");
        }
        QString error;
        QVERIFY2(UtilsNzbCompressUncompress::saveNzbHistory(nzb, QStringLiteral("Show"), error),
                 qPrintable(error));

        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        // The count taken beforehand is also the index of the row to come: with 0 rows before, the
        // new one is item 0 and the count becomes 1.
        const int before = list->topLevelItemCount();
        w.findChild<QAction*>(QStringLiteral("actionNZB_history"))->trigger();
        DialogHistoryNzb* dialog = w.getDialogHistoryNzb();
        auto* entries = dialog->findChild<QTableWidget*>(QStringLiteral("tableWidgetListNzb"));
        QCOMPARE(entries->rowCount(), 1);
        entries->selectRow(0);
        // Called directly in place of a click. The null argument names no row, so the choice has
        // to come from the selection made just above.
        dialog->historyNzbClicked(nullptr);
        dialog->findChild<QPushButton*>(QStringLiteral("pushButtonDownload"))->click();

        QVERIFY(!dialog->isVisible());
        // Read off the window's thread, then taken in.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, 10000);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
        QCOMPARE(list->topLevelItem(before)->text(0), QStringLiteral("show.part01"));
        // The hand-over file is gone once taken in (after its record is written).
        QTRY_COMPARE_WITH_TIMEOUT(QDir(NzbIntake::handOverFolder()).entryList(QDir::Files | QDir::Hidden),
                                  QStringList(), 10000);
    }
};

QTEST_MAIN(TestMainWindowHistory)
#include "tst_mainwindowhistory.moc"
