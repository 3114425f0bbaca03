/*
 * Lets one process at a time claim a data folder, by holding a lock on a file inside it. The lock
 * lasts as long as the descriptor in fd stays open, so it ends with this object or the process.
 */
#include "platform/DataFolderLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

DataFolderLock::~DataFolderLock()
{
    if (fd >= 0)
        ::close(fd);
}

DataFolderLock::Result DataFolderLock::acquire(const QString& dataFolder)
{
    // Already held: a repeated call succeeds without looking at the folder it is given.
    if (fd >= 0)
        return Locked;
    if (!QDir().mkpath(dataFolder)) {
        error = QStringLiteral("Cannot create the folder %1").arg(dataFolder);
        return Failed;
    }
    const QByteArray path = QFile::encodeName(QDir(dataFolder).filePath(lockFileName()));
    // Never follows a link planted at the name; owner-only like the folder.
    const int opened = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0) {
        error = QStringLiteral("Cannot open %1: %2")
                        .arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(errno)));
        return Failed;
    }
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, because close() may change errno.
        const int cause = errno;
        ::close(opened);
        if (cause == EWOULDBLOCK)
            return HeldByAnother;
        error = QStringLiteral("Cannot lock %1: %2")
                        .arg(QFile::decodeName(path), QString::fromLocal8Bit(strerror(cause)));
        return Failed;
    }
    fd = opened;
    return Locked;
}
