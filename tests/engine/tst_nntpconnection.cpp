// NntpConnection against the in-process fake server: greetings, logins,
// article transfer in both modes, faults on the wire, TLS and the other
// commands.
#include "FakeHttpProxy.h"
#include "FakeNntpServer.h"
#include "GatedWrite.h"
#include "LineRecorder.h"
#include "RawArticle.h"
#include "SilentListener.h"
#include "TestCertificates.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/ConnectGate.h"
#include "engine/NntpBodyReader.h"
#include "engine/NntpConnection.h"
#include "engine/NntpLineReader.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/OutputFileWriter.h"
#include "engine/PipelineSupport.h"
#include "engine/TlsChannel.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// Short, so that the silence cases stay quick; still well above loopback latency.
constexpr int kShortTimeout = 1500;

QList<QByteArray> parts(const char* text)
{
    QList<QByteArray> out;
    for (const QByteArray& p : QByteArray(text).split('|'))
        if (!p.isEmpty())
            out << p;
    return out;
}

// Yenc-looking lines of random bytes, with the awkward characters kept.
QByteArray randomBody(int lines, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray out;
    for (int i = 0; i < lines; ++i) {
        QByteArray line;
        for (int j = 0; j < 128; ++j) {
            char c = char(rng.bounded(256));
            if (c == '\r' || c == '\n')
                c = '=';
            line += c;
        }
        if (i % 7 == 0)
            line.prepend("..");
        else if (i % 5 == 0)
            line.prepend('.');
        out += line + "\r\n";
    }
    return out;
}

// A connection whose article decoder is the test's.
class PlayedDecoderConnection : public NntpConnection
{
public:
    using Decode = std::function<NntpSegmentDecoder::Result(
            const QByteArray& article, QByteArray* data, QString* name, quint64* partOffset, QString* error)>;
    explicit PlayedDecoderConnection(Decode decode) : played(std::move(decode)) {}

protected:
    NntpSegmentDecoder::Result decodeArticle(const QByteArray& article, QByteArray* data, const QString&,
                                             QString* name, quint64* partOffset, QString* error,
                                             NntpSegmentDecoder::Carry*) override
    {
        return played(article, data, name, partOffset, error);
    }

private:
    Decode played;
};

}  // namespace

class TestNntpConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsAreNormalised();
    void greeting_data();
    void greetingWaitIsMeasured_data();
    void greetingWaitIsMeasured();
    void greeting();
    void emptyHostFailsWithoutNetwork();
    void noLoginProbesWithHelp_data();
    void noLoginProbesWithHelp();
    void login_data();
    void login();
    void loginBytesOnTheWire_data();
    void loginBytesOnTheWire();
    void lineBreaksAreRefused_data();
    void lineBreaksAreRefused();
    void dotStuffingUndoneAtEveryPosition();
    void bodyToTempFile_data();
    void bodyToTempFile();
    void bodyCommandForm_data();
    void bodyCommandForm();
    void missingArticle_data();
    void missingArticle();
    void dropMidBody_data();
    void dropMidBody();
    void stallTimesOut_data();
    void stallTimesOut();
    void stopEndsTransfer();
    void bodyInMemory_data();
    void bodyInMemory();
    void inMemoryOutputFolderFails();
    void yencDecodedAsItArrives_data();
    void yencDecodedAsItArrives();
    void speedAverage();
    void speedLimitHolds_data();
    void speedLimitHolds();
    void tls_data();
    void tls();
    void tlsTrustFollowsDefaultConfiguration();
    void tlsSessionResumed_data();
    void tlsSessionResumed();
    void otherCommands();
    void commandsNeedLogin();
    void listCutShortFails();
    void stopEndsStalledConnect_data();
    void stopEndsStalledConnect();
    void stalledServerDelaysNoOther_data();
    void stalledServerDelaysNoOther();
    void bodyBeyondDeclaredSize_data();
    void bodyBeyondDeclaredSize();
    void wholeArticleHeldInTheRoomItsSizeNeeds_data();
    void wholeArticleHeldInTheRoomItsSizeNeeds();
    void rawBodyWrittenAsItArrives_data();
    void rawBodyWrittenAsItArrives();
    void rawBodyWriteFailureKeepsStep();
    void proxyIsFollowedWithItsLogin_data();
    void proxyIsFollowedWithItsLogin();
    void endlessReplyLineIsCut();
    void endlessListingIsCut_data();
    void endlessListingIsCut();
    void pipelinedRepliesReadInOrder_data();
    void pipelinedRepliesReadInOrder();
    void serverRefusingPipelining_data();
    void serverRefusingPipelining();
    void provenServerKeepsPipeliningAfterDrop();
    void laterConnectionStartsAtLearntDepth();
    void provenServerTakesDeepPipeline_data();
    void provenServerTakesDeepPipeline();
    void probeGoesWithFirstRequests_data();
    void probeGoesWithFirstRequests();
    void probeRoundTripSetsDepth();
    void slowGreetingDeepensFirstBatch_data();
    void slowGreetingDeepensFirstBatch();
    void repliesReadAfterEventLoopRan();

private:
    std::unique_ptr<FakeNntpServer> startServer(bool tls = false);
    void stallStages();
    bool pointAtStall(const QString& stage, SilentListener& silent, NntpConnection& c);
    bool connectPlain(FakeNntpServer& server, NntpConnection& c, int timeout = kShortTimeout);

    QTemporaryDir m_dir;
    TestCertificates m_certs;
    bool m_certsOk = false;
};

void TestNntpConnection::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", m_dir.path().toLocal8Bit());
    m_certsOk = m_certs.generate(m_dir.path());
    QVERIFY2(m_certsOk, qPrintable(m_certs.errorText));
    QVERIFY(m_certs.trustCa());
}

// A TLS server carries the test CA's certificate; the connection to it
// verifies that as always.
std::unique_ptr<FakeNntpServer> TestNntpConnection::startServer(bool tls)
{
    auto server = std::make_unique<FakeNntpServer>();
    if (tls ? !server->listenTls(m_certs.serverCertFile, m_certs.serverKeyFile) : !server->listen())
        return nullptr;
    server->setProperty("tls", tls);
    return server;
}

namespace {
// The depth a new plain connection to a server not yet proven starts at:
// one request, unless its greeting took long enough to make the server look
// far. On a loaded machine even the loopback server can greet that late.
int untriedStart(const NntpConnection& c)
{
    return c.greetingWaitMs() >= PipelineDepth::kFarSetUpMs ? PipelineDepth::kUntried : 1;
}

// True once the server has answered every command it got (bounded, and
// without running the test thread's event loop, which the connection's
// socket must not meet).
bool answeredAll(const FakeNntpServer& server, int bodies)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        const QList<QByteArray> commands = server.commands();
        const int asked = int(std::count_if(commands.begin(), commands.end(),
                                            [](const QByteArray& c) { return c.startsWith("BODY "); }));
        if (asked >= bodies && server.answered() >= commands.size())
            return true;
        QThread::msleep(2);
    }
    return false;
}
}  // namespace

bool TestNntpConnection::connectPlain(FakeNntpServer& server, NntpConnection& c, int timeout)
{
    c.setSsl(server.property("tls").toBool());
    c.setHost(QStringLiteral("127.0.0.1"));
    c.setPort(server.port());
    c.setTimeout(timeout);
    return c.connectToServer();
}

void TestNntpConnection::settingsAreNormalised()
{
    NntpConnection c;
    QCOMPARE(c.getPort(), 119);
    QCOMPARE(c.getTimeout(), 30000);
    QCOMPARE(c.getState(), int(NntpConnection::StateOk));
    c.setPort(0);
    QCOMPARE(c.getPort(), 119);
    c.setPort(-5);
    QCOMPARE(c.getPort(), 119);
    c.setPort(563);
    QCOMPARE(c.getPort(), 563);
    c.setTimeout(1000);
    QCOMPARE(c.getTimeout(), 30000);
    c.setTimeout(1001);
    QCOMPARE(c.getTimeout(), 1001);
}

void TestNntpConnection::greeting_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<bool>("closed");  // the server closes instead of greeting
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::newRow("200") << QByteArray("200 welcome\r\n") << false << true << QString();
    QTest::newRow("201") << QByteArray("201 no posting\r\n") << false << true << QString();
    QTest::newRow("400") << QByteArray("400 too busy\r\n") << false << false
                         << QStringLiteral("Error: 400 too busy\r\n");
    QTest::newRow("502") << QByteArray("502 go away\r\n") << false << false
                         << QStringLiteral("Error: 502 go away\r\n");
    QTest::newRow("silent") << QByteArray() << false << false
                            << QStringLiteral("Error: no greeting from the server within 2 s");
    QTest::newRow("closed") << QByteArray() << true << false
                            << QStringLiteral("Error: connection closed before the greeting");
    QTest::newRow("garbage") << QByteArray("\x01\xfegarbage\x7f here\r\n") << false << false
                             << QStringLiteral(
                                        "Error: the server's greeting is not NNTP: \"??garbage? here\"");
    QTest::newRow("web server")
            << QByteArray("HTTP/1.1 400 Bad Request\r\n") << false << false
            << QStringLiteral("Error: the server's greeting is not NNTP: \"HTTP/1.1 400 Bad Request\"");
}

void TestNntpConnection::greeting()
{
    QFETCH(QByteArray, greeting);
    QFETCH(bool, closed);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    auto server = startServer();
    QVERIFY(server);
    server->setGreeting(greeting);
    server->setCloseInsteadOfGreeting(closed);
    // Replies cut into single bytes must still be read as whole lines.
    server->setChunkSize(1);
    NntpConnection c;
    QSignalSpy disconnects(&c, &NntpConnection::signalDisconnect);
    QCOMPARE(connectPlain(*server, c), ok);
    QCOMPARE(c.isConnected(), ok);
    QCOMPARE(c.isLoggedIn(), ok);
    if (!ok) {
        QCOMPARE(c.getLastError(), error);
        QCOMPARE(c.getState(), int(NntpConnection::StateOk));
        QVERIFY(disconnects.count() >= 2);
    }
}

void TestNntpConnection::greetingWaitIsMeasured_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("delayMs");  // before the greeting; -1: the server closes instead
    QTest::newRow("plain, at once") << false << 0;
    QTest::newRow("plain, slow") << false << int(ConnectGate::kSlowGreetingMs) + 300;
    QTest::newRow("plain, closed") << false << -1;
    QTest::newRow("tls, at once") << true << 0;
    QTest::newRow("tls, slow") << true << int(ConnectGate::kSlowGreetingMs) + 300;
    QTest::newRow("tls, closed") << true << -1;
}

// The wait for the greeting, which tells a server slow to greet, counts from
// the TCP connect (the TLS handshake included) to the greeting; a set-up
// that got no greeting has none.
void TestNntpConnection::greetingWaitIsMeasured()
{
    QFETCH(bool, tls);
    QFETCH(int, delayMs);
    auto server = startServer(tls);
    QVERIFY(server);
    server->setGreetingDelay(qMax(0, delayMs));
    server->setCloseInsteadOfGreeting(delayMs < 0);
    NntpConnection c;
    QCOMPARE(c.greetingWaitMs(), qint64(-1));
    QCOMPARE(connectPlain(*server, c, 5000), delayMs >= 0);
    const qint64 waited = c.greetingWaitMs();
    if (delayMs < 0) {
        QCOMPARE(waited, qint64(-1));
        return;
    }
    QVERIFY2(waited >= delayMs - 5, qPrintable(QString::number(waited)));
    QCOMPARE(waited > ConnectGate::kSlowGreetingMs, delayMs > ConnectGate::kSlowGreetingMs);
    c.disconnectFromServer();
    QCOMPARE(c.greetingWaitMs(), qint64(-1));
}

void TestNntpConnection::emptyHostFailsWithoutNetwork()
{
    NntpConnection c;
    QVERIFY(!c.connectToServer());
    QCOMPARE(c.getLastError(), QStringLiteral("Error: no server name"));
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
    QVERIFY(!c.isConnected());
}

