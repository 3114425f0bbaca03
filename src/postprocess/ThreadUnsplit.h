#ifndef THREADUNSPLIT_H
#define THREADUNSPLIT_H

#include <QAtomicInteger>
#include <QThread>

#include <atomic>

#include "UnsplitJob.h"
#include "WorkerJobQueue.h"

// Joins the split sets of a folder, one queued job at a time. Done codes of
// unsplitDoneSignal: 0 every set joined, 1 no split set found, 2 a join failed.
class ThreadUnsplit : public QThread
{
    Q_OBJECT

public:
    explicit ThreadUnsplit(QObject* parent = nullptr);
    // Neither stops nor waits: the owner ends the thread first.
    ~ThreadUnsplit() override;

    void addJob(const UnsplitJob& job);

    // Empties the queue and clears the stop flag before the thread runs, so a
    // job queued right after start() returns is always joined. A running
    // worker is left as it is.
    void start(QThread::Priority priority = QThread::InheritPriority);

    // Read once per pass: a job in progress is finished first.
    std::atomic<bool> stopRequested{false};
    bool deleteSourceFiles = true;

signals:
    void unsplitDoneSignal(UnsplitJob job, int code, QString text);
    // job id, part just opened (from 1), number of parts
    void UpdateProgressSignal(quint32 jobId, quint32 part, quint32 parts);

public slots:
    void slotProgress(quint32 part, quint32 parts);

protected:
    void run() override;

private:
    WorkerJobQueue<UnsplitJob> jobs;
    QAtomicInteger<quint32> currentJobId{0};
};

#endif // THREADUNSPLIT_H
