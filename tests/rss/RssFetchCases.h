#pragma once

#include <QString>
#include <QStringList>
#include <QtTest>

#include "RssFeedServer.h"

// What fetching each fixture of the loopback feed server gives, whichever
// poller fetches it: the error ("" none, "~text" contains text), the items
// stored, and the feed's name afterwards (it starts as "...").
inline void addFetchOutcomeRows(const RssFeedServer& server)
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");  // "" none; "~text": contains text
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("name");  // the feed's name afterwards

    const QStringList three = {"Item 0", "Item 1", "Item 2"};
    QTest::newRow("rss") << server.http("/feed.xml") << "" << three << "Loopback Feed";
    QTest::newRow("no guid, description, pubDate")
            << server.http("/noguid.xml") << "" << QStringList({"Bare item", ""}) << "Loopback Feed";
    QTest::newRow("latin-1") << server.http("/latin1.xml") << "" << QStringList({"Caf\u00e9 cr\u00e8me"})
                             << "Caf\u00e9 feed";
    // The server's charset reads a document that names none of its own and
    // is not UTF-8; a UTF-8 one reads as UTF-8 whatever the server says.
    QTest::newRow("latin-1 named by the server")
            << server.http("/latin1-header.xml") << "" << QStringList({"Cr\u00e8me br\u00fbl\u00e9e"})
            << "Caf\u00e9 header";
    QTest::newRow("windows-1252 named by the server")
            << server.http("/cp1252-header.xml") << "" << QStringList({"\u20ac 5"}) << "Prices";
    QTest::newRow("utf-8 the server calls latin-1")
            << server.http("/utf8-named-latin1.xml") << "" << QStringList({"Cr\u00e8me"}) << "Caf\u00e9 utf";
    QTest::newRow("html page") << server.http("/page.html") << "~XML ERROR: " << QStringList() << "...";
    QTest::newRow("malformed") << server.http("/malformed.xml") << "~XML ERROR: 4: " << QStringList()
                               << "...";
    QTest::newRow("truncated") << server.http("/truncated.xml") << ""
                               << QStringList({"Whole one", "Whole two"}) << "...";
    QTest::newRow("atom, no item") << server.http("/atom.xml")
                                   << "~<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom <b>"
                                   << QStringList() << "...";
    QTest::newRow("empty 200") << server.http("/empty") << "" << QStringList() << "...";
    // A channel title of 300 KB names the feed by its first 128 characters,
    // the width of the name in the database (the tree drew it whole, for
    // seconds).
    QTest::newRow("long channel title") << server.http("/longtitle.xml") << "" << QStringList({"Only"})
                                        << QString("Long ").repeated(26).left(128);
    // Nested too deep for the document reader: the items are read, the
    // channel's title is not taken.
    QTest::newRow("nested too deep") << server.http("/deep.xml") << "" << QStringList({"Kept"}) << "...";
    QTest::newRow("3 redirections") << server.http("/redir/3") << ""
                                    << QStringList({"Redirected 0", "Redirected 1", "Redirected 2"})
                                    << "Loopback Feed";
    QTest::newRow("4 redirections") << server.http("/redir/4") << "Too much redirections encountered"
                                    << QStringList() << "...";
    QTest::newRow("location is the feed")
            << server.http("/self") << "Redirection failed" << QStringList() << "...";
    QTest::newRow("relative location")
            << server.http("/relative?x=1") << "" << QStringList({"Query x=1 0"}) << "Loopback Feed";
    QTest::newRow("relative location with a query")
            << server.http("/relativequery?x=1") << "" << QStringList({"Query key=2 0"}) << "Loopback Feed";
    QTest::newRow("file location") << server.http("/tofile") << "Redirection failed" << QStringList()
                                   << "...";
    QTest::newRow("404") << server.http("/404") << "~Not Found" << QStringList() << "...";
    QTest::newRow("500") << server.http("/500") << "~Internal Server Error" << QStringList() << "...";
    QTest::newRow("https") << server.https("/feed.xml") << "" << three << "Loopback Feed";
    QTest::newRow("self-signed https")
            << server.untrusted("/feed.xml") << "~self-signed" << QStringList() << "...";
}

// Feeds slower than a poller's bounds (a transfer time-out of 1 s and a
// whole fetch of 3 s): the path on the feed server and the error each meets.
inline void addSlowFeedRows()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("a byte now and then") << "/trickle?every=200&seconds=30"
                                         << "The feed was not received within 3 seconds";
    QTest::newRow("silent mid-body") << "/stall?seconds=30"
                                     << "The feed sent nothing for 1 seconds";
}

// The item store's faults (RssTestStore::breakItemStore).
inline void addItemStoreFaultRows()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("database file gone") << "gone";
    QTest::newRow("items refused") << "refused";
}
