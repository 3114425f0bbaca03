/*
 * Starts the registration of the program for .nzb files and hands over a callback that reports the
 * outcome in a message box, with failures logged as well.
 */
#include "dialogs/ui/NzbAssociationPrompt.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include "QsLog/QsLog.h"
#include "platform/NzbFileAssociation.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    // A free function has no class context, so the translation context is named outright.
    return QCoreApplication::translate("DialogSettings", text);
}

}  // namespace

void NzbAssociationPrompt::registerWithConfirmation(QWidget* parent, NzbFileAssociation& association,
                                                    const QString& programPath)
{
    // The window may be gone by the time the tools end.
    const QPointer<QWidget> guard(parent);
    association.registerNzbFiles(programPath, [guard, parent](bool ok, const QString& error) {
        // The QPointer turns null when the window is destroyed; the box then opens without a
        // parent instead of using a dangling pointer.
        QWidget* boxParent = guard ? parent : nullptr;
        if (!ok) {
            QLOG_ERROR() << "The .nzb association was not registered:" << error;
            MessageBoxSeam::critical(boxParent, tr("Gravelwick+"),
                                     tr("NZB files could not be associated with Gravelwick+: %1").arg(error));
            return;
        }
        MessageBoxSeam::information(boxParent, tr("Gravelwick+"),
                                    tr("NZB files will now be opened with Gravelwick+."));
    });
}
