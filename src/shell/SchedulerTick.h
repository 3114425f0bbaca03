#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>

#include <functional>

class SchedulingBlock;

// What the weekly schedule asks the window to do.
class SchedulerHost
{
public:
    virtual ~SchedulerHost() = default;
    virtual bool connectionsPaused() const = 0;
    // Toggles all connections between paused and running.
    virtual void pausePlayThreads() = 0;
    // Writes the limit into the bandwidth field and applies it.
    virtual void applySpeedLimit(quint64 kibPerSecond) = 0;
    // Marks the close as unattended and closes the window; the close path
    // saves everything.
    virtual void exitBySchedule() = 0;
};

// The scheduler tick: at most once per minute of the clock, the block due
// at that minute is carried out.
class SchedulerTick
{
public:
    using Clock = std::function<QDateTime()>;

    enum class SwitchOn {
        AtStart,  // the window's construction: a speed limit of 0 is not applied
        ByUser    // the scheduler dialog was accepted: any carried limit is applied
    };

    SchedulerTick(SchedulerHost& host, const QList<SchedulingBlock*>& blocks, QMutex& mutex,
                  Clock clock = Clock());

    // The scheduler was switched on: applies the state the schedule puts in
    // force now, and counts this minute as evaluated so a block of this
    // minute is not carried out a second time by the next tick.
    void switchOn(SwitchOn how);

    // Driven every 10 s while the scheduler is enabled.
    void tick();

    QDateTime lastCheck() const { return checkTime; }

private:
    SchedulerHost& host;
    const QList<SchedulingBlock*>& blocks;
    QMutex& mutex;
    Clock clock;
    QDateTime checkTime;
};
