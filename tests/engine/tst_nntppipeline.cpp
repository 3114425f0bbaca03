/*
 * Checks how requests for one connection are queued, written in one go and matched to their
 * replies. A request waits in the queue while its bytes gather in outgoing(); noteSent() empties
 * that buffer and stamps the time, and takeFront() makes the oldest request the current one when
 * its reply is due. What a lost connection teaches is kept in PipelineSupport by server key,
 * outside any single pipeline.
 */
#include "engine/NntpPipeline.h"
#include "engine/PipelineSupport.h"

#include <QTest>

class TestNntpPipeline : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() before each test function and each data row. The lossTeaches rows share
    // one key, so a refusal or proof left by one row would change the next.
    void init() { PipelineSupport::clear(); }
    void requestsGoOutTogether();
    void probeGoesFirst();
    void lossTeaches_data();
    void lossTeaches();
    void forgetDropsEverything();
};

// Requests queued before a write go out in it, in order, each knowing
// what went ahead of it.
void TestNntpPipeline::requestsGoOutTogether()
{
    NntpPipeline pipeline;
    NntpTimeline timeline;
    pipeline.begin(PipelineSupport::key(QStringLiteral("news.test"), 119));
    pipeline.queue("a@b", false, &timeline);
    pipeline.queue("42", true, &timeline);
    // The flag picks the form: a message id is wrapped in angle brackets, a number goes bare.
    QCOMPARE(pipeline.outgoing(), QByteArray("BODY <a@b>\r\nBODY 42\r\n"));
    QCOMPARE(pipeline.size(), 2);
    QCOMPARE(timeline.deepest, 2);
    // A queued request holds -1 until noteSent() stamps it.
    QCOMPARE(pipeline.front().sentNs, qint64(-1));
    pipeline.noteSent(&timeline);
    QVERIFY(pipeline.outgoing().isEmpty());
    QVERIFY(timeline.firstSent >= 0);

    pipeline.takeFront();
    QCOMPARE(pipeline.current().id, QByteArray("a@b"));
    QCOMPARE(pipeline.current().ahead, 0);
    QVERIFY(!pipeline.current().together);
    QVERIFY(pipeline.current().sentNs >= 0);
    pipeline.takeFront();
    QCOMPARE(pipeline.current().id, QByteArray("42"));
    QVERIFY(pipeline.current().isNumber);
    QCOMPARE(pipeline.current().ahead, 1);
    QVERIFY(pipeline.current().together);
    QVERIFY(pipeline.isEmpty());
}

void TestNntpPipeline::probeGoesFirst()
{
    NntpPipeline pipeline;
    NntpTimeline timeline;
    pipeline.begin(PipelineSupport::key(QStringLiteral("news.test"), 119));
    pipeline.queueFirst("HELP\r\n");
    pipeline.queue("a@b", false, &timeline);
    QCOMPARE(pipeline.outgoing(), QByteArray("HELP\r\nBODY <a@b>\r\n"));
    QCOMPARE(pipeline.front().ahead, 0);
    // The probe counts as sent together even with nothing ahead of it, unlike a first BODY, which
    // is not marked so.
    QVERIFY(pipeline.front().together);
}

void TestNntpPipeline::lossTeaches_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("answered");
    QTest::addColumn<bool>("provenElsewhere");
    QTest::addColumn<bool>("refused");

    QTest::newRow("one request alone") << 1 << 0 << false << false;
    QTest::newRow("two in flight, none answered") << 2 << 0 << false << true;
    // The first reply had nothing ahead of it: it proves nothing.
    QTest::newRow("second lost after the first came") << 2 << 1 << false << true;
    // The second reply, for 1@b, had one request ahead of it, so it proves the server before 2@b
    // is lost.
    QTest::newRow("lost after one sent behind another came") << 3 << 2 << false << false;
    QTest::newRow("another connection proved the server") << 2 << 0 << true << false;
}

// A connection lost with requests sent together in flight marks the server
// as one that does not take them, until such requests have been answered.
void TestNntpPipeline::lossTeaches()
{
    QFETCH(int, queued);
    QFETCH(int, answered);
    QFETCH(bool, provenElsewhere);
    QFETCH(bool, refused);

    const QString key = PipelineSupport::key(QStringLiteral("news.test"), 563);
    NntpPipeline pipeline;
    NntpTimeline timeline;
    pipeline.begin(key);
    // The proof comes after begin(), so it must still count when the loss is noted.
    if (provenElsewhere)
        PipelineSupport::markProven(key);
    for (int i = 0; i < queued; ++i)
        pipeline.queue(QByteArray::number(i) + "@b", false, &timeline);
    pipeline.noteSent(&timeline);
    for (int i = 0; i < answered; ++i) {
        pipeline.takeFront();
        pipeline.noteReplyDone(700000, &timeline);
    }
    QCOMPARE(timeline.replies, answered);
    // Each row queues more than it answers, so one request is left to be current when the
    // connection drops.
    pipeline.takeFront();
    pipeline.noteLoss();
    QCOMPARE(pipeline.hasFault(), refused);
    QCOMPARE(PipelineSupport::isRefused(key), refused);
    // A server refused gets one request at a time from every connection.
    if (refused)
        QCOMPARE(pipeline.depth(timeline.replies), 1);
}

void TestNntpPipeline::forgetDropsEverything()
{
    NntpPipeline pipeline;
    NntpTimeline timeline;
    pipeline.begin(PipelineSupport::key(QStringLiteral("news.test"), 119));
    pipeline.queueFirst("HELP\r\n");
    pipeline.queue("a@b", false, &timeline);
    // noteSent() was not called, so both the queue and the unsent bytes are there to be dropped.
    pipeline.forget();
    QVERIFY(pipeline.isEmpty());
    QVERIFY(pipeline.outgoing().isEmpty());
}

QTEST_GUILESS_MAIN(TestNntpPipeline)
#include "tst_nntppipeline.moc"
