#pragma once

#include <QString>
#include <QStringList>

// Size and free space of the volume that holds a folder, without touching
// the process's current folder.
class DiskSpace
{
public:
    // false when the folder does not exist or its volume cannot be read;
    // the outputs are then left as they were.
    static bool query(const QString& folder, quint64& totalBytes, quint64& freeBytes);

    // Root paths of the mounted volumes that hold real storage (pseudo file
    // systems such as proc or sysfs left out), sorted by path.
    static QStringList volumeRoots();
};
