#include "UtilsFilesFolders.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDir::Filters kListing = QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot;

bool lstatPath(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// True when both paths exist and lead to the same inode (links followed).
bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0
        || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString rawLinkTarget(const QString &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return QString();
    buffer.truncate(int(n));
    return QFile::decodeName(buffer);
}

// A link is moved as a link: renamed, or made again beside the target.
bool moveLink(const QString &from, const QString &to)
{
    // Not QFile::rename: across file systems it would copy the link's target.
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    const QString target = rawLinkTarget(from);
    if (target.isEmpty())
        return false;
    struct stat st;
    if (lstatPath(to, &st)) {
        if (S_ISDIR(st.st_mode) || !QFile::remove(to))
            return false;
    }
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    return QFile::remove(from);
}

} // namespace

bool UtilsFilesFolders::copyFile(const QString &source, const QString &destination)
{
    if (source == destination)
        return true;
    const QFileInfo destinationInfo(destination);
    if (QFileInfo(source).absoluteFilePath() == destinationInfo.absoluteFilePath())
        return true;
    // Hard links, symbolic links and differently spelt paths to one file:
    // removing the destination would destroy the source.
    if (sameFile(source, destination))
        return true;

    QDir().mkpath(destinationInfo.absolutePath());

    struct stat st;
    if (lstatPath(destination, &st)) {
        // Only ever replace a regular file or a link; never a device or a folder.
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return false;
        if (!QFile::remove(destination))
            return false;
    }

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(destination);
    // NewOnly: nothing may have appeared at the destination since it was removed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;

    bool ok = true;
    const std::unique_ptr<char[]> buffer(new char[copyBlockSize]);
    for (;;) {
        const qint64 got = in.read(buffer.get(), copyBlockSize);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (out.write(buffer.get(), got) != got) {
            ok = false;
            break;
        }
    }
    in.close();
    if (ok)
        ok = out.flush();
    out.close();
    if (ok)
        ok = out.error() == QFileDevice::NoError;
    if (!ok) {
        out.remove();
        return false;
    }
    return true;
}

bool UtilsFilesFolders::moveFolder(const QDir &source, const QDir &destination)
{
    const QString sourcePath = source.absolutePath();
    struct stat st;
    // A link named as the source is not walked into.
    if (!lstatPath(sourcePath, &st) || !S_ISDIR(st.st_mode))
        return true;
    const QString destinationPath = destination.absolutePath();
    if (!QDir().mkpath(destinationPath))
        return true;

    bool failed = false;
    const QFileInfoList entries = source.entryInfoList(kListing, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (failed)
            break;
        const QString target = destinationPath + QLatin1Char('/') + entry.fileName();
        if (entry.isSymLink()) {
            failed = !moveLink(entry.absoluteFilePath(), target);
        } else if (entry.isDir()) {
            failed = moveFolder(QDir(entry.absoluteFilePath()), QDir(target));
        } else if (!QFile::rename(entry.absoluteFilePath(), target)) {
            // Typically a file of that name is already there: replace it.
            if (!copyFile(entry.absoluteFilePath(), target))
                failed = true;
            else if (!QFile::remove(entry.absoluteFilePath()))
                failed = true;
        }
    }
    if (!QDir().rmdir(sourcePath))
        failed = true;
    return failed;
}

bool UtilsFilesFolders::deleteFolder(const QDir &folder)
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
    for (const QFileInfo &entry : entries) {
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
