#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkProxy>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

#include "engine/ConnectionSpeed.h"
#include "engine/NntpBodyReader.h"
#include "engine/NntpLineReader.h"
#include "engine/NntpPipeline.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NntpTimeline.h"
#include "engine/OutputFileWriter.h"
#include "engine/PipelineDepth.h"

#include <atomic>
#include <deque>
#include <functional>

class NzbSegment;
class PartOutput;
class QFile;
class QAuthenticator;
class NntpWire;
class QTcpSocket;

// The blocking NNTP client of one connection: every operation runs in the
// calling thread, leaves a state number and, on failure, a last-error text
// (a message of ours or the server's reply line exactly as received).
class NntpConnection : public QObject
{
    Q_OBJECT

public:
    enum State { StateLost = 0, StateProtocolError = 2, StateFileError = 4, StateStopped = 5, StateOk = 6 };

    explicit NntpConnection(QObject* parent = nullptr);
    ~NntpConnection() override;

    void setHost(const QString& host) { m_host = host; }
    QString getHost() const { return m_host; }
    void setPort(int port) { m_port = port < 1 ? 119 : port; }
    int getPort() const { return m_port; }
    void setTimeout(int ms) { m_timeout = ms < 1001 ? 30000 : ms; }
    int getTimeout() const { return m_timeout; }
    void setLogin(const QString& login) { m_login = login; }
    QString getLogin() const { return m_login; }
    void setPassword(const QString& password) { m_password = password; }
    QString getPassword() const { return m_password; }
    void setSsl(bool ssl) { m_ssl = ssl; }
    bool isSsl() const { return m_ssl; }
    // The SHA-256 of the one certificate the user trusts for this server
    // though no CA vouches for it (empty: none). Only the missing CA is
    // forgiven for exactly that certificate; every other check stays.
    void setPinnedCertificate(const QByteArray& sha256) { m_pinnedCertificate = sha256; }
    QByteArray getPinnedCertificate() const { return m_pinnedCertificate; }
    // After a failed TLS connect: the server's certificate when the only
    // fault was that no CA vouches for it (what a pin can accept); else null.
    QSslCertificate getUntrustedCertificate() const { return m_untrustedCertificate; }
    // True for the errors a pin may forgive: the chain does not reach a CA.
    static bool isUntrustedIssuerError(const QSslError& error);

    QString getLastError() const { return m_lastError; }
    bool isLoggedIn() const { return m_loggedIn; }
    int getState() const { return m_state; }
    bool isConnected() const;

    // Bytes per second, 0 = no limit; may be called from any thread.
    void setSpeedLimit(quint64 bytesPerSecond) { m_speed.setLimit(bytesPerSecond); }
    quint64 getSpeedLimit() const { return m_speed.limit(); }
    quint64 getAverageSpeed() const { return m_speed.average(); }
    // The sampler's side: true when it may sleep (nothing counted since its
    // last sample); the next bytes then send signalTrafficResumed.
    bool pauseSpeedSampling();
    // The sampler's side, on waking: the quiet samples it slept through,
    // so older traffic leaves the average as if it had kept sampling.
    void skipQuietSamples(qint64 count);

    bool connectToServer();
    // How long the last set-up waited for the server's greeting once the
    // TCP connection stood (the TLS handshake included), in ms; -1 when it
    // did not get that far.
    qint64 greetingWaitMs() const;
    bool authenticate();
    bool help(QString& text);
    void waitForData();
    // report: tell the window (signalDisconnect); a connection whose socket
    // another thread shut, and which told the window then, goes quietly.
    void disconnectFromServer(bool report = true);
    // The connected socket's descriptor; -1 when not connected.
    qintptr socketDescriptor() const;

