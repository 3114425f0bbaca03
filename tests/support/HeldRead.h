#pragma once

// The disk's read as a test plays it: this header defines read() for the
// whole test binary (the program's code and Qt's QFile call it), so include
// it in one source file of a binary only. A read of a file whose path
// contains the held fragment waits until the test lets it go (10 s at most,
// so a broken test cannot hang), the way a disk busy with a download's data
// keeps a read waiting. Every other read passes straight to the C library,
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

class HeldRead
{
public:
    static HeldRead& instance()
    {
        static HeldRead held;
        return held;
    }

    // Reads of files whose path contains fragment wait from now on.
    void hold(const QByteArray& fragment)
    {
        std::lock_guard<std::mutex> guard(lock);
        held = fragment;
        open = false;
        heldThreads = 0;
        guiThreadHeld = false;
        active = true;
    }
    // Lets every waiting read go; later ones pass.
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
    // True while a read waits.
    bool waiting() const { return waitingNow.load() > 0; }
    // How many reads waited since hold(), and whether one of them was the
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
    std::atomic<bool> active{false};
    std::atomic<int> waitingNow{0};
};

// The window's timer ticks (one each 5 ms) counted while a read waits: a
// window that waits for the read itself counts none. With releaseAfter set,
// the reads are let go once that many were counted.
class HeldReadTicks
{
public:
    explicit HeldReadTicks(int releaseAfter = 0)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this, releaseAfter]() {
            if (!HeldRead::instance().waiting())
                return;
            if (++ticks >= releaseAfter && releaseAfter > 0)
                HeldRead::instance().release();
        });
        timer.start();
    }
    int count() const { return ticks; }

private:
    QTimer timer;
    int ticks = 0;
};

extern "C" ssize_t read(int fd, void* buffer, size_t size)
{
    HeldRead::instance().maybeHold(fd);
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
    return real(fd, buffer, size);
}
