#pragma once

#include <QString>
#include <QStringList>

#include "platform/NzbFileAssociation.h"

// Records the program paths it is asked to register; fails as the test set it.
class FakeNzbFileAssociation : public NzbFileAssociation
{
public:
    // Ends at once, as the real one does when no tool has to run.
    void registerNzbFiles(const QString& programPath, const Done& done) override
    {
        calls << programPath;
        done(succeeds, succeeds ? QString() : failureText);
    }

    QStringList calls;
    bool succeeds = true;
    QString failureText = QStringLiteral("Cannot write the desktop entry");
};
