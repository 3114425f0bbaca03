/*
 * Plays a scripted NNTP server on a worker thread, while the test changes the script and reads the
 * logs from its own thread. Each accepted socket gets a session, is greeted when due, and then has
 * its input split into lines, logged and answered from the script or from built-in replies. Script
 * and logs are shared under one mutex and the worker takes copies of the script; sessions are used
 * on the worker thread alone. Writing can end a session at once, so code that goes on afterwards
 * looks the session up again by its socket.
 */
#include "FakeNntpServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <functional>

namespace {

// Builds the key used to search the script's replies, delays and silences: "body <a@b>" gives
// "BODY" and "authinfo user bob" gives "AUTHINFO USER". Entries set by a test match only in this
// upper-case form.
QByteArray commandKey(const QByteArray& line)
{
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.isEmpty())
        return QByteArray();
    QByteArray key = words.at(0).toUpper();
    if (key == "AUTHINFO" && words.size() > 1)
        key += ' ' + words.at(1).toUpper();
    return key;
}

// Cuts at the first space and keeps the case. "AUTHINFO USER bob" gives "USER bob", so handle()
// applies it a second time to reach "bob".
QByteArray argumentOf(const QByteArray& line)
{
    const QByteArray s = line.trimmed();
    const int space = s.indexOf(' ');
    return space < 0 ? QByteArray() : s.mid(space + 1).trimmed();
}

}  // namespace

// The listening side; the sessions hang off it as children of the sockets.
class FakeNntpTcpServer : public QTcpServer
{
public:
    explicit FakeNntpTcpServer(FakeNntpWorker* worker) : m_worker(worker) {}
    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    FakeNntpWorker* m_worker;
};

class FakeNntpWorker : public QObject
{
public:
    explicit FakeNntpWorker(FakeNntpServer* owner) : m_owner(owner) {}

    bool start(bool tls, const QString& certFile, const QString& keyFile, quint16* port)
    {
        m_clock.start();
        m_server = new FakeNntpTcpServer(this);
        // The constructor argument is just the object to report sockets to, so ownership has to be
        // set separately.
        m_server->setParent(this);
        if (tls) {
            QFile cert(certFile), key(keyFile);
            if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
                return false;
            m_server->certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
            const QByteArray pem = key.readAll();
            m_server->key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
            // A null key means the PEM data is not an EC key, so it is read again as RSA.
            if (m_server->key.isNull())
                m_server->key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
            if (m_server->certificate.isNull() || m_server->key.isNull())
                return false;
            m_server->tls = true;
        }
        if (!m_server->listen(QHostAddress::LocalHost, 0))
            return false;
        *port = m_server->serverPort();
        return true;
    }

    void stop()
    {
        // With the sessions gone first, the disconnected handlers set off by abort() find nothing
        // to take. They log no "close" event and delete no session twice.
        qDeleteAll(m_sessions);
        m_sessions.clear();
        for (const QPointer<QTcpSocket>& s : qAsConst(m_sockets))
            if (s)
                s->abort();
        // The accepted sockets are children of this server and are deleted with it.
        delete m_server;
        m_server = nullptr;
    }

    // Milliseconds since start() began, the time base for the recorded events.
    qint64 now() const { return m_clock.elapsed(); }

    void accepted(QTcpSocket* socket)
    {
        const int id = ++m_nextId;
        m_sockets.append(socket);
        m_owner->recordEvent("accept", id);
        // Turns off the joining of small writes, so that chunked output tends to leave in the
        // pieces pump() makes.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* session = new Session;
        session->socket = socket;
        session->id = id;
        // From here on an entry in m_sessions means the connection is live, and the callbacks look
        // it up before using the session.
        m_sessions.insert(socket, session);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // take() removes the entry before the delete, so the close is logged once and no later
            // lookup can find the dead session.
            Session* s = m_sessions.take(socket);
            if (s) {
                m_owner->recordEvent("close", s->id);
                delete s;
            }
            socket->deleteLater();
        });
        auto* ssl = qobject_cast<QSslSocket*>(socket);
        if (ssl) {
            // Under TLS the greeting waits for the handshake to finish. A plain socket is greeted
            // straight away.
            QObject::connect(ssl, &QSslSocket::encrypted, this, [this, socket] { greet(socket); });
            QObject::connect(ssl, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), ssl,
                             [ssl](const QList<QSslError>&) { ssl->abort(); });
        } else {
            greet(socket);
        }
    }

    // Sends the greetings held so far.
    void releaseGreetings()
    {
        const QList<std::function<void()>> held = std::move(m_heldGreetings);
        m_heldGreetings.clear();
        for (const std::function<void()>& send : held)
            send();
    }

