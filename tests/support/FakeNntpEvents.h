#pragma once

#include <QByteArray>

#include "FakeNntpServer.h"

// Whether the fake server has seen an event of that kind ("accept",
// "greeting", "close") on any connection so far.
inline bool sawEvent(const FakeNntpServer& fake, const QByteArray& kind)
{
    for (const FakeNntpServer::Event& e : fake.events()) {
        if (e.kind == kind)
            return true;
    }
    return false;
}
