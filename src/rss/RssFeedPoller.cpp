#include "rss/RssFeedPoller.h"

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "rss/FeedReply.h"
#include "rss/RssFeedReader.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"

#include <limits>

namespace {

RssFeedPoller* current = nullptr;

}  // namespace

RssFeedPoller::RssFeedPoller(RssStore* store, QObject* parent) : QObject(parent), rssStore(store)
{
    current = this;
    connect(&rssCommandThread, &ThreadCommandRss::signalRssResultsAvailable, this,
            &RssFeedPoller::signalRssResultsAvailable);
    connect(&rssInsertThread, &ThreadRssInsertResults::signalResultsInserted, this,
            &RssFeedPoller::slotRssResultsInserted);
    connect(&readWatcher, &QFutureWatcher<ReadFeed>::finished, this, &RssFeedPoller::slotFeedRead);
    // Queued from the thread like the end of the insertion, so it comes
    // first: the feed is marked before its fetch ends.
    connect(&rssInsertThread, &ThreadRssInsertResults::signalStoreFailed, this, [this](const QString& text) {
        if (insertPending)
            emit signalRssThreadError(rssCurrentFeed.id, text);
    });
    fetchTimer.setSingleShot(true);
    connect(&fetchTimer, &QTimer::timeout, this, [this] {
        if (!rssReply)
            return;
        fetchTooLate = true;
        rssReply->abort();
    });
}

RssFeedPoller::~RssFeedPoller()
{
    if (attachedManager && attachedManager->getRssPolling() == this)
        attachedManager->setRssPolling(nullptr);
    if (attachedManager)
        rssStore->setFeedsChanged(nullptr);
    stopRssThreads(5000);
    if (rssReply) {
        disconnect(rssReply, nullptr, this, nullptr);
        rssReply->abort();
    }
    disconnect(&readWatcher, nullptr, this, nullptr);
    readWatcher.waitForFinished();
    if (readPending)
        qDeleteAll(readWatcher.result().results);
    qDeleteAll(rssResults);
    if (current == this)
        current = nullptr;
}

RssFeedPoller* RssFeedPoller::instance()
{
    return current;
}

void RssFeedPoller::attach(DownloadNzbManager* manager)
{
    attachedManager = manager;
    manager->setRssPolling(this);
    rssStore->setFeedsChanged([this] {
        if (attachedManager)
            attachedManager->wakeRssTick();
    });
    connect(this, &RssFeedPoller::signalRssThreadError, manager, &DownloadNzbManager::signalRssThreadError);
    connect(this, &RssFeedPoller::signalNewRssItems, manager, &DownloadNzbManager::signalNewRssItems);
    connect(this, &RssFeedPoller::signalRssResultsAvailable, manager,
            &DownloadNzbManager::signalRssResultsAvailable);
}

void RssFeedPoller::startRssThreads()
{
    if (!stopped && !rssCommandThread.isRunning())
        rssCommandThread.start(QThread::NormalPriority);
}

void RssFeedPoller::stopRssThreads(int ms)
{
    stopped = true;
    disconnect(&rssCommandThread, &ThreadCommandRss::signalRssResultsAvailable, this,
               &RssFeedPoller::signalRssResultsAvailable);
    rssCommandThread.stopAndWait(ms);
    rssInsertThread.stop();
    rssInsertThread.wait(QDeadlineTimer(ms));
}

int RssFeedPoller::pollTick()
{
    if (rssBusy || stopped)
        return -1;
    rssBusy = true;
    const QList<RssFeedEntry> entries = rssStore->getRssFeedEntries();
    // An interval of 0 (or no number) would fetch the first feed again and
    // again and never reach the others.
    const int minutes = qMax(1, rssStore->configuration()->getRssPolling().toInt(nullptr, 10));
    const QDateTime now = QDateTime::currentDateTime();
    qint64 dueInMs = std::numeric_limits<int>::max();
    for (const RssFeedEntry& entry : entries) {
        const QDateTime due = entry.lastTimeUpdated.addSecs(qint64(minutes) * 60);
        if (now < due) {
            dueInMs = qMin(dueInMs, now.msecsTo(due));
            continue;
        }
        rssCurrentFeed = entry;
        rssRedirectCount = 0;
        fetchTooLate = false;
        fetchTimer.start(fetchTimeoutMs);
        request(QUrl(entry.url));
        return -1;
    }
    rssBusy = false;
    return int(dueInMs);
}

QNetworkAccessManager* RssFeedPoller::networkAccessManager()
{
    return sharedNetworkManager ? sharedNetworkManager.data() : &rssNetworkManager;
}

