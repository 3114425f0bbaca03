/*
 * Takes the results of the PAR2, extraction and joining workers and decides what the NZB does
 * next. A finished job is matched to its NZB by number; a number no longer known is ignored, and a
 * deleted NZB is dropped from the chain. PAR2 index files are checked one job at a time, and the
 * verdict is written to the journal before extraction or joining is started by a signal. A stage
 * that ran out of space is held at its own step, to be run again on resume, while other outcomes
 * lead to another stage or to endNzb.
 */
#include "engine/PostProcessChain.h"

#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbToProcess.h"
#include "engine/ParityWorker.h"
#include "engine/PostProcessTexts.h"
#include "engine/UnrarWorker.h"
#include "engine/UnsplitWorker.h"
#include "platform/ParInterface.h"

#include <QFileInfo>
#include <QMutexLocker>

// A choice made for the NZB overrides both automatic settings: with unrarChosen and unrarNotToDo
// set, nothing follows even if autoUnrar is on. With both settings on, extraction comes first, and
// joinAfterUnrar decides about joining afterwards.
PostProcessChain::NextStage PostProcessChain::stageAfterPar2(const NzbFiles* nzb) const
{
    if (nzb->unrarChosen)
        return nzb->unrarNotToDo ? NextStage::None : NextStage::Extraction;
    if (manager->autoUnrar)
        return NextStage::Extraction;
    if (manager->autoUnsplit)
        return NextStage::Joining;
    return NextStage::None;
}

// Asked only when the extraction found no archive or ended with an unlisted code. A choice to
// extract allows joining too, whatever autoUnsplit says.
bool PostProcessChain::joinAfterUnrar(const NzbFiles* nzb) const
{
    if (nzb->unrarChosen)
        return !nzb->unrarNotToDo;
    return manager->autoUnsplit;
}

// Returns false once no index file is left, which tells par2Done that the stage is over. The test
// and the making of the job share one lock, since newParityJob needs a non-empty list and shortens
// it.
bool PostProcessChain::queueNextParityJob(NzbFiles* nzb)
{
    ParityJob job;
    {
        QMutexLocker locker(&mutex);
        if (nzb->par2FileInfos.isEmpty())
            return false;
        job = jobs.newParityJob(nzb, false);
    }
    if (ParityWorker* worker = workers.parity())
        worker->addJob(job);
    return true;
}

void PostProcessChain::par2StageOver(NzbFiles* nzb)
{
    // Every set the folder's checks were kept for has been settled; held
    // for every NZB of a long queue, they added up to most of a job's peak.
    if (ParityWorker* worker = workers.parity())
        worker->par2StageOver(nzb->tempFolder);
}

