#pragma once

#include <QList>

#include <memory>
#include <vector>

#include "engine/NntpServer.h"

// Servers a reader handed over, owned by the test so none leaks on a failed check.
namespace OwnedServers {

using List = std::vector<std::unique_ptr<NntpServer>>;

inline List own(const QList<NntpServer*>& servers)
{
    List owned;
    for (NntpServer* s : servers)
        owned.emplace_back(s);
    return owned;
}

}  // namespace OwnedServers
