#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>

class NzbSegment;

// One queue per server nickname of the segments that another server reported
// missing and that wait for this one to try. Its lock comes after the segment
// queue's and the decode queue's in every path that holds several.
class RetryQueues
{
public:
    ~RetryQueues();

    QMutex& mutex() { return retryQueuesMutex; }

    void ensure(const QString& nickname);
    // A server being started: its queue, and the role it starts with.
    void registerServer(const QString& nickname, bool secondary);

    // Cheap check before any lock: most of the time no queue holds anything.
    bool hasQueued() const { return queuedCount.load(std::memory_order_acquire) > 0; }
    // The head of the server's queue, or null; hadQueue tells whether the
    // server has a queue at all.
    NzbSegment* takeNext(const QString& nickname, bool* hadQueue);
    // Records the server that reported the segment missing and queues it for
    // the first server not tried yet, primaries before secondaries; false
    // when every server has tried it.
    bool queueForNextServer(NzbSegment* segment, const QString& failedNickname);
    // Puts the segment back at the head of the server's queue; false when
    // the server has none.
    bool putBack(NzbSegment* segment, const QString& nickname);
    // Puts a segment that another server lacked back at the head of this
    // server's queue when this server has not tried it; false otherwise.
    bool putBackOnItsRound(NzbSegment* segment, const QString& nickname);
    // Drops the queues of servers not in keepRunning, handing each of their
    // segments in order to giveBack (called with the lock held); false when
    // every queue belongs to a running server.
    bool takeOrphans(const QSet<QString>& keepRunning, const std::function<void(NzbSegment*)>& giveBack);

    bool containsLocked(NzbSegment* segment) const { return inRetryQueue.contains(segment); }
    // Every segment waiting in a queue (called with the lock held).
    const QSet<NzbSegment*>& queuedLocked() const { return inRetryQueue; }

    QList<NzbSegment*> snapshot(const QString& nickname);
    bool has(const QString& nickname);
    // True when the server's queue holds a segment (cheap when none is queued).
    bool hasWaiting(const QString& nickname);

private:
    // At the head of the server's queue; false when it has none.
    bool prependLocked(NzbSegment* segment, const QString& nickname);

    QHash<QString, QList<NzbSegment*>*> queues;  // retryQueuesMutex
    QSet<NzbSegment*> inRetryQueue;              // retryQueuesMutex
    QHash<QString, bool> startedSecondary;       // retryQueuesMutex: nickname -> secondary flag
    std::atomic<int> queuedCount{0};
    QMutex retryQueuesMutex;
};
