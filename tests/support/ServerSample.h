#pragma once

#include <QString>

#include "engine/NntpServer.h"
#include "engine/ServerColor.h"

// A server with every field of its record set, for record images.
inline NntpServer* makeServer(quint32 id, const QString& nick)
{
    auto* s = new NntpServer();
    s->id = id;
    s->serverAddress = QStringLiteral("news.example.invalid");
    s->login = QStringLiteral("user");
    s->password = QString::fromUtf8("p\xc3\xa4ss");
    s->nickname = nick;
    s->serverPort = 563;
    s->serverNbConnections = 8;
    s->isActive = true;
    s->isSsl = true;
    s->color = ServerColor(0x12, 0x34, 0x56);
    return s;
}
