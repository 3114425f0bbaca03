#pragma once

// One disk call as a test plays it (HeldSync.h and HeldRead.h name the call
// and define it for the whole binary). A call on a file whose path contains
// the held fragment (a folder's name: a file still unnamed has none of its
// own) waits until the test lets it go (10 s at most, so a broken test
// cannot hang), the way a disk busy with a download's data keeps a small
// file's call waiting. Every other call passes straight to the C library,
// and nothing is looked at while nothing is held.

#include <QByteArray>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

// Tag only tells the calls apart: each has a gate of its own.
template <typename Tag>
class HeldGate
{
public:
    static HeldGate& instance()
    {
        static HeldGate held;
        return held;
    }

    // Calls on files whose path contains fragment wait from now on.
    void hold(const QByteArray& fragment)
    {
        std::lock_guard<std::mutex> guard(lock);
        held = fragment;
        open = false;
        heldThreads = 0;
        guiThreadHeld = false;
        active = true;
    }
    // Lets every waiting call go; later ones pass.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held.clear();
            open = true;
            active = false;
        }
        changed.notify_all();
    }
    // Lets the calls waiting now go; later ones still wait.
    void letWaitingGo()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++round;
        }
        changed.notify_all();
    }
    // True while a call waits.
    bool waiting() const { return waitingNow.load() > 0; }
    // How many calls waited since hold(), and whether one of them was the
    // GUI thread's.
    int heldCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return heldThreads;
    }
    bool heldOnGuiThread()
    {
        std::lock_guard<std::mutex> guard(lock);
        return guiThreadHeld;
    }

    // A step without a file of its own (an answer being parsed): it waits
    // whenever something is held.
    void holdHere()
    {
        if (!active.load())
            return;
        wait();
    }

    // The same for a call that names its file by path (a removal).
    void maybeHoldPath(const char* path)
    {
        if (!active.load() || !path)
            return;
        QByteArray fragment;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (held.isEmpty())
                return;
            fragment = held;
        }
        if (std::strstr(path, fragment.constData()))
            wait();
    }

    void maybeHold(int fd)
    {
        if (!active.load())
            return;
        QByteArray fragment;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (held.isEmpty())
                return;
            fragment = held;
        }
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, path, sizeof path - 1);
        if (n <= 0)
            return;
        path[n] = '\0';
        if (!std::strstr(path, fragment.constData()))
            return;
        wait();
    }

private:
    void wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        ++heldThreads;
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            guiThreadHeld = true;
        ++waitingNow;
        const quint64 mine = round;
        changed.wait_for(guard, std::chrono::seconds(10), [this, mine] { return open || round != mine; });
        --waitingNow;
    }

    std::mutex lock;
    std::condition_variable changed;
    QByteArray held;
    bool open = true;
    quint64 round = 0;  // bumped to let the calls waiting go
    int heldThreads = 0;
    bool guiThreadHeld = false;
    std::atomic<bool> active{false};
    std::atomic<int> waitingNow{0};
};

// The window's timer ticks (one each 5 ms) counted while a call waits: a
// window that waits for the call itself counts none. With releaseAfter set,
// the calls are let go once that many were counted, so a step that returns
// only after its call can still show that the window went on. With eachCall
// set, each call is let go that many ticks after the last let go and later
// calls are held again, so every call of a step shows where it waits.
template <typename Gate>
class HeldGateTicks
{
public:
    explicit HeldGateTicks(int releaseAfter = 0, bool eachCall = false)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, releaseAfter, eachCall]() {
            if (!Gate::instance().waiting())
                return;
            ++ticks;
            if (releaseAfter <= 0)
                return;
            if (!eachCall) {
                if (ticks >= releaseAfter)
                    Gate::instance().release();
            } else if (++sinceLetGo >= releaseAfter) {
                sinceLetGo = 0;
                Gate::instance().letWaitingGo();
            }
        });
        timer.start();
    }
    int count() const { return ticks; }

private:
    QTimer timer;
    int ticks = 0;
    int sinceLetGo = 0;
};
