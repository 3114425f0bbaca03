#include "engine/NntpConnection.h"

#include "platform/DiskSpace.h"

#include "app/AppConfiguration.h"
#include "engine/DotUnstuffer.h"
#include "engine/NntpTlsSetUp.h"
#include "engine/NntpWire.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/OutputFileWriter.h"
#include "engine/PartOutput.h"
#include "engine/PipelineSupport.h"
#include "engine/SafeNames.h"
#include "engine/SegmentFileOutput.h"
#include "engine/TlsChannel.h"

#include "QsLog/QsLog.h"

#include <QAuthenticator>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <cctype>
#include <cerrno>
#include <cstring>

QMutex NntpConnection::connectMutex;
QMutex NntpConnection::writeMutex;

namespace {

std::atomic<int> depthLeast{1};
std::atomic<int> depthMost{PipelineDepth::kMost};

// The clock of the connections' timelines: one for the process.
double processMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

QString msText(double ms)
{
    return ms < 0 ? QStringLiteral("-") : QString::number(ms, 'f', 1);
}

// One socket read takes at most this much, and a body decoded as it
// arrives is handled in blocks of this size: big enough to keep system
// calls out of the profile, small enough to stay in the core's cache
// (256 KiB cost more CPU and memory, 64 KiB more CPU over TLS).
constexpr qint64 kReadBlock = 128 * 1024;
// What the socket (and the TLS layer) may hold for us between two reads:
// unbounded, it took whatever the kernel had, for every connection. One read
// block is enough to keep the reads full; twice that only cost memory.
constexpr qint64 kSocketBuffer = kReadBlock;
// The least a read asks for before the article buffer grows for it: a TLS
// record.
constexpr qint64 kLeastRead = 16 * 1024;
// Decoded bytes a connection keeps in its buffer while another connection
// writes their file, before it waits for the file.
constexpr qint64 kHoldLimit = 128 * 1024;
// Room kept for an article so most bodies need no reallocation.
constexpr int kArticleReserve = 1024 * 1024;
// A raw body written out as it arrives goes to its file in pieces of at
// least this much: a connection holds a read block and a piece, not the
// whole article.
constexpr int kRawPiece = 64 * 1024;
// Longest wait between two looks at the stop flag.
constexpr int kPollMs = 50;
// A server that never ends a line or a body must not exhaust the memory.
constexpr qint64 kMaxLine = 1024 * 1024;
constexpr qint64 kMaxArticle = 256 * 1024 * 1024;
// A body may pass its segment's declared size by this factor plus a fixed
// slack (dot-stuffing, line ends, posters' rounding) before it is refused.
constexpr qint64 kDeclaredFactor = 2;
constexpr qint64 kDeclaredSlack = 1024 * 1024;
// Past this capacity the article buffer is freed after the body instead of
// being kept: a rare big article must not pin its memory to the connection.
constexpr int kKeptArticleCapacity = 4 * 1024 * 1024;

qint64 bodyLimit(quint64 declaredBytes)
{
    if (declaredBytes == 0 || declaredBytes >= quint64(kMaxArticle))
        return kMaxArticle;
    return qMin(kMaxArticle, qint64(declaredBytes) * kDeclaredFactor + kDeclaredSlack);
}

}  // namespace

int NntpConnection::wholeArticleReserve(quint64 declaredBytes)
{
    // The NZB's size of an article is its body or more (with headers); the
    // slack covers dot-stuffing, a last read and the start of the next
    // reply, so the body nearly always fits; one that does not grows the
    // buffer. A flat megabyte, held by every connection and decoder that
    // keeps a whole article, left a quarter of it unused for the usual
    // 700 KiB posts.
    if (declaredBytes == 0 || declaredBytes > quint64(kArticleReserve))
        return kArticleReserve;
    return int(declaredBytes + declaredBytes / 64 + kLeastRead + 4096);
}

