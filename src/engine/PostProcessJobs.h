#pragma once

#include "engine/ParityJob.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"

#include <QHash>

class NzbFiles;

// The jobs the post-processing stages hand their workers, made from an NZB,
// and the NZB each job number stands for when its reports come back. The
// PAR2 jobs are guarded by the chain's mutex (its queue step makes them);
// the extraction and joining jobs live in the GUI thread.
class PostProcessJobs
{
public:
    // Chain's mutex held; the NZB still has a PAR2 index file to verify
    // with. Only the first job of an NZB carries the folder listing it was
    // decided on.
    ParityJob newParityJob(NzbFiles* nzb, bool withFolderFiles);
    NzbFiles* parityNzb(quint32 jobId) const { return parityJobs.value(jobId, nullptr); }
    void dropParityJob(quint32 jobId) { parityJobs.remove(jobId); }
    bool hasParityJob(const NzbFiles* nzb) const;

    UnrarJob newUnrarJob(NzbFiles* nzb);
    UnsplitJob newUnsplitJob(NzbFiles* nzb);
    NzbFiles* unrarNzb(quint32 jobId) const { return unrarJobs.value(jobId, nullptr); }
    NzbFiles* unsplitNzb(quint32 jobId) const { return unsplitJobs.value(jobId, nullptr); }
    // The NZB's extraction and joining jobs no longer name it.
    void forgetExtraction(const NzbFiles* nzb);

private:
    quint32 parityCounter = 0;
    QHash<quint32, NzbFiles*> parityJobs;
    quint32 unrarCounter = 0;
    quint32 unsplitCounter = 0;
    QHash<quint32, NzbFiles*> unrarJobs;
    QHash<quint32, NzbFiles*> unsplitJobs;
};
