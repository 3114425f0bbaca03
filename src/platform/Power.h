#pragma once

#include <QString>

#include <functional>

// What the program asks of the computer's power management: the actions at
// the end of the downloads and keeping the computer awake while they run.
// Nothing here waits for the system: answers come through the callbacks, on
// the calling thread's event loop.
class Power
{
public:
    // ok is false with a readable reason in errorText when the system
    // refused or could not be asked.
    using Done = std::function<void(bool ok, const QString& errorText)>;

    virtual ~Power() = default;

    // False when nothing answers for power management; every action would
    // fail. Never waits: what the system said when last asked.
    virtual bool isAvailable() const = 0;

    // Each action drops the keep-awake hold first (a held one would keep the
    // computer from sleeping), then asks; done tells the answer.
    virtual void powerOff(const Done& done) = 0;
    virtual void suspend(const Done& done) = 0;
    virtual void hibernate(const Done& done) = 0;

    // Asks to keep the computer from sleeping or idling out until released.
    // While a hold is held or asked for, a call keeps that one (and done is
    // told at once that nothing new was asked); after a release or a power
    // action, the next call asks anew.
    virtual void inhibitSleep(const QString& reason, const Done& done) = 0;
    // Lets the hold go; a hold still being asked for is let go as soon as
    // it is granted.
    virtual void releaseSleepInhibitor() = 0;
    // A hold is granted and kept.
    virtual bool sleepInhibited() const = 0;
    // A hold is asked for and not answered yet.
    virtual bool sleepInhibitPending() const = 0;
};
