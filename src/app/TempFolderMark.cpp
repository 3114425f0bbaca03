#include "app/TempFolderMark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SafeRemove.h"

namespace {

const QLatin1String kMarkerSuffix(".gravelwick");

QByteArray identity(const struct stat& st)
{
    return QByteArray::number(quint64(st.st_dev)) + ' ' + QByteArray::number(quint64(st.st_ino)) + '\n';
}

bool ownFolder(const QString& path, struct stat& st)
{
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

// The marker's content when it is a regular file of this user; empty otherwise.
QByteArray readMarker(const QString& path)
{
    const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return QByteArray();
    QByteArray content;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 64) {
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0)
            content = QByteArray(buffer, int(got));
    }
    ::close(fd);
    return content;
}

}  // namespace

bool TempFolderMark::isNumberedName(const QString& name)
{
    static const QRegularExpression numbered(QStringLiteral("^(Preview|Extract)[0-9]+$"));
    return numbered.match(name).hasMatch();
}

QString TempFolderMark::markerPath(const QString& folder)
{
    const QFileInfo info(QDir::cleanPath(folder));
    return info.path() + QStringLiteral("/.") + info.fileName() + kMarkerSuffix;
}

bool TempFolderMark::mark(const QString& folder)
{
    struct stat st;
    if (!ownFolder(folder, st))
        return false;
    const QByteArray content = identity(st);
    const QString marker = markerPath(folder);
    const int fd = ::open(QFile::encodeName(marker).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    const bool closed = ::close(fd) == 0;
    if (written && closed)
        return true;
    ::unlink(QFile::encodeName(marker).constData());
    return false;
}

void TempFolderMark::unmark(const QString& folder)
{
    const QString marker = markerPath(folder);
    struct stat st;
    if (::lstat(QFile::encodeName(marker).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
        ::unlink(QFile::encodeName(marker).constData());
}

bool TempFolderMark::isProgramMade(const QString& folder)
{
    if (!isNumberedName(QFileInfo(QDir::cleanPath(folder)).fileName()))
        return false;
    struct stat st;
    if (!ownFolder(folder, st))
        return false;
    return readMarker(markerPath(folder)) == identity(st);
}

void TempFolderMark::removeProgramFolders(const QString& base)
{
    const QDir dir(base);
    if (base.isEmpty() || !dir.exists())
        return;
    const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString folder = dir.filePath(name);
        if (isProgramMade(folder) && SafeRemove::removeTree(folder))
            unmark(folder);
    }
    // Markers whose folder is already gone.
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(kMarkerSuffix))
            continue;
        const QString folderName = name.mid(1, name.size() - 1 - kMarkerSuffix.size());
        const QString folder = dir.filePath(folderName);
        struct stat st;
        if (isNumberedName(folderName) && ::lstat(QFile::encodeName(folder).constData(), &st) != 0 &&
            errno == ENOENT)
            unmark(folder);
    }
}
