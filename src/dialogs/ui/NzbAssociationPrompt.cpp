#include "dialogs/ui/NzbAssociationPrompt.h"

#include <QCoreApplication>

#include "QsLog/QsLog.h"
#include "platform/NzbFileAssociation.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("DialogSettings", text);
}

}  // namespace

bool NzbAssociationPrompt::registerWithConfirmation(QWidget* parent, NzbFileAssociation& association,
                                                    const QString& programPath)
{
    QString error;
    if (!association.registerNzbFiles(programPath, &error)) {
        QLOG_ERROR() << "The .nzb association was not registered:" << error;
        MessageBoxSeam::critical(parent, tr("Gravelwick+"),
                                 tr("NZB files could not be associated with Gravelwick+: %1").arg(error));
        return false;
    }
    MessageBoxSeam::information(parent, tr("Gravelwick+"),
                                tr("NZB files will now be opened with Gravelwick+."));
    return true;
}
