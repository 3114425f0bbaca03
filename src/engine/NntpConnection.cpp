#include "engine/NntpConnection.h"

#include "app/AppConfiguration.h"
#include "engine/DotUnstuffer.h"
#include "engine/NntpCommands.h"
#include "engine/NntpLogin.h"
#include "engine/NntpPartWriter.h"
#include "engine/NntpRawArticle.h"
#include "engine/NntpReplies.h"
#include "engine/NntpSocketOpener.h"
#include "engine/NntpTlsSetUp.h"
#include "engine/NntpWire.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/PartOutput.h"
#include "engine/PipelineSupport.h"
#include "engine/SafeNames.h"
#include "engine/SegmentFileOutput.h"

#include "QsLog/QsLog.h"

#include <QAuthenticator>
#include <QFile>
#include <QMetaType>
#include <QNetworkProxy>
#include <QTcpSocket>

QMutex NntpConnection::connectMutex;
QMutex NntpConnection::writeMutex;

int NntpConnection::wholeArticleReserve(quint64 declaredBytes)
{
    return NntpBodyReader::wholeArticleReserve(declaredBytes);
}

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

bool NntpConnection::connectToServer()
{
    const bool connected = setUpConnection();
    if (connected) {
        m_timeline.ready = NntpTimeline::now();
        QLOG_DEBUG() << qPrintable(m_timeline.upText(m_pipeline.key()));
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
    return m_timeline.greetingWaitMs();
}

bool NntpConnection::setUpConnection()
{
    m_state = StateOk;
    disconnectFromServer();
    m_timeline = NntpTimeline();
    m_timeline.start = NntpTimeline::now();
    m_pipeline.begin(PipelineSupport::key(m_host, m_port));
    m_probeFailed = false;
    m_answeredSinceSetUp = false;

    if (m_host.isEmpty())
        return fail(tr("Error: no server name"), StateProtocolError);
    // A line break would let the login inject further commands.
    if (NntpCommands::hasLineBreakOrNul(m_login) || NntpCommands::hasLineBreakOrNul(m_password))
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
        m_socket->setReadBufferSize(NntpBodyReader::kSocketBuffer);
    }

    if (!openSocket())
        return false;

    QByteArray greeting;
    const NntpLineReader::Result greeted = readLine(greeting);
    if (stopRequested.load())
        return failAndDisconnect(tr("Stopping connections"));
    m_timeline.greeting = NntpTimeline::now();
    const QString code = NntpReplies::code(greeting);
    if (code != QLatin1String("200") && code != QLatin1String("201"))
        return failAndDisconnect(
                NntpReplies::greetingError(greeting, greeted == NntpLineReader::LineTimeout, m_timeout));
    // The greeting comes a round trip after the TLS handshake (the server
    // speaks once it has the client's last handshake message), or about
    // one after the TCP connect: a long wait for it says the server is far,
    // and the first batch need not be a single request.
    const double setUpWait = m_timeline.greeting - (m_timeline.tls >= 0 ? m_timeline.tls : m_timeline.tcp);
    m_pipeline.noteSetUpWait(setUpWait);

    if (m_login.isEmpty() && m_password.isEmpty()) {
        m_loggedIn = true;
        // The probe goes ahead of the first requests, in the same write:
        // its reply is read before the first body's, and the connection's
        // first request goes out a round trip sooner. On a server not yet
        // tried that write is also the first test of requests sent
        // together; one found not to take them gets the probe on its own.
        if (m_probeAhead && !m_pipeline.isRefused()) {
            emit signalHelp();
            m_pipeline.queueFirst("HELP\r\n");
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

bool NntpConnection::isUntrustedIssuerError(const QSslError& error)
{
    return NntpTlsSetUp::isUntrustedIssuerError(error);
}

bool NntpConnection::openSocket()
{
    const NntpSocketOpener::Server server{m_host, m_port, m_timeout, m_ssl, m_pinnedCertificate};
    QString error;
    const bool open = NntpSocketOpener::open(m_socket, server, stopRequested, &m_timeline, &m_wire,
                                             &m_untrustedCertificate, &error);
    return open || failAndDisconnect(error);
}

bool NntpConnection::authenticate()
{
    m_state = StateOk;
    emit signalConnect();
    if (!isConnected())
        return fail(tr("Error: not connected"), StateLost);
    if (NntpCommands::hasLineBreakOrNul(m_login) || NntpCommands::hasLineBreakOrNul(m_password))
        return failAndDisconnect(tr("Error: the login or password holds a line break or NUL character"));

    QString error;
    if (!NntpLogin::logIn(m_wire, m_socket, m_timeout, stopRequested, m_login, m_password, &error))
        return failAndDisconnect(error);
    m_loggedIn = true;
    return true;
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
    const bool behind = !m_pipeline.isEmpty();
    if (!flushRequests())
        return failAndDisconnect(tr("Error : disconnected from server"));
    QByteArray reply;
    const NntpLineReader::Result r = readLine(reply);
    QString scratch;
    if (readHelpAfter(reply, scratch))
        return true;
    const QString error = reply.isEmpty() ? tr("Error : disconnected from server") : m_lastError;
    if (behind && !m_pipeline.isServerProven() && r != NntpLineReader::LineStopped) {
        const QString code = NntpReplies::code(reply);
        if (reply.isEmpty())
            m_pipeline.refuse(QStringLiteral("connection lost with requests in flight"));
        else if (NntpReplies::isArticleReply(code))
            m_pipeline.refuse(QStringLiteral("a reply out of order"));
    }
    m_probeFailed = !m_pipeline.hasFault() && r != NntpLineReader::LineStopped;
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

bool NntpConnection::readHelpAfter(const QByteArray& reply, QString& text)
{
    const QString code = NntpReplies::code(reply);
    if (code != QLatin1String("100") && code != QLatin1String("200"))
        return fail(NntpReplies::text(reply), StateProtocolError);
    return readMultiLine(text);
}

// Lines up to the terminating "." line, each appended with its line end.
bool NntpConnection::readMultiLine(QString& text)
{
    QByteArray line;
    qint64 taken = 0;
    for (;;) {
        const NntpLineReader::Result r = readLine(line);
        if (r == NntpLineReader::LineStopped)
            return fail(tr("Stopping connections"), StateStopped);
        if (r != NntpLineReader::LineOk)
            return fail(QStringLiteral("Error: not connected"), StateLost);
        if (NntpReplies::isTerminator(line))
            return true;
        if (!takeListingLine(line, &taken))
            return fail(QStringLiteral("Error: not connected"), StateLost);
        text += NntpReplies::text(line);
    }
}

bool NntpConnection::takeListingLine(const QByteArray& line, qint64* taken)
{
    *taken += line.size();
    if (*taken <= NntpLineReader::kMaxListing)
        return true;
    // Past any real listing: what follows can no longer be told from a reply.
    if (m_wire)
        m_wire->abort();
    return false;
}

void NntpConnection::waitForData()
{
    NntpLineReader::waitForData(m_wire, m_socket, m_timeout, stopRequested);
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
    NntpLineReader::drain(m_wire);
}

void NntpConnection::logTimelineEnd()
{
    if (m_timeline.ready < 0)
        return;
    QLOG_DEBUG() << qPrintable(m_timeline.endText(m_pipeline.key(), m_pipeline.currentDepth()));
}

void NntpConnection::disconnectFromServer(bool report)
{
    m_state = StateOk;
    logTimelineEnd();
    m_timeline = NntpTimeline();
    if (report)
        emit signalDisconnect();
    delete m_wire;
    m_wire = nullptr;
    // Requests in flight die with the connection; the caller gives their
    // segments back.
    m_pipeline.forget();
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

qintptr NntpConnection::socketDescriptor() const
{
    // Through a proxy this is the link to the proxy, which carries the
    // connection all the same.
    return isConnected() ? m_socket->socketDescriptor() : -1;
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

bool NntpConnection::queueBody(QString messageId)
{
    if (!isConnected() || !m_loggedIn)
        return false;
    QByteArray id;
    bool isNumber = false;
    if (!NntpCommands::requestId(messageId, &id, &isNumber))
        return false;
    m_pipeline.queue(std::move(id), isNumber, &m_timeline);
    return true;
}

bool NntpConnection::flushRequests()
{
    if (m_pipeline.outgoing().isEmpty())
        return true;
    // Sent together: one write, over TLS one record.
    const bool sent = sendCommand(m_pipeline.outgoing());
    m_pipeline.noteSent(&m_timeline);
    return sent;
}

int NntpConnection::pipelineDepth()
{
    if (!m_wire)
        return 1;
    return m_pipeline.depth(m_timeline.replies);
}

void NntpConnection::setPipelineDepthRange(int least, int most)
{
    NntpPipeline::setDepthRange(least, most);
}

bool NntpConnection::startBody(QString& messageId, QFile* tempFile, const QString& displayName,
                               int segmentNumber, int numberOfSegments)
{
    m_pipeline.clearCurrent();
    m_pipeline.clearFault();
    m_probeFailed = false;
    if (!isConnected() || !m_loggedIn)
        return fail(tr("Error: not connected"), StateLost);
    QByteArray id;
    bool isNumber = false;
    if (!NntpCommands::requestId(messageId, &id, &isNumber))
        return fail(tr("Error: Message Id is not valid"), StateProtocolError);
    if (!m_pipeline.isEmpty() && m_pipeline.front().id != id) {
        // Replies come in the order of the requests: this one was never sent.
        m_wire->abort();
        return fail(tr("Error: Message Id is not valid"), StateProtocolError);
    }
    // Unbuffered: the body goes out in large pieces anyway, and a buffer
    // per connection for the few small writes is memory for nothing.
    if (tempFile && !tempFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // The reply of a request sent ahead cannot be skipped reliably.
        if (!m_pipeline.isEmpty())
            m_wire->abort();
        return fail(tr("Error: failed to create temporary file") +
                            QStringLiteral(" (%1)").arg(tempFile->errorString()),
                    StateFileError);
    }

    // A limited connection lets TCP hold the server back instead of buffering.
    const quint64 limit = m_speed.limit();
    m_wire->setBufferBound(limit ? qint64(qMax<quint64>(limit * 4, 64 * 1024))
                                 : NntpBodyReader::kSocketBuffer);

    if (m_pipeline.isEmpty()) {
        queueBody(messageId);
    }
    // A probe sent with the first requests is answered first: its wait is
    // this request's round trip.
    const qint64 waitFrom = m_pipeline.nowNs();
    flushRequests();
    if (!settleHelp())
        return false;
    m_pipeline.takeFront();
    NntpPipeline::Request& current = m_pipeline.current();

    QByteArray reply;
    const NntpLineReader::Result r = readLine(reply);
    current.statusNs = m_pipeline.nowNs();
    if (m_timeline.firstReply < 0)
        m_timeline.firstReply = NntpTimeline::now();
    current.waitedNs = current.statusNs - qMax(waitFrom, current.sentNs);
    if (!reply.isEmpty())
        m_answeredSinceSetUp = true;
    if (r == NntpLineReader::LineStopped) {
        m_wire->abort();
        return fail(tr("Stopping connections"), StateStopped);
    }
    if (reply.size() <= 2 || NntpReplies::code(reply) != QLatin1String("222")) {
        if (tempFile) {
            tempFile->close();
            tempFile->remove();
        }
        // Replies to the requests behind this one follow: nothing is dropped then.
        if (m_pipeline.isEmpty())
            drainSocket();
        if (r == NntpLineReader::LineClosed && reply.isEmpty()) {
            m_pipeline.noteLoss();
            // Hung up before a first answer: the server would not have this
            // connection (over its limit), whatever the article.
            m_probeFailed = !m_answeredSinceSetUp && !m_pipeline.hasFault();
            return fail(tr("Error : disconnected from server"), StateLost);
        }
        if (r == NntpLineReader::LineTimeout && reply.isEmpty()) {
            m_wire->abort();
            m_pipeline.noteLoss();
            return fail(tr("Error : no answer from server since %1 seconds").arg(m_timeout / 1000),
                        StateLost);
        }
        if (r != NntpLineReader::LineOk && !m_pipeline.isEmpty())
            m_wire->abort();
        return fail(NntpReplies::text(reply), StateProtocolError);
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
            m_pipeline.refuse(QStringLiteral("a reply named another article"));
            return fail(
                    tr("Error : the server answered for another article (%1)").arg(NntpReplies::text(named)),
                    StateLost);
        }
    }
    // The probe and this request went in one write and were answered in
    // order: a body lost from here on is a fault of the line, not a server
    // that cannot take requests sent together.
    m_pipeline.noteTogetherAnswered();

    if (!displayName.isEmpty() && segmentNumber != -1 && numberOfSegments != -1)
        emit signalBody(displayName + tr(", ") + QString::number(segmentNumber) + tr("/") +
                        QString::number(numberOfSegments));
    else
        emit signalBody(messageId);
    return true;
}

bool NntpConnection::releaseArticleBuffer()
{
    const bool held = m_article.capacity() > 0;
    m_article = QByteArray();
    m_heldArticle.store(0);
    return held;
}

// Reads the body after a 222 reply into m_article, up to and without the
// terminating line, and undoes the dot-stuffing.
bool NntpConnection::receiveBody(quint64 declaredBytes, NntpSegmentDecoder::Stream* stream,
                                 PartOutput* output, NntpBodyReader::RawSink* raw)
{
    const NntpBodyReader::Link link{m_wire,    m_socket,        &m_speed, &stopRequested,
                                    m_timeout, &trafficResumed, this};
    qint64 received = 0;
    switch (NntpBodyReader::receive(link, m_article, declaredBytes, stream, output, raw, &m_streamed,
                                    &received)) {
    case NntpBodyReader::Done:
        m_pipeline.noteReplyDone(quint64(received), &m_timeline);
        return true;
    case NntpBodyReader::Stopped:
        return fail(tr("Stopping connections"), StateStopped);
    case NntpBodyReader::Lost:
        m_pipeline.noteLoss();
        return fail(tr("Error : disconnected from server"), StateLost);
    case NntpBodyReader::TimedOut:
        m_pipeline.noteLoss();
        return fail(tr("Error : no answer from server since %1 seconds").arg(m_timeout / 1000), StateLost);
    case NntpBodyReader::TooLarge:
        break;
    }
    // The rest of this body would have desynchronised the connection.
    m_pipeline.noteLoss();
    if (NntpBodyReader::bodyLimit(declaredBytes) == NntpBodyReader::kMaxArticle)
        return fail(tr("Error: article larger than %1 MiB").arg(NntpBodyReader::kMaxArticle >> 20),
                    StateProtocolError);
    return fail(tr("Error: article larger than the %1 bytes its segment declares").arg(declaredBytes),
                StateProtocolError);
}

void NntpConnection::trafficResumed(void* connection)
{
    emit static_cast<NntpConnection*>(connection)->signalTrafficResumed();
}

bool NntpConnection::bodyToTempFile(QString& messageId, const QString& tempFilePath,
                                    const QString& displayName, int segmentNumber, int numberOfSegments,
                                    quint64 declaredBytes, bool holdWhole)
{
    m_state = StateOk;
    const NntpBodyReader::BufferTrim trim(m_article);
    QFile file(tempFilePath);
    if (!startBody(messageId, &file, displayName, segmentNumber, numberOfSegments))
        return false;
    NntpBodyReader::RawSink sink;
    sink.file = &file;
    if (!holdWhole)
        NntpRawArticle::begin(&sink);
    if (!receiveBody(declaredBytes, nullptr, nullptr, holdWhole ? nullptr : &sink)) {
        file.close();
        file.remove();
        return false;
    }
    quint32 n = 0;
    QString why;
    const bool written = NntpRawArticle::finish(file, holdWhole ? nullptr : &sink, m_article, &n, &why);
    if (m_pipeline.isEmpty())
        drainSocket();
    if (!written || file.error() != QFileDevice::NoError) {
        why = NntpRawArticle::failure(file, written, n, tempFilePath, why);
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
    const NntpBodyReader::BufferTrim trim(m_article);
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
    PartOutput output(&m_article, NntpBodyReader::kHoldLimit);
    NntpPartWriter writer(segment, carry, &output);
    NntpSegmentDecoder::Stream stream(subject, &carry, &segment->decodedFileName, &segment->partOffset,
                                      &segment->errorText,
                                      [&writer](const char* data, qint64 size, quint64 offset) {
                                          return writer.put(data, size, offset);
                                      });
    writer.setStream(&stream);
    if (!receiveBody(segment->getBytesValue(), &stream, &output))
        return false;
    if (m_pipeline.isEmpty())
        drainSocket();
    QString& unwritten = writer.unwritten();
    if (m_streamed && unwritten.isEmpty())
        unwritten =
                SegmentFileOutput::finishStreamedPart(segment, stream, carry, writer.outputError(), &output);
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
    if (!NntpCommands::isGroupName(group))
        return fail(tr("Error: the group name is not valid"), StateProtocolError);
    QByteArray reply;
    sendCommand(NntpCommands::groupCommand(group));
    readReply(reply);
    if (NntpReplies::code(reply) != QLatin1String("211"))
        return fail(NntpReplies::text(reply), StateProtocolError);
    const QStringList words = NntpReplies::text(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts);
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
    if (NntpReplies::code(reply) != QLatin1String("111"))
        return fail(NntpReplies::text(reply), StateProtocolError);
    const QStringList words = NntpReplies::text(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts);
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
    if (NntpReplies::code(reply) != QLatin1String("101"))
        return fail(NntpReplies::text(reply), StateProtocolError);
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
    if (NntpReplies::code(reply) != QLatin1String("223"))
        return fail(NntpReplies::text(reply), StateProtocolError);
    result += NntpReplies::text(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1);
    return true;
}

bool NntpConnection::stat(QString& article, QStringList& result)
{
    m_state = StateOk;
    emit signalStat(article);
    if (!commandReady(false))
        return false;
    QByteArray command;
    if (!NntpCommands::statCommand(article, &command))
        return fail(tr("Error: no STAT result"), StateProtocolError);
    QByteArray reply;
    sendCommand(command);
    readReply(reply);
    if (NntpReplies::code(reply) != QLatin1String("223"))
        return fail(NntpReplies::text(reply), StateProtocolError);
    result += NntpReplies::text(reply).split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(1);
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
    if (NntpReplies::code(reply) != QLatin1String("215"))
        return fail(NntpReplies::text(reply), StateProtocolError);
    QByteArray line;
    qint64 taken = 0;
    for (;;) {
        const NntpLineReader::Result r = readLine(line);
        if (r == NntpLineReader::LineStopped)
            return fail(tr("Stopping connections"), StateStopped);
        // A list cut short is an error, not a shorter list.
        if (r == NntpLineReader::LineTimeout)
            return fail(tr("Error : no answer from server since %1 seconds").arg(m_timeout / 1000),
                        StateLost);
        if (r == NntpLineReader::LineClosed)
            return fail(tr("Error : disconnected from server"), StateLost);
        if (NntpReplies::isTerminator(line))
            break;
        if (!takeListingLine(line, &taken))
            return fail(tr("Error : disconnected from server"), StateLost);
        const QStringList words = NntpReplies::text(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty())
            groups += words.first();
    }
    drainSocket();
    return true;
}
