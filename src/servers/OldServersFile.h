#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class NntpServer;
class OldPasswordConverter;

// The previous version's servers file (".gws", import only). Its passwords
// are in a stored form that the converter turns back into clear text.
namespace OldServersFile {

// New servers, the caller's to delete; empty when the file cannot be opened,
// is not XML or names no server. A server whose password could not be
// converted is left out and its nickname (or address) added to *notConverted;
// one with an impossible port or connection count is left out with its reason
// in *refused.
QList<NntpServer*> read(const QString& path, const OldPasswordConverter& converter, QStringList* notConverted,
                        QStringList* refused = nullptr);

}  // namespace OldServersFile
