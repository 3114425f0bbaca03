/*
 * Serves a queue with one thread and counts tasks with tickets. post numbers a task and wakes run,
 * which takes tasks from the front and raises finished after each; as the order is kept, finished
 * >= ticket means that this task and those before it have run. One mutex guards the queue, both
 * counters and the stopping flag.
 */
#include "app/OrderedWorker.h"

#include <chrono>

OrderedWorker::~OrderedWorker()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work.notify_all();
    if (thread.joinable())
        thread.join();
}

quint64 OrderedWorker::post(std::function<void()> task)
{
    quint64 ticket = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(task));
        ticket = ++posted;
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
    }
    work.notify_one();
    return ticket;
}

bool OrderedWorker::waitFor(quint64 ticket, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    const auto reached = [&] { return finished >= ticket; };
    if (timeoutMs < 0) {
        done.wait(guard, reached);
        return true;
    }
    return done.wait_for(guard, std::chrono::milliseconds(timeoutMs), reached);
}

bool OrderedWorker::waitForAll(int timeoutMs)
{
    quint64 ticket = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // With nothing posted the ticket is 0, which waitFor finds reached at once.
        ticket = posted;
    }
    return waitFor(ticket, timeoutMs);
}

bool OrderedWorker::onWorkerThread() const
{
    std::lock_guard<std::mutex> guard(lock);
    return thread.joinable() && thread.get_id() == std::this_thread::get_id();
}

void OrderedWorker::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work.wait(guard, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;  // stopping, and everything posted has run
        std::function<void()> task = std::move(queue.front());
        queue.pop_front();
        // Unlocked while the task runs, so other threads, and the task itself, can post meanwhile.
        guard.unlock();
        task();
        guard.lock();
        ++finished;
        done.notify_all();
    }
}