private:
    struct Session
    {
        QTcpSocket* socket = nullptr;
        int id = 0;
        QByteArray input;
        QByteArray pending;  // chunked output still to go
        // The next line is read as a bare "user password" pair and not as a command.
        bool simpleCredentials = false;
        // While set, input still collects but no further command is handled. sendLater() clears
        // it; a body fault that sets it leaves it set.
        bool stalled = false;
        // Has to be set before send() is called, since send() and pump() decide from it whether to
        // disconnect after the last byte.
        bool closeAfterSend = false;
        QByteArray user;
    };

    void greet(QTcpSocket* socket)
    {
        // The greeting text, limit and chunk size are fixed when the connection is ready to be
        // greeted. Later script changes do not affect them, except for the held flag, which is
        // read again when the greeting is due.
        const FakeNntpServer::Script sc = m_owner->script();
        QPointer<QTcpSocket> guard(socket);
        std::function<void()> sendGreeting = [this, guard, sc] {
            if (!guard)
                return;
            Session* s = m_sessions.value(guard.data());
            if (!s)
                return;
            // Marks the moment the greeting is acted on, so it is logged even if the connection is
            // then closed or refused.
            m_owner->recordEvent("greeting", s->id);
            if (sc.closeInsteadOfGreeting) {
                s->socket->disconnectFromHost();
                return;
            }
            // The count includes this connection: with a limit of 2 a third open session makes it
            // 3 and gets the 502. Zero means no limit.
            if (sc.connectionLimit > 0 && m_sessions.size() > sc.connectionLimit) {
                s->closeAfterSend = true;
                send(s, "502 too many connections\r\n", sc.chunkSize);
                return;
            }
            send(s, sc.greeting, sc.chunkSize);
        };
        // Whether it is held is asked when it is due, after the delay.
        auto due = [this, sendGreeting] {
            if (m_owner->script().greetingsHeld)
                m_heldGreetings.append(sendGreeting);
            else
                sendGreeting();
        };
        if (sc.greetingDelayMs > 0)
            QTimer::singleShot(sc.greetingDelayMs, this, due);
        else
            due();
    }

    void send(Session* s, const QByteArray& data, int chunk)
    {
        // Empty data is let through when a close is due, because the disconnect happens further
        // down.
        if (data.isEmpty() && !s->closeAfterSend)
            return;
        // Unchunked data is written directly unless earlier chunks are still waiting. In that case
        // it joins the queue, which keeps replies in order.
        if (chunk <= 0 && s->pending.isEmpty()) {
            QTcpSocket* socket = s->socket;
            // Copied now because the flush below can delete the session.
            const bool close = s->closeAfterSend;
            socket->write(data);
            socket->flush();
            // A flush that meets the peer's close ends the session at once.
            if (close && m_sessions.contains(socket))
                socket->disconnectFromHost();
            return;
        }
        // When output is already waiting, a pump is under way and will reach the added bytes, so
        // no second one is started.
        const bool idle = s->pending.isEmpty();
        s->pending += data;
        if (idle)
            pump(s->socket, chunk);
    }

    void pump(QTcpSocket* socket, int chunk)
    {
        Session* s = m_sessions.value(socket);
        if (!s)
            return;
        if (s->pending.isEmpty()) {
            if (s->closeAfterSend)
                socket->disconnectFromHost();
            return;
        }
        // Ten pending bytes with a chunk of 4 go out as 4, 4 and 2. One more call then finds
        // nothing left and closes if that was asked for.
        const int n = chunk > 0 ? qMin(chunk, s->pending.size()) : s->pending.size();
        socket->write(s->pending.constData(), n);
        socket->flush();
        // A flush that meets the peer's close ends the session at once.
        s = m_sessions.value(socket);
        if (!s)
            return;
        s->pending.remove(0, n);
        QPointer<QTcpSocket> guard(socket);
        // A zero timer returns to the event loop between pieces, so reads and disconnects are
        // handled while a long body is going out.
        QTimer::singleShot(0, this, [this, guard, chunk] {
            if (guard)
                pump(guard.data(), chunk);
        });
    }

    // The session answers nothing more until reply has gone, delay ms on.
    void sendLater(Session* s, const QByteArray& reply, int chunk, int delay)
    {
        s->stalled = true;
        QPointer<QTcpSocket> guard(s->socket);
        QTimer::singleShot(delay, this, [this, guard, reply, chunk] {
            Session* held = guard ? m_sessions.value(guard.data()) : nullptr;
            if (!held)
                return;
            // Cleared before sending, as the session may no longer exist once send() returns.
            held->stalled = false;
            send(held, reply, chunk);
            // onRead() leaves a stalled command uncounted, so its answer is counted here when it
            // goes out.
            m_owner->noteAnswered();
            // Commands that came in during the delay are waiting in the session's input and may
            // bring no new readyRead, so reading is resumed by hand.
            if (m_sessions.contains(guard.data()))
                onRead(guard.data());
        });
    }

    void onRead(QTcpSocket* socket)
    {
        Session* s = m_sessions.value(socket);
        if (!s)
            return;
        s->input += socket->readAll();
        // Counts the complete lines waiting now, including those left over from a stall. A last
        // line without its newline is not counted.
        const int together = s->input.count('\n');
        m_owner->noteTogether(together);
        const FakeNntpServer::Pipelining mode = m_owner->script().pipelining;
        // Several lines at once take this branch unless the mode answers them in order. One mode
        // logs them and closes; otherwise they are answered last first.
        if (together > 1 && mode != FakeNntpServer::PipelineAnswered) {
            QList<QByteArray> lines;
            int nl;
            while ((nl = s->input.indexOf('\n')) >= 0) {
                QByteArray line = s->input.left(nl + 1);
                s->input.remove(0, nl + 1);
                while (line.endsWith('\n') || line.endsWith('\r'))
                    line.chop(1);
                lines.append(line);
            }
            if (mode == FakeNntpServer::PipelineClosed) {
                // Logged although they get no reply, so commands() still shows what the client
                // sent.
                for (const QByteArray& line : qAsConst(lines))
                    m_owner->record(line);
                socket->disconnectFromHost();
                return;
            }
            // "STAT 1" and "STAT 2" arriving together are answered as 2, then 1.
            for (int i = lines.size() - 1; i >= 0 && !s->stalled; --i) {
                handle(s, lines.at(i));
                // handle() may have ended the session and left s dangling, so the map is asked by
                // socket before s is read again.
                if (!m_sessions.contains(socket))
                    return;
                if (!s->stalled)
                    m_owner->noteAnswered();
            }
            return;
        }
        int nl;
        // Takes one line at a time, so whatever follows a stalling command stays in the input, as
        // does an unfinished last line.
        while (!s->stalled && (nl = s->input.indexOf('\n')) >= 0) {
            QByteArray line = s->input.left(nl + 1);
            s->input.remove(0, nl + 1);
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            handle(s, line);
            if (!m_sessions.contains(socket))
                return;
            if (!s->stalled)
                m_owner->noteAnswered();
        }
    }

    void handle(Session* s, const QByteArray& line)
    {
        // Logged before any decision, so silent and unknown commands show up in commands() too.
        m_owner->record(line);
        // One copy serves the whole command, so a test changing the script meanwhile cannot mix
        // old and new settings within a reply.
        const FakeNntpServer::Script sc = m_owner->script();
        if (s->simpleCredentials) {
            // Cleared before the check, so the pair gets one try and the next line is a command
            // again.
            s->simpleCredentials = false;
            const QList<QByteArray> words = line.split(' ');
            const bool ok = sc.credentialsSet && words.size() == 2 && words.at(0) == sc.user &&
                            words.at(1) == sc.password;
            send(s, ok ? "250 authenticated\r\n" : "452 authorization rejected\r\n", sc.chunkSize);
            return;
        }
        const QByteArray key = commandKey(line);
        const QByteArray arg = argumentOf(line);
        // Silence wins over a canned reply, and it also leaves closeAfterSend untouched.
        if (sc.silent.value(key))
            return;
        if (sc.closeAfterReply.contains(key))
            s->closeAfterSend = true;
        if (key == "AUTHINFO SIMPLE" && !sc.replies.contains(key)) {
            s->simpleCredentials = true;
            send(s, "350 send user and password\r\n", sc.chunkSize);
            return;
        }
        // A canned reply replaces the built-in one. For AUTHINFO SIMPLE the following line is
        // still taken as the credentials, whatever the reply says.
        if (sc.replies.contains(key)) {
            if (key == "AUTHINFO SIMPLE")
                s->simpleCredentials = true;
            // This delay applies to canned replies; built-in ones go out at once, apart from
            // article delays.
            const int delay = sc.replyDelays.value(key, 0);
            if (delay > 0) {
                sendLater(s, sc.replies.value(key), sc.chunkSize, delay);
                return;
            }
            send(s, sc.replies.value(key), sc.chunkSize);
            return;
        }
        if (key == "AUTHINFO USER") {
            // Any name is accepted here and judged together with the password.
            s->user = argumentOf(arg);
            send(s, "381 password required\r\n", sc.chunkSize);
        } else if (key == "AUTHINFO PASS") {
            const QByteArray pass = argumentOf(arg);
            // Without setCredentials() every such login is turned down, even one with an empty
            // name and password.
            const bool ok = sc.credentialsSet && s->user == sc.user && pass == sc.password;
            send(s, ok ? "281 authentication accepted\r\n" : "481 authentication failed\r\n", sc.chunkSize);
        } else if (key == "AUTHINFO GENERIC") {
            send(s, "503 program error\r\n", sc.chunkSize);
        } else if (key == "HELP") {
            send(s, "100 help text follows\r\nbody <message-id>\r\n.\r\n", sc.chunkSize);
        } else if (key == "BODY" || key == "STAT") {
            QByteArray id = arg;
            bool byNumber = false;
            // byNumber is set only when the whole argument is a number: "7" is looked up in
            // numbers, while "<a@b>" loses its brackets because articles are keyed without them.
            const qint64 number = id.toLongLong(&byNumber);
            if (byNumber)
                id = sc.numbers.value(number);
            else if (id.startsWith('<') && id.endsWith('>'))
                id = id.mid(1, id.size() - 2);
            // An unknown number yields an empty id and ends here with 423. An unknown message id
            // gets 430.
            if (id.isEmpty() || !sc.articles.contains(id)) {
                send(s, byNumber ? "423 no article with that number\r\n" : "430 no such article\r\n",
                     sc.chunkSize);
                return;
            }
            // A request by number 7 gives "222 7 <a@b>", a request by id "222 0 <a@b>".
            const QByteArray head = (key == "BODY" ? "222 " : "223 ") +
                                    QByteArray::number(byNumber ? number : 0) + " <" + id + ">\r\n";
            if (key == "STAT") {
                send(s, head, sc.chunkSize);
                return;
            }
            QByteArray wire = FakeNntpServer::stuffBody(sc.articles.value(id));
            if (sc.fault != FakeNntpServer::NoFault) {
                // The cut counts bytes after dot-stuffing and leaves out the status line. A body
                // "abc\r\n" is 8 bytes on the wire with its terminator, and a cut at 3 sends just
                // "abc".
                wire = wire.left(sc.faultAfter);
                // Dropping closes the connection after the cut. The other fault keeps it open and
                // silent, with later commands left unanswered.
                if (sc.fault == FakeNntpServer::DropAfter)
                    s->closeAfterSend = true;
                else
                    s->stalled = true;
            }
            const int delay = sc.articleDelays.value(id, 0);
            // A stalled session skips the delay, because sendLater() would clear the flag and so
            // undo the fault.
            if (delay > 0 && !s->stalled) {
                sendLater(s, head + wire, sc.chunkSize, delay);
                return;
            }
            send(s, head + wire, sc.chunkSize);
        } else if (key == "GROUP") {
            // Any group name is accepted. With three articles the reply is "211 3 1 3" and the
            // name.
            send(s,
                 "211 " + QByteArray::number(sc.articles.size()) + " 1 " +
                         QByteArray::number(sc.articles.size()) + " " + arg + "\r\n",
                 sc.chunkSize);
        } else if (key == "DATE") {
            // A constant, so tests can compare against a known time.
            send(s, "111 20261212093005\r\n", sc.chunkSize);
        } else if (key == "CAPABILITIES") {
            send(s, "101 Capability list:\r\nVERSION 2\r\nREADER\r\nAUTHINFO USER\r\n.\r\n", sc.chunkSize);
        } else if (key == "LIST") {
            QByteArray out = "215 list of newsgroups follows\r\n";
            for (const QByteArray& g : sc.groups)
                out += g + " 0000000010 0000000001 y\r\n";
            send(s, out + ".\r\n", sc.chunkSize);
        } else if (key == "QUIT") {
            s->closeAfterSend = true;
            send(s, "205 bye\r\n", sc.chunkSize);
        } else {
            send(s, "500 what?\r\n", sc.chunkSize);
        }
    }

    FakeNntpServer* m_owner;
    FakeNntpTcpServer* m_server = nullptr;
    QElapsedTimer m_clock;
    QHash<QTcpSocket*, Session*> m_sessions;
    // Holds every socket accepted so far; entries turn null as sockets are deleted, which is why
    // stop() tests them.
    QList<QPointer<QTcpSocket>> m_sockets;
    QList<std::function<void()>> m_heldGreetings;
    int m_nextId = 0;
};

