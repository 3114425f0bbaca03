/*
 * Checks how CGoogleSearcher builds page addresses, reads results out of an answer's text and
 * walks through the pages of a search. The first two are checked from data tables without starting
 * a search. The search tests point the searcher at a FakeHttpServer, then compare the requests the
 * server recorded with the signals caught by spies: doParsing for a page read, parsedResult for a
 * result found. A spy has to exist before search() is called, or early signals are lost.
 */
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

#include "FakeHttpServer.h"
#include "movies/ui/CGoogleSearcher.h"

using Result = QHash<QString, QString>;
// The alias hides the comma in QHash<QString, QString>, which the macro would take for a separator
// between two arguments.
Q_DECLARE_METATYPE(Result)

namespace {

// One page of the service's answer: results are objects with the two class
// markers and the quoted fields.
const QByteArray kPage =
        R"({"responseData": {"results":[{"GsearchResultClass":"GimageSearch","width":"640","url":"http://127.0.0.1/full/one.jpg","tbUrl":"http://127.0.0.1/tb?q\u003dtbn:one","title":"One"},)"
        R"({"GsearchResultClass":"GimageSearch","url":"http://127.0.0.1/full/two.jpg","tbUrl":"http://127.0.0.1/tb/two.png"},)"
        R"({"GsearchResultClass":"GwebSearch","url":"http://127.0.0.1/not-an-image"}]}, "responseStatus": 200})";

// Gives the start value of a recorded request as text:
// "/ajax/services/search/images?q=blue&start=4&filter=0" gives "4". A request without that
// parameter gives an empty string, which fails the comparisons of the page order.
QString startOf(const QByteArray& request)
{
    return QUrlQuery(QUrl(QString::fromLatin1(request)).query()).queryItemValue(QStringLiteral("start"));
}

}  // namespace

// The web image search of the picture wall against a loopback server whose
// address is the service's setting.
class TestGoogleSearcher : public QObject
{
    Q_OBJECT
private slots:
    // The name is written without a space because Qt looks up signal parameter types by their
    // normalized form; QSignalSpy needs the type to store the argument of parsedResult.
    void initTestCase() { qRegisterMetaType<Result>("QHash<QString,QString>"); }

