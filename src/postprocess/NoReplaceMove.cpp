#include "postprocess/NoReplaceMove.h"

#include "app/UtilsFilesFolders.h"
#include "postprocess/CopyNotes.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NoReplaceMove", text);
}

// Closes its descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int other)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }
    int release()
    {
        const int result = fd;
        fd = -1;
        return result;
    }
    int fd;
};

const int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QString nameText(const QByteArray& name)
{
    return QFile::decodeName(name);
}

QString errorText(const QString& what, int error)
{
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(error)));
}

QList<QByteArray> entryNames(int folder)
{
    QList<QByteArray> names;
    const int copy = ::dup(folder);  // fdopendir takes the descriptor over
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names << QByteArray(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// 0 or an errno. Never replaces target: EEXIST when it is taken.
int renameNoReplace(int from, const QByteArray& name, int to, const QByteArray& target)
{
    return UtilsFilesFolders::renameNoReplaceAt(from, name, to, target) ? 0 : errno;
}

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size_t(size));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        size -= done;
    }
    return true;
}

using OwnCheck = NoReplaceMove::OwnCheck;

bool mergeFolder(int from, int to, const QString& toPath, QStringList& created, QStringList& errors,
                 const OwnCheck& isOwn, CopyNotes* notes);

// A regular file (not a link) at name in folder that isOwn recognises.
bool ownFileAt(int folder, const QByteArray& name, const OwnCheck& isOwn)
{
    if (!isOwn)
        return false;
    FileIdentity identity;
    bool regular = false;
    return FileIdentity::at(folder, name.constData(), &identity, &regular) && regular && isOwn(identity);
}

// Set by tests: every move of a file behaves as one across file systems.
std::atomic<bool> copyAlways{false};
// Set by tests: told of each step of a copy across file systems.
NoReplaceMove::CopyStep copyStep;

void reachStep(const char* step, const QByteArray& name)
{
    if (copyStep)
        copyStep(step, name);
}

// 0 or an errno (EXDEV: the two folders lie on different file systems).
// Moves the file itself; replaces target only when asked to.
int moveFile(int from, const QByteArray& name, int to, const QByteArray& target, bool replace)
{
    if (copyAlways)
        return EXDEV;
    if (replace)
        return ::renameat(from, name.constData(), to, target.constData()) == 0 ? 0 : errno;
    return renameNoReplace(from, name, to, target);
}

// 0 or an errno; the data is on disk when it answers 0.
int copyData(int in, int out, const QByteArray& name)
{
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        errno = 0;
        if (!writeAll(out, buffer.constData(), got))
            return errno ? errno : EIO;
        reachStep("writing", name);
    }
    return ::fsync(out) == 0 ? 0 : errno;
}

// Another file system: a copy into a new hidden file of the destination,
// which takes its name only once whole and on disk, by the same renames that
// never replace (the collision rule, or the job's own file of that name);
// then the source goes. A kill at any point leaves no partial file under a
// real name, and notes tells a later run which hidden file was ours. 0 or an
// errno; what failed leaves no hidden file behind.
int copyAcross(int from, const QByteArray& name, mode_t mode, int to, const QString& toPath,
               const QByteArray& wanted, QByteArray* placed, const OwnCheck& isOwn, CopyNotes* notes)
{
    Descriptor in(::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0)
        return errno;
    const auto pathOf = [&toPath](const QByteArray& entry) -> QString {
        return toPath + QLatin1Char('/') + nameText(entry);
    };
    QByteArray hidden;
    Descriptor out;
    for (int attempt = 0; attempt < 100 && out.fd < 0; ++attempt) {
        hidden = ".gwpart-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        // Written down before it exists, so a kill right after never leaves one unknown.
        if (notes && !notes->creating(pathOf(hidden)))
            return ENOSPC;
        // O_EXCL never opens an existing entry, a link included.
        out.reset(::openat(to, hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode & 0777));
        if (out.fd < 0) {
            const int error = errno;
            if (notes)
                notes->gone(pathOf(hidden));
            if (error != EEXIST)
                return error;
        }
    }
    if (out.fd < 0)
        return EEXIST;
    reachStep("opened", wanted);
    int error = copyData(in.fd, out.fd, wanted);
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    // Not placed unless known as ours: a kill after would leave a copy
    // passing for the user's file, and the next run a second one beside it.
    if (error == 0 && notes && !notes->whole(pathOf(hidden)))
        error = ENOSPC;
    if (error == 0)
        reachStep("whole", wanted);
    QByteArray target;
    if (error == 0) {
        error = EEXIST;
        for (quint32 n = 0; error == EEXIST && n < 1000000; ++n) {
            target = n == 0 ? wanted : UtilsFilesFolders::collisionName(wanted, n);
            error = renameNoReplace(to, hidden, to, target);
            if (error == EEXIST && ownFileAt(to, target, isOwn))
                error = ::renameat(to, hidden.constData(), to, target.constData()) == 0 ? 0 : errno;
        }
    }
    if (error != 0) {
        ::unlinkat(to, hidden.constData(), 0);
        if (notes)
            notes->gone(pathOf(hidden));
        return error;
    }
    reachStep("named", wanted);
    // The new name is on disk before the source goes; nothing to undo if not.
    ::fsync(to);
    if (notes)
        notes->gone(pathOf(hidden));
    ::unlinkat(from, name.constData(), 0);
    if (placed)
        *placed = target;
    return 0;
}

