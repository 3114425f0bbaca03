#include "QsLog/QsLogDest.h"

#include "QsLog/DebugOutputDestination.h"
#include "QsLog/FileDestination.h"

namespace QsLogging {

Destination::~Destination() = default;

Destination* createFileDestination(const QString& filePath)
{
    return new FileDestination(filePath);
}

Destination* createDebugOutputDestination()
{
    return new DebugOutputDestination;
}

}  // namespace QsLogging
