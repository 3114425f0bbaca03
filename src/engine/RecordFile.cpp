#include "engine/RecordFile.h"

#include "platform/DiskSpace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::function<bool(const QString&)>& writeFault()
{
    static std::function<bool(const QString&)> fault;
    return fault;
}
std::function<bool(const QString&, RecordFile::Step)>& stepFault()
{
    static std::function<bool(const QString&, RecordFile::Step)> fault;
    return fault;
}

bool stepFails(const QString& path, RecordFile::Step step)
{
    return stepFault() && stepFault()(path, step);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error ? error : EIO));
}

// The temporary file of a write, beside its target, owner-only from its
// creation: unnamed until its commit where the file system allows it (a
// crash leaves nothing), removed unless it was renamed over the target.
// A file of our own rather than QSaveFile: its commit syncs the file a second
// time, after the sync whose failure this code must see, and each sync asks
// the disk to flush its cache, which on a disk busy with a download's data
// took as long as the first.
class StagedFile
{
public:
    explicit StagedFile(const QString& target) : target(QFile::encodeName(target)), path(target) {}
    ~StagedFile() { cancel(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool open(QString* why)
    {
        const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
        fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return true;
        QByteArray name = target + ".XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            *why = errnoText(errno);
            return false;
        }
        temp = name;
        return true;
    }
    int handle() const { return fd; }
    // Appends bytes; the system's reason on failure, "no space" for a write
    // a full disk cut short.
    bool write(const char* data, qint64 size, QString* why)
    {
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *why = errnoText(n < 0 ? errno : ENOSPC);
                if (n == 0 || DiskSpace::isNoSpace(*why, QFileInfo(path).absolutePath(), quint64(size - done)))
                    *why = DiskSpace::noSpaceText();
                return false;
            }
            done += n;
        }
        return true;
    }
    // Names the synced file, closes it and renames it over the target.
    bool commit(QString* why)
    {
        if (temp.isEmpty() && !link(why))
            return false;
        const int f = fd;
        fd = -1;
        if (::close(f) != 0 || ::rename(temp.constData(), target.constData()) != 0) {
            *why = errnoText(errno);
            return false;
        }
        temp.clear();
        return true;
    }
    void cancel()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!temp.isEmpty())
            ::unlink(temp.constData());
        temp.clear();
    }

private:
    // An unnamed file gets a free name beside the target (a link cannot
    // replace one), which the rename then moves over it.
    bool link(QString* why)
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QByteArray name = QFile::encodeName(RecordFile::temporaryName(path));
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0 ||
                (errno != EEXIST &&
                 ::linkat(fd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH) == 0)) {
                temp = name;
                return true;
            }
            if (errno != EEXIST)
                break;
        }
        *why = errnoText(errno);
        return false;
    }

    const QByteArray target;
    const QString path;
    QByteArray temp;  // the temporary file's path while it has one
    int fd = -1;
};

// Syncs and checks the size of the temporary file of a write before it may
// replace anything: what is renamed over a record is whole on disk.
bool finishOrExplain(StagedFile& file, const QString& path, qint64 expected, QString* why)
{
    // Nothing is buffered here; the step stays for the faults tests inject.
    if (stepFails(path, RecordFile::Step::Flush)) {
        *why = QStringLiteral("flush failed");
        if (DiskSpace::isNoSpace(QString(), QFileInfo(path).absolutePath(), quint64(expected)))
            *why = DiskSpace::noSpaceText();
        return false;
    }
    if (::fsync(file.handle()) != 0 || stepFails(path, RecordFile::Step::Sync)) {
        *why = errnoText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(file.handle(), &st) != 0 || qint64(st.st_size) != expected ||
        stepFails(path, RecordFile::Step::Verify)) {
        *why = QStringLiteral("written %1 bytes of %2").arg(qint64(st.st_size)).arg(expected);
        return false;
    }
    return true;
}
}  // namespace

