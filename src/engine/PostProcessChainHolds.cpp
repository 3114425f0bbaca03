/*
 * Keeps an NZB's stages and its job journal in step when a journal write fails or a disk is full.
 * recordThen writes a change and goes on once it lands; on a failure that gives a folder to wait
 * for, the change is kept in unwrittenRecords and the step in heldForSpace, and the manager stops
 * for space. resumeHeldForSpace replays the changes and passes the held steps to releaseHeld,
 * which turns a step into its stored end, a new begin or a fresh queue entry. Both hashes are read
 * and changed under the chain's mutex.
 */
#include "engine/PostProcessChain.h"

#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NzbFiles.h"
#include "engine/NzbToProcess.h"
#include "engine/ParityWorker.h"

#include <QMutexLocker>
#include <QPointer>

#include <functional>

#include "QsLog/QsLog.h"

// The caller holds the mutex. A change already owed is wrapped, because the hash keeps one entry
// for an NZB and a plain insert would lose it.
void PostProcessChain::oweForgetLocked(NzbFiles* nzb)
{
    // Written again on Play, after whatever change was held before it.
    const std::function<bool(JobJournal&)> before = unwrittenRecords.value(nzb);
    unwrittenRecords.insert(nzb, [before](JobJournal& journal) {
        const bool changed = before && before(journal);
        // The forgetting stands first in the expression, so it runs even when the earlier change
        // returned true. If that change set Par2Done with vouched true, the same write takes the
        // stage back to Running and vouched to false.
        return PostProcessJournalWriter::forgetDecidedStages(journal) || changed;
    });
}

void PostProcessChain::holdUnforgotten(NzbFiles* nzb, const QString& error)
{
    // The writer reports from the event loop through a guarded pointer, which is null once the NZB
    // has been freed.
    if (!nzb || nzb->deleted)
        return;
    if (!journalWriter.isUnforgotten(nzb))
        return;  // a later write forgot them
    {
        QMutexLocker locker(&mutex);
        oweForgetLocked(nzb);
    }
    // No step is put in heldForSpace here. Unless the NZB is held for another reason, the resume
    // only writes the record and finds no stage to release.
    manager->stopForSpace(
            nzb, heldJournalFolder(nzb, error),
            DownloadNzbManager::tr("%1 - Downloads are paused")
                    .arg(DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                                 .arg(nzb->title, error)));
}

void PostProcessChain::recordPar2Verdict(NzbFiles* nzb, int step, std::function<void()> next)
{
    // Copied now, because the change runs later on the writer's thread and may run once more on a
    // resume.
    const bool vouched = verdicts.isVouched(nzb);
    const bool unrepaired = verdicts.isUnrepaired(nzb);
    recordThen(
            nzb, step,
            [vouched, unrepaired](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Par2Done;
                journal.vouched = vouched;
                journal.unrepaired = unrepaired;
                return true;
            },
            std::move(next));
}

// next runs when the write lands, and also after a failure for which heldFolder gives no folder.
// When the NZB is held, next is dropped and the stage comes back through step alone, so step has
// to name the stage that next would have started.
void PostProcessChain::recordThen(NzbFiles* nzb, int step, const std::function<bool(JobJournal&)>& change,
                                  std::function<void()> next, std::function<void()> held)
{
    journalWriter.write(nzb, change, [this, nzb, step, change, next, held](const QString& error) {
        if (nzb->deleted) {
            // Its stage ends here, as a report of a removed NZB does.
            QMutexLocker locker(&mutex);
            dropDeletedNzb(nzb);
            return;
        }
        if (!error.isEmpty()) {
            QLOG_WARN() << "The post-processing journal of" << nzb->title << "was not written:" << error;
            const QString folder = heldFolder(nzb, error);
            if (!folder.isEmpty()) {
                {
                    // Stored before the step is held, so a resume that finds the step also finds
                    // the record to write first.
                    QMutexLocker locker(&mutex);
                    unwrittenRecords.insert(nzb, change);
                }
                if (held)
                    held();
                holdForSpace(
                        nzb, step, folder,
                        DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                                .arg(nzb->title, error));
                return;
            }
        }
        if (next)
            next();
    });
}

void PostProcessChain::holdForSpace(NzbFiles* nzb, int step, const QString& folder, const QString& text)
{
    {
        QMutexLocker locker(&mutex);
        heldForSpace.insert(nzb, step);
        markHeadDone(nzb);
    }
    nzb->postProcessing = false;
    manager->stopForSpace(nzb, folder, DownloadNzbManager::tr("%1 - Downloads are paused").arg(text));
}

