/*
 * Serves canned HTTP answers from the caller's event loop, optionally over TLS. Each accepted
 * socket gets an entry in a buffer map, which collects the request and also marks the connection
 * as live. When head and body are complete, the request is logged, a response is looked up by
 * path, and it is sent at once or after a delay. Delayed and repeating writes check that the
 * socket is still live before touching it, and closing empties the map first.
 */
#include "FakeHttpServer.h"

#include <memory>

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Hands out TLS sockets when a certificate is set.
class TlsTcpServer : public QTcpServer
{
public:
    TlsTcpServer(const QString& certFile, const QString& keyFile, QObject* parent)
        : QTcpServer(parent), certFile(certFile), keyFile(keyFile)
    {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // Without a certificate the base class creates a plain socket and queues it.
        if (certFile.isEmpty()) {
            QTcpServer::incomingConnection(descriptor);
            return;
        }
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The certificate and key have to be in place before startServerEncryption() begins the
        // handshake.
        socket->setLocalCertificate(certFile);
        QFile key(keyFile);
        if (key.open(QIODevice::ReadOnly)) {
            const QByteArray pem = key.readAll();
            QSslKey parsed(pem, QSsl::Ec, QSsl::Pem);
            // The constructor needs the algorithm named. A null key means the PEM data did not
            // parse as EC, so RSA is tried next.
            if (parsed.isNull())
                parsed = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
            socket->setPrivateKey(parsed);
        }
        // A refused handshake just drops the connection.
        QObject::connect(socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), socket,
                         [socket](const QList<QSslError>&) { socket->abort(); });
        socket->startServerEncryption();
        addPendingConnection(socket);
    }

private:
    QString certFile;
    QString keyFile;
};
}  // namespace

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {}

void FakeHttpServer::setTls(const QString& certFile, const QString& keyFile)
{
    // The names are copied into the server object by listen(), so a server already listening keeps
    // its former ones.
    m_certFile = certFile;
    m_keyFile = keyFile;
}

FakeHttpServer::~FakeHttpServer()
{
    close();
}

bool FakeHttpServer::listen(quint16 port)
{
    // Closing first lets a running server be restarted, and the new one picks up the current TLS
    // files.
    close();
    m_server = new TlsTcpServer(m_certFile, m_keyFile, this);
    connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    if (!m_server->listen(QHostAddress::LocalHost, port)) {
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_port = m_server->serverPort();
    return true;
}

void FakeHttpServer::close()
{
    const QList<QTcpSocket*> sockets = m_buffers.keys();
    // abort() can emit disconnected at once. Emptying the map and cutting the signals beforehand
    // keeps that handler from running in the middle of this loop.
    m_buffers.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

QByteArray FakeHttpServer::baseUrl() const
{
    return (m_certFile.isEmpty() ? "http://127.0.0.1:" : "https://127.0.0.1:") + QByteArray::number(m_port);
}

void FakeHttpServer::setResponse(const QByteArray& path, const Response& response)
{
    m_responses.insert(path, response);
}

FakeHttpServer::Response FakeHttpServer::answer(int status, const QByteArray& body)
{
    Response r;
    r.status = status;
    r.body = body;
    return r;
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        // Taken from the listening server, so deleting that server does not delete the socket. It
        // is released by close(), respond() or the disconnected handler.
        socket->setParent(this);
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // remove() returns 0 when close() or respond() has already dropped the entry and
            // scheduled the deletion, so it is not scheduled here again.
            if (m_buffers.remove(socket))
                socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket)
{
    if (!m_buffers.contains(socket))
        return;
    // This reference holds as long as m_buffers is not changed, so it must not be used once
    // respond() has been called.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QByteArray requestHead = buffer.left(end);
    const QList<QByteArray> requestLine = requestHead.left(requestHead.indexOf("\r\n")).split(' ');
    const QByteArray path = requestLine.size() > 1 ? requestLine.at(1) : QByteArray();
    // A request with a body (a POST) is answered once the body is in.
    qint64 length = 0;
    QByteArray authorization;
    for (const QByteArray& line : requestHead.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-length:"))
            length = trimmed.mid(15).trimmed().toLongLong();
        if (trimmed.toLower().startsWith("authorization:"))
            authorization = trimmed.mid(14).trimmed();
    }
    // With the head ending at 40 and a length of 5, the answer waits for 40 + 4 + 5 = 49 bytes.
    // Nothing has been removed yet, so the next readyRead parses the head afresh.
    if (buffer.size() < end + 4 + length)
        return;
    // Bodies, methods and paths are each appended once per complete request, which keeps their
    // indexes in step.
    m_bodies.append(buffer.mid(end + 4, int(length)));
    m_methods.append(requestLine.value(0));
    buffer.clear();
    m_requests.append(path);

    // An answer set for the whole path with its query first, else for the
    // path alone.
    const int queryAt = path.indexOf('?');
    // "/feed?id=7" is looked up whole, then as "/feed", and ends at the 404 if neither is set.
    Response response = m_responses.value(
            path, m_responses.value(queryAt < 0 ? path : path.left(queryAt), answer(404, "Not Found")));
    // The challenge replaces the whole response, so a wrong login gets an immediate 401 whatever
    // delay or mode was set.
    if (!response.basicAuth.isEmpty() && authorization != "Basic " + response.basicAuth.toBase64()) {
        Response challenge = answer(401, "<html><head><title>Login needed</title></head></html>");
        challenge.headers.append(
                qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"test\"")));
        response = challenge;
    }
    const QByteArray method = requestLine.value(0);
    if (response.delayMs > 0) {
        // The client may leave during the delay, which makes the guard null. The response is
        // captured by value, so a later setResponse() does not alter it.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delayMs, this, [this, guard, response, method] {
            if (guard)
                respond(guard, response, method);
        });
        return;
    }
    respond(socket, response, method);
}

