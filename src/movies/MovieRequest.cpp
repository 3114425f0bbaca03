/*
 * Tracks a single network request from sending to the delivery of its parsed answer. The reply
 * handed to send's callback goes to readAside, which checks it through take, parses it on another
 * thread and delivers back in the owner's thread. Two marks detect outdated work: pendingReply for
 * replies, the sent counter for parses under way.
 */
#include "movies/MovieRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "app/ParseAside.h"
#include "movies/MoviesNetwork.h"

void MovieRequest::send(QNetworkAccessManager* manager, const QUrl& url,
                        const std::function<void(QNetworkReply*)>& done)
{
    ++sent;
    QNetworkReply* reply = MoviesNetwork::get(manager, url);
    pendingReply = reply;
    // Here done runs before send returns.
    if (!reply) {
        done(nullptr);
        return;
    }
    // With owner as context, the callback ends with the owner and abandon can disconnect it.
    QObject::connect(reply, &QNetworkReply::finished, owner, [reply, done]() { done(reply); });
}

MovieRequest::Answer MovieRequest::take(QNetworkReply* reply)
{
    Answer answer;
    if (!reply) {
        pendingReply = nullptr;
        answer.error = tr("A NULL reply was received !");
        return answer;
    }
    // Deferred because this may run inside the reply's own finished signal; stale replies are
    // freed too.
    reply->deleteLater();
    if (reply != pendingReply) {
        answer.stale = true;
        return answer;
    }
    pendingReply = nullptr;
    answer.received = true;
    answer.body = reply->readAll();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.url = reply->url();
    // Specific causes are tested first, so the plain error code is reported only when none
    // applies.
    if (MoviesNetwork::tooLarge(reply))
        answer.error = tr("The reply passed the size limit of %1 bytes").arg(MoviesNetwork::kMaxReplyBytes);
    else if (MoviesNetwork::late(reply))
        answer.error =
                tr("The reply was not received within %1 seconds").arg(MoviesNetwork::replyDeadlineSeconds());
    else if (!MoviesNetwork::tlsErrorText(reply).isEmpty())
        answer.error = tr("Network reply error: %1 (%2)")
                               .arg(int(reply->error()))
                               .arg(MoviesNetwork::tlsErrorText(reply));
    else if (reply->error() != QNetworkReply::NoError)
        answer.error = tr("Network reply error: %1").arg(int(reply->error()));
    return answer;
}

void MovieRequest::readAside(QNetworkReply* reply, const std::function<void(const Answer&)>& failed,
                             const Parse& parse)
{
    const Answer taken = take(reply);
    if (taken.stale)
        return;
    if (!taken.error.isEmpty()) {
        failed(taken);
        return;
    }
    // An answer near its size bound takes a while to read: the window goes
    // on meanwhile.
    const QByteArray body = taken.body;
    const QByteArray contentType = taken.contentType;
    const QUrl url = taken.url;
    const quint64 asked = sent;
    ParseAside::post(owner, [this, body, contentType, url, asked, parse]() -> ParseAside::Delivery {
        const Delivery deliver = parse(body, contentType, url);
        // Runs only while the owner, and so this request, lives.
        return [this, asked, deliver]() {
            // If asked is 3 and a cancel made sent 4, the result is dropped. An empty Delivery is
            // skipped, since calling it would throw.
            if (sent == asked && deliver)
                deliver();
        };
    });
}

void MovieRequest::cancel()
{
    // Counts even without a pending reply, because a parse may still be running.
    ++sent;
    if (pendingReply) {
        abandon();
        pendingReply->deleteLater();
        pendingReply = nullptr;
    }
}

void MovieRequest::abandon()
{
    if (pendingReply) {
        // Disconnect first: abort emits finished, which would otherwise call done.
        pendingReply->disconnect(owner);
        pendingReply->abort();
    }
}
