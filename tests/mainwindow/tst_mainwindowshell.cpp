// The window's shell offscreen, with fake platform layers and a fake clock:
// the timers its construction starts, the tool bar dispatcher, the tray menu,
// the priority menu, the scheduler and end-of-downloads ticks, size
// formatting and the internet alarm.
#include <QtTest>
#include <QtWidgets>

#include "ClosedPort.h"
#include "FakeControlsEngine.h"
#include "FakeHttpServer.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "app/SchedulingBlock.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MDPriorityChangeEvent.h"
#include "mainwindow/MainWindow.h"
#include "platform/SystemPriority.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// The present time as the window sees it through MainWindowOptions::clock. It is read anew at
// every call, so a test moves time by assigning to it. QTimers still run in real time, which is
// why tests that jump the clock also shorten the tick intervals.
QDateTime clockNow;

// Translates the dispatcher's command names into something else, as a
// translation file that covered them would.
class CommandNameTranslator : public QTranslator
{
public:
    // Every "action..." text of the MainWindow context becomes the same word, so a dispatcher that
    // compared translated names could no longer tell its commands apart.
    QString translate(const char* context, const char* sourceText, const char* = nullptr,
                      int = -1) const override
    {
        if (qstrcmp(context, "MainWindow") == 0 && QByteArray(sourceText).startsWith("action"))
            return QStringLiteral("réduire");
        // A null string means that there is no translation here; Qt then tries the other
        // translators and in the end uses the source text.
        return QString();
    }
    // A QTranslator that has loaded no file calls itself empty, and installTranslator() reports
    // failure for such a translator.
    bool isEmpty() const override { return false; }
};

// Keeps the priority events the window is sent, then lets them through.
class PriorityEventSpy : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The type is checked first because the cast below holds only for this event class.
        if (event->type() == MDPriorityChangeEvent::EventType)
            priorities << int(static_cast<MDPriorityChangeEvent*>(event)->priority);
        return false;
    }
    // QThread priorities as plain numbers, in the order the events were delivered. Delivery needs
    // a running event loop, so the list stays empty until one has run.
    QList<int> priorities;
};

// Reads the configuration file at the moment of the power-off.
class SavingCheckPower : public FakePower
{
public:
    // Takes its copy of the file before passing the call on, so the copy shows what was on disk
    // when the power-off was asked for. The base class still gets the call and the callback.
    void powerOff(const Done& done) override
    {
        QFile file(AppConfiguration::getInstance()->getConfigurationFilePath());
        // A file that cannot be opened gives an empty array, so the search for the marker fails in
        // the test rather than here.
        fileAtPowerOff = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        FakePower::powerOff(done);
    }
    QByteArray fileAtPowerOff;
};

// Searches the whole tree of children and returns null if no action has that object name.
QAction* actionNamed(QWidget* w, const QString& name)
{
    return w->findChild<QAction*>(name);
}

}  // namespace

