// The download controls, the free-space labels and the intake roads as the
// window wires them: the engine a fake that records, the dialog answered.
#include <QtTest>
#include <QtWidgets>

#include "FakeControlsEngine.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DialogDownloadNzb.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "mainwindow/MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

// Each case builds its own MainWindow from options() and drives it through its widgets or public
// calls, then reads the outcome from engine, boxes and dialogs. Those members and the
// configuration singleton outlive the window, so init() puts them back before each case.
class TestMainWindowDownloadControls : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir root;
    // The windows get its address, so init() assigns a new value into this same object instead of
    // making another.
    FakeControlsEngine engine;
    QStringList boxes;
    int dialogs = 0;

    // The answer Rejected makes the dialog road count one dialog and add nothing to the list. A
    // case that expects new rows has to avoid the dialog, by the automatic download setting or by
    // naming a destination.
    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.controlsEngine = &engine;
        o.runNzbDialog = [this](DialogDownloadNzb&) {
            ++dialogs;
            return int(QDialog::Rejected);
        };
        return o;
    }

    // Makes the subfolders in the name as needed and writes one file of one segment, enough for a
    // row in the list. The file is closed when the function returns, so a reader finds it whole.
    // The result is empty if it can't be opened.
    QString writeNzb(const QString& name)
    {
        const QString path = root.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write("<nzb><file poster=\"p\" date=\"1\" subject=\"x\"><groups><group>g</group></groups><segments>"
                "<segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>");
        return path;
    }

    // Runs the handler before returning and leaves the data with the caller, who deletes it. The
    // cast is needed because event() is protected in QWidget but public in QObject; the call is
    // virtual, so the window's own override still runs.
    void drop(QWidget* target, QMimeData* data)
    {
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window's handler; the application's drop routing
        // needs a drag in progress.
        static_cast<QObject*>(target)->event(&event);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        ProgramUnderTest::placeFolders(root.path());
        ProgramUnderTest::keepBoxTexts(&boxes);
    }

    // The configuration is one object for the whole run, so a limit or an automatic download set
    // by one case would otherwise reach the next window built.
    void init()
    {
        boxes.clear();
        dialogs = 0;
        engine = FakeControlsEngine();
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(false);
        config->setAutoNotificationsEnabled(false);
        config->setDecodingPriority(2);
        config->setBandwidthLimitValue(0);
        config->setBandwidthLimitSlider(4);
        config->setAutoDetectBandwidthLimit(true);
    }

    void startUpRestoresPriorityAndLimit()
    {
        // Set before the window is built, since the limit is restored during construction. The
        // setting and the text field hold 300, while the engine receives 300 * 1024 = 307200. The
        // decoding priority 2 left by init() selects Low and reaches the engine as 3.
        AppConfiguration::getInstance()->setBandwidthLimitValue(300);
        MainWindow w(nullptr, options());
        QVERIFY(w.findChild<QRadioButton*>(QStringLiteral("radioButtonDecodingPriorityLow"))->isChecked());
        QVERIFY(engine.priorities.contains(3));
        QCOMPARE(engine.limits.last(), quint64(300 * 1024));
        QCOMPARE(w.findChild<QLineEdit*>(QStringLiteral("lineEditManualLimitBandwidth"))->text(),
                 QStringLiteral("300"));
    }

    void pauseButtonAndTrayStayInStep()
    {
        MainWindow w(nullptr, options());
        auto* button = w.findChild<QPushButton*>(QStringLiteral("pushButtonPausePlay"));
        QMenu* tray = w.findChild<QMenu*>(QStringLiteral("trayMenu"));
        QVERIFY(button && tray);
        // Finds an entry by its exact text and gives null if there is none. The cast on the last
        // return keeps both returns of the lambda the same type.
        auto entry = [tray](const QString& text) {
            for (QAction* a : tray->actions())
                if (a->text() == text)
                    return a;
            return static_cast<QAction*>(nullptr);
        };
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(engine.pauses, QList<bool>{true});
        QVERIFY(w.areConnectionsPaused());
        QVERIFY(entry(QStringLiteral("Start connections"))->isEnabled());
        QVERIFY(!entry(QStringLiteral("Pause connections"))->isEnabled());

        // A timed pause from the button's menu, then the tray resumes it.
        entry(QStringLiteral("Start connections"))->trigger();
        QVERIFY(!w.areConnectionsPaused());
        auto* differed = w.findChild<QPushButton*>(QStringLiteral("pushButtonDifferedPause"));
        // Taken by position, so the text is compared next: a reordered menu fails there and not by
        // starting some other pause.
        QAction* fiveMinutes = differed->menu()->actions().at(1);
        QCOMPARE(fiveMinutes->text(), QStringLiteral("Pause for 5 minutes"));
        fiveMinutes->trigger();
        QVERIFY(w.areConnectionsPaused());
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerPaused")));
        // Resuming by hand must also stop the timer of the timed pause, not only restart the
        // connections.
        entry(QStringLiteral("Start connections"))->trigger();
        QVERIFY(!w.areConnectionsPaused());
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerPaused")));
        // One entry per step: button, tray, timed pause, tray. A step that told the engine twice
        // would show up as an extra value.
        QCOMPARE(engine.pauses, QList<bool>({true, false, true, false}));
    }

    void freeSpaceLabelsInStatusBar()
    {
        MainWindow w(nullptr, options());
        // One label per readable volume of the start-up list, once the
        // volumes have answered.
        const int drives = AppConfiguration::getInstance()->getDriveList().size();
        // Counts labels by the start of their markup, so other labels in the status bar don't
        // disturb the number. It is called again on each try of the wait below.
        const auto labels = [&w]() {
            int shown = 0;
            for (QLabel* label : w.statusBar()->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("<b><font color=")))
                    ++shown;
            return shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(labels(), drives, 5000);
    }

    void dropsReachIntake()
    {
        // Without this the files would go to the dialog, which answers Rejected, and the list
        // would not grow.
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        QVERIFY(list);
        const int before = list->topLevelItemCount();

        auto* text = new QMimeData;
        text->setText(QStringLiteral("just words"));
        drop(&w, text);
        QCOMPARE(list->topLevelItemCount(), before);

        // One drop takes in at most 32 files: of the 33 here the list gains 32, nothing stays
        // pending and no message box appears.
        QList<QUrl> urls;
        for (int i = 0; i < 33; ++i)
            urls << QUrl::fromLocalFile(writeNzb(QStringLiteral("wdrop/%1.nzb").arg(i)));
        auto* files = new QMimeData;
        files->setUrls(urls);
        drop(&w, files);
        // Read off the GUI thread, then taken in through the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 32, 10000);
        QCOMPARE(w.getNzbIntake()->pendingCount(), 0);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
        delete text;
        delete files;
    }

    // "Open NZB" starts where the last choice found its files, and keeps
    // that folder in the configuration file; a cancelled choice changes nothing.
    void openNzbRemembersItsFolder()
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setLastOpenNzbPath(QString());
        MainWindow w(nullptr, options());
        QStringList starts;
        QStringList answer;
        // The handler keeps each start folder and returns whatever answer holds at that moment. It
        // refers to locals of this function, which is why it is taken off again at the end.
        MessageBoxSeam::setOpenFilesHandler(
                [&](QWidget*, const QString&, const QString& start, const QString&) {
                    starts << start;
                    return answer;
                });
        QAction action(QStringLiteral("Open NZB"), &w);
        action.setObjectName(QStringLiteral("actionNzb"));

        answer = QStringList{writeNzb(QStringLiteral("picked/one.nzb")),
                             writeNzb(QStringLiteral("picked/two.nzb"))};
        w.slotToolbarActionTriggered(&action);
        const QString folder = QFileInfo(answer.first()).absolutePath();
        QCOMPARE(config->getLastOpenNzbPath(), folder);
        // Saving may still be under way, so the test waits before a second configuration object
        // reads the file. That one shows the folder reached the disk and not just memory.
        QVERIFY(config->waitForSaves(5000));
        AppConfiguration reread;
        reread.loadConfiguration();
        QCOMPARE(reread.getLastOpenNzbPath(), folder);

        // An empty answer is a cancelled choice. It is made twice because only the second start
        // folder shows that the first cancel left the path alone; the starts are then empty,
        // folder, folder.
        answer.clear();
        w.slotToolbarActionTriggered(&action);
        w.slotToolbarActionTriggered(&action);
        QCOMPARE(starts, (QStringList{QString(), folder, folder}));
        QCOMPARE(config->getLastOpenNzbPath(), folder);
        MessageBoxSeam::setOpenFilesHandler(nullptr);
    }

    void dialogRoadAndWatchedFolderRoad()
    {
        MainWindow w(nullptr, options());
        DownloadListTreeWidget* list = w.getDownloadList();
        const int before = list->topLevelItemCount();
        w.addNzbFile(writeNzb(QStringLiteral("open.nzb")), false, QStringLiteral("open"), QString(), false);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs, 1, 10000);
        // The dialog is counted before the intake has finished with the file, so the list is
        // compared only once nothing is pending.
        QTRY_COMPARE_WITH_TIMEOUT(w.getNzbIntake()->pendingCount(), 0, 10000);
        QCOMPARE(list->topLevelItemCount(), before);  // cancelled

        // The watched folder names its destination (blank: the default one).
        const QString handed = NzbIntake::handOverFolder() + QStringLiteral("/watched.nzb");
        QDir().mkpath(NzbIntake::handOverFolder());
        QVERIFY(QFile::copy(writeNzb(QStringLiteral("w.nzb")), handed));
        w.slotWatchedFolderNewNzbFile(handed, QString());
        // The row arrives although the dialog would have refused it, and the dialog count stays at
        // 1: this road doesn't ask.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), before + 1, 10000);
        QCOMPARE(dialogs, 1);
        // Removed by the record writer once the NZB's record is on disk.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(handed), 10000);
        QCOMPARE(boxes, QStringList());
    }
};

QTEST_MAIN(TestMainWindowDownloadControls)
#include "tst_mainwindowdownloadcontrols.moc"
