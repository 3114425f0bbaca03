#include "engine/OutputFileWriter.h"

#include "engine/ReservationGuard.h"
#include "engine/SafeNames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

struct OutputFileHandle
{
    QFile file;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::atomic<int> parts{0};
    std::atomic<qint64> lastUseMs{0};
    // One writer at a time, taken in user space: a connection that finds
    // it busy may go on with other work, and one that must wait polls only
    // briefly before it sleeps, instead of spinning on the kernel's lock.
    std::mutex writing;
    // Threads waiting for writing: one that only tries leaves it to them,
    // else they could wait behind try after try.
    std::atomic<int> waiting{0};
    OutputFileWriter::WriteFunction writeFunction;  // empty: pwrite
};

namespace {

// More open outputs than any download keeps busy at once; the least
// recently used go first.
constexpr int kMaxOpenFiles = 64;
// How long a thread that must write polls a busy file before it sleeps:
// short writes end within it; polling through a long one cost more CPU
// than the sleep, and no speed.
constexpr int kSpinUs = 30;

using OpenOutput = OutputFileHandle;
using Handle = std::shared_ptr<OpenOutput>;

QMutex registryMutex;
std::mutex reserveMutex;
OutputFileWriter::WriteFunction testWrite;  // guarded by registryMutex

// Never destroyed: a connection may still write while the process exits.
QHash<QString, Handle>& registry()
{
    static auto* files = new QHash<QString, Handle>;
    return *files;
}

qint64 nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// The name still leads to the file we hold open: nobody removed, renamed
// or replaced it (a link planted there has an inode of its own).
bool stillThere(const QString& path, const OpenOutput& output)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_dev == output.dev &&
           st.st_ino == output.ino;
}

// Forgets the entry if it is still this one; the file closes when the last
// writer lets go of it.
void forget(const QString& key, const Handle& handle)
{
    QMutexLocker lock(&registryMutex);
    auto it = registry().find(key);
    if (it != registry().end() && it.value() == handle)
        registry().erase(it);
}

void evictLocked()
{
    QHash<QString, Handle>& files = registry();
    while (files.size() > kMaxOpenFiles) {
        auto oldest = files.begin();
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it.value()->lastUseMs.load() < oldest.value()->lastUseMs.load())
                oldest = it;
        files.erase(oldest);
    }
}

std::atomic<int> asleepOnFile{0};

// Waits for a file another thread writes. A short write ends within a few
// tens of microseconds: waiting that long by polling costs less than
// sleeping, whose wake-up comes late on a busy machine.
void acquire(std::unique_lock<std::mutex>& lock)
{
    if (lock.try_lock())
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    for (;;) {
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (lock.try_lock())
            return;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    asleepOnFile.fetch_add(1);
    lock.lock();
    asleepOnFile.fetch_sub(1);
}

QString tr(const char* text)
{
    return QCoreApplication::translate("OutputFileWriter", text);
}

}  // namespace

OutputFileWriter::Target::Target() = default;
OutputFileWriter::Target::~Target() = default;

void OutputFileWriter::Target::reset()
{
    m_output.reset();
    m_key.clear();
    m_name.clear();
}

OutputFileWriter::Result OutputFileWriter::Target::open(const QString& folder, const QString& name,
                                                        qint64 reserveBytes, QString* errorText)
{
    reset();
    const QString key = folder + QLatin1Char('/') + name;
    Handle output;
    {
        QMutexLocker lock(&registryMutex);
        output = registry().value(key);
    }
    if (output && !stillThere(key, *output)) {
        forget(key, output);
        output.reset();
    }
    if (!output) {
        // The guard's check and the reservation go together: two files
        // opened at once never both take the last room.
        std::unique_lock<std::mutex> reserving(reserveMutex, std::defer_lock);
        if (reserveBytes > 0) {
            reserving.lock();
            struct stat held;
            const bool exists = ::lstat(QFile::encodeName(key).constData(), &held) == 0;
            const qint64 needed =
                    exists ? (held.st_size >= reserveBytes ? 0 : reserveBytes - qint64(held.st_blocks) * 512)
                           : reserveBytes;
            QString refusal;
            if (!ReservationGuard::roomFor(folder, needed, &refusal)) {
                if (errorText)
                    *errorText = refusal;
                return NoRoom;
            }
        }
        auto fresh = std::make_shared<OpenOutput>();
        QString why;
        if (!SafeNames::openInFolder(fresh->file, folder, name, QIODevice::ReadWrite, &why)) {
            if (errorText)
                *errorText = why;
            return OpenFailed;
        }
        fresh->fd = fresh->file.handle();
        struct stat st;
        if (::fstat(fresh->fd, &st) != 0) {
            if (errorText)
                *errorText = QString::fromLocal8Bit(std::strerror(errno));
            return OpenFailed;
        }
        fresh->dev = st.st_dev;
        fresh->ino = st.st_ino;
        fresh->lastUseMs = nowMs();
        bool opened = false;
        {
            QMutexLocker lock(&registryMutex);
            fresh->writeFunction = testWrite;
            Handle& slot = registry()[key];
            // Another connection opened the same file meanwhile: one writer.
            if (slot && slot->dev == fresh->dev && slot->ino == fresh->ino) {
                output = slot;
            } else {
                slot = fresh;
                output = fresh;
                opened = true;
                evictLocked();
            }
        }
        // Set aside once, best effort, without growing the file: a short
        // or damaged download never looks complete by its size.
        if (opened && reserveBytes > 0 && st.st_size < reserveBytes)
            ::fallocate(output->fd, FALLOC_FL_KEEP_SIZE, 0, reserveBytes);
    }
    m_output = std::move(output);
    m_key = key;
    m_name = name;
    return Written;
}

