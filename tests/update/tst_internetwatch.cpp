/*
 * Checks a watch that probes a web address and sounds an alarm when a working connection is lost.
 * The alarm rule is tested first without a network, by feeding results straight into
 * recordProbeResult(). The other tests mostly run against a FakeHttpServer on this machine that
 * answers, fails, stalls or goes away, while signal spies count finished probes and alarms. Some
 * let the timer drive the probes through setEnabled(), others call slotTestInternet() by hand to
 * get a known number of them. An alarm needs a successful probe before the failed one, so tests
 * that expect a loss start with a good answer.
 */
#include "update/InternetWatch.h"

#include "FakeHttpServer.h"

#include <QNetworkAccessManager>
#include <QtTest>

namespace {
// Upper bound in milliseconds for waits on the event loop. The waits end as soon as their
// condition holds, so a large value costs time only when a test fails.
const int kWait = 10000;
const QByteArray kProbePath = "/probe";

QString probeUrl(const FakeHttpServer& server)
{
    return QString::fromLatin1(server.baseUrl() + kProbePath);
}

// The probe is answered no more: the server keeps the connection open.
void stallProbe(FakeHttpServer& server)
{
    FakeHttpServer::Response hang = FakeHttpServer::answer(200, "slow");
    hang.mode = FakeHttpServer::Response::Stall;
    server.setResponse(kProbePath, hang);
}
}  // namespace

class TestInternetWatch : public QObject
{
    Q_OBJECT
private slots:
    void alarmDecision_data();
    void alarmDecision();
    void serverGoesAwayAndComesBack();
    void errorStatusIsAFailedProbe();
    void oneProbeAtATime();
    void hangingProbeTimesOut();
    void switchedOffSendsNothing();
    void networkObjectGoneFirst();
    void onlyWebAddressesAreProbed();
    void probeAsksForHeadersOnly();
};

// "+" a probe that succeeds, "-" one that fails; the alarms by probe number.
void TestInternetWatch::alarmDecision_data()
{
    QTest::addColumn<QString>("probes");
    QTest::addColumn<QList<int>>("alarms");
    // Probe 3 is the first failure after a success and sounds the alarm, probe 4 fails quietly,
    // probe 5 succeeds and so arms the alarm again for probe 6.
    QTest::newRow("lost, kept lost, back, lost again") << "++--+-" << QList<int>({3, 6});
    QTest::newRow("never up: never an alarm") << "---" << QList<int>();
    // The two failures at the start lose nothing, because no probe has succeeded yet. Probe 3
    // succeeds, so probe 4 is the first loss.
    QTest::newRow("down at start, then up, then lost") << "--+-" << QList<int>({4});
    QTest::newRow("once per loss") << "+----" << QList<int>({2});
    QTest::newRow("flapping") << "+-+-+-" << QList<int>({2, 4, 6});
    QTest::newRow("always up") << "++++" << QList<int>();
}

void TestInternetWatch::alarmDecision()
{
    QFETCH(QString, probes);
    QFETCH(QList<int>, alarms);
    InternetWatch watch;
    // A new watch counts as offline until a probe succeeds. That is why a failure at the start is
    // no loss.
    QVERIFY(!watch.isInternetAvailable());
    QList<int> sounded;
    for (int i = 0; i < probes.size(); ++i) {
        const bool up = probes.at(i) == '+';
        // The return value is true just for the step from available to lost. The table numbers
        // probes from 1, hence i + 1.
        if (watch.recordProbeResult(up))
            sounded << i + 1;
        QCOMPARE(watch.isInternetAvailable(), up);
    }
    QCOMPARE(sounded, alarms);
}

