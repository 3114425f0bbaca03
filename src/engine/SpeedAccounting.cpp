/*
 * Keeps two tables under separate locks: a thread's new speed sample replaces its last one and is
 * summed on request, while a server's bytes add up until they are taken.
 */
#include "engine/SpeedAccounting.h"

#include <QMutexLocker>

void SpeedAccounting::setThreadSpeed(quint64 bytesPerSecond, quint32 threadId)
{
    QMutexLocker locker(&threadSpeedsMutex);
    threadSpeeds.insert(threadId, bytesPerSecond);
}

void SpeedAccounting::computeAverageSpeed(const QList<quint32>& runningThreadIds)
{
    QMutexLocker locker(&threadSpeedsMutex);
    quint64 sum = 0;
    // Samples of ended threads stay stored but no longer count.
    for (quint32 id : runningThreadIds)
        sum += threadSpeeds.value(id, 0);
    total.store(sum, std::memory_order_relaxed);
}

void SpeedAccounting::addNewBytes(quint32 serverId, quint64 bytes)
{
    QMutexLocker locker(&newBytesMutex);
    newBytes[serverId] += bytes;
}

bool SpeedAccounting::takeServerNewBytes(QList<quint32>& servers, QList<quint64>& counts)
{
    QMutexLocker locker(&newBytesMutex);
    for (auto it = newBytes.begin(); it != newBytes.end(); ++it) {
        if (it.value() != 0) {
            servers.append(it.key());
            counts.append(it.value());
            // Read and zeroed under one lock, so bytes added meanwhile wait for the next take; the
            // entry itself stays for reuse.
            it.value() = 0;
        }
    }
    return !servers.isEmpty();
}
