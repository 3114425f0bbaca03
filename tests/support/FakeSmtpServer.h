#pragma once

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

// An in-process SMTP server on loopback for fault cases (header-only). It
// answers each command line through `respond`, which returns the reply in
// pieces: each piece is written by itself, a few milliseconds apart, so the
// client meets it split across reads. Between DATA's 354 and the final dot
// line it collects the raw bytes in `data`. With a certificate given
// (useStartTls) it offers STARTTLS and turns the connection into TLS on it.
class FakeSmtpServer
{
public:
    using Pieces = QList<QByteArray>;

    QList<QByteArray> commands;  // command lines, without CR LF
    QByteArray data;             // raw DATA bytes, dot line included
    Pieces greeting = {"220 fake ESMTP ready\r\n"};
    bool dropOnConnect = false;                         // close as soon as the client is there
    bool silent = false;                                // never greet nor answer
    QByteArray dataReply = "250 2.0.0 Ok: queued\r\n";  // the answer to the message
    std::function<Pieces(const QByteArray& line)> respond;

    FakeSmtpServer()
    {
        respond = [this](const QByteArray& line) { return standardReply(line); };
        QObject::connect(&server, &QTcpServer::newConnection, [this] { accept(); });
        server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return server.serverPort(); }

    // Offers STARTTLS with this certificate and key (PEM files).
    bool useStartTls(const QString& certFile, const QString& keyFile)
    {
        QFile c(certFile), k(keyFile);
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly))
            return false;
        server.certificate = QSslCertificate(c.readAll(), QSsl::Pem);
        const QByteArray pem = k.readAll();
        server.key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (server.key.isNull())
            server.key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
        return !server.certificate.isNull() && !server.key.isNull();
    }
    bool encrypted() const { return client && client->isEncrypted(); }

    // A willing server: EHLO with AUTH, LOGIN challenges, 250 everywhere.
    Pieces standardReply(const QByteArray& line)
    {
        const QByteArray upper = line.toUpper();
        if (authStep == 1) {
            authStep = 2;
            return {"334 UGFzc3dvcmQ6\r\n"};
        }
        if (authStep == 2) {
            authStep = 0;
            return {"235 2.7.0 Authentication successful\r\n"};
        }
        if (upper.startsWith("EHLO"))
            return {!server.key.isNull() && !encrypted()
                            ? "250-fake.example\r\n250-STARTTLS\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"
                            : "250-fake.example\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"};
        if (upper == "STARTTLS" && !server.key.isNull() && !encrypted()) {
            startTlsAsked = true;
            return {"220 2.0.0 Ready to start TLS\r\n"};
        }
        if (upper.startsWith("AUTH LOGIN")) {
            authStep = 1;
            return {"334 VXNlcm5hbWU6\r\n"};
        }
        if (upper == "DATA")
            return {"354 End data with <CR><LF>.<CR><LF>\r\n"};
        if (upper == "QUIT")
            return {"221 2.0.0 Bye\r\n"};
        return {"250 2.0.0 OK\r\n"};
    }

private:
    // Hands out QSslSocket connections, so STARTTLS can turn them into TLS.
    class SslServer : public QTcpServer
    {
    public:
        QSslCertificate certificate;
        QSslKey key;

    protected:
        void incomingConnection(qintptr handle) override
        {
            auto* socket = new QSslSocket(this);
            if (!socket->setSocketDescriptor(handle)) {
                delete socket;
                return;
            }
            socket->setLocalCertificate(certificate);
            socket->setPrivateKey(key);
            addPendingConnection(socket);
        }
    };

    void accept()
    {
        client = static_cast<QSslSocket*>(server.nextPendingConnection());
        if (dropOnConnect) {
            client->abort();
            return;
        }
        QObject::connect(client, &QTcpSocket::readyRead, [this] { onRead(); });
        if (!silent)
            write(greeting);
    }

    void onRead()
    {
        buffer += client->readAll();
        for (;;) {
            if (inData) {
                const int end = buffer.indexOf("\r\n.\r\n");
                if (end < 0)
                    return;
                data = buffer.left(end + 5);
                buffer.remove(0, end + 5);
                inData = false;
                write({dataReply});
                continue;
            }
            const int end = buffer.indexOf("\r\n");
            if (end < 0)
                return;
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 2);
            commands.append(line);
            if (silent)
                continue;
            const Pieces reply = respond(line);
            if (line.toUpper() == "DATA" && !reply.isEmpty() && reply.first().startsWith("354"))
                inData = true;
            if (startTlsAsked) {
                // The answer goes out in clear, then the handshake starts.
                startTlsAsked = false;
                for (const QByteArray& piece : reply)
                    client->write(piece);
                client->flush();
                buffer.clear();
                client->startServerEncryption();
                return;
            }
            write(reply);
        }
    }

    void write(const Pieces& pieces)
    {
        // Each piece on its own, 15 ms apart, so the client reads them apart.
        int delay = 0;
        for (const QByteArray& piece : pieces) {
            QSslSocket* c = client;
            QTimer::singleShot(delay, c, [c, piece] {
                c->write(piece);
                c->flush();
            });
            delay += 15;
        }
    }

    SslServer server;
    QSslSocket* client = nullptr;
    bool startTlsAsked = false;
    QByteArray buffer;
    bool inData = false;
    int authStep = 0;
};