void TestNntpConnection::noLoginProbesWithHelp_data()
{
    QTest::addColumn<QByteArray>("helpReply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::newRow("100") << QByteArray("100 help\r\nline one\r\n.\r\n") << true << QString();
    QTest::newRow("200") << QByteArray("200 help\r\n.\n") << true << QString();
    QTest::newRow("480") << QByteArray("480 authentication required\r\n") << false
                         << QStringLiteral("480 authentication required\r\n");
    QTest::newRow("unterminated") << QByteArray("100 help\r\npartial") << false
                                  << QStringLiteral("Error: not connected");
}

void TestNntpConnection::noLoginProbesWithHelp()
{
    QFETCH(QByteArray, helpReply);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    auto server = startServer();
    QVERIFY(server);
    server->setReply("HELP", helpReply);
    NntpConnection c;
    QCOMPARE(connectPlain(*server, c), ok);
    QCOMPARE(server->commands(), QList<QByteArray>{"HELP"});
    if (!ok) {
        QCOMPARE(c.getLastError(), error);
        QVERIFY(!c.isConnected());
    }
}

void TestNntpConnection::login_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("replies");  // KEY=reply|KEY=reply
    QTest::addColumn<QByteArray>("silent");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("commands");  // expected command lines, '|' separated

    QTest::newRow("user-pass") << "bob"
                               << "secret" << QByteArray() << QByteArray() << true << QString()
                               << QByteArray("AUTHINFO USER bob|AUTHINFO PASS secret");
    QTest::newRow("user-only-281") << "bob"
                                   << "secret" << QByteArray("AUTHINFO USER=281 welcome\r\n") << QByteArray()
                                   << true << QString() << QByteArray("AUTHINFO USER bob");
    QTest::newRow("wrong-password") << "bob"
                                    << "nope" << QByteArray() << QByteArray() << false
                                    << "Error: Authentication failed/rejected (481)"
                                    << QByteArray("AUTHINFO USER bob|AUTHINFO PASS nope");
    QTest::newRow("482") << "bob"
                         << "secret" << QByteArray("AUTHINFO PASS=482 out of sequence\r\n") << QByteArray()
                         << false << "Error: Authentication failed - commands issued out of sequence (482)"
                         << QByteArray("AUTHINFO USER bob|AUTHINFO PASS secret");
    QTest::newRow("502") << "bob"
                         << "secret" << QByteArray("AUTHINFO PASS=502 no\r\n") << QByteArray() << false
                         << "Error: Command unavailable (502)"
                         << QByteArray("AUTHINFO USER bob|AUTHINFO PASS secret");
    QTest::newRow("empty-password") << "bob"
                                    << "" << QByteArray("AUTHINFO PASS=281 fine\r\n") << QByteArray() << false
                                    << "Error: Authentication failed (Password is empty)"
                                    << QByteArray("AUTHINFO USER bob|AUTHINFO PASS ");
    QTest::newRow("empty-login") << ""
                                 << "secret" << QByteArray("AUTHINFO PASS=281 fine\r\n") << QByteArray()
                                 << true << QString() << QByteArray("AUTHINFO USER |AUTHINFO PASS secret");
    QTest::newRow("user-not-381") << "bob"
                                  << "secret" << QByteArray("AUTHINFO USER=502 never\r\n") << QByteArray()
                                  << false << "Error: the server refused AUTHINFO USER: 502 never"
                                  << QByteArray("AUTHINFO USER bob");
    QTest::newRow("generic") << "bob"
                             << "secret"
                             << QByteArray("AUTHINFO PASS=500 what\r\n|AUTHINFO GENERIC=281 ok\r\n")
                             << QByteArray() << true << QString()
                             << QByteArray(
                                        "AUTHINFO USER bob|AUTHINFO PASS secret|AUTHINFO GENERIC bob secret");
    QTest::newRow("simple") << "bob"
                            << "secret" << QByteArray("AUTHINFO PASS=500 what\r\n") << QByteArray() << true
                            << QString()
                            << QByteArray(
                                       "AUTHINFO USER bob|AUTHINFO PASS secret|AUTHINFO GENERIC bob secret|"
                                       "AUTHINFO SIMPLE|bob secret");
    QTest::newRow("simple-rejected") << "bob"
                                     << "wrong"
                                     << QByteArray("AUTHINFO PASS=500 what\r\n|AUTHINFO SIMPLE=350 go\r\n")
                                     << QByteArray() << false << "Error: Authentication failed on server"
                                     << QByteArray("AUTHINFO USER bob|AUTHINFO PASS wrong|"
                                                   "AUTHINFO GENERIC bob wrong|AUTHINFO SIMPLE|bob wrong");
    QTest::newRow("user-silent") << "bob"
                                 << "secret" << QByteArray() << QByteArray("AUTHINFO USER") << false
                                 << "Error: No answer from server while sending AUTHINFO USER command"
                                 << QByteArray("AUTHINFO USER bob");
    QTest::newRow("pass-silent") << "bob"
                                 << "secret" << QByteArray() << QByteArray("AUTHINFO PASS") << false
                                 << "Error: No answer from server while sending AUTHINFO PASS command"
                                 << QByteArray("AUTHINFO USER bob|AUTHINFO PASS secret");
}

void TestNntpConnection::login()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, silent);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, commands);

    auto server = startServer();
    QVERIFY(server);
    server->setCredentials("bob", "secret");
    server->setChunkSize(3);
    for (const QByteArray& r : parts(replies.constData())) {
        const int eq = r.indexOf('=');
        server->setReply(r.left(eq), r.mid(eq + 1));
    }
    if (!silent.isEmpty())
        server->setSilent(silent);
    server->addArticle("a@b", "hello\r\n");

    NntpConnection c;
    c.setLogin(login);
    c.setPassword(password);
    QSignalSpy connects(&c, &NntpConnection::signalConnect);
    QCOMPARE(connectPlain(*server, c), ok);
    QCOMPARE(connects.count(), 1);
    QCOMPARE(server->commands(), parts(commands.constData()));
    if (ok) {
        // A logged-in connection serves BODY.
        QString id = QStringLiteral("a@b");
        const QString path = m_dir.filePath(QStringLiteral("login.raw"));
        QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 1), qPrintable(c.getLastError()));
    } else {
        QCOMPARE(c.getLastError(), error);
        QCOMPARE(c.getState(), int(NntpConnection::StateOk));
        QVERIFY(!c.isConnected());
        QVERIFY(!c.isLoggedIn());
    }
}

void TestNntpConnection::loginBytesOnTheWire_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("replies");  // KEY=reply|KEY=reply
    QTest::addColumn<QByteArray>("commands");
    const QString user = QString::fromUtf8("j\xC3\xBCrgen");                             // Latin-1 letter
    const QString pass = QString::fromUtf8("\xD0\xBF\xD0\xB0\xD1\x80\xF0\x9F\x94\x91");  // Cyrillic, emoji
    const QByteArray u = user.toLatin1();  // as ever: a password stored in Latin-1 still matches
    const QByteArray p = pass.toUtf8();
    QTest::newRow("user-pass") << user << pass << QByteArray()
                               << QByteArray("AUTHINFO USER " + u + "|AUTHINFO PASS " + p);
    QTest::newRow("generic") << user << pass
                             << QByteArray("AUTHINFO PASS=500 what\r\n|AUTHINFO GENERIC=281 ok\r\n")
                             << QByteArray("AUTHINFO USER " + u + "|AUTHINFO PASS " + p +
                                           "|AUTHINFO GENERIC " + u + " " + p);
    QTest::newRow("simple") << user << pass << QByteArray("AUTHINFO PASS=500 what\r\n")
                            << QByteArray("AUTHINFO USER " + u + "|AUTHINFO PASS " + p +
                                          "|AUTHINFO GENERIC " + u + " " + p + "|AUTHINFO SIMPLE|" + u + " " +
                                          p);
}

// A text with letters beyond Latin-1 goes out as UTF-8: none turns into "?"
// (which no server would take). One that fits Latin-1 goes out as before.
void TestNntpConnection::loginBytesOnTheWire()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QByteArray, replies);
    QFETCH(QByteArray, commands);
    auto server = startServer();
    QVERIFY(server);
    server->setCredentials(login.toLatin1(), password.toUtf8());
    for (const QByteArray& r : parts(replies.constData())) {
        const int eq = r.indexOf('=');
        server->setReply(r.left(eq), r.mid(eq + 1));
    }
    NntpConnection c;
    c.setLogin(login);
    c.setPassword(password);
    QVERIFY2(connectPlain(*server, c), qPrintable(c.getLastError()));
    QVERIFY(c.isLoggedIn());
    QCOMPARE(server->commands(), parts(commands.constData()));
}

void TestNntpConnection::lineBreaksAreRefused_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    const QString lf = QStringLiteral("x\nAUTHINFO USER root");
    const QString cr = QStringLiteral("x\rQUIT");
    const QString nul = QStringLiteral("x") + QChar(0) + QStringLiteral("y");
    for (const QString& where :
         {QStringLiteral("login"), QStringLiteral("password"), QStringLiteral("messageId"),
          QStringLiteral("group"), QStringLiteral("stat")}) {
        QTest::newRow(qPrintable(where + "-lf")) << where << lf;
        QTest::newRow(qPrintable(where + "-cr")) << where << cr;
        QTest::newRow(qPrintable(where + "-nul")) << where << nul;
    }
}

void TestNntpConnection::lineBreaksAreRefused()
{
    QFETCH(QString, where);
    QFETCH(QString, text);
    auto server = startServer();
    QVERIFY(server);
    server->setCredentials("bob", "secret");
    NntpConnection c;
    c.setLogin(QStringLiteral("bob"));
    c.setPassword(QStringLiteral("secret"));
    if (where == QLatin1String("login") || where == QLatin1String("password")) {
        (where == QLatin1String("login") ? c.setLogin(text) : c.setPassword(text));
        QVERIFY(!connectPlain(*server, c));
        QVERIFY(c.getLastError().contains(QLatin1String("line break")));
        QCOMPARE(server->connectionCount(), 0);
        return;
    }
    QVERIFY(connectPlain(*server, c));
    server->clearCommands();
    QStringList result;
    QString arg = text;
    if (where == QLatin1String("messageId")) {
        QVERIFY(!c.bodyToTempFile(arg, m_dir.filePath(QStringLiteral("inj.raw")), QString(), 1, 1));
        QCOMPARE(c.getLastError(), QStringLiteral("Error: Message Id is not valid"));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("inj.raw"))));
    } else if (where == QLatin1String("group")) {
        QVERIFY(!c.selectGroup(arg, result));
    } else {
        QVERIFY(!c.stat(arg, result));
    }
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
    QVERIFY(result.isEmpty());
    // Nothing reached the server, and the connection is still usable.
    QTest::qWait(50);
    QVERIFY(server->commands().isEmpty());
    QVERIFY(c.isConnected());
}

// The scan for doubled dots works on many bytes at a time: a doubled dot
// at every position of a block, and runs of them, come out as a byte by
// byte reference says.
void TestNntpConnection::dotStuffingUndoneAtEveryPosition()
{
    const auto reference = [](const QByteArray& in) {
        QByteArray out;
        for (int i = 0; i < in.size(); ++i) {
            out += in.at(i);
            const bool lineStart = i == 0 || in.at(i - 1) == '\n';
            if (lineStart && in.at(i) == '.' && i + 1 < in.size() && in.at(i + 1) == '.')
                ++i;
        }
        return out;
    };
    QRandomGenerator rng(17);
    for (int at = 0; at < 200; ++at) {
        for (const QByteArray& mark :
             {QByteArray("\n.."), QByteArray("\n...\n..\n.."), QByteArray("\n..\n")}) {
            QByteArray body(300, 'x');
            for (char& c : body)
                c = char('a' + rng.bounded(26));
            body.replace(at, mark.size(), mark);
            QByteArray work = body;
            work.resize(NntpConnection::undoDotStuffing(work.data(), work.size()));
            QCOMPARE(work, reference(body));
        }
    }
    QByteArray dots(1000, '.');
    for (int i = 0; i < dots.size(); i += 3)
        dots[i] = '\n';
    QByteArray work = dots;
    work.resize(NntpConnection::undoDotStuffing(work.data(), work.size()));
    QCOMPARE(work, reference(dots));
}

void TestNntpConnection::bodyToTempFile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << QByteArray("line one\r\nline two\r\n") << 0 << false;
    QTest::newRow("dots")
            << QByteArray("..first doubled\r\n.single\r\nmid.dle\r\n..\r\n.\r\n...three\r\nend\r\n") << 0
            << false;
    QTest::newRow("dots-fragmented") << QByteArray("..first\r\n.x\r\n.\r\n..\r\nlast\r\n") << 1 << false;
    // Dot lines across every split of the three bytes "\n..": the dots are
    // undone piece by piece as the body arrives.
    for (int chunk : {2, 3, 5, 7})
        QTest::newRow(qPrintable(QStringLiteral("dots-in-pieces-of-%1").arg(chunk)))
                << QByteArray("..a\r\n..\r\n...\r\nb.\r\n..c..\r\n.\r\n\r\n..\r\n....d\r\n..\r\n") << chunk
                << false;
    QTest::newRow("empty") << QByteArray() << 0 << false;
    QTest::newRow("empty-fragmented") << QByteArray() << 1 << false;
    QTest::newRow("binary-nul") << QByteArray("a\0b\xff\xfe=\r\n\0\0\r\n", 12) << 2 << false;
    QTest::newRow("terminator-lookalikes") << QByteArray("x\r\n.\r\n.y\r\n\r\n.\r\nz\r\n") << 4 << false;
    QTest::newRow("large") << randomBody(20000, 7) << 0 << false;
    QTest::newRow("medium-fragmented") << randomBody(60, 11) << 1 << false;
    // The same over TLS: replies and bodies share records, bodies span many.
    QTest::newRow("tls-dots-fragmented") << QByteArray("..first\r\n.x\r\n.\r\n..\r\nlast\r\n") << 1 << true;
    QTest::newRow("tls-empty") << QByteArray() << 0 << true;
    QTest::newRow("tls-terminator-lookalikes") << QByteArray("x\r\n.\r\n.y\r\n\r\n.\r\nz\r\n") << 4 << true;
    QTest::newRow("tls-large") << randomBody(20000, 7) << 0 << true;
    QTest::newRow("tls-large-fragmented") << randomBody(3000, 9) << 1000 << true;
}

