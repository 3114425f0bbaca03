#include "platform/ui/SingleApplication.h"

#include "platform/LocalPeer.h"

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(argc, argv),
      peer(new LocalPeer(LocalPeer::defaultServerPath(QCoreApplication::applicationFilePath()), this))
{
    connect(peer, &LocalPeer::messageReceived, this, &SingleApplication::messageReceived);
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

QString SingleApplication::id() const
{
    return peer->serverPath();
}
