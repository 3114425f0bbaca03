#pragma once

#include <QList>
#include <QString>

#include <functional>

class NntpServer;
class QWidget;
class ServersConfiguration;

// The import of a servers file named on the program's command line or sent by
// a later start: read, chosen in the check-list (unless silent or nothing is
// configured yet), handed to the window's merge with the option bits, and the
// file deleted afterwards when asked.
namespace ServersFileImport {

// Merges the servers with the option bits; the servers stay the caller's.
using AddServers = std::function<void(const QList<NntpServer*>& servers, quint16 flags)>;

// False when the file gave no server or nothing was chosen; a cancelled
// check-list is no failure (and leaves the file, whatever the flags say).
// Only this program's own ".gwp" files come this way: they hold no password
// to convert, so nothing here waits for a helper program. The file is deleted
// when asked only once store, where add saves the servers, has them on disk.
bool run(QWidget* parent, const QString& path, int flags, bool haveServers, const AddServers& add,
         ServersConfiguration* store);

}  // namespace ServersFileImport
