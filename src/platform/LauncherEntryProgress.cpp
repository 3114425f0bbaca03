/*
 * Turns a value and a total into a fraction and broadcasts it on the bus for one application
 * entry. Showing and hiding both end in send(), which remembers the last state and drops repeats.
 */
#include "platform/LauncherEntryProgress.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

LauncherEntryProgress::LauncherEntryProgress(const QDBusConnection& bus, const QString& appUri)
    : m_bus(bus), m_appUri(appUri)
{}

void LauncherEntryProgress::setProgress(int value, int total)
{
    if (total <= 0) {
        clear();
        return;
    }
    // Keeps the fraction within 0 to 1: 150 of 100 sends 1.0, and -5 sends 0.0.
    const int bounded = std::min(std::max(value, 0), total);
    send(double(bounded) / double(total), true);
}

void LauncherEntryProgress::clear()
{
    send(0.0, false);
}

void LauncherEntryProgress::send(double progress, bool visible)
{
    if (!m_bus.isConnected())
        return;
    // Exact comparison is enough here: an unchanged value and total give the same double again.
    if (m_sent && progress == m_sentProgress && visible == m_sentVisible)
        return;
    m_sent = true;
    m_sentProgress = progress;
    m_sentVisible = visible;
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(objectPath), QLatin1String(interfaceName),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), progress);
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << m_appUri << properties;
    m_bus.send(signal);
}
