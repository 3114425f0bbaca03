#pragma once

#include <QHash>
#include <QList>
#include <QMutex>

#include <atomic>

// The download's running measures: the last speed sample of each connection
// thread, their sum over the running threads, and the bytes each server
// delivered since the last tick. Samples arrive from the threads' samplers,
// bytes from the GUI thread, the sums run once a second in the manager's
// thread; each table has its own lock, always taken alone or last.
class SpeedAccounting
{
public:
    // A thread's latest sample; kept after the thread ends.
    void setThreadSpeed(quint64 bytesPerSecond, quint32 threadId);
    // Sums the samples of the given running threads into the total. The
    // caller holds the connection threads' lock, which comes first.
    void computeAverageSpeed(const QList<quint32>& runningThreadIds);
    quint64 totalSpeed() const { return total.load(std::memory_order_relaxed); }

    void addNewBytes(quint32 serverId, quint64 bytes);
    // Takes the servers' counts since the last call, ids and counts aligned,
    // and sets them back to 0; false when no server delivered anything.
    bool takeServerNewBytes(QList<quint32>& servers, QList<quint64>& counts);

private:
    QHash<quint32, quint64> threadSpeeds;  // threadSpeedsMutex
    QMutex threadSpeedsMutex;
    QHash<quint32, quint64> newBytes;  // newBytesMutex
    QMutex newBytesMutex;
    std::atomic<quint64> total{0};
};
