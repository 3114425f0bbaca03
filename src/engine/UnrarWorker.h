#pragma once

#include "UnrarJob.h"

#include <QString>
#include <QThread>

// The RAR extraction worker of the post-processing chain: one job after the
// other, each reported once with its extraction code.
class UnrarWorker : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    virtual void addJob(const UnrarJob& job) = 0;
    // Begins a run; jobs left from an earlier run are dropped.
    virtual void start(QThread::Priority priority = QThread::InheritPriority) = 0;
    // The file being written is abandoned, the job reported, then the thread returns.
    virtual void requestStop() = 0;

signals:
    void unrarDoneSignal(UnrarJob job, int code, quint32 status);
    void UpdateProgressSignal(QString text, quint32 jobId);
};
