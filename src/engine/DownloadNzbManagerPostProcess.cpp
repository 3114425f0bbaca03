// The post-processing chain of the download manager: what happens after a
// PAR2 verification, an extraction or a join of an NZB has ended.

#include "DownloadNzbManager.h"
#include "NzbFile.h"
#include "NzbFiles.h"
#include "NzbSegment.h"
#include "NzbToProcess.h"
#include "ParityWorker.h"
#include "UnrarWorker.h"
#include "UnsplitWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>

namespace {

// Who the extracted files were recorded for: a dead NZB whose address was
// reused by a new one must not hand its files on.
QHash<NzbFiles*, QPointer<NzbFiles>> extractedOwners;  // GUI thread

QString par2CodeText(int code)
{
    switch (code) {
    case 1:
        return DownloadNzbManager::tr("Data files are damaged and there is enough recovery data "
                                      "available to repair them");
    case 3:
        return DownloadNzbManager::tr("There was something wrong with the command line arguments");
    case 4:
        return DownloadNzbManager::tr("The PAR2 files did not contain sufficient information about "
                                      "the data files to be able to verify them");
    case 5:
        return DownloadNzbManager::tr("Repair completed but the data files still appear to be "
                                      "damaged");
    case 6:
        return DownloadNzbManager::tr("An error occured when accessing files");
    case 7:
        return DownloadNzbManager::tr("An internal error occurred");
    case 8:
        return DownloadNzbManager::tr("Out of memory");
    case 9:
        return DownloadNzbManager::tr("Failed to start PAR2: you may have insufficient permissions "
                                      "to invoke the program");
    case 10:
        // The PAR2 worker was stopped while it verified (shutdown).
        return DownloadNzbManager::tr("Verification stopped by user");
    default:
        return QString();
    }
}

QString unrarErrorText(int code)
{
    switch (code) {
    case -1:
        return DownloadNzbManager::tr("Failed to create extract directory");
    case -4:
        return DownloadNzbManager::tr("Failed to open file");
    case -5:
        return DownloadNzbManager::tr("Failed to list archives");
    case -6:
        return DownloadNzbManager::tr("Failed to parse RAR archive file");
    case -7:
        return DownloadNzbManager::tr("Stop required by user");
    case -8:
        return DownloadNzbManager::tr("Unrar error encountered while processing files");
    case -9:
        return DownloadNzbManager::tr("Unrar error : password needed in order to extract");
    default:
        return QString();
    }
}

QString targetFolderOf(const NzbFiles* nzb)
{
    return nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
}

} // namespace

void DownloadNzbManager::connectPostProcessChain()
{
    if (chainConnected)
        return;
    chainConnected = true;
    connect(this, &DownloadNzbManager::signalStartUnrar, this, &DownloadNzbManager::unrarStartSlot);
    connect(this, &DownloadNzbManager::signalStartUnsplit, this,
            &DownloadNzbManager::unsplitStartSlot);
}

QStringList DownloadNzbManager::getExtractedFiles(NzbFiles* nzb) const
{
    if (!nzb || !extractedOwners.value(nzb))
        return QStringList();
    return extractedFiles.value(nzb);
}

DownloadNzbManager::NextStage DownloadNzbManager::stageAfterPar2(const NzbFiles* nzb) const
{
    if (nzb->unrarChosen)
        return nzb->unrarNotToDo ? NextStage::None : NextStage::Extraction;
    if (autoUnrar)
        return NextStage::Extraction;
    if (autoUnsplit)
        return NextStage::Joining;
    return NextStage::None;
}

bool DownloadNzbManager::joinAfterUnrar(const NzbFiles* nzb) const
{
    if (nzb->unrarChosen)
        return !nzb->unrarNotToDo;
    return autoUnsplit;
}

void DownloadNzbManager::markHeadDone(NzbFiles* nzb)
{
    // Only the head runs; a report for another NZB must not end the head.
    if (!postProcessList.isEmpty() && postProcessList.first()->nzb == nzb)
        postProcessList.first()->state = NzbToProcess::StateDone;
}

// A report for an NZB taken off the list only ends its stage.
void DownloadNzbManager::dropDeletedNzb(NzbFiles* nzb)
{
    markHeadDone(nzb);
    par2Unrepaired.remove(nzb);
    par2Vouched.remove(nzb);
}

