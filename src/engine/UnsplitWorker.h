#pragma once

#include "engine/UnsplitJob.h"

#include <QString>
#include <QThread>

// The joining worker of the post-processing chain: joins the split sets of
// one job after the other, each reported once with its joining code.
class UnsplitWorker : public QThread
{
    Q_OBJECT

public:
    // The codes of unsplitDoneSignal.
    enum Code {
        Joined = 0,      // every set joined
        NoSplitSet = 1,  // no split set found
        JoinFailed = 2,  // a join failed (the text says why)
        NoSpace = 3      // the destination or the journal's folder is full, or the journal cannot be
                         // read (job's noSpaceFolder): run again after Play
    };

    using QThread::QThread;

    virtual void addJob(const UnsplitJob& job) = 0;
    // Begins a run; jobs left from an earlier run are dropped.
    virtual void start(QThread::Priority priority = QThread::InheritPriority) = 0;
    // Seen between jobs: a join in progress is finished first.
    virtual void requestStop() = 0;

signals:
    void unsplitDoneSignal(UnsplitJob job, int code, QString text);
    // job id, part just opened (from 1), number of parts
    void UpdateProgressSignal(quint32 jobId, quint32 part, quint32 parts);
};
