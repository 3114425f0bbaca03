#include "engine/IdleConnectionDrops.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <sys/socket.h>

#include <limits>

namespace {
qint64 nowMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}
}  // namespace

IdleConnectionDrops* IdleConnectionDrops::instance()
{
    static IdleConnectionDrops* drops = [] {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return static_cast<IdleConnectionDrops*>(nullptr);
        auto* made = new IdleConnectionDrops;
        made->moveToThread(app->thread());
        return made;
    }();
    return drops;
}

IdleConnectionDrops::IdleConnectionDrops(QObject* parent) : QObject(parent), timer(this)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &IdleConnectionDrops::dropDue);
}

void IdleConnectionDrops::offer(const void* owner, qintptr socket, qint64 dueMs, std::function<void()> dropped)
{
    bool sooner = false;
    {
        QMutexLocker lock(&mutex);
        Offer& o = offers[owner];
        o.socket = socket;
        o.dueMs = dueMs;
        o.shut = false;
        o.dropped = std::move(dropped);
        // The connections a download leaves idle share a due time: only the
        // first of them has the timer set.
        if (armedForMs < 0 || dueMs < armedForMs) {
            armedForMs = dueMs;
            sooner = true;
        }
    }
    if (sooner)
        QMetaObject::invokeMethod(this, [this] { arm(); }, Qt::QueuedConnection);
}

bool IdleConnectionDrops::withdraw(const void* owner)
{
    QMutexLocker lock(&mutex);
    const auto it = offers.find(owner);
    if (it == offers.end())
        return false;
    const bool shut = it->shut;
    offers.erase(it);
    return shut;
}

int IdleConnectionDrops::offered() const
{
    QMutexLocker lock(&mutex);
    return offers.size();
}

void IdleConnectionDrops::arm()
{
    qint64 earliest = std::numeric_limits<qint64>::max();
    {
        QMutexLocker lock(&mutex);
        for (const Offer& o : qAsConst(offers))
            if (!o.shut)
                earliest = qMin(earliest, o.dueMs);
        if (earliest == std::numeric_limits<qint64>::max())
            earliest = -1;
        armedForMs = earliest;
    }
    if (earliest < 0) {
        timer.stop();
        return;
    }
    timer.start(int(qBound<qint64>(0, earliest - nowMs(), std::numeric_limits<int>::max())));
}

void IdleConnectionDrops::dropDue()
{
    QList<std::function<void()>> reports;
    {
        const qint64 now = nowMs();
        QMutexLocker lock(&mutex);
        for (Offer& o : offers) {
            if (o.shut || o.dueMs > now)
                continue;
            // Shut, not closed: the descriptor stays the thread's until it
            // lets go of it, so no other file can take its number meanwhile.
            ::shutdown(int(o.socket), SHUT_RDWR);
            o.shut = true;
            reports.append(std::move(o.dropped));
        }
    }
    for (const std::function<void()>& report : qAsConst(reports))
        if (report)
            report();
    arm();
}
