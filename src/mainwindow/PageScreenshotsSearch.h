#pragma once

#include <QString>
#include <QStringList>

class QMainWindow;
class SearchPanel;

// The search page with a result tab of each site, for scripts/screenshots.sh.
namespace PageScreenshotsSearch {
void write(QMainWindow* window, SearchPanel* panel, const QString& folder, QStringList* written);
}
