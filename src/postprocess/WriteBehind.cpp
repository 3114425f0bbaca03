/*
 * Starts writing a growing file to disk in steps of at least kWindow bytes, so that less is left
 * for the final sync to wait for. Only sync() and syncFile() report whether the data got there.
 */
#include "postprocess/WriteBehind.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void WriteBehind::begin(int fd, qint64 start)
{
    file = fd;
    handed = start;
    written = start;
}

void WriteBehind::writtenTo(qint64 end)
{
    if (file < 0 || end <= written)
        return;
    written = end;
    if (written - handed >= kWindow)
        startRest();
}

void WriteBehind::startRest()
{
    // Only a head start: whatever fails here fails the sync again.
    if (file >= 0 && written > handed)
        ::sync_file_range(file, handed, written - handed, SYNC_FILE_RANGE_WRITE);
    handed = written;
}

int WriteBehind::sync(int fd)
{
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int WriteBehind::syncFile(const QString& path)
{
    // O_NOFOLLOW makes a link in the last path component fail to open instead of syncing its
    // target.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = sync(fd);
    ::close(fd);
    return error;
}
