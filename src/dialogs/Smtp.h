#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAuthenticator;
class QTcpSocket;
class QSslSocket;

// Sends one HTML mail through an SMTP server, then deletes itself. The caller
// constructs it, calls connectToServer and, on true, leaves it to run the
// connection and the dialogue on the event loop (nothing blocks);
// connectFailed tells a connection that could not be made, and mailFinished
// is emitted exactly once, from the destructor. On false the caller deletes
// it.
class Smtp : public QObject
{
    Q_OBJECT
public:
    // The reply each state waits for.
    enum State {
        Auth = 0,   // reply to AUTH LOGIN
        User = 1,   // reply to the user name
        Pass = 2,   // reply to the password
        Rcpt = 3,   // reply to a RCPT TO
        Mail = 4,   // reply to MAIL FROM
        Data = 5,   // reply to DATA
        Init = 6,   // the greeting
        Body = 7,   // reply to the end of the message
        Quit = 8,   // reply to QUIT
        Close = 9,  // over; deletion scheduled
        Ehlo = 10,
        Helo = 11,
        StartTls = 12,   // reply to STARTTLS
        Handshake = 13,  // TLS handshake after STARTTLS
    };
    Q_ENUM(State)

    static const int DefaultConnectTimeoutMs = 30000;
    static const int DefaultSilenceTimeoutMs = 60000;

    // from and each recipient are addresses already in angle brackets. The
    // list must hold at least one address.
    Smtp(const QString& from, const QStringList& recipients, const QString& subject, const QString& body,
         const QString& server, const QString& user, const QString& password, bool ssl, int port);
    ~Smtp() override;

    // Starts the connection without waiting. False at once (error in
    // getResultText()) for a request that cannot be made; a connection that
    // fails or takes longer than the connect time-out ends the mail later.
    bool connectToServer();

    QString getResultText() const { return resultText; }
    State getState() const { return state; }
    bool isSuccess() const { return success; }
    // The whole message as sent between DATA and the final dot line.
    QByteArray getMessage() const { return message; }

    // Tests shorten the waits.
    void setConnectTimeout(int ms) { connectTimeoutMs = ms; }
    void setSilenceTimeout(int ms);

    // Exposed for tests: the header and data encodings.
    static QString cleanHeaderValue(const QString& value);
    static QByteArray encodeHeaderWord(const QString& value);
    static QByteArray dotStuff(const QByteArray& text);
    // text has CR LF line ends.
    static QByteArray quotedPrintable(const QByteArray& text);
    static int longestLine(const QByteArray& text);

signals:
    void status(const QString& text);
    void mailFinished(bool success, const QString& text);
    // Before mailFinished, when the server could not be reached (or the TLS
    // connection from the first byte could not be made).
    void connectFailed(const QString& text);

public slots:
    void socketProxyAuthenticationRequired(const QNetworkProxy& proxy, QAuthenticator* authenticator);

private slots:
    void stateChanged(QAbstractSocket::SocketState socketState);
    void errorReceived(QAbstractSocket::SocketError socketError);
    void disconnected();
    void connected();
    void readyRead();
    void encrypted();
    void silenceExpired();

private:
    void handleReply(const QByteArray& reply);
    void send(const QByteArray& line);
    void afterHello();
    bool wantsLogin() const;
    bool loginAllowed() const;
    QString noEncryptionText() const;
    void connectionReady();
    void failConnect(const QString& error);
    QByteArray helloName() const;
    void finish(const QString& error);
    QString socketErrorText() const;
    QByteArray buildMessage(const QString& subject, const QString& body) const;

    QString resultText;
    QByteArray message;
    QTcpSocket* socket = nullptr;
    QSslSocket* sslSocket = nullptr;  // the same socket, when TLS is possible
    QString sender;
    QByteArray readBuffer;   // bytes not yet a whole line
    QByteArray replyBuffer;  // whole lines of the reply being read
    QStringList recipients;
    QString server;
    QByteArray user;      // Base64 of the UTF-8 name
    QByteArray password;  // Base64 of the UTF-8 password
    bool ssl = false;
    int port = 25;
    int recipientIndex = 0;
    State state = Init;
    bool success = false;
    bool startTlsDone = false;
    bool heloTried = false;
    bool finishing = false;
    bool armed = false;       // started by connectToServer
    bool connecting = false;  // connection not made yet
    int connectTimeoutMs = DefaultConnectTimeoutMs;
    QTimer silenceTimer;
    QTimer connectTimer;
};
