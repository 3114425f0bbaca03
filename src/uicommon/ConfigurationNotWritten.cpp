/*
 * Has the configuration store write its file in the background and, on failure, logs the reason
 * and shows a critical box that names the file.
 */
#include "uicommon/ConfigurationNotWritten.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "uicommon/MessageBoxSeam.h"

void tellConfigurationNotWritten(QWidget* parent, const QString& error, const QString& title)
{
    QLOG_ERROR() << "Could not save the configuration:" << error;
    const QString path =
            QDir::toNativeSeparators(AppConfiguration::getInstance()->getConfigurationFilePath());
    MessageBoxSeam::critical(
            parent, title.isEmpty() ? QCoreApplication::translate("DialogSettings", "Gravelwick+") : title,
            QCoreApplication::translate("DialogSettings", "Failed to write configuration file %1").arg(path));
}

void saveConfigurationOrTell(QWidget* owner, const QString& title)
{
    // The dialog that saved is usually gone when the write ends.
    const QPointer<QWidget> parent(owner);
    // The callback keeps its own copies of parent and title, as it may run after this function has
    // returned. With the owner destroyed, parent.data() is null and the box opens without a
    // parent.
    AppConfiguration::getInstance()->saveConfigurationInBackground(
            nullptr, [parent, title](bool saved, const QString& error) {
                if (!saved)
                    tellConfigurationNotWritten(parent.data(), error, title);
            });
}
