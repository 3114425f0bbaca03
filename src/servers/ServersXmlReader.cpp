#include "servers/ServersXmlReader.h"

#include <QDomDocument>
#include <QFile>

#include "engine/NntpServer.h"

namespace ServersXmlReader {

void forEachServer(const QString& path, const std::function<void(const QDomElement&)>& visit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument doc;
    if (!doc.setContent(&file, false))
        return;
    file.close();

    for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement() && node.nodeName().toUpper() == QLatin1String("SERVER"))
            visit(node.toElement());
    }
}

QString childText(const QDomElement& server, const QString& name, bool* present)
{
    const QDomElement e = server.firstChildElement(name);
    if (present)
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

bool flag(const QDomElement& server, const QString& name)
{
    return childText(server, name).toUpper() == QLatin1String("TRUE");
}

NntpServer* readServer(const QDomElement& e)
{
    auto* server = new NntpServer();
    server->id = unsignedOr(e, QStringLiteral("Id"), 0);
    server->serverAddress = childText(e, QStringLiteral("ServerAddress"));
    server->serverPort = qint32(unsignedOr(e, QStringLiteral("ServerPort"), 119));
    server->serverNbConnections = unsignedOr(e, QStringLiteral("ServerNbConnections"), 1);
    server->login = childText(e, QStringLiteral("Login"));
    server->password = childText(e, QStringLiteral("Password"));
    server->nickname = childText(e, QStringLiteral("Nickname"));
    server->isSsl = flag(e, QStringLiteral("IsSsl"));
    return server;
}

}  // namespace ServersXmlReader
