#pragma once

#include <QString>

namespace QsLogging {

// Receives finished log lines; the logger holds its mutex around output().
class Destination
{
public:
    virtual ~Destination();
    virtual void output(const QString& message) = 0;
};

// Returned objects belong to the caller until attached; the logger never
// deletes them.
Destination* createFileDestination(const QString& filePath);
Destination* createDebugOutputDestination();

}  // namespace QsLogging
