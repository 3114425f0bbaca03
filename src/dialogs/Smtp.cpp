#include "dialogs/Smtp.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QHostAddress>
#include <QLocale>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUuid>

#include "app/AppConfiguration.h"

namespace {

// A server that never ends a line must not fill the memory.
const int kMaxPendingBytes = 64 * 1024;
// Encoded words stay within 75 characters: "=?UTF-8?B?" + 60 + "?=".
const int kMaxWordBytes = 45;
// RFC 5322: a line holds at most 998 characters before its CR LF.
const int kMaxLineBytes = 998;
// The longest subject that fits on the "Subject: " line as it is.
const int kMaxPlainSubject = kMaxLineBytes - 9;

QByteArray crlfLines(const QByteArray& text)
{
    // Every line end (CR LF, lone LF, lone CR) becomes CR LF: a bare CR or LF
    // in the data is refused or mangled by servers.
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text.at(i + 1) == '\n')
                ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

QString rfc5322Date(const QDateTime& now)
{
    const int offset = now.offsetFromUtc() / 60;
    const QChar sign = offset < 0 ? QLatin1Char('-') : QLatin1Char('+');
    const int a = qAbs(offset);
    return QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss ")) + sign +
           QStringLiteral("%1%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0'));
}

// The first character of the last line of a reply.
char replyKind(const QByteArray& reply)
{
    QByteArray r = reply;
    while (r.endsWith('\n') || r.endsWith('\r'))
        r.chop(1);
    const int start = r.lastIndexOf('\n') + 1;
    return start < r.size() ? r.at(start) : '\0';
}

bool offersStartTls(const QByteArray& reply)
{
    const QList<QByteArray> lines = reply.split('\n');
    for (const QByteArray& line : lines) {
        const QByteArray keyword = line.mid(4).trimmed().toUpper();
        if (keyword == "STARTTLS")
            return true;
    }
    return false;
}

}  // namespace

Smtp::Smtp(const QString& from, const QStringList& recipients, const QString& subject, const QString& body,
           const QString& server, const QString& user, const QString& password, bool ssl, int port)
    : QObject(nullptr), sender(cleanHeaderValue(from)), server(server), ssl(ssl), port(port)
{
    for (const QString& r : recipients)
        this->recipients.append(cleanHeaderValue(r));
    this->user = user.toUtf8().toBase64();
    this->password = password.toUtf8().toBase64();

    // A TLS-capable socket serves both TLS from the first byte and STARTTLS.
    // It verifies the peer against the system store and the host name; no
    // error is ignored. Without TLS support an SSL request fails at connect.
    if (QSslSocket::supportsSsl()) {
        sslSocket = new QSslSocket(this);
        sslSocket->setPeerVerifyMode(QSslSocket::VerifyPeer);
        socket = sslSocket;
        connect(sslSocket, &QSslSocket::encrypted, this, &Smtp::encrypted);
    } else {
        socket = new QTcpSocket(this);
    }

    if (AppConfiguration::getInstance()->getProxyEnabled())
        socket->setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));

    // The authenticator lives only during the signal.
    connect(socket, &QAbstractSocket::proxyAuthenticationRequired, this,
            &Smtp::socketProxyAuthenticationRequired, Qt::DirectConnection);
    connect(socket, &QIODevice::readyRead, this, &Smtp::readyRead);
    connect(socket, &QAbstractSocket::connected, this, &Smtp::connected);
    connect(socket, &QAbstractSocket::errorOccurred, this, &Smtp::errorReceived);
    connect(socket, &QAbstractSocket::stateChanged, this, &Smtp::stateChanged);
    connect(socket, &QAbstractSocket::disconnected, this, &Smtp::disconnected);

    message = buildMessage(subject, body);

    silenceTimer.setSingleShot(true);
    silenceTimer.setInterval(DefaultSilenceTimeoutMs);
    connect(&silenceTimer, &QTimer::timeout, this, &Smtp::silenceExpired);
}

Smtp::~Smtp()
{
    silenceTimer.stop();
    connectTimer.stop();
    if (socket) {
        socket->disconnect(this);
        socket->abort();
    }
    emit mailFinished(success, resultText);
    delete socket;
    socket = nullptr;
}

void Smtp::setSilenceTimeout(int ms)
{
    silenceTimer.setInterval(ms);
}

QString Smtp::cleanHeaderValue(const QString& value)
{
    // A line break would start a new header (or SMTP command).
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            continue;
        out += c;
    }
    return out;
}

