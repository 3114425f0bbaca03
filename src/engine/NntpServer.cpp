/*
 * Copies a server record field by field and streams its settings to and from a record file. The
 * two stream operators must keep the same field order, since nothing in the stream names a field.
 * The byte counters, the history and the pinned certificate are copied but not streamed, so
 * reading a record leaves them as they were.
 */
#include "engine/NntpServer.h"

#include <QDataStream>

NntpServer::NntpServer(QObject* parent) : QObject(parent) {}

NntpServer::NntpServer(const NntpServer& other) : QObject(nullptr)
{
    copyFrom(other);
}

NntpServer::~NntpServer() = default;

void NntpServer::copyFrom(const NntpServer& other)
{
    if (&other == this)
        return;
    id = other.id;
    serverAddress = other.serverAddress;
    login = other.login;
    password = other.password;
    nickname = other.nickname;
    serverPort = other.serverPort;
    serverNbConnections = other.serverNbConnections;
    bytesAtLastSave = other.bytesAtLastSave;
    bytesDownloaded = other.bytesDownloaded;
    // The history is a QObject too, which cannot be assigned, so it has its own copyFrom.
    histoNbBytes.copyFrom(other.histoNbBytes);
    color = other.color;
    isActive = other.isActive;
    isSupportServer = other.isSupportServer;
    isSsl = other.isSsl;
    isLocked = other.isLocked;
    pinnedCertificate = other.pinnedCertificate;
}

QDataStream& operator<<(QDataStream& out, const NntpServer& server)
{
    out << server.id << server.serverAddress << server.login << server.password << server.nickname
        << server.serverPort << server.serverNbConnections << server.isActive << server.isSupportServer
        << server.isSsl << server.color << server.isLocked;
    return out;
}

QDataStream& operator>>(QDataStream& in, NntpServer& server)
{
    in >> server.id >> server.serverAddress >> server.login >> server.password >> server.nickname >>
            server.serverPort >> server.serverNbConnections >> server.isActive >> server.isSupportServer >>
            server.isSsl;
    // A record may end after isSsl or after the colour; a field it lacks keeps the value the
    // object already had.
    if (!in.atEnd())
        in >> server.color;
    if (!in.atEnd())
        in >> server.isLocked;
    return in;
}
