#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A tmpfs of a few hundred KB or MB mounted on a fresh temporary folder, so a
// test meets a real full disk: filled to the byte, then given room again by a
// remount. Needs root (CI runs as root); mounted() is false otherwise and
// skipReason() says why.
class SmallFileSystem
{
public:
    // Mounted on a fresh temporary folder, or on the existing folder at;
    // inodes, when given, caps the files and folders it can hold.
    explicit SmallFileSystem(qint64 bytes, const QString& at = QString(), int inodes = 0)
        : mountPoint(at.isEmpty() ? dir.path() : at)
    {
        if (at.isEmpty() && !dir.isValid()) {
            reason = QStringLiteral("no temporary folder");
            return;
        }
        QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (inodes > 0)
            options += ",nr_inodes=" + QByteArray::number(inodes);
        if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, options.constData()) !=
            0) {
            reason = QStringLiteral("cannot mount a tmpfs (%1); the test needs root")
                             .arg(QString::fromLocal8Bit(strerror(errno)));
            return;
        }
        isMounted = true;
    }
    ~SmallFileSystem()
    {
        if (isMounted)
            ::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return isMounted; }
    QString skipReason() const { return reason; }
    QString path() const { return mountPoint; }
    QString filePath(const QString& name) const { return mountPoint + QLatin1Char('/') + name; }

    qint64 freeBytes() const
    {
        struct statvfs st;
        if (::statvfs(QFile::encodeName(mountPoint).constData(), &st) != 0)
            return -1;
        return qint64(st.f_bavail) * qint64(st.f_frsize);
    }

    // Fills the file system to the byte with a hidden filler file, leaving
    // keepFree bytes (rounded down to whole pages, as tmpfs counts) free.
    bool fill(qint64 keepFree = 0)
    {
        const QByteArray name = QFile::encodeName(filePath(QStringLiteral(".filler")));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(64 * 1024, 'f');
        qint64 chunk = block.size();
        while (chunk > 0) {
            const qint64 room = freeBytes() - keepFree;
            if (room <= 0 && keepFree > 0)
                break;
            const qint64 size = keepFree > 0 ? std::min(chunk, room) : chunk;
            const ssize_t n = ::write(fd, block.constData(), size_t(size));
            if (n < qint64(size))
                chunk /= 2;  // the last pages: smaller and smaller writes to the very byte
        }
        ::close(fd);
        return keepFree > 0 || freeBytes() == 0;
    }

    // Gives the room back: the filler goes and the file system grows.
    bool grow(qint64 bytes)
    {
        QFile::remove(filePath(QStringLiteral(".filler")));
        const QByteArray options = "size=" + QByteArray::number(bytes);
        return ::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", MS_REMOUNT,
                       options.constData()) == 0;
    }

private:
    QTemporaryDir dir;
    QString mountPoint;
    bool isMounted = false;
    QString reason;
};
