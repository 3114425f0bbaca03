#include "engine/ThreadComputeSpeed.h"

#include "engine/NntpConnection.h"

#include <QTimer>

ThreadComputeSpeed::ThreadComputeSpeed(QObject* parent) : QThread(parent) {}

ThreadComputeSpeed::~ThreadComputeSpeed()
{
    delete timer;
}

void ThreadComputeSpeed::run()
{
    auto* sampler = new QTimer;
    sampler->setInterval(intervalMs);
    if (NntpConnection* c = connection) {
        connect(
                sampler, &QTimer::timeout, sampler,
                [c, sampler]() {
                    if (!c->downloadSpeedTimeout() && c->pauseSpeedSampling())
                        sampler->stop();
                },
                Qt::DirectConnection);
        // Queued into this thread's loop, where the timer lives.
        connect(
                c, &NntpConnection::signalTrafficResumed, sampler,
                [sampler]() {
                    if (!sampler->isActive())
                        sampler->start();
                },
                Qt::QueuedConnection);
    }
    sampler->start();
    timer = sampler;
    exec();
    sampler->stop();
    // The timer belongs to this thread: delete it here, not in the destructor
    // that runs in another thread.
    timer = nullptr;
    delete sampler;
}
