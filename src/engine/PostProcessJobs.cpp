/*
 * Builds the jobs for the three workers and remembers which NZB each job number belongs to. The
 * folders, the password and the shared removal flag are put into the job when it is made, and its
 * number is entered in the map before the job is returned, so a report can be matched from the
 * start.
 */
#include "engine/PostProcessJobs.h"

#include "engine/NzbFiles.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString targetFolderOf(const NzbFiles* nzb)
{
    return nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
}

}  // namespace

ParityJob PostProcessJobs::newParityJob(NzbFiles* nzb, bool withFolderFiles)
{
    const QFileInfoList folderFiles =
            QDir(nzb->tempFolder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    ParityJob job;
    job.jobId = parityCounter++;
    parityJobs.insert(job.jobId, nzb);
    job.par2FileCount = nzb->par2FileInfos.size();
    job.dataFileCount = folderFiles.size() - nzb->par2FileInfos.size();
    // Taken after the counts, because it shortens the list. With 12 files in the folder and 3
    // index files listed, the first job gets counts of 3 and 9 and leaves 2 index files.
    job.par2File = nzb->takeFirstPar2FileInfo().absoluteFilePath();
    job.appFolder = QCoreApplication::applicationDirPath();
    job.workFolder = nzb->tempFolder;
    job.resultText = QStringLiteral("0");
    job.journaled = true;
    job.removed = nzb->removedFlag;
    if (withFolderFiles)
        job.folderFiles = folderFiles;
    return job;
}

bool PostProcessJobs::hasParityJob(const NzbFiles* nzb) const
{
    // The map is keyed by job number, so finding an NZB means walking its values.
    for (auto it = parityJobs.cbegin(); it != parityJobs.cend(); ++it)
        if (it.value() == nzb)
            return true;
    return false;
}

UnrarJob PostProcessJobs::newUnrarJob(NzbFiles* nzb)
{
    UnrarJob job;
    job.appFolder = QCoreApplication::applicationDirPath();
    job.jobId = unrarCounter++;
    unrarJobs.insert(job.jobId, nzb);
    job.workFolder = nzb->tempFolder;
    job.extractFolder = targetFolderOf(nzb);
    job.archivePassword = nzb->password;
    job.journaled = true;
    job.removed = nzb->removedFlag;
    return job;
}

UnsplitJob PostProcessJobs::newUnsplitJob(NzbFiles* nzb)
{
    UnsplitJob job;
    job.jobId = unsplitCounter++;
    unsplitJobs.insert(job.jobId, nzb);
    job.workFolder = nzb->tempFolder;
    job.targetFolder = targetFolderOf(nzb);
    job.journaled = true;
    job.removed = nzb->removedFlag;
    return job;
}

void PostProcessJobs::forgetExtraction(const NzbFiles* nzb)
{
    // erase returns the next iterator, which keeps the walk valid. A report arriving afterwards
    // finds no NZB, and the chain's unrarDone and unsplitDone then return at once.
    for (auto it = unrarJobs.begin(); it != unrarJobs.end();)
        it = it.value() == nzb ? unrarJobs.erase(it) : std::next(it);
    for (auto it = unsplitJobs.begin(); it != unsplitJobs.end();)
        it = it.value() == nzb ? unsplitJobs.erase(it) : std::next(it);
}
