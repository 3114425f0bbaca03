/*
 * Sends power-off, suspend, hibernate and sleep-hold requests to logind as asynchronous D-Bus
 * calls. The constructor starts an availability probe; requests go through send(), whose watcher
 * passes the reply to a lambda that runs the caller's callback. A request that finds the bus
 * disconnected runs its callback at once, before returning. Power actions share the inhibitor
 * state with inhibitSleep(): they drop the hold, or disown one still being asked for, before they
 * call logind.
 */
#include "platform/LogindPower.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kInterface[] = "org.freedesktop.login1.Manager";

QString busMissingText()
{
    return QStringLiteral("The system message bus is not reachable.");
}

// Gives "name: message", or the name alone when the error carries no text, so there is no trailing
// colon.
QString errorText(const QDBusMessage& reply)
{
    return reply.errorMessage().isEmpty() ? reply.errorName()
                                          : reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}
}  // namespace

LogindPower::LogindPower(const QDBusConnection& bus, int callTimeoutMs)
    : m_bus(bus), m_timeoutMs(callTimeoutMs), m_calls(new QObject)
{
    probeAvailability();
}

LogindPower::~LogindPower() = default;

bool LogindPower::isAvailable() const
{
    return m_available;
}

void LogindPower::probeAvailability()
{
    // With no connection the answer is final: m_available keeps its initial false and nothing is
    // sent.
    if (!m_bus.isConnected()) {
        m_availabilityKnown = true;
        return;
    }
    // Asked of the bus without waiting: a bus that is slow to answer would
    // hold up the thread that made this layer.
    const QString service = QLatin1String(kService);
    auto busCall = [](const QString& method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), method);
    };
    QDBusMessage hasOwner = busCall(QStringLiteral("NameHasOwner"));
    hasOwner << service;
    // The lambda outlives this function, so service and busCall are captured by copy.
    send(hasOwner, [this, service, busCall](const QDBusMessage& reply) {
        // An error or a time-out fails this test as a plain "no" does, and leads to the second
        // question.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            reply.arguments().constFirst().toBool()) {
            m_available = true;
            m_availabilityKnown = true;
            return;
        }
        // logind may be started on demand by the bus.
        send(busCall(QStringLiteral("ListActivatableNames")), [this, service](const QDBusMessage& names) {
            // An error or time-out here counts as unavailable, yet the probe still ends as known.
            m_available = names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
                          names.arguments().constFirst().toStringList().contains(service);
            m_availabilityKnown = true;
        });
    });
}

void LogindPower::send(const QDBusMessage& call, const std::function<void(const QDBusMessage&)>& onReply)
{
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), m_calls.get());
    // onReply is copied into the lambda because the caller's reference may be gone when the reply
    // comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [onReply](QDBusPendingCallWatcher* finished) {
                         // Deferred deletion, since the watcher is still emitting its signal here.
                         finished->deleteLater();
                         onReply(finished->reply());
                     });
}

void LogindPower::callAction(const QString& method, const Done& done)
{
    if (!m_bus.isConnected()) {
        done(false, busMissingText());
        return;
    }
    // logind refuses to sleep while a blocking inhibitor is held, ours included.
    releaseSleepInhibitor();
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), method);
    call << false;  // interactive
    // Captures only the callback. A time-out arrives as an ErrorMessage too, so it takes the first
    // branch.
    send(call, [done](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            done(false, errorText(reply));
        else if (reply.type() != QDBusMessage::ReplyMessage)
            done(false, QStringLiteral("No answer from the login manager."));
        else
            done(true, QString());
    });
}

void LogindPower::powerOff(const Done& done)
{
    callAction(QStringLiteral("PowerOff"), done);
}

void LogindPower::suspend(const Done& done)
{
    callAction(QStringLiteral("Suspend"), done);
}

void LogindPower::hibernate(const Done& done)
{
    callAction(QStringLiteral("Hibernate"), done);
}

void LogindPower::inhibitSleep(const QString& reason, const Done& done)
{
    // One hold at a time: a further request sends nothing, and its reason never reaches logind.
    if (sleepInhibited() || m_inhibitPending) {
        done(true, QString());
        return;
    }
    if (!m_bus.isConnected()) {
        done(false, busMissingText());
        return;
    }
    // Inhibit answers with a file descriptor, which a connection without this capability cannot
    // carry.
    if (!(m_bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        done(false, QStringLiteral("The system message bus cannot pass the inhibitor's descriptor."));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                       QLatin1String(kInterface), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Gravelwick+") << reason
         << QStringLiteral("block");
    m_inhibitPending = true;
    // Remembers which release count the request belongs to. Sent at 0 and released before the
    // answer, it finds the member at 1 and gives the hold up.
    const quint64 generation = m_inhibitGeneration;
    send(call, [this, generation, done](const QDBusMessage& message) {
        const QDBusReply<QDBusUnixFileDescriptor> reply(message);
        // Leaves m_inhibitPending alone: by now it may belong to a newer request sent after the
        // release.
        if (generation != m_inhibitGeneration) {
            // Released (or a power action came) while this was asked for:
            // the descriptor goes out of scope here and the hold with it.
            done(false, QStringLiteral("The hold was let go before the login manager granted it."));
            return;
        }
        m_inhibitPending = false;
        if (!reply.isValid()) {
            const QDBusError error = reply.error();
            done(false, error.message().isEmpty() ? error.name()
                                                  : error.name() + QStringLiteral(": ") + error.message());
            return;
        }
        if (!reply.value().isValid()) {
            done(false, QStringLiteral("The login manager gave no inhibitor."));
            return;
        }
        // The member's copy keeps the descriptor open after the reply is destroyed.
        m_inhibitor = reply.value();
        done(true, QString());
    });
}

void LogindPower::releaseSleepInhibitor()
{
    // Dropping the last copy closes the descriptor, which ends the inhibitor.
    m_inhibitor = QDBusUnixFileDescriptor();
    // The count moves only when a request is in flight; otherwise there is no answer to disown.
    if (m_inhibitPending) {
        m_inhibitPending = false;
        ++m_inhibitGeneration;
    }
}

bool LogindPower::sleepInhibited() const
{
    // A request still waiting for its answer does not count as held.
    return m_inhibitor.isValid();
}

bool LogindPower::sleepInhibitPending() const
{
    return m_inhibitPending;
}
