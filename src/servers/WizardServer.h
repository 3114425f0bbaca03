#pragma once

#include <QString>

#include <functional>

class ServersConfiguration;

// The server the first-run wizard describes, added to the configured list
// and written, with every other field at the server's defaults (a primary,
// unlocked server that is not started).
class WizardServer
{
public:
    QString address;  // trimmed; also the nickname
    bool ssl = false;
    quint32 connections = 1;
    bool needLogin = false;
    QString login;
    QString password;

    // The new server's id, or 0 when nothing was added. error gets the
    // store's text when the records could not be written (the server stays
    // listed, as any server added in this session). The wait for the
    // records' sync goes through runWait when given.
    quint32 addTo(ServersConfiguration* servers, QString* error,
                  const std::function<void(const std::function<void()>&)>& runWait = {}) const;
};