OutputFileWriter::Result OutputFileWriter::Target::write(qint64 offset, const char* data, qint64 size,
                                                         QString* errorText)
{
    if (!m_output)
        return OpenFailed;
    int error;
    {
        m_output->waiting.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(m_output->writing, std::defer_lock);
        acquire(lock);
        m_output->waiting.fetch_sub(1, std::memory_order_relaxed);
        error = writeLocked(offset, data, size);
    }
    return finishWrite(error, errorText);
}

OutputFileWriter::Result OutputFileWriter::Target::tryWrite(qint64 offset, const char* data, qint64 size,
                                                            QString* errorText)
{
    if (!m_output)
        return OpenFailed;
    if (m_output->waiting.load(std::memory_order_relaxed) > 0)
        return Busy;
    int error;
    {
        std::unique_lock<std::mutex> lock(m_output->writing, std::try_to_lock);
        if (!lock.owns_lock())
            return Busy;
        error = writeLocked(offset, data, size);
    }
    return finishWrite(error, errorText);
}

// Writes all of data at offset: 0, or the system's error. A short write is
// a failure: a full disk says nothing more.
static int writeAll(const OutputFileWriter::WriteFunction& writeFunction, int fd, const char* data,
                    qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = writeFunction
                                  ? writeFunction(fd, data + done, size_t(size - done), off_t(offset + done))
                                  : ::pwrite(fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && errno ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

int OutputFileWriter::Target::writeLocked(qint64 offset, const char* data, qint64 size)
{
    return writeAll(m_output->writeFunction, m_output->fd, data, size, offset);
}

// After the file's lock is let go: the handle may go with reset().
OutputFileWriter::Result OutputFileWriter::Target::finishWrite(int error, QString* errorText)
{
    if (error) {
        forget(m_key, m_output);
        if (errorText)
            *errorText = tr("Cannot write %1: %2").arg(m_key, QString::fromLocal8Bit(std::strerror(error)));
        reset();
        return WriteFailed;
    }
    m_output->lastUseMs = nowMs();
    return Written;
}

void OutputFileWriter::Target::endPart(int partsExpected)
{
    if (!m_output)
        return;
    if (partsExpected > 0 && m_output->parts.fetch_add(1) + 1 >= partsExpected)
        forget(m_key, m_output);
    reset();
}

OutputFileWriter::Result OutputFileWriter::writeAt(const QString& folder, const QString& name, qint64 offset,
                                                   const char* data, qint64 size, qint64 reserveBytes,
                                                   int partsExpected, QString* errorText)
{
    Target target;
    Result r = target.open(folder, name, reserveBytes, errorText);
    if (r == Written)
        r = target.write(offset, data, size, errorText);
    if (r == Written)
        target.endPart(partsExpected);
    return r;
}

OutputFileWriter::Result OutputFileWriter::writePieceAt(const QString& folder, const QString& name,
                                                        qint64 offset, const char* data, qint64 size,
                                                        qint64 reserveBytes, QString* errorText)
{
    Target target;
    Result r = target.open(folder, name, reserveBytes, errorText);
    if (r == Written)
        r = target.write(offset, data, size, errorText);
    return r;
}

int OutputFileWriter::writersAsleep()
{
    return asleepOnFile.load();
}

void OutputFileWriter::closeIdle(qint64 idleMs)
{
    const qint64 now = nowMs();
    QMutexLocker lock(&registryMutex);
    QHash<QString, Handle>& files = registry();
    for (auto it = files.begin(); it != files.end();) {
        if (idleMs <= 0 || now - it.value()->lastUseMs.load() >= idleMs)
            it = files.erase(it);
        else
            ++it;
    }
}

void OutputFileWriter::closeFile(const QString& folder, const QString& name)
{
    QMutexLocker lock(&registryMutex);
    registry().remove(folder + QLatin1Char('/') + name);
}

int OutputFileWriter::openFileCount()
{
    QMutexLocker lock(&registryMutex);
    return registry().size();
}

int OutputFileWriter::writeWholeAt(int fd, const char* data, qint64 size, qint64 offset)
{
    WriteFunction writeFunction;
    {
        QMutexLocker lock(&registryMutex);
        writeFunction = testWrite;
    }
    return writeAll(writeFunction, fd, data, size, offset);
}

void OutputFileWriter::setWriteFunctionForTests(WriteFunction write)
{
    QMutexLocker lock(&registryMutex);
    testWrite = std::move(write);
}
