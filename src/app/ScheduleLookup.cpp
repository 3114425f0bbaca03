/*
 * Answers schedule questions from a list and a mutex it only refers to, so both must outlive it.
 * actionAt matches one exact minute, blocksOfDay gathers a day's entries in time order, and
 * stateAt joins seven such days and searches them backwards. stateAt takes no lock itself, since
 * blocksOfDay locks the mutex on each call.
 */
#include "app/ScheduleLookup.h"

#include <algorithm>

#include "app/SchedulingBlock.h"

ScheduleLookup::ScheduleLookup(const QList<SchedulingBlock*>& blocks, QMutex& mutex)
    : blocks(blocks), mutex(mutex)
{}

ScheduledAction ScheduleLookup::actionAt(const QDateTime& moment) const
{
    // Qt numbers Monday 1, the blocks number it 0.
    const int weekday = moment.date().dayOfWeek() - 1;
    const int minute = moment.time().hour() * 60 + moment.time().minute();
    ScheduledAction result;
    QMutexLocker locker(&mutex);
    for (const SchedulingBlock* block : blocks) {
        if ((block->day == SchedulingBlock::EveryDay || block->day == weekday) &&
            block->minuteOfDay() == minute) {
            // The first stored match wins when blocks share a minute; with no match the action
            // stays 0.
            result.action = block->action;
            result.argument = block->argument;
            break;
        }
    }
    return result;
}

QList<ScheduledAction> ScheduleLookup::blocksOfDay(int day, const QTime& time) const
{
    QList<ScheduledAction> result;
    if (day == SchedulingBlock::EveryDay)
        return result;
    const int limit = time.hour() * 60 + time.minute();
    QMutexLocker locker(&mutex);
    QList<const SchedulingBlock*> due;
    for (const SchedulingBlock* block : blocks)
        if ((block->day == SchedulingBlock::EveryDay || block->day == day) && block->minuteOfDay() <= limit)
            due.append(block);
    // Stable, so blocks at the same minute keep their stored order.
    std::stable_sort(due.begin(), due.end(), [](const SchedulingBlock* a, const SchedulingBlock* b) {
        return a->minuteOfDay() < b->minuteOfDay();
    });
    for (const SchedulingBlock* block : qAsConst(due)) {
        ScheduledAction action;
        action.action = block->action;
        action.argument = block->argument;
        result.append(action);
    }
    return result;
}

ScheduledState ScheduleLookup::stateAt(const QDateTime& moment) const
{
    QList<ScheduledAction> actions;
    // On a Wednesday (2) the loop visits 3, 4, 5, 6, 0, 1, that is Thursday to Tuesday.
    const int today = moment.date().dayOfWeek() - 1;
    // The six preceding days, oldest first, then today up to the moment.
    for (int i = 1; i <= 6; ++i)
        actions += blocksOfDay((today + i) % 7, QTime(23, 59));
    actions += blocksOfDay(today, moment.time());

    ScheduledState state;
    bool stateFound = false;
    bool limitFound = false;
    // Going back from the latest entry, the first pause or resume found gives the state and the
    // first speed limit gives the limit. Exit entries are passed over, and what is not found keeps
    // its default: running, no limit.
    for (int i = actions.size() - 1; i >= 0 && !(stateFound && limitFound); --i) {
        const ScheduledAction& a = actions.at(i);
        if ((a.action == SchedulingBlock::Pause || a.action == SchedulingBlock::Resume) && !stateFound) {
            state.state = a.action;
            stateFound = true;
        } else if (a.action == SchedulingBlock::SpeedLimit && !limitFound) {
            state.speedLimitSet = true;
            state.speedLimit = a.argument;
            limitFound = true;
        }
    }
    return state;
}
