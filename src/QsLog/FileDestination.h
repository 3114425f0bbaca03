#pragma once

#include <QByteArray>

#include "QsLog/QsLogDest.h"

namespace QsLogging {

// One run's log file: created owner-only, every line on disk before
// output() returns. A file that cannot be opened writes nothing.
class FileDestination : public Destination
{
public:
    explicit FileDestination(const QString& filePath);
    ~FileDestination() override;
    FileDestination(const FileDestination&) = delete;
    FileDestination& operator=(const FileDestination&) = delete;

    void output(const QString& message) override;
    // Written at once: thousands of lines can come together.
    void outputLines(const QStringList& messages) override;
    bool isOpen() const { return fd >= 0; }

private:
    void writeLines(const QByteArray& bytes);

    int fd = -1;
};

}  // namespace QsLogging
