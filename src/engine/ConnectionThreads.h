#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <functional>

class NntpServer;
class QObject;
class ThreadNntp;

// The connection threads: starting them, their ids, the bandwidth shares,
// the batches of threads asked to stop, and joining them with a bound. Its
// lock (threadsMutex) comes first wherever it is held with another; the
// download list's lock is never held with it.
class ConnectionThreads
{
public:
    struct StopBatch
    {
        QList<quint32> requested;
        QList<quint32> pending;
        int tag = 0;
    };

    // The threads' signals go to receiver: connectSignals wires a new thread,
    // and its queued reports are delivered before a thread is deleted.
    ConnectionThreads(QObject* receiver, std::function<void(ThreadNntp*)> connectSignals);

    QMutex& mutex() { return threadsMutex; }

    // Starts the server's connections; returns their ids.
    QList<quint32> start(NntpServer* server, bool paused, int timeoutMs);
    void setBandwidthLimit(quint64 bytesPerSecond);
    quint64 bandwidthLimit();
    quint64 speedLimit(quint32 threadId);
    int articleBufferBytes(quint32 threadId);
    QList<quint32> ids();
    QList<quint32> idsLocked() const;  // lock held
    void setAllPaused(bool paused);
    bool allPaused();
    void setPaused(const QList<quint32>& ids, bool paused);

    // Lock held. Asks each live thread named to stop, after onStopping has
    // wired its end report, and opens a batch waiting for them; true when
    // none was live, so the batch is complete at once.
    bool openStopBatchLocked(const QList<quint32>& ids, int tag,
                             const std::function<void(ThreadNntp*)>& onStopping);
    // Lock held. Nicknames of the threads that keep running besides those
    // being stopped.
    QSet<QString> keepRunningLocked(const QList<quint32>& stopping) const;
    // True when no running connection of the server got through its last
    // set-up (none logged in), so the server cannot serve anything now.
    bool noneSetUp(const QString& nickname);
    // A thread's end report: false when no open batch waits for it. Otherwise
    // the thread leaves the list (ended, to be released by the caller) and the
    // batches it completes are handed back.
    bool threadEnded(quint32 threadId, ThreadNntp** ended, QList<StopBatch>* completed);

    // Stops every thread at once, joins them within one bound and forgets the
    // open batches; ids start from 0 again.
    void stopAll();
    // Joins a stopped thread within the bound, delivers its last reports and
    // deletes it; one that does not end is kept, never deleted.
    void release(ThreadNntp* thread, QDeadlineTimer deadline);
    // Whether a thread outlived its join bound (it may still read the model).
    bool hasUnjoined() const { return !unjoinedThreads.isEmpty(); }

    static const int kJoinMs = 3000;

private:
    void divideBandwidth();  // lock held

    QObject* receiver;
    std::function<void(ThreadNntp*)> connectSignals;
    QList<ThreadNntp*> threads;          // threadsMutex
    QList<ThreadNntp*> unjoinedThreads;  // GUI thread: never deleted while running
    QList<StopBatch> stopBatches;        // threadsMutex
    quint32 nextThreadId = 0;            // threadsMutex
    quint64 limit = 0;                   // threadsMutex
    QMutex threadsMutex;
};
