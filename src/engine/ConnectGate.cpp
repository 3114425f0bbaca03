#include "engine/ConnectGate.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <climits>

namespace {
struct Gate
{
    int opening = 0;    // set-ups under way
    int waiting = 0;    // callers waiting for their turn
    int allowed = 1;    // set-ups allowed at once: one more for each one that came up
    bool slow = false;  // a greeting took longer than kSlowGreetingMs
};
QMutex mutex;
QWaitCondition turn;
QHash<QString, Gate> gates;
// How often a waiting connection looks at its stop flag.
constexpr int kStopLookMs = 50;
}  // namespace

bool ConnectGate::enter(const QString& key, const std::atomic<bool>& stop, int waitMs)
{
    QMutexLocker lock(&mutex);
    {
        Gate& gate = gates[key];
        if (!gate.slow) {
            ++gate.opening;
            return true;
        }
        // Nobody opening or waiting: whatever came before is over, and
        // this one opens alone again.
        if (gate.opening == 0 && gate.waiting == 0)
            gate.allowed = 1;
        if (gate.opening < gate.allowed) {
            ++gate.opening;
            return true;
        }
        ++gate.waiting;
    }
    const QDeadlineTimer deadline(qMax(0, waitMs));
    while (!stop.load() && !deadline.hasExpired()) {
        turn.wait(&mutex, QDeadlineTimer(qMin<qint64>(kStopLookMs, deadline.remainingTime())));
        // Looked up again: the table may have grown meanwhile.
        Gate& now = gates[key];
        if (now.opening < now.allowed) {
            --now.waiting;
            ++now.opening;
            return true;
        }
    }
    --gates[key].waiting;
    return false;
}

void ConnectGate::leave(const QString& key, Outcome outcome, qint64 greetingMs)
{
    QMutexLocker lock(&mutex);
    Gate& gate = gates[key];
    gate.opening = qMax(0, gate.opening - 1);
    if (outcome == Up && greetingMs > kSlowGreetingMs)
        gate.slow = true;
    if (outcome == Failed)
        gate.allowed = INT_MAX;
    else if (outcome == Up && gate.allowed < INT_MAX)
        ++gate.allowed;
    turn.wakeAll();
}

bool ConnectGate::isSlowToGreet(const QString& key)
{
    QMutexLocker lock(&mutex);
    return gates.value(key).slow;
}
