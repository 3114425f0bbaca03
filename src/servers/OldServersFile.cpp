/*
 * Turns the bytes of a servers file into server objects with clear-text passwords. readContent
 * collects the checked servers in a shared Conversion, and next works through them one password at
 * a time: each answer from the converter calls it again, until pending is empty and done gets the
 * lists.
 */
#include "servers/OldServersFile.h"

#include <memory>

#include "QsLog/QsLog.h"
#include "engine/NntpServer.h"
#include "servers/OldPasswordConverter.h"
#include "servers/ServersXmlReader.h"

namespace {

struct Conversion
{
    QList<NntpServer*> pending;  // in file order, passwords still stored
    QList<NntpServer*> servers;  // done
    QStringList notConverted;
    QStringList refused;
    OldPasswordConverter converter;
    OldServersFile::Done done;
};

// Converts the next server's password, or ends.
void next(const std::shared_ptr<Conversion>& c)
{
    // Servers without a password skip the converter. With the passwords "", "x", "" the first pass
    // moves one server over and converts the second; the pass after that answer moves the third
    // and ends.
    while (!c->pending.isEmpty() && c->pending.first()->password.isEmpty())
        c->servers.append(c->pending.takeFirst());
    if (c->pending.isEmpty()) {
        c->done(c->servers, c->notConverted, c->refused);
        return;
    }
    NntpServer* server = c->pending.takeFirst();
    // The captured c keeps the lists and the converter alive once readContent has returned.
    c->converter.convert(server->password, [c, server](bool ok, const QString& clear, const QString& error) {
        if (!ok) {
            // The reason only: the stored password stays out of the log.
            QLOG_WARN() << "Could not convert the password of server" << server->nickname << ":" << error;
            c->notConverted.append(server->nickname.isEmpty() ? server->serverAddress : server->nickname);
            delete server;
        } else {
            server->password = clear;
            c->servers.append(server);
        }
        next(c);
    });
}

}  // namespace

void OldServersFile::read(const QString& path, const OldPasswordConverter& converter, const Done& done)
{
    QByteArray content;
    // A failed load goes on with no bytes, so that done still runs, with empty lists.
    if (!ServersXmlReader::load(path, &content))
        content.clear();
    readContent(content, path, converter, done);
}

void OldServersFile::readContent(const QByteArray& content, const QString& path,
                                 const OldPasswordConverter& converter, const Done& done)
{
    auto c = std::make_shared<Conversion>(Conversion{{}, {}, {}, {}, converter, done});
    ServersXmlReader::forEachServerIn(content, path, [&](const QDomElement& e) {
        // Checked first: a refused server's password is never converted.
        if (NntpServer* server = ServersXmlReader::readCheckedServer(e, &c->refused))
            c->pending.append(server);
    });
    next(c);
}
