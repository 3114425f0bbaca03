#pragma once

#include <QStringList>

namespace QsLogging {

// Several statements of one level at once, each text written as a statement
// streaming it would write it, in order, under one time stamp: thousands of
// rows leaving the list together ask the clock once, not once a line.
void writeStatements(int level, const QStringList& texts);

}  // namespace QsLogging
