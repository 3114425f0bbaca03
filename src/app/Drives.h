#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// The volumes whose space can be read, listed once at start-up for the
// downloads panel's free-space check, and the space of one volume.
class Drives
{
public:
    // Total and free space, in KiB, of the volume holding path; false, with
    // the outputs untouched, when they cannot be read.
    static bool getDiskSpace(const QString& path, double& totalKiB, double& freeKiB);

    void refresh();
    QList<QFileInfo>& list() { return driveList; }

private:
    QList<QFileInfo> driveList;
};
