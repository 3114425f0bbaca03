#pragma once

#include "engine/ParityJob.h"

#include <QString>
#include <QStringList>
#include <QThread>

// The PAR2 worker of the post-processing chain: verifies (and repairs) one
// job after the other and reports each once with its PAR2 status.
class ParityWorker : public QThread
{
    Q_OBJECT

public:
    using QThread::QThread;

    // Beside the par2 program's statuses: a repair that found the working
    // folder full (resultText says what could not be written), or a job
    // journal it could not read (resultText is that read error).
    static constexpr int StatusNoSpace = -10;

    virtual void addJob(const ParityJob& job) = 0;
    // Begins a run; jobs left from an earlier run are dropped.
    virtual void start(QThread::Priority priority = QThread::InheritPriority) = 0;
    // The job in hand is ended and reported, then the thread returns.
    virtual void requestStop() = 0;
    // The downloads of these working folders left the list: the job in
    // hand, when it is one of theirs, ends and is reported, and the thread
    // goes on with the next. Does not wait.
    virtual void downloadsGone(const QStringList& workFolders) { Q_UNUSED(workFolders) }
    // No parity job of this working folder is queued or to come: what was
    // kept to check its files while they arrived can go.
    virtual void par2StageOver(const QString& workFolder) { Q_UNUSED(workFolder) }

signals:
    void parityDoneSignal(ParityJob job, int status, quint32 startFailed);
    void UpdateProgressSignal(quint32 jobId, QString text);
};
