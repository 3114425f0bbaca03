#pragma once

#include <QString>

// What the program asks of the computer's power management: the actions at
// the end of the downloads and keeping the computer awake while they run.
class Power
{
public:
    virtual ~Power() = default;

    // False when nothing answers for power management; every action would fail.
    virtual bool isAvailable() const = 0;

    // Each returns false with a readable reason in errorText when the system
    // refused or could not be asked.
    virtual bool powerOff(QString* errorText = nullptr) = 0;
    virtual bool suspend(QString* errorText = nullptr) = 0;
    virtual bool hibernate(QString* errorText = nullptr) = 0;

    // Keeps the computer from sleeping or idling out until released. Calling
    // it while already held keeps the one hold; after a power action dropped
    // the hold, the next call takes a new one.
    virtual bool inhibitSleep(const QString& reason, QString* errorText = nullptr) = 0;
    virtual void releaseSleepInhibitor() = 0;
    virtual bool sleepInhibited() const = 0;
};
