/*
 * Builds the window's update messages by looking each English text up in the "MainWindow"
 * translation context and then filling in its placeholders. The lookup happens at each call, so a
 * text follows the translators installed at that moment.
 */
#include "update/UpdateTexts.h"

#include <QCoreApplication>

namespace {
// The literals double as lookup keys: a reworded one no longer matches its existing translation.
QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}
}  // namespace

QString UpdateTexts::title()
{
    return tr("Gravelwick+");
}

QString UpdateTexts::updateToolTip(const QString& version)
{
    return tr("A new version is available (%1)").arg(version);
}

QString UpdateTexts::offer(const QString& version)
{
    return tr("A new version is available (%1)!\n\nDo you want to download it?").arg(version);
}

QString UpdateTexts::chooseFolderTitle(const QString& archiveName)
{
    return tr("Please select the directory where %1 will be copied").arg(archiveName);
}

QString UpdateTexts::progressLabel(const QString& version)
{
    return tr("Downloading Gravelwick+ %1...").arg(version);
}

QString UpdateTexts::abortButton()
{
    return tr("Abort");
}

QString UpdateTexts::completed(const QString& version, const QString& path)
{
    // Both values go in during one pass, so a "%1" inside the path stays as it is.
    return tr("Gravelwick+ %1 has been sucessfully downloaded to %2").arg(version, path);
}

QString UpdateTexts::failed(const QString& message)
{
    return tr("The update operation failed : %1").arg(message);
}

QString UpdateTexts::canceled()
{
    return tr("The update operation was canceled.");
}
