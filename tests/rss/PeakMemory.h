#pragma once

#include <QByteArray>
#include <QFile>

// The process's peak memory as Linux keeps it: read (KiB), and reset to what
// is in use now, so a test sees the peak of one step.
namespace PeakMemory {

inline bool reset()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

inline qint64 kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

}  // namespace PeakMemory
