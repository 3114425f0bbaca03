/*
 * Owns the connection threads from start to deletion. Ids given out by start name threads in later
 * calls. A stop batch asks some of them to end, threadEnded ticks them off as their reports come
 * in, and the caller then passes each ended thread to release; stopAll skips the batches and joins
 * the whole list under one deadline. The list, the batches, the id counter and the limit are
 * guarded by threadsMutex, which must not be held while joining.
 */
#include "engine/ConnectionThreads.h"

#include "engine/NntpServer.h"
#include "engine/ThreadNntp.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

namespace {
// The least share one thread is given, in bytes per second. It outweighs the limit: 100000 over 10
// threads would be 10000 each, but each gets 15360, so together they may reach 153600.
const quint64 kMinimumThreadShare = 15360;
}

ConnectionThreads::ConnectionThreads(QObject* receiverObject,
                                     std::function<void(ThreadNntp*)> connectThreadSignals)
    : receiver(receiverObject), connectSignals(std::move(connectThreadSignals))
{}

QList<quint32> ConnectionThreads::start(NntpServer* server, bool paused, int timeoutMs)
{
    QList<quint32> started;
    QMutexLocker locker(&threadsMutex);
    const quint32 connections = server->serverNbConnections;
    for (quint32 i = 0; i < connections; ++i) {
        // No parent: a thread that outlives its join bound must never be
        // deleted with the manager while it runs.
        auto* thread = new ThreadNntp;
        thread->setServer(server);
        started.append(nextThreadId);
        thread->threadId = nextThreadId++;
        thread->setPaused(paused);
        thread->setTimeout(timeoutMs);
        // Wired before start(), so nothing the thread emits early is lost.
        connectSignals(thread);
        thread->start(QThread::TimeCriticalPriority);
        threads.append(thread);
    }
    // The newcomers shrink the shares of older threads too: 1000000 over 4 threads is 250000 each,
    // over 8 it is 125000. Without a limit the division must not run, as a share of 0 would be
    // raised to the minimum and slow the threads down.
    if (limit != 0)
        divideBandwidth();
    return started;
}

void ConnectionThreads::divideBandwidth()
{
    int running = 0;
    for (ThreadNntp* thread : qAsConst(threads))
        if (!thread->stopRequested)
            ++running;
    // Also keeps the division below from dividing by zero.
    if (running == 0)
        return;
    quint64 share = limit / quint64(running);
    if (share < kMinimumThreadShare)
        share = kMinimumThreadShare;
    for (ThreadNntp* thread : qAsConst(threads))
        if (!thread->stopRequested)
            thread->setSpeedLimit(share);
}

void ConnectionThreads::setBandwidthLimit(quint64 bytesPerSecond)
{
    QMutexLocker locker(&threadsMutex);
    limit = bytesPerSecond;
    if (limit != 0) {
        divideBandwidth();
    } else {
        // divideBandwidth cannot express "no limit", so the 0 is handed out directly.
        for (ThreadNntp* thread : qAsConst(threads))
            if (!thread->stopRequested)
                thread->setSpeedLimit(0);
    }
}

quint64 ConnectionThreads::bandwidthLimit()
{
    QMutexLocker locker(&threadsMutex);
    return limit;
}

// An unknown id answers 0, the same value a thread without a limit has.
quint64 ConnectionThreads::speedLimit(quint32 threadId)
{
    QMutexLocker locker(&threadsMutex);
    for (ThreadNntp* thread : qAsConst(threads))
        if (thread->threadId == threadId)
            return thread->getSpeedLimit();
    return 0;
}

int ConnectionThreads::articleBufferBytes(quint32 threadId)
{
    QMutexLocker locker(&threadsMutex);
    for (ThreadNntp* thread : qAsConst(threads))
        if (thread->threadId == threadId)
            return thread->connection.heldArticleBytes();
    return 0;
}

QList<quint32> ConnectionThreads::ids()
{
    QMutexLocker locker(&threadsMutex);
    return idsLocked();
}

// Apart from ids() because threadsMutex is not recursive: a caller already holding it would
// deadlock there.
QList<quint32> ConnectionThreads::idsLocked() const
{
    QList<quint32> result;
    for (ThreadNntp* thread : qAsConst(threads))
        result.append(thread->threadId);
    return result;
}

void ConnectionThreads::setAllPaused(bool paused)
{
    QMutexLocker locker(&threadsMutex);
    for (ThreadNntp* thread : qAsConst(threads))
        thread->setPaused(paused);
}

// True as well when there are no threads.
bool ConnectionThreads::allPaused()
{
    QMutexLocker locker(&threadsMutex);
    for (const ThreadNntp* thread : qAsConst(threads))
        if (!thread->paused)
            return false;
    return true;
}

void ConnectionThreads::setPaused(const QList<quint32>& pausedIds, bool paused)
{
    QMutexLocker locker(&threadsMutex);
    for (quint32 id : pausedIds) {
        for (ThreadNntp* thread : qAsConst(threads)) {
            if (thread->threadId == id) {
                thread->setPaused(paused);
                break;
            }
        }
    }
}

