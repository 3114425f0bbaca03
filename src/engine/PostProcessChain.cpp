#include "engine/PostProcessChain.h"

#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbToProcess.h"
#include "engine/ParityWorker.h"
#include "engine/UnrarWorker.h"
#include "engine/UnsplitWorker.h"
#include "platform/DiskSpace.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>

#include <functional>

#include "QsLog/QsLog.h"

QString PostProcessChain::journalFolder(const NzbFiles* nzb)
{
    return QFileInfo(JobJournal::pathFor(nzb->tempFolder)).absolutePath();
}

// The folder a journal write that failed with error holds its NZB for, or
// empty when it goes on: a full folder waits for room, and a journal that is
// there but cannot be read would, written afresh, lose the stages it holds.
QString PostProcessChain::heldFolder(const NzbFiles* nzb, const QString& error)
{
    const QString full = JobJournal::fullFolder(nzb->tempFolder, error);
    if (!full.isEmpty() || !JobJournal::isReadError(error))
        return full;
    return journalFolder(nzb);
}

// The folder a journal write that failed with error is told for: the full
// one, or the journal's own.
QString PostProcessChain::heldJournalFolder(const NzbFiles* nzb, const QString& error)
{
    const QString folder = heldFolder(nzb, error);
    return folder.isEmpty() ? journalFolder(nzb) : folder;
}

PostProcessChain::PostProcessChain(DownloadNzbManager* owner)
    : manager(owner), workers(owner),
      journalWriter(owner, mutex,
                    [this](NzbFiles* nzb, const QString& error) { holdUnforgotten(nzb, error); })
{}

PostProcessChain::~PostProcessChain() = default;

void PostProcessChain::setWorkers(ParityWorker* parity, UnrarWorker* unrar, UnsplitWorker* unsplit)
{
    workers.set(parity, unrar, unsplit);
}

void PostProcessChain::startWorkers()
{
    workers.start();
}

void PostProcessChain::stopWorkers(int boundMs)
{
    workers.stop(boundMs);
}

void PostProcessChain::downloadsGone(const QStringList& workFolders)
{
    workers.downloadsGone(workFolders);
}

void PostProcessChain::dropJournalWrites(NzbFiles* nzb)
{
    journalWriter.dropWrites(nzb);
}

void PostProcessChain::allowAgain(NzbFiles* nzb)
{
    QMutexLocker locker(&mutex);
    queuedNzbs.remove(nzb);
    // A stage still waiting for its turn would start on files that are
    // downloading again: the last of them to arrive queues it anew.
    bool tookHead = false;
    for (int i = list.size() - 1; i >= 0; --i) {
        NzbToProcess* entry = list.at(i);
        if (entry->nzb != nzb || entry->state != NzbToProcess::StateWaiting)
            continue;
        if (entry->step == NzbToProcess::StepPar2)
            jobs.dropParityJob(entry->parityJob.jobId);
        tookHead = tookHead || i == 0;
        delete list.takeAt(i);
    }
    if (tookHead && !list.isEmpty())
        emit manager->signalPostProcessStepWanted();
    // A start that waited for its journal starts again once its files are,
    // and so does a stage held for room: Play would run it on files that
    // are downloading again. Its held record speaks of the files as they were.
    auto held = heldForSpace.find(nzb);
    if (held != heldForSpace.end()) {
        if (held.value() != kStepBegin)
            unwrittenRecords.remove(nzb);
        heldForSpace.erase(held);
    }
}

void PostProcessChain::forgetStages(NzbFiles* nzb)
{
    if (!nzb || JobJournal::pathFor(nzb->tempFolder).isEmpty())
        return;
    journalWriter.forgetStages(nzb);
}

