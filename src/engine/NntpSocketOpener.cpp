#include "engine/NntpSocketOpener.h"

#include "app/AppConfiguration.h"
#include "engine/NntpBodyReader.h"
#include "engine/NntpLineReader.h"
#include "engine/NntpTimeline.h"
#include "engine/NntpTlsSetUp.h"
#include "engine/NntpWire.h"
#include "engine/TlsChannel.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

bool NntpSocketOpener::open(QTcpSocket* socket, const Server& server, const std::atomic<bool>& stop,
                            NntpTimeline* timeline, NntpWire** wire, QSslCertificate* untrusted,
                            QString* error)
{
    *untrusted = QSslCertificate();
    const auto failed = [error](const QString& text) {
        *error = text;
        return false;
    };
    // The socket works by events until it is open; this loop carries them
    // in the connection's own thread and wakes at least every poll step.
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(NntpLineReader::kPollMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    socket->connectToHost(server.host, quint16(server.port), QIODevice::ReadWrite);
    QDeadlineTimer deadline(server.timeoutMs);
    tick.start();
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (stop.load())
            return failed(tr("Stopping connections"));
        if (socket->state() == QAbstractSocket::UnconnectedState)
            return failed(socket->errorString());
        if (deadline.hasExpired())
            return failed(tr("Socket operation timed out"));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    tick.stop();
    QObject::disconnect(socket, nullptr, &loop, nullptr);
    timeline->tcp = NntpTimeline::now();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    NntpLineReader::armQuickAck(socket);
    if (!server.ssl) {
        // Through a proxy Qt's socket engine may hold what the server sent
        // first: only a direct connection is read on its descriptor.
        const bool direct =
                socket->proxy().type() == QNetworkProxy::NoProxy ||
                (!AppConfiguration::getInstance()->getProxyEnabled() &&
                 QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(server.host, server.port, QString(),
                                                                        QNetworkProxyQuery::TcpSocket))
                                 .value(0)
                                 .type() == QNetworkProxy::NoProxy);
        *wire = new NntpWire(socket, !direct);
        (*wire)->setBufferBound(NntpBodyReader::kSocketBuffer);
        return true;
    }

    // TLS from the first byte, ours over OpenSSL: the server speaks only
    // after the handshake, so nothing is left in the socket's buffers.
    std::unique_ptr<TlsChannel> tls = NntpTlsSetUp::handshake(
            int(socket->socketDescriptor()), server.host, server.port, deadline, NntpLineReader::kPollMs,
            stop, [socket] { NntpLineReader::armQuickAck(socket); }, error);
    if (!tls)
        return false;
    timeline->tls = NntpTimeline::now();
    timeline->resumed = tls->isResumed();
    const QList<QSslError> errors = tls->verificationErrors();
    const QSslCertificate peer = errors.isEmpty() ? QSslCertificate() : tls->peerCertificate();
    *wire = new NntpWire(socket, std::move(tls));
    (*wire)->setBufferBound(NntpBodyReader::kSocketBuffer);
    return NntpTlsSetUp::acceptCertificate(peer, errors, server.pinnedCertificate, untrusted, error);
}
