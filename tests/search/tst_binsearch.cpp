// The BinSearch client against a loopback server serving pages shaped as
// the site's: the request it sends for each form of search, the records it
// scrapes, the next-page link, its failures, and the NZB it posts for and
// saves byte for byte when it came whole, never over a file of that name.
#include <QNetworkReply>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include "FakeHttpServer.h"
#include "HeldSync.h"
#include "ProgramFolder.h"
#include "SearchFixtures.h"
#include "SearchSiteTest.h"
#include "SmallFileSystem.h"
#include "search/BinSearch.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

using namespace SearchFixtures;

// Cases plant a response on the server for "/" (and for "/fcgi/nzb.fcgi" when an NZB is wanted),
// run a BinSearch client against it and check its results, its errorMessage and what the server
// logged. The two private helpers turn the client's signals into return values, where true means
// failure. fetch() follows a search() on the same client, since the address the NZB is posted to
// carries that search's items. The server and the temporary folder are shared by the whole run, so
// initTestCase must come first and cases that save files use folders or names of their own. Slots
// ending in _data supply the rows for the slot of the same name.
class TestBinSearch : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // The request log goes on growing from case to case, so a case either counts requests from a
    // number taken beforehand or looks at the last entry only.
    FakeHttpServer server;

    // Runs one search; the signal's error flag (false when no signal came).
    bool search(BinSearch& client, const QString& text, int maxAge = 11, int perPage = 0, int others = 0,
                bool collections = false, bool nfo = false, quint32 minSize = 0, quint32 maxSize = 0,
                const QString& group = QString(), quint32 page = 1, bool* answered = nullptr)
    {
        // The defaults give the plainest request: as requestItems shows, age 11 leaves adv_age
        // empty, page size 0 means max=25 and page 1 adds no min item.
        return SearchSiteTest::search(
                client,
                [&] {
                    // The call goes in as a lambda, so the helper, not this method, decides when
                    // the request starts.
                    client.searchNzb(text, maxAge, perPage, others, collections, nfo, minSize, maxSize, group,
                                     page);
                },
                answered);
    }

    // Returns the arguments of the client's answer: the error flag, then the path of the saved
    // file, which is empty after a failure. Callers that have not checked the size read it with
    // value(), which gives an invalid QVariant where at() would assert.
    QList<QVariant> fetch(BinSearch& client, const QStringList& keys, const QString& folder,
                          const QString& name)
    {
        // The keys are turned into form text here ("111=on&222=on"); the client itself adds
        // "&action=nzb" when it posts.
        return SearchSiteTest::fetch(
                client, [&] { client.getNzb(BinSearch::buildNzbRequestData(keys), folder, name); });
    }

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase makes Qt Test skip the other slots, so no case runs
        // without its server or folder.
        QVERIFY(SearchSiteTest::prepare(root, server));
        // The client takes the site's address from the configuration, so this has to be set before
        // the first search, and only once the server can tell its own address.
        AppConfiguration::getInstance()->setBinSearchUrl(QString::fromLatin1(server.baseUrl()));
    }

    void requestItems_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxAge");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("others");
        QTest::addColumn<bool>("collections");
        QTest::addColumn<bool>("nfo");
        QTest::addColumn<uint>("minSize");
        QTest::addColumn<uint>("maxSize");
        QTest::addColumn<QString>("group");
        QTest::addColumn<uint>("page");
        QTest::addColumn<QByteArray>("path");
        // Spaces around the text are dropped and the one inside becomes a plus sign. Items without
        // a value are still sent, as "adv_age=" and "server=" show.
        QTest::newRow("simple") << "  two words " << 11 << 0 << 0 << false << false << 0u << 0u << QString()
                                << 1u << QByteArray("/?q=two+words&max=25&adv_age=&server=");
        // The numeric arguments are choices, not values: age 2 is sent as 14, page size 3 as 250,
        // and others 1 as server=2.
        QTest::newRow("simple, other groups, age")
                << "x" << 2 << 3 << 1 << false << false << 0u << 0u << QString() << 1u
                << QByteArray("/?q=x&max=250&adv_age=14&server=2");
        // min is the number of hits to skip, (page - 1) * page size: (3 - 1) * 50 = 100. Page 1
        // leaves the item out.
        QTest::newRow("page 3 of 50") << "x" << 11 << 1 << 0 << false << false << 0u << 0u << QString() << 3u
                                      << QByteArray("/?q=x&max=50&adv_age=&server=&min=100");
        // The collections flag alone is enough to switch to the advanced form. That form has no
        // server item, so others = 1 leaves no trace in the address.
        QTest::newRow("advanced by collections")
                << "x" << 11 << 0 << 1 << true << false << 0u << 0u << QString() << 1u
                << QByteArray(
                           "/?q=x&max=25&adv_g=&adv_age=&adv_sort=date&adv_col=on&minsize=&maxsize=&font=");
        // Age 0 is sent as 1 and the second page of 25 as min=25, which stays the last item in
        // this form too. The nfo flag adds adv_nfo=on, while adv_col is absent because collections
        // is false.
        QTest::newRow("advanced by sizes and group")
                << "x" << 0 << 0 << 0 << false << true << 100u << 2000u << QString("alt.binaries.x") << 2u
                << QByteArray("/?q=x&max=25&adv_g=alt.binaries.x&adv_age=1&adv_sort=date&adv_nfo=on"
                              "&minsize=100&maxsize=2000&font=&min=25");
        // The characters that would split or end the query are percent-encoded: & as %26, = as %3D
        // and # as %23. A letter outside ASCII goes out as its UTF-8 bytes, so é becomes %C3%A9.
        QTest::newRow("text encoded")
                << QString::fromUtf8("a&b=c #d é+f") << 11 << 0 << 0 << false << false << 0u << 0u
                << QString() << 1u << QByteArray("/?q=a%26b%3Dc+%23d+%C3%A9+f&max=25&adv_age=&server=");
    }

    void requestItems()
    {
        // QFETCH finds a column by its name and checks its type, so a column changed in the data
        // slot has to be changed here too.
        QFETCH(QString, text);
        QFETCH(int, maxAge);
        QFETCH(int, perPage);
        QFETCH(int, others);
        QFETCH(bool, collections);
        QFETCH(bool, nfo);
        QFETCH(uint, minSize);
        QFETCH(uint, maxSize);
        QFETCH(QString, group);
        QFETCH(uint, page);
        // The path is compared whole, order of items included. Without its leading slash it also
        // ends the NZB address below: "/?q=x" gives "/fcgi/nzb.fcgi?q=x".
        QFETCH(QByteArray, path);
        // A page without a table or a checkbox is an answer with no hits, not a format error, so
        // the search must end without a message.
        server.setResponse("/", FakeHttpServer::answer(200, "<html>nothing</html>"));
        BinSearch client;
        const int before = server.requests().size();
        // search() also returns false when no signal came, so a successful search is proved only
        // together with this flag.
        bool answered = false;
        QVERIFY(!search(client, text, maxAge, perPage, others, collections, nfo, minSize, maxSize, group,
                        page, &answered));
        QVERIFY(answered);
        // One search makes exactly one request, which also makes last() below the request of this
        // search.
        QCOMPARE(server.requests().size(), before + 1);
        QCOMPARE(server.requests().last(), path);
        QVERIFY(client.results.isEmpty());
        QVERIFY(client.errorMessage.isEmpty());
        // The NZB script gets the same items.
        QCOMPARE(client.nzbRequestUrl.toString(QUrl::FullyEncoded),
                 QString::fromLatin1(server.baseUrl() + "/fcgi/nzb.fcgi" + path.mid(1)));
    }

    // Five rows go in and four records come out, in page order: 111, 222, 444 and 555 at indexes 0
    // to 3. The last two lack some or all of the details text and must still be kept.
    void records()
    {
        const QList<BinSearchRow> rows = {
                {"111",
                 "Caf%C3%A9 &amp; Cr&egrave;me &quot;01.rar&quot;",
                 "size: 700.5&nbsp;MB, parts available:",
                 "10 / 10",
                 "J%C3%BCrgen",
                 {"alt.binaries.a", "alt.binaries.b", "alt.binaries.c"},
                 "12d"},
                {"222",
                 "red one",
                 "size: 1.2&nbsp;GB, parts available:",
                 "<font color='red'>5 / 9</font>",
                 "p2",
                 {"alt.binaries.a"},
                 "3h"},
                {"333",
                 "BinSearch may only be used for PERSONAL use",
                 "size: 1 MB, parts available:",
                 "1 / 1",
                 "site",
                 {"x"},
                 "1d"},
                {"444", "no details", QByteArray(), QByteArray(), "p4", {"alt.binaries.d"}, "40m"},
                {"555", "details without parts", "size: 2 MB, collection", "nfo", "p5", {"g"}, "7d"},
        };
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(rows)));
        BinSearch client;
        QVERIFY(!search(client, "cafe"));
        QCOMPARE(client.results.size(), 4);  // the notice row is dropped
        const SearchResult* first = client.results.at(0);
        QCOMPARE(first->id, QStringLiteral("111"));
        // The subject mixes percent-encoding with HTML entities, and both are decoded: %C3%A9
        // gives é, &egrave; gives è and &quot; gives a plain quote.
        QCOMPARE(first->subject, QString::fromUtf8("Café & Crème \"01.rar\""));
        // The size text and the count that follows it in the row end up in one field.
        QCOMPARE(first->parts, QStringLiteral("size: 700.5 MB, parts available: 10 / 10"));
        QCOMPARE(first->poster, QString::fromUtf8("Jürgen"));
        // Several groups are joined by " - "; a single one, as in the next record, has no
        // separator.
        QCOMPARE(first->groups, QStringLiteral("alt.binaries.a - alt.binaries.b - alt.binaries.c"));
        // The line feed after the age is part of the value, so code comparing or showing ages has
        // to expect it.
        QCOMPARE(first->age, QStringLiteral("12d\n"));
        QCOMPARE(first->nzbUrl, QString());
        QCOMPARE(first->color, QString());
        // The size named in the row is kept only as text inside parts; size and sizeMb stay at the
        // question mark.
        QCOMPARE(first->size, QStringLiteral("?"));
        QCOMPARE(first->sizeMb, QStringLiteral("?"));

        // The markup around an incomplete count is kept as it came, so parts may hold HTML and not
        // just plain text.
        QCOMPARE(client.results.at(1)->parts,
                 QStringLiteral("size: 1.2 GB, parts available: <font color='red'>5 / 9</font>"));
        QCOMPARE(client.results.at(1)->groups, QStringLiteral("alt.binaries.a"));
        QCOMPARE(client.results.at(2)->id, QStringLiteral("444"));
        // A row without details gets a question mark for parts, and its poster and groups are
        // still read from their own cells.
        QCOMPARE(client.results.at(2)->parts, QStringLiteral("?"));
        QCOMPARE(client.results.at(2)->poster, QStringLiteral("p4"));
        QCOMPARE(client.results.at(2)->groups, QStringLiteral("alt.binaries.d"));
        // Details that lack the "parts available:" text count as no details: the size named there
        // is not taken either.
        QCOMPARE(client.results.at(3)->parts, QStringLiteral("?"));
        QCOMPARE(client.results.at(3)->age, QStringLiteral("7d\n"));
        // The page was built without a next-page marker, so there is nothing to follow.
        QVERIFY(!client.hasNextPage);
    }

    void nextPage_data()
    {
        QTest::addColumn<uint>("page");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("others");
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<bool>("next");
        // The link to the next page is known by the number of hits it skips, page * page size.
        // Page 1 of 25 must therefore find min=25, with the rest of the query matching this
        // search.
        QTest::newRow("page 1") << 1u << 0 << 0
                                << QByteArray("&amp;max=25&amp;adv_age=&amp;server=&amp;min=25") << true;
        // After page 3 of 50 the next page starts at 3 * 50 = 150.
        QTest::newRow("page 3 of 50")
                << 3u << 1 << 0 << QByteArray("&amp;max=50&amp;adv_age=&amp;server=&amp;min=150") << true;
        QTest::newRow("other groups")
                << 1u << 0 << 1 << QByteArray("&amp;max=25&amp;adv_age=&amp;server=2&amp;min=25") << true;
        // The page does hold a link, but it skips 50 hits where the next page would skip 25. A
        // link by itself must not count as a next page.
        QTest::newRow("link to another page")
                << 1u << 0 << 0 << QByteArray("&amp;max=25&amp;adv_age=&amp;server=&amp;min=50") << false;
        QTest::newRow("last page") << 2u << 0 << 0 << QByteArray() << false;
    }

    void nextPage()
    {
        QFETCH(uint, page);
        QFETCH(int, perPage);
        QFETCH(int, others);
        QFETCH(QByteArray, marker);
        QFETCH(bool, next);
        // The marker is written into the page as the tail of its link, with & as &amp; just as in
        // HTML, so the client has to match the escaped form.
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(3), marker)));
        BinSearch client;
        QVERIFY(!search(client, "x", 11, perPage, others, false, false, 0, 0, QString(), page));
        QCOMPARE(client.results.size(), 3);
        QCOMPARE(client.hasNextPage, next);
    }

    void failures_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("records");
        QByteArray cut = binSearchPage(manyBinSearchRows(2));
        // Everything from the table's end marker on is cut away. The rows before it are whole, yet
        // no record is expected, so the table must be closed before a row is taken.
        cut.truncate(cut.indexOf("</table>"));
        QByteArray noName = binSearchPage(manyBinSearchRows(2));
        // Only the second row loses its name. The first was already read when the error is found
        // and stays in the results, hence one record.
        noName.replace("name=\"100001\"", "nom=\"100001\"");
        QTest::newRow("no end of table")
                << FakeHttpServer::answer(200, cut) << "Tag format exception in the answer" << 0;
        QTest::newRow("row without name")
                << FakeHttpServer::answer(200, noName) << "Tag format exception in the answer" << 1;
        // 203 is the number of QNetworkReply::ContentNotFoundError, not an HTTP status; likewise
        // 401 below is InternalServerError and 301 is ProtocolUnknownError.
        QTest::newRow("not found") << FakeHttpServer::answer(404, "<html>checkbox</html>")
                                   << "Network reply error: 203" << 0;
        // The body is a page with two good rows, so the expected zero records shows that the body
        // of a failed reply is not scraped.
        QTest::newRow("server error") << FakeHttpServer::answer(500, binSearchPage(manyBinSearchRows(2)))
                                      << "Network reply error: 401" << 0;
        // A page of this machine named by a redirection is never read.
        const QString local = root.filePath(QStringLiteral("local-page.html"));
        {
            // The inner block closes the file, so its rows are on disk before the redirected
            // request runs. Had the client followed the link, two records would show up.
            QFile page(local);
            if (page.open(QIODevice::WriteOnly))
                page.write(binSearchPage(manyBinSearchRows(2)));
        }
        FakeHttpServer::Response toFile = FakeHttpServer::answer(302, QByteArray());
        toFile.headers.append(qMakePair(QByteArray("Location"), QUrl::fromLocalFile(local).toEncoded()));
        QTest::newRow("redirected to a file") << toFile << "Network reply error: 301" << 0;
        // Never silent for the transfer time-out: the whole answer's
        // deadline (a second here) ends it.
        FakeHttpServer::Response trickle = FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(2)));
        trickle.mode = FakeHttpServer::Response::Trickle;
        QTest::newRow("a byte now and then")
                << trickle << "Network reply error: the answer took longer than 1 seconds" << 0;
    }

    void failures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, message);
        QFETCH(int, records);
        server.setResponse("/", response);
        BinSearch client;
        // Shortens the wait for the trickled answer. The message gives the same limit in seconds,
        // so 1000 here is the "1 seconds" in the data row.
        client.replyDeadlineMs = 1000;
        bool answered = false;
        QVERIFY(search(client, "x", 11, 0, 0, false, false, 0, 0, QString(), 1, &answered));
        QVERIFY(answered);
        QCOMPARE(client.errorMessage, message);
        // Records read before the failure stay in the results beside the message, so a caller must
        // look at the error flag and not only at the list.
        QCOMPARE(client.results.size(), records);
    }

    // Rows whose markers never close: a field takes at most the rest of
    // its row. Each row copying all that followed it (or a group cell
    // copying its rest once for every few characters) grew with the square
    // of the page and ran a page of some ten kilobytes out of memory.
    void malformedRowsStayWithinThePage_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("groups");  // how the first record's groups begin
        const QByteArray head = "<html><body><table>\n";
        const QByteArray tail = "</table></body></html>\n";
        // In these rows neither the span nor the cells are closed; the next row's start is all
        // that ends a field.
        QByteArray unclosed;
        const int rows = 1000;
        for (int i = 0; i < rows; ++i)
            unclosed += "<tr><td><input type=\"checkbox\" name=\"" + QByteArray::number(i) +
                        "\"></td><td><span class=\"s\">subject<td>1d\n";
        // The rows have no groups. An empty prefix matches whatever string is there, so the groups
        // check has no effect for this row.
        QTest::newRow("subjects never closed") << head + unclosed + tail << rows << "";
        // The first group is a complete link. 40000 characters then follow in a cell that never
        // ends, and the expected "alt.a - " shows that the first group is still read and
        // separated.
        const QByteArray openLink = "<tr><td><input type=\"checkbox\" name=\"0\"></td><td><span "
                                    "class=\"s\">subject</span><td><a href=\"/?q=p\">p</a></td><td><a "
                                    "href=\"/b?g=alt.a\">alt.a</a><br>" +
                                    QByteArray(40000, 'y') + "<br><td>1d\n";
        QTest::newRow("group link never closed") << head + openLink + tail << 1 << "alt.a - ";
    }

    void malformedRowsStayWithinThePage()
    {
        QFETCH(QByteArray, page);
        QFETCH(int, records);
        QFETCH(QString, groups);
        server.setResponse("/", FakeHttpServer::answer(200, page));
        BinSearch client;
        bool answered = false;
        QVERIFY(!search(client, "x", 11, 0, 0, false, false, 0, 0, QString(), 1, &answered));
        QVERIFY(answered);
        QCOMPARE(client.results.size(), records);
        // Adds up the text held by all records, so that one row copying its neighbours shows even
        // when its fields begin correctly.
        qint64 taken = 0;
        for (int i = 0; i < client.results.size(); ++i) {
            const SearchResult* record = client.results.at(i);
            taken += record->id.size() + record->subject.size() + record->parts.size() +
                     record->poster.size() + record->groups.size() + record->age.size();
            QCOMPARE(record->id, QString::number(i));
            // Only the start is compared, because an unclosed subject may run on to the end of its
            // row. The message is cut to 40 characters so that a runaway subject does not flood
            // the log.
            QVERIFY2(record->subject.startsWith(QLatin1String("subject")),
                     qPrintable(record->subject.left(40)));
        }
        // first() needs a list that is not empty, which the count check above ensures: a failed
        // QCOMPARE leaves the method.
        QVERIFY(client.results.first()->groups.startsWith(groups));
        // Each of a row's few fields holds at most that row.
        QVERIFY2(taken <= 6 * page.size(), qPrintable(QString::number(taken)));
    }

    // A page of a few megabytes whose rows all lack their closing markers:
    // each missing marker is looked for once, not across the rest of the
    // page for every row, which held the one parsing thread (and every
    // site's and service's answer behind it) for hours.
    void missingMarkersAreLookedForOnce()
    {
        QByteArray page = "<html><body><table>\n";
        // This is as many rows as the client accepts (see tooManyHitsAreRefused). At about 42
        // bytes a row the page is some 4 MB, so searching the rest of it for every row would read
        // about 100000 * 2 MB, or 200 GB, for a single marker.
        const int rows = 100000;
        for (int i = 0; i < rows; ++i)
            page += "<tr><input type=\"checkbox\" name=\"" + QByteArray::number(i) + "\">s\n";
        page += "</table></body></html>\n";
        server.setResponse("/", FakeHttpServer::answer(200, page));
        BinSearch client;
        bool answered = false;
        QVERIFY(!search(client, "x", 11, 0, 0, false, false, 0, 0, QString(), 1, &answered));
        QVERIFY(answered);
        QCOMPARE(client.results.size(), rows);
        // The last id shows that the rows were read to the end and in order, not just counted.
        QCOMPARE(client.results.last()->id, QString::number(rows - 1));
    }

    void nzbPostedAndSavedByteForByte()
    {
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(2))));
        // The site's bytes: UTF-8 names and a zero byte, which no text
        // conversion may change or cut.
        QByteArray nzbBytes =
                nzb(QByteArray("Caf\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \"a.rar\" yEnc"),
                    {"a@b", "c@d"});
        // FF never occurs in valid UTF-8, so a trip through QString would change it. The zero byte
        // would end a plain C string, which is why the literal is passed with an explicit length.
        nzbBytes.insert(nzbBytes.indexOf("<nzb"), QByteArray("<!-- \xFF\x00\x01 -->\n", 10));
        server.setResponse("/fcgi/nzb.fcgi", FakeHttpServer::answer(200, nzbBytes));
        BinSearch client;
        QVERIFY(!search(client, "my show"));
        // Neither level of this folder is made here, so the client has to create the whole path
        // before it saves.
        const QString folder = root.filePath(QStringLiteral("nzb/made"));
        // The keys are not those of the page's rows, which are numbered from 100000: the client
        // posts what it is given without looking it up in its results.
        const QList<QVariant> answer = fetch(client, {"111", "222"}, folder, QStringLiteral("my show.nzb"));
        QCOMPARE(answer.size(), 2);
        QCOMPARE(answer.at(0).toBool(), false);
        const QString path = answer.at(1).toString();
        QCOMPARE(path, folder + QStringLiteral("/my show.nzb"));
        QCOMPARE(server.methods().last(), QByteArray("POST"));
        // The keys go in the body in the order given, with the action last, while the search's own
        // items travel in the address checked next.
        QCOMPARE(server.bodies().last(), QByteArray("111=on&222=on&action=nzb"));
        QVERIFY(server.requests().last().startsWith("/fcgi/nzb.fcgi?q=my+show&max=25"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), nzbBytes);
    }

    // The NZB is written and synced off the GUI thread: a disk slow to sync
    // it does not hold the event loop; the end comes once the file is there.
    void nzbSavedWithoutHoldingTheLoop()
    {
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        const QByteArray nzbBytes = nzb(QByteArray("held \"a.rar\" yEnc"), {"a@b"});
        server.setResponse("/fcgi/nzb.fcgi", FakeHttpServer::answer(200, nzbBytes));
        BinSearch client;
        QVERIFY(!search(client, "x"));
        const QString folder = root.filePath(QStringLiteral("held"));
        QVERIFY(QDir().mkpath(folder));
        // The hold has to be in place before the fetch starts, or the file could be synced before
        // the ticks get a chance to count.
        HeldSync::instance().hold(QFile::encodeName(folder));
        HeldSyncTicks ticks(10);
        const QList<QVariant> answer = fetch(client, {"111"}, folder, QStringLiteral("held.nzb"));
        // Released before the first check, because a failing check returns from the method at once
        // and would leave the hold set for later cases.
        HeldSync::instance().release();
        // Proves that a sync was really held; without one the checks on the thread and the ticks
        // would say nothing.
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        // The ticks come from the event loop, so their count shows that it kept running while the
        // file was being saved.
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QCOMPARE(answer.size(), 2);
        QCOMPARE(answer.at(0).toBool(), false);
        QFile saved(answer.at(1).toString());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), nzbBytes);
    }

    void nzbFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        // Slashes, the colon and the question mark are removed, which leaves "..abc.nzb", and the
        // leading dots go as well. A name can thus not lead out of the chosen folder.
        QTest::newRow("cleaned") << "../a/b:c?.nzb"
                                 << "abc.nzb";
        // The query stands in for a missing name, trimmed and with the extension added: " query
        // text " gives "query text.nzb".
        QTest::newRow("empty takes the query") << ""
                                               << "query text.nzb";
        // Only the extension is left once the question marks are gone, so a fixed name is used
        // instead of a file called just ".nzb".
        QTest::newRow("nothing left") << "???.nzb"
                                      << "search.nzb";
    }

    void nzbFileNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, saved);
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        server.setResponse("/fcgi/nzb.fcgi", FakeHttpServer::answer(200, nzb("s", {"a@b"})));
        BinSearch client;
        QVERIFY(!search(client, " query text "));
        // The rows share this folder, but their saved names differ, so the numbering of taken
        // names does not come into play.
        const QString folder = root.filePath(QStringLiteral("names"));
        const QList<QVariant> answer = fetch(client, {"100000"}, folder, name);
        QCOMPARE(answer.value(0).toBool(), false);
        QCOMPARE(answer.value(1).toString(), folder + QLatin1Char('/') + saved);
        QVERIFY(QFile::exists(folder + QLatin1Char('/') + saved));
    }

    // A file already of that name (a fetched NZB intake has not let go of
    // yet, or the user's own) is never replaced: the NZB takes the next free
    // name of the collision rule, and no partial file is left behind.
    void nzbNeverReplacesAFile()
    {
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        const QByteArray first = nzb("first \"a.rar\" yEnc", {"a@b"});
        const QByteArray second = nzb("second \"b.rar\" yEnc", {"c@d"});
        BinSearch client;
        QVERIFY(!search(client, "x"));
        const QString folder = root.filePath(QStringLiteral("taken"));
        QVERIFY(QDir().mkpath(folder));
        const auto contents = [&folder](const QString& name) {
            QFile file(folder + QLatin1Char('/') + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
        };
        {
            // The block closes the file, which writes its text to disk before the fetches run and
            // the contents are compared.
            QFile mine(folder + QStringLiteral("/my show.nzb"));
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("the user's own");
        }
        server.setResponse("/fcgi/nzb.fcgi", FakeHttpServer::answer(200, first));
        QList<QVariant> fetched = fetch(client, {"100000"}, folder, QStringLiteral("my show.nzb"));
        QCOMPARE(fetched.value(0).toBool(), false);
        // The number goes straight before the extension, without a space, and starts at 1.
        QCOMPARE(fetched.value(1).toString(), folder + QStringLiteral("/my show1.nzb"));
        server.setResponse("/fcgi/nzb.fcgi", FakeHttpServer::answer(200, second));
        fetched = fetch(client, {"100000"}, folder, QStringLiteral("my show.nzb"));
        QCOMPARE(fetched.value(0).toBool(), false);
        // The same request again finds both "my show.nzb" and "my show1.nzb" taken and moves on to
        // 2, so an NZB fetched earlier is protected just like the user's own file.
        QCOMPARE(fetched.value(1).toString(), folder + QStringLiteral("/my show2.nzb"));
        QCOMPARE(contents(QStringLiteral("my show.nzb")), QByteArray("the user's own"));
        QCOMPARE(contents(QStringLiteral("my show1.nzb")), first);
        QCOMPARE(contents(QStringLiteral("my show2.nzb")), second);
        // Hidden files are listed too, so a partial file under a name starting with a dot would
        // also be found.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{"my show.nzb", "my show1.nzb", "my show2.nzb"}));
    }

    // A full disk fails the fetch with the system's reason, and leaves no
    // partial file behind.
    void nzbOnAFullDisk()
    {
        SmallFileSystem small(64 * 1024);
        // The small file system cannot be mounted everywhere; in that case the test is skipped
        // with the reason and does not count as failed.
        if (!small.mounted())
            QSKIP(qPrintable(small.skipReason()));
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        QList<QByteArray> articles;
        // The article names alone come to about 47 kB. With at least the 19 characters of a
        // segment tag pair around each, the NZB passes 100 kB and cannot fit in 64 kB.
        for (int i = 0; i < 3000; ++i)
            articles << "part" + QByteArray::number(i) + "@example";
        server.setResponse("/fcgi/nzb.fcgi",
                           FakeHttpServer::answer(200, nzb("large \"a.rar\" yEnc", articles)));
        BinSearch client;
        QVERIFY(!search(client, "x"));
        const QList<QVariant> fetched = fetch(client, {"100000"}, small.path(), QStringLiteral("full.nzb"));
        QCOMPARE(fetched.value(0).toBool(), true);
        QCOMPARE(fetched.value(1).toString(), QString());
        // The system's text is converted from the local 8-bit encoding, so the comparison also
        // holds where strerror answers in another language.
        QCOMPARE(client.errorMessage, QStringLiteral("Cannot write the NZB file %1/full.nzb: %2")
                                              .arg(small.path(), QString::fromLocal8Bit(strerror(ENOSPC))));
        QCOMPARE(QDir(small.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void nzbFailures_data()
    {
        QTest::addColumn<FakeHttpServer::Response>("response");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sent");
        // A folder of spaces is refused before anything is sent, as the false in the last column
        // says. The other failures show only after the request has gone out.
        QTest::newRow("blank folder") << FakeHttpServer::answer(200, "x") << "   "
                                      << "Wrong path    : cannot download NZB file" << false;
        // A successful reply without a body is still a failure, so no empty NZB is saved.
        QTest::newRow("empty answer") << FakeHttpServer::answer(200, QByteArray()) << "out"
                                      << "Request suceeded but no NZB returned" << true;
        QTest::newRow("not found") << FakeHttpServer::answer(404, "no") << "out"
                                   << "Network reply error: 203" << true;
        // "plainfile" is a regular file made by the test slot, so no folder can be created below
        // it, whatever rights the user has.
        QTest::newRow("folder is a file") << FakeHttpServer::answer(200, nzb("s", {"a@b"})) << "plainfile/sub"
                                          << "Cannot create the folder" << true;
        FakeHttpServer::Response trickle = FakeHttpServer::answer(200, nzb("s", {"a@b"}));
        trickle.mode = FakeHttpServer::Response::Trickle;
        QTest::newRow("a byte now and then")
                << trickle << "out"
                << "Network reply error: the answer took longer than 1 seconds" << true;
    }

    void nzbFailures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        QFETCH(bool, sent);
        {
            // Opening for writing creates the file or empties the one left by an earlier row, so
            // every row starts from the same state.
            QFile file(root.filePath(QStringLiteral("plainfile")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        server.setResponse("/fcgi/nzb.fcgi", response);
        BinSearch client;
        client.replyDeadlineMs = 1000;
        QVERIFY(!search(client, "x"));
        // Counted after the search, so that only the NZB request can make a difference.
        const int before = server.requests().size();
        // A blank folder is passed on as it is; joined to the root it would become a usable path
        // and the refusal would not be reached.
        const QString target = folder.trimmed().isEmpty() ? folder : root.filePath(folder);
        const QList<QVariant> answer = fetch(client, {"100000"}, target, QStringLiteral("x.nzb"));
        QCOMPARE(answer.value(0).toBool(), true);
        QCOMPARE(answer.value(1).toString(), QString());
        // Only the beginning is compared, since a message may go on with details such as the
        // folder's path.
        QVERIFY2(client.errorMessage.startsWith(message), qPrintable(client.errorMessage));
        QCOMPARE(server.requests().size(), before + (sent ? 1 : 0));
        QVERIFY(!QFile::exists(root.filePath(QStringLiteral("out/x.nzb"))));
    }

    // A server that closes mid-body may leave Qt telling no error: the part
    // that came was saved as the whole NZB. Whether Qt tells it varies, so
    // the cut is tried many times.
    void nzbCutShortIsAFailure()
    {
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(1))));
        // At most 120 bytes are sent, while the header below announces 200000. The announced
        // length is what tells the client that the body is not whole.
        FakeHttpServer::Response cut = FakeHttpServer::answer(200, nzb("s", {"a@b"}).left(120));
        cut.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("200000")));
        // The length is given by hand above, so the server's own Content-Length is turned off.
        cut.contentLength = false;
        server.setResponse("/fcgi/nzb.fcgi", cut);
        const QString folder = root.filePath(QStringLiteral("cut"));
        for (int i = 0; i < 20; ++i) {
            // A new client each time, so that neither a message nor an address from the previous
            // pass can satisfy the checks.
            BinSearch client;
            QVERIFY(!search(client, "x"));
            const QList<QVariant> fetched = fetch(client, {"100000"}, folder, QStringLiteral("x.nzb"));
            QCOMPARE(fetched.value(0).toBool(), true);
            QCOMPARE(fetched.value(1).toString(), QString());
            QCOMPARE(
                    client.errorMessage,
                    QStringLiteral("Network reply error: %1").arg(int(QNetworkReply::RemoteHostClosedError)));
        }
        // Looked at once after all 20 passes: a part saved by one of them would still be lying
        // there. A folder that was never created also gives an empty list.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void nothingCheckedFailsAtOnce()
    {
        BinSearch client;
        // The spy must exist before the call. No event loop runs between the call and the count,
        // so the signal has to be emitted from within getNzb itself, and no search is needed for
        // this failure.
        QSignalSpy spy(&client, &BinSearch::signalNzbDownloaded);
        client.getNzb(BinSearch::buildNzbRequestData({}), root.path(), QStringLiteral("x.nzb"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.first().at(0).toBool(), true);
    }

    void requestData()
    {
        // The keys keep their order and are joined by &, with none at the end. A space in a key
        // becomes %20, unlike in the search text, where it becomes a plus sign.
        QCOMPARE(BinSearch::buildNzbRequestData({"111", "222"}), QStringLiteral("111=on&222=on"));
        QCOMPARE(BinSearch::buildNzbRequestData({"7"}), QStringLiteral("7=on"));
        // Keys come from the page: what the form's syntax reads stays one key.
        QCOMPARE(BinSearch::buildNzbRequestData({"1&action=x", "2=3", "a b+c%", "\xC3\xA9"}),
                 QStringLiteral("1%26action%3Dx=on&2%3D3=on&a%20b%2Bc%25=on&%C3%A9=on"));
    }

    // A page within its size bound can still hold millions of tiny hits,
    // each a record and a table row: one beyond the bound is refused.
    void tooManyHitsAreRefused_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("refused");
        // The bound itself is still accepted; only the hit after it ends the search with an error.
        QTest::newRow("at the bound") << SearchSite::kMaxHits << false;
        QTest::newRow("one more") << SearchSite::kMaxHits + 1 << true;
    }

    void tooManyHitsAreRefused()
    {
        QFETCH(int, count);
        QFETCH(bool, refused);
        QByteArray page = "<table>";
        // A row needs no more than a named checkbox to become a record, which keeps these very
        // long pages small.
        for (int i = 0; i < count; ++i)
            page += "<tr><td><input type=\"checkbox\" name=\"" + QByteArray::number(i) + "\"></td>\n";
        page += "</table>";
        server.setResponse("/", FakeHttpServer::answer(200, page));
        BinSearch client;
        bool answered = false;
        QCOMPARE(search(client, "x", 11, 0, 0, false, false, 0, 0, QString(), 1, &answered), refused);
        QVERIFY(answered);
        // The number is spelled out in the expected text, so a change of kMaxHits has to be made
        // here as well.
        QCOMPARE(client.errorMessage,
                 refused ? QStringLiteral("The answer holds more than 100000 results") : QString());
        // Those before the bound stay, as with any row the page breaks off at.
        QCOMPARE(client.results.size(), refused ? SearchSite::kMaxHits : count);
    }

    void oversizedPageIsRefused()
    {
        server.setResponse("/", FakeHttpServer::answer(200, binSearchPage(manyBinSearchRows(200))));
        BinSearch client;
        // Set before the search, and far below what 200 rows take up. The page is refused for its
        // size in bytes, long before the bound on hits.
        client.maxPageBytes = 4096;
        bool answered = false;
        QVERIFY(search(client, "x", 11, 0, 0, false, false, 0, 0, QString(), 1, &answered));
        QVERIFY(answered);
        QVERIFY2(client.errorMessage.contains(QLatin1String("larger than 4096")),
                 qPrintable(client.errorMessage));
        // Unlike the bound on hits, which keeps the records before it, the bound on bytes leaves
        // none at all.
        QVERIFY(client.results.isEmpty());
    }
};

// Creates a QCoreApplication, which supplies the event loop the network needs but no display. The
// .moc file has to be included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestBinSearch)
#include "tst_binsearch.moc"
