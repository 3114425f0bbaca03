/*
 * Turns each request into a Job on one queue, which a single thread takes over whole and carries
 * out in order without holding the lock. The counters asked and finished, compared under that
 * lock, tell callers how far the writer has come. Within a batch, appends keep their files open,
 * while any other kind of job first syncs and closes them, so the order on disk follows the order
 * of asking. Failures are gathered for takeErrors, and files with a gap are remembered in refused.
 */
#include "engine/RecordWriter.h"

#include "engine/RecordFile.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One write may take only part of the data: of 100 bytes the first call may take 60, and the loop
// goes on with the other 40. On failure errno is left for the caller's message.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the error text.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

// The thread is the last member declared, so the mutex, queue and counters exist before run()
// touches them.
RecordWriter::RecordWriter() : thread([this] { run(); }) {}

RecordWriter::~RecordWriter()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    work.notify_all();
    thread.join();
}

void RecordWriter::push(Job job)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.push_back(std::move(job));
        // Raised under the same lock as the push, so a ticket read after asking covers this job.
        ++asked;
    }
    work.notify_one();
}

void RecordWriter::append(const QString& path, const QByteArray& bytes, bool fresh)
{
    Job job;
    job.path = path;
    job.data = bytes;
    job.fresh = fresh;
    push(std::move(job));
}

void RecordWriter::replace(const QString& path, const QByteArray& data, const QString& backup,
                           const QStringList& removeAfter, quint64 owner)
{
    Job job;
    job.whole = true;
    job.owner = owner;
    job.path = path;
    job.data = data;
    job.backup = backup;
    job.removeAfter = removeAfter;
    push(std::move(job));
}

void RecordWriter::remove(const QStringList& paths)
{
    Job job;
    job.removal = true;
    job.removeAfter = paths;
    push(std::move(job));
}

void RecordWriter::remove(std::function<QStringList()> names)
{
    if (!names)
        return;
    Job job;
    job.removal = true;
    job.names = std::move(names);
    push(std::move(job));
}

void RecordWriter::removeOnceRecorded(const QStringList& paths, quint64 owner)
{
    // In writeBatch owner 0 means no owner, and the files would be removed at once instead of
    // waiting.
    if (paths.isEmpty() || owner == 0)
        return;
    Job job;
    job.removal = true;
    job.removeAfter = paths;
    job.owner = owner;
    push(std::move(job));
}

void RecordWriter::recordLanded(quint64 owner)
{
    if (owner == 0)
        return;
    Job job;
    job.landed = true;
    job.owner = owner;
    push(std::move(job));
}

void RecordWriter::releaseOwner(quint64 owner)
{
    if (owner == 0)
        return;
    Job job;
    job.release = true;
    job.owner = owner;
    push(std::move(job));
}

void RecordWriter::perform(std::function<void()> task)
{
    // A job with no task would fall through the tests in writeBatch to the append branch, with an
    // empty path.
    if (!task)
        return;
    Job job;
    job.task = std::move(task);
    push(std::move(job));
}

bool RecordWriter::lastWriteFailed(const QString& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    return failedWhole.contains(path);
}

QString RecordWriter::lastWriteError(const QString& path) const
{
    std::lock_guard<std::mutex> guard(lock);
    return failedWhole.value(path);
}

// The target is fixed on entry, so writes asked for later don't prolong the wait. A task must not
// call this: its own batch is counted only after the task returns.
void RecordWriter::flush()
{
    std::unique_lock<std::mutex> guard(lock);
    const quint64 target = asked;
    done.wait(guard, [&] { return finished >= target; });
}

// The result is that of the condition itself, so a timeout of 0 merely asks whether everything is
// done.
bool RecordWriter::flush(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    const quint64 target = asked;
    return done.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return finished >= target; });
}

bool RecordWriter::idle() const
{
    std::lock_guard<std::mutex> guard(lock);
    return finished == asked;
}

