#include "search/NetworkAccessManager.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QNetworkDiskCache>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkReply>
#include <QSet>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "engine/ProxyInstance.h"

namespace {
NetworkAccessManager::AuthenticationPrompt authenticationPrompt;
NetworkAccessManager::Notice notice;
// A system proxy named in the settings but not offered: told once per run,
// and this run goes without a proxy. The settings stay as the user left them.
bool systemProxyMissing = false;

const char* const kSslErrorsProperty = "gwSslErrors";
const char* const kTooLargeProperty = "gwTooLarge";
const char* const kMaxBytesProperty = "gwMaxBytes";
const char* const kLateProperty = "gwLateAfterMs";
const int kMaxRedirects = 5;

// Certificates the user accepted in this run: host and SHA-256 digest.
QSet<QPair<QString, QByteArray>> acceptedCertificates;

// The one certificate all the errors are about; null when they name none
// or several.
QSslCertificate certificateOf(const QList<QSslError>& errors)
{
    QSslCertificate found;
    for (const QSslError& error : errors) {
        if (error.certificate().isNull())
            continue;
        if (found.isNull())
            found = error.certificate();
        else if (found != error.certificate())
            return QSslCertificate();
    }
    return found;
}
}  // namespace

NetworkAccessManager::NetworkAccessManager(QObject* parent) : QNetworkAccessManager(parent)
{
    connect(this, &QNetworkAccessManager::authenticationRequired, this,
            &NetworkAccessManager::authenticationRequired);
    connect(this, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &NetworkAccessManager::proxyAuthenticationRequired);
    connect(this, &QNetworkAccessManager::sslErrors, this, &NetworkAccessManager::sslErrors);
    loadSettings();
    auto* cache = new QNetworkDiskCache(this);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    setCache(cache);
}

NetworkAccessManager::~NetworkAccessManager() = default;

void NetworkAccessManager::setAuthenticationPrompt(AuthenticationPrompt prompt)
{
    authenticationPrompt = std::move(prompt);
}

void NetworkAccessManager::setNotice(Notice given)
{
    notice = std::move(given);
}

void NetworkAccessManager::resetRunState()
{
    systemProxyMissing = false;
}

void NetworkAccessManager::loadSettings()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->getProxyEnabled())
        return;

    if (config->getProxyAutoDetect()) {
        if (systemProxyMissing)
            return;  // the application-wide no-proxy of this run stays
        const QString name = config->getProxyName();
        const QNetworkProxyQuery query(QUrl(QStringLiteral("http://www.debian.org/")),
                                       QNetworkProxyQuery::UrlRequest);
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
        if (!proxies.isEmpty())
            config->setSystemProxies(proxies);
        for (const QNetworkProxy& offered : proxies) {
            if (offered.hostName() != name)
                continue;
            QNetworkProxy proxy(offered);
            proxy.setUser(config->getProxyLogin());
            proxy.setPassword(config->getProxyPassword());
            QNetworkProxy::setApplicationProxy(proxy);
            setProxy(proxy);
            config->setCurrentProxy(proxy);
            return;
        }
        systemProxyMissing = true;
        const QNetworkProxy none(QNetworkProxy::NoProxy, QString(), 0, QString(), QString());
        QNetworkProxy::setApplicationProxy(none);
        config->setCurrentProxy(none);
        QLOG_WARN() << "The system proxy" << name << "was not found; no proxy is used in this run";
        if (notice)
            notice(parent(), tr("Gravelwick+"),
                   tr("Proxy \"%1\" not found. Please check your configuration.").arg(name));
        return;
    }

    // The same manual proxy as the start-up applies, out-of-range stored
    // numbers included.
    const QNetworkProxy proxy = ProxyInstance::storedProxy();
    QNetworkProxy::setApplicationProxy(proxy);
    setProxy(proxy);
    config->setCurrentProxy(proxy);
}

