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

    // Whether a failed write came from a full disk: its error text is the
    // system's no-space or quota text, or the folder's file system has less
    // free than needed (a write cut short sets no error of its own).
    static bool isNoSpace(const QString& error, const QString& folder = QString(), quint64 needed = 1);
    // The system's text for a full disk.
    static QString noSpaceText();
};
