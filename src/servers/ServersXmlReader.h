#pragma once

#include <QDomElement>
#include <QString>
#include <QStringList>

#include <functional>

class NntpServer;

// Reading of the servers files (the export file and the previous version's
// file share their layout): a root element holding one "Server" element a
// server (any case), its fields as child elements.
namespace ServersXmlReader {

// Bounds on what a servers file may hold.
const qint64 MaxFileBytes = 4 * 1024 * 1024;
const int MaxServers = 1000;
const int MaxConnections = 100;
const int MaxDepth = 32;

// Calls visit with each server element of the file at path; nothing when the
// file cannot be read or parsed.
void forEachServer(const QString& path, const std::function<void(const QDomElement&)>& visit);
// The two steps of forEachServer: the file's bytes (false when it cannot be
// read or is too large), which the caller may fetch on another thread, then
// the servers in them (path names the file in the log).
bool load(const QString& path, QByteArray* content);
void forEachServerIn(const QByteArray& content, const QString& path,
                     const std::function<void(const QDomElement&)>& visit);

// The text of a child element by its exact name: its first child node's
// value, untrimmed; null when the element is missing (then *present is false).
QString childText(const QDomElement& server, const QString& name, bool* present = nullptr);

// A whole number field: missing when the element is missing, 0 when it is
// not a number.
quint32 unsignedOr(const QDomElement& server, const QString& name, quint32 missing);

// A "True"/"False" field (any case); anything else is false.
bool flag(const QDomElement& server, const QString& name);

// A new server with the fields both files hold: id, address, port (119 when
// missing), connections (1 when missing), login, password as stored,
// nickname and SSL.
NntpServer* readServer(const QDomElement& server);

// readServer for a file from outside: null, with "name: reason" appended to
// refused, when the port is not 1-65535, the connections not 1-100, or the
// server could not be kept in a record and read back.
NntpServer* readCheckedServer(const QDomElement& server, QStringList* refused);

}  // namespace ServersXmlReader
