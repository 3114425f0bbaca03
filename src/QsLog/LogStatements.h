#pragma once

#include <QStringList>

namespace QsLogging {

// Several statements of one level at once, each text written as a statement
// streaming it would write it, in order, under one time stamp: thousands of
// rows leaving the list together ask the clock once, not once a line.
void writeStatements(int level, const QStringList& texts);

// The same with each text made of before + a middle + after, put together
// as each line is written instead of in a text of its own first.
void writeStatements(int level, const QString& before, const QStringList& middles, const QString& after);

}  // namespace QsLogging