// Handles the result of one index file. Lack of space, resumed volumes and an unlisted code leave
// early; a success or a failed repair with no volumes left goes on to the next index file, and the
// last one leads to the next stage.
void PostProcessChain::par2Done(const ParityJob& job, int code)
{
    NzbFiles* nzb;
    {
        QMutexLocker locker(&mutex);
        nzb = jobs.parityNzb(job.jobId);
        if (!nzb)
            return;
        if (nzb->deleted) {
            dropDeletedNzb(nzb);
            return;
        }
    }
    const QString base = QFileInfo(job.par2File).completeBaseName();

    if (code == ParityWorker::StatusNoSpace) {
        // Also a journal that could not be read before a repair.
        const bool unreadable = JobJournal::isReadError(job.resultText);
        // The folder to wait for is the one that failed: the journal's when it could not be read,
        // the job's work folder otherwise. Being held at StepPar2, the check starts again from the
        // first index file.
        holdForSpace(nzb, NzbToProcess::StepPar2, unreadable ? journalFolder(nzb) : job.workFolder,
                     unreadable ? DownloadNzbManager::tr(
                                          "Post-processing of %1: the job journal was not written: %2")
                                          .arg(nzb->title, job.resultText)
                                : DownloadNzbManager::tr("Par2: not enough space to repair - %1: %2")
                                          .arg(base, job.resultText));
        return;
    }
    if (code == ParInterface::StatusRepairNotPossible) {
        // For this code the worker's text carries a number; text that does not parse gives 0.
        const quint64 needed = job.resultText.toULongLong();
        const QList<NzbFile*> volumes = nzb->selectPar2Volumes(needed, base);
        const QList<NzbFile*> resumed =
                manager->resumeFilesFirst(volumes, [this, nzb](const QList<NzbFile*>& files) {
                    // Set before a connection can take one of the segments, so a
                    // quick decode cannot have its flag overwritten.
                    nzb->addToSizeToDownload(files);
                    nzb->updateFinishedFlag();
                    QMutexLocker locker(&mutex);
                    markHeadDone(nzb);
                    nzb->postProcessing = false;
                });
        // Emitted without the queue lock: the panel's slots run directly here.
        for (NzbFile* volume : qAsConst(resumed))
            emit manager->signalFileResumed(volume);
        // The NZB goes back to downloading, so neither the next index file nor the next stage is
        // started from here.
        if (!resumed.isEmpty()) {
            // Everything is verified again once the volumes are decoded.
            verdicts.clearPar2(nzb);
            emit manager->signalPar2Finished(
                    DownloadNzbManager::tr("Par2: need more par2 volumes to repair - %1").arg(base),
                    job.resultText, nzb);
            return;
        }
        // One set beyond repair marks the whole NZB, but the remaining sets are still checked and
        // the next stage can still run.
        verdicts.setUnrepaired(nzb, true);
        verdicts.setVouched(nzb, false);
        emit manager->signalPar2Finished(
                DownloadNzbManager::tr("Par2: repair is not possible (No more Par2 file(s) to download) - %1")
                        .arg(base),
                job.resultText, nzb);
    } else if (code == ParInterface::StatusSuccess) {
        // A later success does not outweigh an earlier failure. If the first set fails and the
        // second succeeds, unrepaired stays true and vouched false; in the reverse order the
        // failure branch takes vouched back to false.
        if (!verdicts.isUnrepaired(nzb))
            verdicts.setVouched(nzb, true);
        emit manager->signalPar2Finished(DownloadNzbManager::tr("Par2: success - %1").arg(base),
                                         QStringLiteral("0"), nzb);
    } else {
        const QString message =
                DownloadNzbManager::tr("%1: ").arg(base) + PostProcessTexts::par2CodeText(code);
        nzb->postProcessOk = false;
        nzb->setFinished(true);
        emit manager->signalPar2Finished(message, job.resultText, nzb);
        par2StageOver(nzb);
        // Any other code ends the NZB at once, leaving the remaining index files unchecked.
        endNzb(nzb, false, false);
        return;
    }

    if (queueNextParityJob(nzb))
        return;
    par2StageOver(nzb);
    // The next stage starts once the verdict is on disk.
    switch (stageAfterPar2(nzb)) {
    case NextStage::Extraction:
        // StepUnrar is the step held if the verdict cannot be written, so a resume goes straight
        // to extraction without another PAR2 check.
        recordPar2Verdict(nzb, NzbToProcess::StepUnrar,
                          [this, nzb]() { emit manager->signalStartUnrar(nzb); });
        break;
    case NextStage::Joining:
        recordPar2Verdict(nzb, NzbToProcess::StepUnsplit,
                          [this, nzb]() { emit manager->signalStartUnsplit(nzb); });
        break;
    case NextStage::None:
        endNzb(nzb, true, false);
        break;
    }
}

void PostProcessChain::par2Progress(quint32 jobId, const QString& text)
{
    NzbFiles* nzb;
    {
        QMutexLocker locker(&mutex);
        // The PAR2 job map is guarded by the mutex, but the signal is emitted after it is
        // released. An unknown number gives null, which the signal passes on.
        nzb = jobs.parityNzb(jobId);
    }
    emit manager->signalPar2Progress(text, nzb);
}

void PostProcessChain::startUnrar(NzbFiles* nzb)
{
    if (!nzb)
        return;
    // Set before newUnrarJob copies the destination folder into the job.
    nzb->destinationPinned = true;
    const UnrarJob job = jobs.newUnrarJob(nzb);
    if (UnrarWorker* worker = workers.unrar())
        worker->addJob(job);
}

void PostProcessChain::unrarProgress(const QString& text, quint32 jobId)
{
    emit manager->signalUnrarProgress(text, jobs.unrarNzb(jobId));
}

