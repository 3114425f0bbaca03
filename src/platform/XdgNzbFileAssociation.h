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
    // Bound of each tool's run.
    void setToolTimeoutMs(int ms) { toolTimeoutMs = ms; }

    bool registerNzbFiles(const QString& programPath, QString* error) override;

private:
    bool runTool(const QString& program, const QString& folder, QString* error) const;

    QString updateMimeDatabase = QStringLiteral("update-mime-database");
    QString updateDesktopDatabase = QStringLiteral("update-desktop-database");
    int toolTimeoutMs = 60000;
};
