#pragma once

#include <QDBusConnection>
#include <QString>

#include "platform/TaskbarProgress.h"

// Progress through the launcher-entry signal that docks and task bars listen
// to on the session bus. A signal costs nothing when no one listens, so it is
// sent whenever a session bus exists; without one nothing happens. The state
// shown already is not sent again: the window's refresh asks each second,
// and each signal wakes the bus and every dock.
class LauncherEntryProgress : public TaskbarProgress
{
public:
    explicit LauncherEntryProgress(const QDBusConnection& bus = QDBusConnection::sessionBus(),
                                   const QString& appUri = QString::fromLatin1(defaultAppUri));

    void setProgress(int value, int total = 100) override;
    void clear() override;

    // The desktop entry the program writes and scripts/run.sh installs: the
    // dock finds its launcher by this name.
    static constexpr const char* defaultAppUri = "application://gravelwick-plus.desktop";
    static constexpr const char* objectPath = "/com/canonical/unity/launcherentry/gravelwick_plus";
    static constexpr const char* interfaceName = "com.canonical.Unity.LauncherEntry";

private:
    void send(double progress, bool visible);

    QDBusConnection m_bus;
    QString m_appUri;
    bool m_sent = false;  // false: nothing sent yet
    double m_sentProgress = 0;
    bool m_sentVisible = false;
};
