/*
 * Writes a folder's device and inode numbers to a small file and later checks that the file still
 * names that same folder. Both sides build the text with one helper, so the check is a plain byte
 * comparison. The calls that take no mark path use a fixed name inside the folder.
 */
#include "platform/FolderMark.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const FolderMark::kName = ".gravelwick-mark";

namespace {

QByteArray identity(const struct stat& st)
{
    // Device 2049 and inode 77 give "2049 77" and a newline. Two 64-bit numbers need at most 42
    // bytes, which fits the buffer in markMatches().
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + '\n';
}

bool ownFolder(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0 && S_ISDIR(st->st_mode) &&
           st->st_uid == ::geteuid();
}

QString inside(const QString& folder)
{
    return folder + QLatin1Char('/') + QLatin1String(FolderMark::kName);
}

}  // namespace

bool FolderMark::writeMark(const QString& folder, const QString& markPath)
{
    struct stat st;
    if (!ownFolder(folder, &st))
        return false;
    const QByteArray content = identity(st);
    const QByteArray path = QFile::encodeName(markPath);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    // The close comes first in the condition so that it runs after a short write too. Either
    // failure removes the partial mark.
    if (::close(fd) == 0 && written)
        return true;
    ::unlink(path.constData());
    return false;
}

bool FolderMark::markMatches(const QString& folder, const QString& markPath)
{
    struct stat st;
    if (!ownFolder(folder, &st))
        return false;
    // O_NONBLOCK keeps the open from hanging when a FIFO has the mark's name; the type is checked
    // only afterwards, on the open descriptor.
    const int fd =
            ::open(QFile::encodeName(markPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char buffer[64];
    struct stat markStat;
    ssize_t got = -1;
    // A file of 64 bytes or more is not read at all, so got stays -1 and the match fails.
    if (::fstat(fd, &markStat) == 0 && S_ISREG(markStat.st_mode) && markStat.st_uid == ::geteuid() &&
        markStat.st_size < qint64(sizeof buffer))
        got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A copy of a marked folder has another inode, so the mark copied along with it does not
    // match.
    return got > 0 && QByteArray(buffer, int(got)) == identity(st);
}

bool FolderMark::mark(const QString& folder)
{
    return writeMark(folder, inside(folder));
}

bool FolderMark::isMarked(const QString& folder)
{
    return markMatches(folder, inside(folder));
}

QStringList FolderMark::markedFolders(const QString& parent, const QString& prefix)
{
    QStringList marked;
    // An empty prefix would let every folder name through to the check.
    if (parent.isEmpty() || prefix.isEmpty())
        return marked;
    const QFileInfoList found = QDir(parent).entryInfoList(
            {prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& info : found) {
        if (isMarked(info.absoluteFilePath()))
            marked << info.absoluteFilePath();
    }
    return marked;
}
