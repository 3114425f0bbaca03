#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QTime>

#include "app/ScheduledAction.h"

class SchedulingBlock;

// The questions asked of the weekly schedule: the action due at a minute,
// the blocks of a day come due by a time, and the state in force at a moment.
// Each walk of the list holds the scheduling mutex.
class ScheduleLookup
{
public:
    ScheduleLookup(const QList<SchedulingBlock*>& blocks, QMutex& mutex);

    ScheduledAction actionAt(const QDateTime& moment) const;
    // day 0 (Monday) to 6; 7 gives an empty list.
    QList<ScheduledAction> blocksOfDay(int day, const QTime& time) const;
    ScheduledState stateAt(const QDateTime& moment) const;

private:
    const QList<SchedulingBlock*>& blocks;
    QMutex& mutex;
};