void PostProcessChain::fileDecoded(NzbFile* pNzbFile)
{
    if (!pNzbFile)
        return;
    NzbFiles* nzb = pNzbFile->getNzbFiles();
    if (!nzb || nzb->deleted || pNzbFile->removed)
        return;
    QMutexLocker locker(&mutex);
    emit manager->signalFileDecoded(pNzbFile);
    // Decoders set the flag before they report: another decoder may have
    // finished the job's last file while this report still travels.
    if (!nzb->allFilesFinished || queuedNzbs.contains(nzb) || nzb->hasUnreportedDecode())
        return;
    queuedNzbs.insert(nzb);
    // A new run: an earlier verification no longer speaks for the files.
    verdicts.setVouched(nzb, false);
    begin(nzb, locker);
}

void PostProcessChain::begin(NzbFiles* nzb, QMutexLocker& locker)
{
    const QString unforgotten = journalWriter.unforgottenError(nzb);
    if (!unforgotten.isEmpty()) {
        // Its journal still holds the stages decided on the files before
        // they downloaded again: it waits for Play to forget them.
        oweForgetLocked(nzb);
        locker.unlock();
        holdForSpace(nzb, kStepBegin, heldJournalFolder(nzb, unforgotten),
                     DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                             .arg(nzb->title, unforgotten));
        return;
    }
    // A run killed after a stage that changed the files (a repair, an
    // extraction that deleted its volumes, a clean-up that moved files) goes
    // on from the journal: doing that stage again would find its inputs gone.
    JobJournal journal;
    QString readError;
    const bool loaded = journal.load(nzb->tempFolder, &readError);
    if (!readError.isEmpty()) {
        // Nothing is known of the stages behind it: it waits for Play.
        locker.unlock();
        holdForSpace(nzb, kStepBegin, journalFolder(nzb),
                     DownloadNzbManager::tr("Post-processing of %1: the job journal was not written: %2")
                             .arg(nzb->title, readError));
        return;
    }
    if (loaded) {
        // Forgotten stages whose write has not landed yet are forgotten here
        // too: the files came down again since.
        if (journalWriter.isForgetting(nzb))
            PostProcessJournalWriter::forgetDecidedStages(journal);
        if (journal.stage != JobJournal::Stage::Running) {
            locker.unlock();
            resumeFromJournal(nzb, journal);
            return;
        }
    }

    nzb->par2FileInfos = DownloadNzbManager::listPar2IndexFiles(nzb->tempFolder);

    if (manager->autoPar2 && !nzb->par2FileInfos.isEmpty()) {
        auto* entry = new NzbToProcess;
        entry->nzb = nzb;
        entry->step = NzbToProcess::StepPar2;
        entry->state = NzbToProcess::StateWaiting;
        entry->parityJob = jobs.newParityJob(nzb, true);
        list.append(entry);
        emit manager->signalPostProcessStepWanted();
        return;
    }

    emit manager->signalPar2Finished(manager->autoPar2
                                             ? DownloadNzbManager::tr("No par2 file found!")
                                             : DownloadNzbManager::tr("Par2 parity test is disabled"),
                                     QStringLiteral("0"), nzb);
    int step = -1;
    if (nzb->unrarChosen) {
        if (!nzb->unrarNotToDo)
            step = NzbToProcess::StepUnrar;
    } else if (manager->autoUnrar) {
        step = NzbToProcess::StepUnrar;
    } else if (manager->autoUnsplit) {
        step = NzbToProcess::StepUnsplit;
    }
    if (step < 0) {
        nzb->extracted = false;
        // Nothing checked the files after their download.
        nzb->postProcessOk = nzb->allFilesClean();
        nzb->setFinished(true);
        // Its receiver starts the clean-up and may call back in here.
        locker.unlock();
        emit manager->signalNzbFinished(nzb);
        return;
    }
    locker.unlock();
    // Queued once the record is on disk; a full disk holds the NZB. Removed
    // meanwhile, or downloading again, it is not queued: a later decode does.
    recordPar2Verdict(nzb, step, [this, nzb, step]() {
        QMutexLocker relocker(&mutex);
        if (!nzb->allFilesFinished || !queuedNzbs.contains(nzb))
            return;
        auto* entry = new NzbToProcess;
        entry->nzb = nzb;
        entry->step = step;
        entry->state = NzbToProcess::StateWaiting;
        list.append(entry);
        emit manager->signalPostProcessStepWanted();
    });
}

