/*
 * Sends a HEAD request at each timer tick and turns the outcomes into one signal per lost
 * connection. slotTestInternet starts a probe and sets internetCheckPending, which holds back
 * later ticks until slotCheckInternetFinished clears it. The result then passes through
 * recordProbeResult, which keeps the up or down state.
 */
#include "update/InternetWatch.h"

#include "update/UpdateVersion.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
const qint64 kMaxProbeBytes = 8 * 1024;
}  // namespace

InternetWatch::InternetWatch(QObject* parent) : QObject(parent)
{
    timerTestInternet.setInterval(30000);
    connect(&timerTestInternet, &QTimer::timeout, this, &InternetWatch::slotTestInternet);
}

InternetWatch::~InternetWatch()
{
    if (pendingReply) {
        // Disconnected first, because abort() emits finished and would call back into an object
        // being destroyed.
        disconnect(pendingReply, nullptr, this, nullptr);
        pendingReply->abort();
        pendingReply->deleteLater();
    }
}

void InternetWatch::setNetworkAccessManager(QNetworkAccessManager* manager)
{
    networkManager = manager;
}

void InternetWatch::setProbeUrl(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // A refused address leaves an empty URL, which makes each tick return without a probe.
    probeUrl = UpdateVersion::isWebUrl(url) ? url : QUrl();
}

void InternetWatch::setInterval(int milliseconds)
{
    timerTestInternet.setInterval(milliseconds);
}

void InternetWatch::setEnabled(bool enabled)
{
    // The first probe goes out one full interval after this, not at once.
    if (enabled)
        timerTestInternet.start();
    else
        timerTestInternet.stop();
}

bool InternetWatch::recordProbeResult(bool reachable)
{
    if (reachable) {
        internetAvailable = true;
        return false;
    }
    // Starting from down, the results fail, success, fail, fail return false, false, true, false.
    if (!internetAvailable)
        return false;
    internetAvailable = false;
    return true;
}

void InternetWatch::slotTestInternet()
{
    if (internetCheckPending || !probeUrl.isValid())
        return;
    if (!networkManager) {
        ownNetworkManager = new QNetworkAccessManager(this);
        networkManager = ownNetworkManager;
    }
    QNetworkRequest request(probeUrl);
    // An answer from a cache would count as reachable while the line is down.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(probeTimeoutMs);
    internetCheckPending = true;
    // Only the answer counts, not a body: a HEAD request, and a server that
    // sends one anyway is cut off after a few KiB instead of filling memory.
    pendingReply = networkManager->head(request);
    pendingReply->setReadBufferSize(kMaxProbeBytes);
    connect(pendingReply, &QNetworkReply::readyRead, this, [this, r = pendingReply]() {
        // The buffer is capped at the same 8192 bytes, so a full buffer must already count, hence
        // >=.
        if (r == pendingReply && r->bytesAvailable() >= kMaxProbeBytes) {
            // Set before abort(), which makes the reply finish with an error that the finished
            // slot must not take for a failure.
            probeAnswered = true;
            r->abort();
        }
    });
    connect(pendingReply, &QNetworkReply::finished, this, &InternetWatch::slotCheckInternetFinished);
}

void InternetWatch::slotCheckInternetFinished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    internetCheckPending = false;
    if (!reply)
        return;
    if (reply == pendingReply)
        pendingReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // Any error, an error status of the server included, is a failed probe;
    // a reply cut off for its size did answer.
    const bool reachable = probeAnswered || reply->error() == QNetworkReply::NoError;
    probeAnswered = false;
    reply->deleteLater();
    const bool lost = recordProbeResult(reachable);
    emit signalProbeFinished(reachable);
    if (lost)
        emit signalInternetLost();
}
