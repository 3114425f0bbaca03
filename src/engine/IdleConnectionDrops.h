#pragma once

#include <QHash>
#include <QMutex>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

// Drops the connections of idle connection threads when their time comes,
// from the main thread, which wakes every second anyway. A thread that
// slept long costs about a millisecond of processor time to wake on a
// virtual machine, and a download leaves all its connections idle at once:
// the thread hands its socket over and sleeps on until work, a pause or a
// stop wakes it; it then lets go of what is left of a dropped connection.
class IdleConnectionDrops : public QObject
{
    Q_OBJECT

public:
    // The process's one instance, on the application's thread; null
    // without an application, where nothing would run the drops.
    static IdleConnectionDrops* instance();

    // From a connection thread about to sleep idle on a connected socket:
    // the socket is shut in both directions at dueMs (monotonic clock, as
    // QElapsedTimer::msecsSinceReference), unless withdrawn first; then
    // dropped() runs on the main thread.
    void offer(const void* owner, qintptr socket, qint64 dueMs, std::function<void()> dropped);
    // From the same thread once awake, before it touches the socket again:
    // true when its socket was shut meanwhile.
    bool withdraw(const void* owner);

    // Runs report on the main thread delayMs from now (coarse by a few
    // milliseconds, so the reports of a drop come in one pass), unless the
    // context object is gone by then. From any thread.
    void later(QObject* context, int delayMs, std::function<void()> report);
    // The same at a time on the clock of offer().
    void laterAt(QObject* context, qint64 atMs, std::function<void()> report);

    // Offers not yet withdrawn (tests).
    int offered() const;

    // Connections whose due times lie this close together are dropped in
    // one pass, at the latest of them: a download leaves its connections
    // idle within moments of each other, and one pass is one wake-up and
    // one repaint of their rows.
    static constexpr int kBatchMs = 500;

private:
    explicit IdleConnectionDrops(QObject* parent = nullptr);
    void dropDue();
    void arm();
    void runLater();
    void armLater();

    struct Offer
    {
        qintptr socket = -1;
        qint64 dueMs = 0;
        bool shut = false;
        std::function<void()> dropped;
    };
    mutable QMutex mutex;
    QHash<const void*, Offer> offers;
    // The due times of the batch the timer is set for: its earliest and
    // the time it fires (-1: none); with mutex.
    qint64 armedEarliestMs = -1;
    qint64 armedForMs = -1;
    QTimer timer;

    struct Later
    {
        QPointer<QObject> context;
        qint64 dueMs = 0;
        std::function<void()> report;
    };
    QList<Later> laters;
    qint64 laterArmedForMs = -1;
    QTimer laterTimer;
};
