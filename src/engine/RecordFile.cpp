#include "engine/RecordFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace {
std::function<bool(const QString&)>& writeFault()
{
    static std::function<bool(const QString&)> fault;
    return fault;
}
}  // namespace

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
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(head) == head.size();
    }
    const QByteArray end = tail ? tail() : QByteArray();
    if (ok && !end.isEmpty())
        ok = file.write(end) == end.size();
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok && error)
        *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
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
    if (!out.open(QIODevice::WriteOnly)) {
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
    if (!out.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(destination, out.errorString());
        return false;
    }
    return true;
}
