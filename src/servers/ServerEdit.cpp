/*
 * Copies the entered settings onto a stored server field by field, so that what is not named here,
 * such as the id, keeps its stored value.
 */
#include "servers/ServerEdit.h"

void ServerEdit::applyTo(NntpServer* stored) const
{
    if (!stored)
        return;
    stored->isActive = server.isActive;
    stored->login = server.login;
    stored->serverNbConnections = server.serverNbConnections;
    stored->nickname = server.nickname;
    stored->password = server.password;
    stored->serverPort = server.serverPort;
    stored->serverAddress = server.serverAddress;
    stored->isSsl = server.isSsl;
    stored->isSupportServer = server.isSupportServer;
    stored->color = server.color;
    stored->isLocked = server.isLocked;
    stored->pinnedCertificate = server.pinnedCertificate;
    // An edited count wins when both flags are set: 500 entered puts 500 in all three places,
    // which leaves nothing counted since the last save.
    if (counterEdited) {
        stored->bytesDownloaded = server.bytesDownloaded;
        stored->bytesAtLastSave = server.bytesDownloaded;
        stored->histoNbBytes.nbBytes = server.bytesDownloaded;
    } else if (counterReset) {
        stored->histoNbBytes.reset();
        stored->bytesDownloaded = 0;
        stored->bytesAtLastSave = 0;
    }
}
