#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QObject>

#include <memory>

// Asks the system which proxies apply to web requests and keeps the
// answer; can also keep one proxy chosen by its caller.
class ProxyInstance : public QObject
{
    Q_OBJECT

public:
    explicit ProxyInstance(QObject* parent = nullptr);
    ~ProxyInstance() override;

    // Queries the system again; the kept list is replaced by the answer.
    QList<QNetworkProxy> getSystemProxies();
    void setProxy(const QNetworkProxy& proxy);

    // The proxy the stored settings name (none; the system's proxy of the
    // stored name; or the manual host, port and type), with the stored
    // login. A system proxy no longer found gives none.
    static QNetworkProxy storedProxy();
    // Makes it the application's proxy, which the news and mail connections
    // follow while the proxy setting is on, and notes it as the current one.
    static void applyStoredProxy();

    // The kept answer of the last query, and the kept proxy (null when none).
    QList<QNetworkProxy> keptSystemProxies() const { return systemProxies; }
    const QNetworkProxy* getProxy() const { return proxy.get(); }

private:
    QList<QNetworkProxy> systemProxies;
    std::unique_ptr<QNetworkProxy> proxy;
};
