#include "platform/LocalPeer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaMethod>
#include <QPointer>
#include <QTextCodec>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kAck("ack");

// The peer on the other end must be this user (root aside, nobody else can
// reach the socket anyway; this also covers a socket planted in /tmp).
bool peerIsSameUser(qintptr descriptor)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

bool decodeStrictUtf8(const QByteArray& bytes, QString* text)
{
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString decoded = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return false;
    *text = decoded;
    return true;
}

}  // namespace

LocalPeer::LocalPeer(const QString& serverPath, QObject* parent) : QObject(parent), m_serverPath(serverPath)
{}

LocalPeer::~LocalPeer()
{
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString LocalPeer::defaultServerPath(const QString& programPath)
{
    QFileInfo program(programPath);
    QString canonical = program.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = program.absoluteFilePath();
    const QByteArray digest =
            QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha1).toHex().left(16);
    QString stem = QFileInfo(canonical).fileName();
    for (QChar& c : stem) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    const QString name = stem.left(32) + QLatin1Char('-') + QString::number(::geteuid()) + QLatin1Char('-') +
                         QString::fromLatin1(digest);

    // A local socket path must fit sockaddr_un, with room for the
    // temporary name used while it is set up.
    const auto fits = [&name](const QString& base) {
        return QFile::encodeName(base).size() + name.size() <= 80;
    };
    // The socket and its lock live in a folder only this user can reach: in
    // a shared folder another user could take the name first and hold it.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !fits(base) || !isPrivateFolder(base)) {
        const QString suffix = QStringLiteral("/gravelwick-plus-") + QString::number(::geteuid());
        base = QDir::tempPath() + suffix;
        if (!fits(base) || !makePrivateFolder(base)) {
            base = QStringLiteral("/tmp") + suffix;
            if (!makePrivateFolder(base)) {
                base = QDir::homePath() + QStringLiteral("/.cache/gravelwick-plus");
                if (!fits(base) || !makePrivateFolder(base)) {
                    // Nowhere private with a short path: a folder of our own
                    // keeps the channel safe, at the price of finding no peer.
                    QByteArray tmpl = "/tmp/gravelwick-plus-XXXXXX";
                    base = ::mkdtemp(tmpl.data()) ? QFile::decodeName(tmpl) : QString();
                }
            }
        }
    }
    return QDir(base).absoluteFilePath(name);
}

bool LocalPeer::isPrivateFolder(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool LocalPeer::makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Our own folder left open by an older run is closed again.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return isPrivateFolder(path);
}

bool LocalPeer::isClient()
{
    if (m_state == 0)
        m_state = decide() ? 2 : 1;
    return m_state == 2;
}

bool LocalPeer::decide()
{
    const QByteArray lockPath = QFile::encodeName(m_serverPath + QStringLiteral(".lock"));
    m_lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (m_lockFd >= 0) {
        // The lock dies with the process, so a crash leaves nothing stale
        // but the socket file, which the next owner removes.
        if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_lockFd);
            m_lockFd = -1;
            return true;
        }
    } else {
        // Without a lock file, a listening socket is the only sign of a peer.
        QLocalSocket probe;
        probe.connectToServer(m_serverPath);
        if (probe.waitForConnected(500)) {
            probe.abort();
            return true;
        }
    }

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_serverPath);
    if (!m_server->listen(m_serverPath)) {
        m_listenError = m_server->errorString();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalPeer::receiveConnection);
    return false;
}

void LocalPeer::release()
{
    if (m_server) {
        // Closing removes the socket file.
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    const QList<QLocalSocket*> sockets = m_buffers.keys();
    for (QLocalSocket* socket : sockets)
        dropSocket(socket);
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

void LocalPeer::receiveConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_buffers.insert(socket, QByteArray());
        QPointer<QLocalSocket> guard(socket);
        // A peer that never finishes its message is cut off.
        QTimer::singleShot(receiveTimeoutMs, this, [this, guard]() {
            if (guard && m_buffers.contains(guard.data()))
                dropSocket(guard.data());
        });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readPending(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
            if (m_buffers.contains(socket))
                dropSocket(socket);
        });
        if (socket->bytesAvailable() > 0)
            readPending(socket);
    }
}

void LocalPeer::readPending(QLocalSocket* socket)
{
    auto it = m_buffers.find(socket);
    if (it == m_buffers.end())
        return;
    it->append(socket->readAll());
    const QByteArray& buffer = *it;
    if (buffer.size() < 4)
        return;
    const quint32 length = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(buffer.constData()));
    if (length > quint32(maxMessageBytes)) {
        dropSocket(socket);
        return;
    }
    if (quint32(buffer.size()) < 4 + length)
        return;
    if (quint32(buffer.size()) > 4 + length) {
        dropSocket(socket);
        return;
    }
    QString message;
    if (!decodeStrictUtf8(buffer.mid(4), &message)) {
        dropSocket(socket);
        return;
    }
    m_buffers.erase(it);
    socket->write(kAck);
    socket->flush();
    socket->disconnectFromServer();
    socket->deleteLater();
    // The sender has its answer and is gone: a message that comes before the
    // window listens (it runs loops while it is built) waits for it.
    if (isSignalConnected(QMetaMethod::fromSignal(&LocalPeer::messageReceived)))
        emit messageReceived(message);
    else
        m_unheard << message;
}

void LocalPeer::connectNotify(const QMetaMethod& signal)
{
    QObject::connectNotify(signal);
    if (signal != QMetaMethod::fromSignal(&LocalPeer::messageReceived) || m_unheard.isEmpty())
        return;
    // Later: the connecting code finishes its set-up first.
    QMetaObject::invokeMethod(this, &LocalPeer::deliverUnheard, Qt::QueuedConnection);
}

void LocalPeer::deliverUnheard()
{
    const QStringList messages = m_unheard;
    m_unheard.clear();
    for (const QString& message : messages)
        emit messageReceived(message);
}

void LocalPeer::dropSocket(QLocalSocket* socket)
{
    m_buffers.remove(socket);
    socket->abort();
    socket->deleteLater();
}

bool LocalPeer::sendMessage(const QString& message, int timeout)
{
    if (!isClient())
        return false;
    const QByteArray payload = message.toUtf8();
    if (payload.size() > maxMessageBytes)
        return false;
    if (timeout < 0)
        timeout = 5000;
    const QDeadlineTimer deadline(timeout);

    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_serverPath);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        // The running instance may be between taking its lock and listening.
        if (deadline.remainingTime() <= 0)
            return false;
        socket.abort();
        QThread::msleep(quint32(qMin<qint64>(50, deadline.remainingTime())));
        if (deadline.hasExpired())
            return false;
    }
    if (!peerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        return false;
    }

    QByteArray frame(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), reinterpret_cast<uchar*>(frame.data()));
    frame += payload;
    if (socket.write(frame) != frame.size())
        return false;
    while (socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() ||
            !socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    QByteArray answer;
    while (answer.size() < kAck.size()) {
        if (socket.bytesAvailable() == 0 &&
            (deadline.hasExpired() ||
             !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))))
            break;
        answer += socket.read(kAck.size() - answer.size());
    }
    socket.abort();
    return answer == kAck;
}
