#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

class QTcpSocket;
class TlsChannel;

// The byte stream of one NNTP connection once its socket is connected:
// Qt's socket for plain text, or our TLS channel straight on the socket's
// descriptor. Reads and waits are blocking calls of the connection's thread.
class NntpWire
{
public:
    // Plain: reads and writes go through the socket (not owned).
    explicit NntpWire(QTcpSocket* socket);
    // TLS: the channel (owned) works on the socket's descriptor; Qt no
    // longer reads from it (the thread runs no event loop meanwhile).
    NntpWire(QTcpSocket* socket, std::unique_ptr<TlsChannel> tls);
    ~NntpWire();
    NntpWire(const NntpWire&) = delete;
    NntpWire& operator=(const NntpWire&) = delete;

    bool isTls() const { return m_tls != nullptr; }
    bool isOpen() const;
    // Bytes received and not read yet (TLS: decrypted ones only).
    qint64 bytesAvailable() const;
    bool canReadLine() const;
    // Up to and with the next line end (the caller checked canReadLine).
    QByteArray readLine();
    QByteArray read(qint64 max);
    QByteArray readAll();
    // Straight into dst: > 0 bytes, 0 when none came yet, -1 when closed.
    qint64 readSome(char* dst, qint64 max);
    // Waits up to ms for more bytes; true when some arrived.
    bool waitForReadyRead(int ms);
    // After readSome gave 0: waits up to ms until it may give more, without
    // reading anything itself.
    void waitForMore(int ms);
    // The most a line may take before it can never end (0: unbounded).
    qint64 bufferBound() const;
    void setBufferBound(qint64 bytes);
    // Sends everything within timeoutMs, giving up on stop; false on failure.
    bool write(const QByteArray& data, int timeoutMs, const std::atomic<bool>& stop);
    void abort();
    qintptr descriptor() const;

private:
    bool fill();
    bool pollSocket(short events, int ms) const;

    QTcpSocket* m_socket;
    std::unique_ptr<TlsChannel> m_tls;
    // TLS: decrypted bytes read ahead for lines; bodies skip it.
    QByteArray m_in;
    int m_begin = 0;
    bool m_closed = false;
    qint64 m_bound = 0;
};
