#pragma once

#include "QsLog/QsLogDest.h"

namespace QsLogging {

// Developer aid: lines go to standard error. Never attached by the program.
class DebugOutputDestination : public Destination
{
public:
    void output(const QString& message) override;
};

}  // namespace QsLogging
