#pragma once

#include <QList>
#include <QMutex>
#include <QWaitCondition>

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

    void appendLocked(NzbFile* file);                // lock held
    bool containsLocked(const NzbFile* file) const;  // lock held
    // The head, or null when nothing arrives within the wait.
    NzbFile* takeNext(int waitMs);
    // Wakes every decoder waiting for work (so it sees its stop flag).
    void wakeAll();
    QList<NzbFile*> snapshot();

private:
    QList<NzbFile*> files;         // decodeQueueMutex
    QWaitCondition fileAvailable;  // with decodeQueueMutex
    QMutex decodeQueueMutex;
};
