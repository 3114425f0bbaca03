#include "engine/ManagerTimers.h"

#include "engine/DownloadNzbManager.h"
#include "engine/RssPolling.h"

#include <QTimer>

void ManagerTimers::run()
{
    auto* average = new QTimer;
    auto* serverBytes = new QTimer;
    auto* nextNzb = new QTimer;
    timerAverageSpeed = average;
    timerServerBytes = serverBytes;
    timerNextNzb = nextNzb;
    QObject::connect(
            average, &QTimer::timeout, manager, [this]() { averageSpeedTick(); }, Qt::DirectConnection);
    QObject::connect(
            serverBytes, &QTimer::timeout, manager, [this]() { serverBytesTick(); }, Qt::DirectConnection);
    QObject::connect(
            nextNzb, &QTimer::timeout, manager, [this]() { postProcessTick(); }, Qt::DirectConnection);
    // Runs in this thread (the timer's), and goes with the timer at the end.
    // Every entry the chain gains asks for a step: the tick, asleep while
    // the chain is empty, starts again with it.
    QObject::connect(
            manager, &DownloadNzbManager::signalPostProcessStepWanted, nextNzb,
            [this, nextNzb]() {
                if (!nextNzb->isActive())
                    nextNzb->start();
                manager->slotNextNzbToProcess();
            },
            Qt::QueuedConnection);
    QObject::connect(
            manager, &DownloadNzbManager::signalSpeedTimersWanted, average,
            [this, average, serverBytes]() {
                // The new speed shows now, not a tick later.
                if (!average->isActive())
                    average->start();
                manager->computeAverageSpeed();
                if (!serverBytes->isActive())
                    serverBytes->start();
            },
            Qt::QueuedConnection);
    average->setInterval(1000);
    serverBytes->setInterval(1000);
    nextNzb->setInterval(manager->postProcessTickMs);
    average->start();
    nextNzb->start();
    serverBytes->start();

    manager->chain.startWorkers();
    manager->threadComputeServerNewBytes.start(QThread::NormalPriority);

    QTimer* rss = nullptr;
    if (manager->rssPolling) {
        manager->rssPolling->startRssThreads();
        rss = new QTimer;
        rssTimer = rss;
        // Automatic: the manager lives in the GUI thread, so each tick is
        // queued there, where the feed requests live.
        QObject::connect(rss, &QTimer::timeout, manager, &DownloadNzbManager::slotTimeoutRssGet);
        // The tick says when the next feed is due; the timer, of this thread,
        // is set here.
        QObject::connect(
                manager, &DownloadNzbManager::signalRssTickWanted, rss, [rss](int ms) { rss->start(ms); },
                Qt::QueuedConnection);
        rss->start(manager->rssTickMs);
    }

    manager->exec();

    if (rss) {
        rss->stop();
        rssTimer = nullptr;
        delete rss;
    }

    average->stop();
    serverBytes->stop();
    nextNzb->stop();
    timerAverageSpeed = timerServerBytes = timerNextNzb = nullptr;
    delete average;
    delete serverBytes;
    delete nextNzb;
}

void ManagerTimers::wakeSpeedTimers(std::atomic<bool>& asleep)
{
    if (asleep.exchange(false))
        emit manager->signalSpeedTimersWanted();
}

// The timers below run in the manager's own thread. Each goes to sleep when
// it finds nothing to do, then looks once more: what arrived between its
// look and its flag is seen there, what arrives after wakes it.
void ManagerTimers::averageSpeedTick()
{
    manager->computeAverageSpeed();
    if (manager->speed.totalSpeed() != 0)
        return;
    averageAsleep.store(true);
    timerAverageSpeed->stop();
    manager->computeAverageSpeed();
    if (manager->speed.totalSpeed() != 0 && averageAsleep.exchange(false))
        timerAverageSpeed->start();
}

void ManagerTimers::serverBytesTick()
{
    if (manager->computeServerNewBytes())
        return;
    serverBytesAsleep.store(true);
    timerServerBytes->stop();
    if (manager->computeServerNewBytes() && serverBytesAsleep.exchange(false))
        timerServerBytes->start();
}

void ManagerTimers::postProcessTick()
{
    manager->slotNextNzbToProcess();
    // An empty chain waits for its next entry, which asks for a step.
    if (manager->chain.count() == 0)
        timerNextNzb->stop();
}
