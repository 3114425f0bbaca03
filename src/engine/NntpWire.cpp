#include "engine/NntpWire.h"

#include "engine/TlsChannel.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// What one look at the socket takes for lines (over TLS: a record).
constexpr int kLineChunk = 16 * 1024;
constexpr int kPollMs = 50;

}  // namespace

NntpWire::NntpWire(QTcpSocket* socket, bool throughSocket) : m_socket(socket), m_throughSocket(throughSocket)
{
    // Whatever the socket read already (the greeting may have come) goes first.
    if (!m_throughSocket && m_socket->bytesAvailable() > 0)
        m_in = m_socket->readAll();
    keepBuffer();
}

NntpWire::NntpWire(QTcpSocket* socket, std::unique_ptr<TlsChannel> tls)
    : m_socket(socket), m_tls(std::move(tls))
{
    keepBuffer();
}

void NntpWire::keepBuffer()
{
    // Emptied after each reply, the buffer stays: every article's status
    // line and the start of the next reply would otherwise take fresh
    // memory, and fresh pages cost a fault each.
    m_in.reserve(qMax(kLineChunk, m_in.size()));
}

NntpWire::~NntpWire() = default;

bool NntpWire::isOpen() const
{
    return !m_closed && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 NntpWire::bytesAvailable() const
{
    if (m_throughSocket)
        return m_in.size() - m_begin + m_socket->bytesAvailable();
    return m_in.size() - m_begin;
}

bool NntpWire::heldBack() const
{
    return m_begin < m_in.size();
}

// Through the socket, bytes given back come first: a line that starts
// among them takes what the socket holds behind them.
void NntpWire::joinHeldBack()
{
    if (!m_throughSocket || !heldBack() || m_socket->bytesAvailable() <= 0)
        return;
    if (std::memchr(m_in.constData() + m_begin, '\n', size_t(m_in.size() - m_begin)))
        return;
    m_in.append(m_socket->readAll());
}

bool NntpWire::canReadLine() const
{
    if (m_throughSocket && !heldBack())
        return m_socket->canReadLine();
    const_cast<NntpWire*>(this)->joinHeldBack();
    return std::memchr(m_in.constData() + m_begin, '\n', size_t(m_in.size() - m_begin)) != nullptr;
}

QByteArray NntpWire::readLine()
{
    if (m_throughSocket && !heldBack())
        return m_socket->readLine();
    joinHeldBack();
    const char* start = m_in.constData() + m_begin;
    const void* nl = std::memchr(start, '\n', size_t(m_in.size() - m_begin));
    return read(nl ? static_cast<const char*>(nl) - start + 1 : m_in.size() - m_begin);
}

QByteArray NntpWire::read(qint64 max)
{
    if (m_throughSocket && !heldBack())
        return m_socket->read(max);
    const int n = int(qMin<qint64>(max, m_in.size() - m_begin));
    QByteArray out(m_in.constData() + m_begin, n);
    m_begin += n;
    if (m_begin == m_in.size()) {
        m_in.resize(0);
        m_begin = 0;
    }
    return out;
}

QByteArray NntpWire::readAll()
{
    if (m_throughSocket) {
        QByteArray all = m_in.mid(m_begin);
        m_in.resize(0);
        m_begin = 0;
        return all + m_socket->readAll();
    }
    fill();
    return read(m_in.size() - m_begin);
}

qint64 NntpWire::readSome(char* dst, qint64 max)
{
    if (max <= 0)
        return 0;
    if (m_throughSocket && !heldBack()) {
        const qint64 available = m_socket->bytesAvailable();
        if (available <= 0)
            return m_socket->state() == QAbstractSocket::ConnectedState ? 0 : -1;
        return m_socket->read(dst, qMin(available, max));
    }
    if (m_begin < m_in.size()) {
        const int n = int(qMin<qint64>(max, m_in.size() - m_begin));
        std::memcpy(dst, m_in.constData() + m_begin, size_t(n));
        m_begin += n;
        if (m_begin == m_in.size()) {
            m_in.resize(0);
            m_begin = 0;
        }
        return n;
    }
    if (m_closed)
        return -1;
    // Straight into the caller's buffer (decrypted there over TLS).
    return receive(dst, max);
}

void NntpWire::unread(const char* data, qint64 size)
{
    if (size <= 0)
        return;
    const int held = m_in.size() - m_begin;
    if (held <= 0) {
        // Nothing held (the usual case): into the kept buffer.
        m_in.resize(int(size));
        std::memcpy(m_in.data(), data, size_t(size));
        m_begin = 0;
        return;
    }
    QByteArray rest;
    rest.reserve(int(size) + held);
    rest.append(data, int(size));
    rest.append(m_in.constData() + m_begin, held);
    m_in = rest;
    m_begin = 0;
}

// One read from the descriptor or the TLS layer: > 0 bytes, 0 none yet, -1 closed.
qint64 NntpWire::receive(char* dst, qint64 max)
{
    qint64 n;
    if (m_tls) {
        n = m_tls->read(dst, max);
    } else if (m_socket->bytesAvailable() > 0) {
        // Qt's socket took them off the descriptor (its thread ran an event
        // loop meanwhile): they come before what the descriptor holds.
        return m_socket->read(dst, max);
    } else {
        do
            n = ::recv(int(m_socket->socketDescriptor()), dst, size_t(max), 0);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            n = 0;
        else if (n == 0)
            n = -1;  // the peer closed
    }
    if (n < 0)
        m_closed = true;
    return n;
}

// TLS: reads what the layer has into the line buffer; false when closed.
bool NntpWire::fill()
{
    if (m_closed)
        return false;
    if (m_begin > 0) {
        m_in.remove(0, m_begin);
        m_begin = 0;
    }
    qint64 room = kLineChunk;
    if (m_bound > 0)
        room = qMin<qint64>(room, m_bound - m_in.size());
    while (room > 0) {
        const int old = m_in.size();
        m_in.resize(old + int(room));
        const qint64 n = receive(m_in.data() + old, room);
        m_in.resize(old + int(qMax<qint64>(n, 0)));
        if (n < 0)
            return false;
        if (n == 0 || !m_tls || !m_tls->hasPending())
            break;
        room = m_bound > 0 ? qMin<qint64>(kLineChunk, m_bound - m_in.size()) : kLineChunk;
    }
    return true;
}

bool NntpWire::pollSocket(short events, int ms) const
{
    pollfd p{};
    p.fd = int(m_socket->socketDescriptor());
    p.events = events;
    return ::poll(&p, 1, ms) > 0;
}

bool NntpWire::waitForReadyRead(int ms)
{
    if (m_throughSocket)
        return heldBack() ? canReadLine() || m_socket->waitForReadyRead(ms) : m_socket->waitForReadyRead(ms);
    const qint64 before = bytesAvailable();
    // The TLS layer may hold whole records already: only an empty layer
    // waits on the socket.
    if (!fill())
        return false;
    if (bytesAvailable() > before)
        return true;
    if (m_bound > 0 && bytesAvailable() >= m_bound)
        return false;
    if (!m_tls && m_socket->bytesAvailable() > 0) {
        fill();
        return bytesAvailable() > before;
    }
    if (!pollSocket(POLLIN, ms))
        return false;
    fill();
    return bytesAvailable() > before;
}

void NntpWire::waitForMore(int ms)
{
    if (m_throughSocket) {
        if (!heldBack())
            m_socket->waitForReadyRead(ms);
        return;
    }
    if (m_begin < m_in.size() || m_closed || (m_tls && m_tls->hasPending()) ||
        (!m_tls && m_socket->bytesAvailable() > 0))
        return;
    pollSocket(POLLIN, ms);
}

qint64 NntpWire::bufferBound() const
{
    return m_throughSocket ? m_socket->readBufferSize() : m_bound;
}

void NntpWire::setBufferBound(qint64 bytes)
{
    if (m_throughSocket)
        m_socket->setReadBufferSize(bytes);
    else
        m_bound = bytes;
}

bool NntpWire::write(const QByteArray& data, int timeoutMs, const std::atomic<bool>& stop)
{
    QDeadlineTimer deadline(timeoutMs);
    if (m_throughSocket) {
        if (m_socket->write(data) != data.size())
            return false;
        // Commands are short: this is one wait in practice; the steps only
        // matter against a peer that stopped reading.
        while (m_socket->bytesToWrite() > 0 && !stop.load() && !deadline.hasExpired() &&
               m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->waitForBytesWritten(int(qBound<qint64>(1, deadline.remainingTime(), kPollMs)));
        return true;
    }
    qint64 done = 0;
    while (done < data.size()) {
        if (m_closed || stop.load() || deadline.hasExpired())
            return false;
        bool wantRead = false;
        qint64 n;
        if (m_tls) {
            n = m_tls->write(data.constData() + done, data.size() - done, &wantRead);
        } else {
            n = ::send(int(m_socket->socketDescriptor()), data.constData() + done, size_t(data.size() - done),
                       MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                n = 0;
        }
        if (n < 0) {
            m_closed = true;
            return false;
        }
        done += n;
        if (n == 0)
            pollSocket(wantRead ? POLLIN : POLLOUT,
                       int(qBound<qint64>(1, deadline.remainingTime(), kPollMs)));
    }
    return true;
}

void NntpWire::abort()
{
    m_closed = true;
    if (m_socket)
        m_socket->abort();
}

qintptr NntpWire::descriptor() const
{
    return m_socket ? m_socket->socketDescriptor() : -1;
}
