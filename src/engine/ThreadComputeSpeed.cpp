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
    if (connection)
        connect(sampler, &QTimer::timeout, connection, &NntpConnection::downloadSpeedTimeout,
                Qt::DirectConnection);
    sampler->start(1000);
    timer = sampler;
    exec();
    sampler->stop();
    // The timer belongs to this thread: delete it here, not in the destructor
    // that runs in another thread.
    timer = nullptr;
    delete sampler;
}
