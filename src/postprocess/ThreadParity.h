#pragma once

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

#include "engine/ParityWorker.h"
#include "postprocess/WorkerJobQueue.h"

class ParInterface;
class Par2LiveVerifier;
class RarEarlyExtractor;

// Verifies and repairs one folder against one PAR2 index file per job, one
// job after the other, and reports each job once with the PAR2 status:
// 0 intact or repaired, 2 more recovery blocks needed (their number in the
// job's resultText), 1 and 3..8 failures, 9 par2 could not start, 10 the job
// was ended by a stop (see ParInterface). Our own repair (Par2Repairer) runs
// first and reports in the same numbers; the par2 program takes what it
// declines.
class ThreadParity : public ParityWorker
{
    Q_OBJECT
public:
    explicit ThreadParity(QObject* parent = nullptr);
    ~ThreadParity() override;

    // Queues a copy of the job for the current run (or the next start()).
    void addJob(const ParityJob& job) override;

    // Begins a run: drops every job left from before it and clears the stop
    // flag, before the thread runs, so a job queued right after start()
    // returns is worked. A running worker is left as it is.
    void start(QThread::Priority priority = QThread::InheritPriority) override;

    // Set by the owner to end the loop (through requestStop(), which also
    // ends the job in hand: a running par2 or our own repair), the job
    // reported, then run() returns. Cleared by start().
    std::atomic<bool> stopRequested{false};
    void requestStop() override;
    void downloadsGone(const QStringList& workFolders) override;
    void par2StageOver(const QString& workFolder) override;

    ParInterface* parInterface = nullptr;
    std::atomic<quint32> currentJobId{0};

    // What the file decoders found while the files arrived: a job whose
    // every file verified there ends as a clean verify, without par2. Set
    // before start(); none means par2 runs for every job.
    std::shared_ptr<Par2LiveVerifier> liveVerifier;

    // Told of each volume our repair put in place, so that an extraction
    // begun while downloading and waiting at a damaged volume goes on from
    // there instead of starting over. Set before start(); may be none.
    std::shared_ptr<RarEarlyExtractor> earlyExtractor;

    // Verify and repair with our own repair first; what it declines goes to
    // the par2 program. Off: the par2 program does every job.
    bool useOwnRepair = true;

signals:
    void beginParitySignal(ParityJob job);

public slots:
    void slotProgress(QString text);

protected:
    void run() override;

private:
    // True when the job's files were verified while they downloaded (and
    // any that arrived under another name now carry the index's name).
    bool verifiedWhileDownloading(const ParityJob& job);
    // True when our own repair settled the job (and reported it).
    bool ownRepair(ParityJob& job);
    // The job in hand, for a removal to find; false when its download left
    // the list before it began.
    bool beginJob(const ParityJob& job);
    void endJob();

    WorkerJobQueue<ParityJob> jobs;
    // What the repair and par2 poll: set by a stop, or when the download of
    // the job in hand leaves the list; cleared as each job begins.
    std::atomic<bool> jobStop{false};
    QMutex jobLock;
    QString jobFolder;                              // under jobLock; empty between jobs
    std::shared_ptr<std::atomic<bool>> jobRemoved;  // under jobLock
};
