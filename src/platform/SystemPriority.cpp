#include "platform/SystemPriority.h"

#include <QDir>

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool SystemPriority::niceValueFor(QThread::Priority priority, int* nice)
{
    switch (priority) {
    case QThread::HighestPriority:
        *nice = -10;
        return true;  // high class
    case QThread::HighPriority:
        *nice = -5;
        return true;  // above normal
    case QThread::NormalPriority:
        *nice = 0;
        return true;
    case QThread::LowPriority:
        *nice = 10;
        return true;  // below normal
    default:
        return false;
    }
}

bool SystemPriority::setProcessPriority(QThread::Priority priority)
{
    int nice = 0;
    if (!niceValueFor(priority, &nice))
        return false;
    bool ok = true;
    const QStringList tasks =
            QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
    // The main thread's value is the process's. A thread set apart from it
    // (the picture wall's decoders run below the window) keeps its distance,
    // as a thread's priority stays relative to its process's class.
    errno = 0;
    const int reference = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    const bool relative = errno == 0;
    for (const QString& task : tasks) {
        bool isNumber = false;
        const long tid = task.toLong(&isNumber);
        if (!isNumber)
            continue;
        int target = nice;
        if (relative) {
            errno = 0;
            const int current = ::getpriority(PRIO_PROCESS, id_t(tid));
            if (errno == ESRCH)
                continue;
            if (errno == 0)
                target = qBound(-20, nice + current - reference, 19);
        }
        // A thread that ended meanwhile is no failure.
        if (::setpriority(PRIO_PROCESS, id_t(tid), target) != 0 && errno != ESRCH)
            ok = false;
    }
    return ok;
}

int SystemPriority::threadNiceValue(long threadId)
{
    if (threadId == 0)
        threadId = long(::syscall(SYS_gettid));
    errno = 0;
    return ::getpriority(PRIO_PROCESS, id_t(threadId));
}

bool SystemPriority::lowerCallingThread(int steps)
{
    const long tid = long(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0)
        return false;
    return ::setpriority(PRIO_PROCESS, id_t(tid), qMin(19, now + qMax(0, steps))) == 0;
}
