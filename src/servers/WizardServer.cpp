/*
 * Builds a server from the wizard's answers, adds it to the configured list and saves that list.
 */
#include "servers/WizardServer.h"

#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

quint32 WizardServer::addTo(ServersConfiguration* servers, QString* error,
                            const std::function<void(const std::function<void()>&)>& runWait) const
{
    // An address of blanks alone adds nothing, and error stays untouched.
    if (!servers || address.trimmed().isEmpty())
        return 0;
    NntpServer server;
    server.serverAddress = address.trimmed();
    server.nickname = server.serverAddress;
    server.isSsl = ssl;
    server.isActive = false;
    server.serverNbConnections = connections;
    // The standard NNTP ports, with and without SSL.
    server.serverPort = ssl ? 563 : 119;
    if (needLogin) {
        server.login = login;
        server.password = password;
    }
    const quint32 id = servers->addServer(&server);
    if (!servers->saveServers(runWait) && error)
        *error = servers->getLastError();
    return id;
}
