#pragma once

// A benchmark's local site answers on a thread of its own, so the window's
// stall measured meanwhile is the window's and not the server's.

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QThread>

// Moves server to thread, starts it and listens on loopback; the port, or 0
// when it cannot listen.
inline quint16 listenOnOwnThread(QTcpServer* server, QThread& thread)
{
    server->moveToThread(&thread);
    thread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
            server,
            [server, &port] {
                if (server->listen(QHostAddress::LocalHost))
                    port = server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    return port;
}
