// A child forked under the guard dies with the thread that forked it, even
// one that never gets as far as running anything (as QProcess's child waits
// for its parent first); forks outside a guard are left alone.
#include <QtTest>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ForkedChildGuard.h"

namespace {

enum Guard { NoGuard, LiveGuard, EndedGuard };

// The status of pid once it ends within ms, or -1.
int waitEnd(pid_t pid, int ms)
{
    for (int waited = 0; waited <= ms; waited += 10) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        ::usleep(10000);
    }
    return -1;
}

}  // namespace

class TestForkedChildGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Orphans come back to this process, which can then wait for them.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }

    void childOfAKilledParent_data()
    {
        QTest::addColumn<int>("guard");
        // The parent is killed once the child runs, or at once (then the
        // child may find it gone already).
        QTest::addColumn<bool>("childRuns");
        QTest::addColumn<bool>("dies");
        QTest::newRow("forked under a guard") << int(LiveGuard) << true << true;
        QTest::newRow("under a guard, parent killed at once") << int(LiveGuard) << false << true;
        QTest::newRow("no guard") << int(NoGuard) << true << false;
        QTest::newRow("after the guard ended") << int(EndedGuard) << true << false;
    }

    // The parent forks a child that only waits, as a child stuck before its
    // exec does, tells its number and is killed.
    void childOfAKilledParent()
    {
        QFETCH(int, guard);
        QFETCH(bool, childRuns);
        QFETCH(bool, dies);
        int pipeFds[2];
        int readyFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        QCOMPARE(::pipe(readyFds), 0);
        const pid_t parent = ::fork();
        QVERIFY(parent >= 0);
        if (parent == 0) {
            ::close(pipeFds[0]);
            pid_t child = -1;
            if (guard == LiveGuard) {
                ForkedChildGuard live;
                child = ::fork();
            } else {
                if (guard == EndedGuard) {
                    ForkedChildGuard ended;
                }
                child = ::fork();
            }
            if (child == 0) {
                (void)!::write(readyFds[1], "r", 1);
                for (;;)
                    ::pause();
            }
            char ready = 0;
            if (childRuns)
                (void)!::read(readyFds[0], &ready, 1);
            (void)!::write(pipeFds[1], &child, sizeof child);
            ::raise(SIGKILL);
            ::_exit(3);
        }
        ::close(pipeFds[1]);
        ::close(readyFds[0]);
        ::close(readyFds[1]);
        pid_t child = -1;
        QCOMPARE(::read(pipeFds[0], &child, sizeof child), ssize_t(sizeof child));
        ::close(pipeFds[0]);
        QVERIFY(child > 0);
        const int parentStatus = waitEnd(parent, 10000);
        QVERIFY(WIFSIGNALED(parentStatus) && WTERMSIG(parentStatus) == SIGKILL);

        const int status = waitEnd(child, dies ? 10000 : 300);
        if (!dies) {
            QCOMPARE(status, -1);  // still there
            ::kill(child, SIGKILL);
            QVERIFY(waitEnd(child, 10000) != -1);
            return;
        }
        QVERIFY2(status != -1, "the child outlived its parent");
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        // A child that finds its parent gone ends by itself.
        const bool foundParentGone = WIFEXITED(status) && WEXITSTATUS(status) == 127;
        QVERIFY2(childRuns ? killed : killed || foundParentGone, qPrintable(QString::number(status)));
    }
};

QTEST_GUILESS_MAIN(TestForkedChildGuard)
#include "tst_forkedchildguard.moc"
