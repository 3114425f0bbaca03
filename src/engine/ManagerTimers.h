#pragma once

#include <atomic>

class DownloadNzbManager;
class QTimer;

// The download manager's own thread: an event loop driving the speed
// average, the servers' byte counts, the post-processing step and the feed
// tick. The first three sleep while they have nothing to do, so an idle
// program does not wake; bytes, a speed or a new entry start them again.
class ManagerTimers
{
public:
    explicit ManagerTimers(DownloadNzbManager* manager) : manager(manager) {}

    ManagerTimers(const ManagerTimers&) = delete;
    ManagerTimers& operator=(const ManagerTimers&) = delete;

    // The thread's body: starts the timers and the workers that run() owns,
    // runs the event loop, then deletes the timers.
    void run();
    // Bytes or a speed arrived: a sleeping timer is started again by the
    // manager's own thread. Called for every article, so kept cheap.
    void wakeServerBytes() { wakeSpeedTimers(serverBytesAsleep); }
    void wakeAverage() { wakeSpeedTimers(averageAsleep); }

private:
    void wakeSpeedTimers(std::atomic<bool>& asleep);
    void averageSpeedTick();
    void serverBytesTick();
    void postProcessTick();

    DownloadNzbManager* const manager;
    QTimer* timerServerBytes = nullptr;
    QTimer* timerAverageSpeed = nullptr;
    QTimer* timerNextNzb = nullptr;
    QTimer* rssTimer = nullptr;
    // Which timer sleeps: set by the manager's thread, cleared by whoever
    // wakes it.
    std::atomic<bool> averageAsleep{false};
    std::atomic<bool> serverBytesAsleep{false};
};
