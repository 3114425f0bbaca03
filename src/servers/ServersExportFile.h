#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class NntpServer;

// The servers export file (".gwp"): an XML list of server definitions that
// moves between installations.
namespace ServersExportFile {

// New servers read from the file, the caller's to delete; empty when the
// file cannot be opened, is not XML or names no server. A server with an
// impossible port or connection count is left out with its reason in *refused.
QList<NntpServer*> read(const QString& path, QStringList* refused = nullptr);
// The same from the file's bytes, already read (path names it in the log).
QList<NntpServer*> readContent(const QByteArray& content, const QString& path,
                               QStringList* refused = nullptr);

// Writes the servers in order, atomically and readable by the owner only.
// Passwords are left out unless asked for. False, with a reason in *error,
// when the file could not be written completely.
bool write(const QString& path, const QList<NntpServer*>& servers, bool withPasswords, QString* error);

}  // namespace ServersExportFile
