#include "servers/ServersXmlReader.h"

#include <QDomDocument>
#include <QFile>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

#include "QsLog/QsLog.h"
#include "app/XmlNesting.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

namespace ServersXmlReader {

namespace {

// Reading a file the document tree cannot hold must not bring the program
// down: the tree recurses once per level of nesting while it is built, and
// an entity used over and over can make a small file's text outgrow the
// memory. A servers file is three levels deep and declares no entity. The
// reason, or empty.
QString refusedShape(const QByteArray& content)
{
    if (XmlNesting::declaresEntities(content))
        return QStringLiteral("it declares entities");
    if (!XmlNesting::withinBound(content, MaxDepth))
        return QStringLiteral("it nests its elements more than %1 levels deep").arg(MaxDepth);
    return QString();
}

// The document as written, text made only of blanks included: the
// document's own reader drops such text, and a password of spaces would come
// back empty. Only the SAX reader can be told to keep it.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
bool parseKeepingBlanks(const QByteArray& content, QDomDocument* doc)
{
    QXmlInputSource source;
    source.setData(content);
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"),
                      true);
    return doc->setContent(&source, &reader);
}
QT_WARNING_POP

}  // namespace

void forEachServer(const QString& path, const std::function<void(const QDomElement&)>& visit)
{
    QByteArray content;
    if (load(path, &content))
        forEachServerIn(content, path, visit);
}

bool load(const QString& path, QByteArray* content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A servers file holds a handful of servers: a huge one is not read at
    // all rather than parsed into memory whole.
    if (file.size() > MaxFileBytes) {
        QLOG_WARN() << "The servers file" << path << "is too large to be read:" << file.size() << "bytes";
        return false;
    }
    *content = file.readAll();
    return true;
}

void forEachServerIn(const QByteArray& content, const QString& path,
                     const std::function<void(const QDomElement&)>& visit)
{
    const QString refused = refusedShape(content);
    if (!refused.isEmpty()) {
        QLOG_WARN() << "The servers file" << path << "is not read:" << refused;
        return;
    }
    QDomDocument doc;
    if (!parseKeepingBlanks(content, &doc))
        return;

    int count = 0;
    for (QDomNode node = doc.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement() || node.nodeName().toUpper() != QLatin1String("SERVER"))
            continue;
        if (++count > MaxServers) {
            QLOG_WARN() << "The servers file" << path << "holds more than" << MaxServers
                        << "servers; the rest are left out";
            return;
        }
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

NntpServer* readCheckedServer(const QDomElement& e, QStringList* refused)
{
    // A number out of range would start thousands of threads or connect to
    // another port than the one shown: the server is refused with its reason.
    QString reason;
    bool present = false;
    const QString portText = childText(e, QStringLiteral("ServerPort"), &present);
    bool ok = true;
    const qlonglong port = present ? portText.trimmed().toLongLong(&ok) : 119;
    if (!ok || port < 1 || port > 65535)
        reason = QStringLiteral("the port \"%1\" is not between 1 and 65535").arg(portText.left(20));
    const QString connectionsText = childText(e, QStringLiteral("ServerNbConnections"), &present);
    const qlonglong connections = present ? connectionsText.trimmed().toLongLong(&ok) : 1;
    if (reason.isEmpty() && (!ok || connections < 1 || connections > MaxConnections))
        reason = QStringLiteral("the number of connections \"%1\" is not between 1 and %2")
                         .arg(connectionsText.left(20))
                         .arg(MaxConnections);
    NntpServer* server = nullptr;
    if (reason.isEmpty()) {
        // Taken, it is written to a record: one the next start would not
        // read back would be lost after the import said it was taken.
        server = readServer(e);
        if (!ServersConfiguration::isValidHost(server->serverAddress))
            reason = QStringLiteral("the address is not a host name");
        else if (!ServersConfiguration::fitsInRecord(*server))
            reason = QStringLiteral("its texts are too long for a server record");
        if (!reason.isEmpty()) {
            delete server;
            server = nullptr;
        }
    }
    if (!reason.isEmpty()) {
        QString name = childText(e, QStringLiteral("Nickname")).left(100);
        if (name.isEmpty())
            name = childText(e, QStringLiteral("ServerAddress")).left(100);
        QLOG_WARN() << "Server" << name << "left out of the import:" << reason;
        if (refused)
            refused->append(name + QStringLiteral(": ") + reason);
    }
    return server;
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
