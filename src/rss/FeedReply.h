#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

// A feed's finished reply as both fetchers read it: a redirection to
// follow, one that cannot be followed, or the body (within its bound) with
// the transfer's own failure text.
struct FeedReply
{
    QUrl redirect;    // set: fetch this next
    QString error;    // a redirection that cannot be followed
    QByteArray body;  // empty when the transfer failed or passed the bound
    bool failed = false;
    bool tooLarge = false;
    QString failure;     // the transfer's failure: the certificate's text first
    QByteArray charset;  // the charset the reply's Content-Type names, if any

    // redirects counts the redirections followed so far; the texts are
    // translated in the caller's context.
    // Names a failed transfer's bound: late, when the poller aborted it past
    // its whole-fetch bound; silent, when Qt cancelled it after the transfer
    // time-out (reported as cancelled, as if the user had). Nothing else of
    // the poller cancels a reply that still reports.
    void nameBound(bool late, QNetworkReply::NetworkError error, int fetchTimeoutMs, int transferTimeoutMs,
                   const char* context);

    static FeedReply read(QNetworkReply* reply, bool abortedTooLarge, qint64 maxBytes, const QString& feedUrl,
                          quint16* redirects, int maxRedirects, const QString& sslErrorText,
                          const char* context);
};
