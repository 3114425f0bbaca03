#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <atomic>

// The jobs handed to a worker thread. A run works only the jobs queued for
// it: the worker's start() empties the queue before the thread runs, so a job
// left from an earlier run (queued, then stopped before it was taken) is
// dropped, while a job added right after start() returns is kept.
template <typename Job>
class WorkerJobQueue
{
public:
    void add(const Job& job)
    {
        QMutexLocker locker(&mutex);
        jobs.append(job);
        added.wakeAll();
    }

    void clear()
    {
        QMutexLocker locker(&mutex);
        jobs.clear();
    }

    // The oldest job into job; false when there is none.
    bool takeNext(Job& job)
    {
        QMutexLocker locker(&mutex);
        if (jobs.isEmpty())
            return false;
        job = jobs.takeFirst();
        return true;
    }

    // An idle worker waits here until a job is queued or stop is set (and
    // wake() called): it never wakes for nothing. The flag is read under the
    // queue's lock, which wake() takes, so a stop is never missed.
    void waitForJob(const std::atomic<bool>& stop)
    {
        QMutexLocker locker(&mutex);
        while (jobs.isEmpty() && !stop.load())
            added.wait(&mutex);
    }

    void wake()
    {
        QMutexLocker locker(&mutex);
        added.wakeAll();
    }

private:
    QList<Job> jobs;
    QMutex mutex;
    QWaitCondition added;
};
