#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment of a real program process started by a test (header-only).
namespace ProgramEnvironment {

// Points the program at programDir and the single-instance channel at
// runtimeDir, offscreen; home and the XDG folders lie below root, so nothing
// of the user's own folders is touched.
inline QProcessEnvironment make(const QString& programDir, const QString& runtimeDir, const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GRAVELWICK_PROGRAM_DIR"), programDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/home/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/home/.cache"));
    return env;
}

}  // namespace ProgramEnvironment
