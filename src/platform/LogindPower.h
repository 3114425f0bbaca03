#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <memory>

#include "platform/Power.h"

class QDBusMessage;
class QObject;

// Power management through systemd-logind on the system bus. Actions are
// non-interactive: an authentication prompt would wait for a user who is
// not there at the end of an unattended download. Every call is sent
// without waiting; its answer (or its time-out) runs the callback.
class LogindPower : public Power
{
public:
    explicit LogindPower(const QDBusConnection& bus = QDBusConnection::systemBus(),
                         int callTimeoutMs = defaultCallTimeoutMs);
    ~LogindPower() override;

    // From the probe the constructor sends: false until it is answered.
    bool isAvailable() const override;
    // The probe has been answered (or could not be sent).
    bool availabilityKnown() const { return m_availabilityKnown; }
    void powerOff(const Done& done) override;
    void suspend(const Done& done) override;
    void hibernate(const Done& done) override;
    void inhibitSleep(const QString& reason, const Done& done) override;
    void releaseSleepInhibitor() override;
    bool sleepInhibited() const override;
    bool sleepInhibitPending() const override;

    static const int defaultCallTimeoutMs = 10000;

private:
    void probeAvailability();
    void callAction(const QString& method, const Done& done);
    // Sends the call; the answer runs onReply unless this layer is gone by then.
    void send(const QDBusMessage& call, const std::function<void(const QDBusMessage&)>& onReply);

    QDBusConnection m_bus;
    int m_timeoutMs;
    bool m_available = false;
    bool m_availabilityKnown = false;
    // logind keeps the inhibitor while any copy of this descriptor is open.
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_inhibitPending = false;
    // Counts releases: an answer to an older request is let go on arrival.
    quint64 m_inhibitGeneration = 0;
    // Parent of the calls in flight: gone with this layer, so a late answer
    // never reaches a dead one.
    std::unique_ptr<QObject> m_calls;
};
