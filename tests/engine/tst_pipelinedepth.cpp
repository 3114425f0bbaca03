// How many requests a connection keeps in flight, learnt from its replies.

#include "engine/PipelineDepth.h"

#include <QTest>

class TestPipelineDepth : public QObject
{
    Q_OBJECT

private slots:
    void waitRaisesDepthToCoverRoundTrip_data();
    void waitRaisesDepthToCoverRoundTrip();
    void quietRunShrinksByOne();
    void boundsHold();
    void provenServerGoesDeeper_data();
    void provenServerGoesDeeper();
    void farGuessHoldsUntilFirstReply_data();
    void farGuessHoldsUntilFirstReply();
};

namespace {
constexpr qint64 kMs = 1000 * 1000;
}

void TestPipelineDepth::waitRaisesDepthToCoverRoundTrip_data()
{
    QTest::addColumn<qint64>("waitedNs");
    QTest::addColumn<qint64>("bodyNs");
    QTest::addColumn<int>("ahead");
    QTest::addColumn<int>("depth");
    // 50 ms round trip, 10 ms bodies: the reply of a request sent alone
    // waited the whole trip; five bodies cover it.
    QTest::newRow("alone, 50/10") << 50 * kMs << 10 * kMs << 0 << 6;
    // Two ahead covered 20 ms of the trip: 30 ms were left to wait.
    QTest::newRow("two ahead, 50/10") << 30 * kMs << 10 * kMs << 2 << 6;
    QTest::newRow("20 ms trip, 7 ms bodies") << 20 * kMs << 7 * kMs << 0 << 4;
    // Bodies longer than the trip: one more request is enough.
    QTest::newRow("short trip") << 3 * kMs << 10 * kMs << 0 << 2;
    // Far longer trips stop at the bound of a server not yet seen to take
    // requests sent together.
    QTest::newRow("bounded") << 500 * kMs << 1 * kMs << 0 << PipelineDepth::kUntried;
    // Noise: a wait under a twentieth of a body, or under 2 ms (a server
    // next door), is none.
    QTest::newRow("noise share") << 45 * kMs << 1000 * kMs << 0 << 1;
    QTest::newRow("noise floor") << 1900 * 1000LL << 100 * 1000LL << 0 << 1;
}

void TestPipelineDepth::waitRaisesDepthToCoverRoundTrip()
{
    QFETCH(qint64, waitedNs);
    QFETCH(qint64, bodyNs);
    QFETCH(int, ahead);
    QFETCH(int, depth);
    PipelineDepth d;
    QCOMPARE(d.depth(), 1);
    QVERIFY(!d.lastReplyWaited());
    d.noteReply(waitedNs, bodyNs, ahead);
    QCOMPARE(d.depth(), depth);
    // What a connection says of the reply: waited for exactly when the wait
    // was no noise, which is when it moved the depth from one.
    QCOMPARE(d.lastReplyWaited(), depth > 1);
    d.noteReply(0, bodyNs, ahead);
    QVERIFY(!d.lastReplyWaited());
}

void TestPipelineDepth::quietRunShrinksByOne()
{
    PipelineDepth d;
    d.noteReply(50 * kMs, 10 * kMs, 0);
    QCOMPARE(d.depth(), 6);
    // Replies that were there at once: after a long run, one request less.
    for (int i = 0; i < 31; ++i)
        d.noteReply(0, 10 * kMs, 5);
    QCOMPARE(d.depth(), 6);
    d.noteReply(0, 10 * kMs, 5);
    QCOMPARE(d.depth(), 5);
    // A wait again: back up to what the trip needs, at least one more.
    d.noteReply(10 * kMs, 10 * kMs, 4);
    QCOMPARE(d.depth(), 6);
    d.reset();
    QCOMPARE(d.depth(), 1);
}

