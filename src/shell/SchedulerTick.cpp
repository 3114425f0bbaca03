/*
 * Carries out a schedule through the host: switchOn() applies the state in force at that moment,
 * tick() the one action due at its minute. Both read the clock once and look the blocks up with
 * that same time. They share checkTime, which makes later ticks of a minute already handled return
 * early.
 */
#include "SchedulerTick.h"

#include <QDebug>

#include "app/ScheduleLookup.h"
#include "app/SchedulingBlock.h"

SchedulerTick::SchedulerTick(SchedulerHost& host, const QList<SchedulingBlock*>& blocks, QMutex& mutex,
                             Clock clock)
    : host(host), blocks(blocks), mutex(mutex),
      clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{}

void SchedulerTick::switchOn(SwitchOn how)
{
    const QDateTime now = clock();
    checkTime = now;
    const ScheduledState state = ScheduleLookup(blocks, mutex).stateAt(now);
    const bool paused = host.connectionsPaused();
    // The host offers only a toggle, so it is called just when the wanted state differs from the
    // present one; an unconditional call would resume connections that a Pause block wants paused.
    if ((state.state == SchedulingBlock::Pause && !paused) ||
        (state.state == SchedulingBlock::Resume && paused))
        host.pausePlayThreads();
    if (state.speedLimitSet && (how == SwitchOn::ByUser || state.speedLimit != 0))
        host.applySpeedLimit(state.speedLimit);
}

void SchedulerTick::tick()
{
    const QDateTime now = clock();
    // Only the minute field is compared: a tick exactly an hour later is
    // taken for the same minute, as the schedule has always behaved.
    if (checkTime.isValid() && now.time().minute() == checkTime.time().minute())
        return;
    // Stored before the test for blocks, so a minute with an empty schedule counts as evaluated
    // too.
    checkTime = now;
    qDebug() << "Time " << now.time().hour() << ":" << now.time().minute();
    if (blocks.isEmpty())
        return;

    const ScheduledAction due = ScheduleLookup(blocks, mutex).actionAt(now);
    switch (due.action) {
    case SchedulingBlock::Pause:
        if (!host.connectionsPaused())
            host.pausePlayThreads();
        break;
    case SchedulingBlock::Resume:
        if (host.connectionsPaused())
            host.pausePlayThreads();
        break;
    case SchedulingBlock::Exit:
        host.exitBySchedule();
        break;
    case SchedulingBlock::SpeedLimit:
        host.applySpeedLimit(due.argument);
        break;
    default:
        break;
    }
}
