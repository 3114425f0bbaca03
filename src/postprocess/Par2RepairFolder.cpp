/*
 * Takes a snapshot of a folder's regular files and reads them through descriptors opened on
 * demand. The device and inode noted by list() let a caller tell later whether a path still names
 * the same file. open() changes the entry without a lock, whereas readAt() moves no file position,
 * so threads may share a descriptor once it is open.
 */
#include "postprocess/Par2RepairFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isVolumeName(const QString& name)
{
    return name.endsWith(QLatin1String(".par2"), Qt::CaseInsensitive);
}

}  // namespace

Par2RepairFolder::~Par2RepairFolder()
{
    for (File& f : files) {
        if (f.fd >= 0)
            ::close(f.fd);
    }
}

void Par2RepairFolder::list(const QDir& folder, const QString& indexPath)
{
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        File f;
        f.name = name;
        f.path = folder.absoluteFilePath(name);
        struct stat st;
        // lstat looks at a link itself, so links fail the regular-file test.
        if (::lstat(QFile::encodeName(f.path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        f.size = st.st_size;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.isVolume = isVolumeName(name);
        if (f.path == indexPath) {
            index = static_cast<int>(files.size());
            f.isVolume = true;
        }
        byName.insert(name, static_cast<int>(files.size()));
        files.push_back(f);
    }
}

bool Par2RepairFolder::open(int i)
{
    File& f = files[static_cast<size_t>(i)];
    // A failed open leaves -1, so a later call tries again.
    if (f.fd < 0)
        f.fd = ::open(QFile::encodeName(f.path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return f.fd >= 0;
}

bool Par2RepairFolder::readAt(int fd, void* buffer, size_t size, qint64 offset)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before size bytes were read.
        if (got <= 0)
            return false;
        p += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}
