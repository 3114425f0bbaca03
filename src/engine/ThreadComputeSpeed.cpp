#include "engine/ThreadComputeSpeed.h"

#include "engine/NntpConnection.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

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
        // Since the sampler fell asleep: the samples it did not take.
        auto asleep = std::make_shared<QElapsedTimer>();
        connect(
                sampler, &QTimer::timeout, sampler,
                [c, sampler, asleep]() {
                    if (!c->downloadSpeedTimeout() && c->pauseSpeedSampling()) {
                        sampler->stop();
                        asleep->start();
                    }
                },
                Qt::DirectConnection);
        // Queued into this thread's loop, where the timer lives.
        const int interval = intervalMs;
        connect(
                c, &NntpConnection::signalTrafficResumed, sampler,
                [c, sampler, asleep, interval]() {
                    if (sampler->isActive())
                        return;
                    if (asleep->isValid())
                        c->skipQuietSamples(asleep->elapsed() / qMax(1, interval));
                    asleep->invalidate();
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
