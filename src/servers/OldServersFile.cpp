#include "servers/OldServersFile.h"

#include "QsLog/QsLog.h"
#include "engine/NntpServer.h"
#include "servers/OldPasswordConverter.h"
#include "servers/ServersXmlReader.h"

QList<NntpServer*> OldServersFile::read(const QString& path, const OldPasswordConverter& converter,
                                        QStringList* notConverted, QStringList* refused)
{
    QList<NntpServer*> servers;
    ServersXmlReader::forEachServer(path, [&](const QDomElement& e) {
        // Checked first: a refused server's password is never converted.
        NntpServer* server = ServersXmlReader::readCheckedServer(e, refused);
        if (!server)
            return;
        const QString nickname = server->nickname;
        const QString address = server->serverAddress;
        QString password = server->password;
        if (!password.isEmpty()) {
            QString clear;
            QString error;
            if (!converter.convert(password, &clear, &error)) {
                // The reason only: the stored password stays out of the log.
                QLOG_WARN() << "Could not convert the password of server" << nickname << ":" << error;
                if (notConverted)
                    notConverted->append(nickname.isEmpty() ? address : nickname);
                delete server;
                return;
            }
            password = clear;
        }
        server->password = password;
        servers.append(server);
    });
    return servers;
}
