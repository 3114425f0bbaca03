#pragma once

#include <QFile>
#include <QTextStream>

#include "QsLog/QsLogDest.h"

namespace QsLogging {

// One run's log file: truncated on opening, created owner-only, every line
// flushed before output() returns. A file that cannot be opened writes nothing.
class FileDestination : public Destination
{
public:
    explicit FileDestination(const QString& filePath);
    ~FileDestination() override;

    void output(const QString& message) override;
    // Flushed once for all of them: thousands of lines can come together.
    void outputLines(const QStringList& messages) override;
    bool isOpen() const { return file.isOpen(); }

private:
    QFile file;
    QTextStream stream;
};

}  // namespace QsLogging
