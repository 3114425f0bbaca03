#pragma once

#include <QString>

class QMainWindow;

// PNGs of the window's pages and menus for a person to look at
// (scripts/screenshots.sh); nothing runs unless the environment asks.
namespace PageScreenshots {

// The folder named by GRAVELWICK_SCREENSHOT_DIR, or "" when none is.
QString requestedFolder();

// Shows each page of the window's tab widget in turn and writes it, then each
// menu of the menu bar with its sub-menus, the tray menu and the dialogs. Returns the files written; a file
// that cannot be written is left out and reported as a warning.
QStringList write(QMainWindow* window, const QString& folder);

}  // namespace PageScreenshots