    // Article transfer.
    // declaredBytes: the segment's size from the NZB, 0 when unknown; a body
    // far beyond it is refused. The body goes to the file piece by piece as
    // it arrives; with holdWhole it is also kept whole in memory
    // (lastArticle), for a decoder that will take it from there.
    bool bodyToTempFile(QString& messageId, const QString& tempFilePath, const QString& displayName,
                        int segmentNumber, int numberOfSegments, quint64 declaredBytes = 0,
                        bool holdWhole = false);
    bool bodyDecodeInMemory(NzbSegment* segment, const QString& subject, const QString& displayName,
                            int numberOfSegments);
    // The error text when the working folder is full (the segment is then
    // neither failed nor downloaded), else empty.
    QString writeDecodedSegment(NzbSegment* segment);

    // Several requests in flight: queueBody adds a BODY request to those
    // flushRequests sends together (false when the id cannot be sent);
    // each body call above then reads the reply of the oldest request in
    // flight, which must be its own. A disconnection forgets them all.
    bool queueBody(QString messageId);
    bool flushRequests();
    int requestsInFlight() const { return m_pipeline.size(); }
    // How many requests to keep in flight now: learnt from the replies'
    // times, 1 for a server that cannot take more.
    int pipelineDepth();
    // The last reply had to be waited for, by the depth's measure: on a
    // loaded machine even a server next door can make it wait.
    bool lastReplyWaited() const { return m_pipeline.lastReplyWaited(); }
    // Body bytes received since the speed sampler last took them.
    quint64 bytesNotSampled() const { return m_speed.notSampled(); }
    // The last failure came from the server not taking several requests at once.
    bool failedOnPipelining() const { return m_pipeline.hasFault(); }
    // The last failure was the probe sent with the first requests going
    // unanswered or refused (a server wanting a login none was given), or
    // the server hanging up after the login before it answered anything (a
    // provider over its connection limit): the connection was never ready,
    // and no request of it was served.
    bool failedOnProbe() const { return m_probeFailed; }
    // A connection that downloads: to a server seen to take several
    // requests at once, its probe after the greeting goes out with its
    // first requests instead of a round trip ahead of them (off: the probe
    // is answered before connectToServer returns).
    void setProbeWithFirstRequests(bool on) { m_probeAhead = on; }
    // The bounds of the depth for connections made from now on (tests).
    static void setPipelineDepthRange(int least, int most);

    // Capacity of the article buffer kept between articles (for tests).
    int articleCapacity() const { return m_article.capacity(); }
    // More than an article written out as it arrives needs: such a buffer
    // is let go before one.
    static constexpr int kStreamedCapacity = NntpBodyReader::kStreamedCapacity;
    // The room reserved for an article held whole, from the size its NZB
    // declares (0: unknown).
    static int wholeArticleReserve(quint64 declaredBytes);
    // The raw article the last bodyToTempFile wrote with holdWhole, still in
    // memory; a decoder may take it in exchange for another buffer.
    QByteArray& lastArticle() { return m_article; }
    // Gives the article buffer back; the next body reserves it again. A
    // connection with nothing to fetch holds no article memory. True when
    // it held one.
    bool releaseArticleBuffer();
    // The article buffer's capacity as last noted by the connection's own
    // thread (noteArticleBuffer, releaseArticleBuffer); any thread may read it.
    void noteArticleBuffer() { m_heldArticle.store(m_article.capacity()); }
    int heldArticleBytes() const { return m_heldArticle.load(); }

    // Other commands; results are appended to the arguments.
    bool selectGroup(const QString& group, QStringList& result);
    bool getDate(QDateTime& dateTime);
    bool getCapabilities(QString& text);
    bool stat(QStringList& result);
    bool stat(QString& article, QStringList& result);
    bool getGroups(QStringList& groups);

    // Set from another thread to end a running transfer.
    std::atomic<bool> stopRequested{false};

    // Where an article decoded in memory that only decodes in the order of
    // its file waits, raw, for the file decoder (beside the raw article path,
    // so that it cannot be taken for a raw article of another run).
    static QString keptArticlePath(const NzbSegment* segment);

    // Undoes the dot-stuffing of a received body in place (a line starting
    // with two dots loses one, the first line included); returns the new size.
    static int undoDotStuffing(char* data, int size);