QString RecordFile::temporaryName(const QString& path)
{
    // As mkostemp names it: a kill between the naming and the rename leaves
    // a name the clean-ups of records and journals know.
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name = path + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(kChars[QRandomGenerator::global()->bounded(int(sizeof kChars - 1))]);
    return name;
}

void RecordFile::setStepFault(const std::function<bool(const QString&, Step)>& fault)
{
    stepFault() = fault;
}

void RecordFile::setWriteFault(const std::function<bool(const QString&)>& fault)
{
    writeFault() = fault;
}

bool RecordFile::write(const QString& path, const QByteArray& data, QString* error)
{
    return write(path, data, std::function<QByteArray()>(), error);
}

bool RecordFile::write(const QString& path, const QByteArray& head, const std::function<QByteArray()>& tail,
                       QString* error)
{
    if (writeFault() && writeFault()(path)) {
        if (tail)
            tail();  // let a computation running for the tail finish
        if (error)
            *error = QStringLiteral("Cannot write %1: no space left on device").arg(path);
        return false;
    }
    StagedFile file(path);
    QString why;
    const auto put = [&file, &why, &path](const QByteArray& bytes) {
        return file.write(bytes.constData(), bytes.size(), &why) && !stepFails(path, Step::Write);
    };
    bool ok = file.open(&why) && !stepFails(path, Step::Open);
    if (ok)
        ok = put(head);
    const QByteArray end = tail ? tail() : QByteArray();
    if (ok && !end.isEmpty())
        ok = put(end);
    if (ok)
        ok = finishOrExplain(file, path, head.size() + end.size(), &why);
    if (ok && stepFails(path, Step::Commit)) {
        ok = false;
        why = QStringLiteral("rename failed");
    }
    if (ok)
        ok = file.commit(&why);
    file.cancel();
    if (!ok && error)
        *error = QStringLiteral("Cannot write %1: %2").arg(path, why);
    return ok;
}

bool RecordFile::read(const QString& path, QByteArray* data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *data = file.readAll();
    const bool ok = file.error() == QFileDevice::NoError;
    file.close();
    return ok;
}

bool RecordFile::copy(const QString& source, const QString& destination, QString* error)
{
    if (writeFault() && writeFault()(destination)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: no space left on device").arg(destination);
        return false;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Cannot read %1: %2").arg(source, in.errorString());
        return false;
    }
    StagedFile out(destination);
    QString why;
    if (!out.open(&why) || stepFails(destination, Step::Open)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, why.isEmpty() ? QStringLiteral("open failed") : why);
        return false;
    }
    qint64 left = in.size();
    bool kernelCopy = true;
    while (left > 0 && kernelCopy) {
        const ssize_t n =
                ::copy_file_range(in.handle(), nullptr, out.handle(), nullptr, static_cast<size_t>(left), 0);
        if (n > 0)
            left -= n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            kernelCopy = false;
    }
    if (left > 0) {
        // No kernel copy here (another file system, an old kernel): go on by blocks.
        if (!in.seek(in.size() - left) || ::lseek(out.handle(), off_t(in.size() - left), SEEK_SET) < 0) {
            if (error)
                *error = QStringLiteral("Cannot copy %1").arg(source);
            return false;
        }
        while (left > 0) {
            const QByteArray block = in.read(std::min<qint64>(left, 2 * 1024 * 1024));
            if (block.isEmpty() || !out.write(block.constData(), block.size(), &why)) {
                if (error)
                    *error = QStringLiteral("Cannot copy %1 to %2").arg(source, destination);
                return false;
            }
            left -= block.size();
        }
    }
    if (stepFails(destination, Step::Write)) {
        if (error)
            *error = QStringLiteral("Cannot copy %1 to %2").arg(source, destination);
        return false;
    }
    if (!finishOrExplain(out, destination, in.size(), &why)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, why);
        return false;
    }
    if (stepFails(destination, Step::Commit)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: rename failed").arg(destination);
        return false;
    }
    if (!out.commit(&why)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, why);
        return false;
    }
    return true;
}
