#pragma once

#include <QString>

// Makes the program the handler of ".nzb" files in the desktop.
class NzbFileAssociation
{
public:
    virtual ~NzbFileAssociation() = default;
    // True only when every step was done; otherwise false with the reason
    // in *error when given.
    virtual bool registerNzbFiles(const QString& programPath, QString* error) = 0;
};