    void pageAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("address");
        const QString path = QStringLiteral("/ajax/services/search/images?v=1.0&q=");
        // The + binds tighter than <<, so the joined address fills one column.
        QTest::newRow("two words") << "http://127.0.0.1:1"
                                   << "red car" << 4
                                   << "http://127.0.0.1:1" + path + "red+car&start=4&filter=0&rsz=large";
        // A slash at the end of the base is not doubled: the path still follows the port after a
        // single one.
        QTest::newRow("next page, base with slash")
                << "http://127.0.0.1:1/"
                << "red car" << 5 << "http://127.0.0.1:1" + path + "red+car&start=5&filter=0&rsz=large";
        QTest::newRow("empty text") << "http://127.0.0.1:1"
                                    << "" << 4 << "http://127.0.0.1:1" + path + "&start=4&filter=0&rsz=large";
        // The words stay one value: they cannot add or cut parameters.
        QTest::newRow("reserved characters")
                << "http://127.0.0.1:1"
                << "a&start=99#x y+z" << 4
                << "http://127.0.0.1:1" + path + "a%26start%3D99%23x+y%2Bz&start=4&filter=0&rsz=large";
    }

    void pageAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(QString, address);
        CGoogleSearcher searcher;
        searcher.setBaseUrl(base);
        QCOMPARE(searcher.pageAddress(text, start), address);
    }

    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Result>>("results");
        QTest::newRow("one result")
                << R"({"GsearchResultClass":"GimageSearch","url":"abc","tbUrl":"def\u003dx"})"
                << QList<Result>({{{"url", "abc"}, {"tbUrl", "def=x"}}});
        // Both addresses are present, yet the marker is not the image one, so no signal is
        // expected.
        QTest::newRow("no image marker")
                << R"({"GsearchResultClass":"GwebSearch","url":"abc","tbUrl":"def"})" << QList<Result>();
        // Two objects with no comma between them and a stray x in front still give two results.
        // The value "a,b" ends at its comma, a field that is absent arrives as an empty string
        // under its key, and both escapes in one value are decoded.
        QTest::newRow("no thumbnail, comma cuts")
                << R"(x{"GsearchResultClass":"GimageSearch","url":"a,b"}{"GsearchResultClass":"GimageSearch","tbUrl":"t\u003d1\u003d2"})"
                << QList<Result>({{{"url", "a"}, {"tbUrl", ""}}, {{"url", ""}, {"tbUrl", "t=1=2"}}});
    }

    void parsing()
    {
        QFETCH(QString, text);
        QFETCH(QList<Result>, results);
        CGoogleSearcher searcher;
        QSignalSpy parsed(&searcher, &CGoogleSearcher::parsedResult);
        // Emitting the searcher's own signal feeds it the text directly. The count is read with no
        // event loop in between, so the parsing must be done by the time emit returns.
        emit searcher.doParsing(text);
        // Comparing the counts first keeps parsed.at(i) within range in the loop.
        QCOMPARE(parsed.size(), results.size());
        for (int i = 0; i < results.size(); ++i)
            QCOMPARE(parsed.at(i).at(0).value<Result>(), results.at(i));
    }

    void searchFetchesPagesUntilTheLimit()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response page = FakeHttpServer::answer(200, kPage);
        page.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
        // Only the page at start 4 is given an answer, so the search must go on past pages that
        // fail.
        server.setResponse("/ajax/services/search/images?v=1.0&q=red+car&start=4&filter=0&rsz=large", page);
        CGoogleSearcher searcher;
        searcher.setBaseUrl(QString::fromLatin1(server.baseUrl()));
        QSignalSpy parsed(&searcher, &CGoogleSearcher::parsedResult);
        searcher.search(QStringLiteral("red car"));
        // Starts 4 to 24, both included, make 21 requests.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 21, 30000);
        // The wait above ends as soon as the count is 21; this pause gives a request beyond the
        // limit time to show up in the list compared below.
        QTest::qWait(500);
        QStringList starts;
        for (const QByteArray& request : server.requests()) {
            QVERIFY2(request.contains("q=red+car&"), request.constData());
            starts << startOf(request);
        }
        QStringList expected;
        for (int start = 4; start <= 24; ++start)
            expected << QString::number(start);
        QCOMPARE(starts, expected);
        // The first page's two image results, in text order; the other pages
        // were 404 pages without results.
        QCOMPARE(parsed.size(), 2);
        // Only the two addresses are handed on: the width and title of kPage are left out, and its
        // third object, a web result, gives no signal.
        QCOMPARE(parsed.at(0).at(0).value<Result>(), Result({{"url", "http://127.0.0.1/full/one.jpg"},
                                                             {"tbUrl", "http://127.0.0.1/tb?q=tbn:one"}}));
        QCOMPARE(parsed.at(1).at(0).value<Result>(), Result({{"url", "http://127.0.0.1/full/two.jpg"},
                                                             {"tbUrl", "http://127.0.0.1/tb/two.png"}}));

        // An empty search before any text: an empty query, from start 4.
        CGoogleSearcher fresh;
        fresh.setBaseUrl(QString::fromLatin1(server.baseUrl()));
        fresh.search();
        // The server keeps the requests of the first searcher, so the total is 21 + 21 = 42 and
        // the first request of the new one is at index 21.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 42, 30000);
        QVERIFY2(server.requests().at(21).contains("q=&start=4&"), server.requests().at(21).constData());
    }

    // A new search while a page of the one before still loads: the new
    // search's pages are all asked for and read, from its first one on.
    void newSearchReplacesTheOneLoading()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response slow = FakeHttpServer::answer(200, "{}");
        // Three seconds keep the first page of "red" unanswered while the second search starts.
        slow.delayMs = 3000;
        server.setResponse("/ajax/services/search/images?v=1.0&q=red&start=4&filter=0&rsz=large", slow);
        FakeHttpServer::Response page = FakeHttpServer::answer(200, kPage);
        page.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
        server.setResponse("/ajax/services/search/images?v=1.0&q=blue&start=4&filter=0&rsz=large", page);
        CGoogleSearcher searcher;
        searcher.setBaseUrl(QString::fromLatin1(server.baseUrl()));
        QSignalSpy parsed(&searcher, &CGoogleSearcher::parsedResult);
        searcher.search(QStringLiteral("red"));
        // Once the server has seen this request, the next search is sure to interrupt a load under
        // way and not one still to begin.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        searcher.search(QStringLiteral("blue"));
        // One request for "red" and 21 for "blue" make 22. The comparison accepts more, since the
        // exact list is checked below.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().size() >= 22, 30000);
        QTest::qWait(500);
        QStringList starts;
        // Skips the request for "red"; any later one for it would fail the check on the query.
        for (const QByteArray& request : server.requests().mid(1)) {
            QVERIFY2(request.contains("q=blue&"), request.constData());
            starts << startOf(request);
        }
        QStringList expected;
        for (int start = 4; start <= 24; ++start)
            expected << QString::number(start);
        QCOMPARE(starts, expected);
        // Both results come from the first page of "blue", as the answer to "red" is an empty
        // object.
        QCOMPARE(parsed.size(), 2);
    }

    // A searcher deleted while a page loads stops there: the view's end of
    // the load, told as the view is deleted, reads no page and asks no next.
    void deletedWhileAPageLoads()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        FakeHttpServer::Response slow = FakeHttpServer::answer(200, kPage);
        slow.delayMs = 3000;
        server.setResponse("/ajax/services/search/images?v=1.0&q=red&start=4&filter=0&rsz=large", slow);
        // Made on the heap so that the test can delete it in the middle of a load.
        auto* searcher = new CGoogleSearcher();
        searcher->setBaseUrl(QString::fromLatin1(server.baseUrl()));
        // The spy keeps its own record and can still be read after the searcher is gone, so it
        // also counts signals sent during the deletion.
        QSignalSpy pages(searcher, &CGoogleSearcher::doParsing);
        searcher->search(QStringLiteral("red"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 10000);
        delete searcher;
        QCOMPARE(pages.size(), 0);
        QCOMPARE(server.requests().size(), 1);
    }

    void onlyWebServicesAreAsked()
    {
        CGoogleSearcher searcher;
        // With a file: base the search must not read a page, whatever the text.
        searcher.setBaseUrl(QStringLiteral("file:///etc"));
        QSignalSpy parsed(&searcher, &CGoogleSearcher::parsedResult);
        QSignalSpy pages(&searcher, &CGoogleSearcher::doParsing);
        searcher.search(QStringLiteral("red car"));
        // A signal that should not come cannot be waited for, so the test allows a fixed time for
        // one to appear.
        QTest::qWait(300);
        QCOMPARE(pages.size(), 0);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its generated meta-object code has to be
// included after it.
QTEST_MAIN(TestGoogleSearcher)
#include "tst_googlesearcher.moc"
