/*
 * Writes a list of servers as XML and reads such a file back into new server objects. Reading
 * leaves the loading, parsing and range checks to ServersXmlReader, then fills in the support flag
 * and the colour, which that reader does not set. Writing first runs the texts that must stay
 * exact through forEachXmlChar, then streams the elements into a QSaveFile, so that a file already
 * at the path is replaced only by the final commit.
 */
#include "servers/ServersExportFile.h"

#include <QColor>
#include <QCoreApplication>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include "engine/NntpServer.h"
#include "servers/ServersXmlReader.h"

using ServersXmlReader::childText;
using ServersXmlReader::flag;

namespace {

// QColor does the parsing, so "#ff8000" gives 255, 128, 0 with full alpha, and a colour name works
// too. Empty or unknown text gives the invalid colour.
ServerColor colorFromName(const QString& name)
{
    const QColor c(name);
    if (!c.isValid())
        return ServerColor::invalid();
    return ServerColor(c.red(), c.green(), c.blue(), c.alpha());
}

// Walks text's characters, telling which an XML 1.0 document can hold: a
// file with any other (a control character, a lone surrogate) reads as
// nothing at all.
template <typename Visit>
void forEachXmlChar(const QString& text, Visit visit)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is one character in two QChars: it is visited once with length 2, and
        // the extra step passes its second half. An "a" followed by an emoji gives the visits (0,
        // 1) and (1, 2).
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            visit(i, 2, true);
            ++i;
            continue;
        }
        const ushort u = c.unicode();
        // Below 0x20 only tab, line feed and carriage return pass. A surrogate that gets this far
        // has no partner.
        const bool ok = (u >= 0x20 || u == 0x09 || u == 0x0a || u == 0x0d) && !c.isSurrogate() &&
                        u != 0xfffe && u != 0xffff;
        visit(i, 1, ok);
    }
}

bool isXmlText(const QString& text)
{
    bool ok = true;
    // One bad character settles the answer, whatever follows it. Empty text has no visits and
    // counts as good.
    forEachXmlChar(text, [&ok](int, int, bool carried) { ok = ok && carried; });
    return ok;
}

// A nickname only names the server: what XML cannot hold is left out, so
// the file reads back.
QString xmlNickname(const QString& text)
{
    if (isXmlText(text))
        return text;
    // Copying by position and length keeps pairs whole: "a", 0x01, "b" becomes "ab".
    QString kept;
    forEachXmlChar(text, [&](int at, int length, bool carried) {
        if (carried)
            kept += text.mid(at, length);
    });
    return kept;
}

QString colorName(const ServerColor& color)
{
    if (!color.isValid())
        return QColor().name();
    return QColor(color.red(), color.green(), color.blue()).name();
}

}  // namespace

QList<NntpServer*> ServersExportFile::read(const QString& path, QStringList* refused)
{
    QByteArray content;
    if (!ServersXmlReader::load(path, &content))
        return {};
    return readContent(content, path, refused);
}

QList<NntpServer*> ServersExportFile::readContent(const QByteArray& content, const QString& path,
                                                  QStringList* refused)
{
    QList<NntpServer*> servers;
    ServersXmlReader::forEachServerIn(content, path, [&](const QDomElement& e) {
        // Files from elsewhere, or our own exported with passwords, carry one.
        NntpServer* server = ServersXmlReader::readCheckedServer(e, refused);
        // Null means refused: the reason is already logged and in the refused list, and the walk
        // goes on with the next server.
        if (!server)
            return;
        server->isSupportServer = flag(e, QStringLiteral("IsSupportServer"));
        bool hasColor = false;
        const QString color = childText(e, QStringLiteral("Color"), &hasColor);
        // Without a Color element the server keeps the colour it was created with.
        if (hasColor)
            server->color = colorFromName(color);
        servers.append(server);
    });
    return servers;
}

bool ServersExportFile::write(const QString& path, const QList<NntpServer*>& servers, bool withPasswords,
                              QString* error)
{
    // An address, login or password changed on the way would no longer be
    // the server's: such a server is refused before the file is touched.
    for (const NntpServer* s : servers) {
        // The password counts only when it will be written, so a control character in it does not
        // block an export without passwords.
        if (!isXmlText(s->serverAddress) || !isXmlText(s->login) ||
            (withPasswords && !isXmlText(s->password))) {
            if (error)
                *error = QCoreApplication::translate("ServersExportFile",
                                                     "The server \"%1\" has control characters in its "
                                                     "address, login or password, which a servers file "
                                                     "cannot hold")
                                 .arg(xmlNickname(s->nickname));
            return false;
        }
    }
    // QSaveFile writes to a temporary file and renames it in commit, so a failure before that
    // leaves an earlier file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The file may hold passwords: nobody else reads it, even for a moment.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QXmlStreamWriter xml(&file);
    // The indentation goes between elements, not inside the text ones, so no value gains blanks.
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
        // Without passwords the element is still there but empty, and reads back as an empty
        // password.
        xml.writeTextElement(QStringLiteral("Password"), withPasswords ? s->password : QString());
        xml.writeTextElement(QStringLiteral("Nickname"), xmlNickname(s->nickname));
        xml.writeTextElement(QStringLiteral("IsSsl"), yesNo(s->isSsl));
        xml.writeTextElement(QStringLiteral("IsSupportServer"), yesNo(s->isSupportServer));
        xml.writeTextElement(QStringLiteral("Color"), colorName(s->color));
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();

    // The writer remembers a failed write, so one test after the whole document is enough. It
    // comes first: after such a failure commit is not called, and the temporary file is dropped
    // with the QSaveFile.
    if (xml.hasError() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