bool ConnectionThreads::openStopBatchLocked(const QList<quint32>& stopIds, int tag,
                                            const std::function<void(ThreadNntp*)>& onStopping)
{
    StopBatch batch;
    // Kept as given, with repeats and ids of ended threads. For ids 3, 3 and 9 with only 3 live,
    // requested stays 3, 3, 9 while pending holds a single 3.
    batch.requested = stopIds;
    batch.tag = tag;
    for (quint32 id : stopIds) {
        // A repeated id must not run onStopping twice for one thread.
        if (batch.pending.contains(id))
            continue;
        for (ThreadNntp* thread : qAsConst(threads)) {
            if (thread->threadId == id) {
                // Only ids of live threads are waited for, so a batch
                // naming none completes at once.
                batch.pending.append(id);
                onStopping(thread);
                thread->requestStop();
                break;
            }
        }
    }
    if (!batch.pending.isEmpty()) {
        stopBatches.append(batch);
        return false;
    }
    // While another batch is open the shares stay as they are; the report that closes the last one
    // divides them again.
    if (stopBatches.isEmpty() && limit != 0)
        divideBandwidth();
    return true;
}

// A set, so several connections with one nickname count once. Threads stopped by an earlier batch
// are left out even when stopping does not name them.
QSet<QString> ConnectionThreads::keepRunningLocked(const QList<quint32>& stopping) const
{
    QSet<QString> keepRunning;
    for (ThreadNntp* thread : qAsConst(threads))
        if (!stopping.contains(thread->threadId) && !thread->stopRequested)
            keepRunning.insert(thread->getNickname());
    return keepRunning;
}

// One running thread with setUpFailing clear is enough for false. With no running thread of that
// nickname the answer is true.
bool ConnectionThreads::noneSetUp(const QString& nickname)
{
    QMutexLocker locker(&threadsMutex);
    for (ThreadNntp* thread : qAsConst(threads))
        if (!thread->stopRequested && thread->getNickname() == nickname && !thread->setUpFailing)
            return false;
    return true;
}

bool ConnectionThreads::threadEnded(quint32 threadId, ThreadNntp** ended, QList<StopBatch>* completed)
{
    *ended = nullptr;
    QMutexLocker locker(&threadsMutex);
    bool known = false;
    // A thread named by two open batches ends once: it counts for both.
    for (int i = 0; i < stopBatches.size();) {
        StopBatch& batch = stopBatches[i];
        if (batch.pending.removeAll(threadId) > 0) {
            known = true;
            if (batch.pending.isEmpty()) {
                // Copied out before removeAt, since batch is a reference into the list.
                completed->append(batch);
                stopBatches.removeAt(i);
                // The next batch has moved into index i, so i must not advance.
                continue;
            }
        }
        ++i;
    }
    // No batch asked for this end, so the thread stays in the list and ended stays null.
    if (!known)
        return false;
    for (int i = 0; i < threads.size(); ++i) {
        if (threads.at(i)->threadId == threadId) {
            *ended = threads.takeAt(i);
            break;
        }
    }
    // Waits for the last open batch, so stopping several threads shares the bandwidth out once
    // instead of after each end.
    if (stopBatches.isEmpty() && limit != 0)
        divideBandwidth();
    return true;
}

void ConnectionThreads::stopAll()
{
    QList<ThreadNntp*> toJoin;
    {
        // Held only to ask and to empty the list. Joining under it could block other callers for
        // up to kJoinMs, and a report handler run from release would deadlock if it called
        // threadEnded.
        QMutexLocker locker(&threadsMutex);
        for (ThreadNntp* thread : qAsConst(threads))
            thread->requestStop();
        toJoin = threads;
        threads.clear();
        nextThreadId = 0;
        // An end report arriving after this finds no batch, so threadEnded answers false and the
        // thread is not released a second time.
        stopBatches.clear();
    }
    // Every thread has been asked at once, so one bound covers them all.
    const QDeadlineTimer deadline(kJoinMs);
    // The deadline is a point in time, not a span per thread: if the first join takes 2000 ms, the
    // others have 1000 ms left between them.
    for (ThreadNntp* thread : qAsConst(toJoin))
        release(thread, deadline);
    // Threads that ignored an earlier bound are deleted once they have ended.
    for (int i = unjoinedThreads.size() - 1; i >= 0; --i) {
        // Going backwards keeps the indices still to be visited valid when takeAt removes one.
        if (unjoinedThreads.at(i)->isFinished())
            delete unjoinedThreads.takeAt(i);
    }
}

void ConnectionThreads::release(ThreadNntp* worker, QDeadlineTimer deadline)
{
    if (!worker->wait(deadline)) {
        // The thread runs on, but what it emits from now on no longer reaches the receiver.
        QObject::disconnect(worker, nullptr, receiver, nullptr);
        unjoinedThreads.append(worker);
        return;
    }
    // The outcome of the thread's last segment may still be on its way:
    // deliver it before the connection goes, so the segment is not lost.
    if (QThread::currentThread() == receiver->thread())
        QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
    QObject::disconnect(worker, nullptr, receiver, nullptr);
    delete worker;
}
