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

// The drive that holds a path already resolved: the longest mount point
// that is the path itself or one of its parents; touches no disk.
int holderOf(const QString& path, const QStringList& drives)
{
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

}  // namespace

int FreeSpaceGuard::driveOf(const QString& folder, const QStringList& drives)
{
    if (folder.trimmed().isEmpty())
        return -1;
    return holderOf(resolved(folder), drives);
}

FreeSpaceGuard::Measure FreeSpaceGuard::measure(const QString& path, bool folder, const SpaceQuery& query)
{
    Measure m;
    m.known = true;
    double total = 0;
    double free = 0;
    if (folder) {
        m.isDir = QFileInfo(path).isDir();
        m.resolved = resolved(path);
        m.readable = m.isDir && query && query(m.resolved, total, free);
    } else {
        m.readable = query && query(path, total, free);
    }
    if (m.readable) {
        m.totalKiB = total;
        m.freeKiB = free;
    }
    return m;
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
    return evaluate(
            drives, [&query](const QString& path, bool folder) { return measure(path, folder, query); },
            cacheFolder, downloadFolder, destinations, minimumMiB, programFolder);
}

FreeSpaceGuard::Result FreeSpaceGuard::evaluate(const QStringList& drives, const Lookup& lookup,
                                                const QString& cacheFolder, const QString& downloadFolder,
                                                const QStringList& destinations, quint32 minimumMiB,
                                                const QString& programFolder)
{
    Result result;
    // Only the drives whose space could be read take part, and those not
    // answered yet hold what lies on them until they do.
    QStringList considered;
    QList<bool> answered;
    QList<double> freeMiB;
    for (const QString& drive : drives) {
        const QString path = QFileInfo(drive).absoluteFilePath();
        const Measure m = lookup ? lookup(path, false) : Measure();
        if (m.known && !m.readable)
            continue;
        considered.append(path);
        answered.append(m.known);
        freeMiB.append(m.freeKiB / 1024.0);
        if (!m.known)
            continue;
        // A full volume keeps its label and its test: it is the one that
        // most needs them.
        DriveLabel label;
        label.path = path;
        label.colour = colourFor(m.freeKiB);
        label.freeKiB = m.freeKiB;
        result.labels.append(label);
    }

    // A folder is measured where it lies (its own file system, a tmpfs or a
    // mount the drive list left out included); only a folder not made yet
    // or that cannot be measured counts on the drive that holds it. One not
    // looked at yet is never short: its answer decides.
    auto shortOf = [&](const QString& folder, QString* where) {
        if (folder.trimmed().isEmpty() || !lookup)
            return false;
        const Measure m = lookup(folder, true);
        if (!m.known)
            return false;
        if (m.readable) {
            *where = m.resolved;
            return m.freeKiB / 1024.0 < double(minimumMiB);
        }
        const int drive = holderOf(m.resolved, considered);
        if (drive < 0 || !answered.at(drive) || !(freeMiB.at(drive) < double(minimumMiB)))
            return false;
        *where = considered.at(drive);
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
