#include "engine/ConnectGate.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QWaitCondition>

namespace {
struct Gate
{
    bool opening = false;
    quint64 round = 0;  // set-ups of a first connection that ended
};
QMutex mutex;
QWaitCondition opened;
QHash<QString, Gate> gates;
// How often a waiting connection looks at its stop flag.
constexpr int kStopLookMs = 50;
}  // namespace

bool ConnectGate::enter(const QString& key, const std::atomic<bool>& stop, int waitMs)
{
    QMutexLocker lock(&mutex);
    Gate& gate = gates[key];
    if (!gate.opening) {
        gate.opening = true;
        return true;
    }
    // Those waiting now all go together when the first is set up.
    const quint64 round = gate.round;
    const QDeadlineTimer deadline(qMax(0, waitMs));
    while (!stop.load() && !deadline.hasExpired()) {
        const Gate& now = gates[key];
        if (!now.opening || now.round != round)
            break;
        opened.wait(&mutex, QDeadlineTimer(qMin<qint64>(kStopLookMs, deadline.remainingTime())));
    }
    return false;
}

void ConnectGate::leave(const QString& key)
{
    QMutexLocker lock(&mutex);
    Gate& gate = gates[key];
    gate.opening = false;
    ++gate.round;
    opened.wakeAll();
}
