/*
 * Runs VersionCheck against a local FakeHttpServer and checks both the signal it sends and the
 * state it leaves on disk. A typical test makes a temporary directory, gives the server a response
 * for the version page, points a check at both and lets runCheck() start it and wait for the
 * signal. Gravelwick.ini in that directory carries the result from one check to the next and
 * decides whether another is due. The record is written separately from the signal, so a test that
 * reads the values back calls waitForRecord() first.
 */
#include "update/VersionCheck.h"

#include "FakeHttpServer.h"
#include "HeldWrite.h"
#include "TestCertificates.h"

#include <QScopeGuard>
#include <QSettings>
#include <QtTest>

namespace {
const QByteArray kVersionPath = "/_projects/gravelwick_plus/version.html";
// Milliseconds, as an upper limit: the waits end as soon as the signal or the record arrives, so a
// large value only slows down failing tests.
const int kWait = 10000;
// An afternoon time, so that tests can tell the stored day from the stored moment, and so that
// nine hours can be added (23:30) without leaving the day.
const QDateTime kNow(QDate(2031, 5, 6), QTime(14, 30));

using Response = FakeHttpServer::Response;

Response closing()
{
    Response r;
    r.mode = Response::Close;
    return r;
}
}  // namespace

class TestVersionCheck : public QObject
{
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void serverGone();
    void onceADay();
    void updateToDoAsksAgainTheSameDay();
    void recordLeavesTheWindowRunning();
    void noHostNoRequest();
    void onlyOneAnswer();
    void slowServerGivesNoAnswer_data();
    void slowServerGivesNoAnswer();
    void tlsIsVerified();

private:
    // Runs one check against the server; the signal's arguments.
    QList<QVariant> runCheck(VersionCheck& check);
};

// The spy has to exist before the start so that no signal is missed. wait() looks for a signal
// sent after it begins, so the check must answer from the event loop and not from within
// startIfDue(). An empty list stands for a check that was not due, a time-out or more than one
// signal; callers tell these from a real answer by asking for exactly two arguments.
QList<QVariant> TestVersionCheck::runCheck(VersionCheck& check)
{
    QSignalSpy spy(&check, &VersionCheck::signalVersionChecked);
    if (!check.startIfDue())
        return {};
    if (!spy.wait(kWait) || spy.size() != 1)
        return {};
    return spy.takeFirst();
}

// recorded tells whether the day counts as checked afterwards. The updateToDo column is looked at
// only in recorded rows; in the others neither key may exist in the file.
void TestVersionCheck::answers_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<VersionCheck::Result>("result");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<bool>("updateToDo");
    using R = VersionCheck::Result;
    QTest::newRow("newer") << FakeHttpServer::answer(200, "1.8.0\n") << R::Newer << "1.8.0" << true << true;
    QTest::newRow("newer, white space around")
            << FakeHttpServer::answer(200, " \t2 \r\n") << R::Newer << "2" << true << true;
    // The length is given because the constructor would otherwise stop at the zero byte: 5
    // characters, the zero and 7 more make 13. The version ends at the zero and the path behind it
    // is dropped, not refused.
    QTest::newRow("ends at a zero byte") << FakeHttpServer::answer(200, QByteArray("1.7.2\0../../x", 13))
                                         << R::Newer << "1.7.2" << true << true;
    QTest::newRow("same") << FakeHttpServer::answer(200, "1.7.1") << R::NotNewer << "" << true << false;
    QTest::newRow("older") << FakeHttpServer::answer(200, "1.6.9") << R::NotNewer << "" << true << false;
    QTest::newRow("garbage") << FakeHttpServer::answer(200, "<html>9.9</html>") << R::NotAVersion << ""
                             << true << false;
    QTest::newRow("version naming a path")
            << FakeHttpServer::answer(200, "1.9/../../evil") << R::NotAVersion << "" << true << false;
    QTest::newRow("404 page") << FakeHttpServer::answer(404, "Not Found") << R::NotAVersion << "" << true
                              << false;
    // The status is looked at before the body, so a version on an error page offers nothing. The
    // server did answer, though, so the day is recorded.
    QTest::newRow("404 page holding a version")
            << FakeHttpServer::answer(404, "9.9.9") << R::NotAVersion << "" << true << false;
    // Without a content length the header does not reveal the size, so the check has to count what
    // it receives.
    Response endless;
    endless.mode = Response::Endless;
    endless.contentLength = false;
    // Cut off past a version's length, not kept whole until it ends.
    QTest::newRow("endless body") << endless << R::NotAVersion << "" << true << false;
    // An empty body ranks with a lost connection and not with garbage: nothing is recorded and the
    // same day can be tried again.
    QTest::newRow("empty body") << FakeHttpServer::answer(200, "") << R::NoAnswer << "" << false << false;
    QTest::newRow("closed connection") << closing() << R::NoAnswer << "" << false << false;
}

