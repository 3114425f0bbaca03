#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QtTest>

#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/IdleConnectionDrops.h"

namespace {
qint64 nowMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

// A connected pair: ours is offered, the other end plays the server.
struct Link
{
    int ours = -1;
    int peer = -1;
    Link()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~Link()
    {
        if (ours >= 0)
            ::close(ours);
        if (peer >= 0)
            ::close(peer);
    }
    // What the server sees now: 0 the end, -1 nothing yet, 1 bytes.
    int peerSees() const
    {
        char c;
        const ssize_t n = ::recv(peer, &c, 1, MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
        return n == 0 ? 0 : 1;
    }
};
}  // namespace

class TestIdleConnectionDrops : public QObject
{
    Q_OBJECT

private slots:
    void dueOfferIsShutAndReportedOnTheMainThread_data();
    void dueOfferIsShutAndReportedOnTheMainThread();
    void withdrawnOfferIsLeftAlone();
    void laterOfferWaitsForItsOwnTime();
    void offersDueTogetherGoInOnePass();
    void laterReportsComeTogetherOnTheMainThread();
    void wholeSecondsRideOnTheWindowsTick_data();
    void wholeSecondsRideOnTheWindowsTick();
};

void TestIdleConnectionDrops::dueOfferIsShutAndReportedOnTheMainThread_data()
{
    QTest::addColumn<bool>("fromWorker");
    QTest::newRow("offered on the main thread") << false;
    QTest::newRow("offered by a connection thread") << true;
}

void TestIdleConnectionDrops::dueOfferIsShutAndReportedOnTheMainThread()
{
    QFETCH(bool, fromWorker);
    IdleConnectionDrops* drops = IdleConnectionDrops::instance();
    QVERIFY(drops);
    Link link;
    QVERIFY(link.ours >= 0);
    int owner = 0;
    int reports = 0;
    QThread* reportedOn = nullptr;
    const auto offer = [&] {
        drops->offer(&owner, link.ours, nowMs() + 200, [&] {
            ++reports;
            reportedOn = QThread::currentThread();
        });
    };
    if (fromWorker) {
        QThread* worker = QThread::create(offer);
        worker->start();
        QVERIFY(worker->wait(5000));
        delete worker;
    } else {
        offer();
    }
    QCOMPARE(link.peerSees(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 5000);
    QCOMPARE(reportedOn, QThread::currentThread());
    // Shut both ways: the server sees the end, and the descriptor is still
    // ours, for the thread to let go of.
    QCOMPARE(link.peerSees(), 0);
    QVERIFY(::fcntl(link.ours, F_GETFD) != -1);
    QCOMPARE(drops->offered(), 1);
    QVERIFY(drops->withdraw(&owner));
    QCOMPARE(drops->offered(), 0);
    QVERIFY(!drops->withdraw(&owner));
    QTest::qWait(100);
    QCOMPARE(reports, 1);
}

void TestIdleConnectionDrops::withdrawnOfferIsLeftAlone()
{
    IdleConnectionDrops* drops = IdleConnectionDrops::instance();
    Link link;
    int owner = 0;
    int reports = 0;
    drops->offer(&owner, link.ours, nowMs() + 300, [&] { ++reports; });
    QTest::qWait(50);
    // Work came before the drop was due.
    QVERIFY(!drops->withdraw(&owner));
    QTest::qWait(600);
    QCOMPARE(reports, 0);
    QCOMPARE(link.peerSees(), -1);
    QCOMPARE(::send(link.ours, "x", 1, MSG_NOSIGNAL), ssize_t(1));
    QCOMPARE(link.peerSees(), 1);
}

void TestIdleConnectionDrops::laterOfferWaitsForItsOwnTime()
{
    IdleConnectionDrops* drops = IdleConnectionDrops::instance();
    Link soon, late;
    int soonOwner = 0, lateOwner = 0;
    QStringList order;
    const qint64 now = nowMs();
    // The later one offered first: the sooner one must not wait for it.
    drops->offer(&lateOwner, late.ours, now + 900, [&] { order << "late"; });
    // The timer is set for it before the sooner one comes.
    QTest::qWait(50);
    drops->offer(&soonOwner, soon.ours, now + 150, [&] { order << "soon"; });
    QTRY_COMPARE_WITH_TIMEOUT(order, QStringList{"soon"}, 5000);
    QCOMPARE(soon.peerSees(), 0);
    QCOMPARE(late.peerSees(), -1);
    QVERIFY(nowMs() < now + 900);
    QTRY_COMPARE_WITH_TIMEOUT(order, (QStringList{"soon", "late"}), 5000);
    QCOMPARE(late.peerSees(), 0);
    QVERIFY(nowMs() >= now + 900);
    QVERIFY(drops->withdraw(&soonOwner));
    QVERIFY(drops->withdraw(&lateOwner));
}

void TestIdleConnectionDrops::offersDueTogetherGoInOnePass()
{
    IdleConnectionDrops* drops = IdleConnectionDrops::instance();
    Link first, second;
    int firstOwner = 0, secondOwner = 0;
    QList<qint64> reportedAt;
    const qint64 now = nowMs();
    const qint64 secondDue = now + 150 + IdleConnectionDrops::kBatchMs - 100;
    drops->offer(&firstOwner, first.ours, now + 150, [&] { reportedAt << nowMs(); });
    QTest::qWait(20);
    drops->offer(&secondOwner, second.ours, secondDue, [&] { reportedAt << nowMs(); });
    QTRY_COMPARE_WITH_TIMEOUT(reportedAt.size(), 2, 5000);
    // Neither before its own time, and both in the pass of the later one.
    QVERIFY(reportedAt.at(0) >= secondDue);
    QVERIFY(reportedAt.at(1) - reportedAt.at(0) < 50);
    QCOMPARE(first.peerSees(), 0);
    QCOMPARE(second.peerSees(), 0);
    QVERIFY(drops->withdraw(&firstOwner));
    QVERIFY(drops->withdraw(&secondOwner));
}

void TestIdleConnectionDrops::laterReportsComeTogetherOnTheMainThread()
{
    IdleConnectionDrops* drops = IdleConnectionDrops::instance();
    QObject kept, alsoKept;
    auto* goneFirst = new QObject;
    QList<QPair<qint64, QThread*>> runs;
    const qint64 now = nowMs();
    // Each run leaves a mark for the event loop: runs of one pass are all
    // done before the first mark is read.
    QList<int> seenByMark;
    auto record = [&] {
        runs << qMakePair(nowMs(), QThread::currentThread());
        QMetaObject::invokeMethod(&kept, [&] { seenByMark << runs.size(); }, Qt::QueuedConnection);
    };
    // Queued from connection threads, moments apart; one whose owner is
    // deleted meanwhile never runs.
    QScopedPointer<QThread> worker(QThread::create([&] {
        drops->later(&kept, 300, record);
        drops->later(goneFirst, 300, record);
        QThread::msleep(10);
        drops->later(&alsoKept, 300, record);
    }));
    worker->start();
    QVERIFY(worker->wait(5000));
    delete goneFirst;
    QTRY_COMPARE_WITH_TIMEOUT(runs.size(), 2, 5000);
    QTest::qWait(100);
    QCOMPARE(runs.size(), 2);
    for (const auto& run : qAsConst(runs)) {
        QCOMPARE(run.second, QThread::currentThread());
        QVERIFY(run.first >= now + 300);
    }
    QCOMPARE(seenByMark.value(0), 2);
}

void TestIdleConnectionDrops::wholeSecondsRideOnTheWindowsTick_data()
{
    QTest::addColumn<int>("armedAtMs");
    QTest::newRow("armed early in a second") << 150;
    QTest::newRow("armed past its half") << 650;
    QTest::newRow("armed just before the next") << 920;
}

// The window refreshes once a second on a very coarse timer, which Qt fires
// on the whole second. A drop and a report due on a whole second run in
// that same pass of the event loop, not in a wake-up of their own.
void TestIdleConnectionDrops::wholeSecondsRideOnTheWindowsTick()
{
    QFETCH(int, armedAtMs);
    IdleConnectionDrops* drops = IdleConnectionDrops::instance();
    int passes = 0;
    const QMetaObject::Connection counting =
            connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, this, [&] { ++passes; });
    const auto uncount = qScopeGuard([&] { disconnect(counting); });
    QHash<qint64, int> tickPass;
    QTimer tick;
    tick.setTimerType(Qt::VeryCoarseTimer);
    connect(&tick, &QTimer::timeout, this, [&] { tickPass.insert(nowMs() / 1000, passes); });
    tick.start(1000);

    QTest::qWait(int((armedAtMs - nowMs() % 1000 + 1000) % 1000));
    const qint64 due = (nowMs() / 1000 + 2) * 1000;
    Link link;
    QVERIFY(link.ours >= 0);
    QObject owner, context;
    int dropPass = -1, reportPass = -1;
    qint64 droppedAt = -1;
    QEventLoop loop;
    const auto quitWhenBoth = [&] {
        if (dropPass >= 0 && reportPass >= 0)
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
    };
    drops->offer(&owner, link.ours, due, [&] {
        dropPass = passes;
        droppedAt = nowMs();
        quitWhenBoth();
    });
    drops->laterAt(&context, due, [&] {
        reportPass = passes;
        quitWhenBoth();
    });
    // A real loop that sleeps in the dispatcher: each wake-up is a pass.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(drops->withdraw(&owner));

    QVERIFY2(droppedAt >= due, qPrintable(QStringLiteral("dropped %1 ms early").arg(due - droppedAt)));
    QVERIFY(tickPass.contains(due / 1000));
    QCOMPARE(dropPass, tickPass.value(due / 1000));
    QCOMPARE(reportPass, tickPass.value(due / 1000));
}

QTEST_GUILESS_MAIN(TestIdleConnectionDrops)
#include "tst_idleconnectiondrops.moc"