QByteArray Smtp::encodeHeaderWord(const QString& value)
{
    bool ascii = true;
    for (const QChar c : value)
        ascii = ascii && c.unicode() < 0x80;
    // A long title would make a line servers refuse: it goes as encoded
    // words too, which fold.
    if (ascii && value.size() <= kMaxPlainSubject)
        return value.toLatin1();
    // Encoded words of whole characters, folded onto continuation lines.
    QList<QByteArray> words;
    QByteArray chunk;
    for (int i = 0; i < value.size(); ++i) {
        int len = 1;
        if (value.at(i).isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate())
            len = 2;
        const QByteArray bytes = value.mid(i, len).toUtf8();
        i += len - 1;
        if (chunk.size() + bytes.size() > kMaxWordBytes) {
            words.append(chunk);
            chunk.clear();
        }
        chunk += bytes;
    }
    if (!chunk.isEmpty())
        words.append(chunk);
    QByteArray out;
    for (const QByteArray& w : qAsConst(words)) {
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?UTF-8?B?" + w.toBase64() + "?=";
    }
    return out;
}

int Smtp::longestLine(const QByteArray& text)
{
    int longest = 0;
    int start = 0;
    while (start <= text.size()) {
        int end = text.indexOf("\r\n", start);
        if (end < 0)
            end = text.size();
        longest = qMax(longest, end - start);
        start = end + 2;
    }
    return longest;
}

QByteArray Smtp::quotedPrintable(const QByteArray& text)
{
    // RFC 2045: CR LF stay hard line breaks; other lines are cut by "=" soft
    // breaks so no encoded line passes 76 characters.
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    int column = 0;
    for (int i = 0; i < text.size(); ++i) {
        const uchar c = static_cast<uchar>(text.at(i));
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n') {
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        const bool atLineEnd = i + 1 == text.size() ||
                               (text.at(i + 1) == '\r' && i + 2 < text.size() && text.at(i + 2) == '\n');
        // Space and tab are kept except before a line end, where mail
        // programs may strip them.
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atLineEnd);
        const int width = literal ? 1 : 3;
        // Room for the soft break's "=" unless this is the line's last one.
        if (column + width > (atLineEnd ? 76 : 75)) {
            out += "=\r\n";
            column = 0;
        }
        if (literal) {
            out += char(c);
        } else {
            out += '=';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        column += width;
    }
    return out;
}

