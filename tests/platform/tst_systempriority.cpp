/*
 * Checks how thread priorities map to Linux nice values and how a change reaches single threads or
 * the whole process. The tests that change a level do it on live worker threads: a worker lowers
 * itself or parks on a semaphore, and the main thread compares nice values read from both sides.
 * All slots share one process, so the level one test leaves behind is where the next begins.
 * Without privileges the process may stay at 10 once lowered, which is why later expectations are
 * computed from the current value, not from 0.
 */
#include <QtTest>

#include <QSemaphore>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/SystemPriority.h"

class TestSystemPriority : public QObject
{
    Q_OBJECT
private slots:
    void mapping_data()
    {
        QTest::addColumn<int>("priority");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("nice");
        QTest::newRow("highest") << int(QThread::HighestPriority) << true << -10;
        QTest::newRow("high") << int(QThread::HighPriority) << true << -5;
        QTest::newRow("normal") << int(QThread::NormalPriority) << true << 0;
        QTest::newRow("low") << int(QThread::LowPriority) << true << 10;
        // From here on the priorities have no mapping; the 0 in the last column is a filler that
        // mapping() doesn't compare.
        QTest::newRow("idle") << int(QThread::IdlePriority) << false << 0;
        QTest::newRow("lowest") << int(QThread::LowestPriority) << false << 0;
        QTest::newRow("time critical") << int(QThread::TimeCriticalPriority) << false << 0;
        QTest::newRow("inherit") << int(QThread::InheritPriority) << false << 0;
    }
    void mapping()
    {
        QFETCH(int, priority);
        QFETCH(bool, known);
        QFETCH(int, nice);
        // A value no mapping yields, so the test can tell that a refused priority leaves the
        // output argument untouched.
        int got = 12345;
        QCOMPARE(SystemPriority::niceValueFor(QThread::Priority(priority), &got), known);
        if (known)
            QCOMPARE(got, nice);
        else
            QCOMPARE(got, 12345);
    }

    // One thread moved further down by some steps, never past 19; the
    // other threads keep theirs.
    void lowerCallingThread_data()
    {
        QTest::addColumn<int>("steps");
        QTest::newRow("five steps") << 5;
        QTest::newRow("past the bottom") << 40;
        QTest::newRow("none") << 0;
    }
    void lowerCallingThread()
    {
        QFETCH(int, steps);
        const int mine = SystemPriority::threadNiceValue();
        int before = 999, after = 999;
        bool lowered = false;
        // Lowering happens in a throwaway thread, because an unprivileged process might not be
        // able to raise the main thread again for the tests that follow.
        QThread* worker = QThread::create([&]() {
            before = SystemPriority::threadNiceValue();
            lowered = SystemPriority::lowerCallingThread(steps);
            after = SystemPriority::threadNiceValue();
        });
        worker->start();
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(lowered);
        // Counted from the worker's own starting value and capped at 19, the weakest nice level:
        // from 0, five steps give 5 and forty give 19.
        QCOMPARE(after, qMin(19, before + steps));
        QCOMPARE(SystemPriority::threadNiceValue(), mine);
    }

    // Lowering the priority is always allowed; it must reach every thread,
    // including one started before the change.
    void appliesToEveryThread()
    {
        QSemaphore started, release;
        long workerTid = 0;
        int workerNiceAfter = 999;
        QThread* worker = QThread::create([&]() {
            // The kernel's thread id, which differs from the handle QThread::currentThreadId()
            // returns on Linux; the main thread uses it to look up this worker's nice value.
            workerTid = long(::syscall(SYS_gettid));
            started.release();
            release.acquire();
            workerNiceAfter = SystemPriority::threadNiceValue();
        });
        worker->start();
        // Once this succeeds, workerTid has been written and the worker is parked in acquire(), so
        // its id stays valid for the lookup below.
        QVERIFY(started.tryAcquire(1, 10000));

        const int before = SystemPriority::threadNiceValue();
        // Idle has no nice value in the mapping, so the call must fail and leave the current level
        // as it was.
        QVERIFY(!SystemPriority::setProcessPriority(QThread::IdlePriority));
        QCOMPARE(SystemPriority::threadNiceValue(), before);

        QVERIFY(SystemPriority::setProcessPriority(QThread::LowPriority));
        QCOMPARE(SystemPriority::threadNiceValue(), 10);
        QCOMPARE(SystemPriority::threadNiceValue(workerTid), 10);
        release.release();
        QVERIFY(worker->wait(10000));
        delete worker;
        QCOMPARE(workerNiceAfter, 10);

        // Going back up needs privileges; without them it is refused and
        // nothing changes.
        const bool back = SystemPriority::setProcessPriority(QThread::NormalPriority);
        if (::geteuid() == 0) {
            QVERIFY(back);
            QCOMPARE(SystemPriority::threadNiceValue(), 0);
        } else if (!back) {
            // A raise that succeeds without root, for instance through a capability or resource
            // limit, is accepted without a further check.
            QCOMPARE(SystemPriority::threadNiceValue(), 10);
        }
    }

    // A thread that runs below the window on purpose (the picture wall's
    // decoders) stays that far below it when the level changes, as a
    // thread's priority stays relative to its process's class: set to the
    // window's level it would take a processor from the window again.
    void keepsThreadsBelowTheWindow_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("nice");
        QTest::newRow("five below, below normal") << 5 << int(QThread::LowPriority) << 10;
        // The cap decides here. Starting at 0 the worker sits 12 below, and 10 + 12 is cut to 19;
        // starting at 10 it can get just 9 below, and 10 + 9 is again 19.
        QTest::newRow("near the bottom") << 12 << int(QThread::LowPriority) << 10;
        QTest::newRow("five below, normal") << 5 << int(QThread::NormalPriority) << 0;
    }
    void keepsThreadsBelowTheWindow()
    {
        QFETCH(int, steps);
        QFETCH(int, priority);
        QFETCH(int, nice);
        const int mine = SystemPriority::threadNiceValue();
        // A smaller nice value means a higher priority. The skip comes before the worker exists,
        // so no thread is left waiting on the semaphore.
        if (nice < mine && ::geteuid() != 0)
            QSKIP("raising the priority needs privileges");
        QSemaphore lowered, release;
        long workerTid = 0;
        QThread* worker = QThread::create([&]() {
            workerTid = long(::syscall(SYS_gettid));
            SystemPriority::lowerCallingThread(steps);
            lowered.release();
            release.acquire();
        });
        worker->start();
        QVERIFY(lowered.tryAcquire(1, 10000));
        // The distance actually reached, which is smaller than steps when the worker hit 19; this
        // is what the level change has to preserve.
        const int offset = SystemPriority::threadNiceValue(workerTid) - mine;
        QCOMPARE(offset, qMin(19, mine + steps) - mine);

        QVERIFY(SystemPriority::setProcessPriority(QThread::Priority(priority)));
        QCOMPARE(SystemPriority::threadNiceValue(), nice);
        QCOMPARE(SystemPriority::threadNiceValue(workerTid), qMin(19, nice + offset));
        release.release();
        QVERIFY(worker->wait(10000));
        delete worker;
        // Puts root runs back to 0 so that the next row starts with full room below it; other runs
        // stay at the lowered level.
        if (::geteuid() == 0)
            SystemPriority::setProcessPriority(QThread::NormalPriority);
    }
};

QTEST_GUILESS_MAIN(TestSystemPriority)
#include "tst_systempriority.moc"
