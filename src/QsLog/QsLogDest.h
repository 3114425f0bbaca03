#pragma once

#include <QString>
#include <QStringList>

namespace QsLogging {

// Receives finished log lines; the logger holds its mutex around output().
class Destination
{
public:
    virtual ~Destination();
    virtual void output(const QString& message) = 0;
    // Several lines in order; a destination that can writes them at once.
    virtual void outputLines(const QStringList& messages);
};

// Returned objects belong to the caller until attached; the logger never
// deletes them.
Destination* createFileDestination(const QString& filePath);
Destination* createDebugOutputDestination();

}  // namespace QsLogging
