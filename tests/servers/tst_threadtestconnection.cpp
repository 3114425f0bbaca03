// The connection test thread: one attempt with the engine's client against
// the fake NNTP server (greetings, login answers, a refused port, TLS with
// the test CA, an untrusted certificate and its pin, a stall cut short).
#include "ClosedPort.h"
#include "FakeNntpEvents.h"
#include "FakeNntpServer.h"
#include "SilentListener.h"
#include "TestCertificates.h"
#include "engine/NntpServer.h"
#include "servers/ThreadTestConnection.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults stand for a thread that reported nothing, so a missing signal shows up as ends == 0
// and not as a stale result.
struct Outcome
{
    // False when the first bounded wait ran out, even though runAttempt() then stops and joins the
    // thread.
    bool ended = false;
    int ends = 0;
    bool ok = false;
    QString error;
    QByteArray untrusted;
};

// Runs one test thread to its end (bounded) and collects what it reported.
Outcome runAttempt(NntpServer& server)
{
    Outcome o;
    ThreadTestConnection thread;
    thread.setTimeout(5000);
    thread.setServer(&server);
    // A QSignalSpy records in the thread that emits, so no event loop has to run here. Both spies
    // must exist before start(), or an early report would be lost, and they are read only once the
    // thread has been joined.
    QSignalSpy end(&thread, &ThreadTestConnection::signalEndOfThread);
    QSignalSpy cert(&thread, &ThreadTestConnection::signalUntrustedCertificate);
    thread.start();
    // Four times the 5 s time-out set above: only an attempt that ignores its time-out reaches
    // this bound.
    o.ended = thread.wait(20000);
    if (!o.ended) {
        // A QThread must not be destroyed while it runs, so the overdue thread is joined without a
        // limit before the locals go. The caller still fails on ended.
        thread.requestStop();
        thread.wait();
    }
    o.ends = end.size();
    // first() needs a non-empty list; with no report, ok and error keep their defaults.
    if (!end.isEmpty()) {
        o.ok = end.first().at(0).toBool();
        o.error = end.first().at(1).toString();
    }
    if (!cert.isEmpty())
        o.untrusted = cert.first().at(0).toByteArray();
    return o;
}

// SHA-256 over the DER form, the value tls() stores as the server's pin. A file that cannot be
// opened gives an empty array.
QByteArray certDigest(const QString& pemFile)
{
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QSslCertificate(f.readAll(), QSsl::Pem).digest(QCryptographicHash::Sha256);
}

// The binary form of the PEM file, to compare byte for byte with what signalUntrustedCertificate
// carried.
QByteArray certDer(const QString& pemFile)
{
    QFile f(pemFile);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QSslCertificate(f.readAll(), QSsl::Pem).toDer();
}

}  // namespace

