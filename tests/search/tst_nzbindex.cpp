// The NzbIndex client against a loopback server: its RSS request, the
// records read from items and their descriptions by position, and the
// NZBs of several hits fetched in order and merged into one file.
#include <QtTest>

#include "FakeHttpServer.h"
#include "ProgramFolder.h"
#include "SearchFixtures.h"
#include "SearchSiteTest.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "search/NzbIndex.h"
#include "search/SearchResult.h"

using namespace SearchFixtures;

class TestNzbIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    FakeHttpServer server;

    bool search(NzbIndex& client, const QString& text, int maxAge = 15, int perPage = 0, int sort = 0,
                quint32 minSize = 0, quint32 maxSize = 0, bool* answered = nullptr)
    {
        return SearchSiteTest::search(
                client, [&] { client.searchNzb(text, maxAge, perPage, sort, minSize, maxSize); }, answered);
    }

    QList<QVariant> fetch(NzbIndex& client, const QStringList& urls, const QString& folder)
    {
        return SearchSiteTest::fetch(client,
                                     [&] { client.getNzb(urls, folder, QStringLiteral("merged.nzb")); });
    }

    QByteArray url(const QByteArray& path) const { return server.baseUrl() + path; }

private slots:
    void initTestCase()
    {
        QVERIFY(SearchSiteTest::prepare(root, server));
        AppConfiguration::getInstance()->setNzbIndexUrl(QString::fromLatin1(server.baseUrl() + "/rss/"));
    }

    void requestItems_data()
    {
        QTest::addColumn<int>("maxAge");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("sort");
        QTest::addColumn<uint>("minSize");
        QTest::addColumn<uint>("maxSize");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("no age, newest")
                << 15 << 0 << 0 << 0u << 0u << QByteArray("/rss/?q=a+b&sort=agedesc&max=25");
        QTest::newRow("age, largest, sizes")
                << 2 << 3 << 3 << 10u << 20u
                << QByteArray("/rss/?q=a+b&sort=sizedesc&max=250&age=100&minsize=10&maxsize=20");
    }

    void requestItems()
    {
        QFETCH(int, maxAge);
        QFETCH(int, perPage);
        QFETCH(int, sort);
        QFETCH(uint, minSize);
        QFETCH(uint, maxSize);
        QFETCH(QByteArray, path);
        server.setResponse("/rss/", FakeHttpServer::answer(200, nzbIndexRss({})));
        NzbIndex client;
        QCOMPARE(client.maxAgeValues.size(), 16);
        QVERIFY(!search(client, " a b ", maxAge, perPage, sort, minSize, maxSize));
        QCOMPARE(server.requests().last(), path);
        QCOMPARE(client.query, QStringLiteral("a b"));
    }

    void records()
    {
        const QList<NzbIndexItem> items = {
                {QByteArray("Caf\xC3\xA9 \xE2\x80\x93 part 1"), "Sun, 13 Dec 2026 10:00:00 +0000",
                 url("/nzb/1.nzb"),
                 nzbIndexDescription("alt.binaries.a", "700 MB", "#3DA233", "10\nfiles", "J\xC3\xBCrgen",
                                     "5 par2")},
                {"red", "Mon", "/nzb/2.nzb",
                 nzbIndexDescription("g", "1 GB", "#C20000", "3 files", "p", "x")},
                {"bare", "Tue", QByteArray(), QByteArray()},
                {"broken description", "Wed", "file:///etc/passwd", "<p><b>unclosed</p>"},
                {"short description", "Thu", "javascript:alert(1)", "<p><b>g</b><br/><b>9 MB</b></p>"},
        };
        server.setResponse("/rss/", FakeHttpServer::answer(200, nzbIndexRss(items)));
        NzbIndex client;
        QVERIFY(!search(client, "x"));
        QCOMPARE(client.results.size(), 5);
        const SearchResult* first = client.results.at(0);
        QCOMPARE(first->subject, QString::fromUtf8("Café – part 1"));
        QCOMPARE(first->age, QStringLiteral("Sun, 13 Dec 2026 10:00:00 +0000"));
        QCOMPARE(first->nzbUrl, QString::fromLatin1(url("/nzb/1.nzb")));
        QCOMPARE(first->groups, QStringLiteral("alt.binaries.a"));
        QCOMPARE(first->size, QStringLiteral("700 MB"));
        QCOMPARE(first->parts, QStringLiteral("10files - 5 par2"));
        QCOMPARE(first->color, QStringLiteral("#3DA233"));
        QCOMPARE(first->poster, QString::fromUtf8("Jürgen"));
        QCOMPARE(first->id, QString());
        // A relative enclosure is taken against the search address.
        QCOMPARE(client.results.at(1)->nzbUrl, QString::fromLatin1(url("/nzb/2.nzb")));
        QCOMPARE(client.results.at(1)->color, QStringLiteral("#C20000"));
        const SearchResult* bare = client.results.at(2);
        QCOMPARE(bare->nzbUrl, QString());
        QCOMPARE(bare->groups, QString());
        QCOMPARE(bare->size, QStringLiteral("?"));
        QCOMPARE(bare->parts, QString());
        // Addresses other than http and https are not kept.
        QCOMPARE(client.results.at(3)->nzbUrl, QString());
        QCOMPARE(client.results.at(3)->groups, QString());
        QCOMPARE(client.results.at(4)->nzbUrl, QString());
        QCOMPARE(client.results.at(4)->size, QStringLiteral("9 MB"));
        QCOMPARE(client.results.at(4)->parts, QString());
    }

    void itemsUnderTheRootAreRead()
    {
        server.setResponse("/rss/", FakeHttpServer::answer(200, "<rss><item><title>a</title></item>"
                                                                "<item><title>b</title></item></rss>"));
        NzbIndex client;
        QVERIFY(!search(client, "x"));
        QCOMPARE(client.results.size(), 2);
        QCOMPARE(client.results.at(1)->subject, QStringLiteral("b"));
    }

    void searchFailures_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("message");
        QTest::newRow("not XML") << FakeHttpServer::answer(200, "<rss><channel>")
                                 << "Failed to parse NzbIndex Rss results";
        QTest::newRow("server error") << FakeHttpServer::answer(503, nzbIndexRss({{"a", "b", "", ""}}))
                                      << "Network reply error: 403";
        QTest::newRow("empty") << FakeHttpServer::answer(200, QByteArray()) << "";
    }

    void searchFailures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, message);
        server.setResponse("/rss/", response);
        NzbIndex client;
        bool answered = false;
        QVERIFY(search(client, "x", 15, 0, 0, 0, 0, &answered));
        QVERIFY(answered);
        QCOMPARE(client.errorMessage, message);
        QVERIFY(client.results.isEmpty());
    }

    void threeNzbsMergedInOrder()
    {
        server.setResponse("/n/1.nzb", FakeHttpServer::answer(200, nzb("Caf\xC3\xA9 1", {"a1@x"})));
        server.setResponse("/n/2.nzb", FakeHttpServer::answer(200, nzb("\xE6\x97\xA5 2", {"b1@x", "b2@x"})));
        server.setResponse("/n/3.nzb", FakeHttpServer::answer(200, nzb("three", {"c1@x"})));
        NzbIndex client;
        const QString folder = root.filePath(QStringLiteral("merged"));
        const int before = server.requests().size();
        const QList<QVariant> answer = fetch(
                client,
                {QString::fromLatin1(url("/n/1.nzb")), "/n/2.nzb", QString::fromLatin1(url("/n/3.nzb"))},
                folder);
        QCOMPARE(answer.value(0).toBool(), false);
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/n/1.nzb", "/n/2.nzb", "/n/3.nzb"}));
        QString error;
        std::unique_ptr<NzbFiles> merged(NzbParser::parseFile(answer.value(1).toString(), error));
        QVERIFY2(merged, qPrintable(error));
        const QList<NzbFile*> files = merged->getFiles();
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.at(0)->getSubject(), QString::fromUtf8("Café 1"));
        QCOMPARE(files.at(1)->getSubject(), QString::fromUtf8("日 2"));
        QCOMPARE(files.at(1)->segmentsByNumber().size(), 2);
        QCOMPARE(files.at(2)->getSubject(), QStringLiteral("three"));
        QCOMPARE(files.at(0)->getPoster(), QString::fromUtf8("péter@example.invalid"));
    }

    void malformedSecondNzbStopsTheChain()
    {
        server.setResponse("/m/1.nzb", FakeHttpServer::answer(200, nzb("one", {"a@x"})));
        server.setResponse("/m/2.nzb", FakeHttpServer::answer(200, "<nzb><file subject=\"x\"><segments>"));
        server.setResponse("/m/3.nzb", FakeHttpServer::answer(200, nzb("three", {"c@x"})));
        NzbIndex client;
        const QString folder = root.filePath(QStringLiteral("malformed"));
        const int before = server.requests().size();
        const QList<QVariant> answer = fetch(client, {"/m/1.nzb", "/m/2.nzb", "/m/3.nzb"}, folder);
        QCOMPARE(answer.value(0).toBool(), true);
        QCOMPARE(answer.value(1).toString(), QString());
        QCOMPARE(client.errorMessage, QStringLiteral("A problem occured while parsing the NZB"));
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/m/1.nzb", "/m/2.nzb"}));
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void fetchFailures_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank folder") << QStringList{"/n/1.nzb"} << " "
                                      << "Wrong path  : cannot download NZB file";
        QTest::newRow("not found") << QStringList{"/missing.nzb"} << "f"
                                   << "Network reply error: 203";
        QTest::newRow("empty answer") << QStringList{"/empty.nzb"} << "f"
                                      << "Request suceeded but no NZB returned";
        QTest::newRow("file address") << QStringList{"file:///etc/passwd"} << "f"
                                      << "Network reply error: 301";
        QTest::newRow("nothing checked") << QStringList{} << "f"
                                         << "No selected result.";
    }

    void fetchFailures()
    {
        QFETCH(QStringList, urls);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        server.setResponse("/empty.nzb", FakeHttpServer::answer(200, QByteArray()));
        NzbIndex client;
        const QList<QVariant> answer =
                fetch(client, urls, folder.trimmed().isEmpty() ? folder : root.filePath(folder));
        QCOMPARE(answer.value(0).toBool(), true);
        QCOMPARE(client.errorMessage, message);
    }
};

QTEST_GUILESS_MAIN(TestNzbIndex)
#include "tst_nzbindex.moc"
