#pragma once

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class RssResult;

// Stores the items of fetched feeds off the GUI thread, one transaction per
// feed, in the order they were handed over. The thread keeps one database
// connection for as long as it runs: opening one (and warming its page
// cache) for every feed cost more than storing the feed.
class ThreadRssInsertResults : public QThread
{
    Q_OBJECT
public:
    explicit ThreadRssInsertResults(QObject* parent = nullptr);
    // Stops the thread and waits for it.
    ~ThreadRssInsertResults() override;

    // Hands over one feed's items (they belong to the thread from here on)
    // and starts the thread if it is not running. signalResultsInserted
    // reports the feed once stored.
    void insert(const QList<RssResult*>& results, bool feedRenamed);
    // Asks the thread to end once the feed it is storing is done; the feeds
    // still waiting are dropped. A feed kept waiting by another program's
    // lock on the file is given up (not stored). Does not wait.
    void stop();

    // The text of a feed that could not be stored (no database, a full
    // disk), for the feed's error mark.
    static QString storeFailedText();

signals:
    // Sent before signalResultsInserted for a feed that could not be stored.
    void signalStoreFailed(QString text);
    void signalResultsInserted(bool inserted, bool feedRenamed);

protected:
    void run() override;

private:
    struct Feed
    {
        QList<RssResult*> results;
        bool renamed = false;
    };

    QMutex mutex;
    QWaitCondition wake;
    QList<Feed> waiting;
    bool stopping = false;
    // Whether run is inside its loop; it is false again before run ends.
    bool looping = false;
};
