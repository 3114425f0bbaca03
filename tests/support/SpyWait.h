#pragma once

#include <QDeadlineTimer>
#include <QSignalSpy>

// QSignalSpy::wait() counts only what comes after it is called, and a worker
// thread handed a job may answer before the test gets there. This waits
// until the spy holds count signals, however early they came.
inline bool waitForSignals(QSignalSpy& spy, int count, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (spy.count() < count) {
        if (deadline.hasExpired())
            return false;
        spy.wait(int(qBound<qint64>(1, deadline.remainingTime(), 50)));
    }
    return true;
}
