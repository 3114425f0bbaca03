/*
 * Moves segments between per-server waiting lists. A segment enters through queueForNextServer or
 * a put-back call and leaves through takeNext or takeOrphans; each of these changes the list,
 * inRetryQueue and queuedCount together under retryQueuesMutex. Nothing can be queued for a
 * nickname until ensure or registerServer has made its list.
 */
#include "engine/RetryQueues.h"

#include "engine/NzbSegment.h"

#include <QMutexLocker>

RetryQueues::~RetryQueues()
{
    // Frees the lists alone; the segments they point to are not deleted here.
    qDeleteAll(queues);
}

void RetryQueues::ensure(const QString& nickname)
{
    QMutexLocker locker(&retryQueuesMutex);
    if (!queues.contains(nickname))
        queues.insert(nickname, new QList<NzbSegment*>);
}

void RetryQueues::registerServer(const QString& nickname, bool secondary)
{
    QMutexLocker locker(&retryQueuesMutex);
    if (!queues.contains(nickname))
        queues.insert(nickname, new QList<NzbSegment*>);
    // Overwritten on each start, so a server restarted in another role is judged by the new one,
    // while a list it already had keeps its segments.
    startedSecondary.insert(nickname, secondary);
}

NzbSegment* RetryQueues::takeNext(const QString& nickname, bool* hadQueue)
{
    *hadQueue = false;
    QMutexLocker locker(&retryQueuesMutex);
    QList<NzbSegment*>* queue = queues.value(nickname, nullptr);
    if (!queue)
        return nullptr;
    *hadQueue = true;
    if (queue->isEmpty())
        return nullptr;
    NzbSegment* segment = queue->takeFirst();
    inRetryQueue.remove(segment);
    --queuedCount;
    return segment;
}

bool RetryQueues::queueForNextServer(NzbSegment* segment, const QString& failedNickname)
{
    QMutexLocker locker(&retryQueuesMutex);
    if (!segment->serversTried.contains(failedNickname))
        segment->serversTried.append(failedNickname);

    QString next;
    // Pass 0 looks at primaries, pass 1 at secondaries. With primaries A and C and secondary B, a
    // segment missing on A goes to C, and to B only after C fails too. Within a pass the hash
    // order decides, which is arbitrary.
    for (int pass = 0; pass < 2 && next.isEmpty(); ++pass) {
        const bool wantSecondary = pass == 1;
        for (auto it = queues.constBegin(); it != queues.constEnd(); ++it) {
            if (segment->serversTried.contains(it.key()))
                continue;
            // The role the server was started with.
            if (startedSecondary.value(it.key(), false) == wantSecondary) {
                next = it.key();
                break;
            }
        }
    }
    // The segment is then in no list, but the failed server stays recorded in serversTried.
    if (next.isEmpty())
        return false;
    queues.value(next)->append(segment);
    inRetryQueue.insert(segment);
    ++queuedCount;
    return true;
}

// The caller must hold retryQueuesMutex: it is not recursive, so locking it again here would hang.
bool RetryQueues::prependLocked(NzbSegment* segment, const QString& nickname)
{
    QList<NzbSegment*>* queue = queues.value(nickname, nullptr);
    if (!queue)
        return false;
    queue->prepend(segment);
    inRetryQueue.insert(segment);
    ++queuedCount;
    return true;
}

bool RetryQueues::putBack(NzbSegment* segment, const QString& nickname)
{
    QMutexLocker locker(&retryQueuesMutex);
    return prependLocked(segment, nickname);
}

bool RetryQueues::putBackOnItsRound(NzbSegment* segment, const QString& nickname)
{
    QMutexLocker locker(&retryQueuesMutex);
    // An empty serversTried means no server has reported the segment missing, so it is not on a
    // retry round.
    if (nickname.isEmpty() || segment->serversTried.isEmpty() || segment->serversTried.contains(nickname))
        return false;
    return prependLocked(segment, nickname);
}

bool RetryQueues::takeOrphans(const QSet<QString>& keepRunning,
                              const std::function<void(NzbSegment*)>& giveBack)
{
    QMutexLocker locker(&retryQueuesMutex);
    QList<QString> orphans;
    // Nicknames are collected first because taking entries out of the hash would upset this
    // iteration.
    for (auto it = queues.constBegin(); it != queues.constEnd(); ++it)
        if (!keepRunning.contains(it.key()))
            orphans.append(it.key());
    for (const QString& nickname : qAsConst(orphans)) {
        QList<NzbSegment*>* queue = queues.take(nickname);
        for (NzbSegment* segment : qAsConst(*queue)) {
            inRetryQueue.remove(segment);
            --queuedCount;
            // giveBack must not call a method here that locks the mutex, or it deadlocks.
            giveBack(segment);
        }
        delete queue;
    }
    return !orphans.isEmpty();
}

QList<NzbSegment*> RetryQueues::snapshot(const QString& nickname)
{
    QMutexLocker locker(&retryQueuesMutex);
    QList<NzbSegment*>* queue = queues.value(nickname, nullptr);
    // The list is a copy, but its pointers are shared: a segment may leave the queue once the lock
    // is released.
    return queue ? *queue : QList<NzbSegment*>();
}

bool RetryQueues::hasWaiting(const QString& nickname)
{
    if (!hasQueued())
        return false;
    QMutexLocker locker(&retryQueuesMutex);
    const QList<NzbSegment*>* queue = queues.value(nickname, nullptr);
    return queue && !queue->isEmpty();
}

bool RetryQueues::has(const QString& nickname)
{
    QMutexLocker locker(&retryQueuesMutex);
    return queues.contains(nickname);
}
