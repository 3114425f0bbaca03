#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <functional>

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

// Lets the event loop run until condition holds; false after timeoutMs.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}