// Works in two passes: owed records are written again, then held steps without such a record are
// released at once. If A waits at StepUnrar with an owed record and B at StepPar2 without one, B
// is queued here and A only in the reply to its write.
void PostProcessChain::resumeHeldForSpace()
{
    QHash<NzbFiles*, std::function<bool(JobJournal&)>> records;
    {
        QMutexLocker locker(&mutex);
        // The swap empties the shared hash, so a write that fails again can put its change back.
        // The lock ends here because journalWriter.write takes the chain's mutex itself.
        records.swap(unwrittenRecords);
    }
    // A held stage goes on only once the record it waits for is on disk.
    for (auto it = records.cbegin(); it != records.cend(); ++it) {
        NzbFiles* nzb = it.key();
        if (nzb->deleted)
            continue;
        replaying.insert(nzb);
        const std::function<bool(JobJournal&)> change = it.value();
        journalWriter.write(nzb, change, [this, nzb, change](const QString& error) {
            // Taken out whatever the outcome; a leftover mark would make a later resume keep the
            // step held.
            replaying.remove(nzb);
            if (nzb->deleted)
                return;
            if (error.isEmpty())
                journalWriter.clearUnforgotten(nzb);
            if (!error.isEmpty()) {
                QLOG_WARN() << "The post-processing journal of" << nzb->title << "was not written:" << error;
                const bool unforgotten = journalWriter.isUnforgotten(nzb);
                // Stages that could not be forgotten wait whatever the error.
                const QString folder = unforgotten ? heldJournalFolder(nzb, error) : heldFolder(nzb, error);
                if (!folder.isEmpty()) {
                    {
                        QMutexLocker locker(&mutex);
                        // The step is still in heldForSpace, so the next resume tries the same
                        // write again before the stage moves.
                        unwrittenRecords.insert(nzb, change);
                    }
                    manager->stopForSpace(
                            nzb, folder,
                            DownloadNzbManager::tr("%1 - Downloads are paused")
                                    .arg(DownloadNzbManager::tr(
                                                 "Post-processing of %1: the job journal was not written: %2")
                                                 .arg(nzb->title, error)));
                    return;
                }
            }
            QList<QPair<NzbFiles*, HeldEnd>> ends;
            {
                QMutexLocker locker(&mutex);
                auto held = heldForSpace.find(nzb);
                // A record owed without a held step, as holdUnforgotten leaves it, needs nothing
                // more than the write.
                if (held == heldForSpace.end())
                    return;
                const int step = held.value();
                heldForSpace.erase(held);
                releaseHeld(nzb, step, &ends);
            }
            // Ends are gathered under the lock and finished after it is released, here and in the
            // second pass below.
            for (const auto& end : qAsConst(ends))
                finishEnd(end.first, end.second.success, end.second.result, end.second.report);
            emit manager->signalPostProcessStepWanted();
        });
    }

    QList<QPair<NzbFiles*, HeldEnd>> ends;
    QMutexLocker locker(&mutex);
    if (heldForSpace.isEmpty())
        return;
    // The steps still waiting are collected apart and swapped in, so the hash is not changed while
    // it is walked. Deleted NZBs drop out on the way.
    QHash<NzbFiles*, int> kept;
    for (auto it = heldForSpace.cbegin(); it != heldForSpace.cend(); ++it) {
        NzbFiles* nzb = it.key();
        if (nzb->deleted)
            continue;
        // Its record is being written again: it goes on once that lands.
        if (replaying.contains(nzb)) {
            kept.insert(nzb, it.value());
            continue;
        }
        releaseHeld(nzb, it.value(), &ends);
    }
    heldForSpace.swap(kept);
    locker.unlock();
    for (const auto& end : qAsConst(ends))
        finishEnd(end.first, end.second.success, end.second.result, end.second.report);
    emit manager->signalPostProcessStepWanted();
}

// The caller holds the mutex and removes the step from heldForSpace. Ends are only appended to the
// list, for the caller to finish once it has unlocked.
void PostProcessChain::releaseHeld(NzbFiles* nzb, int step, QList<QPair<NzbFiles*, HeldEnd>>* ends)
{
    if (step == kStepEnd) {
        *ends << qMakePair(nzb, heldEnds.take(nzb));
        return;
    }
    if (step == kStepBegin) {
        // Its journal is read again, from the event loop: the lock is held here.
        const QPointer<NzbFiles> alive(nzb);
        QMetaObject::invokeMethod(
                manager,
                [this, alive]() {
                    if (!alive || alive->deleted)
                        return;
                    QMutexLocker locker(&mutex);
                    // The state may have changed before the event loop got here: the NZB can have
                    // files to download again, have left the queue or be held once more.
                    if (!alive->allFilesFinished || !queuedNzbs.contains(alive) ||
                        heldForSpace.contains(alive))
                        return;
                    begin(alive, locker);
                },
                Qt::QueuedConnection);
        return;
    }
    auto* entry = new NzbToProcess;
    entry->nzb = nzb;
    entry->step = step;
    entry->state = NzbToProcess::StateWaiting;
    if (entry->step == NzbToProcess::StepPar2) {
        // The check starts over from the first index file.
        nzb->par2FileInfos = DownloadNzbManager::listPar2IndexFiles(nzb->tempFolder);
        // newParityJob takes the first index file, so without one no entry is queued. With three
        // listed, this job takes one and leaves two for queueNextParityJob.
        if (nzb->par2FileInfos.isEmpty()) {
            delete entry;
            return;
        }
        entry->parityJob = jobs.newParityJob(nzb, true);
    }
    list.append(entry);
}
