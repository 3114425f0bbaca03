#include "app/UtilsFilesFolders.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <memory>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDir::Filters kListing = QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot;

bool lstatPath(const QString& path, struct stat* st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// True when both paths exist and lead to the same inode (links followed).
bool sameFile(const QString& a, const QString& b)
{
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 ||
        ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool UtilsFilesFolders::copyFile(const QString& source, const QString& destination)
{
    if (source == destination)
        return true;
    const QFileInfo destinationInfo(destination);
    if (QFileInfo(source).absoluteFilePath() == destinationInfo.absoluteFilePath())
        return true;
    // Hard links, symbolic links and differently spelt paths to one file:
    // replacing the destination would destroy the source.
    if (sameFile(source, destination))
        return true;

    const QString folder = destinationInfo.absolutePath();
    QDir().mkpath(folder);

    struct stat st;
    // Only ever replace a regular file or a link; never a device or a folder.
    if (lstatPath(destination, &st) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return false;
    QByteArray tempName;
    const int fd = createTemporaryAt(folderFd, &tempName);
    if (fd < 0) {
        ::close(folderFd);
        return false;
    }
    QFile out;
    bool ok = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!ok)
        ::close(fd);

    const std::unique_ptr<char[]> buffer(new char[copyBlockSize]);
    while (ok) {
        const qint64 got = in.read(buffer.get(), copyBlockSize);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (out.write(buffer.get(), got) != got)
            ok = false;
    }
    in.close();
    // On disk before it takes the destination's name.
    if (ok)
        ok = out.flush() && ::fsync(out.handle()) == 0;
    if (out.isOpen())
        out.close();
    if (ok)
        ok = out.error() == QFileDevice::NoError;
    if (ok) {
        const QByteArray finalName = QFile::encodeName(destinationInfo.fileName());
        // A link in the destination's place is replaced itself, never followed.
        ok = ::renameat(folderFd, tempName.constData(), folderFd, finalName.constData()) == 0;
    }
    if (!ok)
        ::unlinkat(folderFd, tempName.constData(), 0);
    else
        ::fsync(folderFd);  // the new name is durable too; nothing to undo if not
    ::close(folderFd);
    return ok;
}

int UtilsFilesFolders::createTemporaryAt(int folderFd, QByteArray* name,
                                         const std::function<bool(const QByteArray&)>& noteName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate =
                ".gwpart-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        if (noteName && !noteName(candidate)) {
            errno = ENOSPC;
            return -1;
        }
        // O_EXCL never opens an existing entry, a link included.
        const int fd = ::openat(folderFd, candidate.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

bool UtilsFilesFolders::renameNoReplaceAt(int fromFolderFd, const QByteArray& from, int toFolderFd,
                                          const QByteArray& to)
{
    if (::renameat2(fromFolderFd, from.constData(), toFolderFd, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link never replaces either.
    if (::linkat(fromFolderFd, from.constData(), toFolderFd, to.constData(), 0) == 0) {
        ::unlinkat(fromFolderFd, from.constData(), 0);
        return true;
    }
    if (errno == EEXIST || errno == EXDEV)
        return false;
    // Nor hard links: check, then plain rename.
    struct stat st;
    if (::fstatat(toFolderFd, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromFolderFd, from.constData(), toFolderFd, to.constData()) == 0;
}

bool UtilsFilesFolders::renameNoReplace(const QString& source, const QString& target)
{
    return renameNoReplaceAt(AT_FDCWD, QFile::encodeName(source), AT_FDCWD, QFile::encodeName(target));
}

QString UtilsFilesFolders::collisionName(const QString& fileName, quint32 n)
{
    const int dot = fileName.indexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? fileName : fileName.left(dot);
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1);
    return base + QString::number(n) + QLatin1Char('.') + suffix;
}

QByteArray UtilsFilesFolders::collisionName(const QByteArray& fileName, quint32 n)
{
    const int dot = fileName.indexOf('.');
    const QByteArray base = dot < 0 ? fileName : fileName.left(dot);
    const QByteArray suffix = dot < 0 ? QByteArray() : fileName.mid(dot + 1);
    return base + QByteArray::number(n) + '.' + suffix;
}

QString UtilsFilesFolders::cutToNameBytes(QString text, int bytes)
{
    // Each unit takes at least a byte: what lies past that never fits, so
    // the loop below measures a name of bounded length only.
    const auto chopCharacter = [&text](int to) {
        if (to > 0 && to < text.size() && text.at(to).isLowSurrogate() && text.at(to - 1).isHighSurrogate())
            --to;
        text.truncate(to);
    };
    if (text.size() > qMax(0, bytes))
        chopCharacter(qMax(0, bytes));
    while (!text.isEmpty() && QFile::encodeName(text).size() > bytes)
        chopCharacter(text.size() - 1);
    return text;
}

QString UtilsFilesFolders::freeName(const QString& folder, const QString& fileName)
{
    struct stat st;
    for (quint32 n = 1; n < 1000000; ++n) {
        const QString candidate = folder + QLatin1Char('/') + collisionName(fileName, n);
        if (!lstatPath(candidate, &st))  // a dangling link counts as taken
            return candidate;
        QThread::msleep(10);
    }
    return QString();
}

QString UtilsFilesFolders::keepDamagedAside(const QString& path)
{
    const QString aside = path + QStringLiteral(".bad-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    return QFile::rename(path, aside) ? aside : QString();
}

bool UtilsFilesFolders::deleteFolder(const QDir& folder)
{
    const QString path = folder.absolutePath();
    struct stat st;
    if (!lstatPath(path, &st))
        return false;
    if (S_ISLNK(st.st_mode)) {
        // A link in place of the folder goes itself; its target stays.
        return !QFile::remove(path);
    }
    if (!S_ISDIR(st.st_mode))
        return false;

    bool failed = false;
    const QFileInfoList entries = folder.entryInfoList(kListing, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (failed)
            break;
        if (entry.isSymLink()) {
            failed = !QFile::remove(entry.absoluteFilePath());
        } else if (entry.isDir()) {
            failed = deleteFolder(QDir(entry.absoluteFilePath()));
        } else {
            QFile::setPermissions(entry.absoluteFilePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            failed = !QFile::remove(entry.absoluteFilePath());
        }
    }
    if (!QDir().rmdir(path))
        return true;
    return failed;
}
