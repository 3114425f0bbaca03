/*
 * Drives real main windows through command lines, messages from a later start and custom events,
 * then checks the title, visibility, log lines and thread priority. Two tests emit the download
 * manager's signals from a second thread and count where the queued calls land. Each test builds
 * its own windows, but the manager, the logger, the environment and the thread's nice value belong
 * to the process and carry over from one test to the next. The set-up must therefore come before
 * the first window.
 */
#include <QtTest>

#include <sys/syscall.h>
#include <unistd.h>

#include "LineRecorder.h"
#include "QsLog/QsLog.h"
#include "engine/DownloadNzbManager.h"
#include "mainwindow/MDPriorityChangeEvent.h"
#include "mainwindow/MainWindow.h"
#include "platform/SystemPriority.h"
#include "uicommon/MessageBoxSeam.h"

class TestMainWindow : public QObject
{
    Q_OBJECT
    QTemporaryDir programDir;
private slots:
    void initTestCase()
    {
        // The NZB intake reports unreadable files in a box: answered here.
        MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&, const QString&) {});
        // Set before any test builds a window, so that whatever reads the variable finds the
        // temporary folder. That folder is removed together with the test object.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
    }

    void titleCarriesVersion()
    {
        // The version is spelled out in the expected title, so a new version number has to be
        // entered here as well.
        MainWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Gravelwick+ 1.7.1"));
    }

    void emptyPathBringsWindowForward_data()
    {
        QTest::addColumn<QString>("message");
        // Visibility expected right after the message, for a window that was never shown.
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty text") << "" << true;
        // A message starts with three flag digits and the path follows them directly; here nothing
        // follows, so the path is empty.
        QTest::newRow("flags without path") << "006" << true;
        // The NZB intake brings the window forward before it reads the file.
        QTest::newRow("flags and path") << "000/tmp/x.nzb" << true;
    }
    void emptyPathBringsWindowForward()
    {
        QFETCH(QString, message);
        QFETCH(bool, shown);
        MainWindow hidden;
        QVERIFY(!hidden.isVisible());
        hidden.handleMessage(message);
        // Compared at once, without running the event loop: handleMessage() has to show the window
        // before it returns.
        QCOMPARE(hidden.isVisible(), shown);

        // A maximised window stays maximised; a minimised one comes back.
        MainWindow maximised;
        maximised.showMaximized();
        // The window system applies state changes in its own time, so the test waits for the
        // exposure here and polls for the minimised state below.
        QVERIFY(QTest::qWaitForWindowExposed(&maximised));
        maximised.showMinimized();
        QTRY_VERIFY(maximised.isMinimized());
        maximised.handleMessage(message);
        if (shown) {
            QTRY_VERIFY(!maximised.isMinimized());
            // Qt keeps the maximised flag beside the minimised one. Bringing the window back must
            // clear only the latter; a plain showNormal() would pass the check above and fail this
            // one.
            QVERIFY(maximised.isMaximized());
        } else {
            QVERIFY(maximised.isMinimized());
        }
    }

    // The engine sends two events per article, thousands a second: they
    // reach their handlers without passing through the filters the window
    // keeps on itself (its menu bar's among them), which once took a tenth
    // of the window's time while a long queue downloaded.
    void articleEventsBypassTheWindowsFilters()
    {
        // Counts queued calls, which Qt delivers as MetaCall events, split by whether the window
        // or some other object receives them.
        struct MetaCalls : QObject
        {
            QObject* window = nullptr;
            int toWindow = 0;
            int elsewhere = 0;
            bool eventFilter(QObject* receiver, QEvent* event) override
            {
                if (event->type() == QEvent::MetaCall)
                    ++(receiver == window ? toWindow : elsewhere);
                // False lets the event go on to its receiver, so counting does not change the
                // delivery.
                return false;
            }
        };
        MainWindow w;
        // Delivers what building the window has posted, so that those calls are not counted.
        QCoreApplication::sendPostedEvents();
        MetaCalls onWindow, everywhere;
        onWindow.window = everywhere.window = &w;
        w.installEventFilter(&onWindow);
        // A filter on the application sees the events of all objects in the main thread, so it
        // also counts calls that never come near the window.
        qApp->installEventFilter(&everywhere);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        const int articles = 50;
        // Emitting from another thread matters: automatic connections to objects of the main
        // thread then queue their calls instead of running them directly.
        QThread* engine = QThread::create([manager, articles]() {
            for (int i = 0; i < articles; ++i) {
                emit manager->signalBody(QStringLiteral("<a%1@example.invalid>").arg(i), 1);
                emit manager->signalSegmentDownloadOK(nullptr);
            }
        });
        engine->start();
        // wait() blocks without delivering events, so the calls pile up until sendPostedEvents()
        // below. The thread must have ended before it is deleted, as destroying a running QThread
        // aborts the program.
        QVERIFY(engine->wait(10000));
        delete engine;
        QCoreApplication::sendPostedEvents();
        qApp->removeEventFilter(&everywhere);
        w.removeEventFilter(&onWindow);
        QCOMPARE(onWindow.toWindow, 0);
        QCOMPARE(everywhere.toWindow, 0);
        // Zero calls to the window would also be the result if nothing were connected. 50 articles
        // with two signals each must give at least 100 calls elsewhere; unrelated calls may add to
        // that.
        QVERIFY2(everywhere.elsewhere >= 2 * articles, qPrintable(QString::number(everywhere.elsewhere)));
    }

    // The connections report their state one by one: a second's speed each,
    // then, ten seconds after the last article, the disconnection and the
    // idle state of every connection at once. None of it passes through the
    // window's own filters.
    void connectionEventsBypassTheWindowsFilters_data()
    {
        // Each row names one signal. The names must match the comparisons in the emitting thread,
        // where the last branch takes whatever is left, here "date".
        QTest::addColumn<QString>("event");
        for (const char* name : {"idle", "working", "paused", "speed", "connect", "disconnect", "groups",
                                 "group", "stat", "help", "capabilities", "date"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void connectionEventsBypassTheWindowsFilters()
    {
        QFETCH(QString, event);
        struct MetaCalls : QObject
        {
            QObject* window = nullptr;
            int toWindow = 0;
            int elsewhere = 0;
            bool eventFilter(QObject* receiver, QEvent* e) override
            {
                if (e->type() == QEvent::MetaCall)
                    ++(receiver == window ? toWindow : elsewhere);
                return false;
            }
        };
        MainWindow w;
        QCoreApplication::sendPostedEvents();
        MetaCalls everywhere;
        everywhere.window = &w;
        qApp->installEventFilter(&everywhere);
        DownloadNzbManager* m = DownloadNzbManager::getInstance();
        const int connections = 20;
        QThread* engine = QThread::create([m, connections, event]() {
            // Connection ids run from 1 to 20, one signal each, so at least 20 queued calls must
            // turn up outside the window.
            for (quint32 id = 1; id <= quint32(connections); ++id) {
                if (event == QLatin1String("idle"))
                    emit m->signalIdle(id);
                else if (event == QLatin1String("working"))
                    emit m->signalWorking(id);
                else if (event == QLatin1String("paused"))
                    emit m->signalPaused(id);
                else if (event == QLatin1String("speed"))
                    emit m->signalThreadCurrentSpeedBytesPerSec(0, id);
                else if (event == QLatin1String("connect"))
                    emit m->signalConnect(id);
                else if (event == QLatin1String("disconnect"))
                    emit m->signalDisconnect(id);
                else if (event == QLatin1String("groups"))
                    emit m->signalGetGroups(id);
                else if (event == QLatin1String("group"))
                    emit m->signalSelectGroup(QStringLiteral("alt.test"), id);
                else if (event == QLatin1String("stat"))
                    emit m->signalStat(QStringLiteral("<a@example.invalid>"), id);
                else if (event == QLatin1String("help"))
                    emit m->signalHelp(id);
                else if (event == QLatin1String("capabilities"))
                    emit m->signalCapabilities(id);
                else
                    emit m->signalDate(id);
            }
        });
        engine->start();
        QVERIFY(engine->wait(10000));
        delete engine;
        QCoreApplication::sendPostedEvents();
        qApp->removeEventFilter(&everywhere);
        QCOMPARE(everywhere.toWindow, 0);
        QVERIFY2(everywhere.elsewhere >= connections, qPrintable(QString::number(everywhere.elsewhere)));
    }

    void logLinesHideNzbPasswords()
    {
        // The logger never lets a destination go: this one lives on.
        static LineRecorder recorder;
        QsLogging::Logger& logger = QsLogging::Logger::getInstance();
        logger.attachDestination(&recorder);
        // The most detailed level, so that a password in a trace line would be caught too.
        logger.setLevel(QsLogging::TraceLevel);
        recorder.lines.clear();

        MainWindow w;
        // Passwords come in two forms, {{...}} and password=..., the second in any mix of case.
        // These three paths and the two messages below make the five lines counted; "-start" adds
        // none.
        w.processCommandLine(
                {"-start", "/d/Show{{s3cr3t}}.nzb", "/d/Film password=hunter2.nzb", "/d/plain.nzb"});
        w.handleMessage(QStringLiteral("016/d/Later{{l8r-pw}}.nzb"));
        w.handleMessage(QStringLiteral("000/d/Other PassWord=0th3r.nzb"));
        const QString all = recorder.lines.join(QLatin1Char('\n'));
        // One line per path and message; the intake's own lines come between.
        QCOMPARE(
                recorder.lines.filter(QRegularExpression("Command line:|Message from a later start:")).size(),
                5);
        for (const char* secret : {"s3cr3t", "hunter2", "l8r-pw", "0th3r"})
            QVERIFY2(!all.contains(QLatin1String(secret)), qPrintable(all));
        // The rest of each path is still there to read.
        QVERIFY(all.contains(QLatin1String("/d/Show{{***}}.nzb")));
        // The mask ends before the extension: "password=hunter2.nzb" becomes "password=***.nzb".
        QVERIFY(all.contains(QLatin1String("/d/Film password=***.nzb")));
        QVERIFY(all.contains(QLatin1String("/d/plain.nzb")));
        QVERIFY(all.contains(QLatin1String("016/d/Later{{***}}.nzb")));
        QVERIFY(all.contains(QLatin1String("000/d/Other PassWord=***.nzb")));
    }

    void priorityEvent()
    {
        MainWindow w;
        // Another custom type is left unhandled.
        QEvent other(QEvent::Type(1201));
        // Accepted beforehand, so that only the delivery can have cleared the flag.
        other.accept();
        QCoreApplication::sendEvent(&w, &other);
        QVERIFY(!other.isAccepted());

        // Posted, it applies once the loop delivers it; lowering is always allowed.
        if (SystemPriority::threadNiceValue() >= 10)
            QSKIP("already running at nice 10 or lower");
        // Read after the skip, so it is below 10 and the change to 10 can be seen.
        const int before = SystemPriority::threadNiceValue();
        // postEvent() takes ownership, hence the heap; sendEvent() below works on an event that
        // stays with the caller. Posting only queues, so the nice value is still the old one on
        // the next line.
        QCoreApplication::postEvent(&w, new MDPriorityChangeEvent(QThread::LowPriority));
        QCOMPARE(SystemPriority::threadNiceValue(), before);
        QTRY_COMPARE(SystemPriority::threadNiceValue(), 10);

        MDPriorityChangeEvent idle(QThread::IdlePriority);
        QCoreApplication::sendEvent(&w, &idle);
        QVERIFY(idle.isAccepted());
        // LowPriority has already brought the thread to 10, and IdlePriority leaves it there. An
        // ordinary user normally cannot lower a nice value again, so a test added after this one
        // would run at 10.
        QCOMPARE(SystemPriority::threadNiceValue(), 10);
    }
};

// Supplies main(). The moc output is included below because the Q_OBJECT class is defined in this
// source file, not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
