#include "downloads/FreeSpaceQueries.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

// What a look's thread shares with the window: the window may be gone before
// a look held by a hung mount ends.
struct FreeSpaceQueries::Shared
{
    std::mutex mutex;
    std::condition_variable done;
    FreeSpaceQueries* owner = nullptr;  // null once the window's side is gone
    int running = 0;
    // Answers not yet taken by the window, and whether a call to take them
    // is on its way: the looks of one round wake the window once, not once
    // each.
    QHash<QString, FreeSpaceGuard::Measure> arrived;
    bool takeQueued = false;
    // Threads stay for the next round: a thread made and ended for every
    // look costs more than the look. Each look waiting has an idle thread
    // of its own, so one held by a hung mount never holds another.
    std::condition_variable work;
    std::deque<std::function<void()>> looks;
    int idle = 0;
    bool stopping = false;
};

void FreeSpaceQueries::lookAfterLooks(const std::shared_ptr<Shared>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        ++state->idle;
        state->work.wait(lock, [&state] { return state->stopping || !state->looks.empty(); });
        --state->idle;
        if (state->stopping)
            return;
        std::function<void()> look = std::move(state->looks.front());
        state->looks.pop_front();
        lock.unlock();
        look();
        look = nullptr;
        lock.lock();
    }
}

FreeSpaceQueries::FreeSpaceQueries(FreeSpaceGuard::SpaceQuery spaceQuery, QObject* parent)
    : QObject(parent), query(std::move(spaceQuery)), shared(std::make_shared<Shared>())
{
    shared->owner = this;
}

FreeSpaceQueries::~FreeSpaceQueries()
{
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->owner = nullptr;
    shared->stopping = true;
    shared->running -= int(shared->looks.size());
    shared->looks.clear();
    shared->work.notify_all();
    // The query may use what its maker lets go after this; a look held by
    // a hung mount is not waited for longer than a close can bear.
    shared->done.wait_for(lock, std::chrono::seconds(1), [this] { return shared->running == 0; });
}

QString FreeSpaceQueries::keyOf(const QString& path, bool folder)
{
    return (folder ? QLatin1Char('f') : QLatin1Char('d')) + path;
}

void FreeSpaceQueries::ask(const QString& path, bool folder)
{
    const QString key = keyOf(path, folder);
    if (out.contains(key))
        return;
    out.insert(key);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        ++shared->running;
    }
    auto look = [state = shared, spaceQuery = query, path, folder, key]() {
        const FreeSpaceGuard::Measure m = FreeSpaceGuard::measure(path, folder, spaceQuery);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->arrived.insert(key, m);
        // Posted under the lock: the owner cannot go meanwhile, and a post
        // to an object deleted before it is delivered is dropped.
        FreeSpaceQueries* owner = state->owner;
        if (owner && !state->takeQueued) {
            state->takeQueued = true;
            QMetaObject::invokeMethod(
                    owner, [owner]() { owner->takeArrived(); }, Qt::QueuedConnection);
        }
        --state->running;
        state->done.notify_all();
    };
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->looks.push_back(std::move(look));
    if (int(shared->looks.size()) <= shared->idle) {
        shared->work.notify_one();
        return;
    }
    try {
        std::thread([state = shared]() { lookAfterLooks(state); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: asked again at the next tick.
        shared->looks.pop_back();
        --shared->running;
        out.remove(key);
    }
}

void FreeSpaceQueries::takeArrived()
{
    QHash<QString, FreeSpaceGuard::Measure> taken;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        taken.swap(shared->arrived);
        shared->takeQueued = false;
    }
    for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
        answers.insert(it.key(), it.value());
        out.remove(it.key());
    }
    if (!taken.isEmpty())
        emit answered();
}

FreeSpaceGuard::Measure FreeSpaceQueries::latest(const QString& path, bool folder) const
{
    return answers.value(keyOf(path, folder));
}
