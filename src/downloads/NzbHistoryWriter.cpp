/*
 * Runs history jobs one at a time on a worker thread and hands what they return back to the
 * object's own thread. A job goes from enqueue() to run(), and the function it returns, if there
 * is one, waits in results until deliver() calls it. The lock guards both queues and the two
 * flags, but is released while a job or a result runs.
 */
#include "downloads/NzbHistoryWriter.h"

#include <QFile>
#include <QFileInfo>

#include "downloads/UtilsNzbCompressUncompress.h"

// The new thread uses the lock and the queues at once, so thread must stay the last member
// declared.
NzbHistoryWriter::NzbHistoryWriter(QObject* parent) : QObject(parent), thread([this]() { run(); }) {}

NzbHistoryWriter::~NzbHistoryWriter()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work.notify_all();
    thread.join();
    // A handed-over file waits for its copy before it goes: that still
    // happens when the program ends.
    deliver();
}

void NzbHistoryWriter::save(const QString& folder, const QString& nzbPath, const QString& title,
                            const Done& done)
{
    enqueue([folder, nzbPath, title, done]() -> std::function<void()> {
        QString error;
        UtilsNzbCompressUncompress::writeHistoryEntry(folder, nzbPath, title, error);
        if (!done)
            return {};
        return [done, error]() { done(error); };
    });
}

void NzbHistoryWriter::rename(const QString& folder, const QString& oldTitle, const QString& newTitle)
{
    enqueue([folder, oldTitle, newTitle]() -> std::function<void()> {
        UtilsNzbCompressUncompress::renameHistoryEntry(folder, oldTitle, newTitle);
        return {};
    });
}

void NzbHistoryWriter::afterQueued(const std::function<void()>& then)
{
    // The job itself does nothing; then is its result, so it runs from deliver(), behind the
    // results of earlier jobs.
    enqueue([then]() { return then; });
}

void NzbHistoryWriter::removeFile(const QString& path)
{
    enqueue([path]() -> std::function<void()> {
        if (!QFileInfo(path).isSymLink())
            QFile::remove(path);
        return {};
    });
}

void NzbHistoryWriter::finish()
{
    {
        std::unique_lock<std::mutex> guard(lock);
        // busy covers a job already taken off the queue. Its result is stored under the same hold
        // of the lock that clears busy, so deliver() below finds it.
        idle.wait(guard, [this]() { return jobs.empty() && !busy; });
    }
    deliver();
}

void NzbHistoryWriter::enqueue(std::function<std::function<void()>()> job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        jobs.push_back(std::move(job));
    }
    work.notify_one();
}

void NzbHistoryWriter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work.wait(guard, [this]() { return stopping || !jobs.empty(); });
        if (jobs.empty())
            break;  // stopping, and nothing left to do
        auto job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
        guard.unlock();
        std::function<void()> result = job();
        guard.lock();
        busy = false;
        if (result) {
            // deliver() takes all results at once, so one posted call also serves those added
            // while it is pending.
            const bool first = results.empty();
            results.push_back(std::move(result));
            if (first)
                QMetaObject::invokeMethod(this, &NzbHistoryWriter::deliver, Qt::QueuedConnection);
        }
        if (jobs.empty())
            idle.notify_all();
    }
}

void NzbHistoryWriter::deliver()
{
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Swapped out so that results run unlocked: one of them may call save() without a
        // deadlock.
        ready.swap(results);
    }
    for (const auto& result : ready)
        result();
}
