/*
 * Returns the configured player path; an empty one is first looked up, handed to the configuration
 * and saved in the background.
 */
#include "app/PlayerLookup.h"

#include <QStandardPaths>

#include "app/AppConfiguration.h"

QString PlayerLookup::playerPath(AppConfiguration& config)
{
    QString path = config.getVlc();
    if (path.isEmpty()) {
        path = QStandardPaths::findExecutable(QStringLiteral("vlc"));
        if (path.isEmpty())
            path = QStringLiteral("vlc");
        config.setVlcPath(path);
        config.saveConfigurationInBackground();
    }
    return path;
}