void PostProcessChain::resumeFromJournal(NzbFiles* nzb, const JobJournal& journal)
{
    // A run killed after it placed files in the destination goes on there.
    if (!journal.placed.isEmpty() || !journal.joined.isEmpty())
        nzb->destinationPinned = true;
    // Its files were moving to a new destination: the move goes on once
    // the clean-up has ended, and the record keeps the old folder till then.
    if (journal.move.pending()) {
        nzb->destinationPinned = true;
        nzb->unfinishedMoveBase = journal.move.base;
        nzb->unfinishedMoveFolder = journal.move.to;
    }
    if (journal.vouched)
        verdicts.setVouched(nzb, true);
    if (journal.unrepaired)
        verdicts.setUnrepaired(nzb, true);
    if (!journal.placed.isEmpty())
        verdicts.setExtractedFiles(nzb, journal.placed);
    if (journal.stage == JobJournal::Stage::Ended) {
        QLOG_INFO() << "Post-processing of" << nzb->title
                    << "had ended before the program stopped; it is finished";
        verdicts.setUnrepaired(nzb, false);
        verdicts.setVouched(nzb, journal.success);
        const bool success = journal.success;
        const bool extracted = journal.extracted;
        // Later, from the event loop: the receivers of the end may not be
        // connected yet while the queue is being restored.
        QPointer<NzbFiles> alive(nzb);
        QMetaObject::invokeMethod(
                manager,
                [this, alive, success, extracted] {
                    if (alive && !alive->deleted)
                        endNzb(alive, success, extracted);
                },
                Qt::QueuedConnection);
        return;
    }
    QLOG_INFO() << "Post-processing of" << nzb->title << "goes on after its PAR2 check";
    int step = -1;
    switch (stageAfterPar2(nzb)) {
    case NextStage::Extraction:
        step = NzbToProcess::StepUnrar;
        break;
    case NextStage::Joining:
        step = NzbToProcess::StepUnsplit;
        break;
    case NextStage::None:
        break;
    }
    if (step < 0) {
        QPointer<NzbFiles> alive(nzb);
        QMetaObject::invokeMethod(
                manager,
                [this, alive] {
                    if (alive && !alive->deleted)
                        endNzb(alive, true, false);
                },
                Qt::QueuedConnection);
        return;
    }
    auto* entry = new NzbToProcess;
    entry->nzb = nzb;
    entry->step = step;
    entry->state = NzbToProcess::StateWaiting;
    QMutexLocker locker(&mutex);
    list.append(entry);
    emit manager->signalPostProcessStepWanted();
}

int PostProcessChain::count()
{
    QMutexLocker locker(&mutex);
    return list.size();
}

void PostProcessChain::step()
{
    ParityWorker* worker = workers.parity();
    QMutexLocker locker(&mutex);
    if (list.isEmpty())
        return;
    NzbToProcess* head = list.first();
    if (head->state != NzbToProcess::StateDone) {
        QSet<NzbFiles*> seen;
        for (int i = 0; i < list.size();) {
            NzbToProcess* entry = list.at(i);
            if (entry->nzb && seen.contains(entry->nzb) && entry->state == NzbToProcess::StateWaiting) {
                delete list.takeAt(i);
                continue;
            }
            if (entry->nzb)
                seen.insert(entry->nzb);
            ++i;
        }
    }
    switch (head->state) {
    case NzbToProcess::StateWaiting:
        if (head->nzb && head->nzb->previewRunning)
            return;
        if (head->step == NzbToProcess::StepPar2 && !worker)
            return;  // no PAR2 worker registered: the entry waits
        if (head->nzb)
            head->nzb->postProcessing = true;
        head->state = NzbToProcess::StateRunning;
        if (head->step == NzbToProcess::StepPar2) {
            worker->addJob(head->parityJob);
        } else if (head->step == NzbToProcess::StepUnrar) {
            emit manager->signalStartUnrar(head->nzb);
        } else if (head->step == NzbToProcess::StepUnsplit) {
            emit manager->signalStartUnsplit(head->nzb);
        } else {
            delete list.takeFirst();
        }
        break;
    case NzbToProcess::StateDone:
        delete list.takeFirst();
        if (!list.isEmpty())
            emit manager->signalPostProcessStepWanted();
        break;
    default:
        break;
    }
}