void TestNntpConnection::bodyToTempFile()
{
    QFETCH(QByteArray, body);
    QFETCH(int, chunk);
    QFETCH(bool, tls);
    auto server = startServer(tls);
    QVERIFY(server);
    server->addArticle("part1@example.test", body);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    server->setChunkSize(chunk);
    const QString path = m_dir.filePath(QStringLiteral("body.raw"));
    QFile::remove(path);
    // An existing file is replaced.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000000, 'x'));
    old.close();

    QSignalSpy bodies(&c, &NntpConnection::signalBody);
    QString id = QStringLiteral("  part1@example.test ");
    QVERIFY2(c.bodyToTempFile(id, path, QStringLiteral("file.bin"), 3, 9), qPrintable(c.getLastError()));
    QCOMPARE(id, QStringLiteral("part1@example.test"));
    QCOMPARE(c.getState(), int(NntpConnection::StateOk));
    bool ok = false;
    const QByteArray stored = readRawArticle(path, &ok);
    QVERIFY(ok);
    QCOMPARE(stored.size(), body.size());
    QVERIFY(stored == body);
    QCOMPARE(bodies.count(), 1);
    QCOMPARE(bodies.at(0).at(0).toString(), QStringLiteral("file.bin, 3/9"));

    // The connection is ready for the next article.
    server->setChunkSize(0);
    QString again = QStringLiteral("part1@example.test");
    QVERIFY(c.bodyToTempFile(again, path, QString(), 3, -1));
    QCOMPARE(bodies.at(1).at(0).toString(), QStringLiteral("part1@example.test"));
    QVERIFY(readRawArticle(path, &ok) == body);
}

void TestNntpConnection::bodyCommandForm_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("number") << "12345" << QByteArray("BODY 12345");
    QTest::newRow("message-id") << "abc$1@host.test" << QByteArray("BODY <abc$1@host.test>");
    QTest::newRow("bracketed") << "<abc@host.test>" << QByteArray("BODY <abc@host.test>");
    QTest::newRow("padded-number") << " 77 " << QByteArray("BODY 77");
}

void TestNntpConnection::bodyCommandForm()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, sent);
    auto server = startServer();
    QVERIFY(server);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    server->clearCommands();
    c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("form.raw")), QString(), 1, 1);
    QCOMPARE(server->commands(), QList<QByteArray>{sent});

    // Blanks only: refused before anything is sent.
    server->clearCommands();
    QString blank = QStringLiteral("   ");
    QVERIFY(!c.bodyToTempFile(blank, m_dir.filePath(QStringLiteral("form.raw")), QString(), 1, 1));
    QCOMPARE(c.getLastError(), QStringLiteral("Error: Message Id is not valid"));
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
    QTest::qWait(30);
    QVERIFY(server->commands().isEmpty());
}

void TestNntpConnection::missingArticle_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("reply");
    QTest::newRow("430") << "gone@example.test"
                         << "430 no such article\r\n";
    QTest::newRow("423") << "999"
                         << "423 no article with that number\r\n";
}

void TestNntpConnection::missingArticle()
{
    QFETCH(QString, id);
    QFETCH(QString, reply);
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("there@example.test", "present\r\n", 5);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    const QString path = m_dir.filePath(QStringLiteral("missing.raw"));
    QVERIFY(!c.bodyToTempFile(id, path, QString(), 1, 1));
    QCOMPARE(c.getLastError(), reply);
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
    QVERIFY(!QFile::exists(path));
    QVERIFY(c.isConnected());
    // Still usable, by number too.
    QString five = QStringLiteral("5");
    QVERIFY2(c.bodyToTempFile(five, path, QString(), 1, 1), qPrintable(c.getLastError()));
    bool ok = false;
    QCOMPARE(readRawArticle(path, &ok), QByteArray("present\r\n"));
}

void TestNntpConnection::dropMidBody_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("tls") << true;
}

void TestNntpConnection::dropMidBody()
{
    QFETCH(bool, tls);
    auto server = startServer(tls);
    QVERIFY(server);
    server->addArticle("a@b", randomBody(200, 3));
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 10000));
    server->setBodyFault(FakeNntpServer::DropAfter, 5000);
    const QString path = m_dir.filePath(QStringLiteral("drop.raw"));
    QString id = QStringLiteral("a@b");
    QElapsedTimer t;
    t.start();
    QVERIFY(!c.bodyToTempFile(id, path, QString(), 1, 1));
    QCOMPARE(c.getLastError(), QStringLiteral("Error : disconnected from server"));
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QVERIFY(!QFile::exists(path));
    QVERIFY(t.elapsed() < 5000);  // noticed at once, not after the time-out
}

void TestNntpConnection::stallTimesOut_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("tls") << true;
}

void TestNntpConnection::stallTimesOut()
{
    QFETCH(bool, tls);
    auto server = startServer(tls);
    QVERIFY(server);
    server->addArticle("a@b", randomBody(200, 5));
    NntpConnection c;
    c.setTimeout(2000);
    QVERIFY(connectPlain(*server, c, 2000));
    server->setBodyFault(FakeNntpServer::StallAfter, 3000);
    QString id = QStringLiteral("a@b");
    QElapsedTimer t;
    t.start();
    QVERIFY(!c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("stall.raw")), QString(), 1, 1));
    QCOMPARE(c.getLastError(), QStringLiteral("Error : no answer from server since 2 seconds"));
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QVERIFY(t.elapsed() >= 1900);
    QVERIFY(t.elapsed() < 10000);
}

void TestNntpConnection::stopEndsTransfer()
{
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("a@b", randomBody(200, 5));
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 30000));
    server->setBodyFault(FakeNntpServer::StallAfter, 1000);
    QThread* stopper = QThread::create([&c] {
        QThread::msleep(300);
        c.stopRequested = true;
    });
    stopper->start();
    QString id = QStringLiteral("a@b");
    QElapsedTimer t;
    t.start();
    QVERIFY(!c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("stop.raw")), QString(), 1, 1));
    QVERIFY(stopper->wait(5000));
    delete stopper;
    QCOMPARE(c.getLastError(), QStringLiteral("Stopping connections"));
    QCOMPARE(c.getState(), int(NntpConnection::StateStopped));
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!c.isConnected());  // the socket was aborted

    // A stop while the server has not greeted yet ends the connect too.
    server->setGreeting(QByteArray());
    QThread* stopper2 = QThread::create([&c] {
        QThread::msleep(300);
        c.stopRequested = true;
    });
    c.stopRequested = false;
    stopper2->start();
    t.restart();
    QVERIFY(!c.connectToServer());
    QVERIFY(stopper2->wait(5000));
    delete stopper2;
    QCOMPARE(c.getLastError(), QStringLiteral("Stopping connections"));
    QVERIFY(t.elapsed() < 5000);
    QVERIFY(!c.isConnected());
}

void TestNntpConnection::bodyInMemory_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("decodedName");
    QTest::addColumn<quint64>("offset");
    QTest::addColumn<QString>("expectedFile");
    QTest::addColumn<bool>("downloaded");
    QTest::newRow("decoded-at-offset") << 0 << "whatever"
                                       << "out.bin" << quint64(10) << "out.bin" << true;
    QTest::newRow("crc-mismatch-counts") << 1 << "whatever"
                                         << "out.bin" << quint64(0) << "out.bin" << true;
    QTest::newRow("no-encoding-quoted") << 2 << "post [1/2] - \"plain.txt\" (1/1)"
                                        << "" << quint64(0) << "plain.txt" << true;
    QTest::newRow("no-encoding-traversal") << 2 << "\"../../escape.txt\""
                                           << "" << quint64(0) << "escape.txt" << true;
    QTest::newRow("decoded-name-traversal") << 0 << "x"
                                            << "../up.bin" << quint64(0) << "up.bin" << true;
    QTest::newRow("decoder-failed") << 5 << "x"
                                    << "out.bin" << quint64(0) << "" << false;
}

