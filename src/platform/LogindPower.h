#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include "platform/Power.h"

// Power management through systemd-logind on the system bus. Actions are
// non-interactive: an authentication prompt would wait for a user who is
// not there at the end of an unattended download.
class LogindPower : public Power
{
public:
    explicit LogindPower(const QDBusConnection& bus = QDBusConnection::systemBus(),
                         int callTimeoutMs = defaultCallTimeoutMs);

    bool isAvailable() const override;
    bool powerOff(QString* errorText = nullptr) override;
    bool suspend(QString* errorText = nullptr) override;
    bool hibernate(QString* errorText = nullptr) override;
    bool inhibitSleep(const QString& reason, QString* errorText = nullptr) override;
    void releaseSleepInhibitor() override;
    bool sleepInhibited() const override;

    static const int defaultCallTimeoutMs = 10000;

private:
    bool callAction(const QString& method, QString* errorText);

    QDBusConnection m_bus;
    int m_timeoutMs;
    // logind keeps the inhibitor while any copy of this descriptor is open.
    QDBusUnixFileDescriptor m_inhibitor;
};
