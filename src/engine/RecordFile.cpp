#include "RecordFile.h"

#include <QFile>
#include <QSaveFile>

namespace {
std::function<bool(const QString&)>& writeFault()
{
    static std::function<bool(const QString&)> fault;
    return fault;
}
} // namespace

void RecordFile::setWriteFault(const std::function<bool(const QString&)>& fault)
{
    writeFault() = fault;
}

bool RecordFile::write(const QString& path, const QByteArray& data, QString* error)
{
    if (writeFault() && writeFault()(path)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: no space left on device").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(data) != data.size()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray back;
    if (!read(path, &back) || back != data) {
        if (error)
            *error = QStringLiteral("Cannot write %1: the written file differs").arg(path);
        return false;
    }
    return true;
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
