/*
 * Switches starting at log-on on and off by writing or removing a desktop entry in the user's
 * autostart folder. setEnabled() and isEnabled() share the path from desktopFilePath(), and the
 * text is built from the program path, which execArgument() escapes. The entry on disk is the only
 * state.
 */
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString Autostart::desktopFilePath()
{
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // The XDG rules ignore a relative value.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/Gravelwick_Plus.desktop");
}

QString Autostart::execArgument(const QString& argument)
{
    // Inside double quotes the launcher takes a backslash before " ` $ and
    // itself literally; then the whole value is a desktop-entry string, whose
    // own escapes double every backslash; "%" introduces field codes.
    QString quoted;
    // First pass, for the quoting: a$b becomes a\$b.
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');

    QString value;
    // Second pass, for the entry file. It must come second, as it also doubles the backslashes
    // just added: a\$b becomes a\\$b, and one backslash in the path ends up as four. A raw line
    // break would end the Exec line early, so it is written as an escape.
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

QString Autostart::desktopFileContent(const QString& programPath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Gravelwick+\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
            .arg(execArgument(programPath));
}

bool Autostart::setEnabled(bool enabled, const QString& programPath, QString* error)
{
    const QString path = desktopFilePath();
    if (!enabled) {
        // exists() follows links and is false for one whose target is gone; the second test lets
        // such a link be removed too. An entry that is already absent counts as success.
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            return true;
        if (QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("Cannot remove %1").arg(path);
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("Cannot create %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    const QByteArray content = desktopFileContent(programPath).toUtf8();
    // The order matters: the permissions are set on the temporary file before it has content, and
    // commit() puts it in place only after a full write. If a step fails, an earlier entry stays
    // as it was.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(content) != content.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool Autostart::isEnabled()
{
    // Only the presence of the file counts; which program it starts is not compared.
    return QFileInfo(desktopFilePath()).isFile();
}
