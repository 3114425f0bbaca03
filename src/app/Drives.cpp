/*
 * Turns the byte counts of a disk space query into KiB and lists the volumes that answer one.
 */
#include "app/Drives.h"

#include <QStringList>

#include "platform/DiskSpace.h"

bool Drives::getDiskSpace(const QString& path, double& totalKiB, double& freeKiB)
{
    quint64 total = 0;
    quint64 available = 0;
    if (!DiskSpace::query(path, total, available))
        return false;
    // Divided as double, so 1536 bytes give 1.5 KiB.
    totalKiB = double(total) / 1024.0;
    freeKiB = double(available) / 1024.0;
    return true;
}

void Drives::refresh()
{
    QList<QFileInfo> drives;
    const QStringList roots = DiskSpace::volumeRoots();
    for (const QString& root : roots) {
        double total = 0;
        double available = 0;
        // Only the success counts here; the sizes are dropped.
        if (getDiskSpace(root, total, available))
            drives.append(QFileInfo(root));
    }
    driveList = drives;
}
