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
    return files.contains(const_cast<NzbFile*>(file));
}
