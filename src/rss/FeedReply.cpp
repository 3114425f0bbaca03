/*
 * Turns a finished network reply into a redirection, an error or a body. The body is read only
 * when the transfer had no error; a status from 300 to 399 then adds a redirection or an error.
 * nameBound replaces the failure text, so it has to run after read.
 */
#include "rss/FeedReply.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QVariant>

#include "rss/RssFeedReader.h"

void FeedReply::nameBound(bool late, QNetworkReply::NetworkError error, int fetchTimeoutMs, int transferTimeoutMs,
                          const char* context)
{
    // A reply aborted for its size also ends as cancelled and must not be called a time-out.
    if (!failed || tooLarge)
        return;
    // Tested first, since an aborted reply reports OperationCanceledError too. 500 ms divides to 0
    // and is shown as 1.
    if (late)
        failure = QCoreApplication::translate(context, "The feed was not received within %1 seconds")
                          .arg(qMax(1, fetchTimeoutMs / 1000));
    else if (error == QNetworkReply::OperationCanceledError)
        failure = QCoreApplication::translate(context, "The feed sent nothing for %1 seconds")
                          .arg(qMax(1, transferTimeoutMs / 1000));
    else
        return;
    // The poller follows a redirection before it looks at the failure.
    redirect.clear();
}

FeedReply FeedReply::read(QNetworkReply* reply, bool abortedTooLarge, qint64 maxBytes, const QString& feedUrl,
                          quint16* redirects, int maxRedirects, const QString& sslErrorText,
                          const char* context)
{
    FeedReply r;
    r.failed = reply->error() != QNetworkReply::NoError;
    if (!r.failed) {
        r.body = reply->readAll();
        r.charset = RssFeedReader::charsetOf(reply->rawHeader("Content-Type"));
    }
    // A reply that ended before its progress showed the bound is caught here.
    r.tooLarge = abortedTooLarge || r.body.size() > maxBytes;
    if (r.tooLarge)
        r.body.clear();
    if (r.failed)
        r.failure = !sslErrorText.isEmpty() ? sslErrorText : reply->errorString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 300 || status.toInt() > 399)
        return r;
    // Counted before the test: with maxRedirects 5, the sixth redirection is refused.
    if (++*redirects > maxRedirects) {
        r.error = QCoreApplication::translate(context, "Too much redirections encountered");
        return r;
    }
    const QString location = QString::fromUtf8(reply->rawHeader("Location")).trimmed();
    r.redirect = RssFeedReader::redirectTarget(feedUrl, location);
    if (r.redirect.isEmpty())
        r.error = QCoreApplication::translate(context, "Redirection failed");
    return r;
}
