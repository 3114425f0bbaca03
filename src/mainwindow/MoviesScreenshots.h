#pragma once

#include <QStringList>

class QMainWindow;

// Screenshots of the movies tab (results with posters, an IMDb series's
// details with its seasons) and of the picture wall, drawn by their own code
// from sample titles and generated pictures: no service is asked.
namespace MoviesScreenshots {
void write(QMainWindow* window, const QString& folder, QStringList* written);
}
