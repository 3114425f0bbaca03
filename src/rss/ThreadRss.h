#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QWaitCondition>

#include <functional>

#include "rss/RssFeedEntry.h"

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class RssResult;
class RssStore;

// A poller that runs in a thread of its own: it walks the feed tree, fetches
// the first due feed with a network object made in its thread, reads the
// reply as the manager's polling does and stores the items itself. An
// owner that runs it must not poll with the manager at the same time.
class ThreadRss : public QThread
{
    Q_OBJECT
public:
    explicit ThreadRss(RssStore* store, QObject* parent = nullptr);
    // Stops the loop and joins the thread.
    ~ThreadRss() override;

    // Ends the loop: a sleep ends at once, a fetch under way is cancelled.
    void requestStop();

    // Makes the network object of one fetch, in the poller's thread; the
    // poller deletes it after the fetch. A plain one when not set.
    std::function<QNetworkAccessManager*()> managerFactory;

    // The pause while nothing is due.
    int idleMs = 1000;
    // Limits of one reply.
    qint64 maxReplyBytes = 32 * 1024 * 1024;
    int transferTimeoutMs = 60000;
    // The whole fetch, redirections included: a feed that keeps sending a
    // byte now and then never trips the transfer time-out above.
    int fetchTimeoutMs = 5 * 60000;
    static constexpr int kMaxRedirects = 3;

signals:
    void signalError(int feedId, QString text);
    void signalNewRssItems(int feedId);
    // A fetch is over, whatever its outcome (tests).
    void signalFetchDone(int feedId);

protected:
    void run() override;

private:
    bool nextFeed(QUrl* url);
    void fetch(const QUrl& url);
    void slotRssFeedFinished(QNetworkReply* reply);
    void storeResults();
    bool stopping();

    RssStore* store;
    QMutex mutex;
    QWaitCondition wake;
    bool stop = false;
    QNetworkReply* activeReply = nullptr;  // under mutex

    // The poller's thread only.
    RssFeedEntry feed;
    bool busy = false;
    QString redirectUrl;
    quint16 redirectCount = 0;
    QEventLoop* loop = nullptr;
    bool itemsReady = false;
    bool feedRenamed = false;
    bool itemsStored = false;
    bool replyTooLarge = false;
    QDeadlineTimer fetchDeadline;
    bool fetchTooLate = false;
    QString sslErrorText;
    QList<RssResult*> results;
};
