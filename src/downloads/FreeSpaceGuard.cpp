#include "downloads/FreeSpaceGuard.h"

#include "engine/ReservationGuard.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Absolute, cleaned, and with links resolved where the path exists, so a
// folder reached through a link counts on the volume that really holds it.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

bool lacksSpace(int drive, const QList<double>& freeMiB, quint32 minimumMiB)
{
    return drive >= 0 && freeMiB.at(drive) < double(minimumMiB);
}

}  // namespace

int FreeSpaceGuard::driveOf(const QString& folder, const QStringList& drives)
{
    if (folder.trimmed().isEmpty())
        return -1;
    const QString path = resolved(folder);
    int best = -1;
    int bestLength = -1;
    for (int i = 0; i < drives.size(); ++i) {
        const QString mount = QDir::cleanPath(QFileInfo(drives.at(i)).absoluteFilePath());
        // "/home" holds "/home" and "/home/x", never "/home2/x".
        const bool holds = mount == path ||
                           (path.startsWith(mount) &&
                            (mount.endsWith(QLatin1Char('/')) || path.at(mount.size()) == QLatin1Char('/')));
        if (holds && mount.size() > bestLength) {
            best = i;
            bestLength = mount.size();
        }
    }
    return best;
}

QString FreeSpaceGuard::colourFor(double freeKiB)
{
    const double gib = freeKiB / (1024.0 * 1024.0);
    if (gib >= 10.0)
        return QStringLiteral("green");
    if (gib >= 2.0)
        return QStringLiteral("orange");
    return QStringLiteral("red");
}

FreeSpaceGuard::Result FreeSpaceGuard::check(const QStringList& drives, const SpaceQuery& query,
                                             const QString& cacheFolder, const QString& downloadFolder,
                                             const QStringList& destinations, quint32 minimumMiB,
                                             const QString& programFolder)
{
    Result result;
    // Only the drives whose space could be read take part.
    QStringList readable;
    QList<double> freeMiB;
    for (const QString& drive : drives) {
        const QString path = QFileInfo(drive).absoluteFilePath();
        double total = 0;
        double free = 0;
        if (!query || !query(path, total, free))
            continue;
        // A full volume keeps its label and its test: it is the one that
        // most needs them.
        DriveLabel label;
        label.path = path;
        label.colour = colourFor(free);
        label.freeKiB = free;
        result.labels.append(label);
        readable.append(path);
        freeMiB.append(free / 1024.0);
    }

    // A folder is measured where it lies (its own file system, a tmpfs or a
    // mount the drive list left out included); only a folder not made yet
    // or that cannot be measured counts on the drive that holds it.
    auto shortOf = [&](const QString& folder, QString* where) {
        if (folder.trimmed().isEmpty())
            return false;
        const QString measured = QFileInfo(folder).isDir() ? resolved(folder) : QString();
        double total = 0;
        double free = 0;
        if (!measured.isEmpty() && query && query(measured, total, free)) {
            *where = measured;
            return free / 1024.0 < double(minimumMiB);
        }
        const int drive = driveOf(folder, readable);
        if (!lacksSpace(drive, freeMiB, minimumMiB))
            return false;
        *where = readable.at(drive);
        return true;
    };
    QString where;
    if (shortOf(cacheFolder, &where)) {
        result.shortage = Shortage::Cache;
    } else if (shortOf(downloadFolder, &where)) {
        result.shortage = Shortage::Download;
    } else {
        for (const QString& destination : destinations) {
            if (shortOf(destination, &where)) {
                result.shortage = Shortage::Download;
                break;
            }
        }
    }
    if (result.shortage == Shortage::None && shortOf(programFolder, &where))
        result.shortage = Shortage::Program;
    if (result.shortage == Shortage::None)
        return result;
    result.drive = where;
    const ReservationGuard::Folder kind = result.shortage == Shortage::Cache ? ReservationGuard::Folder::Cache
                                          : result.shortage == Shortage::Program
                                                  ? ReservationGuard::Folder::Program
                                                  : ReservationGuard::Folder::Download;
    result.message = ReservationGuard::shortageMessage(kind, result.drive, minimumMiB);
    return result;
}

bool FreeSpaceGuard::shouldPause(const Result& result, quint64 totalSpeed, int connections, bool paused)
{
    return result.shortage != Shortage::None && totalSpeed != 0 && connections > 0 && !paused;
}