void TestInternetWatch::serverGoesAwayAndComesBack()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    // The port is kept because the server must come back on the same one later: the watch holds on
    // to the address it was given.
    const quint16 port = server.port();
    server.setResponse(kProbePath, FakeHttpServer::answer(200, "hello"));

    InternetWatch watch;
    // Address, interval and time-out are set before the watch is switched on, so the first probe
    // already uses them.
    watch.setProbeUrl(probeUrl(server));
    watch.setInterval(30);
    watch.setProbeTimeout(2000);
    QSignalSpy lost(&watch, &InternetWatch::signalInternetLost);
    QSignalSpy probes(&watch, &InternetWatch::signalProbeFinished);
    watch.setEnabled(true);
    QVERIFY(watch.isEnabled());

    QTRY_VERIFY_WITH_TIMEOUT(watch.isInternetAvailable(), kWait);
    QCOMPARE(lost.size(), 0);

    server.close();
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWait);
    QVERIFY(!watch.isInternetAvailable());
    // Further failed probes keep quiet.
    const int failedSoFar = probes.size();
    // probes counts finished probes of both outcomes, so the early successes are in failedSoFar
    // too. What matters is the growth by three while the server is down, with the alarm count
    // still at 1.
    QTRY_VERIFY_WITH_TIMEOUT(probes.size() >= failedSoFar + 3, kWait);
    QCOMPARE(lost.size(), 1);

    QVERIFY(server.listen(port));
    server.setResponse(kProbePath, FakeHttpServer::answer(200, "hello"));
    QTRY_VERIFY_WITH_TIMEOUT(watch.isInternetAvailable(), kWait);
    QCOMPARE(lost.size(), 1);

    server.close();
    // The success in between armed the alarm again, so the second loss is reported like the first.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 2, kWait);
    watch.setEnabled(false);
}

void TestInternetWatch::errorStatusIsAFailedProbe()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kProbePath, FakeHttpServer::answer(200, "ok"));
    InternetWatch watch;
    watch.setProbeUrl(probeUrl(server));
    QSignalSpy lost(&watch, &InternetWatch::signalInternetLost);
    QSignalSpy probes(&watch, &InternetWatch::signalProbeFinished);

    // The watch is not switched on here, so each call sends one probe and the answers can be told
    // apart.
    watch.slotTestInternet();
    // wait() sees only signals sent after it is called. This works because the result arrives
    // through the event loop and not inside slotTestInternet().
    QVERIFY(probes.wait(kWait));
    QCOMPARE(probes.last().at(0).toBool(), true);

    server.setResponse(kProbePath, FakeHttpServer::answer(503, "busy"));
    watch.slotTestInternet();
    QVERIFY(probes.wait(kWait));
    QCOMPARE(probes.last().at(0).toBool(), false);
    // The 503 came over a working connection and still counts as a loss, since the probe before it
    // succeeded.
    QCOMPARE(lost.size(), 1);
}

void TestInternetWatch::oneProbeAtATime()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    stallProbe(server);

    InternetWatch watch;
    watch.setProbeUrl(probeUrl(server));
    // The time-out is far longer than the test, so the first probe stays pending through all five
    // ticks and the four later calls must send nothing.
    watch.setProbeTimeout(60000);
    for (int tick = 0; tick < 5; ++tick) {
        watch.slotTestInternet();
        QTest::qWait(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(kProbePath), 1, kWait);
    QVERIFY(watch.isCheckPending());
    // Gives a wrongly sent second request time to reach the server before the count is compared
    // again.
    QTest::qWait(100);
    QCOMPARE(server.requestCount(kProbePath), 1);
}

void TestInternetWatch::hangingProbeTimesOut()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kProbePath, FakeHttpServer::answer(200, "ok"));
    InternetWatch watch;
    watch.setProbeUrl(probeUrl(server));
    watch.setInterval(20);
    // Longer than the 20 ms interval, so several ticks pass while one probe hangs and the time-out
    // is what ends it.
    watch.setProbeTimeout(200);
    QSignalSpy lost(&watch, &InternetWatch::signalInternetLost);
    watch.setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(watch.isInternetAvailable(), kWait);

    // The server stops answering but keeps the connection open.
    stallProbe(server);
    // The loss can come only from the time-out, as the stalled server neither answers nor closes
    // the connection.
    QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, kWait);
    // The watch goes on probing after the time-out.
    const int sent = server.requestCount(kProbePath);
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount(kProbePath) > sent, kWait);
    watch.setEnabled(false);
}

