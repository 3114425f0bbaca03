/*
 * Answers how much room a file system has, which mounts hold storage worth listing, and whether a
 * write failed for lack of room. Sizes for a folder come straight from statvfs, while the list of
 * volumes comes from Qt's view of the mounts. No call depends on an earlier one.
 */
#include "platform/DiskSpace.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

bool DiskSpace::query(const QString& folder, quint64& totalBytes, quint64& freeBytes)
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return false;
    // The folder's own file system, asked directly: looking up its mount
    // first (the mount table read and parsed) cost more than the answer,
    // every few seconds of an idle window.
    struct statvfs st;
    if (::statvfs(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0)
        return false;
    // Block counts are in units of f_frsize. Both factors are widened before multiplying, so
    // narrow fields cannot overflow: 1000 blocks of 4096 bytes give 4096000.
    totalBytes = quint64(st.f_blocks) * quint64(st.f_frsize);
    freeBytes = quint64(st.f_bavail) * quint64(st.f_frsize);  // what this user may use
    return true;
}

QStringList DiskSpace::volumeRoots()
{
    static const QSet<QByteArray> pseudo = {
            "proc",   "sysfs",       "devtmpfs", "devpts",     "tmpfs",   "cgroup", "cgroup2",   "securityfs",
            "pstore", "debugfs",     "tracefs",  "configfs",   "fusectl", "mqueue", "hugetlbfs", "bpf",
            "autofs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",    "ramfs",  "squashfs"};
    QStringList roots;
    const auto volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo& volume : volumes) {
        if (!volume.isValid() || !volume.isReady())
            continue;
        // A tmpfs counts as pseudo too, so a folder kept in memory is not listed.
        if (pseudo.contains(volume.fileSystemType()) || volume.bytesTotal() <= 0)
            continue;
        if (!roots.contains(volume.rootPath()))
            roots.append(volume.rootPath());
    }
    if (roots.isEmpty())
        roots.append(QStringLiteral("/"));
    roots.sort();
    return roots;
}

bool DiskSpace::isNoSpace(const QString& error, const QString& folder, quint64 needed)
{
    // The text match works only when error was worded in the same locale as strerror gives here;
    // otherwise the free space decides.
    for (int code : {ENOSPC, EDQUOT}) {
        if (!error.isEmpty() && error.contains(QString::fromLocal8Bit(std::strerror(code))))
            return true;
    }
    struct statvfs st;
    if (folder.isEmpty() || ::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return false;
    const quint64 freeBytes = quint64(st.f_bavail) * quint64(st.f_frsize);
    // A needed of 0 is raised to 1, as an unsigned count is never below 0 and a full disk would go
    // unnoticed.
    return freeBytes < std::max<quint64>(needed, 1);
}

QString DiskSpace::noSpaceText()
{
    return QString::fromLocal8Bit(std::strerror(ENOSPC));
}
