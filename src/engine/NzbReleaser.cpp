#include "engine/NzbReleaser.h"

#include "engine/DownloadNzbManager.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>

#include <algorithm>

QList<NzbFiles*> NzbReleaser::releaseNzbs(const QList<NzbFiles*>& nzbs)
{
    QList<NzbFiles*> released;
    if (nzbs.isEmpty())
        return released;
    {
        QMutexLocker listLocker(&manager->nzbListMutex);
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
        QMutexLocker retryLocker(&manager->retryQueues.mutex());
        QSet<const NzbFiles*> asked;
        asked.reserve(nzbs.size());
        for (NzbFiles* nzb : nzbs)
            if (nzb)
                asked.insert(nzb);
        // Looked at from the few segments out or waiting for another
        // server, not from each of the NZBs' own segments.
        QSet<const NzbFiles*> busy;
        for (NzbSegment* segment : qAsConst(manager->inProgress))
            busy.insert(SegmentQueue::nzbOf(segment));
        for (NzbSegment* segment : manager->retryQueues.queuedLocked())
            busy.insert(SegmentQueue::nzbOf(segment));
        QSet<const NzbFiles*> known;
        for (NzbFiles* nzb : qAsConst(manager->nzbList))
            if (asked.contains(nzb))
                known.insert(nzb);
        for (NzbFiles* nzb : qAsConst(manager->removedNzbs))
            if (asked.contains(nzb))
                known.insert(nzb);
        QSet<const NzbFiles*> leaving;
        for (NzbFiles* nzb : nzbs) {
            if (!nzb || !known.contains(nzb) || leaving.contains(nzb) || busy.contains(nzb))
                continue;
            // A video preview still streams from its files, or its clean-up
            // still moves them.
            if (nzb->previewRunning || nzb->cleanUpRunning)
                continue;
            bool used = false;
            for (NzbFile* file : nzb->getFilesList()) {
                if (manager->inProgressPerFile.value(file) > 0 || manager->decodeQueue.containsLocked(file)) {
                    used = true;
                    break;
                }
            }
            if (used || !manager->chain.forget(nzb))
                continue;
            for (NzbFile* file : nzb->getFilesList())
                manager->inProgressPerFile.remove(file);
            manager->names.release(nzb);
            leaving.insert(nzb);
            released.append(nzb);
        }
        if (!leaving.isEmpty()) {
            manager->segmentQueue.removeNzbs(leaving);
            const auto gone = [&leaving](NzbFiles* nzb) { return leaving.contains(nzb); };
            manager->nzbList.erase(std::remove_if(manager->nzbList.begin(), manager->nzbList.end(), gone),
                                   manager->nzbList.end());
            manager->removedNzbs.erase(
                    std::remove_if(manager->removedNzbs.begin(), manager->removedNzbs.end(), gone),
                    manager->removedNzbs.end());
        }
    }
    if (released.isEmpty())
        return released;
    // Freed on this road: a later NZB at the same address must not be
    // taken for it by the deleted-NZB retry.
    if (!releaseWanted.isEmpty()) {
        const QSet<NzbFiles*> freed(released.begin(), released.end());
        releaseWanted.erase(std::remove_if(releaseWanted.begin(), releaseWanted.end(),
                                           [&freed](NzbFiles* nzb) { return freed.contains(nzb); }),
                            releaseWanted.end());
    }
    for (NzbFiles* nzb : qAsConst(released))
        freeLater(nzb);
    return released;
}

void NzbReleaser::freeLater(NzbFiles* nzb)
{
    bool first = false;
    {
        QMutexLocker locker(&toFreeMutex);
        first = toFree.isEmpty();
        toFree.append(nzb);
    }
    // Signals queued to the window before this point may still name it:
    // freed from the event loop, after them.
    if (first)
        QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this]() { freeSome(); }, Qt::QueuedConnection);
}

void NzbReleaser::freeSome()
{
    // Thousands of NZBs cleared at once hold millions of segments: they are
    // freed a share per turn of the event loop, so the window never stalls
    // on it. What is queued meanwhile comes after the signals before it.
    const qint64 kSegmentsPerTurn = 50000;
    qint64 freed = 0;
    for (;;) {
        NzbFiles* nzb = nullptr;
        {
            QMutexLocker locker(&toFreeMutex);
            if (toFree.isEmpty())
                return;
            if (freed >= kSegmentsPerTurn) {
                QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [this]() { freeSome(); }, Qt::QueuedConnection);
                return;
            }
            nzb = toFree.takeFirst();
        }
        for (const NzbFile* file : nzb->getFilesList())
            freed += file ? file->getNbSegments() : 0;
        freed += 1;
        delete nzb;
    }
}

int NzbReleaser::releaseWhenUnused(const QList<NzbFiles*>& nzbs)
{
    // All asked for at once: a delete of thousands in a long queue looks
    // over the queue once, not once for each.
    QSet<const NzbFiles*> wanted(releaseWanted.cbegin(), releaseWanted.cend());
    for (NzbFiles* nzb : nzbs) {
        if (nzb && !wanted.contains(nzb)) {
            releaseWanted.append(nzb);
            wanted.insert(nzb);
        }
    }
    if (!releaseWanted.isEmpty()) {
        QSet<const NzbFiles*> known;
        {
            QMutexLocker listLocker(&manager->nzbListMutex);
            for (NzbFiles* nzb : qAsConst(manager->removedNzbs))
                if (wanted.contains(nzb))
                    known.insert(nzb);
            for (NzbFiles* nzb : qAsConst(manager->nzbList))
                if (wanted.contains(nzb))
                    known.insert(nzb);
        }
        // Gone already (freed on another road): no longer wanted. The others
        // that are freed now leave the wanted list on that road.
        releaseWanted.erase(std::remove_if(releaseWanted.begin(), releaseWanted.end(),
                                           [&known](NzbFiles* nzb) { return !known.contains(nzb); }),
                            releaseWanted.end());
        releaseNzbs(QList<NzbFiles*>(releaseWanted));
    }
    // One still fetched, decoded or post-processed goes once that is over;
    // nothing tells of that moment for a deleted NZB, so it is asked again.
    if (!releaseWanted.isEmpty()) {
        if (!removedRetry) {
            removedRetry = new QTimer(manager);
            QObject::connect(removedRetry, &QTimer::timeout, manager, [this]() { releaseWhenUnused({}); });
        }
        removedRetry->setInterval(manager->removedRetryMs);
        if (!removedRetry->isActive())
            removedRetry->start();
    } else if (removedRetry) {
        removedRetry->stop();
    }
    return releaseWanted.size();
}
