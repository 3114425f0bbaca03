#include "rss/ThreadRss.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QTimer>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "rss/DatabaseRss.h"
#include "rss/FeedReply.h"
#include "rss/RssFeedReader.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ThreadRssInsertResults.h"

ThreadRss::ThreadRss(RssStore* store, QObject* parent) : QThread(parent), store(store) {}

ThreadRss::~ThreadRss()
{
    requestStop();
    wait();
    qDeleteAll(results);
}

void ThreadRss::requestStop()
{
    QMutexLocker locker(&mutex);
    stop = true;
    wake.wakeAll();
    // The reply lives in the poller's thread: it is aborted there.
    if (activeReply)
        QMetaObject::invokeMethod(activeReply, &QNetworkReply::abort, Qt::QueuedConnection);
}

bool ThreadRss::stopping()
{
    QMutexLocker locker(&mutex);
    return stop;
}

void ThreadRss::run()
{
    while (!stopping()) {
        QUrl url;
        if (!redirectUrl.isEmpty()) {
            url = QUrl(redirectUrl);
            redirectUrl.clear();
        } else if (nextFeed(&url)) {
            fetchDeadline.setRemainingTime(fetchTimeoutMs);
        } else {
            QMutexLocker locker(&mutex);
            if (!stop)
                wake.wait(&mutex, idleMs);
            continue;
        }
        busy = true;
        fetch(url);
        storeResults();
        if (redirectUrl.isEmpty())
            emit signalFetchDone(feed.id);
    }
    qDeleteAll(results);
    results.clear();
    DatabaseManager::releaseThreadConnection();
}

bool ThreadRss::nextFeed(QUrl* url)
{
    // Feeds and folders marked for deletion are not in the list.
    const QList<RssFeedEntry> entries = store->getRssFeedEntries();
    // An interval of 0 (or no number) is taken as one minute.
    const int minutes = qMax(1, store->configuration()->getRssPolling().toInt(nullptr, 10));
    const QDateTime now = QDateTime::currentDateTime();
    for (const RssFeedEntry& entry : entries) {
        if (now < entry.lastTimeUpdated.addSecs(qint64(minutes) * 60))
            continue;
        feed = entry;
        redirectCount = 0;
        *url = QUrl(entry.url);
        return true;
    }
    return false;
}

void ThreadRss::fetch(const QUrl& url)
{
    QNetworkAccessManager* manager = managerFactory ? managerFactory() : new QNetworkAccessManager;
    manager->moveToThread(QThread::currentThread());
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    // Asked for unpacked: Qt unpacks a packed reply chunk by chunk before
    // any bound can look at it, so a small packed feed could fill the memory.
    // A feed packed all the same stays packed, within the bound, and fails.
    request.setRawHeader("Accept-Encoding", "identity");
    replyTooLarge = false;
    fetchTooLate = false;
    sslErrorText.clear();
    QNetworkReply* reply = manager->get(request);
    reply->setReadBufferSize(0);
    QTimer late;
    late.setSingleShot(true);
    connect(&late, &QTimer::timeout, reply, [this, reply] {
        fetchTooLate = true;
        reply->abort();
    });
    late.start(int(qMax<qint64>(0, fetchDeadline.remainingTime())));
    QEventLoop eventLoop;
    loop = &eventLoop;
    // The reply is read in this thread, where it lives.
    connect(reply, &QNetworkReply::finished, reply, [this, reply] { slotRssFeedFinished(reply); });
    // Never ignored: the certificate's own complaint becomes the feed's error.
    connect(reply, &QNetworkReply::sslErrors, reply, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& e : errors)
            texts << e.errorString();
        sslErrorText = texts.join(QStringLiteral("; "));
    });
    // Nothing is buffered whole without a bound: a larger feed is an error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (received > maxReplyBytes || total > maxReplyBytes) {
            replyTooLarge = true;
            reply->abort();
        }
    });
    {
        QMutexLocker locker(&mutex);
        activeReply = reply;
        if (stop)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
    eventLoop.exec();
    {
        QMutexLocker locker(&mutex);
        activeReply = nullptr;
    }
    loop = nullptr;
    delete manager;  // and the reply with it
}

void ThreadRss::slotRssFeedFinished(QNetworkReply* reply)
{
    itemsReady = false;
    feedRenamed = false;
    itemsStored = false;
    QString error;
    FeedReply read = FeedReply::read(reply, replyTooLarge, maxReplyBytes, feed.url, &redirectCount,
                                     kMaxRedirects, sslErrorText, "ThreadRss");
    if (!stopping())
        read.nameBound(fetchTooLate, reply->error(), fetchTimeoutMs, transferTimeoutMs, "ThreadRss");
    if (!read.redirect.isEmpty()) {
        // Fetched by the loop's next pass.
        redirectUrl = read.redirect.toString();
        busy = false;
        loop->quit();
        return;
    }
    error = read.error;

    qDeleteAll(results);
    results.clear();
    if (!error.isEmpty()) {
        // a redirection that failed
    } else if (read.failed && reply->error() == QNetworkReply::OperationCanceledError && !read.tooLarge &&
               stopping()) {
        // cancelled by the owner: nothing to report
    } else {
        error = RssFeedReader::readReply(RssFeedReader::inCharset(read.body, read.charset), read.failure,
                                         read.tooLarge, maxReplyBytes, &feed, &results, &feedRenamed);
        itemsReady = error.isEmpty() && !results.isEmpty();
        // The name is written whatever the items gave; its outcome does not
        // change what is stored. It goes in the store's order of edits and
        // only over the placeholder: a name the user gave while the feed was
        // fetched stays.
        if (feedRenamed) {
            const int feedId = feed.id;
            store->takeChannelTitle(feedId, QCoreApplication::translate("RssFeedPoller", "..."), feed.name,
                                    this, [feedId](bool, const QString& refused) {
                                        if (!refused.isEmpty())
                                            QLOG_ERROR() << "RSS database: feed" << feedId
                                                         << "not renamed:" << refused;
                                    });
        }
    }
    store->setRssLastTimeUpdated(feed.id);
    if (!error.isEmpty()) {
        itemsStored = false;
        emit signalError(feed.id, error);
    }
    busy = false;
    redirectCount = 0;
    loop->quit();
}

void ThreadRss::storeResults()
{
    if (itemsReady && !results.isEmpty()) {
        DatabaseRss db;
        bool failed = true;
        if (QFile::exists(DatabaseManager::databasePath(DatabaseRss::fileName())) &&
            db.openDatabase(DatabaseRss::fileName()))
            itemsStored = db.insertRssResults(results, &failed);
        if (failed)
            emit signalError(feed.id, ThreadRssInsertResults::storeFailedText());
    }
    qDeleteAll(results);
    results.clear();
    itemsReady = false;
    if (itemsStored)
        emit signalNewRssItems(feed.id);
    itemsStored = false;
}