// init() puts the shared configuration, the clock and the fakes into a known state. A test then
// stores its settings, builds a window that reads them during construction, and drives it through
// slots, actions or clockNow. Results are read from runningTimers(), the fakes and the
// DownloadNzbManager singleton. Qt Test runs the slots in the order they are declared, which
// matters because the last ones shut down the engine that all tests share.
class TestMainWindowShell : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    QStringList boxes;

    // Adds the movable clock to the fakes. A test that wants other intervals sets them on the
    // returned copy.
    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.clock = [] { return clockNow; };
        return o;
    }

    // The configuration is a singleton, so without this a schedule or a stored shutdown would
    // start extra timers in the next test's window.
    void resetSettings()
    {
        AppConfiguration* c = AppConfiguration::getInstance();
        c->setSchedulingEnabled(false);
        c->setShutdownSaved(false);
        c->setShutdownType(0);
        c->setShutdownDateTime(QDateTime());
        c->setSoundTestInternetConnection(false);
        c->setAutoMinimizeWhenLaunched(false);
        c->setProcessPriority(2);
        // The list holds raw pointers: the blocks are deleted first, and the list is cleared at
        // once so that no dangling pointer stays in it.
        qDeleteAll(c->getSchedulingBlocks());
        c->getSchedulingBlocks().clear();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        ProgramUnderTest::keepBoxTexts(&boxes);
        // Questions are answered with no unless a test installs its own handler;
        // quitTakesTheClosePath does so and puts this answer back.
        ProgramUnderTest::answerQuestionsNo();
    }

    void init()
    {
        resetSettings();
        // Half a minute past ten, so that steps of 40 or 60 seconds land clearly inside a later
        // minute and never on its edge.
        clockNow = QDateTime(QDate(2024, 3, 12), QTime(10, 0, 30));
        // A fresh object drops the recorded calls and also an actionsSucceed that an earlier test
        // turned off.
        power = FakePower();
        sound = FakeSoundPlayer();
        boxes.clear();
    }

    void constructionStartsTimers_data()
    {
        QTest::addColumn<bool>("scheduling");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("offsetSeconds");  // of DateTime from now; 0: none
        QTest::addColumn<bool>("soundTest");
        QTest::addColumn<QStringList>("extra");  // timers beyond the five that always run
        QTest::addColumn<QString>("shutdownTip");

        const QString plain = QStringLiteral("Shutdown...");
        QTest::newRow("defaults") << false << false << 0 << 0 << false << QStringList() << plain;
        QTest::newRow("scheduler") << true << false << 0 << 0 << false << QStringList{"timerScheduling=10000"}
                                   << plain;
        QTest::newRow("internet watch")
                << false << false << 0 << 0 << true << QStringList{"timerTestInternet=30000"} << plain;
        QTest::newRow("standby stored")
                << false << true << 3 << 0 << false << QStringList{"timerShutdown=1000"}
                << "Standby computer at the end of the downloads";
        // The same type as in the row above, but without the saved flag it starts no timer and
        // leaves the tool tip plain.
        QTest::newRow("standby not saved") << false << false << 3 << 0 << false << QStringList() << plain;
        QTest::newRow("close stored") << false << true << 1 << 0 << false << QStringList{"timerShutdown=1000"}
                                      << "Close application at the end of the downloads";
        // The %1 is filled in by the test, which works out the moment from the fake clock.
        QTest::newRow("timed, to come") << false << true << 5 << 60 << false
                                        << QStringList{"timerShutdown=1000"} << "Shutdown computer at %1";
        // One minute before the fake present: the window discards it during construction, so
        // neither the timer nor the special tool tip appears.
        QTest::newRow("timed, passed") << false << true << 5 << -60 << false << QStringList() << plain;
        // A number that none of the tool tips belongs to still starts the timer, but the text
        // stays the plain one.
        QTest::newRow("unknown type")
                << false << true << 7 << 0 << false << QStringList{"timerShutdown=1000"} << plain;
    }
    void constructionStartsTimers()
    {
        QFETCH(bool, scheduling);
        QFETCH(bool, saved);
        QFETCH(int, type);
        QFETCH(int, offsetSeconds);
        QFETCH(bool, soundTest);
        QFETCH(QStringList, extra);
        QFETCH(QString, shutdownTip);

        AppConfiguration* c = AppConfiguration::getInstance();
        c->setSchedulingEnabled(scheduling);
        c->setShutdownSaved(saved);
        c->setShutdownType(type);
        // An offset of 0 stands for no date at all, stored as a null QDateTime, and not for the
        // present moment.
        const QDateTime at = offsetSeconds ? clockNow.addSecs(offsetSeconds) : QDateTime();
        c->setShutdownDateTime(at);
        c->setSoundTestInternetConnection(soundTest);

        // Default intervals: the program's own.
        MainWindow w(nullptr, options());
        // The whole map is compared below, so a timer too many fails the test just like a missing
        // one or a wrong interval.
        QMap<QString, int> expected{{"timerNzbFinishedAndCleaned", 1000},
                                    {"timerRefreshDrivesFreeSpace", 9000},
                                    {"timerLabelInfoStartServerBlink", 750},
                                    {"timerCurrentSpeedDownload", 1000},
                                    {"timerPreventComputerSuspend", 15000}};
        // Splits "timerScheduling=10000" at the equals sign into the timer's name and its interval
        // of 10000 ms.
        for (const QString& e : extra)
            expected.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1).toInt());
        QCOMPARE(w.runningTimers(), expected);

        QAction* shutdown = actionNamed(&w, QStringLiteral("actionShutdown"));
        // The window formats the moment with the system locale's long format, so the expected text
        // has to be built in the same way and not written out.
        if (shutdownTip.contains(QLatin1String("%1")))
            shutdownTip = shutdownTip.arg(QLocale::system().toString(at, QLocale::LongFormat));
        QCOMPARE(shutdown->toolTip(), shutdownTip);
        if (offsetSeconds < 0) {
            // The passed moment is dropped and the file rewritten.
            QCOMPARE(c->getShutdownType(), 0);
            QVERIFY(!c->getShutdownSaved());
            // Dropping the moment stores the clock's present time and not a null date. The two are
            // equal because clockNow has not moved since the window was built.
            QCOMPARE(c->getShutdownDateTime(), clockNow);
        }
    }

    // With nothing to show, the window's refresh, clean-up poll and hint
    // blink sleep once they found nothing to do; a change in the download
    // list wakes the refresh at once.
    void idleWindowTimersSleep()
    {
        // Ticks of 20 ms let each timer find nothing to do within a moment; at the default
        // intervals the wait would last for seconds.
        MainWindowOptions o = options();
        o.currentSpeedDownloadMs = 20;
        o.nzbFinishedAndCleanedMs = 20;
        o.labelInfoStartServerBlinkMs = 20;
        MainWindow w(nullptr, o);
        for (const char* name :
             {"timerCurrentSpeedDownload", "timerNzbFinishedAndCleaned", "timerLabelInfoStartServerBlink"})
            QTRY_VERIFY2_WITH_TIMEOUT(!w.runningTimers().contains(QLatin1String(name)), name, 5000);
        // The minute's and the free space's checks are left as they are.
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerRefreshDrivesFreeSpace")));

        // No event loop runs between adding the row and the check, so the change itself has to
        // wake the timer; a queued wake-up would come too late.
        auto* row = new QTreeWidgetItem(QStringList{QStringLiteral("added")});
        w.getDownloadList()->addTopLevelItem(row);
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerCurrentSpeedDownload")));
        // Shown, then asleep again.
        QTRY_VERIFY_WITH_TIMEOUT(!w.runningTimers().contains(QStringLiteral("timerCurrentSpeedDownload")),
                                 5000);
        // Deleting the item also takes it out of the tree, which counts as a change and wakes the
        // refresh just as adding it did.
        delete row;
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerCurrentSpeedDownload")));
    }

    // The free-space labels: their usual pace while data flows or the labels
    // move, once a minute while neither does, the usual pace again from the
    // first bytes.
    void idleFreeSpaceLabelsSlowDown()
    {
        // Declared before the window, which holds a pointer to it, so that it is destroyed after
        // the window.
        FakeControlsEngine engine;
        MainWindowOptions o = options();
        o.controlsEngine = &engine;
        o.refreshDrivesFreeSpaceMs = 20;
        // Kept far from the busy interval, so that runningTimers() tells the two paces apart: 20
        // while busy, 60000 while idle.
        o.refreshDrivesFreeSpaceIdleMs = 60000;
        MainWindow w(nullptr, o);
        const QString name = QStringLiteral("timerRefreshDrivesFreeSpace");
        QTRY_COMPARE_WITH_TIMEOUT(w.runningTimers().value(name), 60000, 5000);

        // The engine's speed is changed first and then the slot is called as the engine's signal
        // would do, so the tick and the slot agree that data is flowing.
        engine.speed = 1000;
        w.slotThreadCurrentSpeedBytesPerSec(1000, 1);
        QCOMPARE(w.runningTimers().value(name), 20);
        // Data still flowing: the labels keep their pace.
        QTest::qWait(200);
        // The 200 ms leave room for about ten ticks of 20 ms, and any of them could have fallen
        // back to the idle pace.
        QCOMPARE(w.runningTimers().value(name), 20);

        // No slot is called this time: the label's own tick has to notice that the flow has ended.
        engine.speed = 0;
        QTRY_COMPARE_WITH_TIMEOUT(w.runningTimers().value(name), 60000, 5000);
        // A speed of zero wakes nothing.
        w.slotThreadCurrentSpeedBytesPerSec(0, 1);
        QCOMPARE(w.runningTimers().value(name), 60000);
    }

    void dispatcherComparesObjectNames_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("translated");
        QTest::addColumn<bool>("minimized");
        QTest::newRow("minimize") << "actionMinimize"
                                  << "Minimize" << false << true;
        // The command is recognised whatever the case of its object name.
        QTest::newRow("minimize, upper case name") << "ACTIONMINIMIZE"
                                                   << "x" << false << true;
        QTest::newRow("minimize, names translated") << "actionMinimize"
                                                    << "Minimize" << true << true;
        // The command name sits in the text only, and the window must not react to it.
        QTest::newRow("the name as text only") << "actionOther"
                                               << "actionminimize" << false << false;
        // The object name equals what the translator returns for the commands, so a dispatcher
        // that translated its names before comparing would minimize the window here.
        QTest::newRow("translated name as object name") << "réduire"
                                                        << "x" << true << false;
    }
    void dispatcherComparesObjectNames()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, text);
        QFETCH(bool, translated);
        QFETCH(bool, minimized);

        // Installed before the window is built, so names translated at construction are caught as
        // well as names translated when the command arrives.
        CommandNameTranslator translator;
        if (translated)
            QCoreApplication::installTranslator(&translator);
        MainWindow w(nullptr, options());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAction action(text, &w);
        action.setObjectName(objectName);
        w.slotToolbarActionTriggered(&action);
        // Called in every row; where nothing was installed it finds nothing to remove and just
        // returns false.
        QCoreApplication::removeTranslator(&translator);
        // Without a tray the window is minimized rather than hidden, so it
        // cannot be lost.
        QTRY_COMPARE_WITH_TIMEOUT(w.isMinimized(), minimized, 2000);
        // Qt still counts a minimized window as visible and a hidden one as not, so this check
        // tells the two outcomes apart.
        QVERIFY(w.isVisible());
    }

    void trayMenu()
    {
        MainWindow w(nullptr, options());
        QMenu* menu = w.findChild<QMenu*>(QStringLiteral("trayMenu"));
        QVERIFY(menu);
        QStringList texts;
        // Separators are written as "-", so their places are compared too and the fixed indexes
        // used further down can be relied on.
        for (QAction* a : menu->actions())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(texts, (QStringList{"Mi&nimize", "Ma&ximize", "&Restore", "-", "Start connections",
                                     "Pause connections", "-", "&Quit"}));
        const QList<QAction*> a = menu->actions();
        QAction* minimize = a.at(0);
        QAction* maximize = a.at(1);
        QAction* restore = a.at(2);
        QAction* start = a.at(4);
        QAction* pause = a.at(5);
        QVERIFY(a.at(7)->isEnabled());  // Quit; taken last, see quitTakesTheClosePath
        // Connections run from the start, so only pausing is offered; the two entries swap with
        // each change of state.
        QVERIFY(!start->isEnabled());
        QVERIFY(pause->isEnabled());

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(minimize->isEnabled());
        QVERIFY(maximize->isEnabled());
        QVERIFY(!restore->isEnabled());

        pause->trigger();
        QVERIFY(w.areConnectionsPaused());
        QVERIFY(start->isEnabled());
        QVERIFY(!pause->isEnabled());
        start->trigger();
        QVERIFY(!w.areConnectionsPaused());
        QVERIFY(!start->isEnabled());

        maximize->trigger();
        // A change of window state may arrive through the event loop, so it is waited for and not
        // read at once.
        QTRY_VERIFY(w.isMaximized());
        restore->trigger();
        QTRY_VERIFY(!w.isMaximized());
        // Unlike the tool bar's command in dispatcherComparesObjectNames, this entry hides the
        // window straight away.
        minimize->trigger();
        QVERIFY(!w.isVisible());
        // Hidden: restoring is offered, minimizing is not.
        QVERIFY(restore->isEnabled());
        QVERIFY(!minimize->isEnabled());
        restore->trigger();
        QVERIFY(w.isVisible());
    }

    void startMinimizedWithoutTray()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("a tray is available here");
        // Stored before the window is built and shown; resetSettings() turns it off again for the
        // next test.
        AppConfiguration::getInstance()->setAutoMinimizeWhenLaunched(true);
        MainWindow w(nullptr, options());
        w.show();
        // No tray to bring it back: minimized, never hidden.
        QVERIFY(w.isVisible());
        QTRY_VERIFY(w.isMinimized());
    }

    // Started with the session before the panel's tray is up: the icon is
    // asked for all the same, so that it appears once a tray does. Without
    // it, a window later sent to that tray (the close button, "Minimize")
    // would be hidden with no icon to bring it back.
    void trayIconWaitsForATray()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("a tray is available here");
        MainWindow w(nullptr, options());
        const QList<QSystemTrayIcon*> icons = w.findChildren<QSystemTrayIcon*>();
        QCOMPARE(icons.size(), 1);
        // isVisible() on a tray icon tells that it was asked to show, not that a tray displays it,
        // so it can be true without a tray.
        QVERIFY(icons.first()->isVisible());
    }

    void taskbarProgressOutOf99()
    {
        MainWindow w(nullptr, options());
        w.updateWin7ProgressBarValue(50);
        QCOMPARE(taskbar.lastValue, 50);
        // The total is 99 and not 100, so a value of 99 already fills the bar.
        QCOMPARE(taskbar.lastTotal, 99);
    }

    void priorityMenu_data()
    {
        QTest::addColumn<QString>("action");
        // The configuration's own number runs from 0 for the highest to 3 for the lowest, while
        // the posted column holds the QThread priority carried by the event.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("posted");
        // Lowering last: the thread cannot be raised again without privileges.
        QTest::newRow("high") << "actionSet_Priority_to_Highest" << 0 << int(QThread::HighestPriority);
        QTest::newRow("above normal")
                << "actionSet_Priority_to_Above_Normal" << 1 << int(QThread::HighPriority);
        QTest::newRow("normal") << "actionSet_Priority_to_Normal" << 2 << int(QThread::NormalPriority);
        // The action named "Lowest" posts LowPriority, one step above QThread's LowestPriority.
        QTest::newRow("below normal") << "actionSet_Priority_to_Lowest" << 3 << int(QThread::LowPriority);
    }
    void priorityMenu()
    {
        QFETCH(QString, action);
        QFETCH(int, stored);
        QFETCH(int, posted);
        MainWindow w(nullptr, options());
        PriorityEventSpy spy;
        w.installEventFilter(&spy);
        actionNamed(&w, action)->trigger();
        QCOMPARE(AppConfiguration::getInstance()->getProcessPriority(), stored);
        // Saved at once (written off the GUI thread).
        QVERIFY(AppConfiguration::getInstance()->waitForSaves(5000));
        // A second configuration object that loads the file itself, so the value comes from disk
        // and not from the singleton's memory.
        AppConfiguration reread;
        reread.loadConfiguration();
        QCOMPARE(reread.getProcessPriority(), stored);
        // Posted, not applied in the slot.
        QVERIFY(spy.priorities.isEmpty());
        // The waiting macro runs the event loop, which delivers the posted event to the window by
        // way of the spy. Comparing the whole list also rules out a second event.
        QTRY_COMPARE(spy.priorities, QList<int>{posted});
        // Only the lowest choice changes the thread's nice value to 10. The thread stays lowered
        // afterwards, which is why this row comes last.
        if (posted == int(QThread::LowPriority))
            QCOMPARE(SystemPriority::threadNiceValue(), 10);
        QVERIFY(actionNamed(&w, action)->isChecked());
    }

    void formatSizeForwards_data()
    {
        QTest::addColumn<double>("kib");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 KiB";
        // The unit is chosen before rounding: 1023.999 is below 1024 and stays in KiB, and six
        // significant digits then print it as 1024.
        QTest::newRow("just below a MiB") << 1023.999 << "1024 KiB";
        QTest::newRow("one and a half MiB") << 1536.0 << "1.5 MiB";
        // 1048575 / 1024 is 1023.999, still short of a GiB, so it is shown as 1024 MiB.
        QTest::newRow("just below a GiB") << 1048575.0 << "1024 MiB";
        // 1e16 KiB divided by 1024 three times is about 9313226 TiB. The unit goes no higher, and
        // six significant digits switch to an exponent.
        QTest::newRow("exponent") << 1e16 << "9.31323e+06 TiB";
        // A negative size is below the first limit of 1024, so it keeps the smallest unit.
        QTest::newRow("negative") << -5.0 << "-5 KiB";
    }
    void formatSizeForwards()
    {
        QFETCH(double, kib);
        QFETCH(QString, text);
        QCOMPARE(MainWindow::formatSize(kib), text);
    }

    void socketTimeout_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("ms");
        QTest::newRow("30") << qint64(30) << 30000;
        QTest::newRow("2") << qint64(2) << 2000;
        // One second is refused like zero and gives the default of 30000 ms, while 2 in the row
        // above is still taken as it is.
        QTest::newRow("1") << qint64(1) << 30000;
        QTest::newRow("0") << qint64(0) << 30000;
        // 4000000 seconds would be 4000000000 ms, above the largest 32-bit int of 2147483647, so
        // the default is used in place of an overflowed value.
        QTest::newRow("too large for an int") << qint64(4000000) << 30000;
    }
    void socketTimeout()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, ms);
        QCOMPARE(MainWindow::socketTimeoutMs(seconds), ms);
    }

    void engineSignalsReachTheWindowOnce()
    {
        DownloadNzbManager* m = DownloadNzbManager::getInstance();
        // The SIGNAL() strings are what receivers() expects. A signal that the window newly
        // connects to has to be added here to be covered.
        const char* const signalNames[] = {
                SIGNAL(signalIdle(quint32)),
                SIGNAL(signalWorking(quint32)),
                SIGNAL(signalPaused(quint32)),
                SIGNAL(signalThreadCurrentSpeedBytesPerSec(quint64, quint32)),
                SIGNAL(signalBody(QString, quint32)),
                SIGNAL(signalConnect(quint32)),
                SIGNAL(signalDisconnect(quint32)),
                SIGNAL(signalGetGroups(quint32)),
                SIGNAL(signalSelectGroup(QString, quint32)),
                SIGNAL(signalStat(QString, quint32)),
                SIGNAL(signalHelp(quint32)),
                SIGNAL(signalCapabilities(quint32)),
                SIGNAL(signalDate(quint32)),
                SIGNAL(signalSegmentErrorConnect(quint32, NzbSegment*, QString)),
                SIGNAL(signalInfoSegmentIsMissing(quint32, NzbSegment*)),
                SIGNAL(signalFilesDeleted(QList<NzbFile*>)),
                SIGNAL(signalThreadsStopped(QList<quint32>, int)),
                SIGNAL(signalSegmentDownloadOK(NzbSegment*)),
                SIGNAL(signalSegmentDownloadException(NzbSegment*, QString, bool)),
                SIGNAL(signalSegmentIsMissing(NzbSegment*)),
                SIGNAL(signalSegmentFailedToCreateFile(NzbSegment*, QString)),
                SIGNAL(signalFileDecoded(NzbFile*)),
                SIGNAL(signalFileWarning(NzbFile*, QString)),
                SIGNAL(signalFileDecodedProgress(NzbFile*, quint32, quint32)),
                SIGNAL(signalFileResumed(NzbFile*)),
                SIGNAL(signalNzbFinished(NzbFiles*)),
                SIGNAL(signalPar2Progress(QString, NzbFiles*)),
                SIGNAL(signalPar2Finished(QString, QString, NzbFiles*)),
                SIGNAL(signalUnrarProgress(QString, NzbFiles*)),
                SIGNAL(signalUnrarFinished(NzbFiles*, bool)),
                SIGNAL(signalUnrarError(QString, NzbFiles*)),
                SIGNAL(signalUnrarNoFileFound(NzbFiles*)),
                SIGNAL(signalStartUnsplit(NzbFiles*)),
                SIGNAL(signalUnsplitProgress(NzbFiles*, quint32, quint32)),
                SIGNAL(signalUnsplitDone(NzbFiles*, QString)),
                SIGNAL(signalRssThreadError(int, QString)),
                SIGNAL(signalNewRssItems(int)),
                SIGNAL(signalRssResultsAvailable(QString)),
        };
        // receivers() is protected; a pointer to it, named through a
        // subclass, calls it on the manager without pretending it is one.
        struct Peek : QObject
        {
            static int count(QObject* o, const char* s) { return (o->*(&Peek::receivers))(s); }
        };
        // The manager may already have receivers of its own, so the counts are compared with these
        // and not with zero.
        QList<int> before;
        for (const char* s : signalNames)
            before << Peek::count(m, s);
        const int startUnrarBefore = Peek::count(m, SIGNAL(signalStartUnrar(NzbFiles*)));
        {
            // The window lives in its own block, so it is destroyed before the counts are taken a
            // second time.
            MainWindow w(nullptr, options());
            // Exactly one more receiver: with none the window would miss the signal, and with two
            // its slot would run twice for each emission.
            for (int i = 0; i < int(sizeof(signalNames) / sizeof(signalNames[0])); ++i)
                QVERIFY2(Peek::count(m, signalNames[i]) == before.at(i) + 1, signalNames[i]);
            // Used inside the engine only.
            QCOMPARE(Peek::count(m, SIGNAL(signalStartUnrar(NzbFiles*))), startUnrarBefore);
            QVERIFY(m->isRunning());
        }
        // A window gone leaves nothing connected behind.
        for (int i = 0; i < int(sizeof(signalNames) / sizeof(signalNames[0])); ++i)
            QCOMPARE(Peek::count(m, signalNames[i]), before.at(i));
    }

    void schedulerTicks()
    {
        AppConfiguration* c = AppConfiguration::getInstance();
        // Appends a daily entry straight to the configuration's list. resetSettings() deletes it
        // before the next test.
        auto block = [c](int hour, int minutes, int action, quint64 argument) {
            auto* b = new SchedulingBlock;
            b->hour = hour;
            b->minutes = minutes;
            b->day = SchedulingBlock::EveryDay;
            b->action = action;
            b->argument = argument;
            c->getSchedulingBlocks().append(b);
        };
        block(9, 0, SchedulingBlock::SpeedLimit, 100);
        block(10, 0, SchedulingBlock::Pause, 0);
        block(10, 1, SchedulingBlock::SpeedLimit, 300);
        block(10, 2, SchedulingBlock::Resume, 0);
        block(10, 3, SchedulingBlock::Exit, 0);
        c->setSchedulingEnabled(true);

        MainWindowOptions o = options();
        // The real timer ticks every 20 ms while the fake clock jumps by whole minutes, so each
        // entry takes effect almost at once.
        o.schedulingMs = 20;
        MainWindow w(nullptr, o);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        DownloadNzbManager* m = DownloadNzbManager::getInstance();
        // What the schedule has in force at 10:00:30.
        QVERIFY(w.areConnectionsPaused());
        // The limit set at 9:00 and the pause set at 10:00 hold together, since a later entry of
        // another kind does not replace an earlier one. The argument is in KiB: 100 becomes 102400
        // bytes per second.
        QCOMPARE(m->getBandwidthLimit(), quint64(100 * 1024));
        QCOMPARE(w.runningTimers().value(QStringLiteral("timerScheduling")), 20);

        clockNow = clockNow.addSecs(40);  // 10:01:10
        QTRY_COMPARE_WITH_TIMEOUT(m->getBandwidthLimit(), quint64(300 * 1024), 2000);
        // The 10:01 entry changes only the limit; the pause lasts until the resume at 10:02.
        QVERIFY(w.areConnectionsPaused());
        clockNow = clockNow.addSecs(60);  // 10:02:10
        QTRY_VERIFY_WITH_TIMEOUT(!w.areConnectionsPaused(), 2000);
        clockNow = clockNow.addSecs(60);  // 10:03:10
        QTRY_VERIFY_WITH_TIMEOUT(!w.isVisible(), 2000);
        // The manager keeps the limit after the window is gone, so it is set back for the tests
        // that follow.
        m->setBandwidthLimit(0);
    }

    // Started inside a scheduled pause: the active servers' connections that
    // the first show starts are paused, as the window says, and run at the
    // next resume; started outside it, they run at once.
    void firstShowHonoursThePauseInForce_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("pause in force") << int(SchedulingBlock::Pause);
        QTest::newRow("resume in force") << int(SchedulingBlock::Resume);
    }
    void firstShowHonoursThePauseInForce()
    {
        QFETCH(int, action);
        const bool paused = action == SchedulingBlock::Pause;
        AppConfiguration* c = AppConfiguration::getInstance();
        auto* b = new SchedulingBlock;
        // Two hours before the fake present and valid every day, so this entry is already in force
        // when the window is built.
        b->hour = 8;
        b->minutes = 0;
        b->day = SchedulingBlock::EveryDay;
        b->action = action;
        c->getSchedulingBlocks().append(b);
        c->setSchedulingEnabled(true);

        DownloadNzbManager* m = DownloadNzbManager::getInstance();
        // Threads from earlier tests may still be ending in the shared manager, and they would
        // spoil the count of two further down.
        QTRY_VERIFY_WITH_TIMEOUT(m->runningThreadIds().isEmpty(), 10000);
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        NntpServer source;
        source.nickname = QStringLiteral("paused-at-start");
        source.serverAddress = QStringLiteral("127.0.0.1");
        // The test only counts threads and asks whether they are paused, so no news server has to
        // answer.
        source.serverPort = closedLoopbackPort();
        source.serverNbConnections = 2;
        source.isActive = true;
        const quint32 id = servers->addServer(&source);
        // Runs on a failed check as well. Being declared before the window, it runs after the
        // window is gone, and it stops the threads before their server's entry is removed.
        auto cleanup = qScopeGuard([servers, m, id] {
            m->stopAllServerThreads();
            servers->removeServer(int(id));
        });

        MainWindow w(nullptr, options());
        QCOMPARE(w.areConnectionsPaused(), paused);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // One thread for each of the server's two connections, started by the first show in both
        // rows; only their paused state differs.
        QCOMPARE(m->runningThreadIds().size(), 2);
        QCOMPARE(m->allThreadsPaused(), paused);
        if (paused) {
            // The slot toggles, so called in the paused state it lets the window and the engine's
            // threads run again.
            w.slotPausePlayThreads();
            QVERIFY(!w.areConnectionsPaused());
            QVERIFY(!m->allThreadsPaused());
        }
    }

    void internetLostPlaysAlarm()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setResponse("/", FakeHttpServer::answer(200, "ok"));
        AppConfiguration* c = AppConfiguration::getInstance();
        // Points the probe at the local server, so the test decides when the internet is lost; set
        // before the window starts its watch.
        c->setInternetProbeUrl(QString::fromLatin1(server.baseUrl() + "/"));
        c->setSoundTestInternetConnection(true);
        MainWindowOptions o = options();
        o.testInternetMs = 50;
        MainWindow w(nullptr, o);
        QAction* stopAlarm = actionNamed(&w, QStringLiteral("actionStopAlarm"));
        QVERIFY(!stopAlarm->isEnabled());

        // Two answered probes show that the watch is running, so the silence checked next is not
        // just a probe that has yet to happen.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/") >= 2, 5000);
        QVERIFY(sound.played.isEmpty());
        // Closing the server makes the following probes fail, which the window takes as the loss
        // of the connection.
        server.close();
        QTRY_COMPARE_WITH_TIMEOUT(sound.played.size(), 1, 5000);
        QCOMPARE(sound.played.first(), qMakePair(QStringLiteral("./MP3/alarm.mp3"), true));
        QVERIFY(stopAlarm->isEnabled());
        // Once per loss: further failed probes stay silent.
        QTest::qWait(300);
        // With a probe every 50 ms, the 300 ms leave time for about six more failures, and none of
        // them may start the alarm again.
        QCOMPARE(sound.played.size(), 1);
        stopAlarm->trigger();
        QCOMPARE(sound.stops, 1);
        QVERIFY(!stopAlarm->isEnabled());
    }

    // "Abort" ends the download before its box is shown: an archive that
    // came in while the user read "canceled" would be stored after all.
    void updateAbortLeavesNothing()
    {
        const QByteArray archivePath = "/_projects/gravelwick/clean/Gravelwick.1.8.0.rar";
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setResponse("/_projects/gravelwick_plus/version.html", FakeHttpServer::answer(200, "1.8.0"));
        FakeHttpServer::Response archive = FakeHttpServer::answer(200, "archive");
        // Holds the archive back for 300 ms, so the download is still under way when "Abort" is
        // clicked.
        archive.delayMs = 300;
        server.setResponse(archivePath, archive);
        QFile::remove(QDir(programDir.path()).filePath(QStringLiteral("Gravelwick.ini")));
        AppConfiguration* c = AppConfiguration::getInstance();
        c->setUpdateServerHost(QString::fromLatin1(server.baseUrl()));
        c->setAutoNotificationsEnabled(false);
        QTemporaryDir chosen;
        const QString folder = chosen.path();
        // Hidden entries are listed too, so a partial or temporary file left in the folder also
        // counts as something left behind.
        const auto entries = [folder] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // Answers the question for a folder at once, so no dialog opens and the download goes to
        // the temporary one.
        MessageBoxSeam::setFolderHandler([folder](QWidget*, const QString&, const QString&) { return folder; });
        QStringList texts;
        MessageBoxSeam::setBoxHandler([&](QWidget*, MessageBoxSeam::Kind, const QString&, const QString& text) {
            texts << text;
            // A download still running while the box is read: give it the
            // time to come in.
            if (!entries().isEmpty()) {
                // Reached only if the folder is not empty when the box comes up. qWaitFor() runs
                // the event loop, so a download that was not ended can finish, and the check for
                // an empty folder then fails.
                const bool stored = QTest::qWaitFor(
                        [&] { return entries().contains(QStringLiteral("Gravelwick.1.8.0.rar")); }, 5000);
                Q_UNUSED(stored);
            }
        });

        {
            MainWindow w(nullptr, options());
            QAction* update = actionNamed(&w, QStringLiteral("actionUpdate"));
            // The version check runs in the background, and its answer shows up in the tool tip;
            // the update is started only after that.
            QTRY_VERIFY_WITH_TIMEOUT(update->toolTip().contains(QStringLiteral("1.8.0")), 5000);
            // Returns with the download still running, which is why the progress dialog can be
            // found and clicked below.
            w.slotActionUpdate();
            QProgressDialog* progress = w.findChild<QProgressDialog*>();
            QVERIFY(progress);
            QPushButton* abort = progress->findChild<QPushButton*>();
            QVERIFY(abort);
            QCOMPARE(abort->text(), QStringLiteral("Abort"));
            // The click cancels the download and shows the box before it returns, so the text can
            // be compared without waiting.
            abort->click();
            QCOMPARE(texts, QStringList{QStringLiteral("The update operation was canceled.")});
            QVERIFY2(entries().isEmpty(), qPrintable(entries().join(',')));
        }
        // Looked at again after the window's destruction, which must not leave a file behind
        // either.
        QVERIFY(entries().isEmpty());
        MessageBoxSeam::setFolderHandler(nullptr);
        ProgramUnderTest::keepBoxTexts(&boxes);
        c->setUpdateServerHost(QString());
        QFile::remove(QDir(programDir.path()).filePath(QStringLiteral("Gravelwick.ini")));
    }

    // Last: the power-off stops the engine for good.
    void powerOffSavesFirst()
    {
        AppConfiguration* c = AppConfiguration::getInstance();
        c->setShutdownSaved(true);
        c->setShutdownType(5);
        c->setShutdownDateTime(clockNow.addSecs(10));
        // Declared before the window, which is given a pointer to it, so that it outlives the
        // window.
        SavingCheckPower checking;
        MainWindowOptions o = options();
        o.power = &checking;
        o.shutdownMs = 20;
        MainWindow w(nullptr, o);
        w.show();
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerShutdown")));
        // Written after construction: present in the file only if saved before.
        c->setLastOpenNzbPath(QStringLiteral("/marker/saved-before-power-off"));
        // About five ticks of 20 ms pass while the clock is still ten seconds short of the stored
        // moment.
        QTest::qWait(100);
        QVERIFY(checking.calls.isEmpty());  // its moment has not come

        // Eleven seconds on is one second past the moment, so the next tick has to act.
        clockNow = clockNow.addSecs(11);
        QTRY_COMPARE_WITH_TIMEOUT(checking.calls, QStringList{"powerOff"}, 2000);
        QVERIFY(checking.fileAtPowerOff.contains("/marker/saved-before-power-off"));
        // The timer stops with the power-off; if it went on, the next tick would ask for it again.
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerShutdown")));
        QVERIFY(boxes.isEmpty());
    }

    void refusedPowerOffReportsAndCloses()
    {
        AppConfiguration* c = AppConfiguration::getInstance();
        c->setShutdownSaved(true);
        c->setShutdownType(5);
        c->setShutdownDateTime(clockNow.addSecs(-1));
        // Makes the fake refuse the action, which should lead to the message and the close checked
        // below.
        power.actionsSucceed = false;
        MainWindowOptions o = options();
        o.shutdownMs = 20;
        // A moment already passed at start is dropped: choose it afterwards.
        MainWindow w(nullptr, o);
        w.show();
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerShutdown")));
        // Construction has just dropped the passed moment along with its type and saved flag, so
        // all three are stored again.
        c->setShutdownSaved(true);
        c->setShutdownType(5);
        c->setShutdownDateTime(clockNow.addSecs(-1));
        // The timer is not running, so the tick is called by name. Within one thread this is a
        // direct call, and its effects are there as soon as it returns.
        QMetaObject::invokeMethod(&w, "slotShutdownTick");
        QCOMPARE(power.calls, QStringList{"powerOff"});
        QCOMPARE(boxes, QStringList{"Failed to adjust privileges in order to shutdown computer."});
        // The window closes even though the computer stays on.
        QVERIFY(!w.isVisible());
    }

    // Last: the close path shuts the engine down for good.
    void quitTakesTheClosePath()
    {
        MainWindow w(nullptr, options());
        QMenu* menu = w.findChild<QMenu*>(QStringLiteral("trayMenu"));
        QVERIFY(menu);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Replaces the default answer of no, with which a question asked on closing would keep the
        // window open.
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return true; });
        int exitCode = -1;
        // Takes the exit code in place of the real loop exit. It starts at -1, so the 0 compared
        // below shows that the function was called.
        w.setLoopExit([&exitCode](int code) { exitCode = code; });
        // Index 7 is "&Quit", as the order checked in trayMenu() shows.
        menu->actions().at(7)->trigger();
        QVERIFY(!w.isVisible());
        QCOMPARE(exitCode, 0);
        // The handler applies to the whole process, so the default answer of no is put back.
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return false; });
    }
};

QTEST_MAIN(TestMainWindowShell)
#include "tst_mainwindowshell.moc"