void RssFeedPoller::request(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    // Asked for unpacked: Qt unpacks a packed reply chunk by chunk before
    // any bound can look at it, so a small packed feed could fill the memory.
    // A feed packed all the same stays packed, within the bound, and fails.
    request.setRawHeader("Accept-Encoding", "identity");
    replyTooLarge = false;
    sslErrorText.clear();
    rssReply = networkAccessManager()->get(request);
    QNetworkReply* reply = rssReply;
    connect(reply, &QNetworkReply::finished, this, &RssFeedPoller::slotRssFeedFinished);
    // Never ignored: the certificate's own complaint becomes the feed's error.
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& e : errors)
            texts << e.errorString();
        sslErrorText = texts.join(QStringLiteral("; "));
    });
    // Nothing is buffered whole without a bound: a larger feed is an error.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        if (received > maxReplyBytes || total > maxReplyBytes) {
            replyTooLarge = true;
            reply->abort();
        }
    });
}

void RssFeedPoller::endFetch()
{
    fetchTimer.stop();
    emit signalFetchDone(rssCurrentFeed.id);
    rssRedirectCount = 0;
    rssBusy = false;
}

void RssFeedPoller::slotRssFeedFinished()
{
    QNetworkReply* reply = rssReply;
    if (!reply) {
        rssStore->setRssLastTimeUpdated(rssCurrentFeed.id);
        emit signalRssThreadError(rssCurrentFeed.id, tr("A NULL reply was received !"));
        endFetch();
        return;
    }
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    rssReply = nullptr;

    FeedReply read = FeedReply::read(reply, replyTooLarge, maxReplyBytes, rssCurrentFeed.url,
                                     &rssRedirectCount, kMaxRedirects, sslErrorText, "RssFeedPoller");
    read.nameBound(fetchTooLate, reply->error(), fetchTimeoutMs, transferTimeoutMs, "RssFeedPoller");
    if (!read.redirect.isEmpty()) {
        request(read.redirect);
        return;
    }
    qDeleteAll(rssResults);
    rssResults.clear();
    if (!read.error.isEmpty()) {
        // a redirection that failed
        ReadFeed failed;
        failed.feed = rssCurrentFeed;
        failed.error = read.error;
        storeRead(failed);
        return;
    }
    // Read on a worker: the window goes on while a big feed is parsed.
    const qint64 maxBytes = maxReplyBytes;
    const RssFeedEntry feed = rssCurrentFeed;
    readPending = true;
    readWatcher.setFuture(QtConcurrent::run([read, feed, maxBytes] {
        ReadFeed out;
        out.feed = feed;
        out.error = RssFeedReader::readReply(RssFeedReader::inCharset(read.body, read.charset), read.failure,
                                             read.tooLarge, maxBytes, &out.feed, &out.results, &out.renamed);
        return out;
    }));
}

void RssFeedPoller::slotFeedRead()
{
    if (!readPending)
        return;
    readPending = false;
    storeRead(readWatcher.result());
}

void RssFeedPoller::storeRead(ReadFeed read)
{
    rssCurrentFeed = read.feed;
    rssResults = read.results;
    rssStore->setRssLastTimeUpdated(rssCurrentFeed.id);
    if (!read.renamed) {
        storeItems(read.error, false);
        return;
    }
    // The new name is written on the store's edit thread, where another
    // program's lock on the file may keep it: the items follow it there.
    // A name the user gave while the feed was fetched stays.
    const QString error = read.error;
    const int feedId = rssCurrentFeed.id;
    rssStore->takeChannelTitle(feedId, tr("..."), rssCurrentFeed.name, this,
                               [this, error, feedId](bool taken, const QString& refused) {
                                   if (!refused.isEmpty()) {
                                       QLOG_ERROR() << "RSS database: feed" << feedId
                                                    << "not renamed:" << refused;
                                   }
                                   storeItems(error, taken);
                               });
}

void RssFeedPoller::storeItems(const QString& error, bool renamed)
{
    const bool toStore = error.isEmpty() && !rssResults.isEmpty();
    if (!error.isEmpty()) {
        emit signalRssThreadError(rssCurrentFeed.id, error);
    } else if (toStore && !stopped) {
        insertPending = true;
        rssInsertThread.insert(rssResults, renamed);
        rssResults.clear();
        return;
    }
    endFetch();
}

void RssFeedPoller::slotRssResultsInserted(bool inserted, bool feedRenamed)
{
    // The thread stores one feed at a time, the one this fetch handed over.
    if (!insertPending)
        return;
    insertPending = false;
    if (inserted || feedRenamed)
        emit signalNewRssItems(rssCurrentFeed.id);
    endFetch();
}
