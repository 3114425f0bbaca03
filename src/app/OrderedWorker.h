#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs tasks on a thread of its own, one at a time, in the order posted:
// disk work (a file's write and sync) that the GUI thread must not wait for
// but whose order counts. The thread starts with the first task.
class OrderedWorker
{
public:
    OrderedWorker() = default;
    // Runs what is posted, then ends the thread.
    ~OrderedWorker();
    OrderedWorker(const OrderedWorker&) = delete;
    OrderedWorker& operator=(const OrderedWorker&) = delete;

    // Queues task; the ticket returned is done once it has run.
    quint64 post(std::function<void()> task);
    // Waits until the task of ticket (and every one before) has run; false
    // when timeoutMs (negative: no bound) passed first.
    bool waitFor(quint64 ticket, int timeoutMs = -1);
    // The same for everything posted so far.
    bool waitForAll(int timeoutMs = -1);
    // True when called on the worker's own thread.
    bool onWorkerThread() const;

private:
    void run();

    mutable std::mutex lock;
    std::condition_variable work;
    std::condition_variable done;
    std::deque<std::function<void()>> queue;
    quint64 posted = 0;
    quint64 finished = 0;
    bool stopping = false;
    std::thread thread;
};
