#include "servers/OldServersFile.h"

#include "QsLog/QsLog.h"
#include "engine/NntpServer.h"
#include "servers/OldPasswordConverter.h"
#include "servers/ServersXmlReader.h"

using ServersXmlReader::childText;

QList<NntpServer*> OldServersFile::read(const QString& path, const OldPasswordConverter& converter,
                                        QStringList* notConverted)
{
    QList<NntpServer*> servers;
    ServersXmlReader::forEachServer(path, [&](const QDomElement& e) {
        const QString nickname = childText(e, QStringLiteral("Nickname"));
        const QString address = childText(e, QStringLiteral("ServerAddress"));
        QString password = childText(e, QStringLiteral("Password"));
        if (!password.isEmpty()) {
            QString clear;
            QString error;
            if (!converter.convert(password, &clear, &error)) {
                // The reason only: the stored password stays out of the log.
                QLOG_WARN() << "Could not convert the password of server" << nickname << ":" << error;
                if (notConverted)
                    notConverted->append(nickname.isEmpty() ? address : nickname);
                return;
            }
            password = clear;
        }
        NntpServer* server = ServersXmlReader::readServer(e);
        server->password = password;
        servers.append(server);
    });
    return servers;
}
