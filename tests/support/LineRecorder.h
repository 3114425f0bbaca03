#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "QsLog/QsLog.h"

// A log destination that keeps every line, for tests that read what was logged (header-only).
class LineRecorder : public QsLogging::Destination
{
public:
    void output(const QString& message) override
    {
        lines.append(message);
        if (onLine)
            onLine(message);
    }
    QStringList lines;
    // Called with each line as it is written, for tests that look at the
    // state of things at that moment.
    std::function<void(const QString&)> onLine;

    // One recorder for the whole test program: the logger keeps its
    // destinations, so it is attached the first time and never again.
    static LineRecorder* attachedOnce()
    {
        static LineRecorder* const recorder = [] {
            auto* r = new LineRecorder;
            QsLogging::Logger::getInstance().attachDestination(r);
            return r;
        }();
        return recorder;
    }
};
