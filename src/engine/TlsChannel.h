#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

struct ssl_st;

// A TLS client over an already connected, non-blocking socket, straight on
// OpenSSL: the received records are decrypted into the caller's buffer, with
// no socket or TLS buffers of Qt in between. All channels share one context
// that trusts the system's CA store and every CA certificate of Qt's default
// TLS configuration (which is where the program and the tests add theirs).
// The host name (or IP address) is checked as part of the verification. One
// thread at a time per channel.
//
// A session the server hands out after a handshake whose certificate passed
// every check (no pin needed) is kept per host name and port, and offered by
// the next channel to the same server: a resumed handshake skips the key
// exchange's certificate work. A session offered for another name or port
// is impossible by construction; a server that does not resume simply runs
// a full handshake with every check.
class TlsChannel
{
public:
    TlsChannel();
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // Prepares the handshake on fd for host; false with the reason when the
    // TLS library cannot be set up.
    // port only tells sessions of one server from another's.
    bool start(int fd, const QString& host, QString* error, int port = 0);

    enum Step { Done, WantRead, WantWrite, Failed };
    // One step of the handshake. Done once it is complete; the certificate
    // is then judged by verificationErrors(), never silently accepted.
    Step handshake(QString* error);

    // What the verification found against the CA store and the host name;
    // empty when the peer is trusted.
    QList<QSslError> verificationErrors() const { return m_errors; }
    QSslCertificate peerCertificate() const;
    // The handshake resumed a session kept from an earlier channel.
    bool isResumed() const;
    // Forgets every kept session (tests; the CA store's change does it too).
    static void clearSessions();
    // How many servers have a session kept.
    static int keptSessions();

    // Decrypted bytes into dst: how many (> 0), 0 when none are there yet,
    // -1 when the peer closed or the connection failed.
    qint64 read(char* dst, qint64 max);
    // Decrypted bytes wait inside the TLS layer (no need to wait on the socket).
    bool hasPending() const;
    // Writes what it can: the count (>= 0; 0 when the socket is full), or -1
    // on failure. wantRead is set when the TLS layer needs to read first.
    qint64 write(const char* data, qint64 size, bool* wantRead);

    int descriptor() const { return m_fd; }

    // The verification error of OpenSSL as Qt names it.
    static QSslError::SslError fromX509Error(int code);

private:
    ssl_st* m_ssl = nullptr;
    int m_fd = -1;
    QList<QSslError> m_errors;
};