void TestVersionCheck::answers()
{
    QFETCH(Response, response);
    QFETCH(VersionCheck::Result, result);
    QFETCH(QString, version);
    QFETCH(bool, recorded);
    QFETCH(bool, updateToDo);

    // Declared before the check and so destroyed after it: the directory must still exist while
    // the check can write its record there.
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kVersionPath, response);

    VersionCheck check;
    check.setServerHost(QString::fromLatin1(server.baseUrl()));
    check.setStateFile(VersionCheck::stateFileIn(dir.path()));
    check.setClock([] { return kNow; });
    QVERIFY(check.isConfigured());
    // No state file exists yet, and a check that has never been recorded is due.
    QVERIFY(check.isDue());

    const QList<QVariant> args = runCheck(check);
    QCOMPARE(args.size(), 2);
    // Far more than a version needs, because the server can go on filling the socket buffers until
    // it notices that the client has stopped. The limit only has to tell a cut-off from reading
    // without end.
    QVERIFY2(server.endlessBytes() < 64 * 1024 * 1024, qPrintable(QString::number(server.endlessBytes())));
    QCOMPARE(args.at(0).value<VersionCheck::Result>(), result);
    QCOMPARE(args.at(1).toString(), version);
    // The version is kept for a newer one only; after the other results it is empty, in the signal
    // and here.
    QCOMPARE(check.getAvailableVersion(), version);
    // (A closed connection may be retried once by the network layer.)
    QVERIFY(!server.requests().isEmpty());
    // Both counts grow with a retry, so the comparison holds for one request or two and fails only
    // if another path was asked for.
    QCOMPARE(server.requestCount(kVersionPath), server.requests().size());

    // The signal does not mean that the record is on disk, so reading the file before this could
    // find the old state.
    QVERIFY(check.waitForRecord(kWait));
    QSettings state(dir.filePath("Gravelwick.ini"), QSettings::IniFormat);
    if (recorded) {
        // The day is stored as its midnight: a check at 14:30 is recorded as 00:00 of the same
        // date.
        QCOMPARE(state.value("checkedVersion").toDateTime(), QDateTime(kNow.date(), QTime(0, 0)));
        QCOMPARE(state.value("updateToDo").toBool(), updateToDo);
    } else {
        QVERIFY(!state.contains("checkedVersion"));
        QVERIFY(!state.contains("updateToDo"));
        QVERIFY(check.isDue());  // the next start tries again
    }
}

void TestVersionCheck::serverGone()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    // Taken while the server listens, since the address holds its port. After close() nothing
    // should accept connections there, so the check meets a refused connection and not a slow
    // answer.
    const QByteArray base = server.baseUrl();
    server.close();

    VersionCheck check;
    check.setServerHost(QString::fromLatin1(base));
    check.setStateFile(VersionCheck::stateFileIn(dir.path()));
    const QList<QVariant> args = runCheck(check);
    QCOMPARE(args.size(), 2);
    QCOMPARE(args.at(0).value<VersionCheck::Result>(), VersionCheck::Result::NoAnswer);
    QVERIFY(!QFile::exists(dir.filePath("Gravelwick.ini")));
}

void TestVersionCheck::onceADay()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kVersionPath, FakeHttpServer::answer(200, "1.7.1"));
    QDateTime now = kNow;
    // Each check made here stands for a new start of the program, sharing only the directory and
    // the server. The clock holds now by reference, so assigning to now moves the time for a check
    // that already exists.
    auto make = [&](VersionCheck& check) {
        check.setServerHost(QString::fromLatin1(server.baseUrl()));
        check.setStateFile(VersionCheck::stateFileIn(dir.path()));
        check.setClock([&now] { return now; });
    };
    {
        VersionCheck first;
        make(first);
        QCOMPARE(runCheck(first).size(), 2);
    }
    {
        // 14:30 and nine hours is 23:30, still the same date. The first check has been destroyed
        // by now without a waitForRecord(), so its record has to be readable once it is gone.
        now = kNow.addSecs(9 * 3600);  // later the same day
        VersionCheck again;
        make(again);
        QVERIFY(!again.isDue());
        QVERIFY(!again.startIfDue());
    }
    QCOMPARE(server.requestCount(kVersionPath), 1);
    {
        // Only nine and a half hours after the first check: the change of date makes a check due,
        // not the passing of 24 hours.
        now = QDateTime(kNow.date().addDays(1), QTime(0, 0, 1));  // just after midnight
        VersionCheck nextDay;
        make(nextDay);
        QVERIFY(nextDay.isDue());
        QCOMPARE(runCheck(nextDay).size(), 2);
    }
    QCOMPARE(server.requestCount(kVersionPath), 2);
}

