#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The free-space check of the cache, download, destination and program
// (queue records, journals, settings) folders: the
// space of each folder's own file system (the volume that holds it when it
// cannot be read), the label of every volume, and the first folder short of
// space. No widgets; the downloads panel shows the result.
class FreeSpaceGuard
{
public:
    enum class Shortage { None, Cache, Download, Program };

    struct DriveLabel
    {
        QString path;
        QString colour;  // "green", "orange" or "red"
        double freeKiB = 0;
    };

    struct Result
    {
        QList<DriveLabel> labels;
        Shortage shortage = Shortage::None;
        QString drive;    // the folder short of space, or the volume that holds it
        QString message;  // the text shown when the connections are paused
    };

    // Total and free space in KiB of the volume at a path; false when unreadable.
    using SpaceQuery = std::function<bool(const QString& path, double& totalKiB, double& freeKiB)>;

    // drives: the mount points, in the order their labels are shown;
    // destinations: the default destination first, then the watched folders';
    // programFolder: where the queue records live (a full one cannot save the queue).
    static Result check(const QStringList& drives, const SpaceQuery& query, const QString& cacheFolder,
                        const QString& downloadFolder, const QStringList& destinations, quint32 minimumMiB,
                        const QString& programFolder = QString());

    // The drive (index into drives) that holds a folder: the longest mount
    // point that is the folder itself or one of its parents; -1 when none.
    static int driveOf(const QString& folder, const QStringList& drives);

    static QString colourFor(double freeKiB);

    // A shortage pauses only while data flows and nothing is paused yet.
    static bool shouldPause(const Result& result, quint64 totalSpeed, int connections, bool paused);

private:
    FreeSpaceGuard() = delete;
};
