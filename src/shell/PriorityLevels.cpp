/*
 * Narrows a stored number to one of the four levels, so that 7 or -1 becomes Normal, and leaves
 * the step to thread priorities to StartupArguments.
 */
#include "PriorityLevels.h"

#include "app/StartupArguments.h"

PriorityLevels::Level PriorityLevels::levelFor(int storedSetting)
{
    switch (storedSetting) {
    case Highest:
    case AboveNormal:
    case Normal:
    case BelowNormal:
        return Level(storedSetting);
    default:
        return Normal;
    }
}

QThread::Priority PriorityLevels::threadPriority(Level level)
{
    // One mapping for the menu and for start-up.
    return StartupArguments::priorityFor(level);
}
