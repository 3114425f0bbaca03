/*
 * Drives RetryQueues with segments that live on the stack and checks which queue each one lands in
 * after a server has failed to deliver it. Servers are registered first; queueForNextServer then
 * files a segment, and takeNext or takeOrphans gets it out again. hasQueued is compared along the
 * way, because it has to turn false as soon as the last segment leaves. For containsLocked the
 * test holds the queues' mutex itself.
 */
#include "engine/NzbSegment.h"
#include "engine/RetryQueues.h"

#include <QtTest>

// The per-server retry queues on their own: which server a missing article
// goes to next, and the queued count that lets the hand-out skip their lock.
class TestRetryQueues : public QObject
{
    Q_OBJECT

private slots:
    void nextServer_data();
    void nextServer();
    void countFollowsTakes();
    void orphansGoBackInOrder();
    void takeFromUnknownOrEmptyQueue();
};

void TestRetryQueues::nextServer_data()
{
    // servers: "name" or "name:s" (secondary), registered in that order.
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QStringList>("tried");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("expected");  // empty: nobody left
    // "sec" is registered first, yet "main" is expected: a primary beats a secondary whatever the
    // order of registration.
    QTest::newRow("primary before secondary")
            << QStringList{"sec:s", "main", "other"} << QStringList{"other"} << "other"
            << "main";
    QTest::newRow("secondary once primaries tried") << QStringList{"main", "sec:s"} << QStringList{} << "main"
                                                    << "sec";
    // "a" is not in the tried list here; only its failure report rules it out, so with "b" tried
    // nobody is left.
    QTest::newRow("reporting server counts as tried") << QStringList{"a", "b"} << QStringList{"b"} << "a"
                                                      << "";
    QTest::newRow("all tried") << QStringList{"a", "b:s"} << QStringList{"a", "b"} << "b"
                               << "";
    QTest::newRow("no server at all") << QStringList{} << QStringList{} << "gone"
                                      << "";
}

void TestRetryQueues::nextServer()
{
    QFETCH(QStringList, servers);
    QFETCH(QStringList, tried);
    QFETCH(QString, failed);
    QFETCH(QString, expected);
    RetryQueues queues;
    for (const QString& server : qAsConst(servers)) {
        const QStringList parts = server.split(':');
        queues.registerServer(parts.first(), parts.size() > 1);
    }
    NzbSegment segment;
    segment.serversTried = tried;
    QCOMPARE(queues.queueForNextServer(&segment, failed), !expected.isEmpty());
    QVERIFY(segment.serversTried.contains(failed));
    // In some rows the failed server is already in serversTried, so reporting it must not add it a
    // second time.
    QCOMPARE(segment.serversTried.count(failed), 1);
    QCOMPARE(queues.hasQueued(), !expected.isEmpty());
    for (const QString& server : qAsConst(servers)) {
        const QString name = server.split(':').first();
        const QList<NzbSegment*> held = queues.snapshot(name);
        // With an empty expected name no server matches, so each queue must be empty; otherwise
        // just the chosen one holds the segment.
        QCOMPARE(held.size(), name == expected ? 1 : 0);
    }
    QMutexLocker locker(&queues.mutex());
    QCOMPARE(queues.containsLocked(&segment), !expected.isEmpty());
}

void TestRetryQueues::countFollowsTakes()
{
    RetryQueues queues;
    queues.registerServer("main", false);
    queues.registerServer("fill", true);
    NzbSegment first;
    NzbSegment second;
    QVERIFY(queues.queueForNextServer(&first, "main"));
    QVERIFY(queues.queueForNextServer(&second, "main"));
    bool hadQueue = false;
    // "main" failed for both, which leaves "fill"; segments come out in the order they were
    // queued.
    QCOMPARE(queues.takeNext("fill", &hadQueue), &first);
    QVERIFY(hadQueue);
    QVERIFY(queues.hasQueued());
    QCOMPARE(queues.takeNext("fill", &hadQueue), &second);
    // Nothing left: the hand-out must skip the lock again.
    QVERIFY(!queues.hasQueued());
    QVERIFY(queues.snapshot("fill").isEmpty());
}

void TestRetryQueues::orphansGoBackInOrder()
{
    RetryQueues queues;
    queues.registerServer("main", false);
    queues.registerServer("stays", true);
    queues.registerServer("goes", true);
    NzbSegment a, b, c;
    // "stays" has been tried by a and b, so they go to "goes"; c to "stays".
    a.serversTried = QStringList{"stays"};
    b.serversTried = QStringList{"stays"};
    c.serversTried = QStringList{"goes"};
    // After this call a has tried "stays" and "main", which leaves only "goes".
    QVERIFY(queues.queueForNextServer(&a, "main"));
    QVERIFY(queues.queueForNextServer(&b, "main"));
    QVERIFY(queues.queueForNextServer(&c, "main"));
    QList<NzbSegment*> givenBack;
    // The set names the servers to keep. The queue of "goes" is dropped and its segments reach the
    // callback oldest first.
    const bool dropped =
            queues.takeOrphans(QSet<QString>{"main", "stays"}, [&](NzbSegment* s) { givenBack.append(s); });
    QVERIFY(dropped);
    QCOMPARE(givenBack, (QList<NzbSegment*>{&a, &b}));
    QVERIFY(!queues.has("goes"));
    QCOMPARE(queues.snapshot("stays"), QList<NzbSegment*>{&c});
    QVERIFY(queues.hasQueued());
    {
        // The inner block releases the mutex before takeOrphans is called again.
        QMutexLocker locker(&queues.mutex());
        QVERIFY(!queues.containsLocked(&a));
        QVERIFY(queues.containsLocked(&c));
    }
    // An empty set keeps no server, so the remaining queues go too and c is handed back.
    QVERIFY(queues.takeOrphans(QSet<QString>{}, [&](NzbSegment* s) { givenBack.append(s); }));
    QCOMPARE(givenBack.last(), &c);
    QVERIFY(!queues.hasQueued());
    QVERIFY(!queues.takeOrphans(QSet<QString>{}, [](NzbSegment*) { QFAIL("no queue left"); }));
}

void TestRetryQueues::takeFromUnknownOrEmptyQueue()
{
    RetryQueues queues;
    // Starts as true so that the check below proves takeNext wrote false.
    bool hadQueue = true;
    QCOMPARE(queues.takeNext("nobody", &hadQueue), static_cast<NzbSegment*>(nullptr));
    QVERIFY(!hadQueue);
    queues.ensure("empty");
    QVERIFY(queues.has("empty"));
    QCOMPARE(queues.takeNext("empty", &hadQueue), static_cast<NzbSegment*>(nullptr));
    // A null segment with hadQueue true means an empty queue; with false, as above, there was no
    // queue.
    QVERIFY(hadQueue);
}

QTEST_GUILESS_MAIN(TestRetryQueues)
#include "tst_retryqueues.moc"
