#include "QsLog/FileDestination.h"

#include <QTextCodec>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QsLogging {

FileDestination::FileDestination(const QString& filePath) : file(filePath)
{
    // Log lines may carry server names and paths: the file is the user's only.
    // Opened by hand because QFile cannot give a mode at creation, and never
    // through a symbolic link. A file of that name is the log of a run that
    // started in the same second (a quick restart after a crash): its lines
    // are kept and this run's follow them.
    const QByteArray native = QFile::encodeName(filePath);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    // An older file keeps its mode; tighten it.
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
        !file.open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    stream.setDevice(&file);
    stream.setCodec(QTextCodec::codecForName("UTF-8"));
}

FileDestination::~FileDestination()
{
    if (file.isOpen()) {
        stream.flush();
        file.close();
    }
}

void FileDestination::output(const QString& message)
{
    if (!file.isOpen())
        return;
    stream << message << '\n';
    stream.flush();
    file.flush();
}

void FileDestination::outputLines(const QStringList& messages)
{
    if (!file.isOpen())
        return;
    for (const QString& message : messages)
        stream << message << '\n';
    stream.flush();
    file.flush();
}

}  // namespace QsLogging
