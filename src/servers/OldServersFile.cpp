#include "servers/OldServersFile.h"

#include <QDomDocument>
#include <QFile>

#include "QsLog/QsLog.h"
#include "engine/NntpServer.h"
#include "servers/OldPasswordConverter.h"

namespace {

QString childText(const QDomElement& server, const QString& name, bool* present)
{
    const QDomElement e = server.firstChildElement(name);
    *present = !e.isNull();
    return e.isNull() ? QString() : e.firstChild().nodeValue();
}

quint32 unsignedOr(const QDomElement& server, const QString& name, quint32 missing)
{
    bool present = false;
    const QString text = childText(server, name, &present);
    if (!present)
        return missing;
    bool ok = false;
    const quint32 v = text.toUInt(&ok);
    return ok ? v : 0;
}

QString textOf(const QDomElement& server, const QString& name)
{
    bool present = false;
    return childText(server, name, &present);
}

}  // namespace

QList<NntpServer*> OldServersFile::read(const QString& path, const OldPasswordConverter& converter,
                                        QStringList* notConverted)
{
    QList<NntpServer*> servers;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return servers;
    QDomDocument doc;
    if (!doc.setContent(&file, false))
        return servers;
    file.close();

    for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement() || node.nodeName().toUpper() != QLatin1String("SERVER"))
            continue;
        const QDomElement e = node.toElement();
        const QString nickname = textOf(e, QStringLiteral("Nickname"));
        const QString address = textOf(e, QStringLiteral("ServerAddress"));
        QString password = textOf(e, QStringLiteral("Password"));
        if (!password.isEmpty()) {
            QString clear;
            QString error;
            if (!converter.convert(password, &clear, &error)) {
                // The reason only: the stored password stays out of the log.
                QLOG_WARN() << "Could not convert the password of server" << nickname << ":" << error;
                if (notConverted)
                    notConverted->append(nickname.isEmpty() ? address : nickname);
                continue;
            }
            password = clear;
        }
        auto* server = new NntpServer();
        server->id = unsignedOr(e, QStringLiteral("Id"), 0);
        server->serverAddress = address;
        server->serverPort = qint32(unsignedOr(e, QStringLiteral("ServerPort"), 119));
        server->serverNbConnections = unsignedOr(e, QStringLiteral("ServerNbConnections"), 1);
        server->login = textOf(e, QStringLiteral("Login"));
        server->nickname = nickname;
        server->password = password;
        server->isSsl = textOf(e, QStringLiteral("IsSsl")).toUpper() == QLatin1String("TRUE");
        servers.append(server);
    }
    return servers;
}