void NetworkAccessManager::proxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                       QAuthenticator* authenticator)
{
    Q_UNUSED(proxy);
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->getProxyEnabled())
        return;
    authenticator->setUser(config->getProxyLogin());
    authenticator->setPassword(config->getProxyPassword());
    if (!systemProxyMissing)
        setProxy(config->getCurrentProxy());
}

void NetworkAccessManager::authenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (!authenticationPrompt)
        return;  // nobody to ask: the request fails with its authentication error
    // A password the address carries is never shown as typed.
    const QString url = reply->url().toString(QUrl::RemovePassword).toHtmlEscaped();
    const QString intro = tr("<qt>Enter username and password for \"%1\" at %2</qt>").arg(url, url);
    QString login;
    QString password;
    if (!authenticationPrompt(parent(), intro, &login, &password))
        return;
    authenticator->setUser(login);
    authenticator->setPassword(password);
}

void NetworkAccessManager::setCertificatePrompt(CertificatePrompt prompt)
{
    certificatePrompt = std::move(prompt);
}

void NetworkAccessManager::forgetAcceptedCertificates()
{
    acceptedCertificates.clear();
}

QString NetworkAccessManager::certificateDetails(const QString& host, const QList<QSslError>& errors)
{
    QStringList lines;
    lines << tr("Site: %1").arg(host);
    for (const QSslError& error : errors)
        lines << tr("Error: %1").arg(error.errorString());
    const QSslCertificate certificate = certificateOf(errors);
    if (!certificate.isNull()) {
        lines << tr("Issued to: %1")
                         .arg(certificate.subjectInfo(QSslCertificate::CommonName)
                                      .join(QStringLiteral(", ")));
        lines << tr("Issued by: %1")
                         .arg(certificate.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")));
        lines << tr("Valid from %1 to %2")
                         .arg(certificate.effectiveDate().toString(Qt::ISODate),
                              certificate.expiryDate().toString(Qt::ISODate));
        lines << tr("SHA-256 fingerprint: %1")
                         .arg(QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':')));
    }
    return lines.join(QLatin1Char('\n'));
}

bool NetworkAccessManager::acceptedByUser(QNetworkReply* reply, const QList<QSslError>& errors)
{
    if (!certificatePrompt)
        return false;
    const QSslCertificate certificate = certificateOf(errors);
    const QString host = reply->url().host().toLower();
    if (certificate.isNull() || host.isEmpty())
        return false;
    const QPair<QString, QByteArray> key(host, certificate.digest(QCryptographicHash::Sha256));
    if (!acceptedCertificates.contains(key)) {
        if (!certificatePrompt(parent(), host, certificateDetails(host, errors)))
            return false;
        acceptedCertificates.insert(key);
        QLOG_WARN() << "TLS: the user accepted the certificate of" << host << "for this run";
    }
    reply->ignoreSslErrors(errors);
    return true;
}

void NetworkAccessManager::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    if (acceptedByUser(reply, errors))
        return;
    // Never ignored: the reply fails; its error text names what was wrong.
    QStringList texts;
    for (const QSslError& error : errors)
        texts.append(error.errorString());
    reply->setProperty(kSslErrorsProperty, texts.join(QStringLiteral("; ")));
    QLOG_WARN() << "TLS refused for" << reply->url().host() << ":" << texts.join(QStringLiteral("; "));
}

QNetworkRequest NetworkAccessManager::request(const QUrl& url, int timeoutMs)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setTransferTimeout(timeoutMs);
    // Search pages and NZBs are the site's answer now: a cached copy is a
    // stale result, and Qt may mix a cached answer's status with a new body.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

void NetworkAccessManager::capReply(QNetworkReply* reply, qint64 maxBytes)
{
    reply->setProperty(kMaxBytesProperty, maxBytes);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes && reply->isRunning()) {
            reply->setProperty(kTooLargeProperty, maxBytes);
            reply->abort();
        }
    });
}

