#pragma once

#include <QString>
#include <QStringList>

class QMainWindow;
class WebBrowserPanel;

// The browser page with three tabs loaded from a loopback server of its own,
// and the browser's dialogs, for scripts/screenshots.sh.
namespace PageScreenshotsWeb {
void write(QMainWindow* window, WebBrowserPanel* panel, const QString& folder, QStringList* written);
}
