/*
 * Helpers sleep until the generation changes, then share the phase's indexes with the caller
 * through one atomic counter; the last to finish wakes the caller.
 */
#include "postprocess/Par2WorkerPool.h"

Par2WorkerPool::Par2WorkerPool(int threads)
{
    // The caller is one of the threads: 4 starts three helpers, 1 starts none.
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([this]() { loop(); });
}

Par2WorkerPool::~Par2WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        quitting = true;
    }
    wake.notify_all();
    for (std::thread& t : helpers)
        t.join();
}

void Par2WorkerPool::drain(const std::function<void(int)>& task, int count)
{
    for (;;) {
        const int i = next.fetch_add(1);
        if (i >= count)
            return;
        task(i);
    }
}

void Par2WorkerPool::loop()
{
    quint64 seen = 0;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [&]() { return quitting || generation != seen; });
        if (quitting)
            return;
        seen = generation;
        const std::function<void(int)>* task = current;
        const int count = total;
        lock.unlock();
        drain(*task, count);
        lock.lock();
        // Even a helper that got no index counts down: forEach keeps the task on its stack until
        // busy is 0.
        if (--busy == 0)
            idle.notify_all();
    }
}
