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

    // What one look at a drive or a folder found.
    struct Measure
    {
        bool known = false;  // false until the first look has answered
        bool readable = false;
        double totalKiB = 0;
        double freeKiB = 0;
        bool isDir = false;  // folders: the folder exists
        QString resolved;    // folders: absolute, links resolved where it exists
    };
    // The disk work of one look: stats the path and asks query (a folder on
    // its own file system when it exists). May wait as long as the mount does.
    static Measure measure(const QString& path, bool folder, const SpaceQuery& query);
    // The latest look at a path; touches no disk.
    using Lookup = std::function<Measure(const QString& path, bool folder)>;

    // drives: the mount points, in the order their labels are shown;
    // destinations: the default destination first, then the watched folders';
    // programFolder: where the queue records live (a full one cannot save the queue).
    static Result check(const QStringList& drives, const SpaceQuery& query, const QString& cacheFolder,
                        const QString& downloadFolder, const QStringList& destinations, quint32 minimumMiB,
                        const QString& programFolder = QString());
    // The same from looks taken before: a drive not looked at yet has no
    // label, and a folder not looked at yet (or lying on such a drive) is
    // never short.
    static Result evaluate(const QStringList& drives, const Lookup& lookup, const QString& cacheFolder,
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
