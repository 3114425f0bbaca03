#pragma once

#include <QString>
#include <QStringList>

#include "QsLog/QsLog.h"

// A log destination that keeps every line, for tests that read what was logged (header-only).
class LineRecorder : public QsLogging::Destination
{
public:
    void output(const QString& message) override { lines.append(message); }
    QStringList lines;
};
