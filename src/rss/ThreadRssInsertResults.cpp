/*
 * Writes batches of feed items to the RSS database on a worker thread that is started on demand.
 * insert queues a batch under the mutex, then wakes the loop or starts a new run; run takes
 * batches from the front, stores them, frees the items and emits the outcome. The mutex guards the
 * queue and both flags, so a stop also reaches a store that waits on a locked file.
 */
#include "rss/ThreadRssInsertResults.h"

#include <QFile>

#include <memory>

#include <sys/stat.h>

#include "rss/DatabaseRss.h"
#include "rss/RssResult.h"

namespace {

// Which file a path names now: a file deleted and made again under the same
// name is another one, and a connection to the old one would store into it.
bool fileIdentity(const QString& path, dev_t* device, ino_t* inode)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

}  // namespace

ThreadRssInsertResults::ThreadRssInsertResults(QObject* parent) : QThread(parent) {}

ThreadRssInsertResults::~ThreadRssInsertResults()
{
    stop();
    wait();
    for (Feed& feed : waiting)
        qDeleteAll(feed.results);
}

void ThreadRssInsertResults::insert(const QList<RssResult*>& results, bool feedRenamed)
{
    bool start = false;
    {
        QMutexLocker locker(&mutex);
        waiting.append(Feed{results, feedRenamed});
        // Tested under the lock in which run clears it: a batch is either seen by the loop or
        // starts a new run. isRunning could still be true for a thread that has already left its
        // loop.
        if (!looping) {
            looping = true;
            stopping = false;
            start = true;
        } else {
            wake.wakeOne();
        }
    }
    if (start) {
        // A run that left its loop ends at once; only then can the thread
        // start again.
        wait();
        QThread::start(QThread::InheritPriority);
    }
}

QString ThreadRssInsertResults::storeFailedText()
{
    return tr("The feed's items could not be stored in the RSS database (%1)")
            .arg(DatabaseManager::databasePath(DatabaseRss::fileName()));
}

void ThreadRssInsertResults::stop()
{
    QMutexLocker locker(&mutex);
    stopping = true;
    wake.wakeOne();
}

void ThreadRssInsertResults::run()
{
    std::unique_ptr<DatabaseRss> db;
    dev_t openDevice = 0;
    ino_t openInode = 0;
    for (;;) {
        Feed feed;
        {
            QMutexLocker locker(&mutex);
            while (waiting.isEmpty() && !stopping)
                wake.wait(&mutex);
            if (stopping) {
                for (Feed& dropped : waiting)
                    qDeleteAll(dropped.results);
                waiting.clear();
                looping = false;
                break;
            }
            feed = waiting.takeFirst();
        }
        bool inserted = false;
        // Stays true when the file is missing or does not open, so those feeds are reported as not
        // stored too.
        bool failed = true;
        dev_t device = 0;
        ino_t inode = 0;
        const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
        if (fileIdentity(path, &device, &inode)) {
            // Example: inode 12 at the open and 15 now means the file was replaced, so the
            // connection is dropped and opened anew below.
            if (db && (device != openDevice || inode != openInode)) {
                db.reset();
                DatabaseManager::releaseThreadConnection();
            }
            if (!db) {
                db = std::make_unique<DatabaseRss>();
                if (db->openDatabase(DatabaseRss::fileName())) {
                    // The identity read before the open is kept: had the file been replaced in
                    // between, the next feed would find a mismatch and reopen.
                    openDevice = device;
                    openInode = inode;
                } else {
                    db.reset();
                    DatabaseManager::releaseThreadConnection();
                }
            }
            if (db) {
                // The close does not wait for another program to let go.
                db->setBusyWait([this] {
                    // Locks the mutex from inside the insert, so run must not hold it while
                    // storing.
                    QMutexLocker locker(&mutex);
                    return stopping;
                });
                inserted = db->insertRssResults(feed.results, &failed);
                db->clearBusyWait();
            }
        }
        qDeleteAll(feed.results);
        if (failed)
            emit signalStoreFailed(storeFailedText());
        emit signalResultsInserted(inserted, feed.renamed);
    }
    db.reset();
    DatabaseManager::releaseThreadConnection();
}
