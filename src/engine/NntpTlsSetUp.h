#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class TlsChannel;

// The TLS set-up of a news server connection: TLS from the first byte on
// the connected socket, and the check of the server's certificate with the
// user's pin.
class NntpTlsSetUp
{
    // The user reads these texts as the connection's own.
    Q_DECLARE_TR_FUNCTIONS(NntpConnection)

public:
    // True for the errors a pin may forgive: the chain does not reach a CA.
    static bool isUntrustedIssuerError(const QSslError& error);
    // The handshake on fd in short steps (at most pollMs) that look at the
    // stop flag, within the deadline; beforeWait runs before each wait on
    // the socket. Null, with the error text, when it did not complete.
    static std::unique_ptr<TlsChannel> handshake(int fd, const QString& host, int port,
                                                 const QDeadlineTimer& deadline, int pollMs,
                                                 const std::atomic<bool>& stop,
                                                 const std::function<void()>& beforeWait, QString* error);
    // A certificate no CA vouches for passes only when it is the very one the
    // user trusted for this server (pinned: its SHA-256) and nothing else is
    // wrong with it (name, dates, revocation, signature still count). False
    // with the error text otherwise; untrusted gets the certificate when a
    // pin could accept it.
    static bool acceptCertificate(const QSslCertificate& peer, const QList<QSslError>& errors,
                                  const QByteArray& pinned, QSslCertificate* untrusted, QString* error);
};
