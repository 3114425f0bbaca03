/*
 * Runs a CONNECT proxy on a worker object that lives in its own thread, while the owner starts and
 * destroys it through blocking calls. A client's bytes collect until a blank line ends the request
 * head, which is then refused or leads to an upstream connection on loopback. Once that connects,
 * the client gets its 200 and bytes are relayed both ways. The expected credentials, the tunnel
 * list and the refusal count are shared between the threads under the owner's mutex.
 */
#include "FakeHttpProxy.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

class FakeHttpProxyWorker : public QObject
{
public:
    explicit FakeHttpProxyWorker(FakeHttpProxy* owner) : m_owner(owner) {}

    bool start(quint16* port)
    {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server->nextPendingConnection())
                accept(client);
        });
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return false;
        *port = m_server->serverPort();
        return true;
    }

private:
    void accept(QTcpSocket* client)
    {
        auto* buffer = new QByteArray;
        connect(client, &QObject::destroyed, this, [buffer] { delete buffer; });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer] {
            // Once the tunnel is up the bytes belong to the relay handler connected in request().
            // Reading them here would take them away from the upstream.
            if (client->property("tunnel").toBool())
                return;
            *buffer += client->readAll();
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = buffer->left(end);
            // Dropping the head and its four-byte terminator lets a client that got a 407 send its
            // second request on the same connection.
            buffer->remove(0, end + 4);
            request(client, head);
        });
    }

    void request(QTcpSocket* client, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QByteArray first = lines.value(0).trimmed();
        QByteArray auth;
        for (const QByteArray& l : lines) {
            const QByteArray line = l.trimmed();
            // The header name is matched in lower case, but the value is cut from the original
            // line because Base64 is case-sensitive.
            if (line.toLower().startsWith("proxy-authorization:"))
                auth = line.mid(int(qstrlen("proxy-authorization:"))).trimmed();
        }
        QByteArray expected;
        {
            QMutexLocker lock(&m_owner->m_mutex);
            expected = m_owner->m_expectedAuth;
        }
        const QList<QByteArray> words = first.split(' ');
        const QByteArray target = words.value(1);
        // For "news.test:8119" the colon is at 9 and the port text is "8119".
        const int colon = target.lastIndexOf(':');
        if (words.value(0) != "CONNECT" || colon < 0) {
            client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            client->disconnectFromHost();
            return;
        }
        // An empty expected value means no login is asked for. The 407 leaves the connection open,
        // so the client can retry on it.
        if (!expected.isEmpty() && auth != expected) {
            {
                QMutexLocker lock(&m_owner->m_mutex);
                ++m_owner->m_refusals;
            }
            client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"tests\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // As a child of the client socket, the upstream is destroyed along with it.
        auto* upstream = new QTcpSocket(client);
        QPointer<QTcpSocket> guard(client);
        connect(upstream, &QTcpSocket::connected, this, [this, client, upstream, first] {
            {
                QMutexLocker lock(&m_owner->m_mutex);
                m_owner->m_tunnels.append(first);
            }
            // Set before the relay is connected, so the head parser already ignores whatever
            // arrives next.
            client->setProperty("tunnel", true);
            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            connect(client, &QTcpSocket::readyRead, upstream,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::abort);
            // Bytes already waiting on the client may raise no further readyRead, so they are
            // passed on by hand.
            if (client->bytesAvailable())
                upstream->write(client->readAll());
        });
        connect(upstream, &QTcpSocket::errorOccurred, this, [guard] {
            if (guard) {
                guard->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
                guard->disconnectFromHost();
            }
        });
        upstream->connectToHost(QHostAddress::LocalHost, quint16(target.mid(colon + 1).toUInt()));
    }

    FakeHttpProxy* m_owner;
    QTcpServer* m_server = nullptr;
};

FakeHttpProxy::FakeHttpProxy(QObject* parent) : QObject(parent) {}

FakeHttpProxy::~FakeHttpProxy()
{
    if (m_thread) {
        // The sockets belong to the worker's thread, so the worker is deleted there. The blocking
        // call returns after that, and the event loop must still be running for it, hence quit()
        // comes later.
        QMetaObject::invokeMethod(
                m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait(10000);
        delete m_thread;
    }
}

bool FakeHttpProxy::listen()
{
    // The thread stays after a failed start too, so a second call returns false either way.
    if (m_thread)
        return false;
    m_thread = new QThread;
    // Created without a parent, because Qt does not move an object with a parent to another
    // thread.
    m_worker = new FakeHttpProxyWorker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    // Blocking keeps the captured locals alive while start() runs, and m_port is written before
    // listen() returns.
    QMetaObject::invokeMethod(
            m_worker, [&] { ok = m_worker->start(&m_port); }, Qt::BlockingQueuedConnection);
    return ok;
}

void FakeHttpProxy::setCredentials(const QByteArray& user, const QByteArray& password)
{
    QMutexLocker lock(&m_mutex);
    // "a" and "b" become "Basic YTpi", the form request() compares with the whole header value.
    m_expectedAuth = "Basic " + QByteArray(user + ':' + password).toBase64();
}

QList<QByteArray> FakeHttpProxy::tunnels() const
{
    QMutexLocker lock(&m_mutex);
    return m_tunnels;
}

int FakeHttpProxy::refusals() const
{
    QMutexLocker lock(&m_mutex);
    return m_refusals;
}
