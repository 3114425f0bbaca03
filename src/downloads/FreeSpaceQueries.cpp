#include "downloads/FreeSpaceQueries.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A look still waiting after this long sits behind one held by a hung
// mount, and gets a thread of its own.
constexpr std::chrono::milliseconds kHeldAfter{200};

using Clock = std::chrono::steady_clock;

}  // namespace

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
    // Threads stay for the next round, and one of them takes a round's looks
    // in turn: every thread woken costs more than a look, on an idle machine
    // most of all. Looks held behind a hung mount get another thread.
    struct Look
    {
        std::function<void()> run;
        Clock::time_point asked;
        QString key;
    };
    std::condition_variable work;
    std::deque<Look> looks;
    int awake = 0;  // threads taking looks, or woken to
    int idle = 0;   // threads waiting for a wake
    int wakes = 0;  // wakes given and not yet taken
    bool stopping = false;
};

void FreeSpaceQueries::lookAfterLooks(const std::shared_ptr<Shared>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        while (!state->looks.empty() && !state->stopping) {
            std::function<void()> look = std::move(state->looks.front().run);
            state->looks.pop_front();
            lock.unlock();
            look();
            look = nullptr;
            lock.lock();
        }
        --state->awake;
        if (state->stopping)
            return;
        ++state->idle;
        state->work.wait(lock, [&state] { return state->stopping || state->wakes > 0; });
        --state->idle;
        if (state->wakes == 0)
            return;  // stopping
        --state->wakes;
    }
}

// Under the lock. False when no thread could be had.
bool FreeSpaceQueries::wakeOne(const std::shared_ptr<Shared>& state)
{
    if (state->idle > state->wakes) {
        ++state->wakes;
        ++state->awake;
        state->work.notify_one();
        return true;
    }
    try {
        std::thread([state]() { lookAfterLooks(state); }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    ++state->awake;
    return true;
}

FreeSpaceQueries::FreeSpaceQueries(FreeSpaceGuard::SpaceQuery spaceQuery, QObject* parent)
    : QObject(parent), query(std::move(spaceQuery)), shared(std::make_shared<Shared>())
{
    shared->owner = this;
    heldCheck.setSingleShot(true);
    heldCheck.setInterval(int(kHeldAfter.count()));
    connect(&heldCheck, &QTimer::timeout, this, [this]() {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (rescueHeldLocked())
            heldCheck.start();
    });
}

// Under the lock. Looks held behind a hung one get a thread of their own,
// and what was answered before the hang goes to the window. True while
// looks still wait.
bool FreeSpaceQueries::rescueHeldLocked()
{
    if (shared->looks.empty())
        return false;
    if (Clock::now() - shared->looks.front().asked >= kHeldAfter) {
        wakeOne(shared);
        if (!shared->arrived.isEmpty() && !shared->takeQueued) {
            shared->takeQueued = true;
            QMetaObject::invokeMethod(
                    this, [this]() { takeArrived(); }, Qt::QueuedConnection);
        }
    }
    return true;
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
    std::lock_guard<std::mutex> lock(shared->mutex);
    rescueHeldLocked();
    if (out.contains(key))
        return;
    auto look = [state = shared, spaceQuery = query, path, folder, key]() {
        const FreeSpaceGuard::Measure m = FreeSpaceGuard::measure(path, folder, spaceQuery);
        std::lock_guard<std::mutex> lock(state->mutex);
        state->arrived.insert(key, m);
        // The round's last look tells the window, once. Posted under the
        // lock: the owner cannot go meanwhile, and a post to an object
        // deleted before it is delivered is dropped.
        FreeSpaceQueries* owner = state->owner;
        if (owner && !state->takeQueued && state->looks.empty()) {
            state->takeQueued = true;
            QMetaObject::invokeMethod(
                    owner, [owner]() { owner->takeArrived(); }, Qt::QueuedConnection);
        }
        --state->running;
        state->done.notify_all();
    };
    shared->looks.push_back({std::move(look), Clock::now(), key});
    out.insert(key);
    ++shared->running;
    // The thread is woken once the round is asked, not at its first look:
    // one that ends its look before the next is asked would go to sleep,
    // and the next look wake another.
    if (!wakeQueued) {
        wakeQueued = true;
        QMetaObject::invokeMethod(this, &FreeSpaceQueries::startRound, Qt::QueuedConnection);
    }
    // A look held behind a hung one is seen to without a later ask.
    if (!heldCheck.isActive())
        heldCheck.start();
}

void FreeSpaceQueries::startRound()
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    wakeQueued = false;
    if (shared->looks.empty() || shared->awake > 0 || wakeOne(shared))
        return;
    // No thread to be had: asked again at the next tick.
    shared->running -= int(shared->looks.size());
    for (const Shared::Look& look : shared->looks)
        out.remove(look.key);
    shared->looks.clear();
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
    // Every look answered: nothing can wait behind a hung one.
    if (out.isEmpty())
        heldCheck.stop();
    if (!taken.isEmpty())
        emit answered();
}

FreeSpaceGuard::Measure FreeSpaceQueries::latest(const QString& path, bool folder) const
{
    return answers.value(keyOf(path, folder));
}
