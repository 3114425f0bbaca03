#include "platform/LogindPower.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kInterface[] = "org.freedesktop.login1.Manager";

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

QString busMissingText()
{
    return QStringLiteral("The system message bus is not reachable.");
}
}  // namespace

LogindPower::LogindPower(const QDBusConnection& bus, int callTimeoutMs)
    : m_bus(bus), m_timeoutMs(callTimeoutMs)
{}

bool LogindPower::isAvailable() const
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return false;
    const QString service = QLatin1String(kService);
    if (m_bus.interface()->isServiceRegistered(service).value())
        return true;
    // logind may be started on demand by the bus.
    const QDBusReply<QStringList> activatable =
            m_bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(service);
}

bool LogindPower::callAction(const QString& method, QString* errorText)
{
    if (!m_bus.isConnected()) {
        setError(errorText, busMissingText());
        return false;
    }
    // logind refuses to sleep while a blocking inhibitor is held, ours included.
    releaseSleepInhibitor();
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), method);
    call << false;  // interactive
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, m_timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        setError(errorText, reply.errorMessage().isEmpty()
                                    ? reply.errorName()
                                    : reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
        return false;
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        setError(errorText, QStringLiteral("No answer from the login manager."));
        return false;
    }
    return true;
}

bool LogindPower::powerOff(QString* errorText)
{
    return callAction(QStringLiteral("PowerOff"), errorText);
}

bool LogindPower::suspend(QString* errorText)
{
    return callAction(QStringLiteral("Suspend"), errorText);
}

bool LogindPower::hibernate(QString* errorText)
{
    return callAction(QStringLiteral("Hibernate"), errorText);
}

bool LogindPower::inhibitSleep(const QString& reason, QString* errorText)
{
    if (sleepInhibited())
        return true;
    if (!m_bus.isConnected()) {
        setError(errorText, busMissingText());
        return false;
    }
    if (!(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        setError(errorText, QStringLiteral("The system message bus cannot pass the inhibitor's descriptor."));
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Gravelwick+") << reason
         << QStringLiteral("block");
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, m_timeoutMs);
    if (!reply.isValid()) {
        const QDBusError error = reply.error();
        setError(errorText, error.message().isEmpty()
                                    ? error.name()
                                    : error.name() + QStringLiteral(": ") + error.message());
        return false;
    }
    if (!reply.value().isValid()) {
        setError(errorText, QStringLiteral("The login manager gave no inhibitor."));
        return false;
    }
    m_inhibitor = reply.value();
    return true;
}

void LogindPower::releaseSleepInhibitor()
{
    // Dropping the last copy closes the descriptor, which ends the inhibitor.
    m_inhibitor = QDBusUnixFileDescriptor();
}

bool LogindPower::sleepInhibited() const
{
    return m_inhibitor.isValid();
}
