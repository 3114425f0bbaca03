#include "servers/ServerImportMerge.h"

#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

namespace {

NntpServer* findClash(const ServersConfiguration& store, const QString& nickname)
{
    for (NntpServer* configured : store.servers) {
        if (QString::compare(configured->nickname, nickname, Qt::CaseInsensitive) == 0)
            return configured;
    }
    return nullptr;
}

void appendOnce(QList<quint32>& ids, quint32 id)
{
    if (!ids.contains(id))
        ids.append(id);
}

}  // namespace

QList<quint32> ServerImportMerge::merge(ServersConfiguration& store, const QList<NntpServer*>& servers,
                                        quint16 flags, const Hooks& hooks)
{
    QList<quint32> touched;
    for (NntpServer* imported : servers) {
        if (!imported)
            continue;
        imported->isLocked = (flags & Lock) != 0;
        const QString trimmed = imported->nickname.trimmed();
        // The server that clashes is the one found here, in the list: looking
        // it up again by id could reach another server sharing that id.
        NntpServer* existing = findClash(store, trimmed);

        bool replace = false;
        if (existing) {
            if (flags & Force)
                replace = true;
            else if (!(flags & Silent))
                replace = hooks.askReplace && hooks.askReplace(trimmed);
        }

        if (!replace) {
            const quint32 id = store.addServer(imported);
            // No connection runs for a server just added, whatever the file said.
            if (NntpServer* added = store.findLast(id))
                added->isActive = false;
            appendOnce(touched, id);
            continue;
        }

        appendOnce(touched, existing->id);
        if (existing->isActive && hooks.stopServer)
            hooks.stopServer(existing);
        // The existing server keeps its own enabled flag: a stop that ended
        // at once has already cleared it.
        imported->isActive = existing->isActive;
        // Exports leave passwords out: an empty one keeps the stored password,
        // but only for the same account on the same host, still encrypted if
        // it was; a file naming another login, another host or plain text
        // must not have the old password sent there.
        const bool sameAccount =
                !imported->login.isEmpty() && imported->login == existing->login &&
                QString::compare(imported->serverAddress.trimmed(), existing->serverAddress.trimmed(),
                                 Qt::CaseInsensitive) == 0 &&
                (imported->isSsl || !existing->isSsl);
        if (!imported->password.isEmpty() || !sameAccount)
            existing->password = imported->password;
        existing->login = imported->login;
        existing->serverNbConnections = imported->serverNbConnections;
        existing->nickname = imported->nickname;
        existing->serverPort = imported->serverPort;
        existing->serverAddress = imported->serverAddress;
        existing->isSsl = imported->isSsl;
        existing->isSupportServer = imported->isSupportServer;
        existing->color = imported->color;
        existing->isLocked = imported->isLocked;
    }
    return touched;
}