void TestNntpConnection::bodyInMemory()
{
    QFETCH(int, status);
    QFETCH(QString, subject);
    QFETCH(QString, decodedName);
    QFETCH(quint64, offset);
    QFETCH(QString, expectedFile);
    QFETCH(bool, downloaded);

    // Sent stuffed as "...dotted": the decoder must get the body as posted.
    const QByteArray body("..dotted first line\r\nsecond\r\n");
    const QByteArray expectedBody = body;
    QByteArray seenArticle;
    PlayedDecoderConnection c([&](const QByteArray& article, QByteArray* data, QString* name,
                                  quint64* partOffset, QString* error) {
        seenArticle = article;
        *data = article.toUpper();
        *name = decodedName;
        *partOffset = offset;
        if (status == 5)
            *error = QStringLiteral("bad part");
        return NntpSegmentDecoder::Result(status);
    });

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath(QStringLiteral("nzb/temp"));
    auto* nzb = new NzbFiles;
    nzb->tempFolder = folder;
    auto* file = new NzbFile;
    file->setSubject(subject);
    file->setNzbFiles(nzb);
    nzb->addFile(file);
    auto* segment = new NzbSegment;
    segment->setMessageId(QStringLiteral("mem@example.test"));
    segment->setNumber(QStringLiteral("4"));
    file->addSegment(segment);

    auto server = startServer();
    QVERIFY(server);
    server->addArticle("mem@example.test", body);
    QVERIFY(connectPlain(*server, c));
    QSignalSpy bodies(&c, &NntpConnection::signalBody);
    QVERIFY2(c.bodyDecodeInMemory(segment, subject, QStringLiteral("disp"), 7), qPrintable(c.getLastError()));

    QCOMPARE(seenArticle, expectedBody);
    QCOMPARE(bodies.at(0).at(0).toString(), QStringLiteral("disp, 4/7"));
    QVERIFY(segment->data == nullptr);
    QCOMPARE(segment->isDownloaded(), downloaded);
    QCOMPARE(segment->isFailed(), !downloaded);
    if (!downloaded) {
        QCOMPARE(segment->errorText, QStringLiteral("bad part"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    } else {
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{expectedFile});
        QFile out(folder + QLatin1Char('/') + expectedFile);
        QVERIFY(out.open(QIODevice::ReadOnly));
        const QByteArray content = out.readAll();
        QCOMPARE(content.size(), int(offset) + expectedBody.size());
        QCOMPARE(content.mid(int(offset)), expectedBody.toUpper());
        // Nothing was written outside the NZB's folder.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(QDir(work.filePath(QStringLiteral("nzb"))).entryList(QDir::Files), QStringList());
    }
    delete nzb;
}

void TestNntpConnection::inMemoryOutputFolderFails()
{
    PlayedDecoderConnection c(
            [](const QByteArray& article, QByteArray* data, QString* name, quint64*, QString*) {
                *data = article;
                *name = QStringLiteral("x.bin");
                return NntpSegmentDecoder::Decoded;
            });
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // A plain file where the folder should be: the folder cannot be made.
    QFile blocker(work.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto* nzb = new NzbFiles;
    nzb->tempFolder = work.filePath(QStringLiteral("blocker/temp"));
    auto* file = new NzbFile;
    file->setNzbFiles(nzb);
    nzb->addFile(file);
    auto* segment = new NzbSegment;
    segment->setMessageId(QStringLiteral("m@x"));
    segment->setNumber(QStringLiteral("1"));
    file->addSegment(segment);

    auto server = startServer();
    QVERIFY(server);
    server->addArticle("m@x", "data\r\n");
    QVERIFY(connectPlain(*server, c));
    QVERIFY(c.bodyDecodeInMemory(segment, QString(), QString(), -1));
    QVERIFY(segment->isFailed());
    QCOMPARE(segment->decodeStatus, 5);
    QCOMPARE(segment->errorText, QStringLiteral("Failed to create output directory"));
    QVERIFY(segment->data == nullptr);
    delete nzb;

    // No segment at all.
    QVERIFY(!c.bodyDecodeInMemory(nullptr, QString(), QString(), -1));
    QCOMPARE(c.getLastError(), QStringLiteral("Error: segment pointer is NULL !"));
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
}

void TestNntpConnection::yencDecodedAsItArrives_data()
{
    QTest::addColumn<int>("partBytes");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("badCrc");
    QTest::addColumn<bool>("tls");
    // Another connection writes the file meanwhile: the decoded pieces wait
    // in the buffer, and the part counts once they are written. A large
    // part then starts on a 64 KiB boundary of the file, so the write that
    // waits for the file, which ends on such a boundary, carries at least
    // the hold's bound whatever sizes the reads came in.
    QTest::addColumn<bool>("fileBusy");
    const int alignedLarge = 40 * 64 * 1024;
    QTest::newRow("small-byte-by-byte") << 60000 << 1 << false << false << false;
    QTest::newRow("small-odd-pieces") << 30000 << 7 << false << false << false;
    QTest::newRow("large-whole-writes") << 2500000 << 0 << false << false << false;
    QTest::newRow("large-pieces") << 2500000 << 65537 << false << false << false;
    QTest::newRow("crc-mismatch-written-all-the-same") << 300000 << 0 << true << false << false;
    QTest::newRow("large-file-busy") << alignedLarge << 0 << false << false << true;
    QTest::newRow("small-odd-pieces-file-busy") << 30000 << 7 << false << false << true;
    // Over TLS the body arrives record by record, decrypted straight into
    // the article buffer.
    QTest::newRow("tls-small-odd-pieces") << 30000 << 7 << false << true << false;
    QTest::newRow("tls-large-whole-writes") << 2500000 << 0 << false << true << false;
    QTest::newRow("tls-large-pieces") << 2500000 << 65537 << false << true << false;
    QTest::newRow("tls-crc-mismatch") << 300000 << 0 << true << true << false;
    QTest::newRow("tls-large-file-busy") << alignedLarge << 65537 << false << true << true;
}

void TestNntpConnection::yencDecodedAsItArrives()
{
    QFETCH(int, partBytes);
    QFETCH(int, chunk);
    QFETCH(bool, badCrc);
    QFETCH(bool, tls);
    QFETCH(bool, fileBusy);
    // Part 2 of 3; lines may start with dots, so the wire is dot-stuffed.
    QByteArray payload(3 * partBytes, Qt::Uninitialized);
    QRandomGenerator rng{quint32(partBytes)};
    for (char& c : payload)
        c = char(rng.bounded(256));
    YencEncoder::Options options;
    options.escapeDotAtLineStart = false;
    const qint64 begin = partBytes + 1;
    const qint64 end = 2 * partBytes;
    const QByteArray article =
            YencEncoder::multiPart(payload, 2, 3, begin, end, QStringLiteral("y.bin"), options,
                                   badCrc ? QStringLiteral("0badc0de") : QString());
    QVERIFY(article.contains("\n."));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString folder = work.filePath(QStringLiteral("temp"));
    NzbFiles nzb;
    nzb.tempFolder = folder;
    auto* file = new NzbFile;
    file->setNzbFiles(&nzb);
    file->totalSize = quint64(payload.size());
    nzb.addFile(file);
    auto* segment = new NzbSegment;
    segment->setMessageId(QStringLiteral("y@x"));
    segment->setNumber(QStringLiteral("2"));
    file->addSegment(segment);

    auto server = startServer(tls);
    QVERIFY(server);
    server->addArticle("y@x", article);
    server->setChunkSize(chunk);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 10000));

    // Part 1 is being written by another connection, held at the gate for
    // a while after the transfer starts.
    GatedWrite gate;
    std::unique_ptr<QThread> other;
    std::unique_ptr<QThread> opener;
    OutputFileWriter::setWriteFunctionForTests(fileBusy ? gate.function()
                                                        : OutputFileWriter::WriteFunction());
    if (fileBusy) {
        QVERIFY(QDir().mkpath(folder));
        gate.holdAt(0);
        other.reset(QThread::create([&] {
            OutputFileWriter::Target target;
            QString why;
            if (target.open(folder, QStringLiteral("y.bin"), 0, &why) == OutputFileWriter::Written &&
                target.write(0, payload.constData(), partBytes, &why) == OutputFileWriter::Written)
                target.endPart(3);
        }));
        other->start();
        QVERIFY(gate.waitUntilHeld(10000));
        // Opened once the connection sleeps on the busy file, which it does
        // only with more than the hold's bound decoded. Counting the bytes
        // it read let a loaded machine open the gate early: read is not yet
        // decoded.
        opener.reset(QThread::create([&] {
            QDeadlineTimer bound(10000);
            while (!bound.hasExpired() && OutputFileWriter::writersAsleep() == 0)
                QThread::msleep(5);
            gate.open();
        }));
        opener->start();
    }
    const bool transferred = c.bodyDecodeInMemory(segment, QString(), QString(), 3);
    OutputFileWriter::setWriteFunctionForTests(OutputFileWriter::WriteFunction());
    if (fileBusy) {
        QVERIFY(opener->wait(10000));
        QVERIFY(other->wait(10000));
    }
    QVERIFY2(transferred, qPrintable(c.getLastError()));
    QVERIFY(segment->isDownloaded());
    QCOMPARE(segment->decodeStatus, badCrc ? 1 : 0);
    QCOMPARE(segment->decodedFileName, QStringLiteral("y.bin"));
    QCOMPARE(segment->partOffset, quint64(partBytes));
    QVERIFY(segment->data == nullptr);
    QFile out(folder + QStringLiteral("/y.bin"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray content = out.readAll();
    QCOMPARE(content.size(), 2 * partBytes);
    QVERIFY(content.mid(partBytes) == payload.mid(partBytes, partBytes));
    if (fileBusy) {
        QVERIFY(content.left(partBytes) == payload.left(partBytes));
        // Part 1 went first, then part 2 in file order: every write starts
        // where the one before it ended.
        const QList<GatedWrite::Call> calls = gate.calls();
        qint64 next = 0;
        int firstOfPart2 = -1;
        for (int i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls.at(i).offset, next);
            if (next == partBytes && firstOfPart2 < 0)
                firstOfPart2 = i;
            next += calls.at(i).size;
        }
        QCOMPARE(next, 2 * qint64(partBytes));
        QVERIFY(firstOfPart2 > 0);
        // The pieces were held while the file was busy: the first write of
        // part 2 is the one that waited, once a piece took the held bytes
        // past the bound (or the part ended). It stops at the last 64 KiB
        // boundary they reach, the rest staying held, so from a part start
        // on such a boundary it carries the bound or the whole part. Pieces
        // written on their own would each be less than the bound.
        const qint64 least = qMin<qint64>(partBytes, NntpBodyReader::kHoldLimit);
        QVERIFY2(calls.at(firstOfPart2).size >= least,
                 qPrintable(QString::number(calls.at(firstOfPart2).size)));
    }
    // Decoded while it arrived: no buffer grew to the article's size.
    QVERIFY2(c.articleCapacity() < 512 * 1024, qPrintable(QString::number(c.articleCapacity())));
}

void TestNntpConnection::bodyBeyondDeclaredSize_data()
{
    QTest::addColumn<quint64>("declared");
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<bool>("ok");
    // About 12 MiB on the wire, several times the usual article.
    const quint64 wire = quint64(FakeNntpServer::stuffBody(randomBody(96000, 3)).size());
    QTest::newRow("as-declared") << wire << false << true;
    QTest::newRow("nothing-declared") << quint64(0) << false << true;
    QTest::newRow("far-beyond-declared") << quint64(100000) << false << false;
    QTest::newRow("far-beyond-declared-in-memory") << quint64(100000) << true << false;
}

void TestNntpConnection::bodyBeyondDeclaredSize()
{
    QFETCH(quint64, declared);
    QFETCH(bool, inMemory);
    QFETCH(bool, ok);
    const QByteArray body = randomBody(96000, 3);
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("big@x", body);
    server->addArticle("small@x", "small\r\n");
    // The decoder is asked only in memory, and only if the body fits.
    PlayedDecoderConnection c(
            [](const QByteArray& article, QByteArray* data, QString* name, quint64*, QString*) {
                *data = article;
                *name = QStringLiteral("big.bin");
                return NntpSegmentDecoder::Decoded;
            });
    QVERIFY(connectPlain(*server, c, 5000));

    const QString path = m_dir.filePath(QStringLiteral("big.raw"));
    QFile::remove(path);
    bool result = false;
    NzbFiles nzb;
    if (inMemory) {
        nzb.tempFolder = m_dir.filePath(QStringLiteral("big-mem"));
        auto* file = new NzbFile;
        file->setNzbFiles(&nzb);
        nzb.addFile(file);
        auto* segment = new NzbSegment;
        segment->setMessageId(QStringLiteral("big@x"));
        segment->setNumber(QStringLiteral("1"));
        segment->setBytes(QString::number(declared));
        file->addSegment(segment);
        result = c.bodyDecodeInMemory(segment, QString(), QString(), 1);
        QVERIFY(!segment->isDownloaded());
    } else {
        QString id = QStringLiteral("big@x");
        result = c.bodyToTempFile(id, path, QString(), 1, 1, declared);
    }
    QCOMPARE(result, ok);
    if (ok) {
        bool read = false;
        QVERIFY(readRawArticle(path, &read) == body);
    } else {
        QCOMPARE(
                c.getLastError(),
                QStringLiteral("Error: article larger than the %1 bytes its segment declares").arg(declared));
        QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
        QVERIFY(!QFile::exists(path));
        QVERIFY(!c.isConnected());  // the rest of that body would desynchronise the connection
    }
    // The buffer does not keep what one big body made it grow to.
    QVERIFY2(c.articleCapacity() <= 4 * 1024 * 1024, qPrintable(QString::number(c.articleCapacity())));

    // And the next ordinary article comes through as before.
    if (!c.isConnected())
        QVERIFY(connectPlain(*server, c, 5000));
    QString small = QStringLiteral("small@x");
    QVERIFY2(c.bodyToTempFile(small, path, QString(), 1, 1, 100), qPrintable(c.getLastError()));
    bool read = false;
    QCOMPARE(readRawArticle(path, &read), QByteArray("small\r\n"));
}

void TestNntpConnection::wholeArticleHeldInTheRoomItsSizeNeeds_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("extraDeclared");  // -1: nothing declared
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("bounded");
    // About 700 KiB, the usual post; declared as the body, or with headers.
    QTest::newRow("as-declared") << 5500 << 2 << 0 << false << true;
    QTest::newRow("with-headers") << 5500 << 900 << 0 << false << true;
    QTest::newRow("fragmented") << 5500 << 2 << 1000 << false << true;
    QTest::newRow("tls") << 5500 << 2 << 0 << true << true;
    QTest::newRow("tls-fragmented") << 5500 << 2 << 3000 << true << true;
    QTest::newRow("small") << 40 << 2 << 0 << false << true;
    // Declared too small or not at all: still whole, the buffer grows.
    QTest::newRow("declared-short") << 5500 << -200000 << 0 << false << false;
    QTest::newRow("nothing-declared") << 5500 << -1 << 0 << false << false;
}

void TestNntpConnection::wholeArticleHeldInTheRoomItsSizeNeeds()
{
    QFETCH(int, lines);
    QFETCH(int, extraDeclared);
    QFETCH(int, chunk);
    QFETCH(bool, tls);
    QFETCH(bool, bounded);
    const QByteArray body = randomBody(lines, 21);
    const qint64 wire = FakeNntpServer::stuffBody(body).size();
    const quint64 declared = extraDeclared == -1 ? 0 : quint64(wire + extraDeclared);
    auto server = startServer(tls);
    QVERIFY(server);
    server->addArticle("held@x", body);
    server->addArticle("next@x", "next\r\n");
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 5000));
    server->setChunkSize(chunk);
    const QString path = m_dir.filePath(QStringLiteral("held.raw"));
    QFile::remove(path);
    QString id = QStringLiteral("held@x");
    QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 1, declared, true), qPrintable(c.getLastError()));
    QVERIFY(c.lastArticle() == body);
    bool read = false;
    QVERIFY(readRawArticle(path, &read) == body);
    QVERIFY(read);
    if (bounded) {
        // The room the NZB's size calls for, not a flat megabyte and not a
        // buffer that grew at the end for one more read.
        const qint64 bound = qint64(declared) + qint64(declared) / 32 + 64 * 1024;
        QVERIFY2(c.articleCapacity() <= bound,
                 qPrintable(QStringLiteral("%1 > %2").arg(c.articleCapacity()).arg(bound)));
    }
    QVERIFY(c.articleCapacity() >= body.size());

    // The next article, written as it arrives, comes through as before.
    QString next = QStringLiteral("next@x");
    QVERIFY2(c.bodyToTempFile(next, path, QString(), 1, 1, 100), qPrintable(c.getLastError()));
    QCOMPARE(readRawArticle(path, &read), QByteArray("next\r\n"));
}

void TestNntpConnection::rawBodyWrittenAsItArrives_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("declaredPercent");  // of the body on the wire; 0: nothing declared
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("hold");
    QTest::addColumn<bool>("tls");
    // About 2.6 MB on the wire: several read blocks and pieces, with dot
    // lines across their edges.
    QTest::newRow("as-declared") << 20000 << 100 << 0 << false << false;
    QTest::newRow("larger-than-declared") << 20000 << 60 << 0 << false << false;
    QTest::newRow("smaller-than-declared") << 20000 << 400 << 0 << false << false;
    QTest::newRow("nothing-declared") << 20000 << 0 << 0 << false << false;
    QTest::newRow("odd-fragments") << 20000 << 100 << 4099 << false << false;
    QTest::newRow("one-piece") << 3 << 100 << 0 << false << false;
    QTest::newRow("held-whole") << 20000 << 100 << 0 << true << false;
    QTest::newRow("held-whole-nothing-declared") << 20000 << 0 << 0 << true << false;
    QTest::newRow("tls-larger-than-declared") << 20000 << 60 << 0 << false << true;
    QTest::newRow("tls-fragments") << 6000 << 100 << 1000 << false << true;
}

// A raw body reaches its file byte for byte whatever its size says, and only
// one the decoder wants is held whole; any other leaves the connection with
// a buffer far smaller than the article.
void TestNntpConnection::rawBodyWrittenAsItArrives()
{
    QFETCH(int, lines);
    QFETCH(int, declaredPercent);
    QFETCH(int, chunk);
    QFETCH(bool, hold);
    QFETCH(bool, tls);
    const QByteArray body = randomBody(lines, quint32(lines + declaredPercent));
    auto server = startServer(tls);
    QVERIFY(server);
    server->addArticle("raw@x", body);
    server->addArticle("next@x", "next\r\n..dot\r\n");
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 10000));
    server->setChunkSize(chunk);
    const quint64 wire = quint64(FakeNntpServer::stuffBody(body).size());
    const quint64 declared = wire * quint64(declaredPercent) / 100;
    const QString path = m_dir.filePath(QStringLiteral("streamed.raw"));
    QString id = QStringLiteral("raw@x");
    QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 1, declared, hold), qPrintable(c.getLastError()));
    bool ok = false;
    const QByteArray stored = readRawArticle(path, &ok);
    QVERIFY(ok);
    QCOMPARE(stored.size(), body.size());
    QVERIFY(stored == body);
    if (hold) {
        QVERIFY(c.lastArticle() == body);
    } else {
        QVERIFY(c.lastArticle().isEmpty());
        if (body.size() > 1024 * 1024)
            QVERIFY2(c.articleCapacity() < 512 * 1024, qPrintable(QString::number(c.articleCapacity())));
        // Room for a piece and the least read, not a whole read block: a
        // piece left to write shortens the next read instead of every
        // connection keeping room for both.
        QVERIFY2(c.articleCapacity() <= 96 * 1024, qPrintable(QString::number(c.articleCapacity())));
    }

    // In step for the next reply; an article not held lets go of the room
    // one held whole took.
    server->setChunkSize(0);
    QString next = QStringLiteral("next@x");
    QVERIFY2(c.bodyToTempFile(next, path, QString(), 1, 1, 100), qPrintable(c.getLastError()));
    QCOMPARE(readRawArticle(path, &ok), QByteArray("next\r\n..dot\r\n"));
    QVERIFY(ok);
    QVERIFY2(c.articleCapacity() < 512 * 1024, qPrintable(QString::number(c.articleCapacity())));
}

