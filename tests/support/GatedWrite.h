#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>
#include <QtGlobal>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

// The output files' positioned write as a test plays it (install function()
// with OutputFileWriter::setWriteFunctionForTests): a write starting at the
// held offset waits at a gate until the test opens it, so the file stays
// busy meanwhile; writes touching a failing range fail with an errno, or
// stop short; every write that reaches the file is logged.
class GatedWrite
{
public:
    struct Call
    {
        qint64 offset;
        qint64 size;
    };

    // The next write starting at offset waits for open() (10 s at most, so
    // a broken test cannot hang).
    void holdAt(qint64 offset)
    {
        QMutexLocker lock(&m_mutex);
        m_heldOffset = offset;
        m_open = false;
    }
    // True once a write waits at the gate.
    bool waitUntilHeld(int ms)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_waiting)
            m_changed.wait(&m_mutex, ulong(ms));
        return m_waiting;
    }
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        m_changed.wakeAll();
    }
    // Writes touching [from, to) fail with error; error 0 cuts them short
    // (half is written, then nothing).
    void failRange(qint64 from, qint64 to, int error)
    {
        QMutexLocker lock(&m_mutex);
        m_failFrom = from;
        m_failTo = to;
        m_failError = error;
    }
    QList<Call> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

    std::function<ssize_t(int, const void*, size_t, off_t)> function()
    {
        return [this](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
            QMutexLocker lock(&m_mutex);
            if (qint64(offset) == m_heldOffset && !m_open) {
                m_waiting = true;
                m_changed.wakeAll();
                while (!m_open)
                    if (!m_changed.wait(&m_mutex, 10000))
                        break;
                m_waiting = false;
                m_heldOffset = -1;
            }
            if (qint64(offset) < m_failTo && qint64(offset) + qint64(size) > m_failFrom) {
                if (m_failError) {
                    errno = m_failError;
                    return -1;
                }
                if (m_cut.contains(qint64(offset)))
                    return 0;
                m_cut.append(qint64(offset) + qint64(size / 2));
                size /= 2;
            }
            m_calls.append(Call{qint64(offset), qint64(size)});
            lock.unlock();
            return ::pwrite(fd, data, size, offset);
        };
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    qint64 m_heldOffset = -1;
    bool m_open = false;
    bool m_waiting = false;
    qint64 m_failFrom = 0;
    qint64 m_failTo = 0;
    int m_failError = 0;
    QList<qint64> m_cut;  // where a cut-short write ended
    QList<Call> m_calls;
};
