/*
 * Makes one connection attempt on a thread of its own and reports the outcome by signal. setServer
 * has to come before start(), because run uses the connection as it was filled in there.
 */
#include "servers/ThreadTestConnection.h"

#include <QSslCertificate>

ThreadTestConnection::ThreadTestConnection(QObject* parent)
    : QThread(parent), server(nullptr), connection(nullptr)
{}

ThreadTestConnection::~ThreadTestConnection()
{
    // Never destroyed while running: the owner deletes it on finished().
    Q_ASSERT(!isRunning());
}

void ThreadTestConnection::setServer(NntpServer* source)
{
    if (!source)
        return;
    server.copyFrom(*source);
    connection.setLogin(server.login);
    connection.setPassword(server.password);
    connection.setSsl(server.isSsl);
    connection.setPort(server.serverPort);
    connection.setHost(server.serverAddress);
    connection.setPinnedCertificate(server.pinnedCertificate);
}

void ThreadTestConnection::run()
{
    if (connection.connectToServer()) {
        // The result goes out before the disconnect, so closing the connection does not delay it.
        emit signalEndOfThread(true, QString());
        connection.disconnectFromServer();
        return;
    }
    const QSslCertificate untrusted = connection.getUntrustedCertificate();
    // A null certificate means the failure had another cause, and only the error text is sent.
    if (!untrusted.isNull())
        emit signalUntrustedCertificate(untrusted.toDer());
    emit signalEndOfThread(false, connection.getLastError());
    connection.disconnectFromServer();
}