void FakeHttpServer::respond(QTcpSocket* socket, const Response& response, const QByteArray& method)
{
    if (response.mode == Response::Close) {
        // Removed before abort(), so the disconnected handler finds no entry and leaves the
        // deletion to this branch.
        m_buffers.remove(socket);
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A HEAD answer ends with its headers: stalling it means sending none.
    if (response.mode == Response::Stall && method == "HEAD")
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Canned\r\n";
    // A trickle never ends, so it announces no length.
    if (response.contentLength && response.mode != Response::Trickle)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    for (const auto& header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (response.mode == Response::Endless) {
        // A new chunk whenever the last one has left, for as long as the
        // client reads.
        const QByteArray chunk(64 * 1024, 'x');
        // A chunk is added while less than 256 KiB is queued, so the queue stays below 320 KiB.
        // When the client stops reading, bytesWritten stops coming and so do the chunks.
        auto more = [this, socket, chunk]() {
            if (m_buffers.contains(socket) && socket->bytesToWrite() < 256 * 1024) {
                socket->write(chunk);
                // Counts bytes handed to the socket, which can run ahead of what the client has
                // received.
                m_endlessBytes += chunk.size();
            }
        };
        connect(socket, &QTcpSocket::bytesWritten, this, more);
        more();
        return;
    }
    if (response.mode == Response::Trickle) {
        // Never silent for long, never done: only a bound on the whole
        // answer ends it.
        auto* timer = new QTimer(socket);
        // Shared because the lambda's own copies are const. A body of "ab" sends "a", then "b",
        // then a blank on each later tick.
        auto sent = std::make_shared<int>(0);
        const QByteArray body = response.body;
        connect(timer, &QTimer::timeout, socket, [this, socket, body, sent] {
            if (!m_buffers.contains(socket))
                return;
            socket->write(*sent < body.size() ? body.mid((*sent)++, 1) : QByteArray(" "));
            socket->flush();
        });
        timer->start(response.trickleMs);
        return;
    }
    if (response.mode == Response::Stall) {
        // With a body of "abcdef" and stallAfter 3, "abc" goes out under a Content-Length of 6, so
        // the client keeps waiting.
        socket->write(response.body.left(response.stallAfter));
        socket->flush();
        return;
    }
    socket->write(response.body);
    // Closes after the queued bytes have been written, unlike abort(), which would discard them.
    socket->disconnectFromHost();
}
