#pragma once

// The disk's sync as a test plays it: this header defines fsync and
// fdatasync for the whole test binary (the program's code and Qt's QSaveFile
// call them), so include it in one source file of a binary only. A sync of
// a file whose path contains the held fragment (a folder's name: a file
// still unnamed has none of its own) waits until the test lets it
// go (10 s at most, so a broken test cannot hang), the way a disk busy with
// a download's data keeps a small file's sync waiting. Every other sync
// passes straight to the C library.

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

class HeldSync
{
public:
    static HeldSync& instance()
    {
        static HeldSync held;
        return held;
    }

    // Syncs of files whose path contains fragment wait from now on.
    void hold(const QByteArray& fragment)
    {
        std::lock_guard<std::mutex> guard(lock);
        held = fragment;
        open = false;
        heldThreads = 0;
        guiThreadHeld = false;
    }
    // Lets every waiting sync go; later ones pass.
    void release()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            held.clear();
            open = true;
        }
        changed.notify_all();
    }
    // True while a sync waits.
    bool waiting() const { return waitingNow.load() > 0; }
    // How many syncs waited since hold(), and whether one of them was the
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

    void maybeHold(int fd)
    {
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
        std::unique_lock<std::mutex> guard(lock);
        ++heldThreads;
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread())
            guiThreadHeld = true;
        ++waitingNow;
        changed.wait_for(guard, std::chrono::seconds(10), [this] { return open; });
        --waitingNow;
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    QByteArray held;
    bool open = true;
    int heldThreads = 0;
    bool guiThreadHeld = false;
    std::atomic<int> waitingNow{0};
};

// The window's timer ticks (one each 5 ms) counted while a sync waits: a
// window that waits for the sync itself counts none. With releaseAfter set,
// the syncs are let go once that many were counted, so a step that returns
// only after its write can still show that the window went on.
class HeldSyncTicks
{
public:
    explicit HeldSyncTicks(int releaseAfter = 0)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, releaseAfter]() {
            if (!HeldSync::instance().waiting())
                return;
            if (++ticks >= releaseAfter && releaseAfter > 0)
                HeldSync::instance().release();
        });
        timer.start();
    }
    int count() const { return ticks; }

private:
    QTimer timer;
    int ticks = 0;
};

extern "C" int fsync(int fd)
{
    HeldSync::instance().maybeHold(fd);
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    HeldSync::instance().maybeHold(fd);
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}
