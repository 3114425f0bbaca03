#include "engine/NzbListCommands.h"

#include "engine/DownloadNzbManager.h"
#include "engine/DownloadOrder.h"
#include "engine/JobJournal.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QDateTime>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <vector>

void NzbListCommands::addNzbFiles(NzbFiles* nzb, QString& error)
{
    if (!nzb) {
        error = DownloadNzbManager::tr("Error: no NZB file object");
        return;
    }
    manager->startDecoders();
    QMutexLocker listLocker(&manager->nzbListMutex);
    QMutexLocker queueLocker(&manager->segmentQueueMutex);
    QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
    manager->nzbList.append(nzb);
    manager->records.holdLocked(nzb);
    // One restored from its record was not built here; one built here may
    // have been given another title since.
    manager->names.take(nzb);
    manager->names.retitle(nzb);
    // Before any of its files is handed out: where the parts written before
    // a restart went (read before the claim rewrites the spare text that
    // keeps it), and its files' output names.
    nzb->restorePlacedParts();
    nzb->claimOutputNames();
    if (nzb->isFinished())
        return;
    manager->allowPostProcessingAgain(nzb);
    nzb->buildPar2VolumesList();
    bool queued = false;
    // A RAR set's first volumes first: the early extraction reads them in order.
    const QList<NzbFile*> unpaused = DownloadOrder::forHandOut(nzb->getFilesByPausedState(false));
    for (NzbFile* file : unpaused) {
        if (file->decoded || file->removed)
            continue;
        // A file listing no article has nothing to fetch: only the decoders
        // make it done, or its NZB would wait for it for good.
        if (file->isDownloaded() || file->getNbSegments() == 0) {
            manager->decodeQueue.appendLocked(file);
            queued = true;
            continue;
        }
        for (NzbSegment* segment : file->segmentsByNumber()) {
            if (segment->isDone() || segment->isMissing())
                continue;
            manager->segmentQueue.append(segment);
            queued = true;
        }
    }
    if (queued) {
        // Files still to download: the post-processing starts afresh after them.
        manager->chain.forgetStages(nzb);
        manager->noteWorkLocked();
        return;
    }
    NzbFile* first = nullptr;
    for (NzbFile* file : unpaused)
        if (!file->removed) {
            first = file;
            break;
        }
    if (first) {
        // Every file still wanted is decoded: the flag the record kept may be
        // behind (a kill between a volume's resume and its record), and a
        // false one would leave the NZB waiting for nothing.
        decodeLocker.unlock();
        queueLocker.unlock();
        listLocker.unlock();
        nzb->updateFinishedFlag();
        manager->processDecodedFile(first);
    }
    // An NZB whose files are all paused stays in the list: the main window
    // and its queue record still hold it, and resuming a file brings it back.
}

void NzbListCommands::deleteNzbList(QList<QTreeWidgetItem*> listItems)
{
    QStringList workFolders;
    {
        QMutexLocker listLocker(&manager->nzbListMutex);
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
        // Rows looked up in a sorted array, and the NZBs that leave marked
        // on themselves: a clear of thousands builds no table node by node.
        std::vector<const QTreeWidgetItem*> rows(listItems.cbegin(), listItems.cend());
        std::sort(rows.begin(), rows.end());
        const auto named = [&rows](const QTreeWidgetItem* row) {
            return row && std::binary_search(rows.cbegin(), rows.cend(), row);
        };
        bool any = false;
        for (NzbFiles* nzb : qAsConst(manager->nzbList)) {
            // One already marked left earlier; it is not handled twice.
            if (nzb->deleted || !named(nzb->treeItem))
                continue;
            nzb->deleted = true;
            *nzb->removedFlag = true;
            manager->chain.dropJournalWrites(nzb);
            any = true;
            workFolders << nzb->tempFolder;
            nzb->treeItem = nullptr;
            manager->removedNzbs.append(nzb);
            // Its folders may still be written by a transfer under way.
            manager->names.releaseTitle(nzb);
        }
        if (any) {
            const auto leaving = [](const NzbFiles* nzb) { return nzb->deleted; };
            manager->segmentQueue.removeNzbsIf(leaving);
            // One pass however many leave: a clear of thousands stays quick.
            manager->nzbList.erase(std::remove_if(manager->nzbList.begin(), manager->nzbList.end(), leaving),
                                   manager->nzbList.end());
            for (int i = 0; i < manager->nzbList.size(); ++i)
                manager->nzbList.at(i)->id = i;
        }
        manager->decodeQueue.wakeFollowersLocked();
    }
    // Their post-processing will not go on. The journals' folder is looked
    // through outside the engine's locks; a journal a later job wrote by
    // the time the removal runs is that job's.
    if (workFolders.isEmpty())
        return;
    manager->chain.downloadsGone(workFolders);
    if (!manager->journalRemoval) {
        JobJournal::remove(workFolders);
        return;
    }
    const QDateTime askedAt = QDateTime::currentDateTime();
    manager->journalRemoval([workFolders, askedAt]() { JobJournal::remove(workFolders, askedAt); });
}

