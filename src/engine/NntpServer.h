#pragma once

#include "engine/NntpServerHistoNbBytes.h"
#include "engine/ServerColor.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QDataStream;

// One configured NNTP server: a plain record read and written directly.
class NntpServer : public QObject
{
    Q_OBJECT

public:
    explicit NntpServer(QObject* parent = nullptr);
    // A copy of every field, counters and history included, without parent
    // (connection threads each work on their own copy).
    NntpServer(const NntpServer& other);
    ~NntpServer() override;

    void copyFrom(const NntpServer& other);

    quint32 id = 0;
    QString serverAddress;
    QString login;
    QString password;
    QString nickname;
    qint32 serverPort = 119;
    quint32 serverNbConnections = 1;
    quint64 bytesAtLastSave = 0;
    quint64 bytesDownloaded = 0;
    NntpServerHistoNbBytes histoNbBytes;
    ServerColor color;
    bool isActive = false;
    bool isSupportServer = false;
    bool isSsl = false;
    bool isLocked = false;
    // SHA-256 of the one certificate the user trusts for this server though
    // no CA vouches for it; empty for none. Kept beside the record file, so
    // the record's byte layout stays as it is.
    QByteArray pinnedCertificate;

private:
    NntpServer& operator=(const NntpServer&) = delete;
};

// The server image of a record file (QDataStream version Qt_4_8).
QDataStream& operator<<(QDataStream& out, const NntpServer& server);
QDataStream& operator>>(QDataStream& in, NntpServer& server);