void NetworkAccessManager::limitTime(QNetworkReply* reply, int deadlineMs)
{
    QTimer::singleShot(deadlineMs, reply, [reply, deadlineMs]() {
        if (reply->isRunning()) {
            reply->setProperty(kLateProperty, deadlineMs);
            reply->abort();
        }
    });
}

void NetworkAccessManager::setDefaultBounds(qint64 maxBytes, int timeoutMs)
{
    defaultMaxBytes = maxBytes;
    defaultTimeoutMs = timeoutMs;
}

QNetworkReply* NetworkAccessManager::createRequest(Operation op, const QNetworkRequest& original,
                                                   QIODevice* outgoingData)
{
    // The browser's pages and their parts come here without request(): a
    // page that stops sending, or one that never ends, would otherwise hold
    // its tab and fill the memory for as long as the site likes.
    QNetworkRequest bounded(original);
    if (bounded.transferTimeout() == 0)
        bounded.setTransferTimeout(defaultTimeoutMs);
    // Asked for unpacked: Qt unpacks a packed answer a network read at a
    // time before any bound can look at it, so a small packed page could
    // fill the memory. An answer packed all the same stays packed.
    if (!bounded.hasRawHeader("Accept-Encoding"))
        bounded.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = QNetworkAccessManager::createRequest(op, bounded, outgoingData);
    reply->setProperty(kMaxBytesProperty, defaultMaxBytes);
    // Read at each step: a caller's capReply (a download kept on disk) sets
    // its own bound.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        const qint64 maxBytes = reply->property(kMaxBytesProperty).toLongLong();
        if (received > maxBytes && reply->isRunning()) {
            reply->setProperty(kTooLargeProperty, maxBytes);
            reply->abort();
        }
    });
    return reply;
}

QString NetworkAccessManager::errorText(QNetworkReply* reply, qint64 received)
{
    const QString ssl = reply->property(kSslErrorsProperty).toString();
    if (!ssl.isEmpty())
        return tr("SSL error: %1").arg(ssl);
    const QVariant late = reply->property(kLateProperty);
    if (late.isValid())
        return tr("Network reply error: the answer took longer than %1 seconds")
                .arg(qMax(1, late.toInt() / 1000));
    // A body that arrived whole before the progress signal could stop it
    // is refused all the same.
    const QVariant cap = reply->property(kMaxBytesProperty);
    if (reply->property(kTooLargeProperty).isValid() ||
        (cap.isValid() && reply->bytesAvailable() > cap.toLongLong()))
        return tr("Network reply error: the answer is larger than %1 bytes").arg(cap.toLongLong());
    QNetworkReply::NetworkError error = reply->error();
    // Qt now and then finishes an HTTP error answer that the server closed
    // at once without setting the error; its page must not be read as data.
    if (error == QNetworkReply::NoError)
        error = errorForStatus(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    // Qt 5 also finishes, now and then, a reply whose server closed the
    // connection mid-body as if the body were whole; at other times it says
    // the host closed it. A body Qt unpacked has no Content-Length left.
    if (error == QNetworkReply::NoError && received >= 0) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && received < length.toLongLong())
            error = QNetworkReply::RemoteHostClosedError;
    }
    if (error == QNetworkReply::NoError)
        return QString();
    return tr("Network reply error: %1").arg(int(error));
}

QNetworkReply::NetworkError NetworkAccessManager::errorForStatus(int status)
{
    // The same codes Qt gives these answers when it does set them.
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 400 && status < 500)
            return QNetworkReply::UnknownContentError;
        if (status >= 500 && status < 600)
            return QNetworkReply::UnknownServerError;
        return QNetworkReply::NoError;
    }
}

QUrl NetworkAccessManager::siteUrl(const QUrl& base, const QString& address)
{
    const QUrl url = base.resolved(QUrl(address.trimmed()));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QUrl();
    return url;
}
