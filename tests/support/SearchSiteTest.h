#pragma once

#include <QList>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include "FakeHttpServer.h"
#include "ProgramFolder.h"

// How the search site tests drive a client against their loopback server:
// the program's store in a folder of the test, the server listening, and a
// search or NZB fetch waited for through the client's signal, each wait
// bounded (header-only; SearchFixtures.h holds the pages they serve).
namespace SearchSiteTest {

constexpr int kWaitMs = 10000;

// False when the store did not load or the server does not listen.
inline bool prepare(const QTemporaryDir& root, FakeHttpServer& server)
{
    QStandardPaths::setTestModeEnabled(true);
    return root.isValid() && ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))) &&
           server.listen();
}

// Runs call and waits for the search's one end: its error flag; false when
// no end (or more than one) came, answered then false.
template <typename Client, typename Call>
bool search(Client& client, Call call, bool* answered = nullptr)
{
    QSignalSpy spy(&client, &Client::signalSearchFinished);
    call();
    const bool got = spy.wait(kWaitMs) && spy.size() == 1;
    if (answered)
        *answered = got;
    return got ? spy.first().at(0).toBool() : false;
}

// Runs call and waits for the fetch's one end (it may come at once): its
// arguments, empty when none or more than one came.
template <typename Client, typename Call>
QList<QVariant> fetch(Client& client, Call call)
{
    QSignalSpy spy(&client, &Client::signalNzbDownloaded);
    call();
    if (spy.isEmpty() && !spy.wait(kWaitMs))
        return {};
    return spy.size() == 1 ? spy.first() : QList<QVariant>();
}

}  // namespace SearchSiteTest
