#pragma once

#include <QByteArray>

#include <atomic>
#include <memory>

class QTcpSocket;
class TlsChannel;

// The byte stream of one NNTP connection once its socket is connected:
// straight on the socket's descriptor, in plain text or through our TLS
// channel, or through Qt's socket when a proxy carries plain text. Reads
// and waits are blocking calls of the connection's thread, which runs no
// event loop meanwhile, so Qt no longer reads from the descriptor.
class NntpWire
{
public:
    // Plain: through the socket (not owned) when throughSocket, else on
    // its descriptor, taking over what the socket has buffered.
    NntpWire(QTcpSocket* socket, bool throughSocket);
    // TLS: the channel (owned) works on the socket's descriptor.
    NntpWire(QTcpSocket* socket, std::unique_ptr<TlsChannel> tls);
    ~NntpWire();
    NntpWire(const NntpWire&) = delete;
    NntpWire& operator=(const NntpWire&) = delete;

    bool isTls() const { return m_tls != nullptr; }
    bool isDirect() const { return !m_throughSocket; }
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
    // Gives back bytes read past the end of a reply: the next read starts
    // with them.
    void unread(const char* data, qint64 size);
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
    void keepBuffer();
    qint64 receive(char* dst, qint64 max);
    bool pollSocket(short events, int ms) const;
    bool heldBack() const;
    void joinHeldBack();

    QTcpSocket* m_socket;
    bool m_throughSocket = false;
    std::unique_ptr<TlsChannel> m_tls;
    // Direct: bytes read ahead for lines (decrypted ones over TLS); bodies
    // skip it. Through the socket: only bytes given back.
    QByteArray m_in;
    int m_begin = 0;
    bool m_closed = false;
    qint64 m_bound = 0;
};
