#pragma once

#include <QAtomicInteger>

#include <atomic>

#include "engine/UnsplitWorker.h"
#include "postprocess/WorkerJobQueue.h"

// Joins the split sets of a folder, one queued job at a time, each reported
// once by unsplitDoneSignal with one of the UnsplitWorker codes.
class ThreadUnsplit : public UnsplitWorker
{
    Q_OBJECT

public:
    explicit ThreadUnsplit(QObject* parent = nullptr);
    // Neither stops nor waits: the owner ends the thread first.
    ~ThreadUnsplit() override;

    void addJob(const UnsplitJob& job) override;

    // Empties the queue and clears the stop flag before the thread runs, so a
    // job queued right after start() returns is always joined. A running
    // worker is left as it is.
    void start(QThread::Priority priority = QThread::InheritPriority) override;

    // Read once per pass: a job in progress is finished first.
    std::atomic<bool> stopRequested{false};
    void requestStop() override
    {
        stopRequested = true;
        jobs.wake();
    }
    bool deleteSourceFiles = true;

public slots:
    void slotProgress(quint32 part, quint32 parts);

protected:
    void run() override;

private:
    WorkerJobQueue<UnsplitJob> jobs;
    QAtomicInteger<quint32> currentJobId{0};
};
