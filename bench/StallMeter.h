#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

// The longest gap between two ticks of a short timer on this thread's event
// loop: what a user feels as the window's stall while the measured work runs.
class StallMeter
{
public:
    explicit StallMeter(int intervalMs = 5)
    {
        ticker.setInterval(intervalMs);
        QObject::connect(&ticker, &QTimer::timeout, [this] { note(); });
    }

    void start()
    {
        longest = 0;
        gap.start();
        ticker.start();
    }
    // The step that ended the work counts too.
    void stop()
    {
        note();
        ticker.stop();
    }
    qint64 longestNs() const { return longest; }
    qint64 longestMs() const { return longest / 1000000; }

private:
    void note()
    {
        longest = qMax(longest, gap.nsecsElapsed());
        gap.start();
    }

    QTimer ticker;
    QElapsedTimer gap;
    qint64 longest = 0;
};
