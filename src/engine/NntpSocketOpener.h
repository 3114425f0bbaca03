#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QSslCertificate>
#include <QString>

#include <atomic>

class NntpWire;
class QTcpSocket;
struct NntpTimeline;

// Opens a connection's socket to its server: the TCP connect (through the
// proxy, if any), then for TLS the handshake and the certificate check, in
// short steps that look at the stop flag, within the time-out. Leaves the
// stream ready for the greeting.
class NntpSocketOpener
{
    // The user reads these texts as the connection's own.
    Q_DECLARE_TR_FUNCTIONS(NntpConnection)

public:
    struct Server
    {
        const QString& host;
        int port;
        int timeoutMs;
        bool ssl;
        const QByteArray& pinnedCertificate;
    };

    // True with *wire the stream (owned by the caller). False with the
    // error text; *wire is then set too when the TLS handshake completed
    // but the certificate was refused, and *untrusted gets the server's
    // certificate when a pin could accept it. The timeline gets the times
    // of the TCP connect and the handshake.
    static bool open(QTcpSocket* socket, const Server& server, const std::atomic<bool>& stop,
                     NntpTimeline* timeline, NntpWire** wire, QSslCertificate* untrusted, QString* error);
};
