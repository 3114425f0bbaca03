#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

// An in-process SMTP server on loopback for fault cases (header-only). It
// answers each command line through `respond`, which returns the reply in
// pieces: each piece is written by itself, a few milliseconds apart, so the
// client meets it split across reads. Between DATA's 354 and the final dot
// line it collects the raw bytes in `data`.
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
            return {"250-fake.example\r\n250-AUTH LOGIN\r\n250 8BITMIME\r\n"};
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
    void accept()
    {
        client = server.nextPendingConnection();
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
            write(reply);
        }
    }

    void write(const Pieces& pieces)
    {
        // Each piece on its own, 15 ms apart, so the client reads them apart.
        int delay = 0;
        for (const QByteArray& piece : pieces) {
            QTcpSocket* c = client;
            QTimer::singleShot(delay, c, [c, piece] {
                c->write(piece);
                c->flush();
            });
            delay += 15;
        }
    }

    QTcpServer server;
    QTcpSocket* client = nullptr;
    QByteArray buffer;
    bool inData = false;
    int authStep = 0;
};
