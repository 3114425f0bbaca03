#include "engine/SegmentHandOut.h"

#include "engine/DownloadNzbManager.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {
// Connections writing one file at once before the next file's segments are
// handed out, for articles decoded in memory: one file takes one write at a
// time, so more connections on it only wait for one another.
const int kConnectionsPerFile = 2;
}  // namespace

NzbSegment* SegmentHandOut::takeFromRetryQueue(const QString& nickname, bool* hadQueue)
{
    NzbSegment* segment;
    // Those of NZBs or files removed meanwhile go, and the next one is
    // taken: nothing wakes the connection again for those still queued.
    do {
        segment = manager->retryQueues.takeNext(nickname, hadQueue);
        if (!segment)
            return nullptr;
    } while (manager->isDropped(segment));
    QMutexLocker locker(&manager->segmentQueueMutex);
    manager->markTaken(segment);
    return segment;
}

NzbSegment* SegmentHandOut::takeNextSegment(const QString& nickname)
{
    // Most of the time no retry queue holds anything: skip its lock then.
    if (manager->retryQueues.hasQueued()) {
        bool hadQueue = false;
        if (NzbSegment* segment = takeFromRetryQueue(nickname, &hadQueue))
            return segment;
    }
    QMutexLocker locker(&manager->segmentQueueMutex);
    if (manager->segmentQueue.isEmpty())
        return nullptr;  // the thread then waits in waitForWork
    NzbSegment* segment = manager->segmentQueue.takeNextUnpaused(
            [this](const NzbFile* file) { return sharedWritesOn(file); }, kConnectionsPerFile);
    if (segment)
        manager->markTaken(segment);
    return segment;
}

int SegmentHandOut::sharedWritesOn(const NzbFile* file) const
{
    // Raw articles go to files of their own: connections on one posted file
    // never wait for one another, and the file is whole the soonest, so its
    // decoding starts while the next file downloads.
    const NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    if (!nzb || !nzb->decodeInMemory)
        return 0;
    return manager->inProgressPerFile.value(const_cast<NzbFile*>(file), 0);
}

NzbSegment* SegmentHandOut::takeNextSecondarySegment(const QString& nickname)
{
    bool hadQueue = false;
    return takeFromRetryQueue(nickname, &hadQueue);
}

int SegmentHandOut::fairShare(int queued, int connections, int most)
{
    const qint64 n = qMax(1, connections);
    const qint64 share = (qint64(qMax(0, queued)) + n - 1) / n + 1;
    return int(qBound<qint64>(1, share, qMax(1, most)));
}

int SegmentHandOut::takeSegments(const QString& nickname, bool secondary, int most, int held,
                                 QList<NzbSegment*>* out)
{
    int taken = 0;
    // Segments waiting for this server come first, as one at a time.
    while (held + taken < most && manager->retryQueues.hasQueued()) {
        bool hadQueue = false;
        NzbSegment* segment = takeFromRetryQueue(nickname, &hadQueue);
        if (!segment)
            break;
        out->append(segment);
        ++taken;
    }
    if (secondary || held + taken >= most)
        return taken;
    QMutexLocker locker(&manager->segmentQueueMutex);
    if (manager->segmentQueue.isEmpty())
        return taken;  // the thread then waits in waitForWork
    const int allowed = fairShare(manager->segmentQueue.size(), takingConnections.load(), most);
    const auto outNow = [this](const NzbFile* file) { return sharedWritesOn(file); };
    while (held + taken < allowed) {
        NzbSegment* segment = manager->segmentQueue.takeNextUnpaused(outNow, kConnectionsPerFile);
        if (!segment)
            break;
        manager->markTaken(segment);
        out->append(segment);
        ++taken;
    }
    return taken;
}

void SegmentHandOut::noteConnectionStarted()
{
    ++takingConnections;
}

void SegmentHandOut::noteConnectionEnded()
{
    --takingConnections;
}

void SegmentHandOut::returnSegments(const QList<NzbSegment*>& segments, const QString& nickname)
{
    QMutexLocker locker(&manager->segmentQueueMutex);
    for (int i = segments.size() - 1; i >= 0; --i) {
        NzbSegment* segment = segments.at(i);
        manager->markReported(segment);
        if (manager->isDropped(segment))
            continue;
        // One that waited for this server after another lacked it waits for
        // it again: the main queue would first ask the server that lacked it.
        if (!manager->retryQueues.putBackOnItsRound(segment, nickname))
            manager->segmentQueue.prepend(segment);
    }
    manager->noteWorkLocked();
}

bool SegmentHandOut::hasSegmentFor(const QString& nickname, bool secondary)
{
    if (manager->retryQueues.hasWaiting(nickname))
        return true;
    if (secondary)
        return false;
    QMutexLocker locker(&manager->segmentQueueMutex);
    return manager->segmentQueue.hasUnpaused();
}

quint64 SegmentHandOut::currentWork()
{
    QMutexLocker locker(&manager->segmentQueueMutex);
    return manager->workGeneration;
}

void SegmentHandOut::waitForWork(quint64 seen, int ms, const std::atomic<bool>& stop,
                                 const std::atomic<bool>& paused)
{
    const QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
    QMutexLocker locker(&manager->segmentQueueMutex);
    while (manager->workGeneration == seen && !stop.load() && !paused.load() && !deadline.hasExpired())
        manager->segmentAvailable.wait(&manager->segmentQueueMutex, deadline);
}

void SegmentHandOut::wakeConnections()
{
    QMutexLocker locker(&manager->segmentQueueMutex);
    manager->segmentAvailable.wakeAll();
}