namespace {

// Bytes become text as Latin-1, one character per byte, up to the first NUL.
QString replyText(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

QString replyCode(const QByteArray& line)
{
    return replyText(line.left(3));
}

bool isTerminator(const QByteArray& line)
{
    return line == ".\r\n" || line == ".\n";
}

// Frees the article buffer on the way out of a transfer when one body made
// it grow far beyond the usual size.
struct ArticleBufferTrim
{
    explicit ArticleBufferTrim(QByteArray& buffer) : article(buffer) {}
    ~ArticleBufferTrim()
    {
        if (article.capacity() > kKeptArticleCapacity)
            article = QByteArray();
    }
    QByteArray& article;
};

}  // namespace

QString NntpConnection::writeDecodedSegment(NzbSegment* segment)
{
    return SegmentFileOutput::writeDecodedSegment(segment, 0);
}

int NntpConnection::undoDotStuffing(char* data, int size)
{
    return size > 0 ? DotUnstuffer::unstuffAll(data, size) : 0;
}

QString NntpConnection::keptArticlePath(const NzbSegment* segment)
{
    const QString raw = segment ? segment->getTempFilePath() : QString();
    return raw.isEmpty() ? QString() : raw + QStringLiteral(".inorder");
}

NntpSegmentDecoder::Result NntpConnection::decodeArticle(const QByteArray& article, QByteArray* buffer,
                                                         const QString& subject, QString* fileName,
                                                         quint64* partOffset, QString* errorText,
                                                         NntpSegmentDecoder::Carry* carry)
{
    return NntpSegmentDecoder::decodeSegmentInMemory(article, buffer, subject, *fileName, partOffset,
                                                     *errorText, carry);
}

NntpConnection::NntpConnection(QObject* parent) : QObject(parent)
{
    m_clock.start();
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
}

NntpConnection::~NntpConnection()
{
    disconnectFromServer();
}

bool NntpConnection::isConnected() const
{
    return m_wire && m_wire->isOpen();
}

bool NntpConnection::fail(const QString& message, int state)
{
    m_lastError = message;
    m_state = state;
    return false;
}

bool NntpConnection::failAndDisconnect(const QString& message)
{
    m_lastError = message;
    disconnectFromServer();
    return false;
}

bool NntpConnection::hasLineBreakOrNul(const QString& text)
{
    for (const QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return true;
    return false;
}

bool NntpConnection::connectToServer()
{
    const bool connected = setUpConnection();
    if (connected) {
        m_timeline.ready = processMs();
        QLOG_DEBUG() << qPrintable(
                QStringLiteral("Connection to %1 up: started %2 ms, TCP %3, TLS %4%5, greeting %6, ready %7")
                        .arg(m_pipelineKey, msText(m_timeline.start), msText(m_timeline.tcp),
                             msText(m_timeline.tls),
                             m_timeline.resumed ? QStringLiteral(" (resumed)") : QString(),
                             msText(m_timeline.greeting), msText(m_timeline.ready)));
    }
    if (!connected && stopRequested.load()) {
        // Whatever stage the stop cut short, it is reported as the stop.
        disconnectFromServer();
        return fail(tr("Stopping connections"), StateStopped);
    }
    return connected;
}

qint64 NntpConnection::greetingWaitMs() const
{
    if (m_timeline.tcp < 0 || m_timeline.greeting < m_timeline.tcp)
        return -1;
    return qint64(m_timeline.greeting - m_timeline.tcp);
}

bool NntpConnection::setUpConnection()
{
    m_state = StateOk;
    disconnectFromServer();
    m_timeline = Timeline();
    m_timeline.start = processMs();
    m_pipelineKey = PipelineSupport::key(m_host, m_port);
    m_pipelineProven = false;
    m_pipelineFault = false;
    m_depth = PipelineDepth(depthLeast.load(), depthMost.load());
    // The other connections to a server that takes several requests know
    // its round trip already: a connection made later keeps as many in
    // flight from its first batch on.
    if (PipelineSupport::isProven(m_pipelineKey)) {
        m_depth.setProven();
        m_depth.startAt(PipelineSupport::learntDepth(m_pipelineKey));
    }

    if (m_host.isEmpty())
        return fail(tr("Error: no server name"), StateProtocolError);
    // A line break would let the login inject further commands.
    if (hasLineBreakOrNul(m_login) || hasLineBreakOrNul(m_password))
        return fail(tr("Error: the login or password holds a line break or NUL character"),
                    StateProtocolError);

    {
        // Only the making of the socket is serialised (the TLS library's
        // first use, the proxy settings); every network wait below runs
        // outside the lock, so a stalled server never holds up another's
        // connections.
        QMutexLocker setUp(&connectMutex);
        const bool proxy = AppConfiguration::getInstance()->getProxyEnabled();
        // TLS runs on this socket once it is connected (see openSocket).
        m_socket = new QTcpSocket;
        if (proxy)
            m_socket->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
        connect(m_socket, &QAbstractSocket::proxyAuthenticationRequired, this,
                &NntpConnection::socketProxyAuthenticationRequired, Qt::DirectConnection);
        m_socket->setReadBufferSize(kSocketBuffer);
    }

    if (!openSocket())
        return false;

    QByteArray greeting;
    const LineResult greeted = readLine(greeting);
    if (stopRequested.load())
        return failAndDisconnect(tr("Stopping connections"));
    m_timeline.greeting = processMs();
    const QString code = replyCode(greeting);
    if (code != QLatin1String("200") && code != QLatin1String("201"))
        return failAndDisconnect(greetingError(greeting, greeted));
    // The greeting comes a round trip after the TLS handshake (the server
    // speaks once it has the client's last handshake message), or about
    // one after the TCP connect: a long wait for it says the server is far,
    // and the first batch need not be a single request.
    const double setUpWait = m_timeline.greeting - (m_timeline.tls >= 0 ? m_timeline.tls : m_timeline.tcp);
    if (setUpWait >= PipelineDepth::kFarSetUpMs && !PipelineSupport::isRefused(m_pipelineKey))
        m_depth.guessFar();

    if (m_login.isEmpty() && m_password.isEmpty()) {
        m_loggedIn = true;
        // The probe goes ahead of the first requests, in the same write:
        // its reply is read before the first body's, and the connection's
        // first request goes out a round trip sooner. On a server not yet
        // tried that write is also the first test of requests sent
        // together; one found not to take them gets the probe on its own.
        if (m_probeAhead && !PipelineSupport::isRefused(m_pipelineKey)) {
            emit signalHelp();
            m_outgoing = "HELP\r\n";
            m_helpPending = true;
            return true;
        }
        QString scratch;
        if (help(scratch))
            return true;
        return failAndDisconnect(m_lastError);
    }
    return authenticate();
}

// What the user reads when a server does not greet as NNTP says: what it
// said, or what happened instead.
QString NntpConnection::greetingError(const QByteArray& greeting, LineResult result) const
{
    if (greeting.isEmpty()) {
        if (result == LineTimeout)
            return tr("Error: no greeting from the server within %1 s").arg((m_timeout + 999) / 1000);
        return tr("Error: connection closed before the greeting");
    }
    const bool coded = greeting.size() >= 3 && isdigit(uchar(greeting.at(0))) &&
                       isdigit(uchar(greeting.at(1))) && isdigit(uchar(greeting.at(2)));
    if (coded && greeting.endsWith('\n'))
        return tr("Error: %1").arg(replyText(greeting));
    // Not an NNTP reply: shown readable and short.
    QString shown;
    for (const char c : greeting.left(120)) {
        const uchar u = uchar(c);
        if (u == '\r' || u == '\n')
            continue;
        shown += (u < 0x20 || u >= 0x7f) ? QLatin1Char('?') : QLatin1Char(c);
    }
    return tr("Error: the server's greeting is not NNTP: \"%1\"").arg(shown);
}

bool NntpConnection::isUntrustedIssuerError(const QSslError& error)
{
    return NntpTlsSetUp::isUntrustedIssuerError(error);
}

// The TCP connect (through the proxy, if any), then for TLS the handshake,
// in short steps that look at the stop flag, within the time-out.
bool NntpConnection::openSocket()
{
    m_untrustedCertificate = QSslCertificate();
    // The socket works by events until it is open; this loop carries them
    // in the connection's own thread and wakes at least every poll step.
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kPollMs);
    connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(m_socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    connect(m_socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    m_socket->connectToHost(m_host, quint16(m_port), QIODevice::ReadWrite);
    QDeadlineTimer deadline(m_timeout);
    tick.start();
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (stopRequested.load())
            return failAndDisconnect(tr("Stopping connections"));
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            return failAndDisconnect(m_socket->errorString());
        if (deadline.hasExpired())
            return failAndDisconnect(tr("Socket operation timed out"));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    tick.stop();
    disconnect(m_socket, nullptr, &loop, nullptr);
    m_timeline.tcp = processMs();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    armQuickAck();
    if (!m_ssl) {
        // Through a proxy Qt's socket engine may hold what the server sent
        // first: only a direct connection is read on its descriptor.
        const bool direct =
                m_socket->proxy().type() == QNetworkProxy::NoProxy ||
                (!AppConfiguration::getInstance()->getProxyEnabled() &&
                 QNetworkProxyFactory::proxyForQuery(
                         QNetworkProxyQuery(m_host, m_port, QString(), QNetworkProxyQuery::TcpSocket))
                                 .value(0)
                                 .type() == QNetworkProxy::NoProxy);
        m_wire = new NntpWire(m_socket, !direct);
        m_wire->setBufferBound(kSocketBuffer);
        return true;
    }

    // TLS from the first byte, ours over OpenSSL: the server speaks only
    // after the handshake, so nothing is left in the socket's buffers.
    QString error;
    std::unique_ptr<TlsChannel> tls = NntpTlsSetUp::handshake(
            int(m_socket->socketDescriptor()), m_host, m_port, deadline, kPollMs, stopRequested,
            [this] { armQuickAck(); }, &error);
    if (!tls)
        return failAndDisconnect(error);
    m_timeline.tls = processMs();
    m_timeline.resumed = tls->isResumed();
    const QList<QSslError> errors = tls->verificationErrors();
    const QSslCertificate peer = errors.isEmpty() ? QSslCertificate() : tls->peerCertificate();
    m_wire = new NntpWire(m_socket, std::move(tls));
    m_wire->setBufferBound(kSocketBuffer);
    if (NntpTlsSetUp::acceptCertificate(peer, errors, m_pinnedCertificate, &m_untrustedCertificate, &error))
        return true;
    return failAndDisconnect(error);
}

bool NntpConnection::authenticate()
{
    m_state = StateOk;
    emit signalConnect();
    if (!isConnected())
        return fail(tr("Error: not connected"), StateLost);
    if (hasLineBreakOrNul(m_login) || hasLineBreakOrNul(m_password))
        return failAndDisconnect(tr("Error: the login or password holds a line break or NUL character"));

    QByteArray reply;
    if (!sendCommand("AUTHINFO USER " + m_login.toLatin1() + "\r\n") || !readReply(reply))
        return failAndDisconnect(tr("Error: No answer from server while sending AUTHINFO USER command"));
    QString code = replyCode(reply);
    if (code == QLatin1String("281")) {
        m_loggedIn = true;
        return true;
    }
    if (code != QLatin1String("381")) {
        if (reply.isEmpty())
            return failAndDisconnect(tr("Error: No answer from server while sending AUTHINFO USER command"));
        return failAndDisconnect(
                tr("Error: the server refused AUTHINFO USER: %1").arg(replyText(reply).trimmed()));
    }

    if (!sendCommand("AUTHINFO PASS " + m_password.toLatin1() + "\r\n") || !readReply(reply))
        return failAndDisconnect(tr("Error: No answer from server while sending AUTHINFO PASS command"));
    code = replyCode(reply);
    if (code == QLatin1String("481"))
        return failAndDisconnect(tr("Error: Authentication failed/rejected (481)"));
    if (code == QLatin1String("482"))
        return failAndDisconnect(tr("Error: Authentication failed - commands issued out of sequence (482)"));
    if (code == QLatin1String("502"))
        return failAndDisconnect(tr("Error: Command unavailable (502)"));
    if (m_password.isEmpty())
        return failAndDisconnect(tr("Error: Authentication failed (Password is empty)"));
    if (code == QLatin1String("281")) {
        m_loggedIn = true;
        return true;
    }

    if (!sendCommand("AUTHINFO GENERIC " + m_login.toLatin1() + ' ' + m_password.toLatin1() + "\r\n") ||
        !readReply(reply))
        return failAndDisconnect(tr("Error: No answer from server while sending AUTHINFO GENERIC command"));
    if (replyCode(reply) == QLatin1String("281")) {
        m_loggedIn = true;
        return true;
    }

    if (!sendCommand("AUTHINFO SIMPLE\r\n") || !readReply(reply))
        return failAndDisconnect(tr("Error: No answer from server while sending AUTHINFO SIMPLE command"));
    if (!sendCommand(m_login.toLatin1() + ' ' + m_password.toLatin1() + "\r\n") || !readReply(reply))
        return failAndDisconnect(tr("Error: No answer from server while sending AUTHINFO SIMPLE command"));
    if (replyCode(reply) == QLatin1String("250")) {
        m_loggedIn = true;
        return true;
    }
    return failAndDisconnect(tr("Error: Authentication failed on server"));
}

bool NntpConnection::commandReady(bool translated)
{
    if (isConnected() && m_loggedIn)
        return settleHelp();
    return fail(translated ? tr("Error: not connected") : QStringLiteral("Error: not connected"), StateLost);
}

bool NntpConnection::help(QString& text)
{
    m_state = StateOk;
    emit signalHelp();
    if (!commandReady(false))
        return false;
    sendCommand("HELP\r\n");
    return readHelp(text);
}

// The probe sent ahead of the first requests: its reply comes first. A
// refusal ends the connection (the requests behind it go back to the queue).
// A connection closed instead, or an article's reply in its place, means
// a server not yet proven cannot take requests sent together.
bool NntpConnection::settleHelp()
{
    if (!m_helpPending)
        return true;
    m_helpPending = false;
    const bool behind = !m_inFlight.empty();
    if (!flushRequests())
        return failAndDisconnect(tr("Error : disconnected from server"));
    QByteArray reply;
    const LineResult r = readLine(reply);
    QString scratch;
    if (readHelpAfter(reply, scratch))
        return true;
    const QString error = reply.isEmpty() ? tr("Error : disconnected from server") : m_lastError;
    if (behind && !PipelineSupport::isProven(m_pipelineKey) && r != LineStopped) {
        const QString code = replyCode(reply);
        if (reply.isEmpty()) {
            m_pipelineFault = true;
            PipelineSupport::markRefused(m_pipelineKey,
                                         QStringLiteral("connection lost with requests in flight"));
        } else if (isArticleReply(code)) {
            m_pipelineFault = true;
            PipelineSupport::markRefused(m_pipelineKey, QStringLiteral("a reply out of order"));
        }
    }
    disconnectFromServer();
    if (stopRequested.load())
        return fail(tr("Stopping connections"), StateStopped);
    return fail(error, StateLost);
}

bool NntpConnection::readHelp(QString& text)
{
    QByteArray reply;
    readReply(reply);
    return readHelpAfter(reply, text);
}

// The replies an article request gets, never the probe.
bool NntpConnection::isArticleReply(const QString& code)
{
    static const QStringList codes{QStringLiteral("220"), QStringLiteral("221"), QStringLiteral("222"),
                                   QStringLiteral("223"), QStringLiteral("412"), QStringLiteral("420"),
                                   QStringLiteral("423"), QStringLiteral("430")};
    return codes.contains(code);
}

bool NntpConnection::readHelpAfter(const QByteArray& reply, QString& text)
{
    const QString code = replyCode(reply);
    if (code != QLatin1String("100") && code != QLatin1String("200"))
        return fail(replyText(reply), StateProtocolError);
    return readMultiLine(text);
}

// Lines up to the terminating "." line, each appended with its line end.
bool NntpConnection::readMultiLine(QString& text)
{
    QByteArray line;
    for (;;) {
        const LineResult r = readLine(line);
        if (r == LineStopped)
            return fail(tr("Stopping connections"), StateStopped);
        if (r != LineOk)
            return fail(QStringLiteral("Error: not connected"), StateLost);
        if (isTerminator(line))
            return true;
        text += replyText(line);
    }
}

void NntpConnection::waitForData()
{
    if (!m_wire)
        return;
    QElapsedTimer waited;
    waited.start();
    while (m_wire->bytesAvailable() == 0 && waited.elapsed() <= m_timeout) {
        if (!m_wire->isOpen() || stopRequested.load())
            return;
        armQuickAck();
        m_wire->waitForReadyRead(int(qBound<qint64>(1, m_timeout - waited.elapsed(), kPollMs)));
    }
}

// Linux leaves quick-ack mode on its own after a while; re-armed before
// every wait for data, so the server never waits for a delayed ACK (40 ms)
// in the middle of a reply.
void NntpConnection::armQuickAck()
{
#if defined(TCP_QUICKACK)
    const qintptr fd = m_socket ? m_socket->socketDescriptor() : -1;
    if (fd < 0)
        return;
    const int one = 1;
    ::setsockopt(int(fd), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
}

// One whole line, whatever the TCP fragmentation: waits until a line end
// has arrived, the time-out passed without new data, or the peer closed.
NntpConnection::LineResult NntpConnection::readLine(QByteArray& line)
{
    line.clear();
    if (!m_wire)
        return LineClosed;
    QElapsedTimer silence;
    silence.start();
    qint64 seen = m_wire->bytesAvailable();
    while (!m_wire->canReadLine()) {
        if (stopRequested.load())
            return LineStopped;
        if (!m_wire->isOpen()) {
            line = m_wire->readAll();
            return LineClosed;
        }
        // A bounded socket buffer that is full holds no line end: the line
        // can never complete.
        const qint64 bound = m_wire->bufferBound();
        if (m_wire->bytesAvailable() > kMaxLine || (bound > 0 && m_wire->bytesAvailable() >= bound)) {
            // No line end in sight: what follows can no longer be trusted.
            line = m_wire->read(kMaxLine);
            m_wire->abort();
            return LineClosed;
        }
        if (silence.elapsed() >= m_timeout) {
            line = m_wire->readAll();
            return LineTimeout;
        }
        armQuickAck();
        m_wire->waitForReadyRead(int(qBound<qint64>(1, m_timeout - silence.elapsed(), kPollMs)));
        const qint64 now = m_wire->bytesAvailable();
        if (now != seen) {
            seen = now;
            silence.restart();
        }
    }
    line = m_wire->readLine();
    return LineOk;
}

// A reply line; false when nothing at all came.
bool NntpConnection::readReply(QByteArray& line)
{
    readLine(line);
    return !line.isEmpty();
}

bool NntpConnection::sendCommand(const QByteArray& command)
{
    return m_wire && m_wire->write(command, m_timeout, stopRequested);
}

void NntpConnection::drainSocket()
{
    if (m_wire && m_wire->bytesAvailable() > 0)
        m_wire->readAll();
}

void NntpConnection::logTimelineEnd()
{
    if (m_timeline.ready < 0)
        return;
    QLOG_DEBUG() << qPrintable(
            QStringLiteral("Connection to %1 ends at %2 ms: up %3, first request %4, first reply %5, "
                           "last reply %6, %7 replies, at most %8 in flight, depth now %9, "
                           "%10 ms waited for replies, %11 MB")
                    .arg(m_pipelineKey, msText(processMs()), msText(m_timeline.ready),
                         msText(m_timeline.firstSent), msText(m_timeline.firstReply),
                         msText(m_timeline.lastReply))
                    .arg(m_timeline.replies)
                    .arg(m_timeline.deepest)
                    .arg(m_depth.depth())
                    .arg(msText(m_timeline.waitedMs))
                    .arg(double(m_timeline.bytes) / 1e6, 0, 'f', 1));
}

void NntpConnection::disconnectFromServer()
{
    m_state = StateOk;
    logTimelineEnd();
    m_timeline = Timeline();
    emit signalDisconnect();
    delete m_wire;
    m_wire = nullptr;
    // Requests in flight die with the connection; the caller gives their
    // segments back.
    m_inFlight.clear();
    m_outgoing.clear();
    m_helpPending = false;
    if (m_socket) {
        disconnect(m_socket, &QAbstractSocket::proxyAuthenticationRequired, this,
                   &NntpConnection::socketProxyAuthenticationRequired);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
    m_loggedIn = false;
}

void NntpConnection::socketProxyAuthenticationRequired(const QNetworkProxy& proxy,
                                                       QAuthenticator* authenticator)
{
    Q_UNUSED(proxy);
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->getProxyEnabled() || !authenticator)
        return;
    authenticator->setUser(config->getProxyLogin());
    authenticator->setPassword(config->getProxyPassword());
}

// ---- article transfer

// The id as sent in a BODY command; false when it cannot be sent.
bool NntpConnection::requestId(QString& messageId, QByteArray* id, bool* isNumber)
{
    messageId = messageId.trimmed();
    QString text = messageId;
    if (text.size() >= 2 && text.startsWith(QLatin1Char('<')) && text.endsWith(QLatin1Char('>')))
        text = text.mid(1, text.size() - 2).trimmed();
    if (text.isEmpty() || hasLineBreakOrNul(text))
        return false;
    text.toLongLong(isNumber, 10);
    *id = text.toLatin1();
    return true;
}

QByteArray NntpConnection::bodyCommand(const QByteArray& id, bool isNumber)
{
    return isNumber ? QByteArray("BODY " + id + "\r\n") : QByteArray("BODY <" + id + ">\r\n");
}

bool NntpConnection::queueBody(QString messageId)
{
    if (!isConnected() || !m_loggedIn)
        return false;
    Request request;
    if (!requestId(messageId, &request.id, &request.isNumber))
        return false;
    request.ahead = int(m_inFlight.size());
    request.together = !m_outgoing.isEmpty();
    m_outgoing += bodyCommand(request.id, request.isNumber);
    m_inFlight.push_back(request);
    m_timeline.deepest = qMax(m_timeline.deepest, int(m_inFlight.size()));
    return true;
}

bool NntpConnection::flushRequests()
{
    if (m_outgoing.isEmpty())
        return true;
    // Sent together: one write, over TLS one record.
    const bool sent = sendCommand(m_outgoing);
    m_outgoing.clear();
    const qint64 now = m_clock.nsecsElapsed();
    for (Request& request : m_inFlight)
        if (request.sentNs < 0)
            request.sentNs = now;
    if (m_timeline.firstSent < 0)
        m_timeline.firstSent = processMs();
    return sent;
}

int NntpConnection::pipelineDepth()
{
    if (!m_wire || PipelineSupport::isRefused(m_pipelineKey))
        return 1;
    // Until its own replies tell, a connection takes the depth another
    // connection to the server learnt meanwhile: those that came up
    // together need not each wait a round trip at one request.
    if (m_timeline.replies == 0 && PipelineSupport::isProven(m_pipelineKey)) {
        m_depth.setProven();
        m_depth.startAt(qMax(m_depth.depth(), PipelineSupport::learntDepth(m_pipelineKey)));
    }
    return m_depth.depth();
}

void NntpConnection::setPipelineDepthRange(int least, int most)
{
    depthLeast.store(least);
    depthMost.store(most);
}

// The connection ended while requests sent together were in flight: until
// the server has answered such requests once, it is taken not to accept
// them.
void NntpConnection::notePipelineLoss()
{
    const bool pipelined = m_current.ahead > 0 || m_current.together || !m_inFlight.empty();
    if (!pipelined || m_pipelineProven || PipelineSupport::isProven(m_pipelineKey))
        return;
    m_pipelineFault = true;
    PipelineSupport::markRefused(m_pipelineKey, QStringLiteral("connection lost with requests in flight"));
}

void NntpConnection::noteReplyDone(quint64 bodyBytes)
{
    const qint64 now = m_clock.nsecsElapsed();
    if ((m_current.ahead > 0 || m_current.together) && !m_pipelineProven) {
        m_pipelineProven = true;
        PipelineSupport::markProven(m_pipelineKey);
    }
    // Proven here or by another connection to the server: this reply's wait
    // may take the depth past what an untried server gets.
    if (m_pipelineProven || PipelineSupport::isProven(m_pipelineKey))
        m_depth.setProven();
    m_depth.noteReply(m_current.waitedNs, now - m_current.statusNs, m_current.ahead);
    m_timeline.lastReply = processMs();
    m_timeline.waitedMs += double(m_current.waitedNs) / 1e6;
    m_timeline.bytes += bodyBytes;
    ++m_timeline.replies;
    PipelineSupport::noteDepth(m_pipelineKey, m_depth.depth());
}

bool NntpConnection::startBody(QString& messageId, QFile* tempFile, const QString& displayName,
                               int segmentNumber, int numberOfSegments)
{
    m_current = Request();
    m_pipelineFault = false;
    if (!isConnected() || !m_loggedIn)
        return fail(tr("Error: not connected"), StateLost);
    QByteArray id;
    bool isNumber = false;
    if (!requestId(messageId, &id, &isNumber))
        return fail(tr("Error: Message Id is not valid"), StateProtocolError);
    if (!m_inFlight.empty() && m_inFlight.front().id != id) {
        // Replies come in the order of the requests: this one was never sent.
        m_wire->abort();
        return fail(tr("Error: Message Id is not valid"), StateProtocolError);
    }
    // Unbuffered: the body goes out in large pieces anyway, and a buffer
    // per connection for the few small writes is memory for nothing.
    if (tempFile && !tempFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // The reply of a request sent ahead cannot be skipped reliably.
        if (!m_inFlight.empty())
            m_wire->abort();
        return fail(tr("Error: failed to create temporary file") +
                            QStringLiteral(" (%1)").arg(tempFile->errorString()),
                    StateFileError);
    }

    // A limited connection lets TCP hold the server back instead of buffering.
    const quint64 limit = m_speed.limit();
    m_wire->setBufferBound(limit ? qint64(qMax<quint64>(limit * 4, 64 * 1024)) : kSocketBuffer);

    if (m_inFlight.empty()) {
        queueBody(messageId);
    }
    // A probe sent with the first requests is answered first: its wait is
    // this request's round trip.
    const qint64 waitFrom = m_clock.nsecsElapsed();
    flushRequests();
    if (!settleHelp())
        return false;
    m_current = m_inFlight.front();
    m_inFlight.pop_front();

    QByteArray reply;
    const LineResult r = readLine(reply);
    m_current.statusNs = m_clock.nsecsElapsed();
    if (m_timeline.firstReply < 0)
        m_timeline.firstReply = processMs();
    m_current.waitedNs = m_current.statusNs - qMax(waitFrom, m_current.sentNs);
    if (r == LineStopped) {
        m_wire->abort();
        return fail(tr("Stopping connections"), StateStopped);
    }
    if (reply.size() <= 2 || replyCode(reply) != QLatin1String("222")) {
        if (tempFile) {
            tempFile->close();
            tempFile->remove();
        }
        // Replies to the requests behind this one follow: nothing is dropped then.
        if (m_inFlight.empty())
            drainSocket();
        if (r == LineClosed && reply.isEmpty()) {
            notePipelineLoss();
            return fail(tr("Error : disconnected from server"), StateLost);
        }
        if (r == LineTimeout && reply.isEmpty()) {
            m_wire->abort();
            notePipelineLoss();
            return fail(tr("Error : no answer from server since %1 seconds").arg(m_timeout / 1000),
                        StateLost);
        }
        if (r != LineOk && !m_inFlight.empty())
            m_wire->abort();
        return fail(replyText(reply), StateProtocolError);
    }
    if (!isNumber) {
        // "222 n <id>": a reply naming another article means the replies are
        // no longer those of the requests.
        const QList<QByteArray> words = reply.trimmed().split(' ');
        const QByteArray named = words.size() >= 3 ? words.at(2) : QByteArray();
        if (named.startsWith('<') && named.endsWith('>') &&
            named.mid(1, named.size() - 2).toLower() != id.toLower()) {
            m_wire->abort();
            if (tempFile) {
                tempFile->close();
                tempFile->remove();
            }
            m_pipelineFault = true;
            PipelineSupport::markRefused(m_pipelineKey, QStringLiteral("a reply named another article"));
            return fail(tr("Error : the server answered for another article (%1)").arg(replyText(named)),
                        StateLost);
        }
    }
    // The probe and this request went in one write and were answered in
    // order: a body lost from here on is a fault of the line, not a server
    // that cannot take requests sent together.
    if (m_current.together && !m_pipelineProven) {
        m_pipelineProven = true;
        PipelineSupport::markProven(m_pipelineKey);
    }

    if (!displayName.isEmpty() && segmentNumber != -1 && numberOfSegments != -1)
        emit signalBody(displayName + tr(", ") + QString::number(segmentNumber) + tr("/") +
                        QString::number(numberOfSegments));
    else
        emit signalBody(messageId);
    return true;
}

// A raw body on its way to its file: what reached it, and the first
// failure (the rest of the body is then read and dropped, so the
// connection stays in step with its replies).
struct NntpConnection::RawSink
{
    QFile* file = nullptr;
    qint64 offered = 0;
    qint64 written = 0;
    bool failed = false;
    QString error;

    void put(const char* data, int size)
    {
        offered += qMax(size, 0);
        if (failed || size <= 0)
            return;
        if (file->write(data, size) == size) {
            written += size;
            return;
        }
        failed = true;
        error = file->errorString();
    }
};

void NntpConnection::releaseArticleBuffer()
{
    m_article = QByteArray();
    m_heldArticle.store(0);
}

// Reads the body after a 222 reply into m_article, up to and without the
// terminating line, and undoes the dot-stuffing.
bool NntpConnection::receiveBody(quint64 declaredBytes, NntpSegmentDecoder::Stream* stream,
                                 PartOutput* output, RawSink* raw)
{
    const qint64 limit = bodyLimit(declaredBytes);
    // Decoded as it arrives, a body needs room for one read, what is left
    // of a line and the decoded bytes held for a busy file; written out
    // raw, for a piece and the least read: a piece too small to write yet
    // shortens the next read instead of growing the buffer of every
    // connection (a whole read block each held twice what a piece needs).
    const int reserve = stream ? int(kReadBlock + kHoldLimit) + 4096
                        : raw  ? kRawPiece + int(kLeastRead) + 4096
                               : wholeArticleReserve(declaredBytes);
    // A whole article's room, kept from an article held for a decoder,
    // would stay resident for nothing.
    if (raw && m_article.capacity() > kStreamedCapacity)
        m_article = QByteArray();
    if (m_article.capacity() < reserve)
        m_article.reserve(reserve);
    m_article.resize(0);
    m_streamed = false;
    qint64 received = 0;
    int used = 0;  // bytes at the start of m_article the stream has taken
    DotUnstuffer unstuffer;
    // Decoded and written: only the bytes held for a busy file and the
    // rest of a line stay.
    const auto compact = [&] {
        const int keep = output ? output->held() : 0;
        if ((!m_streamed && !raw) || used <= keep)
            return;
        const int drop = used - keep;
        int n = m_article.size();
        char* const data = m_article.data();
        // The doubled dots taken out leave a gap before the bytes not
        // looked at yet: closed too, or it eats the room of the next reads.
        const int gap = unstuffer.in - unstuffer.out;
        if (gap > 0) {
            std::memmove(data + unstuffer.out, data + unstuffer.in, size_t(n - unstuffer.in));
            n -= gap;
            unstuffer.in = unstuffer.out;
        }
        std::memmove(data + keep, data + used, size_t(n - used));
        m_article.resize(n - drop);
        unstuffer.in -= drop;
        unstuffer.out -= drop;
        used = keep;
    };
    QElapsedTimer idle;
    idle.start();

    for (;;) {
        if (stopRequested.load()) {
            m_wire->abort();
            return fail(tr("Stopping connections"), StateStopped);
        }
        qint64 want = kReadBlock;
        const quint64 speedLimit = m_speed.limit();
        if (speedLimit) {
            qint64 waitMs = 0;
            want = m_speed.allowance(speedLimit, want, m_wire->bytesAvailable(), &waitMs);
            if (want == 0) {
                QThread::msleep(ulong(qBound<qint64>(1, waitMs, kPollMs)));
                idle.restart();
                continue;
            }
        }

        // Straight from the socket (or the TLS layer) into the article.
        const int old = m_article.size();
        // A read that would pass the room reserved takes what fits: the end
        // of an article held whole then needs no bigger buffer.
        const qint64 room = qint64(m_article.capacity()) - old;
        if (room >= kLeastRead)
            want = qMin(want, room);
        m_article.resize(old + int(want));
        char* const data = m_article.data();
        // A TLS read gives one record at most: the block is filled from
        // what is there before it is handled, so pieces stay big.
        qint64 got = m_wire->readSome(data + old, want);
        while (got > 0 && got < want) {
            const qint64 more = m_wire->readSome(data + old + got, want - got);
            if (more <= 0)
                break;
            got += more;
        }
        m_article.resize(old + int(qMax<qint64>(got, 0)));
        if (got < 0 || (got == 0 && !m_wire->isOpen())) {
            notePipelineLoss();
            return fail(tr("Error : disconnected from server"), StateLost);
        }
        if (got == 0) {
            if (idle.elapsed() >= m_timeout) {
                m_wire->abort();
                notePipelineLoss();
                return fail(tr("Error : no answer from server since %1 seconds").arg(m_timeout / 1000),
                            StateLost);
            }
            // About to wait: a good moment to write what is held, if its
            // file is free now.
            if (output && output->held() > 0 && output->tryFlush(nullptr) != OutputFileWriter::Busy)
                compact();
            armQuickAck();
            m_wire->waitForMore(int(qBound<qint64>(1, m_timeout - idle.elapsed(), kPollMs)));
            continue;
        }
        const int n = m_article.size();
        unstuffer.run(data, n, false);
        const bool done = unstuffer.end >= 0;
        if (done && unstuffer.end < n) {
            // The start of the next reply: read again for its own request.
            m_wire->unread(data + unstuffer.end, n - unstuffer.end);
            got -= n - unstuffer.end;
        }
        if (received + got > limit) {
            // The rest of this body would desynchronise the connection.
            m_wire->abort();
            notePipelineLoss();
            if (limit == kMaxArticle)
                return fail(tr("Error: article larger than %1 MiB").arg(kMaxArticle >> 20),
                            StateProtocolError);
            return fail(tr("Error: article larger than the %1 bytes its segment declares").arg(declaredBytes),
                        StateProtocolError);
        }
        received += got;
        if (m_speed.count(speedLimit, got))
            emit signalTrafficResumed();
        idle.restart();

        if (stream && !stream->gaveUp()) {
            // The terminating line is no part of the body.
            used += int(stream->feed(data + used, unstuffer.out - used, done));
            m_streamed = m_streamed || stream->streaming();
            compact();
        }
        if (raw) {
            const int ready = unstuffer.out - used;
            if (ready > 0 && (done || ready >= kRawPiece)) {
                raw->put(data + used, ready);
                used = unstuffer.out;
                compact();
            }
        }
        if (done) {
            // The terminating line is no part of the body.
            m_article.resize(unstuffer.out);
            noteReplyDone(quint64(received));
            return true;
        }
    }
}

bool NntpConnection::bodyToTempFile(QString& messageId, const QString& tempFilePath,
                                    const QString& displayName, int segmentNumber, int numberOfSegments,
                                    quint64 declaredBytes, bool holdWhole)
{
    m_state = StateOk;
    const ArticleBufferTrim trim(m_article);
    QFile file(tempFilePath);
    if (!startBody(messageId, &file, displayName, segmentNumber, numberOfSegments))
        return false;
    // The raw article file is the QDataStream image of one QByteArray:
    // a 32-bit big-endian length, then the bytes. Written as the body
    // arrives, the length is known at its end: it goes over four zeros.
    RawSink sink;
    sink.file = &file;
    static const char kNoLength[4] = {};
    if (!holdWhole)
        sink.put(kNoLength, 4);
    if (!receiveBody(declaredBytes, nullptr, nullptr, holdWhole ? nullptr : &sink)) {
        file.close();
        file.remove();
        return false;
    }
    const quint32 n = quint32(holdWhole ? qint64(m_article.size()) : qMax<qint64>(sink.offered - 4, 0));
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    bool written;
    QString why;
    if (holdWhole) {
        written = file.write(header, 4) == 4 && file.write(m_article) == m_article.size() && file.flush();
    } else {
        written = !sink.failed && file.flush() && file.seek(0) && file.write(header, 4) == 4 && file.flush();
        why = sink.error;
    }
    if (why.isEmpty())
        why = file.errorString();  // before close() may clear it
    file.close();
    if (m_inFlight.empty())
        drainSocket();
    if (!written || file.error() != QFileDevice::NoError) {
        if (written)
            why = file.errorString();
        // A write cut short by a full disk sets no error of its own.
        struct statvfs st;
        const QByteArray folder = QFile::encodeName(QFileInfo(tempFilePath).absolutePath());
        if (::statvfs(folder.constData(), &st) == 0 &&
            quint64(st.f_bavail) * quint64(st.f_frsize) < quint64(n) + 4)
            why = QString::fromLocal8Bit(std::strerror(ENOSPC));
        file.remove();
        return fail(tr("Error: failed to write temporary file") + QStringLiteral(" (%1)").arg(why),
                    StateFileError);
    }
    return true;
}

bool NntpConnection::bodyDecodeInMemory(NzbSegment* segment, const QString& subject,
                                        const QString& displayName, int numberOfSegments)
{
    m_state = StateOk;
    if (!segment)
        return fail(tr("Error: segment pointer is NULL !"), StateProtocolError);
    QString messageId = segment->getMessageId();
    const int number = segment->getNumber().toInt();
    const ArticleBufferTrim trim(m_article);
    if (!startBody(messageId, nullptr, displayName, number, numberOfSegments))
        return false;

    NzbFile* file = segment->getNzbFile();
    NntpSegmentDecoder::Carry carry;
    if (file) {
        carry.declaredSize = file->totalSize;
        // Looked up only for a file that needs it: the file list may change meanwhile.
        carry.fallbackName = [file] {
            const NzbFiles* nzb = file->getNzbFiles();
            return nzb ? SafeNames::numberedName(nzb->title, nzb->files.indexOf(file) + 1) : QString();
        };
        carry.outputName = [file](const QString& posted) { return file->outputName(posted); };
    }
    // yEnc parts are decoded and written piece by piece while they arrive.
    QString outputError;
    QString folder;
    QString name;
    // Set when a write into the working folder failed (no space, an I/O
    // error): the part goes back to be fetched again, never counted failed.
    QString unwritten;
    qint64 reserve = -1;
    QString postedName;  // the decoder's name the output was opened for
    PartOutput output(&m_article, kHoldLimit);
    NntpSegmentDecoder::Stream* streamPtr = nullptr;
    NntpSegmentDecoder::Stream stream(
            subject, &carry, &segment->decodedFileName, &segment->partOffset, &segment->errorText,
            [&](const char* data, qint64 size, quint64 offset) {
                QString why;
                OutputFileWriter::Result r = OutputFileWriter::Written;
                // The file is looked up once per part; a second header may
                // name another file.
                if (!output.isOpen() || postedName != segment->decodedFileName) {
                    postedName = segment->decodedFileName;
                    if (!SegmentFileOutput::partOutput(segment, &folder, &name, &outputError))
                        return false;
                    if (reserve < 0) {
                        const quint64 stated = streamPtr->statedSize();
                        reserve = stated > 0 && stated <= carry.declaredSize ? qint64(stated) : 0;
                    }
                    r = output.open(folder, name, reserve, &why);
                }
                if (r == OutputFileWriter::Written)
                    r = output.put(data, size, qint64(offset), &why);
                if (r != OutputFileWriter::Written && unwritten.isEmpty() &&
                    (r == OutputFileWriter::WriteFailed || r == OutputFileWriter::NoRoom ||
                     DiskSpace::isNoSpace(why, folder, quint64(size))))
                    unwritten = QStringLiteral("%1: %2").arg(folder, why);
                if (r == OutputFileWriter::OpenFailed)
                    outputError = why.isEmpty() ? tr("Failed to create output file")
                                                : tr("Failed to create output file: %1").arg(why);
                else if (r == OutputFileWriter::WriteFailed)
                    outputError = tr("Failed to write output file");
                return r == OutputFileWriter::Written;
            });
    streamPtr = &stream;
    if (!receiveBody(segment->getBytesValue(), &stream, &output))
        return false;
    if (m_inFlight.empty())
        drainSocket();
    if (m_streamed && unwritten.isEmpty())
        unwritten = SegmentFileOutput::finishStreamedPart(segment, stream, carry, outputError, &output);
    if (!unwritten.isEmpty()) {
        // Not failed: fetched again once the folder can be written.
        delete segment->data;
        segment->data = nullptr;
        segment->decodeStatus = NntpSegmentDecoder::Decoded;
        return fail(tr("Failed to write output file") + QStringLiteral(" (%1)").arg(unwritten),
                    StateFileError);
    }
    if (m_streamed) {
        SegmentFileOutput::notePostedPart(segment, carry);
        return true;
    }

    carry.notice.clear();
    if (!segment->data)
        segment->data = new QByteArray;
    segment->decodeStatus = decodeArticle(m_article, segment->data, subject, &segment->decodedFileName,
                                          &segment->partOffset, &segment->errorText, &carry);
    const bool partOpen = !carry.mode.isEmpty();
    // uuencoded and MIME parts, and articles without a header of their own,
    // only decode in the order of the file, each going on from the one
    // before: they are kept as raw articles for the file decoder to
    // assemble, as it does for files not decoded in memory.
    const bool needsOrder =
            (segment->decodeStatus <= NntpSegmentDecoder::CrcMismatch && partOpen) ||
            (segment->decodeStatus == NntpSegmentDecoder::NoEncoding && file && file->getNbSegments() > 1);
    if (needsOrder) {
        const QString unkept = SegmentFileOutput::keepArticleForAssembly(segment, m_article);
        if (!unkept.isEmpty()) {
            // Not failed: the article is fetched again once it can be kept.
            return fail(tr("Error: failed to write temporary file") + QStringLiteral(" (%1)").arg(unkept),
                        StateFileError);
        }
        return true;
    }
    // The decoder's warning rides on the segment; the file decoder passes it on.
    if (segment->decodeStatus != NntpSegmentDecoder::Failed && !carry.notice.isEmpty())
        segment->errorText = carry.notice;
    const QString full = SegmentFileOutput::writeDecodedSegment(
            segment, SegmentFileOutput::reserveHint(m_article, carry.declaredSize));
    if (!full.isEmpty()) {
        // Not failed: the article is fetched again once there is room.
        return fail(tr("Failed to write output file") + QStringLiteral(" (%1)").arg(full), StateFileError);
    }
    SegmentFileOutput::notePostedPart(segment, carry);
    return true;
}

bool NntpConnection::pauseSpeedSampling()
{
    return m_speed.pauseSampling();
}

bool NntpConnection::downloadSpeedTimeout()
{
    const quint64 average = m_speed.takeSample();
    emit signalAverageSpeed(average);
    return average != 0;
}

void NntpConnection::skipQuietSamples(qint64 count)
{
    m_speed.skipQuietSamples(count);
}

// ---- other commands

bool NntpConnection::selectGroup(const QString& group, QStringList& result)
{
    m_state = StateOk;
    emit signalSelectGroup(group);
    if (!commandReady(false))
        return false;
    if (group.trimmed().isEmpty() || hasLineBreakOrNul(group))
        return fail(tr("Error: the group name is not valid"), StateProtocolError);
    QByteArray reply;
    sendCommand("GROUP " + group.toLatin1() + "\r\n");
    readReply(reply);
    if (replyCode(reply) != QLatin1String("211"))
        return fail(replyText(reply), StateProtocolError);
    const QStringList words = replyText(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    result += words.mid(1);
    drainSocket();
    return true;
}

bool NntpConnection::getDate(QDateTime& dateTime)
{
    m_state = StateOk;
    emit signalDate();
    if (!commandReady(false))
        return false;
    QByteArray reply;
    sendCommand("DATE\r\n");
    readReply(reply);
    if (replyCode(reply) != QLatin1String("111"))
        return fail(replyText(reply), StateProtocolError);
    const QStringList words = replyText(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() < 2)
        return fail(tr("Error : Date not received in the response"), StateProtocolError);
    const QString value = words.at(1);
    if (value.size() < 14)
        return fail(tr("Error : Date length is not valid"), StateProtocolError);
    dateTime.setDate(
            QDate(value.midRef(0, 4).toInt(), value.midRef(4, 2).toInt(), value.midRef(6, 2).toInt()));
    dateTime.setTime(
            QTime(value.midRef(8, 2).toInt(), value.midRef(10, 2).toInt(), value.midRef(12, 2).toInt(), 0));
    drainSocket();
    return true;
}

bool NntpConnection::getCapabilities(QString& text)
{
    m_state = StateOk;
    emit signalCapabilities();
    if (!commandReady(false))
        return false;
    QByteArray reply;
    sendCommand("CAPABILITIES\r\n");
    readReply(reply);
    if (replyCode(reply) != QLatin1String("101"))
        return fail(replyText(reply), StateProtocolError);
    return readMultiLine(text);
}

bool NntpConnection::stat(QStringList& result)
{
    m_state = StateOk;
    emit signalStat(QString());
    if (!commandReady(false))
        return false;
    QByteArray reply;
    sendCommand("STAT\r\n");
    readReply(reply);
    if (replyCode(reply) != QLatin1String("223"))
        return fail(replyText(reply), StateProtocolError);
    result += replyText(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1);
    return true;
}

bool NntpConnection::stat(QString& article, QStringList& result)
{
    m_state = StateOk;
    emit signalStat(article);
    if (!commandReady(false))
        return false;
    article = article.trimmed();
    if (article.isEmpty() || hasLineBreakOrNul(article))
        return fail(tr("Error: no STAT result"), StateProtocolError);
    bool isNumber = false;
    article.toLongLong(&isNumber, 10);
    QString id = article;
    if (!isNumber && id.size() >= 2 && id.startsWith(QLatin1Char('<')) && id.endsWith(QLatin1Char('>')))
        id = id.mid(1, id.size() - 2);
    QByteArray reply;
    sendCommand(isNumber ? QByteArray("STAT " + id.toLatin1() + "\r\n")
                         : QByteArray("STAT <" + id.toLatin1() + ">\r\n"));
    readReply(reply);
    if (replyCode(reply) != QLatin1String("223"))
        return fail(replyText(reply), StateProtocolError);
    result += replyText(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1);
    return true;
}

bool NntpConnection::getGroups(QStringList& groups)
{
    m_state = StateOk;
    emit signalGetGroups();
    if (!commandReady(true))
        return false;
    QByteArray reply;
    sendCommand("LIST\r\n");
    readReply(reply);
    if (replyCode(reply) != QLatin1String("215"))
        return fail(replyText(reply), StateProtocolError);
    QByteArray line;
    for (;;) {
        const LineResult r = readLine(line);
        if (r == LineStopped)
            return fail(tr("Stopping connections"), StateStopped);
        // A list cut short is an error, not a shorter list.
        if (r == LineTimeout)
            return fail(tr("Error : no answer from server since %1 seconds").arg(m_timeout / 1000),
                        StateLost);
        if (r == LineClosed)
            return fail(tr("Error : disconnected from server"), StateLost);
        if (isTerminator(line))
            break;
        const QStringList words = replyText(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            groups += words.first();
    }
    drainSocket();
    return true;
}