// A raw file that cannot be written past its first pieces fails the
// segment as a file error, leaves no file, and the rest of the body is
// read, so the next reply is read as its own.
void TestNntpConnection::rawBodyWriteFailureKeepsStep()
{
    const QByteArray body = randomBody(20000, 5);
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("big@x", body);
    server->addArticle("small@x", "small\r\n");
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 10000));
    const QString path = m_dir.filePath(QStringLiteral("capped.raw"));

    // Files of this process may not grow past 300 KiB for a while.
    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = old;
    capped.rlim_cur = 300 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    QString id = QStringLiteral("big@x");
    const bool written = c.bodyToTempFile(id, path, QString(), 1, 1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QCOMPARE(c.getState(), int(NntpConnection::StateFileError));
    QVERIFY2(c.getLastError().startsWith(QStringLiteral("Error: failed to write temporary file (")),
             qPrintable(c.getLastError()));
    QVERIFY(!QFile::exists(path));
    QVERIFY(c.isConnected());
    QString small = QStringLiteral("small@x");
    QVERIFY2(c.bodyToTempFile(small, path, QString(), 1, 1), qPrintable(c.getLastError()));
    bool ok = false;
    QCOMPARE(readRawArticle(path, &ok), QByteArray("small\r\n"));
    QVERIFY(ok);
}

void TestNntpConnection::speedAverage()
{
    auto server = startServer();
    QVERIFY(server);
    const QByteArray body = randomBody(100, 9);
    server->addArticle("s@x", body);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    QSignalSpy samples(&c, &NntpConnection::signalAverageSpeed);
    QString id = QStringLiteral("s@x");
    QVERIFY(c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("speed.raw")), QString(), 1, 1));
    // Every byte after the reply line counts.
    const quint64 wire = quint64(FakeNntpServer::stuffBody(body).size());
    QList<quint64> averages;
    for (int i = 0; i < 4; ++i) {
        c.downloadSpeedTimeout();
        averages << c.getAverageSpeed();
    }
    QCOMPARE(averages, (QList<quint64>{wire / 10, wire / 10, wire / 10, 0}));
    QCOMPARE(samples.count(), 4);
    QCOMPARE(samples.at(0).at(0).value<quint64>(), wire / 10);

    // Ten equal samples average to their value.
    for (int i = 0; i < 10; ++i) {
        QString again = QStringLiteral("s@x");
        QVERIFY(c.bodyToTempFile(again, m_dir.filePath(QStringLiteral("speed.raw")), QString(), 1, 1));
        c.downloadSpeedTimeout();
    }
    QCOMPARE(c.getAverageSpeed(), wire);
}

void TestNntpConnection::speedLimitHolds_data()
{
    QTest::addColumn<int>("requests");  // sent together before the first reply is read
    QTest::addColumn<quint64>("limit");
    QTest::newRow("one") << 1 << quint64(100000);
    QTest::newRow("three in flight") << 3 << quint64(300000);
}

void TestNntpConnection::speedLimitHolds()
{
    QFETCH(int, requests);
    QFETCH(quint64, limit);
    auto server = startServer();
    QVERIFY(server);
    const QByteArray body = randomBody(1600, 13);  // about 210 kB
    server->addArticle("l@x", body);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    c.setSpeedLimit(limit);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < requests; ++i)
        QVERIFY(c.queueBody(QStringLiteral("l@x")));
    QVERIFY(c.flushRequests());
    for (int i = 0; i < requests; ++i) {
        QString id = QStringLiteral("l@x");
        QVERIFY(c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("limit.raw")), QString(), 1, 1));
        bool ok = false;
        QVERIFY(readRawArticle(m_dir.filePath(QStringLiteral("limit.raw")), &ok) == body);
    }
    const qint64 wire = FakeNntpServer::stuffBody(body).size() * requests;
    // The limit starts with no credit, so the bodies cannot arrive faster than it allows.
    QVERIFY2(t.elapsed() >= wire * 1000 / qint64(limit) - 100, qPrintable(QString::number(t.elapsed())));
    // Bytes read ahead for the next reply are counted once, when their reply is read.
    c.downloadSpeedTimeout();
    QCOMPARE(c.getAverageSpeed(), quint64(wire) / 10);
}

void TestNntpConnection::tls_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");  // empty: the connection works
    QTest::newRow("trusted-localhost") << "server"
                                       << "localhost"
                                       << "";
    QTest::newRow("trusted-ip") << "server"
                                << "127.0.0.1"
                                << "";
    QTest::newRow("self-signed") << "untrusted"
                                 << "127.0.0.1"
                                 << "self signed";
    QTest::newRow("other-host-name") << "othername"
                                     << "127.0.0.1"
                                     << "host name";
}

void TestNntpConnection::tls()
{
    QFETCH(QString, cert);
    QFETCH(QString, host);
    QFETCH(QString, error);
    QVERIFY(m_certsOk);
    const bool trusted = error.isEmpty();
    FakeNntpServer server;
    if (cert == QLatin1String("server"))
        QVERIFY(server.listenTls(m_certs.serverCertFile, m_certs.serverKeyFile));
    else if (cert == QLatin1String("untrusted"))
        QVERIFY(server.listenTls(m_certs.untrustedCertFile, m_certs.untrustedKeyFile));
    else
        QVERIFY(server.listenTls(m_certs.otherNameCertFile, m_certs.otherNameKeyFile));
    server.setCredentials("bob", "secret");
    server.addArticle("t@x", "..tls body\r\n");
    NntpConnection c;
    c.setHost(host);
    c.setPort(server.port());
    c.setTimeout(5000);
    c.setSsl(true);
    c.setLogin(QStringLiteral("bob"));
    c.setPassword(QStringLiteral("secret"));
    QCOMPARE(c.connectToServer(), trusted);
    if (!trusted) {
        QVERIFY2(c.getLastError().contains(error, Qt::CaseInsensitive) ||
                         c.getLastError().contains(QString(error).replace(QLatin1Char(' '), QLatin1Char('-')),
                                                   Qt::CaseInsensitive),
                 qPrintable(c.getLastError()));
        QVERIFY(!c.isConnected());
        QVERIFY(server.commands().isEmpty());
        return;
    }
    QString id = QStringLiteral("t@x");
    QVERIFY2(c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("tls.raw")), QString(), 1, 1),
             qPrintable(c.getLastError()));
    bool ok = false;
    QCOMPARE(readRawArticle(m_dir.filePath(QStringLiteral("tls.raw")), &ok), QByteArray("..tls body\r\n"));

    // A plain client never gets a usable greeting from a TLS port.
    NntpConnection plain;
    plain.setHost(host);
    plain.setPort(server.port());
    plain.setTimeout(kShortTimeout);
    QVERIFY(!plain.connectToServer());
}

// The TLS layer's CA store is shared by every connection; a CA added to (or
// taken from) the default configuration later counts from the next connect.
void TestNntpConnection::tlsTrustFollowsDefaultConfiguration()
{
    QVERIFY(m_certsOk);
    FakeNntpServer server;
    QVERIFY(server.listenTls(m_certs.untrustedCertFile, m_certs.untrustedKeyFile));
    const auto attempt = [&] {
        NntpConnection c;
        c.setHost(QStringLiteral("localhost"));
        c.setPort(server.port());
        c.setTimeout(5000);
        c.setSsl(true);
        return c.connectToServer();
    };
    QVERIFY(!attempt());
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificates(QSslCertificate::fromPath(m_certs.untrustedCertFile));
    QSslConfiguration::setDefaultConfiguration(trusting);
    const bool trusted = attempt();
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY(trusted);
    QVERIFY(!attempt());
}

namespace {

// tests/support/tls_resume_nntp.py: a TLS news server whose connections can
// resume each other's sessions; it reports every handshake.
struct ResumingServer
{
    ~ResumingServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.closeWriteChannel();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(3000);
            }
        }
    }
    bool start(const QString& cert, const QString& key)
    {
        process.start(QStringLiteral("python3"), {qEnvironmentVariable("GW_SOURCE_DIR") +
                                                          QStringLiteral("/tests/support/tls_resume_nntp.py"),
                                                  cert, key});
        // Python with its TLS module takes seconds to start on a busy machine.
        const QString first = nextLine(30000);
        port = first.startsWith(QLatin1String("PORT ")) ? first.mid(5).toInt() : 0;
        return port > 0;
    }
    // The next line it printed, waiting up to ms ("" when none came).
    QString nextLine(int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!process.canReadLine() && t.elapsed() < ms)
            process.waitForReadyRead(int(qMax<qint64>(1, ms - t.elapsed())));
        return QString::fromLatin1(process.readLine()).trimmed();
    }
    QProcess process;
    int port = 0;
};

}  // namespace

// A session kept from a verified handshake is offered again only to the
// same server name and port; a resumed connection still reads articles,
// and a name the certificate does not carry is refused as before.
void TestNntpConnection::tlsSessionResumed_data()
{
    QTest::addColumn<QString>("cert");    // server: localhost and 127.0.0.1; localname: localhost only
    QTest::addColumn<bool>("pinned");     // the first connection passes by the certificate's pin
    QTest::addColumn<QString>("second");  // the name the second connection uses
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<QString>("error");  // the second connection's, empty: it works
    QTest::newRow("same-name") << "server" << false << "localhost" << true << "";
    QTest::newRow("other-name-full-handshake") << "server" << false << "127.0.0.1" << false << "";
    QTest::newRow("wrong-name-still-refused") << "localname" << false << "127.0.0.1" << false << "host name";
    QTest::newRow("pinned-never-kept") << "untrusted" << true << "localhost" << false << "";
}