void TestInternetWatch::networkObjectGoneFirst()
{
    // The window's network access object owns the probe's reply; when it is
    // destroyed before the watch, the watch must not touch the reply again.
    FakeHttpServer server;
    QVERIFY(server.listen());
    stallProbe(server);

    // Both objects are made with new so that the test can choose the order in which they are
    // destroyed.
    auto* manager = new QNetworkAccessManager;
    auto* watch = new InternetWatch;
    watch->setNetworkAccessManager(manager);
    watch->setProbeUrl(probeUrl(server));
    watch->slotTestInternet();
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(kProbePath), 1, kWait);
    // The probe must still be under way when the manager goes, otherwise there would be no reply
    // left to lose.
    QVERIFY(watch->isCheckPending());
    // No check follows: the test passes if both deletes run without a crash.
    delete manager;
    delete watch;
}

void TestInternetWatch::switchedOffSendsNothing()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kProbePath, FakeHttpServer::answer(200, "ok"));
    InternetWatch watch;
    watch.setProbeUrl(probeUrl(server));
    watch.setInterval(20);
    QSignalSpy probes(&watch, &InternetWatch::signalProbeFinished);
    watch.setEnabled(true);
    QVERIFY(probes.wait(kWait));
    watch.setEnabled(false);
    QVERIFY(!watch.isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!watch.isCheckPending(), kWait);  // one on its way is still handled
    // The count is taken after the pending probe has ended. Taken earlier, that probe's request
    // could arrive late and look like a new one.
    const int sent = server.requestCount(kProbePath);
    // Ten intervals of 20 ms, time enough for a timer left running to show itself.
    QTest::qWait(200);
    QCOMPARE(server.requestCount(kProbePath), sent);
}

void TestInternetWatch::onlyWebAddressesAreProbed()
{
    InternetWatch watch;
    QCOMPARE(watch.getProbeUrl(), QUrl());  // nothing set: nothing probed
    for (const QString& address : {QStringLiteral("file:///etc/hostname"), QStringLiteral("qrc:/x"),
                                   QStringLiteral("ftp://127.0.0.1/"), QString()}) {
        watch.setProbeUrl(address);
        // A refused address leaves an invalid URL behind, and a probe asked for then must not even
        // start.
        QVERIFY2(!watch.getProbeUrl().isValid(), qPrintable(address));
        watch.slotTestInternet();
        QVERIFY(!watch.isCheckPending());
    }
    watch.setProbeUrl(QStringLiteral("http://www.example.com/"));
    QCOMPARE(watch.getProbeUrl(), QUrl("http://www.example.com/"));
}

// The probe wants an answer, not a body: a HEAD request; a server that
// sends an endless body anyway is cut off and counts as reachable.
void TestInternetWatch::probeAsksForHeadersOnly()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpServer::Response endless = FakeHttpServer::answer(200, QByteArray());
    endless.mode = FakeHttpServer::Response::Endless;
    // Without a length the client cannot tell where the body ends, so it has to stop by itself.
    endless.contentLength = false;
    server.setResponse(kProbePath, FakeHttpServer::answer(200, "ok"));
    InternetWatch watch;
    watch.setProbeUrl(probeUrl(server));
    QSignalSpy probes(&watch, &InternetWatch::signalProbeFinished);
    watch.slotTestInternet();
    QVERIFY(probes.wait(kWait));
    QCOMPARE(probes.last().at(0).toBool(), true);
    QCOMPARE(server.methods(), QList<QByteArray>{"HEAD"});

    server.setResponse(kProbePath, endless);
    watch.slotTestInternet();
    QVERIFY(probes.wait(kWait));
    QCOMPARE(probes.last().at(0).toBool(), true);
    // The server counts what it sent of the endless body. The bound is generous because data
    // already in the socket buffers counts as well.
    QVERIFY(server.endlessBytes() < 64 * 1024 * 1024);
}

QTEST_GUILESS_MAIN(TestInternetWatch)
#include "tst_internetwatch.moc"