bool PostProcessChain::forget(NzbFiles* nzb)
{
    bool tookEntry = false;
    {
        QMutexLocker locker(&mutex);
        for (const NzbToProcess* entry : qAsConst(list))
            if (entry->nzb == nzb && entry->state != NzbToProcess::StateDone)
                return false;
        if (jobs.hasParityJob(nzb))
            return false;
        // Its journal is still being written or read: the reply names it.
        if (journalWriter.busyLocked(nzb))
            return false;
        for (int i = 0; i < list.size();) {
            if (list.at(i)->nzb == nzb) {
                delete list.takeAt(i);
                tookEntry = true;
                continue;
            }
            ++i;
        }
        queuedNzbs.remove(nzb);
        heldForSpace.remove(nzb);
        unwrittenRecords.remove(nzb);
        journalWriter.forgetLocked(nzb);
    }
    heldEnds.remove(nzb);
    jobs.forgetExtraction(nzb);
    verdicts.forget(nzb);
    // Its ended entry may have been the head the next NZB waits behind.
    if (tookEntry)
        emit manager->signalPostProcessStepWanted();
    return true;
}

void PostProcessChain::forgetRun(NzbFiles* nzb)
{
    verdicts.forget(nzb);
    QMutexLocker locker(&mutex);
    queuedNzbs.remove(nzb);
}

QStringList PostProcessChain::getExtractedFiles(NzbFiles* nzb) const
{
    return verdicts.extractedFiles(nzb);
}

void PostProcessChain::markHeadDone(NzbFiles* nzb)
{
    // Only the head runs; a report for another NZB must not end the head.
    if (!list.isEmpty() && list.first()->nzb == nzb) {
        list.first()->state = NzbToProcess::StateDone;
        emit manager->signalPostProcessStepWanted();
    }
}

// A report for an NZB taken off the list only ends its stage.
void PostProcessChain::dropDeletedNzb(NzbFiles* nzb)
{
    markHeadDone(nzb);
    verdicts.clearPar2(nzb);
}

void PostProcessChain::endNzb(NzbFiles* nzb, bool success, bool result, const std::function<void()>& report)
{
    success = verdicts.settle(nzb, success);
    // The outcome is settled: a restart only finishes the clean-up. The end
    // is told once that is on disk; on a full disk it waits for room: a
    // clean-up started without the record would, after a crash, run the
    // stages again on moved files.
    const HeldEnd end{success, result, report};
    recordThen(
            nzb, kStepEnd,
            [success, result](JobJournal& journal) {
                journal.stage = JobJournal::Stage::Ended;
                journal.success = success;
                journal.extracted = result;
                return true;
            },
            [this, nzb, end]() { finishEnd(nzb, end.success, end.result, end.report); },
            [this, nzb, end]() { heldEnds.insert(nzb, end); });
}

void PostProcessChain::finishEnd(NzbFiles* nzb, bool success, bool result,
                                 const std::function<void()>& report)
{
    nzb->postProcessOk = success;
    nzb->setFinished(true);
    {
        QMutexLocker locker(&mutex);
        markHeadDone(nzb);
    }
    nzb->extracted = result;
    if (report)
        report();
    // Outside the lock: the receiver starts the clean-up and may call back.
    emit manager->signalNzbFinished(nzb);
}
