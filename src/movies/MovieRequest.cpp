#include "movies/MovieRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "movies/MoviesNetwork.h"

void MovieRequest::send(QNetworkAccessManager* manager, const QUrl& url,
                        const std::function<void(QNetworkReply*)>& done)
{
    ++sent;
    QNetworkReply* reply = MoviesNetwork::get(manager, url);
    pendingReply = reply;
    if (!reply) {
        done(nullptr);
        return;
    }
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
    reply->deleteLater();
    if (reply != pendingReply) {
        answer.stale = true;
        return answer;
    }
    pendingReply = nullptr;
    answer.received = true;
    answer.body = reply->readAll();
    if (MoviesNetwork::tooLarge(reply))
        answer.error = tr("The reply passed the size limit of %1 bytes").arg(MoviesNetwork::kMaxReplyBytes);
    else if (reply->error() != QNetworkReply::NoError)
        answer.error = tr("Network reply error: %1").arg(int(reply->error()));
    return answer;
}

void MovieRequest::cancel()
{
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
        pendingReply->disconnect(owner);
        pendingReply->abort();
    }
}