void TestNntpConnection::tlsSessionResumed()
{
    QFETCH(QString, cert);
    QFETCH(bool, pinned);
    QFETCH(QString, second);
    QFETCH(bool, resumed);
    QFETCH(QString, error);
    QVERIFY(m_certsOk);
    TlsChannel::clearSessions();
    QString certFile = m_certs.serverCertFile;
    QString keyFile = m_certs.serverKeyFile;
    if (cert == QLatin1String("untrusted")) {
        certFile = m_certs.untrustedCertFile;
        keyFile = m_certs.untrustedKeyFile;
    } else if (cert == QLatin1String("localname")) {
        certFile = m_dir.filePath(QStringLiteral("localname.pem"));
        keyFile = m_dir.filePath(QStringLiteral("localname.key"));
        const QString ext = m_dir.filePath(QStringLiteral("localname.ext"));
        QFile extFile(ext);
        QVERIFY(extFile.open(QIODevice::WriteOnly));
        QVERIFY(extFile.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n") > 0);
        extFile.close();
        const QString csr = m_dir.filePath(QStringLiteral("localname.csr"));
        const auto openssl = [&](const QStringList& args) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral("openssl"), args);
            return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        QVERIFY(openssl({"req", "-nodes", "-subj", "/CN=localhost", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-keyout", keyFile, "-out", csr}));
        QVERIFY(openssl({"x509", "-req", "-in", csr, "-CA", m_certs.caCertFile, "-CAkey",
                         m_dir.filePath(QStringLiteral("ca.key")), "-CAcreateserial", "-days", "30",
                         "-extfile", ext, "-out", certFile}));
    }
    ResumingServer server;
    QVERIFY(server.start(certFile, keyFile));
    // Each connection's debug line says whether its session was resumed.
    static LineRecorder* const log = LineRecorder::attachedOnce();
    log->lines.clear();
    const int level = QsLogging::Logger::getInstance().level();
    QsLogging::Logger::getInstance().setLevel(QsLogging::DebugLevel);
    const auto restoreLevel = qScopeGuard([level] { QsLogging::Logger::getInstance().setLevel(level); });
    const QByteArray pin =
            pinned ? QSslCertificate::fromPath(certFile).value(0).digest(QCryptographicHash::Sha256)
                   : QByteArray();
    const auto fetch = [&](NntpConnection& c, const QString& name) {
        QString id = name;
        const QString path = m_dir.filePath(QStringLiteral("resumed.raw"));
        if (!c.bodyToTempFile(id, path, QString(), 1, 1))
            return false;
        bool ok = false;
        return readRawArticle(path, &ok) == "body of <" + name.toLatin1() + ">\r\n" && ok;
    };

    NntpConnection first;
    first.setHost(QStringLiteral("localhost"));
    first.setPort(server.port);
    first.setTimeout(5000);
    first.setSsl(true);
    first.setPinnedCertificate(pin);
    QVERIFY2(first.connectToServer(), qPrintable(first.getLastError()));
    QVERIFY2(fetch(first, QStringLiteral("one@resume")), qPrintable(first.getLastError()));
    QCOMPARE(server.nextLine(), QStringLiteral("HANDSHAKE resumed=0 sni=localhost"));
    QCOMPARE(TlsChannel::keptSessions(), pinned ? 0 : 1);

    NntpConnection later;
    later.setHost(second);
    later.setPort(server.port);
    later.setTimeout(5000);
    later.setSsl(true);
    later.setPinnedCertificate(pin);
    const bool connected = later.connectToServer();
    const QString handshake = server.nextLine();
    QVERIFY2(handshake.startsWith(QStringLiteral("HANDSHAKE resumed=%1").arg(resumed ? 1 : 0)),
             qPrintable(handshake));
    if (!error.isEmpty()) {
        QVERIFY(!connected);
        QVERIFY2(later.getLastError().contains(error, Qt::CaseInsensitive), qPrintable(later.getLastError()));
        return;
    }
    QVERIFY2(connected, qPrintable(later.getLastError()));
    QVERIFY2(fetch(later, QStringLiteral("two@resume")), qPrintable(later.getLastError()));
    const QStringList up = log->lines.filter(QStringLiteral(" up: "));
    QCOMPARE(up.size(), 2);
    QVERIFY2(!up.first().contains(QStringLiteral("(resumed)")), qPrintable(up.first()));
    QVERIFY2(up.last().contains(QStringLiteral("(resumed)")) == resumed, qPrintable(up.last()));
}

void TestNntpConnection::otherCommands()
{
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("x@y", "b\r\n", 3);
    server->setGroups({"alt.one", "alt.two", "alt.three"});
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    server->setChunkSize(1);

    QStringList group;
    QSignalSpy groupSignal(&c, &NntpConnection::signalSelectGroup);
    QVERIFY(c.selectGroup(QStringLiteral("alt.binaries.test"), group));
    QCOMPARE(group, (QStringList{"1", "1", "1", "alt.binaries.test\r\n"}));
    QCOMPARE(groupSignal.at(0).at(0).toString(), QStringLiteral("alt.binaries.test"));

    QDateTime date(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
    QVERIFY(c.getDate(date));
    QCOMPARE(date, QDateTime(QDate(2026, 12, 12), QTime(9, 30, 5, 0), Qt::UTC));

    QString caps;
    QVERIFY(c.getCapabilities(caps));
    QCOMPARE(caps, QStringLiteral("VERSION 2\r\nREADER\r\nAUTHINFO USER\r\n"));

    QStringList stat;
    QString number = QStringLiteral(" 3 ");
    QVERIFY(c.stat(number, stat));
    QCOMPARE(number, QStringLiteral("3"));
    QCOMPARE(stat, (QStringList{"3", "<x@y>\r\n"}));
    QString blanks = QStringLiteral("   ");
    QVERIFY(!c.stat(blanks, stat));
    QCOMPARE(c.getLastError(), QStringLiteral("Error: no STAT result"));

    QStringList groups;
    server->setReply("LIST", "215 list\r\nalt.a 2 1 y\r\nalt.b 5 1 m\r\n.\n");
    QVERIFY(c.getGroups(groups));
    QCOMPARE(groups, (QStringList{"alt.a", "alt.b"}));

    server->setReply("DATE", "111 2026121\r\n");
    QVERIFY(!c.getDate(date));
    QCOMPARE(c.getLastError(), QStringLiteral("Error : Date length is not valid"));
    server->setReply("DATE", "111\r\n");
    QVERIFY(!c.getDate(date));
    QCOMPARE(c.getLastError(), QStringLiteral("Error : Date not received in the response"));
    server->setReply("GROUP", "411 no such group\r\n");
    QVERIFY(!c.selectGroup(QStringLiteral("alt.none"), group));
    QCOMPARE(c.getLastError(), QStringLiteral("411 no such group\r\n"));
    QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
    QVERIFY(c.isConnected());
}

void TestNntpConnection::commandsNeedLogin()
{
    NntpConnection c;
    QSignalSpy groupSignal(&c, &NntpConnection::signalGetGroups);
    QSignalSpy statSignal(&c, &NntpConnection::signalStat);
    QStringList list;
    QVERIFY(!c.getGroups(list));
    QCOMPARE(c.getLastError(), QStringLiteral("Error: not connected"));
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QCOMPARE(groupSignal.count(), 1);
    QVERIFY(!c.stat(list));
    QCOMPARE(statSignal.count(), 1);
    QDateTime d;
    QVERIFY(!c.getDate(d));
    QString text;
    QVERIFY(!c.help(text));
    QVERIFY(!c.getCapabilities(text));
    QString id = QStringLiteral("a@b");
    QVERIFY(!c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("nc.raw")), QString(), 1, 1));
    QCOMPARE(c.getLastError(), QStringLiteral("Error: not connected"));
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("nc.raw"))));
}

void TestNntpConnection::listCutShortFails()
{
    auto server = startServer();
    QVERIFY(server);
    server->setReply("LIST", "215 list\r\nalt.a 2 1 y\r\n");
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    QStringList groups;
    QVERIFY(!c.getGroups(groups));
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QVERIFY(c.getLastError().startsWith(QLatin1String("Error : no answer from server")));
}

// Where a connect can stall: the TCP handshake (accept queue full), the
// greeting (accepted, never answered) or the TLS handshake (TCP accepted,
// TLS never answered).
void TestNntpConnection::stallStages()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("tcp-connect") << QStringLiteral("tcp-connect");
    QTest::newRow("greeting") << QStringLiteral("greeting");
    QTest::newRow("tls-handshake") << QStringLiteral("tls-handshake");
}

bool TestNntpConnection::pointAtStall(const QString& stage, SilentListener& silent, NntpConnection& c)
{
    if (!silent.isListening())
        return false;
    c.setHost(QStringLiteral("127.0.0.1"));
    c.setPort(silent.port());
    // Far beyond every bound below: only the stop can end these connects in time.
    c.setTimeout(30000);
    c.setSsl(stage == QLatin1String("tls-handshake"));
    return true;
}

void TestNntpConnection::stopEndsStalledConnect_data()
{
    stallStages();
}

void TestNntpConnection::stopEndsStalledConnect()
{
    QFETCH(QString, stage);
    const bool tcp = stage == QLatin1String("tcp-connect");
    SilentListener silent(tcp ? 0 : 64);
    if (tcp && silent.isListening() && !silent.fillAcceptQueue())
        QSKIP("this kernel completes every loopback connect");
    NntpConnection c;
    QVERIFY(pointAtStall(stage, silent, c));
    bool result = true;
    QThread* worker = QThread::create([&c, &result] { result = c.connectToServer(); });
    worker->start();
    QTest::qWait(300);  // well inside the stalled stage
    c.stopRequested = true;
    // The bound a stop is joined with, far below the time-out.
    const bool ended = worker->wait(3000);
    if (!ended)
        worker->wait(60000);  // let the old behaviour run out before failing
    delete worker;
    QVERIFY2(ended, qPrintable(stage));
    QVERIFY(!result);
    QCOMPARE(c.getLastError(), QStringLiteral("Stopping connections"));
    QCOMPARE(c.getState(), int(NntpConnection::StateStopped));
    QVERIFY(!c.isConnected());
    QVERIFY(!c.isLoggedIn());
}

void TestNntpConnection::stalledServerDelaysNoOther_data()
{
    stallStages();
}

void TestNntpConnection::stalledServerDelaysNoOther()
{
    QFETCH(QString, stage);
    const bool tcp = stage == QLatin1String("tcp-connect");
    SilentListener silent(tcp ? 0 : 64);
    if (tcp && silent.isListening() && !silent.fillAcceptQueue())
        QSKIP("this kernel completes every loopback connect");
    auto healthy = startServer();
    QVERIFY(healthy);
    healthy->setCredentials("bob", "secret");
    healthy->addArticle("h@x", "healthy body\r\n");

    // Two connections hang on the stalled server...
    NntpConnection stalled[2];
    QList<QThread*> stalledThreads;
    for (NntpConnection& c : stalled) {
        QVERIFY(pointAtStall(stage, silent, c));
        stalledThreads.append(QThread::create([&c] { c.connectToServer(); }));
        stalledThreads.last()->start();
    }
    QTest::qWait(300);

    // ...while three to a healthy one connect, log in and fetch.
    const quint16 port = healthy->port();
    QString errors[3];
    bool fetched[3] = {false, false, false};
    QList<QThread*> healthyThreads;
    for (int i = 0; i < 3; ++i) {
        healthyThreads.append(QThread::create([port, &errors, &fetched, i] {
            NntpConnection c;
            c.setHost(QStringLiteral("127.0.0.1"));
            c.setPort(port);
            c.setTimeout(30000);
            c.setLogin(QStringLiteral("bob"));
            c.setPassword(QStringLiteral("secret"));
            QTemporaryDir dir;
            QString id = QStringLiteral("h@x");
            fetched[i] = c.connectToServer() &&
                         c.bodyToTempFile(id, dir.filePath(QStringLiteral("h.raw")), QString(), 1, 1);
            errors[i] = c.getLastError();
        }));
        healthyThreads.last()->start();
    }
    bool healthyEnded = true;
    for (QThread* t : qAsConst(healthyThreads))
        healthyEnded = t->wait(10000) && healthyEnded;

    for (NntpConnection& c : stalled)
        c.stopRequested = true;
    bool stalledEnded = true;
    for (QThread* t : qAsConst(stalledThreads))
        stalledEnded = t->wait(3000) && stalledEnded;
    for (QThread* t : stalledThreads + healthyThreads) {
        t->wait(60000);
        delete t;
    }
    QVERIFY(healthyEnded);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(fetched[i], qPrintable(errors[i]));
    QVERIFY(stalledEnded);
    for (NntpConnection& c : stalled)
        QCOMPARE(c.getLastError(), QStringLiteral("Stopping connections"));
}

void TestNntpConnection::proxyIsFollowedWithItsLogin_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    // TLS runs on the tunnel the proxy opened, checked against the name asked for.
    QTest::newRow("tls") << true;
}

void TestNntpConnection::proxyIsFollowedWithItsLogin()
{
    QFETCH(bool, tls);
    auto server = std::make_unique<FakeNntpServer>();
    QVERIFY(tls ? server->listenTls(m_certs.otherNameCertFile, m_certs.otherNameKeyFile) : server->listen());
    server->addArticle("p@x", "through the proxy\r\n");
    FakeHttpProxy proxy;
    QVERIFY(proxy.listen());
    proxy.setCredentials("proxyuser", "proxypass");
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setProxyEnabled(true);
    config->setProxyLogin(QStringLiteral("proxyuser"));
    config->setProxyPassword(QStringLiteral("proxypass"));
    QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    struct Restore
    {
        ~Restore()
        {
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            AppConfiguration::getInstance()->setProxyEnabled(false);
            AppConfiguration::getInstance()->setProxyLogin(QString());
            AppConfiguration::getInstance()->setProxyPassword(QString());
        }
    } restore;

    // Qt never proxies loopback addresses, so the server is named by a host
    // name that only the proxy "resolves" (to 127.0.0.1).
    const QString host = tls ? QStringLiteral("news.other.invalid") : QStringLiteral("news.gravelwick.test");
    NntpConnection c;
    c.setSsl(tls);
    c.setHost(host);
    c.setPort(server->port());
    c.setTimeout(5000);
    QVERIFY2(c.connectToServer(), qPrintable(c.getLastError()));
    QString id = QStringLiteral("p@x");
    QVERIFY2(c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("proxy.raw")), QString(), 1, 1),
             qPrintable(c.getLastError()));
    bool ok = false;
    QCOMPARE(readRawArticle(m_dir.filePath(QStringLiteral("proxy.raw")), &ok),
             QByteArray("through the proxy\r\n"));
    const QList<QByteArray> tunnels = proxy.tunnels();
    QCOMPARE(tunnels.size(), 1);
    QVERIFY2(tunnels.at(0).startsWith("CONNECT " + host.toLatin1() + ':' +
                                      QByteArray::number(server->port()) + ' '),
             tunnels.at(0).constData());
    // The proxy asked, and the login came from the settings.
    QVERIFY(proxy.refusals() >= 1);

    // A wrong proxy password never reaches the news server.
    config->setProxyPassword(QStringLiteral("wrong"));
    const int accepted = server->connectionCount();
    NntpConnection refused;
    refused.setHost(host);
    refused.setPort(server->port());
    refused.setTimeout(2000);
    QVERIFY(!refused.connectToServer());
    QVERIFY(!refused.getLastError().isEmpty());
    QCOMPARE(server->connectionCount(), accepted);
    QCOMPARE(proxy.tunnels().size(), 1);
}

void TestNntpConnection::endlessReplyLineIsCut()
{
    auto server = startServer();
    QVERIFY(server);
    // A reply that never ends its line: refused once it passes a sane size,
    // long before the time-out.
    server->setReply("HELP", "100 " + QByteArray(3 * 1024 * 1024, 'x'));
    NntpConnection c;
    QElapsedTimer t;
    t.start();
    QVERIFY(!connectPlain(*server, c, 30000));
    QVERIFY(t.elapsed() < 20000);
    QCOMPARE(c.getLastError(), QStringLiteral("Error: not connected"));
    QVERIFY(!c.isConnected());
}

