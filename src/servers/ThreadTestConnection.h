#pragma once

#include "engine/NntpConnection.h"
#include "engine/NntpServer.h"

#include <QByteArray>
#include <QString>
#include <QThread>

// One connection attempt with the engine's client, off the GUI thread, for
// the server dialog's test button. It works on its own copy of the server,
// so the dialog may go away while it runs.
class ThreadTestConnection : public QThread
{
    Q_OBJECT

public:
    explicit ThreadTestConnection(QObject* parent = nullptr);
    ~ThreadTestConnection() override;

    // Copies the settings; the caller may delete server right after.
    void setServer(NntpServer* server);
    // For tests: the client's waits (default 30000 ms).
    void setTimeout(int ms) { connection.setTimeout(ms); }

    // Ends a running attempt at its next step (the socket is aborted); any
    // thread may call it. The result is then the stop, not the server's.
    void requestStop() { connection.stopRequested = true; }

signals:
    void signalEndOfThread(bool success, QString error);
    // Before a failed end: the DER form of a certificate that no CA vouches
    // for but that is otherwise sound, so the user may choose to trust it.
    void signalUntrustedCertificate(QByteArray der);

protected:
    void run() override;

private:
    NntpServer server;
    NntpConnection connection;
};
