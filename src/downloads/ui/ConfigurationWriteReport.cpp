/*
 * Starts a save of the configuration and, if it fails, logs the error and shows a message box with
 * the file's path.
 */
#include "downloads/ui/ConfigurationWriteReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QWidget>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "uicommon/MessageBoxSeam.h"

void saveConfigurationOrTell(QWidget* owner, const QString& boxTitle)
{
    // The dialog that saved is usually gone when the write ends.
    const QPointer<QWidget> parent(owner);
    // The callback holds its own copies of the guarded pointer and the title, since it may run
    // after this function has returned.
    AppConfiguration::getInstance()->saveConfigurationInBackground(
            nullptr, [parent, boxTitle](bool saved, const QString& error) {
                if (saved)
                    return;
                QLOG_ERROR() << "Could not save the configuration:" << error;
                const QString path =
                        QDir::toNativeSeparators(AppConfiguration::getInstance()->getConfigurationFilePath());
                // The guarded pointer turns null once the owner is deleted, and the box then has
                // no parent. The text is looked up under the DialogSettings translation context.
                MessageBoxSeam::critical(
                        parent.data(), boxTitle,
                        QCoreApplication::translate("DialogSettings", "Failed to write configuration file %1")
                                .arg(path));
            });
}
