#pragma once

#include <QFutureWatcher>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "engine/RssPolling.h"
#include "rss/RssFeedEntry.h"
#include "rss/ThreadCommandRss.h"
#include "rss/ThreadRssInsertResults.h"

class DownloadNzbManager;
class QNetworkReply;
class RssResult;
class RssStore;

// Polls the feeds, one fetch at a time, from the GUI thread: the first due
// feed of the tree is fetched over HTTP(S) (TLS verified, redirects to http
// and https only, at most three, the reply bounded in size and time), read,
// and its items handed to the insertion thread. Owns the RSS command thread
// and the insertion thread, and stops and joins both at close.
class RssFeedPoller : public QObject, public RssPolling
{
    Q_OBJECT
public:
    explicit RssFeedPoller(RssStore* store, QObject* parent = nullptr);
    ~RssFeedPoller() override;

    // The process's poller (the window's RSS page reaches the command
    // thread through it); null when none was made.
    static RssFeedPoller* instance();

    // Hands the polling to the manager and forwards the events as the
    // manager's signals.
    void attach(DownloadNzbManager* manager);

    void startRssThreads() override;
    int pollTick() override;
    void stopRssThreads(int ms) override;

    // The program's proxy-aware network access, so the configured proxy
    // applies to feeds as to every other web request; not owned. Until one is
    // given (or once it is gone) the poller uses a plain one of its own.
    void setNetworkAccessManager(QNetworkAccessManager* manager) { sharedNetworkManager = manager; }
    QNetworkAccessManager* networkAccessManager();

    ThreadCommandRss* commandThread() { return &rssCommandThread; }
    RssStore* store() const { return rssStore; }
    bool isBusy() const { return rssBusy; }

    // Limits of one reply.
    qint64 maxReplyBytes = 32 * 1024 * 1024;
    int transferTimeoutMs = 60000;
    // The whole fetch, redirections included: a feed that keeps sending a
    // byte now and then never trips the transfer time-out above.
    int fetchTimeoutMs = 5 * 60000;
    static constexpr int kMaxRedirects = 3;

signals:
    void signalRssThreadError(int feedId, QString text);
    void signalNewRssItems(int feedId);
    void signalRssResultsAvailable(QString text);
    // A fetch is over, whatever its outcome (tests).
    void signalFetchDone(int feedId);

private slots:
    void slotRssFeedFinished();
    void slotFeedRead();
    void slotRssResultsInserted(bool inserted, bool feedRenamed);

private:
    // What reading one reply gave, made off the GUI thread.
    struct ReadFeed
    {
        RssFeedEntry feed;
        QList<RssResult*> results;
        QString error;
        bool renamed = false;
    };

    void request(const QUrl& url);
    void storeRead(ReadFeed read);
    // What follows the feed's rename, if any: the error told, or the items
    // handed to the insertion thread.
    void storeItems(const QString& error, bool renamed);
    void endFetch();

    RssStore* rssStore;
    QPointer<DownloadNzbManager> attachedManager;
    ThreadRssInsertResults rssInsertThread;
    ThreadCommandRss rssCommandThread;
    bool rssBusy = false;
    bool stopped = false;
    RssFeedEntry rssCurrentFeed;
    quint16 rssRedirectCount = 0;
    QList<RssResult*> rssResults;
    QNetworkAccessManager rssNetworkManager;
    QPointer<QNetworkAccessManager> sharedNetworkManager;
    QPointer<QNetworkReply> rssReply;
    bool replyTooLarge = false;
    QTimer fetchTimer;
    bool fetchTooLate = false;
    QString sslErrorText;
    // A fetch's items are being stored; the fetch ends when they are.
    bool insertPending = false;
    // A reply is being read: a big feed takes a parse of many milliseconds,
    // the channel title's one more.
    QFutureWatcher<ReadFeed> readWatcher;
    bool readPending = false;
};