// Each test builds its own fake server, NntpServer and thread; only the certificates and their
// directory are shared, and Qt Test runs initTestCase() before the rest. A function ending in
// _data supplies the rows for the test of the same name.
class TestThreadTestConnection : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    TestCertificates certs;
    bool certsOk = false;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The environment belongs to the whole process, so this is set before the first connection
        // thread starts.
        qputenv("GRAVELWICK_PROGRAM_DIR", dir.path().toLocal8Bit());
        certsOk = certs.generate(dir.path());
        QVERIFY2(certsOk, qPrintable(certs.errorText));
        QVERIFY(certs.trustCa());
    }

    // An empty passReply leaves the answer to the fake's own credential check. "481" gets its
    // refusal that way, from a wrong password, while "482" and "502" send the right password and
    // have the reply replaced.
    void answers_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("passReply");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("no-login") << QByteArray("200 ready\r\n") << QString() << QString() << QByteArray()
                                  << true << QString();
        QTest::newRow("login") << QByteArray("201 ready\r\n") << "bob"
                               << "secret" << QByteArray() << true << QString();
        QTest::newRow("481") << QByteArray("200 ready\r\n") << "bob"
                             << "wrong" << QByteArray() << false
                             << "Error: Authentication failed/rejected (481)";
        QTest::newRow("482") << QByteArray("200 ready\r\n") << "bob"
                             << "secret" << QByteArray("482 out of sequence\r\n") << false
                             << "Error: Authentication failed - commands issued out of sequence (482)";
        QTest::newRow("502") << QByteArray("200 ready\r\n") << "bob"
                             << "secret" << QByteArray("502 not for you\r\n") << false
                             << "Error: Command unavailable (502)";
        // The error repeats the server's line with its CR LF, because answers() compares the whole
        // text.
        QTest::newRow("greeting-refused") << QByteArray("502 go away\r\n") << QString() << QString()
                                          << QByteArray() << false << "Error: 502 go away\r\n";
    }

    void answers()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QByteArray, passReply);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        fake.setGreeting(greeting);
        fake.setCredentials("bob", "secret");
        if (!passReply.isEmpty())
            fake.setReply("AUTHINFO PASS", passReply);
        NntpServer server;
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = fake.port();
        server.login = login;
        server.password = password;
        const Outcome o = runAttempt(server);
        QVERIFY(o.ended);
        // Exactly one report for each attempt: a second one would fail here even if the first was
        // right.
        QCOMPARE(o.ends, 1);
        QCOMPARE(o.ok, ok);
        QCOMPARE(o.error, error);
        QVERIFY(o.untrusted.isEmpty());
        if (ok) {
            // Logged in exactly when asked to, and the connection is closed
            // right after the report.
            QCOMPARE(fake.commands().contains("HELP"), login.isEmpty());
            // With login "bob" the log must hold the USER command and no HELP; with an empty login
            // it is the other way round.
            QCOMPARE(fake.commands().contains("AUTHINFO USER bob"), !login.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(sawEvent(fake, "close"), 5000);
        }
    }

    void refusedPort()
    {
        const quint16 port = closedLoopbackPort();
        QVERIFY(port != 0);
        NntpServer server;
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = port;
        const Outcome o = runAttempt(server);
        QVERIFY(o.ended);
        QCOMPARE(o.ends, 1);
        QVERIFY(!o.ok);
        // Only one word is matched, since the rest of the text may vary with the platform.
        QVERIFY2(o.error.contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(o.error));
    }

    void tls_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("pin");  // whose digest the server carries
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("offered");  // the certificate is handed up to be trusted
        QTest::newRow("test-ca") << "server" << QString() << true << QString() << false;
        QTest::newRow("untrusted") << "untrusted" << QString() << false << "self signed" << true;
        QTest::newRow("untrusted-pinned") << "untrusted"
                                          << "untrusted" << true << QString() << false;
        // A pin counts only for its own certificate: with the digest of "server" the attempt fails
        // as if unpinned, and the certificate is still offered.
        QTest::newRow("untrusted-other-pin") << "untrusted"
                                             << "server" << false << "self signed" << true;
        // A pin forgives the missing CA only: the host name still counts.
        QTest::newRow("other-name-pinned") << "othername"
                                           << "othername" << false << "host name" << false;
    }

    void tls()
    {
        QFETCH(QString, cert);
        QFETCH(QString, pin);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QFETCH(bool, offered);
        QVERIFY(certsOk);
        const QHash<QString, QPair<QString, QString>> files = {
                {QStringLiteral("server"), {certs.serverCertFile, certs.serverKeyFile}},
                {QStringLiteral("untrusted"), {certs.untrustedCertFile, certs.untrustedKeyFile}},
                {QStringLiteral("othername"), {certs.otherNameCertFile, certs.otherNameKeyFile}}};
        FakeNntpServer fake;
        QVERIFY(fake.listenTls(files[cert].first, files[cert].second));
        NntpServer server;
        server.serverAddress = QStringLiteral("localhost");
        server.serverPort = fake.port();
        server.isSsl = true;
        if (!pin.isEmpty())
            server.pinnedCertificate = certDigest(files[pin].first);
        const Outcome o = runAttempt(server);
        QVERIFY(o.ended);
        QCOMPARE(o.ends, 1);
        QCOMPARE(o.ok, ok);
        if (!ok) {
            // OpenSSL releases differ in spelling, "self signed" or "self-signed", so both forms
            // are accepted. The replacement works on a copy, as error is still needed with its
            // spaces.
            const QString dashed = QString(error).replace(QLatin1Char(' '), QLatin1Char('-'));
            QVERIFY2(o.error.contains(error, Qt::CaseInsensitive) ||
                             o.error.contains(dashed, Qt::CaseInsensitive),
                     qPrintable(o.error));
            // The attempt must fail before any NNTP command goes out, so no login could reach a
            // server that was not accepted.
            QVERIFY(fake.commands().isEmpty());
        } else {
            QVERIFY(o.error.isEmpty());
        }
        // Checked on success too: an accepted certificate, pinned or signed by the CA, must not be
        // offered.
        QCOMPARE(o.untrusted, offered ? certDer(files[cert].first) : QByteArray());
    }

    // Without TLS the client waits for the greeting line; with TLS it already waits for the
    // server's part of the handshake.
    void stopEndsStall_data()
    {
        QTest::addColumn<bool>("ssl");
        QTest::newRow("greeting") << false;
        QTest::newRow("tls-handshake") << true;
    }

    // A server that accepts and never answers: the user's stop ends the
    // attempt well inside the client's time-out, and the thread is joined.
    void stopEndsStall()
    {
        QFETCH(bool, ssl);
        SilentListener silent;
        QVERIFY(silent.isListening());
        NntpServer server;
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = silent.port();
        server.isSsl = ssl;
        ThreadTestConnection thread;
        thread.setServer(&server);  // the 30 s default time-out
        QSignalSpy end(&thread, &ThreadTestConnection::signalEndOfThread);
        thread.start();
        // Gives the thread time to connect and block, so that the stop meets a stalled attempt and
        // not one that has yet to begin.
        QTest::qWait(300);
        QVERIFY(thread.isRunning());
        thread.requestStop();
        const bool joined = thread.wait(3000);
        // QVERIFY returns from the test on failure and would destroy a running thread. 60 s
        // outlasts the 30 s time-out, so the thread can end first.
        if (!joined)
            thread.wait(60000);  // let the old behaviour run out before failing
        QVERIFY(joined);
        // A stopped attempt still reports once, as a failure with its own text, so a listener is
        // not left waiting.
        QCOMPARE(end.size(), 1);
        QCOMPARE(end.first().at(0).toBool(), false);
        QCOMPARE(end.first().at(1).toString(), QStringLiteral("Stopping connections"));
    }

    // The thread works on its own copy: the caller's server may go at once.
    void copiesTheServer()
    {
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        fake.setCredentials("bob", "secret");
        ThreadTestConnection thread;
        thread.setTimeout(5000);
        {
            // Destroyed at the end of this block, before start(): the address, port and login used
            // later can only come from what setServer() copied.
            NntpServer server;
            server.serverAddress = QStringLiteral("127.0.0.1");
            server.serverPort = fake.port();
            server.login = QStringLiteral("bob");
            server.password = QStringLiteral("secret");
            thread.setServer(&server);
        }
        QSignalSpy end(&thread, &ThreadTestConnection::signalEndOfThread);
        thread.start();
        QVERIFY(thread.wait(20000));
        QCOMPARE(end.size(), 1);
        // Success also shows that the password survived, since the fake accepts only bob with
        // "secret".
        QVERIFY2(end.first().at(0).toBool(), qPrintable(end.first().at(1).toString()));
    }
};

// Runs under a QCoreApplication, so no display is needed, yet qWait and the QTRY macros still have
// an event loop to turn.
QTEST_GUILESS_MAIN(TestThreadTestConnection)
#include "tst_threadtestconnection.moc"
