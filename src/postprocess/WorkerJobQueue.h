#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>

// The jobs handed to a worker thread. Each job remembers whether it was added
// while the thread was not running: those left-overs are not the next run's
// work, while a job added right after start() (isRunning() already true) is.
template <typename Job>
class WorkerJobQueue
{
public:
    void add(const Job& job, bool beforeStart)
    {
        QMutexLocker locker(&mutex);
        jobs.append(Entry{job, beforeStart});
    }

    // Called as a run starts.
    void dropQueuedBeforeStart()
    {
        QMutexLocker locker(&mutex);
        for (int i = jobs.size() - 1; i >= 0; --i) {
            if (jobs.at(i).queuedBeforeStart)
                jobs.removeAt(i);
        }
    }

    // The oldest job into job; false when there is none.
    bool takeNext(Job& job)
    {
        QMutexLocker locker(&mutex);
        if (jobs.isEmpty())
            return false;
        job = jobs.takeFirst().job;
        return true;
    }

private:
    struct Entry
    {
        Job job;
        bool queuedBeforeStart;
    };
    QList<Entry> jobs;
    QMutex mutex;
};
