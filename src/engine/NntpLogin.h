#pragma once

#include <QCoreApplication>
#include <QString>

#include <atomic>

class NntpWire;
class QTcpSocket;

// The AUTHINFO exchange on a connected stream: USER and PASS, then the
// older GENERIC and SIMPLE forms for servers that want them.
class NntpLogin
{
    // The user reads these texts as the connection's own.
    Q_DECLARE_TR_FUNCTIONS(NntpConnection)

public:
    // True once the server took the login; false with the error text.
    // The caller has checked login and password for line breaks.
    static bool logIn(NntpWire* wire, QTcpSocket* socket, int timeoutMs, const std::atomic<bool>& stop,
                      const QString& login, const QString& password, QString* error);
};
