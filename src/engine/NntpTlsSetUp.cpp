/*
 * Drives a TLS handshake on an already connected descriptor, then judges the certificate errors it
 * left. The handshake alternates one step of the channel with one short wait, so a stop or
 * time-out is noticed between waits. Certificate errors do not end the handshake here; the caller
 * passes them to acceptCertificate, where a pin can outweigh issuer errors only.
 */
#include "engine/NntpTlsSetUp.h"

#include "engine/TlsChannel.h"

#include <QCryptographicHash>
#include <QStringList>

#include <poll.h>

bool NntpTlsSetUp::isUntrustedIssuerError(const QSslError& error)
{
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return true;
    // Everything else, such as an expired certificate or a wrong host name, stays an error
    // whatever is pinned.
    default:
        return false;
    }
}

std::unique_ptr<TlsChannel> NntpTlsSetUp::handshake(int fd, const QString& host, int port,
                                                    const QDeadlineTimer& deadline, int pollMs,
                                                    const std::atomic<bool>& stop,
                                                    const std::function<void()>& beforeWait, QString* error)
{
    // TLS from the first byte, ours over OpenSSL: the server speaks only
    // after the handshake, so nothing is left in the socket's buffers.
    std::unique_ptr<TlsChannel> tls(new TlsChannel);
    // A text already in error is kept; the general one only fills an empty string.
    if (fd < 0 || !tls->start(fd, host, error, port)) {
        if (error->isEmpty())
            *error = tr("Error : disconnected from server");
        return nullptr;
    }
    for (;;) {
        const TlsChannel::Step step = tls->handshake(error);
        if (step == TlsChannel::Done)
            return tls;
        if (step == TlsChannel::Failed)
            return nullptr;
        if (stop.load()) {
            *error = tr("Stopping connections");
            return nullptr;
        }
        if (deadline.hasExpired()) {
            *error = tr("Socket operation timed out");
            return nullptr;
        }
        pollfd p{};
        p.fd = fd;
        // TLS may need to send or to receive at any step, so the wait follows what the last step
        // asked for. It lasts at most pollMs: with 50, 3000 ms left waits 50 and 20 ms left waits
        // 20. The result of poll is not needed, as the next step finds out.
        p.events = step == TlsChannel::WantWrite ? POLLOUT : POLLIN;
        beforeWait();
        ::poll(&p, 1, int(qBound<qint64>(1, deadline.remainingTime(), pollMs)));
    }
}

bool NntpTlsSetUp::acceptCertificate(const QSslCertificate& peer, const QList<QSslError>& errors,
                                     const QByteArray& pinned, QSslCertificate* untrusted, QString* error)
{
    if (errors.isEmpty())
        return true;
    // One other error is enough to rule the pin out: self-signed and expired together are refused
    // even when the digest matches.
    bool onlyIssuer = true;
    for (const QSslError& e : errors)
        onlyIssuer = onlyIssuer && isUntrustedIssuerError(e);
    if (onlyIssuer && !peer.isNull()) {
        // The pin is compared as the raw digest bytes, not as hex text. On a mismatch the
        // certificate still goes to untrusted, so the caller gets the one now presented.
        if (!pinned.isEmpty() && peer.digest(QCryptographicHash::Sha256) == pinned)
            return true;
        *untrusted = peer;
    }
    QStringList texts;
    for (const QSslError& e : errors)
        texts += e.errorString();
    // Several certificates of a chain can report the same error; each text appears once.
    texts.removeDuplicates();
    *error = tr("The TLS certificate was refused: %1").arg(texts.join(QStringLiteral("; ")));
    return false;
}
