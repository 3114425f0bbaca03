/*
 * Reads the system's proxy list and turns the stored proxy settings into the proxy the application
 * uses. applyStoredProxy() asks storedProxy() for the choice, which in automatic mode queries the
 * system through a temporary ProxyInstance, and then sets it for the whole application. The list
 * and proxy kept in an instance play no part in that.
 */
#include "engine/ProxyInstance.h"

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"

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
    // Replaces the kept object, so a pointer obtained earlier from getProxy() is no longer valid.
    proxy = std::make_unique<QNetworkProxy>(given.type(), given.hostName(), given.port(), given.user(),
                                            given.password());
    // The constructor gives the capabilities usual for the type; the given ones have to be set
    // afterwards.
    proxy->setCapabilities(given.capabilities());
}

QNetworkProxy ProxyInstance::storedProxy()
{
    // The type is spelled out because a default-constructed QNetworkProxy means "use the
    // application's proxy", not a direct connection.
    const QNetworkProxy none(QNetworkProxy::NoProxy);
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->getProxyEnabled())
        return none;
    if (config->getProxyAutoDetect()) {
        ProxyInstance lookup;
        for (const QNetworkProxy& found : lookup.getSystemProxies()) {
            // Only the host name is compared and the first match wins; type and port are the
            // system's, while the login comes from the settings.
            if (found.type() == QNetworkProxy::NoProxy || found.hostName() != config->getProxyName())
                continue;
            QNetworkProxy chosen(found);
            chosen.setUser(config->getProxyLogin());
            chosen.setPassword(config->getProxyPassword());
            return chosen;
        }
        QLOG_WARN() << "The system no longer offers the proxy" << config->getProxyName();
        return none;
    }
    // Types other than the three below, unknown numbers included, end up as SOCKS5.
    QNetworkProxy::ProxyType type = QNetworkProxy::Socks5Proxy;
    switch (config->getProxyType()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
    case QNetworkProxy::FtpCachingProxy:
        type = QNetworkProxy::ProxyType(config->getProxyType());
        break;
    default:
        break;
    }
    const int port = config->getProxyPort();
    // A port outside 1 to 65535 becomes 8080; the cast alone would turn 70000 into 4464.
    return QNetworkProxy(type, config->getProxyName(), quint16(port >= 1 && port <= 65535 ? port : 8080),
                         config->getProxyLogin(), config->getProxyPassword());
}

void ProxyInstance::applyStoredProxy()
{
    const QNetworkProxy proxy = storedProxy();
    QNetworkProxy::setApplicationProxy(proxy);
    AppConfiguration::getInstance()->setCurrentProxy(proxy);
}
