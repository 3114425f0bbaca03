#pragma once

#include <QString>

// Run at log-on through an XDG autostart entry
// ($XDG_CONFIG_HOME, else ~/.config, then autostart/Gravelwick_Plus.desktop).
class Autostart
{
public:
    static QString desktopFilePath();
    // The whole entry that starts the given program.
    static QString desktopFileContent(const QString& programPath);
    // One argument of an Exec line, quoted and escaped so that a desktop
    // launcher hands it back unchanged.
    static QString execArgument(const QString& argument);
    // Writes (owner-only, atomically) or removes the entry; false on failure
    // with the reason in *error when given.
    static bool setEnabled(bool enabled, const QString& programPath, QString* error = nullptr);
    static bool isEnabled();
};
