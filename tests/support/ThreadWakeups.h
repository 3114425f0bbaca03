#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPair>
#include <QString>

#include <sys/syscall.h>
#include <unistd.h>

// Wake-ups (voluntary and forced context switches, as Linux counts them in
// /proc) of this process's threads: a thread that sleeps until it has work
// adds none, one that polls adds one per poll.
namespace ThreadWakeups {

// Voluntary switches alone count the times a thread went to sleep; a
// busy machine's preemptions add forced ones.
inline qint64 switchesOfTask(const QString& taskFolder, bool voluntaryOnly = false)
{
    QFile status(taskFolder + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    qint64 total = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:") ||
            (!voluntaryOnly && line.startsWith("nonvoluntary_ctxt_switches:")))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    return total;
}

// Of the threads named name (Linux cuts a thread's name to 15 characters);
// -1 when there is none.
inline qint64 ofThreadsNamed(const QByteArray& name, bool voluntaryOnly = false)
{
    qint64 total = -1;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name.left(15))
            continue;
        const qint64 n = switchesOfTask(tasks.filePath(task), voluntaryOnly);
        if (n >= 0)
            total = qMax<qint64>(total, 0) + n;
    }
    return total;
}

// Of every thread of this process.
inline qint64 ofProcess()
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        total += qMax<qint64>(0, switchesOfTask(tasks.filePath(task)));  // a thread may just have ended
    return total;
}

// Per thread (id and name) of every thread but the calling one.
struct Snapshot
{
    QHash<QString, QPair<QByteArray, qint64>> threads;

    static Snapshot ofOtherThreads()
    {
        Snapshot s;
        const QString self = QString::number(long(syscall(SYS_gettid)));
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (task == self)
                continue;
            QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
            if (!comm.open(QIODevice::ReadOnly))
                continue;
            const qint64 n = switchesOfTask(tasks.filePath(task));
            if (n >= 0)
                s.threads.insert(task, qMakePair(comm.readAll().trimmed(), n));
        }
        return s;
    }

    // Wake-ups since earlier, threads started since counted whole; the
    // busiest threads named in text.
    qint64 since(const Snapshot& earlier, QString* text = nullptr) const
    {
        qint64 total = 0;
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            const qint64 d =
                    it->second - earlier.threads.value(it.key(), qMakePair(QByteArray(), qint64(0))).second;
            total += d;
            if (text && d > 0)
                *text += QStringLiteral("%1 %2; ").arg(QString::fromLatin1(it->first)).arg(d);
        }
        return total;
    }
};

}  // namespace ThreadWakeups