// Unlike the 1.7.1 in onceADay(), the answer 1.8 leaves updateToDo set, and that makes the second
// run due although the date has not changed. Both runs must therefore reach the server.
void TestVersionCheck::updateToDoAsksAgainTheSameDay()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kVersionPath, FakeHttpServer::answer(200, "1.8"));
    for (int run = 0; run < 2; ++run) {
        VersionCheck check;
        check.setServerHost(QString::fromLatin1(server.baseUrl()));
        check.setStateFile(VersionCheck::stateFileIn(dir.path()));
        check.setClock([] { return kNow; });
        QVERIFY(check.isDue());
        const QList<QVariant> args = runCheck(check);
        QCOMPARE(args.size(), 2);
        QCOMPARE(args.at(0).value<VersionCheck::Result>(), VersionCheck::Result::Newer);
    }
    QCOMPARE(server.requestCount(kVersionPath), 2);
}

void TestVersionCheck::recordLeavesTheWindowRunning()
{
    QTemporaryDir dir;
    const QString iniPath = VersionCheck::stateFileIn(dir.path());
    {
        // An earlier day's answer that announced an update, and the layout.
        QSettings earlier(iniPath, QSettings::IniFormat);
        // The values start out opposite to what the answer must leave: an old date and a pending
        // update. The inner scope matters, as QSettings writes the file at the latest when it is
        // destroyed, before the check reads it.
        earlier.setValue("checkedVersion", QDateTime(kNow.date().addDays(-3), QTime(0, 0)));
        earlier.setValue("updateToDo", true);
        earlier.setValue("mainWindowState", QByteArray("layout"));
    }
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kVersionPath, FakeHttpServer::answer(200, "1.7.1"));
    VersionCheck check;
    check.setServerHost(QString::fromLatin1(server.baseUrl()));
    check.setStateFile(iniPath);
    check.setClock([] { return kNow; });
    QVERIFY(check.isDue());

    // The hold has to be in place before the check starts, or the record could be written before
    // the test looks. The guard releases it even when a failing QCOMPARE returns early, and being
    // declared after check it runs before that object is destroyed, which could otherwise be left
    // with a blocked write.
    HeldWrite::instance().hold(QFile::encodeName(dir.path()));
    const auto released = qScopeGuard([] { HeldWrite::instance().release(); });
    HeldWriteTicks ticks;
    const QList<QVariant> args = runCheck(check);
    QCOMPARE(args.size(), 2);
    QCOMPARE(args.at(0).value<VersionCheck::Result>(), VersionCheck::Result::NotNewer);
    // The window's events go on while the disk keeps the record waiting.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, kWait);
    // Shows that the record was still pending after the ticks were counted. Without this line, a
    // write that had finished early would pass the test as well.
    QVERIFY(HeldWrite::instance().waiting());
    QVERIFY(!HeldWrite::instance().heldOnGuiThread());

    // Must come before waitForRecord(), which would otherwise sit out its time-out. The guard
    // calls release() a second time at the end.
    HeldWrite::instance().release();
    QVERIFY(check.waitForRecord(kWait));
    QSettings state(iniPath, QSettings::IniFormat);
    QCOMPARE(state.value("checkedVersion").toDateTime(), QDateTime(kNow.date(), QTime(0, 0)));
    QCOMPARE(state.value("updateToDo").toBool(), false);
    // The record replaces its own two keys and leaves the window layout in the same file as it
    // was.
    QCOMPARE(state.value("mainWindowState").toByteArray(), QByteArray("layout"));
    // Needs both new values: with the old date or with updateToDo still true, a check would be due
    // again.
    QVERIFY(!check.isDue());
}

void TestVersionCheck::noHostNoRequest()
{
    QTemporaryDir dir;
    VersionCheck check;
    check.setStateFile(VersionCheck::stateFileIn(dir.path()));
    // One object goes through all the settings, so each refusal must leave it idle for the next.
    // An empty setting turns the check off, and the two addresses have schemes that are not
    // accepted.
    for (const QString& setting :
         {QString(), QStringLiteral("file:///etc"), QStringLiteral("ftp://127.0.0.1")}) {
        check.setServerHost(setting);
        QVERIFY2(!check.isConfigured(), qPrintable(setting));
        QVERIFY(!check.startIfDue());
        QVERIFY(!check.isRunning());
    }
    QVERIFY(!QFile::exists(dir.filePath("Gravelwick.ini")));
}