QByteArray Smtp::dotStuff(const QByteArray& text)
{
    // Every line that begins with a dot gets a second one, so no line of the
    // message can end the data early.
    QByteArray out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

QByteArray Smtp::buildMessage(const QString& subject, const QString& body) const
{
    QString domain = sender;
    domain.remove(QLatin1Char('<')).remove(QLatin1Char('>'));
    domain = domain.section(QLatin1Char('@'), 1).trimmed();
    if (domain.isEmpty())
        domain = QStringLiteral("localhost");
    QByteArray m;
    m += "Date: " + rfc5322Date(QDateTime::currentDateTime()).toLatin1() + "\n";
    m += "From: \"Gravelwick+\" " + sender.toUtf8() + "\n";
    // Many recipients would make a line servers refuse: the list folds
    // between addresses.
    QByteArray to = "To: ";
    int lineStart = 0;
    for (int i = 0; i < recipients.size(); ++i) {
        const QByteArray address = recipients.at(i).toUtf8();
        if (i > 0) {
            to += ',';
            if (to.size() - lineStart + 1 + address.size() > kMaxLineBytes) {
                to += '\n';
                lineStart = to.size();
            }
            to += ' ';
        }
        to += address;
    }
    m += to + "\n";
    m += "Subject: " + encodeHeaderWord(cleanHeaderValue(subject)) + "\n";
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" +
         domain.toUtf8() + ">\n";
    m += "MIME-Version: 1.0\n";
    m += "Content-Type: text/html; charset=\"utf-8\"\n";
    // Servers refuse a line over 998 bytes (a long folder path or title
    // makes one): such a body goes quoted-printable, which reads the same.
    const QByteArray text = crlfLines(body.toUtf8());
    if (longestLine(text) > kMaxLineBytes) {
        m += "Content-Transfer-Encoding: quoted-printable\n";
        m += "\n";
        m += quotedPrintable(text);
    } else {
        m += "Content-Transfer-Encoding: 8bit\n";
        m += "\n";
        m += text;
    }
    return dotStuff(crlfLines(m));
}

bool Smtp::connectToServer()
{
    if (ssl && !sslSocket) {
        resultText = tr("This platform does not support SSL");
        return false;
    }
    if (port < 1 || port > 65535) {
        resultText = tr("The port %1 is not valid").arg(port);
        return false;
    }
    // The connection is made on the event loop: a server that does not
    // answer must never hold the window. A failure from here on ends the
    // mail through connectFailed and mailFinished.
    state = Init;
    armed = true;
    connecting = true;
    connectTimer.setSingleShot(true);
    connectTimer.setInterval(connectTimeoutMs);
    connect(&connectTimer, &QTimer::timeout, this, [this]() {
        if (connecting)
            failConnect(tr("The SMTP server could not be reached within %1 ms").arg(connectTimeoutMs));
    });
    connectTimer.start();
    if (ssl)
        sslSocket->connectToHostEncrypted(server, quint16(port), QIODevice::ReadWrite);
    else
        socket->connectToHost(server, quint16(port), QIODevice::ReadWrite);
    return true;
}

void Smtp::connectionReady()
{
    connecting = false;
    connectTimer.stop();
    silenceTimer.start();
    // A greeting that came with the connection is read from the event loop.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &Smtp::readyRead, Qt::QueuedConnection);
}

void Smtp::failConnect(const QString& error)
{
    if (finishing)
        return;
    connecting = false;
    connectTimer.stop();
    emit connectFailed(error);
    finish(error);
}

QString Smtp::socketErrorText() const
{
    QString text = socket->errorString();
    if (sslSocket) {
        const QList<QSslError> errors = sslSocket->sslHandshakeErrors();
        if (!errors.isEmpty() && !text.contains(errors.first().errorString()))
            text += QStringLiteral(": ") + errors.first().errorString();
    }
    return text;
}

void Smtp::socketProxyAuthenticationRequired(const QNetworkProxy&, QAuthenticator* authenticator)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!authenticator || !config->getProxyEnabled())
        return;
    authenticator->setUser(config->getProxyLogin());
    authenticator->setPassword(config->getProxyPassword());
}

void Smtp::stateChanged(QAbstractSocket::SocketState) {}

void Smtp::connected()
{
    // With TLS from the first byte the connection is ready once encrypted.
    if (connecting && !ssl)
        connectionReady();
}

void Smtp::errorReceived(QAbstractSocket::SocketError)
{
    if (!armed || finishing)
        return;
    if (connecting) {
        failConnect(socketErrorText());
        return;
    }
    // The server may close right after its answer to QUIT.
    if (state == Quit && success)
        finish(QString());
    else
        finish(socketErrorText());
}

void Smtp::disconnected()
{
    if (!armed || finishing)
        return;
    if (connecting) {
        failConnect(tr("The SMTP server closed the connection"));
        return;
    }
    if (state == Quit && success)
        finish(QString());
    else
        finish(tr("The SMTP server closed the connection"));
}

void Smtp::silenceExpired()
{
    if (finishing)
        return;
    finish(tr("The SMTP server did not answer within %1 ms").arg(silenceTimer.interval()));
}

void Smtp::encrypted()
{
    if (!armed)
        return;
    if (connecting) {
        connectionReady();
        return;
    }
    if (state != Handshake)
        return;
    startTlsDone = true;
    state = Ehlo;
    send("EHLO " + helloName() + "\r\n");
}

void Smtp::readyRead()
{
    if (!armed || finishing || connecting || state == Handshake)
        return;
    // The time-out runs from the command (or the connection), not from the
    // last byte: a server sending a byte now and then must not hold the
    // mail open for hours.
    readBuffer += socket->readAll();
    int end;
    while (!finishing && state != Handshake && (end = readBuffer.indexOf('\n')) >= 0) {
        const QByteArray line = readBuffer.left(end + 1);
        readBuffer.remove(0, end + 1);
        replyBuffer += line;
        // "250-" continues the reply; "250 " (or a bare code) ends it.
        if (line.size() > 3 && line.at(3) == '-')
            continue;
        const QByteArray reply = replyBuffer;
        replyBuffer.clear();
        handleReply(reply);
    }
    if (!finishing && readBuffer.size() + replyBuffer.size() > kMaxPendingBytes)
        finish(tr("The SMTP server sent an overlong reply"));
}