void DownloadNzbManager::endNzb(NzbFiles* nzb, bool success, bool result,
                                const std::function<void()>& report)
{
    // A repair that was needed and could not be made leaves damaged files
    // behind; only an extraction that checked every file clears that.
    if (par2Unrepaired.remove(nzb))
        success = false;
    // Missing or damaged articles leave a success only to a PAR2 check.
    if (!par2Vouched.remove(nzb) && !nzb->allFilesClean())
        success = false;
    nzb->postProcessOk = success;
    nzb->setFinished(true);
    {
        QMutexLocker locker(&postProcessMutex);
        markHeadDone(nzb);
    }
    nzb->extracted = result;
    if (report)
        report();
    // Outside the lock: the receiver starts the clean-up and may call back.
    emit signalNzbFinished(nzb);
}

// The caller holds postProcessMutex and has checked that the NZB still has a
// PAR2 index file to verify with. Only the first job of an NZB carries the
// folder listing it was decided on.
ParityJob DownloadNzbManager::newParityJob(NzbFiles* nzb, bool withFolderFiles)
{
    const QFileInfoList folderFiles =
        QDir(nzb->tempFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    ParityJob job;
    job.jobId = par2JobCounter++;
    par2Jobs.insert(job.jobId, nzb);
    job.par2FileCount = nzb->par2FileInfos.size();
    job.dataFileCount = folderFiles.size() - nzb->par2FileInfos.size();
    job.par2File = nzb->takeFirstPar2FileInfo().absoluteFilePath();
    job.appFolder = QCoreApplication::applicationDirPath();
    job.workFolder = nzb->tempFolder;
    job.resultText = QStringLiteral("0");
    if (withFolderFiles)
        job.folderFiles = folderFiles;
    return job;
}

bool DownloadNzbManager::queueNextParityJob(NzbFiles* nzb)
{
    ParityJob job;
    {
        QMutexLocker locker(&postProcessMutex);
        if (nzb->par2FileInfos.isEmpty())
            return false;
        job = newParityJob(nzb, false);
    }
    if (ParityWorker* parity = parityWorker)
        parity->addJob(job);
    return true;
}

void DownloadNzbManager::par2DoneSlot(ParityJob job, int code, quint32 startFailed)
{
    Q_UNUSED(startFailed)
    NzbFiles* nzb;
    {
        QMutexLocker locker(&postProcessMutex);
        nzb = par2Jobs.value(job.jobId, nullptr);
        if (!nzb)
            return;
        if (nzb->deleted) {
            dropDeletedNzb(nzb);
            return;
        }
    }
    const QString base = QFileInfo(job.par2File).completeBaseName();

    if (code == 2) {
        const quint64 needed = job.resultText.toULongLong();
        const QList<NzbFile*> volumes = nzb->selectPar2Volumes(needed, base);
        QList<NzbFile*> resumed;
        int queued = 0;
        {
            QMutexLocker queueLocker(&segmentQueueMutex);
            for (int i = volumes.size() - 1; i >= 0; --i) {
                NzbFile* volume = volumes.at(i);
                volume->paused = false;
                const int fromVolume = prependFileSegments(volume);
                if (fromVolume == 0) {
                    // Nothing to fetch: it stays paused, so the NZB's files
                    // still all count as finished.
                    volume->paused = true;
                    continue;
                }
                queued += fromVolume;
                resumed.prepend(volume);
            }
            if (queued > 0) {
                // Set before a connection can take one of the segments, so a
                // quick decode cannot have its flag overwritten.
                nzb->addToSizeToDownload(resumed);
                nzb->updateFinishedFlag();
                QMutexLocker locker(&postProcessMutex);
                markHeadDone(nzb);
                nzb->postProcessing = false;
            }
        }
        // Emitted without the queue lock: the panel's slots run directly here.
        for (NzbFile* volume : qAsConst(resumed))
            emit signalFileResumed(volume);
        if (queued > 0) {
            // Everything is verified again once the volumes are decoded.
            par2Unrepaired.remove(nzb);
            par2Vouched.remove(nzb);
            emit signalPar2Finished(tr("Par2: need more par2 volumes to repair - %1").arg(base),
                                    job.resultText, nzb);
            return;
        }
        par2Unrepaired.insert(nzb);
        par2Vouched.remove(nzb);
        emit signalPar2Finished(
            tr("Par2: repair is not possible (No more Par2 file(s) to download) - %1").arg(base),
            job.resultText, nzb);
    } else if (code == 0) {
        if (!par2Unrepaired.contains(nzb))
            par2Vouched.insert(nzb);
        emit signalPar2Finished(tr("Par2: success - %1").arg(base), QStringLiteral("0"), nzb);
    } else {
        const QString message = tr("%1: ").arg(base) + par2CodeText(code);
        nzb->postProcessOk = false;
        nzb->setFinished(true);
        emit signalPar2Finished(message, job.resultText, nzb);
        endNzb(nzb, false, false);
        return;
    }

    if (queueNextParityJob(nzb))
        return;
    switch (stageAfterPar2(nzb)) {
    case NextStage::Extraction:
        emit signalStartUnrar(nzb);
        break;
    case NextStage::Joining:
        emit signalStartUnsplit(nzb);
        break;
    case NextStage::None:
        endNzb(nzb, true, false);
        break;
    }
}

void DownloadNzbManager::par2ProgressSignal(quint32 jobId, QString text)
{
    NzbFiles* nzb;
    {
        QMutexLocker locker(&postProcessMutex);
        nzb = par2Jobs.value(jobId, nullptr);
    }
    emit signalPar2Progress(text, nzb);
}

void DownloadNzbManager::unrarStartSlot(NzbFiles* nzb)
{
    if (!nzb)
        return;
    UnrarJob job;
    job.appFolder = QCoreApplication::applicationDirPath();
    job.jobId = unrarJobCounter++;
    unrarJobs.insert(job.jobId, nzb);
    job.workFolder = nzb->tempFolder;
    job.extractFolder = targetFolderOf(nzb);
    job.archivePassword = nzb->password;
    if (UnrarWorker* unrar = unrarWorker)
        unrar->addJob(job);
}

void DownloadNzbManager::unrarProgressSignal(QString text, quint32 jobId)
{
    emit signalUnrarProgress(text, unrarJobs.value(jobId, nullptr));
}

void DownloadNzbManager::unrarDoneSlot(UnrarJob job, int code, quint32 status)
{
    NzbFiles* nzb = unrarJobs.value(job.jobId, nullptr);
    if (!nzb)
        return;
    if (nzb->deleted) {
        QMutexLocker locker(&postProcessMutex);
        dropDeletedNzb(nzb);
        return;
    }
    // Whatever the outcome, what the extraction wrote belongs to this NZB.
    extractedFiles.insert(nzb, job.archiveFiles);
    extractedOwners.insert(nzb, QPointer<NzbFiles>(nzb));

    switch (code) {
    case 0:
        emit signalUnrarFinished(nzb, true);
        // Every extracted file passed the archive's own checks.
        par2Unrepaired.remove(nzb);
        endNzb(nzb, true, true);
        return;
    case -2:
        nzb->postProcessOk = true;
        nzb->extracted = false;
        emit signalUnrarNoFileFound(nzb);
        break;
    case -1:
    case -4:
    case -5:
    case -6:
    case -7:
    case -8:
    case -9: {
        const QString text = unrarErrorText(code);
        endNzb(nzb, false, false, [this, nzb, text] { emit signalUnrarError(text, nzb); });
        return;
    }
    default:
        emit signalUnrarError(tr("Unrar error: exit code: %1, exit status: %2")
                                  .arg(code)
                                  .arg(status),
                              nzb);
        nzb->postProcessOk = false;
        nzb->extracted = false;
        break;
    }
    if (joinAfterUnrar(nzb))
        emit signalStartUnsplit(nzb);
    else
        endNzb(nzb, nzb->postProcessOk, false);
}

void DownloadNzbManager::unsplitStartSlot(NzbFiles* nzb)
{
    if (!nzb)
        return;
    UnsplitJob job;
    job.jobId = unsplitJobCounter++;
    unsplitJobs.insert(job.jobId, nzb);
    job.workFolder = nzb->tempFolder;
    job.targetFolder = targetFolderOf(nzb);
    if (UnsplitWorker* unsplit = unsplitWorker)
        unsplit->addJob(job);
}

void DownloadNzbManager::unsplitProgress(quint32 jobId, quint32 part, quint32 parts)
{
    NzbFiles* nzb = unsplitJobs.value(jobId, nullptr);
    if (!nzb || nzb->deleted)
        return;
    emit signalUnsplitProgress(nzb, part, parts);
}

void DownloadNzbManager::unsplitDoneSlot(UnsplitJob job, int code, QString text)
{
    NzbFiles* nzb = unsplitJobs.value(job.jobId, nullptr);
    if (!nzb)
        return;
    if (nzb->deleted) {
        QMutexLocker locker(&postProcessMutex);
        dropDeletedNzb(nzb);
        return;
    }
    bool success = nzb->postProcessOk;
    if (code == 0)
        success = true;
    else if (code != 1)
        success = false;
    const QString shown = code == 0 ? QString() : text;
    endNzb(nzb, success, code == 0, [this, nzb, shown] { emit signalUnsplitDone(nzb, shown); });
}
