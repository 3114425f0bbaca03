#include "engine/DecodeQueue.h"

#include <QMutexLocker>

void DecodeQueue::appendLocked(NzbFile* file)
{
    files.append(file);
    fileAvailable.wakeOne();
}

NzbFile* DecodeQueue::takeNext(int waitMs)
{
    QMutexLocker locker(&decodeQueueMutex);
    if (files.isEmpty() || isHolding) {
        fileAvailable.wait(&decodeQueueMutex, waitMs);
        if (files.isEmpty() || isHolding)
            return nullptr;
    }
    return takeHeadLocked();
}

NzbFile* DecodeQueue::takeHeadLocked()
{
    NzbFile* file = files.takeFirst();
    ++decoding[file];
    return file;
}

void DecodeQueue::ended(NzbFile* file)
{
    QMutexLocker locker(&decodeQueueMutex);
    auto it = decoding.find(file);
    if (it == decoding.end())
        return;
    if (--it.value() <= 0)
        decoding.erase(it);
}

NzbFile* DecodeQueue::takeNextOrStop(const std::atomic<bool>& stop)
{
    QMutexLocker locker(&decodeQueueMutex);
    // A full disk holds the queue: nothing goes out until it is released.
    while ((files.isEmpty() || isHolding) && !stop.load())
        fileAvailable.wait(&decodeQueueMutex);
    if (files.isEmpty() || isHolding)
        return nullptr;
    return takeHeadLocked();
}

void DecodeQueue::hold(NzbFile* file)
{
    QMutexLocker locker(&decodeQueueMutex);
    isHolding = true;
    if (file && !held.contains(file) && !files.contains(file))
        held.append(file);
}

void DecodeQueue::release()
{
    QMutexLocker locker(&decodeQueueMutex);
    isHolding = false;
    files = held + files;
    held.clear();
    fileAvailable.wakeAll();
}

bool DecodeQueue::holding()
{
    QMutexLocker locker(&decodeQueueMutex);
    return isHolding;
}

void DecodeQueue::wakeAll()
{
    QMutexLocker locker(&decodeQueueMutex);
    fileAvailable.wakeAll();
}

QList<NzbFile*> DecodeQueue::snapshot()
{
    QMutexLocker locker(&decodeQueueMutex);
    return files;
}

bool DecodeQueue::containsLocked(const NzbFile* file) const
{
    NzbFile* f = const_cast<NzbFile*>(file);
    return files.contains(f) || held.contains(f) || decoding.contains(f);
}