void TestNntpConnection::endlessListingIsCut_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("HELP at login") << QByteArray("HELP");
    QTest::newRow("CAPABILITIES") << QByteArray("CAPABILITIES");
    QTest::newRow("LIST") << QByteArray("LIST");
}

// A listing of whole lines that goes on past any sane size is refused
// instead of being held whole, however it ends.
void TestNntpConnection::endlessListingIsCut()
{
    QFETCH(QByteArray, command);
    const QByteArray code = command == "HELP" ? "100" : command == "LIST" ? "215" : "101";
    const QByteArray line = "alt." + QByteArray(64 * 1024 - 16, 'g') + " 2 1 y\r\n";
    QByteArray reply = code + " follows\r\n";
    reply.reserve(int(NntpLineReader::kMaxListing + 2 * line.size()));
    while (reply.size() <= NntpLineReader::kMaxListing + line.size())
        reply += line;
    reply += ".\r\n";
    auto server = startServer();
    QVERIFY(server);
    server->setReply(command, reply);
    reply.clear();

    NntpConnection c;
    if (command == "HELP") {
        QVERIFY(!connectPlain(*server, c, 30000));
        QCOMPARE(c.getLastError(), QStringLiteral("Error: not connected"));
    } else {
        QVERIFY(connectPlain(*server, c, 30000));
        if (command == "LIST") {
            QStringList groups;
            QVERIFY(!c.getGroups(groups));
            QCOMPARE(c.getLastError(), QStringLiteral("Error : disconnected from server"));
        } else {
            QString text;
            QVERIFY(!c.getCapabilities(text));
            QCOMPARE(c.getLastError(), QStringLiteral("Error: not connected"));
        }
        QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    }
    // What followed can no longer be told from a reply.
    QVERIFY(!c.isConnected());
}

void TestNntpConnection::pipelinedRepliesReadInOrder_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("proxied");  // through an HTTP proxy's tunnel
    QTest::newRow("plain") << false << 0 << false;
    // Reply lines and bodies split anywhere, also across two replies.
    QTest::newRow("plain-fragmented") << false << 7 << false;
    QTest::newRow("tls") << true << 0 << false;
    QTest::newRow("tls-fragmented") << true << 1000 << false;
    QTest::newRow("proxy") << false << 0 << true;
    QTest::newRow("proxy-fragmented") << false << 7 << true;
}

// Requests sent together are answered in order from the connection's
// buffer: a missing article among them fails alone, the bodies behind it
// arrive whole, and every byte counts once.
void TestNntpConnection::pipelinedRepliesReadInOrder()
{
    PipelineSupport::clear();
    QFETCH(bool, tls);
    QFETCH(int, chunk);
    QFETCH(bool, proxied);
    auto server = startServer(tls);
    QVERIFY(server);
    FakeHttpProxy proxy;
    struct Restore
    {
        ~Restore()
        {
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            AppConfiguration::getInstance()->setProxyEnabled(false);
        }
    } restore;
    if (proxied) {
        QVERIFY(proxy.listen());
        AppConfiguration::getInstance()->setProxyEnabled(true);
        QNetworkProxy::setApplicationProxy(
                QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
    }
    const QByteArray a = randomBody(3000, 21);
    const QByteArray b("..first doubled\r\n.\r\nx\r\n.\r\n..\r\nlast\r\n");
    const QByteArray d = randomBody(500, 23);
    server->addArticle("a@pipe", a);
    server->addArticle("b@pipe", b);
    server->addArticle("c@pipe", QByteArray());
    server->addArticle("d@pipe", d);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    if (proxied) {
        // Qt never proxies loopback: a name only the proxy resolves.
        c.disconnectFromServer();
        c.setHost(QStringLiteral("news.gravelwick.test"));
        NntpConnection::setPipelineDepthRange(3, 3);
        const bool connected = c.connectToServer();
        NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);
        QVERIFY2(connected, qPrintable(c.getLastError()));
        QCOMPARE(proxy.tunnels().size(), 1);
        // The tunnel takes several requests as the direct path does.
        QCOMPARE(c.pipelineDepth(), 3);
    }
    server->setChunkSize(chunk);
    server->clearCommands();

    const QStringList ids{"a@pipe", "gone@pipe", "b@pipe", "c@pipe", "d@pipe"};
    for (const QString& id : ids)
        QVERIFY(c.queueBody(id));
    QVERIFY(c.flushRequests());
    QCOMPARE(c.requestsInFlight(), 5);

    const QList<QByteArray> expected{a, QByteArray(), b, QByteArray(), d};
    const QString path = m_dir.filePath(QStringLiteral("pipe.raw"));
    for (int i = 0; i < ids.size(); ++i) {
        QString id = ids.at(i);
        const bool ok = c.bodyToTempFile(id, path, QString(), i + 1, 5);
        if (i == 1) {
            QVERIFY(!ok);
            QCOMPARE(c.getLastError(), QStringLiteral("430 no such article\r\n"));
            QCOMPARE(c.getState(), int(NntpConnection::StateProtocolError));
            QVERIFY(c.isConnected());
            continue;
        }
        QVERIFY2(ok, qPrintable(QStringLiteral("%1: %2").arg(id, c.getLastError())));
        bool read = false;
        QCOMPARE(readRawArticle(path, &read), expected.at(i));
        QCOMPARE(c.requestsInFlight(), ids.size() - 1 - i);
    }
    // All five went out in one write. (Read only now: the test thread's
    // event loop must not run while the connection's socket has data.)
    QCOMPARE(server->commands().size(), 5);
    QCOMPARE(server->mostCommandsTogether(), 5);
    // Bytes after the reply lines, each once, though reads took the next
    // reply's start with them.
    const quint64 wire =
            quint64(FakeNntpServer::stuffBody(a).size() + FakeNntpServer::stuffBody(b).size() +
                    FakeNntpServer::stuffBody(QByteArray()).size() + FakeNntpServer::stuffBody(d).size());
    c.downloadSpeedTimeout();
    QCOMPARE(c.getAverageSpeed(), wire / 10);
    // Nothing was left behind: the next request is answered as usual.
    server->setChunkSize(0);
    QString again = QStringLiteral("d@pipe");
    QVERIFY2(c.bodyToTempFile(again, path, QString(), 1, 1), qPrintable(c.getLastError()));
    bool read = false;
    QCOMPARE(readRawArticle(path, &read), d);
}

void TestNntpConnection::serverRefusingPipelining_data()
{
    QTest::addColumn<int>("mode");  // FakeNntpServer::Pipelining
    QTest::addColumn<QString>("error");
    QTest::newRow("closes") << int(FakeNntpServer::PipelineClosed)
                            << QStringLiteral("Error : disconnected from server");
    QTest::newRow("answers last first")
            << int(FakeNntpServer::PipelineReversed)
            << QStringLiteral("Error : the server answered for another article (<second@pipe>)");
}

// A server that cannot take several requests at once is found out by the
// first reply; nothing of another article is taken for this one, and the
// server gets one request at a time from then on.
void TestNntpConnection::serverRefusingPipelining()
{
    PipelineSupport::clear();
    QFETCH(int, mode);
    QFETCH(QString, error);
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("first@pipe", "one\r\n");
    server->addArticle("second@pipe", "two\r\n");
    server->setPipelining(FakeNntpServer::Pipelining(mode));
    NntpConnection::setPipelineDepthRange(3, 3);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);
    QCOMPARE(c.pipelineDepth(), 3);
    QVERIFY(c.queueBody(QStringLiteral("first@pipe")));
    QVERIFY(c.queueBody(QStringLiteral("second@pipe")));
    QVERIFY(c.flushRequests());
    const QString path = m_dir.filePath(QStringLiteral("refused.raw"));
    QString first = QStringLiteral("first@pipe");
    QVERIFY(!c.bodyToTempFile(first, path, QString(), 1, 2));
    QCOMPARE(c.getLastError(), error);
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QVERIFY(c.failedOnPipelining());
    QVERIFY(!c.isConnected());
    QVERIFY(!QFile::exists(path));
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(PipelineSupport::isRefused(key));
    // Found out once: the log has its line already.
    QVERIFY(!PipelineSupport::markRefused(key, QStringLiteral("again")));

    // From now on one request at a time, which the server answers.
    NntpConnection::setPipelineDepthRange(3, 3);
    QVERIFY(connectPlain(*server, c));
    NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);
    QCOMPARE(c.pipelineDepth(), 1);
    for (const QString& name : {QStringLiteral("first@pipe"), QStringLiteral("second@pipe")}) {
        QVERIFY(c.queueBody(name));
        QString id = name;
        QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 2), qPrintable(c.getLastError()));
        bool read = false;
        QCOMPARE(readRawArticle(path, &read),
                 name.startsWith(QLatin1String("first")) ? QByteArray("one\r\n") : QByteArray("two\r\n"));
    }
}

// Once a server has answered requests sent together, a connection it drops
// later is just a lost connection: it keeps its depth.
void TestNntpConnection::provenServerKeepsPipeliningAfterDrop()
{
    PipelineSupport::clear();
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("p1@pipe", randomBody(40, 3));
    server->addArticle("p2@pipe", randomBody(40, 4));
    NntpConnection::setPipelineDepthRange(2, 2);
    NntpConnection c;
    QVERIFY(connectPlain(*server, c));
    NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);
    const QString path = m_dir.filePath(QStringLiteral("proven.raw"));
    QVERIFY(c.queueBody(QStringLiteral("p1@pipe")));
    QVERIFY(c.queueBody(QStringLiteral("p2@pipe")));
    QVERIFY(c.flushRequests());
    for (const QString& name : {QStringLiteral("p1@pipe"), QStringLiteral("p2@pipe")}) {
        QString id = name;
        QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 2), qPrintable(c.getLastError()));
    }
    server->setBodyFault(FakeNntpServer::DropAfter, 100);
    QVERIFY(c.queueBody(QStringLiteral("p1@pipe")));
    QVERIFY(c.queueBody(QStringLiteral("p2@pipe")));
    QVERIFY(c.flushRequests());
    QString id = QStringLiteral("p1@pipe");
    QVERIFY(!c.bodyToTempFile(id, path, QString(), 1, 2));
    QCOMPARE(c.getState(), int(NntpConnection::StateLost));
    QVERIFY(!c.failedOnPipelining());
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), server->port());
    QVERIFY(!PipelineSupport::isRefused(key));
    QVERIFY(PipelineSupport::isProven(key));
}

// A connection made once another has learnt how many requests a server
// takes starts there; to a server not yet seen answering several, it
// starts with one.
void TestNntpConnection::laterConnectionStartsAtLearntDepth()
{
    PipelineSupport::clear();
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("d1@depth", randomBody(40, 5));
    server->addArticle("d2@depth", randomBody(40, 6));
    server->addArticle("d3@depth", randomBody(40, 7));
    NntpConnection::setPipelineDepthRange(3, 3);
    NntpConnection first;
    QVERIFY(connectPlain(*server, first));
    NntpConnection::setPipelineDepthRange(1, PipelineDepth::kMost);

    NntpConnection early;
    QVERIFY(connectPlain(*server, early));
    QCOMPARE(early.pipelineDepth(), untriedStart(early));

    const QString path = m_dir.filePath(QStringLiteral("depth.raw"));
    const QStringList names{QStringLiteral("d1@depth"), QStringLiteral("d2@depth"),
                            QStringLiteral("d3@depth")};
    for (const QString& name : names)
        QVERIFY(first.queueBody(name));
    QVERIFY(first.flushRequests());
    for (const QString& name : names) {
        QString id = name;
        QVERIFY2(first.bodyToTempFile(id, path, QString(), 1, 3), qPrintable(first.getLastError()));
    }
    // One that came up before anything was learnt takes it for its first
    // batch (or keeps the deeper guess of a slow greeting).
    QCOMPARE(early.pipelineDepth(), qMax(3, untriedStart(early)));

    NntpConnection later;
    QVERIFY(connectPlain(*server, later));
    QCOMPARE(later.pipelineDepth(), qMax(3, untriedStart(later)));
    // It sends them together at once and reads every reply.
    for (const QString& name : names)
        QVERIFY(later.queueBody(name));
    QVERIFY(later.flushRequests());
    for (const QString& name : names) {
        QString id = name;
        QVERIFY2(later.bodyToTempFile(id, path, QString(), 1, 3), qPrintable(later.getLastError()));
    }

    // Refused since: one at a time, whatever was learnt.
    PipelineSupport::markRefused(PipelineSupport::key(QStringLiteral("127.0.0.1"), server->port()),
                                 QStringLiteral("test"));
    NntpConnection refused;
    QVERIFY(connectPlain(*server, refused));
    QCOMPARE(refused.pipelineDepth(), 1);
}

// To a server that took several requests at once in this run, a new
// connection sends its probe in one write with its first requests; a
// refused probe ends the connection with none of them answered.
// Past eight requests in flight only for a server seen to answer requests
// sent together: the depth another connection learnt there is taken whole,
// the requests go out in one write and every reply is read in order.
void TestNntpConnection::provenServerTakesDeepPipeline_data()
{
    QTest::addColumn<bool>("proven");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("depth");
    QTest::newRow("proven") << true << false << 20;
    QTest::newRow("proven, TLS") << true << true << 20;
    QTest::newRow("untried") << false << false << int(PipelineDepth::kUntried);
}

