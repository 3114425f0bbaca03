// The program's network access: certificates verified with the reason in
// the error text, the proxy settings applied (and a missing system proxy
// told once, without touching the stored settings), the proxy's login
// answered from the settings, a site's login asked for, packed answers kept
// within their bound, and site addresses kept to http and https.
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QtTest>

#include <zlib.h>

#include "FakeHttpProxy.h"
#include "FakeHttpServer.h"
#include "ProgramFolder.h"
#include "TestCertificates.h"
#include "search/NetworkAccessManager.h"

namespace {
const int kWait = 10000;

// A finished reply as Qt sometimes leaves an HTTP error answer, or a body
// cut short: the status and length set, the error not (a real server cannot
// make Qt lose those races on demand). A length below 0 sends none.
class FinishedReply : public QNetworkReply
{
public:
    FinishedReply(int status, QNetworkReply::NetworkError error, qint64 contentLength = -1)
    {
        if (contentLength >= 0)
            setHeader(QNetworkRequest::ContentLengthHeader, contentLength);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        setError(error, QString());
        setFinished(true);
        open(QIODevice::ReadOnly);
    }
    void abort() override {}

protected:
    qint64 readData(char*, qint64) override { return -1; }
};

// Every login the manager asks for is cancelled; its introduction text is kept.
void cancelLoginsInto(QStringList* intros)
{
    NetworkAccessManager::setAuthenticationPrompt(
            [intros](QObject*, const QString& intro, QString*, QString*) {
                *intros << intro;
                return false;
            });
}

// bytes times the letter a, gzip-compressed: a thousandth of its size.
QByteArray gzipOf(qint64 bytes)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray letters(1024 * 1024, 'a');
    QByteArray packed;
    char out[64 * 1024];
    for (qint64 left = bytes; left > 0 || stream.avail_in > 0;) {
        const int chunk = int(qMin<qint64>(left, letters.size()));
        left -= chunk;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(letters.constData()));
        stream.avail_in = uInt(chunk);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, left > 0 ? Z_NO_FLUSH : Z_FINISH);
            packed.append(out, int(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return packed;
}

QNetworkReply* getAndWait(NetworkAccessManager& manager, const QUrl& url)
{
    QNetworkReply* reply = manager.get(NetworkAccessManager::request(url, kWait));
    QSignalSpy spy(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        spy.wait(kWait + 2000);
    return reply;
}
}  // namespace

class TestNetworkAccessManager : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    TestCertificates certs;
    AppConfiguration* config = nullptr;

    void proxySettings(bool enabled, bool automatic, int type, const QString& name, quint16 port)
    {
        config->setProxyEnabled(enabled);
        config->setProxyAutoDetect(automatic);
        config->setProxyType(type);
        config->setProxyName(name);
        config->setProxyPort(port);
        config->setProxyLogin(QStringLiteral("user"));
        config->setProxyPassword(QStringLiteral("secret"));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        config = AppConfiguration::getInstance();
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("certs"))));
        QVERIFY2(certs.generate(root.filePath(QStringLiteral("certs"))), qPrintable(certs.errorText));
        QVERIFY(certs.trustCa());
    }

    void init()
    {
        NetworkAccessManager::resetRunState();
        NetworkAccessManager::setNotice({});
        NetworkAccessManager::setAuthenticationPrompt({});
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        proxySettings(false, false, 1, QString(), 8080);
    }

    void certificates_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("test CA") << true;
        QTest::newRow("self-signed") << false;
    }

    void certificates()
    {
        QFETCH(bool, trusted);
        FakeHttpServer server;
        server.setTls(trusted ? certs.serverCertFile : certs.untrustedCertFile,
                      trusted ? certs.serverKeyFile : certs.untrustedKeyFile);
        QVERIFY(server.listen());
        server.setResponse("/page", FakeHttpServer::answer(200, "hello"));
        NetworkAccessManager manager;
        QNetworkReply* reply =
                getAndWait(manager, QUrl(QStringLiteral("https://localhost:%1/page").arg(server.port())));
        QVERIFY(reply->isFinished());
        if (trusted) {
            QCOMPARE(NetworkAccessManager::errorText(reply), QString());
            QCOMPARE(reply->readAll(), QByteArray("hello"));
        } else {
            QVERIFY2(NetworkAccessManager::errorText(reply).startsWith(QLatin1String("SSL error: ")),
                     qPrintable(NetworkAccessManager::errorText(reply)));
            QVERIFY(reply->readAll().isEmpty());
        }
        delete reply;
    }

    void disabledProxyChangesNothing()
    {
        const QNetworkProxy before(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.9"), 3128);
        QNetworkProxy::setApplicationProxy(before);
        NetworkAccessManager manager;
        QCOMPARE(QNetworkProxy::applicationProxy(), before);
        QCOMPARE(manager.proxy().type(), QNetworkProxy::DefaultProxy);
    }

    void manualProxyTypes_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<int>("type");
        QTest::newRow("0") << 0 << int(QNetworkProxy::Socks5Proxy);
        QTest::newRow("1") << 1 << int(QNetworkProxy::Socks5Proxy);
        QTest::newRow("2") << 2 << int(QNetworkProxy::Socks5Proxy);
        QTest::newRow("3") << 3 << int(QNetworkProxy::HttpProxy);
        QTest::newRow("4") << 4 << int(QNetworkProxy::HttpCachingProxy);
        QTest::newRow("5") << 5 << int(QNetworkProxy::FtpCachingProxy);
    }

    void manualProxyTypes()
    {
        QFETCH(int, setting);
        QFETCH(int, type);
        proxySettings(true, false, setting, QStringLiteral("127.0.0.9"), 1080);
        NetworkAccessManager manager;
        QCOMPARE(int(manager.proxy().type()), type);
        QCOMPARE(manager.proxy().hostName(), QStringLiteral("127.0.0.9"));
        QCOMPARE(manager.proxy().port(), quint16(1080));
        QCOMPARE(manager.proxy().user(), QStringLiteral("user"));
        QCOMPARE(QNetworkProxy::applicationProxy(), manager.proxy());
        QCOMPARE(config->getCurrentProxy(), manager.proxy());
    }

    void missingSystemProxyToldOncePerRun()
    {
        // No system proxy here: the name matches none.
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        proxySettings(true, true, 3, QStringLiteral("NoSuchProxy"), 8080);
        QStringList told;
        NetworkAccessManager::setNotice([&told](QObject*, const QString& title, const QString& text) {
            told << title + ": " + text;
        });
        {
            NetworkAccessManager first;
            NetworkAccessManager second;
        }
        QCOMPARE(told,
                 QStringList{
                         "Gravelwick+: Proxy \"NoSuchProxy\" not found. Please check your configuration."});
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        // The user's settings stay as they were.
        QVERIFY(config->getProxyEnabled());
        QCOMPARE(config->getProxyName(), QStringLiteral("NoSuchProxy"));
        QCOMPARE(config->getProxyLogin(), QStringLiteral("user"));
        QCOMPARE(config->getProxyPassword(), QStringLiteral("secret"));
    }

    void proxyLoginFromTheSettings()
    {
        FakeHttpProxy proxy;
        proxy.setCredentials("user", "secret");
        QVERIFY(proxy.listen());
        FakeHttpServer server;
        server.setTls(certs.serverCertFile, certs.serverKeyFile);
        QVERIFY(server.listen());
        server.setResponse("/through", FakeHttpServer::answer(200, "tunnelled"));
        proxySettings(true, false, 3, QStringLiteral("127.0.0.1"), proxy.port());
        NetworkAccessManager manager;
        QNetworkReply* reply =
                getAndWait(manager, QUrl(QStringLiteral("https://localhost:%1/through").arg(server.port())));
        QCOMPARE(NetworkAccessManager::errorText(reply), QString());
        QCOMPARE(reply->readAll(), QByteArray("tunnelled"));
        QCOMPARE(proxy.tunnels().size(), 1);
        delete reply;
    }

    void siteLoginAskedEachTime()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response locked = FakeHttpServer::answer(401, "locked");
        locked.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"site\"")));
        server.setResponse("/locked", locked);
        QStringList intros;
        cancelLoginsInto(&intros);
        NetworkAccessManager manager;
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/locked?a=1&b=<x>").arg(server.port()));
        for (int i = 0; i < 2; ++i) {
            QNetworkReply* reply = getAndWait(manager, url);
            QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
            delete reply;
        }
        QCOMPARE(intros.size(), 2);
        const QString shown = url.toString().toHtmlEscaped();
        QCOMPARE(intros.at(0),
                 QStringLiteral("<qt>Enter username and password for \"%1\" at %2</qt>").arg(shown, shown));
        QCOMPARE(intros.at(1), intros.at(0));
        QVERIFY(!intros.at(0).contains(QLatin1String("<x>")));
    }

    // An address that carries a password the site refuses: the login asked
    // names the address without that password, never showing it as typed.
    void loginPromptLeavesOutTheAddressPassword()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response locked = FakeHttpServer::answer(200, "open");
        locked.basicAuth = "user:right";
        server.setResponse("/locked", locked);
        QStringList intros;
        cancelLoginsInto(&intros);
        NetworkAccessManager manager;
        const QUrl url(QStringLiteral("http://user:s3cretWord@127.0.0.1:%1/locked").arg(server.port()));
        QNetworkReply* reply = getAndWait(manager, url);
        QCOMPARE(reply->error(), QNetworkReply::AuthenticationRequiredError);
        delete reply;
        QCOMPARE(intros.size(), 1);
        QVERIFY2(!intros.first().contains(QLatin1String("s3cretWord")), qPrintable(intros.first()));
        QVERIFY2(intros.first().contains(QStringLiteral("user@127.0.0.1:%1/locked").arg(server.port())),
                 qPrintable(intros.first()));
    }

    // A page the site says may be kept an hour is still asked for again:
    // a search or an NZB is the site's answer now.
    void requestsNeverServedFromTheCache()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response fresh = FakeHttpServer::answer(200, "first");
        fresh.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("max-age=3600")));
        server.setResponse("/page", fresh);
        NetworkAccessManager manager;
        const QUrl url(QString::fromLatin1(server.baseUrl() + "/page"));
        QScopedPointer<QNetworkReply> first(getAndWait(manager, url));
        QCOMPARE(first->readAll(), QByteArray("first"));
        server.setResponse("/page", FakeHttpServer::answer(500, "broken"));
        QScopedPointer<QNetworkReply> second(getAndWait(manager, url));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(NetworkAccessManager::errorText(second.data()), QStringLiteral("Network reply error: 401"));
        QCOMPARE(second->readAll(), QByteArray("broken"));
    }

    void siteAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relative") << "/get/1.nzb"
                                  << "https://site.example/get/1.nzb";
        QTest::newRow("http") << "http://other.example/a"
                              << "http://other.example/a";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("qrc") << "qrc:/images/x.png"
                             << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("ftp") << "ftp://site.example/a"
                             << "";
    }

    void statusWithoutError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("200") << 200 << 0 << "";
        QTest::newRow("302") << 302 << 0 << "";
        QTest::newRow("404") << 404 << 0 << "Network reply error: 203";
        QTest::newRow("429") << 429 << 0 << "Network reply error: 299";
        QTest::newRow("500") << 500 << 0 << "Network reply error: 401";
        QTest::newRow("503") << 503 << 0 << "Network reply error: 403";
        QTest::newRow("599") << 599 << 0 << "Network reply error: 499";
        // An error Qt did set is the one told.
        QTest::newRow("500, timed out")
                << 500 << int(QNetworkReply::TimeoutError) << "Network reply error: 4";
    }

    // An error answer is never read as a page, whether or not Qt flagged it.
    void statusWithoutError()
    {
        QFETCH(int, status);
        QFETCH(int, error);
        QFETCH(QString, text);
        FinishedReply reply(status, QNetworkReply::NetworkError(error));
        QCOMPARE(NetworkAccessManager::errorText(&reply), text);
    }

    void bodyCutShort_data()
    {
        QTest::addColumn<qint64>("contentLength");  // below 0: none sent
        QTest::addColumn<qint64>("received");       // below 0: not given
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << qint64(100) << qint64(100) << 0 << "";
        QTest::newRow("cut short") << qint64(100) << qint64(99) << 0 << "Network reply error: 2";
        QTest::newRow("nothing of it") << qint64(100) << qint64(0) << 0 << "Network reply error: 2";
        QTest::newRow("empty, as announced") << qint64(0) << qint64(0) << 0 << "";
        // Qt unpacks a compressed body and drops its length: nothing to
        // measure against.
        QTest::newRow("no length") << qint64(-1) << qint64(40) << 0 << "";
        QTest::newRow("size not given") << qint64(100) << qint64(-1) << 0 << "";
        QTest::newRow("error set") << qint64(100) << qint64(40) << int(QNetworkReply::TimeoutError)
                                   << "Network reply error: 4";
    }

    // A body shorter than its Content-Length is a closed connection, even
    // when Qt finished the reply without an error.
    void bodyCutShort()
    {
        QFETCH(qint64, contentLength);
        QFETCH(qint64, received);
        QFETCH(int, error);
        QFETCH(QString, text);
        FinishedReply reply(200, QNetworkReply::NetworkError(error), contentLength);
        QCOMPARE(NetworkAccessManager::errorText(&reply, received), text);
    }

    // A small body that unpacks to hundreds of megabytes (a site's page, a
    // page a tab loads) is never unpacked into memory before its bound can
    // stop it: the reply takes in about what arrived, never many times its
    // bound.
    void compressedAnswerStaysWithinItsBound_data()
    {
        QTest::addColumn<bool>("clientRequest");
        QTest::newRow("a site client's request") << true;
        QTest::newRow("a browser page's request") << false;
    }

    void compressedAnswerStaysWithinItsBound()
    {
        QFETCH(bool, clientRequest);
        const qint64 bound = 1024 * 1024;
        const QByteArray packed = gzipOf(qint64(256) * 1024 * 1024);
        QVERIFY(!packed.isEmpty() && packed.size() < bound);
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response bomb = FakeHttpServer::answer(200, packed);
        bomb.headers = {{"Content-Type", "text/html"}, {"Content-Encoding", "gzip"}};
        server.setResponse("/page", bomb);
        NetworkAccessManager manager;
        manager.setDefaultBounds(bound, kWait);
        const QUrl url(QString::fromLatin1(server.baseUrl() + "/page"));
        QNetworkReply* reply =
                manager.get(clientRequest ? NetworkAccessManager::request(url, kWait) : QNetworkRequest(url));
        if (clientRequest)
            NetworkAccessManager::capReply(reply, bound);
        // What the reply took in, unpacked, before anyone could read it.
        qint64 held = 0;
        connect(reply, &QNetworkReply::downloadProgress, this,
                [&held](qint64 received, qint64) { held = qMax(held, received); });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(reply->isFinished() || finished.wait(kWait + 2000));
        delete reply;
        QVERIFY2(held <= 2 * bound, qPrintable(QString::number(held)));
    }

    void siteAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        const QUrl url =
                NetworkAccessManager::siteUrl(QUrl(QStringLiteral("https://site.example/rss/")), address);
        QCOMPARE(url.isValid() ? url.toString() : QString(), expected);
    }
};

QTEST_GUILESS_MAIN(TestNetworkAccessManager)
#include "tst_networkaccessmanager.moc"
