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

// Sets a single-shot timer for a time on that clock (-1: none).
void startAt(QTimer& timer, qint64 atMs)
{
    if (atMs < 0) {
        timer.stop();
        return;
    }
    timer.start(int(qBound<qint64>(0, atMs - nowMs(), std::numeric_limits<int>::max())));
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

IdleConnectionDrops::IdleConnectionDrops(QObject* parent) : QObject(parent), timer(this), laterTimer(this)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &IdleConnectionDrops::dropDue);
    laterTimer.setSingleShot(true);
    laterTimer.setTimerType(Qt::PreciseTimer);
    connect(&laterTimer, &QTimer::timeout, this, &IdleConnectionDrops::runLater);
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
        // The connections a download leaves idle come due together: the
        // timer is set again only when this one starts a batch or joins
        // the armed one after its end.
        if (armedForMs < 0 || dueMs < armedEarliestMs ||
            (dueMs > armedForMs && dueMs <= armedEarliestMs + kBatchMs)) {
            armedEarliestMs = qMin(dueMs, armedEarliestMs < 0 ? dueMs : armedEarliestMs);
            armedForMs = qMax(dueMs, armedForMs);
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
    qint64 fireAt = -1;
    {
        QMutexLocker lock(&mutex);
        for (const Offer& o : qAsConst(offers))
            if (!o.shut)
                earliest = qMin(earliest, o.dueMs);
        if (earliest == std::numeric_limits<qint64>::max())
            earliest = -1;
        // The batch: every offer due within kBatchMs of the earliest goes
        // at the latest of their times, none before its own.
        fireAt = earliest;
        for (const Offer& o : qAsConst(offers))
            if (!o.shut && earliest >= 0 && o.dueMs <= earliest + kBatchMs)
                fireAt = qMax(fireAt, o.dueMs);
        armedEarliestMs = earliest;
        armedForMs = fireAt;
    }
    startAt(timer, fireAt);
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

void IdleConnectionDrops::later(QObject* context, int delayMs, std::function<void()> report)
{
    laterAt(context, nowMs() + qMax(0, delayMs), std::move(report));
}

void IdleConnectionDrops::laterAt(QObject* context, qint64 due, std::function<void()> report)
{
    bool sooner = false;
    {
        QMutexLocker lock(&mutex);
        laters.append(Later{QPointer<QObject>(context), due, std::move(report)});
        if (laterArmedForMs < 0 || due < laterArmedForMs) {
            laterArmedForMs = due;
            sooner = true;
        }
    }
    if (!sooner)
        return;
    if (QThread::currentThread() == thread())
        armLater();
    else
        QMetaObject::invokeMethod(this, [this] { armLater(); }, Qt::QueuedConnection);
}

void IdleConnectionDrops::armLater()
{
    qint64 earliest = -1;
    {
        QMutexLocker lock(&mutex);
        for (const Later& l : qAsConst(laters))
            earliest = earliest < 0 ? l.dueMs : qMin(earliest, l.dueMs);
        laterArmedForMs = earliest;
    }
    startAt(laterTimer, earliest);
}

void IdleConnectionDrops::runLater()
{
    // What comes due within the slack goes in this pass: the reports of
    // one drop were queued moments apart.
    const qint64 kSlackMs = 25;
    QList<Later> due;
    {
        const qint64 now = nowMs();
        QMutexLocker lock(&mutex);
        for (auto it = laters.begin(); it != laters.end();) {
            if (it->dueMs <= now + kSlackMs) {
                due.append(std::move(*it));
                it = laters.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Later& l : qAsConst(due))
        if (l.context && l.report)
            l.report();
    armLater();
}
