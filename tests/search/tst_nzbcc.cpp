// The NzbCC client against a loopback server serving answers with the two
// script variables: the request, the rows read into records, the paging
// flag, and the NZBs of several hits fetched in order and merged (a fetch
// ends at an NZB cut short).
#include <QNetworkReply>
#include <QtTest>

#include "FakeHttpServer.h"
#include "ProgramFolder.h"
#include "SearchFixtures.h"
#include "SearchSiteTest.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "search/NzbCC.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

using namespace SearchFixtures;

namespace {
const int kWait = SearchSiteTest::kWaitMs;

QList<NzbCcRow> rows(int count)
{
    QList<NzbCcRow> list;
    for (int i = 0; i < count; ++i)
        list.append(
                {QByteArray::number(i + 1), "t" + QByteArray::number(i), "p", "d", "g", "1", "1 d", "1/1"});
    return list;
}
}  // namespace

class TestNzbCc : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    FakeHttpServer server;

    bool search(NzbCC& client, const QString& text, int sort = 0, int page = 0, bool* answered = nullptr)
    {
        return SearchSiteTest::search(
                client, [&] { client.searchNzb(text, sort, page); }, answered);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SearchSiteTest::prepare(root, server));
        AppConfiguration::getInstance()->setNzbCcUrl(QString::fromLatin1(server.baseUrl() + "/"));
    }

    void requestItems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("sort");
        QTest::addColumn<int>("page");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("date, page 2")
                << " two words " << 1 << 2 << QByteArray("/q.php?q=two+words&r=0&s=d&m=50");
        QTest::newRow("relevance, first page") << "x" << 0 << 0 << QByteArray("/q.php?q=x&r=0");
        QTest::newRow("size; blanks, plus and ampersand")
                << "a  b+c&d" << 2 << 0 << QByteArray("/q.php?q=a++b+c%26d&r=0&s=s");
    }

    void requestItems()
    {
        QFETCH(QString, text);
        QFETCH(int, sort);
        QFETCH(int, page);
        QFETCH(QByteArray, path);
        server.setResponse("/q.php", FakeHttpServer::answer(200, nzbCcAnswer("0", {})));
        NzbCC client;
        QVERIFY(!search(client, text, sort, page));
        QCOMPARE(server.requests().last(), path);
        QVERIFY(client.searchResults.isEmpty());
        QVERIFY(!client.hasMoreResults);
    }

    void records()
    {
        const QList<NzbCcRow> list = {
                {"111", "<b>Caf&eacute;<\\/b> \xC3\xA9t\xC3\xA9 &quot;1&quot", "J&uuml;rgen",
                 "720p <B>x<\\/B>", "alt.binaries.a alt.binaries.b", "700", "5 d", "10/10 &amp; par2"},
                {"222", "no size", "p", "d", "g", QByteArray(), "3 h", "1/1"},
                {QByteArray(), "no key", "p", "d", "g", "1", "1 d", "1/1"},
        };
        server.setResponse("/q.php", FakeHttpServer::answer(200, nzbCcAnswer("60", list)));
        NzbCC client;
        QVERIFY(!search(client, "cafe"));
        QCOMPARE(client.searchResults.size(), 2);
        const SearchResult* first = client.searchResults.at(0);
        QCOMPARE(first->id, QStringLiteral("111"));
        QCOMPARE(first->subject, QString::fromUtf8("Café été \"1\" - 720p x"));
        QCOMPARE(first->poster, QString::fromUtf8("Jürgen"));
        QCOMPARE(first->groups, QStringLiteral("alt.binaries.a, alt.binaries.b"));
        QCOMPARE(first->sizeMb, QStringLiteral("700 MB"));
        QCOMPARE(first->age, QStringLiteral("5 d"));
        QCOMPARE(first->parts, QStringLiteral("10/10, &, par2"));
        QCOMPARE(first->nzbUrl, QString());
        QCOMPARE(first->color, QString());
        QCOMPARE(first->size, QStringLiteral("?"));
        QCOMPARE(client.searchResults.at(1)->sizeMb, QStringLiteral("?"));
        // Without a size the whole piece is the age, its quotes kept.
        QCOMPARE(client.searchResults.at(1)->age, QStringLiteral("\"3 h\""));
        QVERIFY(client.hasMoreResults);  // 60 > 0 + 2
    }

    void moreResults_data()
    {
        QTest::addColumn<QByteArray>("total");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("more");
        QTest::newRow("first of 60") << QByteArray("60") << 0 << 25 << true;
        QTest::newRow("last of 60") << QByteArray("60") << 2 << 10 << false;
        QTest::newRow("total 0") << QByteArray("0") << 0 << 3 << false;
        QTest::newRow("total not a number") << QByteArray("many") << 0 << 3 << false;
        // A site that counts more hits than it serves: a page without a hit
        // is the end, not one more page to offer.
        QTest::newRow("empty page below the total") << QByteArray("1000") << 3 << 0 << false;
    }

    void moreResults()
    {
        QFETCH(QByteArray, total);
        QFETCH(int, page);
        QFETCH(int, count);
        QFETCH(bool, more);
        server.setResponse("/q.php", FakeHttpServer::answer(200, nzbCcAnswer(total, rows(count))));
        NzbCC client;
        QVERIFY(!search(client, "x", 0, page));
        QCOMPARE(client.hasMoreResults, more);
        QCOMPARE(client.searchResults.size(), total.toInt() ? count : 0);
    }

    void searchFailures_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("message");
        QTest::newRow("no rows variable") << FakeHttpServer::answer(200, "<script>var t=3;</script>") << "";
        QTest::newRow("empty") << FakeHttpServer::answer(200, QByteArray()) << "";
        QTest::newRow("server error")
                << FakeHttpServer::answer(500, nzbCcAnswer("1", rows(1))) << "Network reply error: 401";
    }

    void searchFailures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, message);
        server.setResponse("/q.php", response);
        NzbCC client;
        bool answered = false;
        QVERIFY(search(client, "x", 0, 0, &answered));
        QVERIFY(answered);
        QCOMPARE(client.errorMessage, message);
        QVERIFY(client.searchResults.isEmpty());
    }

    // A page within its size bound can still hold millions of tiny hits,
    // each a record and a table row: one beyond the bound is refused.
    void tooManyHitsAreRefused_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the bound") << SearchSite::kMaxHits << false;
        QTest::newRow("one more") << SearchSite::kMaxHits + 1 << true;
    }

    void tooManyHitsAreRefused()
    {
        QFETCH(int, count);
        QFETCH(bool, refused);
        QByteArray answer = "var t=" + QByteArray::number(count) + ";var d=[";
        for (int i = 0; i < count; ++i)
            answer += (i ? ",[" : "[") + QByteArray::number(i + 1) + ",\"t\"]";
        answer += "];dt=1;";
        server.setResponse("/q.php", FakeHttpServer::answer(200, answer));
        NzbCC client;
        bool answered = false;
        QCOMPARE(search(client, "x", 0, 0, &answered), refused);
        QVERIFY(answered);
        QCOMPARE(client.errorMessage,
                 refused ? QStringLiteral("The answer holds more than 100000 results") : QString());
        QCOMPARE(client.searchResults.size(), refused ? 0 : count);
    }

    // A server that closes mid-body may leave Qt telling no error: the rows
    // that came would pass for the whole page. Whether Qt tells it varies, so
    // the cut is tried many times.
    void answerCutShortIsAFailure()
    {
        FakeHttpServer::Response cut = FakeHttpServer::answer(200, nzbCcAnswer("50", rows(3)).left(200));
        cut.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("200000")));
        cut.contentLength = false;
        server.setResponse("/q.php", cut);
        for (int i = 0; i < 50; ++i) {
            NzbCC client;
            bool answered = false;
            QVERIFY(search(client, "x", 0, 0, &answered));
            QVERIFY(answered);
            QCOMPARE(
                    client.errorMessage,
                    QStringLiteral("Network reply error: %1").arg(int(QNetworkReply::RemoteHostClosedError)));
            QVERIFY(client.searchResults.isEmpty());
        }
    }

    void twoNzbsMergedInOrder()
    {
        server.setResponse("/nzb.php?c=7", FakeHttpServer::answer(200, nzb("Caf\xC3\xA9 seven", {"a@x"})));
        server.setResponse("/nzb.php?c=8", FakeHttpServer::answer(200, nzb("eight", {"b@x"})));
        NzbCC client;
        server.setResponse("/q.php", FakeHttpServer::answer(200, nzbCcAnswer("0", {})));
        QVERIFY(!search(client, "my query"));
        QSignalSpy spy(&client, &NzbCC::signalNzbDownloaded);
        const int before = server.requests().size();
        client.getNzb({"7", "8"}, root.filePath(QStringLiteral("cc")), QString());
        QVERIFY(spy.wait(kWait));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toBool(), false);
        const QString path = spy.first().at(1).toString();
        QCOMPARE(path, root.filePath(QStringLiteral("cc/my query.nzb")));
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/nzb.php?c=7", "/nzb.php?c=8"}));
        QString error;
        std::unique_ptr<NzbFiles> merged(NzbParser::parseFile(path, error));
        QVERIFY(merged);
        QCOMPARE(merged->getFiles().size(), 2);
        QCOMPARE(merged->getFiles().at(0)->getSubject(), QString::fromUtf8("Café seven"));
        QCOMPARE(merged->getFiles().at(1)->getSubject(), QStringLiteral("eight"));
    }

    // An NZB cut short, which Qt may finish without an error, ends the fetch
    // with the connection's failure: it is no NZB of the hit, whatever part
    // of it came.
    void nzbCutShortEndsTheFetch()
    {
        server.setResponse("/nzb.php?c=7", FakeHttpServer::answer(200, nzb("seven", {"a@x"})));
        FakeHttpServer::Response cut = FakeHttpServer::answer(200, nzb("eight", {"b@x"}).left(120));
        cut.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("200000")));
        cut.contentLength = false;
        server.setResponse("/nzb.php?c=8", cut);
        server.setResponse("/q.php", FakeHttpServer::answer(200, nzbCcAnswer("0", {})));
        const QString folder = root.filePath(QStringLiteral("cut"));
        for (int i = 0; i < 20; ++i) {
            NzbCC client;
            QVERIFY(!search(client, "my query"));
            QSignalSpy spy(&client, &NzbCC::signalNzbDownloaded);
            client.getNzb({"7", "8"}, folder, QString());
            QVERIFY(spy.wait(kWait));
            QCOMPARE(spy.first().at(0).toBool(), true);
            QCOMPARE(
                    client.errorMessage,
                    QStringLiteral("Network reply error: %1").arg(int(QNetworkReply::RemoteHostClosedError)));
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A long search text names the NZB: a release name pasted whole, or a
    // title of letters that take three bytes each. The file is written under
    // as much of it as a file name holds, not refused by the disk.
    void longSearchTextsNameTheFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("300 letters") << QString(300, QLatin1Char('a'));
        QTest::newRow("100 letters of three bytes") << QString(100, QChar(0x65E5));
        const QVector<uint> faces(100, 0x1F600);
        QTest::newRow("100 letters of four bytes") << QString::fromUcs4(faces.constData(), faces.size());
    }

    void longSearchTextsNameTheFile()
    {
        QFETCH(QString, text);
        server.setResponse("/nzb.php?c=9", FakeHttpServer::answer(200, nzb("nine", {"n@x"})));
        NzbCC client;
        const QString folder = root.filePath(QStringLiteral("long"));
        const QList<QVariant> end = SearchSiteTest::fetch(
                client, [&] { client.getNzb({"9"}, folder, text + QStringLiteral(".nzb")); });
        QCOMPARE(end.size(), 2);
        QVERIFY2(!end.at(0).toBool(), qPrintable(client.errorMessage));
        const QString path = end.at(1).toString();
        QVERIFY(QFile::exists(path));
        const QString name = QFileInfo(path).fileName();
        QVERIFY(name.endsWith(QLatin1String(".nzb")));
        QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
        // The start of the text, whole letters only.
        const QString kept = name.chopped(4);
        QVERIFY(kept.size() >= 40);
        QVERIFY(text.startsWith(kept));
        QCOMPARE(QString::fromUtf8(kept.toUtf8()), kept);
        QVERIFY(QFile::remove(path));
    }

    void notAnNzbStopsTheChain()
    {
        server.setResponse("/nzb.php?c=1", FakeHttpServer::answer(200, "<html>not an nzb"));
        server.setResponse("/nzb.php?c=2", FakeHttpServer::answer(200, nzb("two", {"b@x"})));
        NzbCC client;
        QSignalSpy spy(&client, &NzbCC::signalNzbDownloaded);
        const int before = server.requests().size();
        client.getNzb({"1", "2"}, root.filePath(QStringLiteral("bad")), QStringLiteral("x.nzb"));
        QVERIFY(spy.wait(kWait));
        QCOMPARE(spy.first().at(0).toBool(), true);
        QCOMPARE(client.errorMessage, QStringLiteral("A problem occured while parsing the NZB"));
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/nzb.php?c=1"}));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("bad/x.nzb"))));
    }

    void blankFolderSendsNothing()
    {
        NzbCC client;
        QSignalSpy spy(&client, &NzbCC::signalNzbDownloaded);
        const int before = server.requests().size();
        client.getNzb({"1"}, QStringLiteral("  "), QStringLiteral("x.nzb"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toBool(), true);
        QCOMPARE(client.errorMessage, QStringLiteral("Wrong path   : cannot download NZB file"));
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), before);
    }
};

QTEST_GUILESS_MAIN(TestNzbCc)
#include "tst_nzbcc.moc"