quint64 RecordWriter::ticket() const
{
    std::lock_guard<std::mutex> guard(lock);
    return asked;
}

quint64 RecordWriter::written() const
{
    std::lock_guard<std::mutex> guard(lock);
    return finished;
}

void RecordWriter::setWrittenListener(std::function<void(quint64)> listener)
{
    std::unique_lock<std::mutex> guard(lock);
    // A listener that calls this from within itself would wait forever for its own end.
    done.wait(guard, [this] { return !listenerRunning; });
    writtenListener = std::move(listener);
}

QList<QPair<QString, QString>> RecordWriter::takeErrors()
{
    std::lock_guard<std::mutex> guard(lock);
    QList<QPair<QString, QString>> out;
    out.swap(errors);
    return out;
}

quint64 RecordWriter::syncCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return syncs;
}

quint64 RecordWriter::recordCount() const
{
    std::lock_guard<std::mutex> guard(lock);
    return wholeWrites;
}

void RecordWriter::removeOwed(quint64 owner)
{
    // take() drops the entry, so a file that can't be removed is reported once and not tried
    // again. A missing file counts as removed.
    for (const QString& owed : owedRemovals.take(owner)) {
        if (::unlink(QFile::encodeName(owed).constData()) != 0 && errno != ENOENT)
            fail(owed, QStringLiteral("Cannot remove %1: %2").arg(owed, errnoText(errno)));
    }
}

// Takes the lock itself, and the mutex is not recursive, so callers must not hold it.
void RecordWriter::fail(const QString& path, const QString& error)
{
    std::lock_guard<std::mutex> guard(lock);
    errors.append(qMakePair(path, error));
}

void RecordWriter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        work.wait(guard, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return;  // stopping, and everything asked for is written
        // Jobs pushed while this batch is written go to the emptied queue and form the next one.
        std::deque<Job> jobs;
        jobs.swap(queue);
        const quint64 count = jobs.size();
        guard.unlock();
        writeBatch(jobs);
        guard.lock();
        // Counted only after writeBatch has synced its files, and all at once: with 7 finished, a
        // batch of 3 moves the count straight to 10. Failed jobs count too.
        finished += count;
        done.notify_all();
        if (writtenListener) {
            // Called without the lock: the listener may take locks of its
            // own that are held while writes are asked for.
            const std::function<void(quint64)> listener = writtenListener;
            const quint64 now = finished;
            listenerRunning = true;
            guard.unlock();
            listener(now);
            guard.lock();
            listenerRunning = false;
            // Wakes a setWrittenListener that waits for the listener to end.
            done.notify_all();
        }
    }
}

