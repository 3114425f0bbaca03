#pragma once

// The disk's sync failing for chosen files, as a disk whose write-back meets
// an error (EIO) or finds no room (ENOSPC) fails it. This header defines
// fsync, fdatasync and sync_file_range for the whole test binary, so include
// it in one source file of a binary only (and never beside HeldSync.h).
// Every call passes on to the C library; a sync of a file whose path
// contains the chosen fragment then answers the chosen error instead.
// Syncs and write-back starts of such files are counted, failed or not.

#include <QByteArray>
#include <QList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

class FailedSync
{
public:
    static FailedSync& instance()
    {
        static FailedSync failed;
        return failed;
    }

    // One write-back start: where, how long, and the file's size then.
    struct Range
    {
        qint64 offset = 0, length = 0, sizeThen = 0;
    };

    // Syncs of files whose path contains fragment answer error (0: they
    // succeed, but are still counted).
    void watch(const QByteArray& pathFragment, int error)
    {
        std::lock_guard<std::mutex> guard(lock);
        fragment = pathFragment;
        failWith = error;
        syncCount = 0;
        ranges.clear();
    }
    void clear() { watch(QByteArray(), 0); }
    int syncs()
    {
        std::lock_guard<std::mutex> guard(lock);
        return syncCount;
    }
    QList<Range> writeBacks()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ranges;
    }

    // The answer for a sync of fd: 0 to go on, else the error to fail with.
    int sync(int fd)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!watched(fd))
            return 0;
        ++syncCount;
        return failWith;
    }
    void writeBack(int fd, qint64 offset, qint64 length)
    {
        std::lock_guard<std::mutex> guard(lock);
        struct stat st;
        if (watched(fd) && ::fstat(fd, &st) == 0)
            ranges << Range{offset, length, qint64(st.st_size)};
    }

private:
    bool watched(int fd) const
    {
        if (fragment.isEmpty())
            return false;
        char link[64];
        char path[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, path, sizeof path - 1);
        if (n <= 0)
            return false;
        path[n] = '\0';
        return std::strstr(path, fragment.constData()) != nullptr;
    }

    std::mutex lock;
    QByteArray fragment;
    int failWith = 0;
    int syncCount = 0;
    QList<Range> ranges;
};

extern "C" int fsync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    const int result = real(fd);
    if (const int error = FailedSync::instance().sync(fd)) {
        errno = error;
        return -1;
    }
    return result;
}

extern "C" int fdatasync(int fd)
{
    using Sync = int (*)(int);
    static const Sync real = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
    const int result = real(fd);
    if (const int error = FailedSync::instance().sync(fd)) {
        errno = error;
        return -1;
    }
    return result;
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    using Range = int (*)(int, off64_t, off64_t, unsigned int);
    static const Range real = reinterpret_cast<Range>(::dlsym(RTLD_NEXT, "sync_file_range"));
    FailedSync::instance().writeBack(fd, qint64(offset), qint64(length));
    return real(fd, offset, length, flags);
}
