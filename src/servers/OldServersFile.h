#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class NntpServer;
class OldPasswordConverter;

// The previous version's servers file (".gws", import only). Its passwords
// are in a stored form that the converter turns back into clear text.
namespace OldServersFile {

// servers: new ones, the receiver's to delete; empty when the file cannot be
// opened, is not XML or names no server. A server whose password could not
// be converted is left out and its nickname (or address) is in notConverted;
// one with an impossible port or connection count is left out with its
// reason in refused.
using Done = std::function<void(const QList<NntpServer*>& servers, const QStringList& notConverted,
                                const QStringList& refused)>;

// Reads the file at once, then converts the passwords one after another
// without waiting for the helper; done runs when the last one is done (at
// once when there is none to convert).
void read(const QString& path, const OldPasswordConverter& converter, const Done& done);
// The same from the file's bytes, already read (path names it in the log).
void readContent(const QByteArray& content, const QString& path, const OldPasswordConverter& converter,
                 const Done& done);

}  // namespace OldServersFile