void RecordWriter::writeBatch(std::deque<Job>& jobs)
{
    // Files appended to in this batch, each synced once at its end.
    QHash<QString, int> open;
    quint64 synced = 0;
    // Syncs and closes the files appended to so far. Emptying the map makes a later append open
    // its path anew, which matters once a rename or removal has put another file, or none, there.
    auto settle = [&] {
        for (auto it = open.cbegin(); it != open.cend(); ++it) {
            if (::fdatasync(it.value()) != 0) {
                fail(it.key(), QStringLiteral("Cannot write %1: %2").arg(it.key(), errnoText(errno)));
                refused.insert(it.key());
            }
            ::close(it.value());
            ++synced;
        }
        open.clear();
    };

    for (Job& job : jobs) {
        if (job.task) {
            settle();
            job.task();
            continue;
        }
        if (job.landed || job.release) {
            settle();
            if (job.landed) {
                recordedOwners.insert(job.owner);
            } else {
                // Left the queue: nothing of it is kept any more.
                recordedOwners.remove(job.owner);
                // A removeOnceRecorded that arrives after this no longer waits for a record.
                goneOwners.insert(job.owner);
            }
            removeOwed(job.owner);
            continue;
        }
        if (job.removal) {
            settle();
            // Called only now, after the earlier jobs, so the names can depend on how those writes
            // ended.
            if (job.names)
                job.removeAfter = job.names();
            // For owner 7 with no record landed, the paths are kept under 7 until a replace,
            // recordLanded or releaseOwner for 7 comes through.
            if (job.owner != 0 && !recordedOwners.contains(job.owner) && !goneOwners.contains(job.owner)) {
                // All there is of it until a record of it lands.
                owedRemovals[job.owner] += job.removeAfter;
                continue;
            }
            for (const QString& path : qAsConst(job.removeAfter)) {
                if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
                    fail(path, QStringLiteral("Cannot remove %1: %2").arg(path, errnoText(errno)));
                    // A file that stays keeps its marks in refused and failedWhole.
                    continue;
                }
                // Gone: whatever comes for it next starts afresh.
                refused.remove(path);
                std::lock_guard<std::mutex> guard(lock);
                failedWhole.remove(path);
            }
            continue;
        }
        if (job.whole) {
            // Appends asked for before it are on disk first.
            settle();
            QString error;
            if (!RecordFile::write(job.path, job.data, &error)) {
                fail(job.path, error);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    failedWhole.insert(job.path, error);
                }
                for (const QString& other : qAsConst(job.removeAfter))
                    refused.insert(other);
                // The owner's latest state is not on disk, so removals asked for from here on wait
                // for its next record.
                if (job.owner != 0)
                    recordedOwners.remove(job.owner);
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                failedWhole.remove(job.path);
            }
            if (!job.backup.isEmpty() && !RecordFile::copy(job.path, job.backup, &error)) {
                // An older backup would bring back an older state.
                QFile::remove(job.backup);
            }
            // Only after the record is in place: a crash before this leaves the old log beside it,
            // not a loss of both.
            for (const QString& other : qAsConst(job.removeAfter)) {
                QFile::remove(other);
                refused.remove(other);
            }
            // What waited for a record of it to land (a handed-over NZB file).
            if (job.owner != 0) {
                recordedOwners.insert(job.owner);
                removeOwed(job.owner);
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                ++wholeWrites;
            }
            continue;
        }
        // Skipped without a new error, since the failure that caused the refusal was already
        // reported.
        if (refused.contains(job.path))
            continue;  // a gap before it: only a whole record mends that
        int fd = open.value(job.path, -1);
        if (fd < 0) {
            fd = ::open(QFile::encodeName(job.path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
            if (fd < 0) {
                fail(job.path, QStringLiteral("Cannot write %1: %2").arg(job.path, errnoText(errno)));
                refused.insert(job.path);
                continue;
            }
            open.insert(job.path, fd);
        }
        // The file is open with O_APPEND, so the next write starts at the new end, byte 0.
        if (job.fresh && ::ftruncate(fd, 0) != 0) {
            fail(job.path, QStringLiteral("Cannot write %1: %2").arg(job.path, errnoText(errno)));
            refused.insert(job.path);
            continue;
        }
        struct stat before;
        // The size to go back to: if a log of 400 bytes takes 20 bytes of an entry before the disk
        // is full, it is cut from 420 to 400.
        const bool sized = ::fstat(fd, &before) == 0;
        if (!writeAll(fd, job.data.constData(), job.data.size())) {
            // Saved first, as ftruncate may overwrite errno.
            const int error = errno;
            // The cut-short entry is taken back where it can be (replay stops
            // at one anyway); either way nothing more goes to this log until
            // a whole record takes its place.
            const bool takenBack = sized && ::ftruncate(fd, before.st_size) == 0;
            refused.insert(job.path);
            fail(job.path, QStringLiteral("Cannot write %1: %2%3")
                                   .arg(job.path, errnoText(error),
                                        takenBack ? QString() : QStringLiteral(" (left cut short)")));
        }
    }
    // Appends at the end of the batch have no later job to sync them, and run() is about to count
    // them as done.
    settle();
    std::lock_guard<std::mutex> guard(lock);
    syncs += synced;
}
