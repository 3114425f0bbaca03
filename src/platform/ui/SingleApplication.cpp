#include "platform/ui/SingleApplication.h"

#include <QMetaMethod>

#include "platform/LocalPeer.h"

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      peer(new LocalPeer(LocalPeer::defaultServerPath(QCoreApplication::applicationFilePath()), this))
{}

void SingleApplication::connectNotify(const QMetaMethod& signal)
{
    QApplication::connectNotify(signal);
    // Joined only once something listens here, so the peer keeps what comes
    // before (the window is connected once it is built).
    if (signal == QMetaMethod::fromSignal(&SingleApplication::messageReceived))
        connect(peer, &LocalPeer::messageReceived, this, &SingleApplication::messageReceived,
                Qt::UniqueConnection);
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning()
{
    return peer->isClient();
}

bool SingleApplication::sendMessage(const QString& message, int timeout)
{
    return peer->sendMessage(message, timeout);
}

void SingleApplication::releaseInstance()
{
    peer->release();
}

QString SingleApplication::id() const
{
    return peer->serverPath();
}