// Uses its own spy because runCheck() covers one start only, while this test tries again during
// and after the request. The answer is a newer version, which leaves a check due on the same day,
// so the last refusal comes from the object having answered already and not from the date.
void TestVersionCheck::onlyOneAnswer()
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kVersionPath, FakeHttpServer::answer(200, "1.8"));
    VersionCheck check;
    check.setServerHost(QString::fromLatin1(server.baseUrl()));
    check.setStateFile(VersionCheck::stateFileIn(dir.path()));
    QSignalSpy spy(&check, &VersionCheck::signalVersionChecked);
    QVERIFY(check.startIfDue());
    QVERIFY(!check.startIfDue());  // one on its way
    QVERIFY(spy.wait(kWait));
    QVERIFY(!check.startIfDue());  // answered once: never again in this run
    QCOMPARE(spy.size(), 1);
    QCOMPARE(server.requestCount(kVersionPath), 1);
}

void TestVersionCheck::slowServerGivesNoAnswer_data()
{
    // The mode travels as an int, a type QtTest columns know without registration, and is cast
    // back in the test.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("silent") << int(Response::Stall) << 300;
    // A byte every 50 ms is never the silence the time-out looks for: the
    // answer as a whole must come within it.
    QTest::newRow("a byte now and then") << int(Response::Trickle) << 1000;
}

void TestVersionCheck::slowServerGivesNoAnswer()
{
    QFETCH(int, mode);
    QFETCH(int, timeoutMs);
    QTemporaryDir dir;
    FakeHttpServer server;
    QVERIFY(server.listen());
    // The body would count as newer if it were accepted, so NoAnswer can only mean that the check
    // gave up. Its time-outs of 300 and 1000 ms are far below kWait, which leaves the test time to
    // receive the signal.
    Response slow = FakeHttpServer::answer(200, "1.8.0");
    slow.mode = Response::Mode(mode);
    slow.trickleMs = 50;
    server.setResponse(kVersionPath, slow);
    VersionCheck check;
    check.setServerHost(QString::fromLatin1(server.baseUrl()));
    check.setStateFile(VersionCheck::stateFileIn(dir.path()));
    check.setTimeout(timeoutMs);
    const QList<QVariant> args = runCheck(check);
    QCOMPARE(args.size(), 2);
    QCOMPARE(args.at(0).value<VersionCheck::Result>(), VersionCheck::Result::NoAnswer);
    QVERIFY(!check.isRunning());
    QVERIFY(!QFile::exists(dir.filePath("Gravelwick.ini")));
}

// Both servers offer the same 1.8.0, so the certificate decides between NoAnswer and Newer. The
// second half also shows that the refusal in the first is not simply TLS failing altogether.
void TestVersionCheck::tlsIsVerified()
{
    QTemporaryDir dir;
    TestCertificates certs;
    if (!certs.generate(dir.path()))
        QSKIP(qPrintable(certs.errorText));
    // Done before both cases, so the first server is refused even though a test CA is trusted by
    // then.
    QVERIFY(certs.trustCa());

    // Untrusted certificate: the answer is refused, nothing recorded.
    {
        FakeHttpServer server;
        server.setTls(certs.untrustedCertFile, certs.untrustedKeyFile);
        QVERIFY(server.listen());
        server.setResponse(kVersionPath, FakeHttpServer::answer(200, "1.8.0"));
        VersionCheck check;
        check.setServerHost(QString::fromLatin1(server.baseUrl()));
        check.setStateFile(VersionCheck::stateFileIn(dir.path()));
        const QList<QVariant> args = runCheck(check);
        QCOMPARE(args.size(), 2);
        QCOMPARE(args.at(0).value<VersionCheck::Result>(), VersionCheck::Result::NoAnswer);
        QVERIFY(!QFile::exists(dir.filePath("Gravelwick.ini")));
    }
    // A certificate of the trusted CA for this host: answered.
    {
        // Can use the same directory because the refused answer recorded nothing, so a check is
        // still due.
        FakeHttpServer server;
        server.setTls(certs.serverCertFile, certs.serverKeyFile);
        QVERIFY(server.listen());
        server.setResponse(kVersionPath, FakeHttpServer::answer(200, "1.8.0"));
        VersionCheck check;
        // The bare host setting is reached over https.
        check.setServerHost(QStringLiteral("127.0.0.1:%1").arg(server.port()));
        check.setStateFile(VersionCheck::stateFileIn(dir.path()));
        const QList<QVariant> args = runCheck(check);
        QCOMPARE(args.size(), 2);
        QCOMPARE(args.at(0).value<VersionCheck::Result>(), VersionCheck::Result::Newer);
    }
}

QTEST_GUILESS_MAIN(TestVersionCheck)
#include "tst_versioncheck.moc"
