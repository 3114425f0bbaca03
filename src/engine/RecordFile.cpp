#include "engine/RecordFile.h"

#include "platform/DiskSpace.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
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

// Flushes, syncs and checks the size of the temporary file of a write before
// it may replace anything: what is renamed over a record is whole on disk.
bool finishOrExplain(QSaveFile& file, const QString& path, qint64 expected, QString* why)
{
    if (!file.flush() || stepFails(path, RecordFile::Step::Flush)) {
        *why = file.errorString();
        // The buffer's write cut short by a full disk says "Unknown error".
        if (DiskSpace::isNoSpace(QString(), QFileInfo(path).absolutePath(), quint64(expected)))
            *why = DiskSpace::noSpaceText();
        return false;
    }
    if (::fsync(file.handle()) != 0 || stepFails(path, RecordFile::Step::Sync)) {
        *why = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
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
    QSaveFile file(path);
    QString why;
    // The system's reason is taken at once: cancelling the write replaces
    // it, and "no space" is what tells a full disk from a fault.
    const auto put = [&file, &why, &path](const QByteArray& bytes) {
        if (file.write(bytes) != bytes.size()) {
            why = file.errorString();
            // A write cut short by a full disk sets no error of its own.
            if (DiskSpace::isNoSpace(QString(), QFileInfo(path).absolutePath(), quint64(bytes.size())))
                why = DiskSpace::noSpaceText();
            return false;
        }
        return !stepFails(path, Step::Write);
    };
    bool ok = file.open(QIODevice::WriteOnly) && !stepFails(path, Step::Open);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = put(head);
    }
    const QByteArray end = tail ? tail() : QByteArray();
    if (ok && !end.isEmpty())
        ok = put(end);
    // QSaveFile's commit neither reports a failed flush of its buffer nor a
    // failed sync: a full disk then renamed an empty file over the record.
    if (ok)
        ok = finishOrExplain(file, path, head.size() + end.size(), &why);
    if (ok && stepFails(path, Step::Commit)) {
        ok = false;
        why = QStringLiteral("rename failed");
    }
    if (ok) {
        ok = file.commit();
        if (!ok)
            why = file.errorString();
    } else {
        file.cancelWriting();
    }
    if (!ok && error)
        *error = QStringLiteral("Cannot write %1: %2").arg(path, why.isEmpty() ? file.errorString() : why);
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
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly) || stepFails(destination, Step::Open)) {
        out.cancelWriting();
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, out.errorString());
        return false;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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
        if (!in.seek(in.size() - left) || !out.seek(in.size() - left)) {
            out.cancelWriting();
            if (error)
                *error = QStringLiteral("Cannot copy %1").arg(source);
            return false;
        }
        while (left > 0) {
            const QByteArray block = in.read(std::min<qint64>(left, 2 * 1024 * 1024));
            if (block.isEmpty() || out.write(block) != block.size()) {
                out.cancelWriting();
                if (error)
                    *error = QStringLiteral("Cannot copy %1 to %2").arg(source, destination);
                return false;
            }
            left -= block.size();
        }
    }
    QString why;
    if (stepFails(destination, Step::Write)) {
        out.cancelWriting();
        if (error)
            *error = QStringLiteral("Cannot copy %1 to %2").arg(source, destination);
        return false;
    }
    if (!finishOrExplain(out, destination, in.size(), &why)) {
        out.cancelWriting();
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, why);
        return false;
    }
    if (stepFails(destination, Step::Commit)) {
        out.cancelWriting();
        if (error)
            *error = QStringLiteral("Cannot write %1: rename failed").arg(destination);
        return false;
    }
    if (!out.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, out.errorString());
        return false;
    }
    return true;
}