void PostProcessChain::unrarDone(const UnrarJob& job, int code, quint32 status)
{
    NzbFiles* nzb = jobs.unrarNzb(job.jobId);
    if (!nzb)
        return;
    if (nzb->deleted) {
        QMutexLocker locker(&mutex);
        dropDeletedNzb(nzb);
        return;
    }
    // Whatever the outcome, what the extraction wrote belongs to this NZB,
    // also what a run killed before this one had placed.
    QStringList written = job.archiveFiles;
    JobJournal journal;
    if (journal.load(nzb->tempFolder)) {
        for (const QString& path : qAsConst(journal.placed)) {
            // Keeps a path from being listed twice: archive files a and b with b and c in the
            // journal give a, b, c. If the journal does not load, the job's own list stands alone.
            if (!written.contains(path))
                written << path;
        }
    }
    verdicts.setExtractedFiles(nzb, written);

    switch (code) {
    case UnrarWorker::Extracted:
        emit manager->signalUnrarFinished(nzb, true);
        // Every extracted file passed the archive's own checks.
        verdicts.setUnrepaired(nzb, false);
        endNzb(nzb, true, true);
        return;
    case UnrarWorker::NoSpace:
        holdForSpace(nzb, NzbToProcess::StepUnrar, job.noSpaceFolder, job.errorText);
        return;
    case UnrarWorker::NoArchive:
        // With no archive there is nothing to fail. The value is the result if the NZB ends below,
        // and the starting point for unsplitDone if joining follows.
        nzb->postProcessOk = true;
        nzb->extracted = false;
        emit manager->signalUnrarNoFileFound(nzb);
        break;
    case UnrarWorker::DestinationFailed:
    case UnrarWorker::OpenFailed:
    case UnrarWorker::ListFailed:
    case UnrarWorker::HeaderFailed:
    case UnrarWorker::Stopped:
    case UnrarWorker::FilesFailed:
    case UnrarWorker::PasswordNeeded: {
        const QString text = PostProcessTexts::unrarErrorText(code);
        // These failures end the NZB without trying to join. The error signal is handed to endNzb
        // instead of being emitted here.
        endNzb(nzb, false, false, [this, nzb, text] { emit manager->signalUnrarError(text, nzb); });
        return;
    }
    default:
        emit manager->signalUnrarError(
                DownloadNzbManager::tr("Unrar error: exit code: %1, exit status: %2").arg(code).arg(status),
                nzb);
        // An unlisted code counts as a failure, yet joining may still be tried, and a successful
        // join turns the result back to success.
        nzb->postProcessOk = false;
        nzb->extracted = false;
        break;
    }
    if (joinAfterUnrar(nzb))
        emit manager->signalStartUnsplit(nzb);
    else
        endNzb(nzb, nzb->postProcessOk, false);
}

void PostProcessChain::startUnsplit(NzbFiles* nzb)
{
    if (!nzb)
        return;
    nzb->destinationPinned = true;
    UnsplitJob job = jobs.newUnsplitJob(nzb);
    // The parts are kept when the data is in doubt. An unrepaired NZB keeps them even if all files
    // are clean; a vouched one that is not unrepaired does not. Without a PAR2 verdict, one file
    // that is not clean is enough to keep them.
    job.keepParts = verdicts.isUnrepaired(nzb) || (!verdicts.isVouched(nzb) && !nzb->allFilesClean());
    if (UnsplitWorker* worker = workers.unsplit())
        worker->addJob(job);
}

void PostProcessChain::unsplitProgress(quint32 jobId, quint32 part, quint32 parts)
{
    NzbFiles* nzb = jobs.unsplitNzb(jobId);
    if (!nzb || nzb->deleted)
        return;
    emit manager->signalUnsplitProgress(nzb, part, parts);
}

void PostProcessChain::unsplitDone(const UnsplitJob& job, int code, const QString& text)
{
    NzbFiles* nzb = jobs.unsplitNzb(job.jobId);
    if (!nzb)
        return;
    if (nzb->deleted) {
        QMutexLocker locker(&mutex);
        dropDeletedNzb(nzb);
        return;
    }
    if (code == UnsplitWorker::NoSpace) {
        holdForSpace(nzb, NzbToProcess::StepUnsplit, job.noSpaceFolder, text);
        return;
    }
    // Starts from what the extraction left. Finding no split set keeps that result, so true after
    // NoArchive stays true and false after a failed extraction stays false; Joined makes it true
    // and any other code false.
    bool success = nzb->postProcessOk;
    if (code == UnsplitWorker::Joined)
        success = true;
    else if (code != UnsplitWorker::NoSplitSet)
        success = false;
    if (code == UnsplitWorker::NoSplitSet) {
        endNzb(nzb, success, false, [this, nzb] { emit manager->signalUnsplitNoFileFound(nzb); });
        return;
    }
    // A successful join is reported with an empty text, whatever text the worker sent.
    const QString shown = code == UnsplitWorker::Joined ? QString() : text;
    endNzb(nzb, success, code == UnsplitWorker::Joined,
           [this, nzb, shown] { emit manager->signalUnsplitDone(nzb, shown); });
}
