// The Yabsearch client nothing offers: its request, a redirect followed to
// the page that is kept, and an empty page that keeps nothing.
#include <QtTest>

#include "FakeHttpServer.h"
#include "HeldSync.h"
#include "ProgramFolder.h"
#include "SearchSiteTest.h"
#include "search/Yabsearch.h"

// Runs the Yabsearch client against a loopback server. Each test sets the server's answers, points
// the client's searchUrls at it, runs search() and then looks at the requests that arrived and at
// the file under dumpPath(). search() gives false when a page was kept and true when an empty one
// ended the search. The server and the dump file are shared by the tests, so each has to allow for
// what an earlier one left.
class TestYabsearch : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    FakeHttpServer server;

    bool search(Yabsearch& client, quint32 minSize)
    {
        return SearchSiteTest::search(client,
                                      [&] { client.searchNzb(QStringLiteral(" a b "), 1, 2, minSize); });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SearchSiteTest::prepare(root, server));
        // Puts the cache below root, so it goes away with the temporary folder.
        AppConfiguration::getInstance()->setCache(root.filePath(QStringLiteral("cache")));
    }

    void redirectFollowedAndPageKept()
    {
        FakeHttpServer::Response moved = FakeHttpServer::answer(302, QByteArray());
        // The Location has no host, so the client must resolve it against the address it asked.
        moved.headers.append(qMakePair(QByteArray("Location"), QByteArray("/results/1")));
        server.setResponse("/news/save", moved);
        server.setResponse("/results/1", FakeHttpServer::answer(200, "<html>the page</html>"));
        Yabsearch client;
        client.searchUrls = QStringList{QString::fromLatin1(server.baseUrl() + "/news/save")};
        QVERIFY(!search(client, 0));
        // The text goes out trimmed and with + between its words, and a minimum size of 0 as an
        // empty sizemin.
        QCOMPARE(server.requests().mid(server.requests().size() - 2),
                 (QList<QByteArray>{"/news/save?q=a+b&perpage=50&sort=sizedesc&sizemin=&commit=Search",
                                    "/results/1"}));
        QFile dump(Yabsearch::dumpPath());
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QCOMPARE(dump.readAll(), QByteArray("<html>the page</html>"));
    }

    // The page is written and synced off the GUI thread: a disk slow to
    // sync it does not hold the event loop; the end comes once it is there.
    void pageKeptWithoutHoldingTheLoop()
    {
        server.setResponse("/news/save", FakeHttpServer::answer(200, "<html>held page</html>"));
        Yabsearch client;
        client.searchUrls = QStringList{QString::fromLatin1(server.baseUrl() + "/news/save")};
        // Set before the search starts, or the sync could be over before it is held.
        HeldSync::instance().hold(QFile::encodeName(AppConfiguration::getInstance()->getCacheFolder()));
        HeldSyncTicks ticks(10);
        QVERIFY(!search(client, 0));
        HeldSync::instance().release();
        // Without a sync that was really held, the next check would pass for nothing.
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QFile dump(Yabsearch::dumpPath());
        QVERIFY(dump.open(QIODevice::ReadOnly));
        QCOMPARE(dump.readAll(), QByteArray("<html>held page</html>"));
    }

    void emptyPageKeepsNothing()
    {
        // A page kept by an earlier test would make the last check fail.
        QFile::remove(Yabsearch::dumpPath());
        server.setResponse("/news/save", FakeHttpServer::answer(200, QByteArray()));
        Yabsearch client;
        client.searchUrls = QStringList{QString::fromLatin1(server.baseUrl() + "/news/save")};
        QVERIFY(search(client, 700));
        QVERIFY(server.requests().last().contains("&sizemin=700&"));
        QVERIFY(!QFile::exists(Yabsearch::dumpPath()));
    }
};

QTEST_GUILESS_MAIN(TestYabsearch)
#include "tst_yabsearch.moc"
