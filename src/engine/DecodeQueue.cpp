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
    if (files.isEmpty()) {
        fileAvailable.wait(&decodeQueueMutex, waitMs);
        if (files.isEmpty())
            return nullptr;
    }
    return files.takeFirst();
}

NzbFile* DecodeQueue::takeNextOrStop(const std::atomic<bool>& stop)
{
    QMutexLocker locker(&decodeQueueMutex);
    while (files.isEmpty() && !stop.load())
        fileAvailable.wait(&decodeQueueMutex);
    if (files.isEmpty())
        return nullptr;
    return files.takeFirst();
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
