#pragma once

#include <QThread>

// The four levels of the "Change Process Priority..." menu, by the value
// stored in ProcessPriority.
class PriorityLevels
{
public:
    enum Level { Highest = 0, AboveNormal = 1, Normal = 2, BelowNormal = 3 };

    // The menu entry checked for a stored value; a value edited by hand to
    // anything else counts as normal.
    static Level levelFor(int storedSetting);

    // The priority carried by the change event for a level.
    static QThread::Priority threadPriority(Level level);
};
