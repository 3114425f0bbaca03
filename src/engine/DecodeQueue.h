#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

class NzbFile;

// Complete files waiting for the file decoders, oldest first. Removing an NZB
// or a file never searches it: the decoders' reports about such files are
// ignored where they arrive.
//
// The list commands and the outcome handlers hold the queue's lock over a
// span that also changes segment and file states (after the download list's
// and the segment queue's locks, before the retry queues'); they use the
// ...Locked calls there.
class DecodeQueue
{
public:
    QMutex& mutex() { return decodeQueueMutex; }

    void appendLocked(NzbFile* file);  // lock held
    // Queued, held, or taken by a decoder that has not said ended() yet.
    bool containsLocked(const NzbFile* file) const;  // lock held
    // The head, or null when nothing arrives within the wait.
    NzbFile* takeNext(int waitMs);
    // The head, waiting as long as it takes; null once stop is set (seen
    // under the queue's lock, so a stop followed by wakeAll is never missed).
    NzbFile* takeNextOrStop(const std::atomic<bool>& stop);
    // Wakes every decoder waiting for work (so it sees its stop flag).
    void wakeAll();
    // A decoder is done with a file it took (its reports are on their way).
    void ended(NzbFile* file);
    QList<NzbFile*> snapshot();

    // A file whose output could not be written (a full disk) waits here, and
    // no file goes to the decoders, until release() puts the waiting files
    // back at the head of the queue.
    void hold(NzbFile* file);
    void release();
    bool holding();

private:
    NzbFile* takeHeadLocked();

    QList<NzbFile*> files;                // decodeQueueMutex
    QHash<const NzbFile*, int> decoding;  // decodeQueueMutex: taken, not ended
    QList<NzbFile*> held;                 // decodeQueueMutex
    bool isHolding = false;               // decodeQueueMutex
    QWaitCondition fileAvailable;         // with decodeQueueMutex
    QMutex decodeQueueMutex;
};