// True when target in folder to is a regular file (not a link) holding the
// very bytes of name in folder from.
bool sameBytes(int from, const QByteArray& name, int to, const QByteArray& target)
{
    Descriptor a(::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor b(::openat(to, target.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sa;
    struct stat sb;
    if (a.fd < 0 || b.fd < 0 || ::fstat(a.fd, &sa) != 0 || ::fstat(b.fd, &sb) != 0 || !S_ISREG(sa.st_mode) ||
        !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    const int kBlock = 1024 * 1024;
    const std::unique_ptr<char[]> left(new char[kBlock]);
    const std::unique_ptr<char[]> right(new char[kBlock]);
    for (off_t done = 0; done < sa.st_size;) {
        const ssize_t got = ::pread(a.fd, left.get(), size_t(kBlock), done);
        if (got <= 0)
            return false;
        for (ssize_t have = 0; have < got;) {
            const ssize_t more = ::pread(b.fd, right.get() + have, size_t(got - have), done + have);
            if (more <= 0)
                return false;
            have += more;
        }
        if (std::memcmp(left.get(), right.get(), size_t(got)) != 0)
            return false;
        done += got;
    }
    return true;
}

bool sameFolder(int a, int b)
{
    struct stat sa;
    struct stat sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The source is already at target: it goes, and nothing is written. When
// target is the source's own name in its own folder (reached through a link
// to that folder), the file stays: it is the only copy.
int alreadyPlaced(int from, const QByteArray& name, int to, const QByteArray& target, QByteArray* placed,
                  bool* existed)
{
    if (!(name == target && sameFolder(from, to)) && ::unlinkat(from, name.constData(), 0) != 0)
        return errno;
    if (placed)
        *placed = target;
    if (existed)
        *existed = true;
    return 0;
}

// The file name of folder from placed into folder to (at toPath) as wanted:
// moved when it can be, copied across file systems when not. With
// identicalIsPlaced, a taken name whose file holds the source's very bytes
// counts as the source placed.
int placeFileIn(int from, const QByteArray& name, mode_t mode, int to, const QString& toPath,
                const QByteArray& wanted, QByteArray* placed, const OwnCheck& isOwn, CopyNotes* notes,
                bool identicalIsPlaced = false, bool* existed = nullptr)
{
    for (quint32 n = 0; n < 1000000; ++n) {
        const QByteArray target = n == 0 ? wanted : UtilsFilesFolders::collisionName(wanted, n);
        int error = moveFile(from, name, to, target, false);
        if (error == EEXIST && ownFileAt(to, target, isOwn)) {
            // Placed by this job before it was interrupted: the new copy takes its place.
            error = moveFile(from, name, to, target, true);
        }
        if (error == EEXIST && identicalIsPlaced && sameBytes(from, name, to, target))
            return alreadyPlaced(from, name, to, target, placed, existed);
        if (error == EXDEV) {
            // Checked before copying: a copy placed by a run stopped before it
            // removed the source is never doubled.
            for (quint32 m = 0; identicalIsPlaced && m < 1000000; ++m) {
                const QByteArray taken = m == 0 ? wanted : UtilsFilesFolders::collisionName(wanted, m);
                struct stat st;
                if (::fstatat(to, taken.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    break;
                if (sameBytes(from, name, to, taken))
                    return alreadyPlaced(from, name, to, taken, placed, existed);
            }
            return copyAcross(from, name, mode, to, toPath, wanted, placed, isOwn, notes);
        }
        if (error != EEXIST) {
            if (error == 0 && placed)
                *placed = target;
            return error;
        }
    }
    return EEXIST;
}

bool placeFile(int from, const QByteArray& name, mode_t mode, int to, const QString& toPath,
               QStringList& created, QStringList& errors, const OwnCheck& isOwn, CopyNotes* notes)
{
    QByteArray target;
    const int error = placeFileIn(from, name, mode, to, toPath, name, &target, isOwn, notes);
    if (error == 0) {
        created << toPath + QLatin1Char('/') + nameText(target);
        return true;
    }
    if (error == EEXIST)
        errors << tr("No free name for %1 in %2").arg(nameText(name), toPath);
    else
        errors << errorText(tr("Cannot move %1 into %2").arg(nameText(name), toPath), error);
    return false;
}

bool placeFolder(int from, const QByteArray& name, mode_t mode, int to, const QString& toPath,
                 QStringList& created, QStringList& errors, const OwnCheck& isOwn, CopyNotes* notes)
{
    Descriptor source(::openat(from, name.constData(), kFolderFlags));
    if (source.fd < 0) {
        errors << errorText(tr("Cannot open %1").arg(nameText(name)), errno);
        return false;
    }
    Descriptor into;
    QByteArray target;
    for (quint32 n = 0; n < 1000000 && into.fd < 0; ++n) {
        target = n == 0 ? name : name + QByteArray::number(n);
        if (::mkdirat(to, target.constData(), (mode & 07777) | S_IRWXU) == 0) {
            into.reset(::openat(to, target.constData(), kFolderFlags));
            if (into.fd < 0)
                break;
            continue;
        }
        if (errno != EEXIST)
            break;
        // A real folder of that name is merged into; a file or a link is not.
        into.reset(::openat(to, target.constData(), kFolderFlags));
    }
    if (into.fd < 0) {
        errors << errorText(tr("Cannot create folder %1 in %2").arg(nameText(name), toPath), errno);
        return false;
    }
    const bool ok = mergeFolder(source.fd, into.fd, toPath + QLatin1Char('/') + nameText(target), created,
                                errors, isOwn, notes);
    if (ok)
        ::unlinkat(from, name.constData(), AT_REMOVEDIR);
    return ok;
}

bool mergeFolder(int from, int to, const QString& toPath, QStringList& created, QStringList& errors,
                 const OwnCheck& isOwn, CopyNotes* notes)
{
    bool ok = true;
    const QList<QByteArray> names = entryNames(from);
    for (const QByteArray& name : names) {
        struct stat st;
        if (::fstatat(from, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            errors << errorText(tr("Cannot read %1").arg(nameText(name)), errno);
            ok = false;
        } else if (S_ISREG(st.st_mode)) {
            ok = placeFile(from, name, st.st_mode, to, toPath, created, errors, isOwn, notes) && ok;
        } else if (S_ISDIR(st.st_mode)) {
            ok = placeFolder(from, name, st.st_mode, to, toPath, created, errors, isOwn, notes) && ok;
        }
        // Links and special files are never carried over.
    }
    return ok;
}

}  // namespace

int NoReplaceMove::placeFileAt(int from, const QByteArray& name, mode_t mode, int to,
                               const QByteArray& wanted, QByteArray* placed, const OwnCheck& isOwn)
{
    return placeFileIn(from, name, mode, to, QString(), wanted, placed, isOwn, nullptr);
}

void NoReplaceMove::setCopyAlwaysForTesting(bool on)
{
    copyAlways = on;
}

void NoReplaceMove::setCopyStepForTesting(const CopyStep& step)
{
    copyStep = step;
}

int NoReplaceMove::moveFileInto(const QString& source, const QString& folder, QString* placed,
                                CopyNotes* notes, bool* alreadyThere)
{
    if (alreadyThere)
        *alreadyThere = false;
    const QFileInfo info(source);
    Descriptor from(::open(QFile::encodeName(info.absolutePath()).constData(), kFolderFlags));
    if (from.fd < 0)
        return errno;
    // The destination is the user's own choice and may itself be a link.
    Descriptor to(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.fd < 0)
        return errno;
    const QByteArray name = QFile::encodeName(info.fileName());
    struct stat st;
    if (::fstatat(from.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    QByteArray target;
    const int error = placeFileIn(from.fd, name, st.st_mode, to.fd, path, name, &target, OwnCheck(), notes,
                                  true, alreadyThere);
    if (error == 0 && placed)
        *placed = path + QLatin1Char('/') + nameText(target);
    return error;
}

QString NoReplaceMove::createStagingFolder(const QString& folder)
{
    QByteArray pattern = QFile::encodeName(folder) + "/.gravelwick-extract-XXXXXX";
    if (!::mkdtemp(pattern.data()))  // owner-only, and never an existing name
        return QString();
    return QFile::decodeName(pattern);
}

QString NoReplaceMove::newStagingName(const QString& folder)
{
    QString token;
    for (int i = 0; i < 4; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return folder + QStringLiteral("/.gravelwick-extract-") + token;
}

bool NoReplaceMove::makeStagingFolder(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

bool NoReplaceMove::moveIn(const QString& staging, const QString& destination, QStringList& created,
                           QStringList& errors, const OwnCheck& isOwn, CopyNotes* notes)
{
    Descriptor from(::open(QFile::encodeName(staging).constData(), kFolderFlags));
    if (from.fd < 0) {
        errors << errorText(tr("Cannot open %1").arg(staging), errno);
        return false;
    }
    // The destination is the user's own choice and may itself be a link.
    Descriptor to(::open(QFile::encodeName(destination).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.fd < 0) {
        errors << errorText(tr("Cannot open %1").arg(destination), errno);
        return false;
    }
    QString path = destination;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return mergeFolder(from.fd, to.fd, path, created, errors, isOwn, notes);
}