void NzbListCommands::deleteFilesList(QList<QTreeWidgetItem*> listItems)
{
    QList<NzbFile*> collected;
    QList<NzbFile*> toHandOn;
    {
        QMutexLocker listLocker(&manager->nzbListMutex);
        QMutexLocker queueLocker(&manager->segmentQueueMutex);
        QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
        for (NzbFiles* nzb : qAsConst(manager->nzbList)) {
            for (NzbFile* file : nzb->getFilesList()) {
                for (QTreeWidgetItem* row : qAsConst(listItems))
                    if (row && file->treeItem == row)
                        collected.append(file);
            }
        }
        QSet<NzbFile*> done;
        for (NzbFile* file : qAsConst(collected)) {
            if (done.contains(file))
                continue;
            done.insert(file);
            const bool wasUnfinished = !file->decoded && !file->removed && !file->paused;
            file->removed = true;
            file->treeItem = nullptr;
            NzbFiles* nzb = file->getNzbFiles();
            nzb->computeSizes();
            manager->segmentQueue.removeIf([file](NzbSegment* s) { return s->getNzbFile() == file; });
            file->setDecoded(true);
            if (wasUnfinished)
                toHandOn.append(file);
        }
    }
    // The removal of the last unfinished file must still start the NZB's
    // post-processing: hand on a file of the NZB that is not removed.
    QSet<NzbFiles*> handled;
    for (NzbFile* file : qAsConst(toHandOn)) {
        NzbFiles* nzb = file->getNzbFiles();
        if (!nzb || nzb->deleted || handled.contains(nzb) || !nzb->allFilesFinished)
            continue;
        handled.insert(nzb);
        NzbFile* representative = nullptr;
        for (NzbFile* other : nzb->getFilesList())
            if (!other->removed) {
                representative = other;
                break;
            }
        if (representative)
            manager->processDecodedFile(representative);
    }
    if (!collected.isEmpty())
        emit manager->signalFilesDeleted(collected);
}

bool NzbListCommands::reorderNzbList(QList<QTreeWidgetItem*> listMovedItems)
{
    QMutexLocker listLocker(&manager->nzbListMutex);
    // An NZB whose row the list took out at its end stays here until it is
    // cleared; it keeps its place, and the NZBs with rows take theirs from
    // the rows' order, so the download order follows the list all the same.
    QList<int> rowedSlots;
    for (int i = 0; i < manager->nzbList.size(); ++i) {
        if (manager->nzbList.at(i)->treeItem)
            rowedSlots.append(i);
    }
    if (listMovedItems.size() != rowedSlots.size())
        return false;
    QMutexLocker queueLocker(&manager->segmentQueueMutex);
    QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
    // Row to NZB once, not a walk per row: a queue of thousands is moved
    // in one pass.
    QHash<const QTreeWidgetItem*, NzbFiles*> byRow;
    byRow.reserve(manager->nzbList.size());
    for (NzbFiles* nzb : qAsConst(manager->nzbList)) {
        if (nzb->treeItem && !byRow.contains(nzb->treeItem))
            byRow.insert(nzb->treeItem, nzb);
    }
    QList<NzbFiles*> moved;
    QSet<const NzbFiles*> taken;
    for (QTreeWidgetItem* row : qAsConst(listMovedItems)) {
        NzbFiles* nzb = row ? byRow.value(row, nullptr) : nullptr;
        if (nzb && !taken.contains(nzb)) {
            moved.append(nzb);
            taken.insert(nzb);
        }
    }
    // Rows that match nothing, or twice, never make an NZB leave the list.
    if (moved.size() != rowedSlots.size())
        return false;
    QList<NzbFiles*> order = manager->nzbList;
    for (int k = 0; k < rowedSlots.size(); ++k)
        order[rowedSlots.at(k)] = moved.at(k);
    if (order == manager->nzbList)
        return false;
    for (int i = 0; i < order.size(); ++i)
        order.at(i)->id = i;
    manager->nzbList = order;
    manager->segmentQueue.regroup(order);
    return true;
}

void NzbListCommands::pauseUnpauseFiles()
{
    QMutexLocker listLocker(&manager->nzbListMutex);
    QMutexLocker queueLocker(&manager->segmentQueueMutex);
    QMutexLocker decodeLocker(&manager->decodeQueue.mutex());
    QMutexLocker retryLocker(&manager->retryQueues.mutex());
    manager->segmentQueue.clear();
    for (NzbFiles* nzb : qAsConst(manager->nzbList)) {
        if (nzb->deleted)
            continue;
        // Paused files count as finished: the flag follows what was paused
        // or resumed, or waiting for every download would go wrong.
        nzb->updateFinishedFlag();
        for (NzbFile* file : nzb->getFilesByPausedState(false)) {
            if (file->decoded || file->isDownloaded() || file->removed)
                continue;
            manager->allowPostProcessingAgain(nzb);
            manager->chain.forgetStages(nzb);
            // Resumed, a file listing no article goes to the decoders, as
            // when its NZB is added.
            if (file->getNbSegments() == 0 && !manager->decodeQueue.containsLocked(file))
                manager->decodeQueue.appendLocked(file);
            for (NzbSegment* segment : file->segmentsByNumber()) {
                // A segment being fetched or waiting for another server is
                // not queued a second time.
                if (manager->inProgress.contains(segment) || manager->retryQueues.containsLocked(segment))
                    continue;
                if (segment->isDone() || segment->isMissing() || segment->isFailed())
                    continue;
                manager->segmentQueue.append(segment);
            }
        }
    }
    manager->noteWorkLocked();
}
