#pragma once

#include <QString>

class NzbFileAssociation;
class QWidget;

// The settings' "Open NZB with Gravelwick+" command: the association made,
// then confirmed only when every step of it was done; otherwise the reason
// is shown. Returns at once; the box comes when the association has ended.
namespace NzbAssociationPrompt {

void registerWithConfirmation(QWidget* parent, NzbFileAssociation& association, const QString& programPath);

}  // namespace NzbAssociationPrompt
