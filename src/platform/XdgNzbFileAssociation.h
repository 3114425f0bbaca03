#pragma once

#include <QByteArray>
#include <QString>

#include "platform/NzbFileAssociation.h"

// The association through the XDG files of the user: a MIME type for
// "*.nzb" under $XDG_DATA_HOME/mime, a desktop entry under
// $XDG_DATA_HOME/applications, and the default handler in
// $XDG_CONFIG_HOME/mimeapps.list. The desktop's caches are refreshed with
// update-mime-database and update-desktop-database when they are installed.
class XdgNzbFileAssociation : public NzbFileAssociation
{
public:
    static QString mimeType() { return QStringLiteral("application/x-nzb"); }
    static QString desktopFileName() { return QStringLiteral("gravelwick-plus.desktop"); }
    // The icon name the entry gives (installed in the hicolor theme by scripts/run.sh).
    static QString iconName() { return QStringLiteral("gravelwick-plus"); }

    // $XDG_DATA_HOME and $XDG_CONFIG_HOME, or their defaults under the home
    // folder when unset or relative.
    static QString dataHome();
    static QString configHome();

    static QByteArray mimePackageContent();
    static QByteArray desktopFileContent(const QString& programPath);
    // mimeapps.list with this program as the default of mimeType(); every
    // other line is kept.
    static QByteArray withDefaultHandler(const QByteArray& mimeappsList);

    // The cache tools, by name on PATH or by path (tests hand in others).
    void setTools(const QString& updateMimeDatabase, const QString& updateDesktopDatabase);
    // Bound of each tool's run; a tool still running then is killed.
    void setToolTimeoutMs(int ms) { toolTimeoutMs = ms; }

    void registerNzbFiles(const QString& programPath, const Done& done) override;

    // Runs the tool on the folder without waiting; done gets its outcome. A
    // tool that is not installed counts as done: the desktop reads the folder.
    static void runTool(const QString& program, const QString& folder, int timeoutMs, const Done& done);

private:
    // mimeapps.list at listPath with this program as the handler, the
    // user's other lines kept.
    static bool writeDefaultHandler(const QString& listPath, QString* error);

    QString updateMimeDatabase = QStringLiteral("update-mime-database");
    QString updateDesktopDatabase = QStringLiteral("update-desktop-database");
    int toolTimeoutMs = 60000;
};
