#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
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

    // Offers not yet withdrawn (tests).
    int offered() const;

private:
    explicit IdleConnectionDrops(QObject* parent = nullptr);
    void dropDue();
    void arm();

    struct Offer
    {
        qintptr socket = -1;
        qint64 dueMs = 0;
        bool shut = false;
        std::function<void()> dropped;
    };
    mutable QMutex mutex;
    QHash<const void*, Offer> offers;
    // The earliest due time the timer is set for (-1: none); with mutex.
    qint64 armedForMs = -1;
    QTimer timer;
};