void TestPipelineDepth::boundsHold()
{
    PipelineDepth fixed(4, 4);
    QCOMPARE(fixed.depth(), 4);
    fixed.noteReply(500 * kMs, kMs, 0);
    QCOMPARE(fixed.depth(), 4);
    for (int i = 0; i < 200; ++i)
        fixed.noteReply(0, kMs, 3);
    QCOMPARE(fixed.depth(), 4);
    // Out-of-range bounds are cut to 1..kMost.
    PipelineDepth wide(0, 100);
    QCOMPARE(wide.depth(), 1);
    wide.noteReply(500 * kMs, kMs, 0);
    QCOMPARE(wide.depth(), PipelineDepth::kUntried);
    wide.setProven();
    wide.noteReply(500 * kMs, kMs, 7);
    QCOMPARE(wide.depth(), PipelineDepth::kMost);
    for (int i = 0; i < 32 * (PipelineDepth::kMost - 1); ++i)
        wide.noteReply(0, kMs, 7);
    QCOMPARE(wide.depth(), 1);
    // A depth learnt elsewhere is taken within the bounds, then adapts.
    PipelineDepth seeded(2, 6);
    seeded.startAt(5);
    QCOMPARE(seeded.depth(), 5);
    for (int i = 0; i < 32; ++i)
        seeded.noteReply(0, kMs, 4);
    QCOMPARE(seeded.depth(), 4);
    seeded.startAt(0);
    QCOMPARE(seeded.depth(), 2);
    seeded.startAt(100);
    QCOMPARE(seeded.depth(), 6);
}

void TestPipelineDepth::provenServerGoesDeeper_data()
{
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");
    QTest::addColumn<bool>("proven");
    QTest::addColumn<qint64>("waitedNs");
    QTest::addColumn<qint64>("bodyNs");
    QTest::addColumn<int>("untried");  // depth before the server is proven
    QTest::addColumn<int>("depth");    // after
    // 50 ms trip, 2 ms bodies: 26 requests cover it, an untried server gets 8.
    QTest::newRow("50/2 proven") << 1 << PipelineDepth::kMost << true << 50 * kMs << 2 * kMs
                                 << PipelineDepth::kUntried << 26;
    QTest::newRow("50/2 untried") << 1 << PipelineDepth::kMost << false << 50 * kMs << 2 * kMs
                                  << PipelineDepth::kUntried << PipelineDepth::kUntried;
    // A far longer trip stops at the full bound.
    QTest::newRow("500/1 proven") << 1 << PipelineDepth::kMost << true << 500 * kMs << kMs
                                  << PipelineDepth::kUntried << PipelineDepth::kMost;
    // A narrower range set for the run stays the bound.
    QTest::newRow("range 1..5") << 1 << 5 << true << 500 * kMs << kMs << 5 << 5;
    QTest::newRow("range 1..12") << 1 << 12 << true << 500 * kMs << kMs << PipelineDepth::kUntried << 12;
    // A least above the untried bound holds from the start.
    QTest::newRow("range 10..20") << 10 << 20 << true << 500 * kMs << kMs << 10 << 20;
    // An 8 ms trip over 0.5 ms bodies would take 17, but a trip that short
    // may be the scheduler's: no further than an untried server.
    QTest::newRow("8/0.5 proven") << 1 << PipelineDepth::kMost << true << 8 * kMs << kMs / 2
                                  << PipelineDepth::kUntried << PipelineDepth::kUntried;
    QTest::newRow("20/2 proven") << 1 << PipelineDepth::kMost << true << 20 * kMs << 2 * kMs
                                 << PipelineDepth::kUntried << 11;
    // A nearby server stays at one request, proven or not.
    QTest::newRow("near, proven") << 1 << PipelineDepth::kMost << true << 1 * kMs << 2 * kMs << 1 << 1;
}

