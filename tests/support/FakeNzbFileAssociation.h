#pragma once

#include <QString>
#include <QStringList>

#include "platform/NzbFileAssociation.h"

// Records the program paths it is asked to register; fails as the test set it.
class FakeNzbFileAssociation : public NzbFileAssociation
{
public:
    bool registerNzbFiles(const QString& programPath, QString* error) override
    {
        calls << programPath;
        if (!succeeds && error)
            *error = failureText;
        return succeeds;
    }

    QStringList calls;
    bool succeeds = true;
    QString failureText = QStringLiteral("Cannot write the desktop entry");
};
