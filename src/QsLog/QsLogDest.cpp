/*
 * Supplies the fallback that passes a batch on line by line through output(), and two factories
 * that spare callers the concrete destination headers.
 */
#include "QsLog/QsLogDest.h"

#include "QsLog/DebugOutputDestination.h"
#include "QsLog/FileDestination.h"

namespace QsLogging {

Destination::~Destination() = default;

void Destination::outputLines(const QStringList& messages)
{
    for (const QString& message : messages)
        output(message);
}

Destination* createFileDestination(const QString& filePath)
{
    return new FileDestination(filePath);
}

Destination* createDebugOutputDestination()
{
    return new DebugOutputDestination;
}

}  // namespace QsLogging
