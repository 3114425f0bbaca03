#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Threads started once per repair and handed one phase after another, so
// the many short phases of a large set cost no thread starts.
class Par2WorkerPool
{
public:
    explicit Par2WorkerPool(int threads);
    ~Par2WorkerPool();
    Par2WorkerPool(const Par2WorkerPool&) = delete;
    Par2WorkerPool& operator=(const Par2WorkerPool&) = delete;

    // Runs fn(0..count-1) on every thread of the pool, the caller's among
    // them, and returns once all are done.
    template <typename Fn>
    void forEach(int count, const Fn& fn)
    {
        if (count <= 0)
            return;
        const std::function<void(int)> task = [&fn](int i) { fn(i); };
        {
            std::lock_guard<std::mutex> lock(mutex);
            current = &task;
            total = count;
            next = 0;
            busy = static_cast<int>(helpers.size());
            ++generation;
        }
        wake.notify_all();
        drain(task, count);
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this]() { return busy == 0; });
        current = nullptr;
    }

private:
    void drain(const std::function<void(int)>& task, int count);
    void loop();

    std::vector<std::thread> helpers;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    const std::function<void(int)>* current = nullptr;
    int total = 0;
    std::atomic<int> next{0};
    int busy = 0;
    quint64 generation = 0;
    bool quitting = false;
};