void TestNntpConnection::provenServerTakesDeepPipeline()
{
    QFETCH(bool, proven);
    QFETCH(bool, tls);
    QFETCH(int, depth);
    if (tls && !m_certsOk)
        QSKIP("no test certificates");
    PipelineSupport::clear();
    auto cleanUp = qScopeGuard([] { PipelineSupport::clear(); });
    auto server = startServer(tls);
    QVERIFY(server);
    QStringList names;
    QList<QByteArray> bodies;
    for (int i = 0; i < 20; ++i) {
        names << QStringLiteral("deep%1@depth").arg(i);
        bodies << randomBody(30 + i, 40 + i);
        server->addArticle(names.last().toLatin1(), bodies.last());
    }
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), server->port());
    PipelineSupport::noteDepth(key, 20);
    if (proven)
        PipelineSupport::markProven(key);

    NntpConnection c;
    QVERIFY2(connectPlain(*server, c), qPrintable(c.getLastError()));
    // An untried server keeps its first request alone until it answers
    // (unless its greeting came late).
    QCOMPARE(c.pipelineDepth(), proven ? depth : untriedStart(c));
    if (!proven)
        return;
    server->clearCommands();
    for (int i = 0; i < depth; ++i)
        QVERIFY(c.queueBody(names.at(i)));
    QCOMPARE(c.requestsInFlight(), depth);
    QVERIFY(c.flushRequests());
    const QString path = m_dir.filePath(QStringLiteral("deep.raw"));
    for (int i = 0; i < depth; ++i) {
        QString id = names.at(i);
        QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 1), qPrintable(c.getLastError()));
        bool ok = false;
        QVERIFY(readRawArticle(path, &ok) == bodies.at(i));
        QVERIFY(ok);
    }
    QCOMPARE(server->mostCommandsTogether(), depth);
    QCOMPARE(c.requestsInFlight(), 0);
}

void TestNntpConnection::probeGoesWithFirstRequests_data()
{
    QTest::addColumn<bool>("proven");
    QTest::addColumn<QByteArray>("helpReply");
    QTest::addColumn<int>("pipelining");  // FakeNntpServer::Pipelining
    QTest::addColumn<QString>("error");   // empty: both bodies arrive
    QTest::addColumn<bool>("refused");    // the server is then taken not to pipeline
    QTest::addColumn<bool>("dropBody");   // the connection is lost in the first body
    const QByteArray help("100 help\r\nline one\r\n.\r\n");
    const int answered = int(FakeNntpServer::PipelineAnswered);
    QTest::newRow("proven, 100") << true << help << answered << QString() << false << false;
    QTest::newRow("proven, 480") << true << QByteArray("480 authentication required\r\n") << answered
                                 << QStringLiteral("480 authentication required\r\n") << false << false;
    QTest::newRow("untried, 100") << false << help << answered << QString() << false << false;
    QTest::newRow("untried, 480") << false << QByteArray("480 authentication required\r\n") << answered
                                  << QStringLiteral("480 authentication required\r\n") << false << false;
    QTest::newRow("untried, closes") << false << help << int(FakeNntpServer::PipelineClosed)
                                     << QStringLiteral("Error : disconnected from server") << true << false;
    QTest::newRow("untried, last first") << false << help << int(FakeNntpServer::PipelineReversed)
                                         << QStringLiteral("222 0 <p2@probe>\r\n") << true << false;
    // Answered in order, then the line broke: not the server refusing.
    QTest::newRow("untried, body lost")
            << false << help << answered << QStringLiteral("Error : disconnected from server") << false
            << true;
    // A server proven by another connection is not given up for one loss.
    QTest::newRow("proven, closes") << true << help << int(FakeNntpServer::PipelineClosed)
                                    << QStringLiteral("Error : disconnected from server") << false << false;
}

// A download connection sends the probe in one write with its first
// requests, whether or not the server was seen to take several at once; a
// server that cannot take them is found out by that write.
void TestNntpConnection::probeGoesWithFirstRequests()
{
    QFETCH(bool, proven);
    QFETCH(QByteArray, helpReply);
    QFETCH(int, pipelining);
    QFETCH(QString, error);
    QFETCH(bool, refused);
    QFETCH(bool, dropBody);
    PipelineSupport::clear();
    auto server = startServer();
    QVERIFY(server);
    server->setReply("HELP", helpReply);
    if (dropBody)
        server->setBodyFault(FakeNntpServer::DropAfter, 3);
    server->setPipelining(FakeNntpServer::Pipelining(pipelining));
    server->addArticle("p1@probe", "first\r\n");
    server->addArticle("p2@probe", "second\r\n");
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), server->port());
    if (proven)
        PipelineSupport::markProven(key);
    NntpConnection c;
    c.setProbeWithFirstRequests(true);
    QVERIFY(connectPlain(*server, c, 5000));
    QVERIFY(server->commands().isEmpty());
    QVERIFY(c.queueBody(QStringLiteral("p1@probe")));
    QVERIFY(c.queueBody(QStringLiteral("p2@probe")));
    QVERIFY(c.flushRequests());
    const QString path = m_dir.filePath(QStringLiteral("probe.raw"));
    QString id = QStringLiteral("p1@probe");
    const bool first = c.bodyToTempFile(id, path, QString(), 1, 2);
    QList<QByteArray> sent{"HELP", "BODY <p1@probe>", "BODY <p2@probe>"};
    if (pipelining == int(FakeNntpServer::PipelineReversed))
        std::reverse(sent.begin(), sent.end());  // it takes them last first too
    if (dropBody)
        sent.removeLast();  // the server reads no further once it dropped the line
    QTRY_COMPARE_WITH_TIMEOUT(server->commands(), sent, 5000);
    QCOMPARE(server->mostCommandsTogether(), 3);
    QCOMPARE(PipelineSupport::isRefused(key), refused);
    QCOMPARE(c.failedOnPipelining(), refused);
    if (!error.isEmpty()) {
        QVERIFY(!first);
        QCOMPARE(c.getLastError(), error);
        QCOMPARE(c.getState(), int(NntpConnection::StateLost));
        // A failed probe ends the connection here; a lost body leaves that
        // to the caller, as any lost body does.
        if (!dropBody) {
            QVERIFY(!c.isConnected());
            QCOMPARE(c.requestsInFlight(), 0);
        }
        if (refused)
            QVERIFY(!PipelineSupport::isProven(key));
        return;
    }
    QVERIFY2(first, qPrintable(c.getLastError()));
    bool ok = false;
    QCOMPARE(readRawArticle(path, &ok), QByteArray("first\r\n"));
    // Bodies answered behind the probe prove the server takes requests sent together.
    QVERIFY(PipelineSupport::isProven(key));
    id = QStringLiteral("p2@probe");
    QVERIFY2(c.bodyToTempFile(id, path, QString(), 2, 2), qPrintable(c.getLastError()));
    QCOMPARE(readRawArticle(path, &ok), QByteArray("second\r\n"));
}

// The probe's reply is waited for in place of the first body's: that wait
// is the round trip, and bodies answered behind the probe prove the server,
// so the next batch goes deep at once instead of a round trip later.
void TestNntpConnection::probeRoundTripSetsDepth()
{
    PipelineSupport::clear();
    auto server = startServer();
    QVERIFY(server);
    server->setReply("HELP", "100 help\r\n.\r\n");
    // Far beyond what makes a server far away; only a lower bound matters.
    server->setReplyDelay("HELP", 200);
    server->addArticle("d1@depth", "first\r\n");
    NntpConnection c;
    c.setProbeWithFirstRequests(true);
    QVERIFY(connectPlain(*server, c, 5000));
    QCOMPARE(c.pipelineDepth(), untriedStart(c));
    QVERIFY(c.queueBody(QStringLiteral("d1@depth")));
    QVERIFY(c.flushRequests());
    QString id = QStringLiteral("d1@depth");
    QVERIFY2(c.bodyToTempFile(id, m_dir.filePath(QStringLiteral("depth.raw")), QString(), 1, 1),
             qPrintable(c.getLastError()));
    QCOMPARE(server->commands(), (QList<QByteArray>{"HELP", "BODY <d1@depth>"}));
    QVERIFY2(c.pipelineDepth() > PipelineDepth::kUntried, qPrintable(QString::number(c.pipelineDepth())));
}

void TestNntpConnection::slowGreetingDeepensFirstBatch_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("helpMs");    // the probe's answer comes this late: the line's round trip
    QTest::addColumn<bool>("refused");  // the server is known not to take requests sent together
    QTest::addColumn<int>("first");     // requests in the first batch
    QTest::addColumn<bool>("deeper");   // after the first reply: past the untried bound, else 1
    const int untried = PipelineDepth::kUntried;
    QTest::newRow("far line") << false << 150 << false << untried << true;
    // Only the set-up was slow: the first reply takes the line back to one.
    QTest::newRow("near line") << false << 0 << false << untried << false;
    // Over TLS the wait counts from the end of the handshake.
    QTest::newRow("near line, TLS") << true << 0 << false << untried << false;
    QTest::newRow("refused server") << false << 0 << true << 1 << false;
}

// A greeting that took long says the server is far before any reply does:
// the first batch goes out as deep as an untried server gets, in one write
// with the probe, and its first reply judges the guess.
void TestNntpConnection::slowGreetingDeepensFirstBatch()
{
    QFETCH(bool, tls);
    QFETCH(int, helpMs);
    QFETCH(bool, refused);
    QFETCH(int, first);
    QFETCH(bool, deeper);
    if (tls && !m_certsOk)
        QSKIP("no test certificates");
    PipelineSupport::clear();
    auto cleanUp = qScopeGuard([] { PipelineSupport::clear(); });
    auto server = startServer(tls);
    QVERIFY(server);
    server->setGreetingDelay(150);
    server->setReply("HELP", "100 help\r\n.\r\n");
    server->setReplyDelay("HELP", helpMs);
    QStringList names;
    QList<QByteArray> bodies;
    for (int i = 0; i < first; ++i) {
        names << QStringLiteral("g%1@far").arg(i);
        bodies << randomBody(20 + i, 90 + i);
        server->addArticle(names.last().toLatin1(), bodies.last());
    }
    const QString key = PipelineSupport::key(QStringLiteral("127.0.0.1"), server->port());
    if (refused)
        PipelineSupport::markRefused(key, QStringLiteral("test"));
    NntpConnection c;
    c.setProbeWithFirstRequests(true);
    QVERIFY2(connectPlain(*server, c, 5000), qPrintable(c.getLastError()));
    QCOMPARE(c.pipelineDepth(), first);
    for (const QString& name : names)
        QVERIFY(c.queueBody(name));
    QVERIFY(c.flushRequests());
    // Near the server every reply is there by the time it is read: here it
    // is, before the first read, so a loaded machine cannot make it wait.
    if (!deeper && !refused)
        QVERIFY(answeredAll(*server, first));
    const QString path = m_dir.filePath(QStringLiteral("far.raw"));
    for (int i = 0; i < first; ++i) {
        QString id = names.at(i);
        QVERIFY2(c.bodyToTempFile(id, path, QString(), i + 1, first), qPrintable(c.getLastError()));
        bool ok = false;
        QCOMPARE(readRawArticle(path, &ok), bodies.at(i));
        QVERIFY(ok);
        if (i == 0) {
            if (deeper)
                QVERIFY2(c.pipelineDepth() > PipelineDepth::kUntried,
                         qPrintable(QString::number(c.pipelineDepth())));
            else if (refused || !c.lastReplyWaited())
                QCOMPARE(c.pipelineDepth(), 1);
            else  // a loaded machine made even this reply wait: it tells a line
                QVERIFY2(c.pipelineDepth() >= PipelineDepth::kUntried,
                         qPrintable(QString::number(c.pipelineDepth())));
        }
    }
    // The probe went with the whole batch, unless the server is known not to
    // take that (it then had its probe answered alone).
    QCOMPARE(server->mostCommandsTogether(), refused ? 1 : first + 1);
    QCOMPARE(c.requestsInFlight(), 0);
}

// A connection used from a thread that runs an event loop: Qt's socket may
// take replies off the descriptor meanwhile; they are read all the same,
// in order.
void TestNntpConnection::repliesReadAfterEventLoopRan()
{
    PipelineSupport::clear();
    auto server = startServer();
    QVERIFY(server);
    server->addArticle("e1@loop", "first\r\n");
    server->addArticle("e2@loop", "second\r\n");
    NntpConnection c;
    QVERIFY(connectPlain(*server, c, 5000));
    QVERIFY(c.queueBody(QStringLiteral("e1@loop")));
    QVERIFY(c.queueBody(QStringLiteral("e2@loop")));
    QVERIFY(c.flushRequests());
    QTRY_COMPARE_WITH_TIMEOUT(server->commands().size(), 3, 5000);  // HELP and both
    QTest::qWait(200);
    const QString path = m_dir.filePath(QStringLiteral("loop.raw"));
    bool ok = false;
    QString id = QStringLiteral("e1@loop");
    QVERIFY2(c.bodyToTempFile(id, path, QString(), 1, 2), qPrintable(c.getLastError()));
    QCOMPARE(readRawArticle(path, &ok), QByteArray("first\r\n"));
    QTest::qWait(200);
    id = QStringLiteral("e2@loop");
    QVERIFY2(c.bodyToTempFile(id, path, QString(), 2, 2), qPrintable(c.getLastError()));
    QCOMPARE(readRawArticle(path, &ok), QByteArray("second\r\n"));
}

QTEST_GUILESS_MAIN(TestNntpConnection)
#include "tst_nntpconnection.moc"
