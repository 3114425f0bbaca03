// ProxyInstance: the system proxy query (driven by the proxy environment
// variables Qt reads on Linux) and the kept proxy.
#include "engine/ProxyInstance.h"

#include <QTest>

class TestProxyInstance : public QObject
{
    Q_OBJECT

private slots:
    void queryReplacesKeptList();
    void setProxyKeepsLastWithCapabilities();
};

// Changes the process environment between queries on one object, so each answer has to come from a
// fresh look at the variables.
void TestProxyInstance::queryReplacesKeptList()
{
    ProxyInstance p;
    QVERIFY(p.keptSystemProxies().isEmpty());
    // An exemption list inherited from the shell could make the first query answer without the
    // proxy set below.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    qputenv("http_proxy", "http://127.0.0.1:3128");
    const QList<QNetworkProxy> first = p.getSystemProxies();
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.at(0).type(), QNetworkProxy::HttpProxy);
    QCOMPARE(first.at(0).hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(first.at(0).port(), quint16(3128));
    QCOMPARE(p.keptSystemProxies(), first);

    // Only the port differs, so a list that was kept from before or appended to shows up at once.
    qputenv("http_proxy", "http://127.0.0.1:3129");
    const QList<QNetworkProxy> second = p.getSystemProxies();
    QCOMPARE(second.size(), 1);
    QCOMPARE(second.at(0).port(), quint16(3129));
    QCOMPARE(p.keptSystemProxies(), second);

    qunsetenv("http_proxy");
    const QList<QNetworkProxy> none = p.getSystemProxies();
    QCOMPARE(p.keptSystemProxies(), none);
    // With no variable set, an empty list and a NoProxy entry both mean a direct connection; the
    // empty test comes first because at(0) needs an element.
    QVERIFY(none.isEmpty() || none.at(0).type() == QNetworkProxy::NoProxy);
}

void TestProxyInstance::setProxyKeepsLastWithCapabilities()
{
    ProxyInstance p;
    QVERIFY(p.getProxy() == nullptr);
    // Differs from the second proxy in every field compared below, so anything left over from it
    // is noticed.
    QNetworkProxy a(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 8080, QStringLiteral("u"),
                    QStringLiteral("pw"));
    a.setCapabilities(QNetworkProxy::TunnelingCapability);
    p.setProxy(a);
    QNetworkProxy b(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.2"), 1080, QStringLiteral("v"),
                    QStringLiteral("pw2"));
    // Narrower than what Qt gives a SOCKS5 proxy by default, so a copy rebuilt from type, host,
    // port and login alone would fail the last comparison.
    b.setCapabilities(QNetworkProxy::UdpTunnelingCapability | QNetworkProxy::HostNameLookupCapability);
    p.setProxy(b);
    // QVERIFY leaves the test on failure, which keeps the lines below from dereferencing null.
    QVERIFY(p.getProxy() != nullptr);
    QCOMPARE(p.getProxy()->type(), QNetworkProxy::Socks5Proxy);
    QCOMPARE(p.getProxy()->hostName(), QStringLiteral("127.0.0.2"));
    QCOMPARE(p.getProxy()->port(), quint16(1080));
    QCOMPARE(p.getProxy()->user(), QStringLiteral("v"));
    QCOMPARE(p.getProxy()->password(), QStringLiteral("pw2"));
    QCOMPARE(p.getProxy()->capabilities(), b.capabilities());
}

QTEST_GUILESS_MAIN(TestProxyInstance)
#include "tst_proxyinstance.moc"
