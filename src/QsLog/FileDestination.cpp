#include "QsLog/FileDestination.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QsLogging {

FileDestination::FileDestination(const QString& filePath)
{
    // Log lines may carry server names and paths: the file is the user's only.
    // Opened by hand because QFile cannot give a mode at creation, and never
    // through a symbolic link. A file of that name is the log of a run that
    // started in the same second (a quick restart after a crash): its lines
    // are kept and this run's follow them.
    const QByteArray native = QFile::encodeName(filePath);
    const int opened = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                              S_IRUSR | S_IWUSR);
    if (opened < 0)
        return;
    // An older file keeps its mode; tighten it.
    if (::fchmod(opened, S_IRUSR | S_IWUSR) != 0) {
        ::close(opened);
        return;
    }
    fd = opened;
}

FileDestination::~FileDestination()
{
    if (fd >= 0)
        ::close(fd);
}

void FileDestination::output(const QString& message)
{
    if (fd < 0)
        return;
    QByteArray bytes = message.toUtf8();
    bytes += '\n';
    writeLines(bytes);
}

void FileDestination::outputLines(const QStringList& messages)
{
    if (fd < 0 || messages.isEmpty())
        return;
    QByteArray bytes;
    for (const QString& message : messages) {
        bytes += message.toUtf8();
        bytes += '\n';
    }
    writeLines(bytes);
}

void FileDestination::writeLines(const QByteArray& bytes)
{
    // Straight to the file, nothing held back: a buffered stream stops for
    // good at its first failed write and keeps every later line in memory,
    // so a disk that was full once would end the log for the whole run.
    // Lines that do not fit are lost; the ones after them land once there
    // is room again.
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (done == 0 || done == bytes.size())
        return;
    // Cut by the disk: whole lines stay, the torn end would run into the
    // next line, so it goes.
    const qint64 kept = bytes.lastIndexOf('\n', int(done - 1)) + 1;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= done - kept)
        (void)::ftruncate(fd, end - (done - kept));
}

}  // namespace QsLogging