    // Process-wide: one socket made at a time (never held across a network
    // wait); one decoded segment written into an output file at a time.
    static QMutex connectMutex;
    static QMutex writeMutex;

signals:
    void signalConnect();
    void signalDisconnect();
    void signalGetGroups();
    void signalSelectGroup(QString group);
    void signalStat(QString article);
    void signalHelp();
    void signalCapabilities();
    void signalDate();
    void signalBody(QString text);
    void signalAverageSpeed(quint64 bytesPerSecond);
    // The first bytes after the sampler went to sleep (sent once).
    void signalTrafficResumed();

public slots:
    // Takes one second's sample; false when the average is 0 and stays 0
    // until bytes come (the last three samples held no traffic).
    bool downloadSpeedTimeout();
    void socketProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

protected:
    // Decodes one article in memory with the article decoders: the article
    // body, the buffer to fill, the subject of the file, then the outputs
    // and the carry (the file's facts in, an open part and a notice out).
    // Virtual so that a test can play the decoder.
    virtual NntpSegmentDecoder::Result decodeArticle(const QByteArray& article, QByteArray* buffer,
                                                     const QString& subject, QString* fileName,
                                                     quint64* partOffset, QString* errorText,
                                                     NntpSegmentDecoder::Carry* carry);

private:
    bool setUpConnection();
    bool openSocket();
    bool fail(const QString& message, int state);
    bool failAndDisconnect(const QString& message);
    bool sendCommand(const QByteArray& command);
    NntpLineReader::Result readLine(QByteArray& line)
    {
        return NntpLineReader::readLine(m_wire, m_socket, m_timeout, stopRequested, line);
    }
    bool readReply(QByteArray& line);
    void drainSocket();
    bool startBody(QString& messageId, QFile* tempFile, const QString& displayName, int segmentNumber,
                   int numberOfSegments);
    // output: where a streamed body's pieces go; the bytes it holds stay
    // at the start of the article buffer.
    // raw: where a raw body goes as it arrives, instead of staying whole
    // in the article buffer.
    bool receiveBody(quint64 declaredBytes, NntpSegmentDecoder::Stream* stream = nullptr,
                     PartOutput* output = nullptr, NntpBodyReader::RawSink* raw = nullptr);
    static void trafficResumed(void* connection);
    bool readMultiLine(QString& text);
    // Counts a listing's line into taken; false (the stream closed) once
    // the listing passes NntpLineReader::kMaxListing.
    bool takeListingLine(const QByteArray& line, qint64* taken);
    bool commandReady(bool translated);
    bool settleHelp();
    bool readHelp(QString& text);
    bool readHelpAfter(const QByteArray& reply, QString& text);

    QTcpSocket* m_socket = nullptr;
    NntpWire* m_wire = nullptr;  // the stream once connected (plain or TLS)
    QString m_host;
    int m_port = 119;
    int m_timeout = 30000;
    QString m_login;
    QString m_password;
    bool m_ssl = false;
    QByteArray m_pinnedCertificate;
    QSslCertificate m_untrustedCertificate;
    QString m_lastError;
    bool m_loggedIn = false;
    int m_state = StateOk;

    // Speed: the transfer adds, the sampler takes; the limit is shared too.
    ConnectionSpeed m_speed;

    // The article being received; its capacity is kept between articles.
    // A yEnc article decoded as it arrives keeps only what is not decoded yet.
    QByteArray m_article;
    std::atomic<int> m_heldArticle{0};
    bool m_streamed = false;

    // Requests sent (or queued to be sent) whose replies have not been read.
    NntpPipeline m_pipeline;
    bool m_probeAhead = false;
    bool m_helpPending = false;  // the probe went (or goes) out with the first requests
    bool m_probeFailed = false;
    bool m_answeredSinceSetUp = false;

    // When each step of this connection happened; logged at debug level
    // once it is up and when it ends.
    NntpTimeline m_timeline;
    void logTimelineEnd();
};
