#include "servers/ServersExportFile.h"

#include <QColor>
#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include "engine/NntpServer.h"

namespace {

// The text of a child element by its exact name: its first child node's
// value, untrimmed; null when the element is missing.
QString childText(const QDomElement& server, const QString& name, bool* present)
{
    const QDomElement e = server.firstChildElement(name);
    *present = !e.isNull();
    if (e.isNull())
        return QString();
    return e.firstChild().nodeValue();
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
    bool present = false;
    return childText(server, name, &present).toUpper() == QLatin1String("TRUE");
}

QString textOf(const QDomElement& server, const QString& name)
{
    bool present = false;
    return childText(server, name, &present);
}

ServerColor colorFromName(const QString& name)
{
    const QColor c(name);
    if (!c.isValid())
        return ServerColor::invalid();
    return ServerColor(c.red(), c.green(), c.blue(), c.alpha());
}

QString colorName(const ServerColor& color)
{
    if (!color.isValid())
        return QColor().name();
    return QColor(color.red(), color.green(), color.blue()).name();
}

}  // namespace

QList<NntpServer*> ServersExportFile::read(const QString& path)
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
        auto* server = new NntpServer();
        server->id = unsignedOr(e, QStringLiteral("Id"), 0);
        server->serverAddress = textOf(e, QStringLiteral("ServerAddress"));
        server->serverPort = qint32(unsignedOr(e, QStringLiteral("ServerPort"), 119));
        server->serverNbConnections = unsignedOr(e, QStringLiteral("ServerNbConnections"), 1);
        server->login = textOf(e, QStringLiteral("Login"));
        server->nickname = textOf(e, QStringLiteral("Nickname"));
        // Files from elsewhere, or our own exported with passwords, carry one.
        server->password = textOf(e, QStringLiteral("Password"));
        server->isSsl = flag(e, QStringLiteral("IsSsl"));
        server->isSupportServer = flag(e, QStringLiteral("IsSupportServer"));
        bool hasColor = false;
        const QString color = childText(e, QStringLiteral("Color"), &hasColor);
        if (hasColor)
            server->color = colorFromName(color);
        servers.append(server);
    }
    return servers;
}

bool ServersExportFile::write(const QString& path, const QList<NntpServer*>& servers, bool withPasswords,
                              QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The file may hold passwords: nobody else reads it, even for a moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(4);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("Servers"));
    const auto yesNo = [](bool on) { return on ? QStringLiteral("True") : QStringLiteral("False"); };
    for (const NntpServer* s : servers) {
        xml.writeStartElement(QStringLiteral("Server"));
        xml.writeTextElement(QStringLiteral("Id"), QString::number(s->id));
        xml.writeTextElement(QStringLiteral("ServerAddress"), s->serverAddress);
        xml.writeTextElement(QStringLiteral("ServerPort"), QString::number(quint32(s->serverPort)));
        xml.writeTextElement(QStringLiteral("ServerNbConnections"), QString::number(s->serverNbConnections));
        xml.writeTextElement(QStringLiteral("Login"), s->login);
        xml.writeTextElement(QStringLiteral("Password"), withPasswords ? s->password : QString());
        xml.writeTextElement(QStringLiteral("Nickname"), s->nickname);
        xml.writeTextElement(QStringLiteral("IsSsl"), yesNo(s->isSsl));
        xml.writeTextElement(QStringLiteral("IsSupportServer"), yesNo(s->isSupportServer));
        xml.writeTextElement(QStringLiteral("Color"), colorName(s->color));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();

    if (xml.hasError() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