QByteArray Smtp::helloName() const
{
    // An address literal: a name like "there" is refused by servers that
    // check the greeting name.
    const QHostAddress local = socket->localAddress();
    if (local.protocol() == QAbstractSocket::IPv6Protocol)
        return "[IPv6:" + local.toString().toLatin1() + "]";
    if (local.isNull())
        return "localhost";
    return "[" + local.toString().toLatin1() + "]";
}

void Smtp::send(const QByteArray& line)
{
    socket->write(line);
    socket->flush();
    silenceTimer.start();
}

void Smtp::handleReply(const QByteArray& reply)
{
    resultText = QString::fromUtf8(reply);
    const char kind = replyKind(reply);
    switch (state) {
    case Init:
        if (kind != '2')
            break;
        state = Ehlo;
        send("EHLO " + helloName() + "\r\n");
        return;
    case Ehlo:
        if (kind == '2') {
            // Encrypt a plain connection whenever the server offers it.
            if (!ssl && !startTlsDone && sslSocket && offersStartTls(reply)) {
                state = StartTls;
                send("STARTTLS\r\n");
            } else if (!loginAllowed()) {
                finish(noEncryptionText());
            } else {
                afterHello();
            }
            return;
        }
        if (kind == '5' && !heloTried) {
            heloTried = true;
            state = Helo;
            send("HELO " + helloName() + "\r\n");
            return;
        }
        break;
    case Helo:
        if (kind != '2')
            break;
        if (!loginAllowed()) {
            finish(noEncryptionText());
            return;
        }
        afterHello();
        return;
    case StartTls:
        if (kind != '2') {
            // Refused: nothing secret is to be said, so the mail goes on as
            // to a server that never offered it; a login does not.
            if (wantsLogin())
                break;
            afterHello();
            return;
        }
        // Nothing sent before the handshake may count as said over TLS.
        readBuffer.clear();
        replyBuffer.clear();
        state = Handshake;
        sslSocket->startClientEncryption();
        return;
    case Auth:
        if (kind != '3')
            break;
        state = User;
        send(user + "\r\n");
        return;
    case User:
        if (kind != '3')
            break;
        state = Pass;
        send(password + "\r\n");
        return;
    case Pass:
        if (kind != '2')
            break;
        state = Mail;
        send("MAIL FROM: " + sender.toUtf8() + "\r\n");
        return;
    case Mail:
        if (kind != '2')
            break;
        recipientIndex = 0;
        state = Rcpt;
        send("RCPT TO: " + recipients.value(recipientIndex++).toUtf8() + "\r\n");
        return;
    case Rcpt:
        if (kind != '2')
            break;
        if (recipientIndex < recipients.size()) {
            send("RCPT TO: " + recipients.value(recipientIndex++).toUtf8() + "\r\n");
        } else {
            state = Data;
            send("DATA\r\n");
        }
        return;
    case Data:
        if (kind != '3')
            break;
        state = Body;
        send(message + "\r\n.\r\n");
        return;
    case Body:
        if (kind != '2')
            break;
        success = true;
        state = Quit;
        send("QUIT\r\n");
        emit status(tr("Message sent"));
        return;
    case Quit:
    case Close:
    case Handshake:
        break;
    }
    // A refusal, an unexpected reply, or the answer to QUIT: the reply stays
    // the result text.
    finish(QString());
}

bool Smtp::wantsLogin() const
{
    return !user.isEmpty() && !password.isEmpty();
}

bool Smtp::loginAllowed() const
{
    // A login never travels over an unencrypted connection: a server (or a
    // man in the middle) that offers no STARTTLS gets no credentials.
    return !wantsLogin() || ssl || startTlsDone;
}

QString Smtp::noEncryptionText() const
{
    return tr("The SMTP server does not offer STARTTLS: the login is not sent over an unencrypted "
              "connection. Tick \"Use SSL encryption\" if the server speaks TLS from the start.");
}

void Smtp::afterHello()
{
    if (wantsLogin()) {
        state = Auth;
        send("AUTH LOGIN\r\n");
    } else {
        state = Mail;
        send("MAIL FROM: " + sender.toUtf8() + "\r\n");
    }
}

void Smtp::finish(const QString& error)
{
    if (finishing)
        return;
    finishing = true;
    if (!error.isEmpty())
        resultText = error;
    state = Close;
    silenceTimer.stop();
    connectTimer.stop();
    deleteLater();
}
