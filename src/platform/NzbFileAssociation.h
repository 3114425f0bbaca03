#pragma once

#include <QString>

#include <functional>

// Makes the program the handler of ".nzb" files in the desktop.
class NzbFileAssociation
{
public:
    virtual ~NzbFileAssociation() = default;
    // ok is true only when every step was done; otherwise error holds the reason.
    using Done = std::function<void(bool ok, const QString& error)>;
    // Returns without waiting for the desktop's tools or the files' sync;
    // done runs once, later, on the calling thread, when the last step ended.
    virtual void registerNzbFiles(const QString& programPath, const Done& done) = 0;
};
