#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

class QThread;
class FakeNntpWorker;

// A scriptable NNTP server on 127.0.0.1 (free port), run in its own thread so
// a blocking client in the test thread can talk to it. Used to inject the
// faults a real server rarely shows: odd greetings and login answers,
// fragmented replies, drops and stalls in the middle of a body.
class FakeNntpServer : public QObject
{
    Q_OBJECT
public:
    enum BodyFault { NoFault, DropAfter, StallAfter };
    // What the server does with several commands that arrive together
    // (sent before their replies could be read): answer them in order, or,
    // as servers that cannot take them, close the connection without a
    // word, or answer them last first.
    enum Pipelining { PipelineAnswered, PipelineClosed, PipelineReversed };

    struct Event
    {
        QByteArray kind;  // "accept", "greeting", "close"
        int connection;
        qint64 atMs;  // since the server was started
    };

    explicit FakeNntpServer(QObject* parent = nullptr);
    ~FakeNntpServer() override;

    // Start listening; false when the port cannot be opened or the TLS
    // certificate or key cannot be read.
    bool listen();
    bool listenTls(const QString& certFile, const QString& keyFile);
    quint16 port() const;

    // Scripting; thread-safe, may be changed between client operations.
    void setGreeting(const QByteArray& reply);  // whole reply, CR LF included
    void setGreetingDelay(int ms);
    // Greetings due from now on wait until releaseGreetings() sends them
    // (after any delay), so a test decides when those connections come up.
    void holdGreetings();
    void releaseGreetings();
    // The connection is closed where the greeting would be sent.
    void setCloseInsteadOfGreeting(bool close);
    // Connections beyond this many open at once are greeted with 502 and
    // closed, as a provider over its connection limit does (0: no limit).
    void setConnectionLimit(int connections);
    void setCredentials(const QByteArray& user, const QByteArray& password);
    // Fixed answer for a command, keyed by its verb in capitals ("HELP",
    // "DATE", "AUTHINFO PASS", ...). Sent as given, so it can span lines.
    void setReply(const QByteArray& command, const QByteArray& reply);
    // The command is answered as usual again.
    void clearReply(const QByteArray& command);
    // The fixed answer of this command goes out this many ms after the
    // command came; the commands behind it wait their turn.
    void setReplyDelay(const QByteArray& command, int ms);
    // The command gets no answer at all.
    void setSilent(const QByteArray& command);
    // The connection is closed once the answer to this command has gone out
    // (a provider over its connection limit that lets the login in and hangs
    // up); false undoes it.
    void setCloseAfterReply(const QByteArray& command, bool close = true);
    // Article by message id (without angle brackets) and, when number > 0,
    // also by article number. The body is given unstuffed; the server adds
    // the dot-stuffing and the terminating line.
    void addArticle(const QByteArray& messageId, const QByteArray& body, qint64 number = 0);
    void setGroups(const QList<QByteArray>& groups);
    // The body of this article goes out this many ms after it was asked
    // for (0: at once); the commands behind it wait their turn.
    void setArticleDelay(const QByteArray& messageId, int ms);
    // Every write is cut into pieces of this many bytes, each sent on its
    // own (0 = whole writes).
    void setChunkSize(int bytes);
    // After this many bytes of the body (reply line not counted) the
    // connection is dropped, or nothing more is sent while it stays open.
    void setBodyFault(BodyFault fault, int afterBytes);
    void setPipelining(Pipelining mode);
    // The most commands seen arriving together so far.
    int mostCommandsTogether() const;

    // What the clients did.
    QList<QByteArray> commands() const;  // command lines without CR LF
    // Commands whose reply has been written (or that get none), so far.
    int answered() const;
    void clearCommands();
    int connectionCount() const;
    QList<Event> events() const;

    // Wire form of an article body as this server sends it (dot-stuffed,
    // with the terminating line); handy for tests that check byte counts.
    static QByteArray stuffBody(const QByteArray& body);

private:
    friend class FakeNntpWorker;

    struct Script
    {
        QByteArray greeting = "200 fake news server ready\r\n";
        int greetingDelayMs = 0;
        bool greetingsHeld = false;
        bool closeInsteadOfGreeting = false;
        int connectionLimit = 0;
        QByteArray user;
        QByteArray password;
        bool credentialsSet = false;
        QHash<QByteArray, QByteArray> replies;
        QHash<QByteArray, int> replyDelays;
        QHash<QByteArray, int> articleDelays;
        QHash<QByteArray, bool> silent;
        QSet<QByteArray> closeAfterReply;
        QHash<QByteArray, QByteArray> articles;
        QHash<qint64, QByteArray> numbers;
        QList<QByteArray> groups{"alt.binaries.test"};
        int chunkSize = 0;
        BodyFault fault = NoFault;
        int faultAfter = 0;
        Pipelining pipelining = PipelineAnswered;
    };

    bool start(bool tls, const QString& certFile, const QString& keyFile);
    Script script() const;
    void record(const QByteArray& command);
    void noteTogether(int commands);
    void recordEvent(const QByteArray& kind, int connection);
    void noteAnswered();

    mutable QMutex m_mutex;
    Script m_script;
    QList<QByteArray> m_commands;
    QList<Event> m_events;
    int m_connections = 0;
    int m_mostTogether = 0;
    int m_answered = 0;

    QThread* m_thread = nullptr;
    FakeNntpWorker* m_worker = nullptr;
    quint16 m_port = 0;
};
