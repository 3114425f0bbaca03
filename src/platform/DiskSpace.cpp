#include "platform/DiskSpace.h"

#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

bool DiskSpace::query(const QString& folder, quint64& totalBytes, quint64& freeBytes)
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return false;
    const QStorageInfo storage(info.absoluteFilePath());
    if (!storage.isValid() || !storage.isReady())
        return false;
    const qint64 total = storage.bytesTotal();
    const qint64 available = storage.bytesAvailable();  // what this user may use
    if (total < 0 || available < 0)
        return false;
    totalBytes = quint64(total);
    freeBytes = quint64(available);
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