void TestPipelineDepth::provenServerGoesDeeper()
{
    QFETCH(int, least);
    QFETCH(int, most);
    QFETCH(bool, proven);
    QFETCH(qint64, waitedNs);
    QFETCH(qint64, bodyNs);
    QFETCH(int, untried);
    QFETCH(int, depth);
    PipelineDepth d(least, most);
    d.noteReply(waitedNs, bodyNs, 0);
    QCOMPARE(d.depth(), untried);
    if (proven)
        d.setProven();
    d.noteReply(waitedNs, bodyNs, 0);
    QCOMPARE(d.depth(), depth);
    QCOMPARE(d.most(), proven ? qBound(least, most, int(PipelineDepth::kMost)) : untried);
    // A new connection learns afresh, the server's proof included: a depth
    // learnt elsewhere is cut to what an untried server gets.
    d.reset();
    QCOMPARE(d.depth(), least);
    d.startAt(PipelineDepth::kMost);
    QCOMPARE(d.depth(), qMax(least, qMin(most, int(PipelineDepth::kUntried))));
}

void TestPipelineDepth::farGuessHoldsUntilFirstReply_data()
{
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");
    QTest::addColumn<bool>("proven");
    QTest::addColumn<int>("learnt");  // startAt before the guess; 0: none
    QTest::addColumn<qint64>("waitedNs");
    QTest::addColumn<int>("guessed");  // depth after the guess
    QTest::addColumn<int>("depth");    // after the first reply (2 ms body)
    const int untried = PipelineDepth::kUntried;
    QTest::newRow("far, untried") << 1 << int(PipelineDepth::kMost) << false << 0 << 50 * kMs << untried
                                  << untried;
    QTest::newRow("far, proven") << 1 << int(PipelineDepth::kMost) << true << 0 << 50 * kMs << untried << 26;
    // The set-up was slow, the line is not: back to one request at once.
    QTest::newRow("near") << 1 << int(PipelineDepth::kMost) << false << 0 << 0LL << untried << 1;
    QTest::newRow("near, proven") << 1 << int(PipelineDepth::kMost) << true << 0 << 1 * kMs << untried << 1;
    QTest::newRow("near, range 2..6") << 2 << 6 << false << 0 << 0LL << 6 << 2;
    // A depth learnt from other connections is no guess: it stays, and
    // shrinks as it always did.
    QTest::newRow("learnt deeper, near") << 1 << int(PipelineDepth::kMost) << true << 20 << 0LL << 20 << 20;
    // A least above the guess holds.
    QTest::newRow("range 10..20, near") << 10 << 20 << false << 0 << 0LL << 10 << 10;
}

// A set-up slow enough to make the server look far sends its first batch
// deep; the first reply tells whether the line really is long.
void TestPipelineDepth::farGuessHoldsUntilFirstReply()
{
    QFETCH(int, least);
    QFETCH(int, most);
    QFETCH(bool, proven);
    QFETCH(int, learnt);
    QFETCH(qint64, waitedNs);
    QFETCH(int, guessed);
    QFETCH(int, depth);
    PipelineDepth d(least, most);
    if (proven)
        d.setProven();
    if (learnt)
        d.startAt(learnt);
    d.guessFar();
    QCOMPARE(d.depth(), guessed);
    d.noteReply(waitedNs, 2 * kMs, 0);
    QCOMPARE(d.depth(), depth);
    // Only the first reply judges the guess: later quiet ones shrink the
    // line one request per long run, as before.
    for (int i = 0; i < 30; ++i)
        d.noteReply(0, 2 * kMs, 1);
    QCOMPARE(d.depth(), depth);
    d.noteReply(0, 2 * kMs, 1);
    d.noteReply(0, 2 * kMs, 1);
    QCOMPARE(d.depth(), qMax(least, depth - 1));
    // A new connection guesses afresh.
    d.reset();
    QCOMPARE(d.depth(), least);
}

QTEST_APPLESS_MAIN(TestPipelineDepth)
#include "tst_pipelinedepth.moc"