// Sockets go straight to the worker and not into the pending queue, so newConnection plays no part
// here.
void FakeNntpTcpServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (tls) {
        auto* ssl = new QSslSocket(this);
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        ssl->setLocalCertificate(certificate);
        ssl->setPrivateKey(key);
        // The client is not asked for a certificate.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket = ssl;
        // Must come before startServerEncryption(), so that the encrypted signal that leads to the
        // greeting is already connected.
        m_worker->accepted(socket);
        ssl->startServerEncryption();
    } else {
        socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_worker->accepted(socket);
    }
}

FakeNntpServer::FakeNntpServer(QObject* parent) : QObject(parent) {}

FakeNntpServer::~FakeNntpServer()
{
    if (m_thread) {
        QMetaObject::invokeMethod(
                m_worker,
                [this] {
                    // Sockets and timers have to be torn down in the thread they live in. The
                    // blocking call finishes this before the event loop is told to quit.
                    m_worker->stop();
                    delete m_worker;
                },
                Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait(10000);
        delete m_thread;
    }
}

bool FakeNntpServer::listen()
{
    return start(false, QString(), QString());
}

bool FakeNntpServer::listenTls(const QString& certFile, const QString& keyFile)
{
    return start(true, certFile, keyFile);
}

bool FakeNntpServer::start(bool tls, const QString& certFile, const QString& keyFile)
{
    // An instance starts once; the thread remains after a failed attempt, so a retry needs a new
    // object.
    if (m_thread)
        return false;
    m_thread = new QThread;
    m_worker = new FakeNntpWorker(this);
    m_worker->moveToThread(m_thread);
    m_thread->start();
    bool ok = false;
    // Waiting here keeps the captured references valid and makes m_port readable without the mutex
    // once this returns.
    QMetaObject::invokeMethod(
            m_worker, [&] { ok = m_worker->start(tls, certFile, keyFile, &m_port); },
            Qt::BlockingQueuedConnection);
    return ok;
}

quint16 FakeNntpServer::port() const
{
    return m_port;
}

// Sent exactly as given, so the text must bring its own line ending. The same goes for setReply().
void FakeNntpServer::setGreeting(const QByteArray& reply)
{
    QMutexLocker lock(&m_mutex);
    m_script.greeting = reply;
}

void FakeNntpServer::setPipelining(Pipelining mode)
{
    QMutexLocker lock(&m_mutex);
    m_script.pipelining = mode;
}

int FakeNntpServer::mostCommandsTogether() const
{
    QMutexLocker lock(&m_mutex);
    return m_mostTogether;
}

int FakeNntpServer::answered() const
{
    QMutexLocker lock(&m_mutex);
    return m_answered;
}

void FakeNntpServer::noteAnswered()
{
    QMutexLocker lock(&m_mutex);
    ++m_answered;
}

// Keeps the highest count seen so far, not the latest.
void FakeNntpServer::noteTogether(int commands)
{
    QMutexLocker lock(&m_mutex);
    m_mostTogether = qMax(m_mostTogether, commands);
}

void FakeNntpServer::setCloseInsteadOfGreeting(bool close)
{
    QMutexLocker lock(&m_mutex);
    m_script.closeInsteadOfGreeting = close;
}

void FakeNntpServer::setConnectionLimit(int connections)
{
    QMutexLocker lock(&m_mutex);
    m_script.connectionLimit = connections;
}

void FakeNntpServer::setGreetingDelay(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_script.greetingDelayMs = ms;
}

void FakeNntpServer::holdGreetings()
{
    QMutexLocker lock(&m_mutex);
    m_script.greetingsHeld = true;
}

void FakeNntpServer::releaseGreetings()
{
    {
        QMutexLocker lock(&m_mutex);
        // Lowered before the call is queued, so greetings falling due afterwards go out by
        // themselves and are not added to the held list.
        m_script.greetingsHeld = false;
    }
    // On the server's thread, behind any greeting that was held before the
    // flag went down.
    QMetaObject::invokeMethod(
            m_worker, [this] { m_worker->releaseGreetings(); }, Qt::QueuedConnection);
}

void FakeNntpServer::setCredentials(const QByteArray& user, const QByteArray& password)
{
    QMutexLocker lock(&m_mutex);
    m_script.user = user;
    m_script.password = password;
    m_script.credentialsSet = true;
}

void FakeNntpServer::setReply(const QByteArray& command, const QByteArray& reply)
{
    QMutexLocker lock(&m_mutex);
    m_script.replies.insert(command, reply);
    // A reply set later ends an earlier setSilent(), which would otherwise win in handle().
    m_script.silent.remove(command);
}

// Brings back the built-in answer. A delay set for the command stays stored but has no effect
// until a reply is set again.
void FakeNntpServer::clearReply(const QByteArray& command)
{
    QMutexLocker lock(&m_mutex);
    m_script.replies.remove(command);
}

void FakeNntpServer::setReplyDelay(const QByteArray& command, int ms)
{
    QMutexLocker lock(&m_mutex);
    m_script.replyDelays.insert(command, ms);
}

void FakeNntpServer::setArticleDelay(const QByteArray& messageId, int ms)
{
    QMutexLocker lock(&m_mutex);
    m_script.articleDelays.insert(messageId, ms);
}

void FakeNntpServer::setSilent(const QByteArray& command)
{
    QMutexLocker lock(&m_mutex);
    m_script.silent.insert(command, true);
}

void FakeNntpServer::setCloseAfterReply(const QByteArray& command, bool close)
{
    QMutexLocker lock(&m_mutex);
    if (close)
        m_script.closeAfterReply.insert(command);
    else
        m_script.closeAfterReply.remove(command);
}

// The id is given without angle brackets and the body unstuffed. With a number of zero or less the
// article can be fetched by id alone.
void FakeNntpServer::addArticle(const QByteArray& messageId, const QByteArray& body, qint64 number)
{
    QMutexLocker lock(&m_mutex);
    m_script.articles.insert(messageId, body);
    if (number > 0)
        m_script.numbers.insert(number, messageId);
}

void FakeNntpServer::setGroups(const QList<QByteArray>& groups)
{
    QMutexLocker lock(&m_mutex);
    m_script.groups = groups;
}

// Zero or less sends each reply in one write.
void FakeNntpServer::setChunkSize(int bytes)
{
    QMutexLocker lock(&m_mutex);
    m_script.chunkSize = bytes;
}

// Applies to each BODY answered from now on, not just the next one. STAT is unaffected.
void FakeNntpServer::setBodyFault(BodyFault fault, int afterBytes)
{
    QMutexLocker lock(&m_mutex);
    m_script.fault = fault;
    m_script.faultAfter = afterBytes;
}

QList<QByteArray> FakeNntpServer::commands() const
{
    QMutexLocker lock(&m_mutex);
    return m_commands;
}

void FakeNntpServer::clearCommands()
{
    QMutexLocker lock(&m_mutex);
    m_commands.clear();
}

// Counts connections accepted since the start, including those closed since.
int FakeNntpServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

QList<FakeNntpServer::Event> FakeNntpServer::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

FakeNntpServer::Script FakeNntpServer::script() const
{
    QMutexLocker lock(&m_mutex);
    return m_script;
}

void FakeNntpServer::record(const QByteArray& command)
{
    QMutexLocker lock(&m_mutex);
    m_commands.append(command);
}

void FakeNntpServer::recordEvent(const QByteArray& kind, int connection)
{
    // Read before the lock is taken, since the clock belongs to the worker and needs no mutex.
    const qint64 at = m_worker->now();
    QMutexLocker lock(&m_mutex);
    if (kind == "accept")
        ++m_connections;
    m_events.append(Event{kind, connection, at});
}

// Doubles a dot at the start of a line and adds the closing dot line: ".a\r\nb" becomes
// "..a\r\nb\r\n.\r\n".
QByteArray FakeNntpServer::stuffBody(const QByteArray& body)
{
    QByteArray out;
    out.reserve(body.size() + body.size() / 64 + 8);
    // Starts true so that a dot as the very first byte is doubled as well.
    bool lineStart = true;
    for (const char c : body) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = (c == '\n');
    }
    // The terminator must stand on a line of its own. An empty body needs no extra line ending and
    // becomes just ".\r\n".
    if (!body.isEmpty() && !body.endsWith("\r\n"))
        out += "\r\n";
    out += ".\r\n";
    return out;
}
