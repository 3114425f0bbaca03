#pragma once

#include <QList>
#include <QString>

#include <functional>

class NntpServer;
class ServersConfiguration;

// Joins servers read from a servers file to the configured list: a new
// nickname is added, a taken one replaces the existing server or is added
// under a free name, as the option bits or the user decide.
class ServerImportMerge
{
public:
    // The command line's option bits.
    enum Flag : quint16 {
        Force = 0x01,       // a clash replaces without a question
        Silent = 0x02,      // no question; without Force a clash adds
        DeleteFile = 0x04,  // not used here
        LaunchNzb = 0x08,   // not used here
        Start = 0x10,       // the touched servers start after a wait
        Lock = 0x20,        // every imported server is locked
    };

    struct Hooks
    {
        // True to replace the server of that (trimmed) nickname.
        std::function<bool(const QString& nickname)> askReplace;
        // A running server about to be replaced: ask its connections to stop.
        std::function<void(NntpServer* running)> stopServer;
    };

    // Merges the given servers (they stay the caller's; only their locked
    // and enabled flags are changed) and returns the ids of the servers
    // added or replaced, each once, in the order met. Saves nothing.
    static QList<quint32> merge(ServersConfiguration& store, const QList<NntpServer*>& servers, quint16 flags,
                                const Hooks& hooks);
};
