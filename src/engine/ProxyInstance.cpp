#include "engine/ProxyInstance.h"

#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>

ProxyInstance::ProxyInstance(QObject* parent) : QObject(parent) {}

ProxyInstance::~ProxyInstance() = default;

QList<QNetworkProxy> ProxyInstance::getSystemProxies()
{
    // Only the proxy configuration is consulted; nothing is fetched.
    const QNetworkProxyQuery query(QUrl(QStringLiteral("http://www.debian.org/")),
                                   QNetworkProxyQuery::UrlRequest);
    systemProxies = QNetworkProxyFactory::systemProxyForQuery(query);
    return systemProxies;
}

void ProxyInstance::setProxy(const QNetworkProxy& given)
{
    proxy = std::make_unique<QNetworkProxy>(given.type(), given.hostName(), given.port(), given.user(),
                                            given.password());
    proxy->setCapabilities(given.capabilities());
}
