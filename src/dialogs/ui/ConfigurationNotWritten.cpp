/*
 * Logs the reason of a failed save, then shows a critical message that names only the file.
 */
#include "dialogs/ui/ConfigurationNotWritten.h"

#include <QCoreApplication>
#include <QDir>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "uicommon/MessageBoxSeam.h"

void tellConfigurationNotWritten(QWidget* parent, const QString& error)
{
    QLOG_ERROR() << "Could not save the configuration:" << error;
    const QString path = QDir::toNativeSeparators(AppConfiguration::getInstance()->getConfigurationFilePath());
    // A free function has no tr() of its own, so the context is named here.
    MessageBoxSeam::critical(parent, QCoreApplication::translate("DialogSettings", "Gravelwick+"),
                             QCoreApplication::translate("DialogSettings", "Failed to write configuration file %1")
                                     .arg(path));
}
