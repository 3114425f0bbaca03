#include "movies/MoviesNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QTextCodec>
#include <QTimer>

namespace MoviesNetwork {

namespace {
const char* const kTooLargeProperty = "gwReplyTooLarge";
const char* const kLateProperty = "gwReplyLate";
const char* const kTlsErrorsProperty = "gwReplyTlsErrors";
int deadlineMs = kReplyDeadlineMs;

// Aborts reply once it has run for the deadline, marked as late.
void limitTime(QNetworkReply* reply)
{
    if (reply->property(kLateProperty).isValid())
        return;
    reply->setProperty(kLateProperty, false);
    QTimer::singleShot(deadlineMs, reply, [reply]() {
        if (reply->isRunning()) {
            reply->setProperty(kLateProperty, true);
            reply->abort();
        }
    });
}

// Aborts reply once its body passes maxBytes, marked as cut off.
void capReply(QNetworkReply* reply, qint64 maxBytes)
{
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes](qint64 received, qint64) {
                         if (received > maxBytes && !reply->property(kTooLargeProperty).toBool()) {
                             reply->setProperty(kTooLargeProperty, true);
                             reply->abort();
                         }
                     });
}

// Keeps what the certificate check refused: the reply fails (nothing is
// ignored), and its error text names the reason instead of a bare code.
void noteTlsErrors(QNetworkReply* reply)
{
    if (reply->property(kTlsErrorsProperty).isValid())
        return;
    reply->setProperty(kTlsErrorsProperty, QString());
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts.append(error.errorString());
        reply->setProperty(kTlsErrorsProperty, texts.join(QStringLiteral("; ")));
    });
}

// Every request it makes is bounded, those of a web view's page too.
class BoundedManager : public QNetworkAccessManager
{
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoing) override
    {
        QNetworkRequest bounded(request);
        if (bounded.transferTimeout() == 0)
            bounded.setTransferTimeout(kTransferTimeoutMs);
        // Asked for unpacked: Qt unpacks a packed answer a network read at a
        // time before the size cap can look at it, so a small packed answer
        // could fill the memory. One packed all the same stays packed.
        if (!bounded.hasRawHeader("Accept-Encoding"))
            bounded.setRawHeader("Accept-Encoding", "identity");
        QNetworkReply* reply = QNetworkAccessManager::createRequest(operation, bounded, outgoing);
        if (reply) {
            capReply(reply, kMaxReplyBytes);
            limitTime(reply);
            noteTlsErrors(reply);
        }
        return reply;
    }
};
}  // namespace

QNetworkAccessManager* createManager(QObject* parent)
{
    return new BoundedManager(parent);
}

QNetworkReply* get(QNetworkAccessManager* manager, const QUrl& url, qint64 maxBytes)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kTransferTimeoutMs);
    QNetworkReply* reply = manager->get(request);
    if (!reply)
        return nullptr;
    reply->setReadBufferSize(0);
    capReply(reply, maxBytes);
    limitTime(reply);
    noteTlsErrors(reply);
    return reply;
}

void setReplyDeadline(int ms)
{
    deadlineMs = ms;
}

bool late(const QNetworkReply* reply)
{
    return reply && reply->property(kLateProperty).toBool();
}

int replyDeadlineSeconds()
{
    return qMax(1, deadlineMs / 1000);
}

QString tlsErrorText(const QNetworkReply* reply)
{
    return reply ? reply->property(kTlsErrorsProperty).toString() : QString();
}

bool tooLarge(const QNetworkReply* reply)
{
    return reply && reply->property(kTooLargeProperty).toBool();
}

bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QUrl webUrl(const QString& address)
{
    // Sites send addresses as they typed them: a blank or a "|" in a path
    // is encoded, not a reason to refuse the address.
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    return isWebAddress(url) ? url : QUrl();
}

bool isWebAddress(const QString& address)
{
    return !webUrl(address).isEmpty();
}

QString absoluteAddress(const QString& address, const QUrl& base)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (address.trimmed().isEmpty() || !url.isValid() || !url.isRelative())
        return address;
    const QUrl resolved = base.resolved(url);
    return isWebAddress(resolved) ? resolved.toString(QUrl::FullyEncoded) : address;
}

void setQueryItems(QUrl& url, const QList<QPair<QString, QString>>& items)
{
    QByteArray query;
    for (const auto& item : items) {
        if (!query.isEmpty())
            query += '&';
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
}

QTextCodec* namedCodec(const QByteArray& contentType)
{
    const QList<QByteArray> parameters = contentType.split(';');
    for (int i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = parameters.at(i).trimmed();
        if (!parameter.toLower().startsWith("charset="))
            continue;
        QByteArray name = parameter.mid(8).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2).trimmed();
        return name.isEmpty() ? nullptr : QTextCodec::codecForName(name);
    }
    return nullptr;
}

QString replyText(const QByteArray& body, const QByteArray& contentType)
{
    QTextCodec* codec = namedCodec(contentType);
    if (!codec || codec->mibEnum() == 106) {  // 106: UTF-8
        const int nul = body.indexOf('\0');
        return QString::fromUtf8(nul < 0 ? body : body.left(nul));
    }
    // A wide character set has NUL bytes in every character: cut at the
    // first NUL character instead.
    QString text = codec->toUnicode(body);
    const int nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);
    return text;
}

}  // namespace MoviesNetwork
