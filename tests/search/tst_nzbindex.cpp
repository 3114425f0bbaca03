// The NzbIndex client against a loopback server: its RSS request, the
// records read from items and their descriptions by position (a page of
// too many items refused unread), and the NZBs of several hits fetched in
// order and merged into one file.
#include <QDomDocument>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/resource.h>

#include "FakeHttpServer.h"
#include "ProgramFolder.h"
#include "SearchFixtures.h"
#include "SearchSiteTest.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "search/NzbIndex.h"
#include "search/NzbIndexScanner.h"
#include "search/NzbIndexStreamReader.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

using namespace SearchFixtures;

// Drives an NzbIndex client in two ways: through a loopback HTTP server, for whole searches and
// fetches, and by direct calls to its parser, scanner and stream reader. Functions ending in _data
// fill a table of rows, and the function of the same name without that ending runs once for each
// row. The server is shared by the whole run, so its request log keeps growing: a function that
// checks requests either looks at the last one or notes the log's size first and compares what
// came after. Clients are made afresh in the functions that use them, so errors and results don't
// carry over.
class TestNzbIndex : public QObject
{
    Q_OBJECT

    QTemporaryDir root;
    // One server for the whole class. Answers are set by path, so functions use paths of their own
    // (/n/, /w/, /m/), while /rss/ is set again by the functions that search.
    FakeHttpServer server;

    // Returns the error flag: the tests expect true for a failed search and false for a good one.
    // The defaults stand for a plain search; maxAge is an index into the client's list of ages,
    // and 15 is its last entry, the one that sends no age.
    bool search(NzbIndex& client, const QString& text, int maxAge = 15, int perPage = 0, int sort = 0,
                quint32 minSize = 0, quint32 maxSize = 0, bool* answered = nullptr)
    {
        // The search is passed as a callable so that the helper can start it and then wait for the
        // answer. The lambda captures by reference, so it must not outlive this call.
        return SearchSiteTest::search(
                client, [&] { client.searchNzb(text, maxAge, perPage, sort, minSize, maxSize); }, answered);
    }

    // The answer's first value is the error flag and its second the path of the merged file, empty
    // on failure. Callers read them with value(), which gives an invalid QVariant for a missing
    // entry: that reads as false and as an empty string, so a success test must also parse the
    // file.
    QList<QVariant> fetch(NzbIndex& client, const QStringList& urls, const QString& folder)
    {
        return SearchSiteTest::fetch(client,
                                     [&] { client.getNzb(urls, folder, QStringLiteral("merged.nzb")); });
    }

    // The path must begin with a slash: the base address is joined to it as it stands.
    QByteArray url(const QByteArray& path) const { return server.baseUrl() + path; }

private slots:
    // Qt Test runs this before the other functions, so the client's settings already point at the
    // loopback server when the first client is made.
    void initTestCase()
    {
        QVERIFY(SearchSiteTest::prepare(root, server));
        // The trailing /rss/ matters to the expectations below: requests read /rss/?q=..., and an
        // enclosure such as /nzb/2.nzb, starting with a slash, resolves against the host and not
        // under /rss/.
        AppConfiguration::getInstance()->setNzbIndexUrl(QString::fromLatin1(server.baseUrl() + "/rss/"));
    }

    void requestItems_data()
    {
        // The values of a row must follow the order and the exact types of these columns; that is
        // why the sizes are written 0u and the paths are wrapped in QByteArray.
        QTest::addColumn<int>("maxAge");
        QTest::addColumn<int>("perPage");
        QTest::addColumn<int>("sort");
        QTest::addColumn<uint>("minSize");
        QTest::addColumn<uint>("maxSize");
        QTest::addColumn<QByteArray>("path");
        // The first three numbers are indexes, not amounts: age 15 leaves the parameter out, page
        // size 0 becomes max=25 and sort 0 becomes agedesc. Sizes of 0 are left out of the request
        // as well.
        QTest::newRow("no age, newest")
                << 15 << 0 << 0 << 0u << 0u << QByteArray("/rss/?q=a+b&sort=agedesc&max=25");
        // Here age index 2 becomes age=100, page size index 3 becomes max=250 and sort index 3
        // becomes sizedesc, while the sizes 10 and 20 go into the request as given.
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
        // A page without items is still a good answer, so the search ends without an error and the
        // request alone is under test.
        server.setResponse("/rss/", FakeHttpServer::answer(200, nzbIndexRss({})));
        NzbIndex client;
        // The rows count on index 15 being the last age; a longer or shorter list would change
        // what they mean.
        QCOMPARE(client.maxAgeValues.size(), 16);
        // The blanks around the text are to be trimmed and the inner one sent as a plus sign: " a
        // b " goes out as q=a+b and is kept as "a b".
        QVERIFY(!search(client, " a b ", maxAge, perPage, sort, minSize, maxSize));
        QCOMPARE(server.requests().last(), path);
        QCOMPARE(client.query, QStringLiteral("a b"));
    }

    // Runs one page of five hits through a search, from a complete item to items lacking an
    // enclosure, a description or part of one. Poor items must still give a record, since the
    // results are checked by position.
    void records()
    {
        // The values of an item are title, date, enclosure address and description. Empty ones
        // stand for what a site leaves out.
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
        // The line end inside "10\nfiles" is dropped, not turned into a blank, and the two parts
        // are joined with " - ", hence "10files - 5 par2".
        QCOMPARE(first->parts, QStringLiteral("10files - 5 par2"));
        QCOMPARE(first->color, QStringLiteral("#3DA233"));
        QCOMPARE(first->poster, QString::fromUtf8("Jürgen"));
        // QCOMPARE takes a null and an empty QString as equal, so this and the other comparisons
        // with QString() ask for no text and don't tell the two apart.
        QCOMPARE(first->id, QString());
        // A relative enclosure is taken against the search address.
        QCOMPARE(client.results.at(1)->nzbUrl, QString::fromLatin1(url("/nzb/2.nzb")));
        QCOMPARE(client.results.at(1)->color, QStringLiteral("#C20000"));
        const SearchResult* bare = client.results.at(2);
        QCOMPARE(bare->nzbUrl, QString());
        QCOMPARE(bare->groups, QString());
        // A size that isn't known shows as a question mark, whereas groups and parts stay empty.
        QCOMPARE(bare->size, QStringLiteral("?"));
        QCOMPARE(bare->parts, QString());
        // Addresses other than http and https are not kept.
        QCOMPARE(client.results.at(3)->nzbUrl, QString());
        // The description isn't well-formed, so its fields stay empty, but the hit itself is kept.
        QCOMPARE(client.results.at(3)->groups, QString());
        QCOMPARE(client.results.at(4)->nzbUrl, QString());
        // Cells count by position and the <br/> takes one: "g" is at 0, the break at 1 and "9 MB"
        // at 2. The cells after that don't exist here, which must leave the parts empty and not
        // read past the end.
        QCOMPARE(client.results.at(4)->size, QStringLiteral("9 MB"));
        QCOMPARE(client.results.at(4)->parts, QString());
    }

    // The description's cells as a DOM document gives them: the reader
    // must see the same nodes in the same places.
    void descriptionCellsAsTheDomSeesThem_data()
    {
        // fast: the scanner reads it (the others go to Qt's readers).
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("fast");
        QTest::newRow("site's shape")
                << QString::fromUtf8(nzbIndexDescription("a.b.c", "700 MB", "#3DA233", "10\nfiles",
                                                         "J\xC3\xBCrgen", "5 par2"))
                << true;
        QTest::newRow("no color") << QString::fromUtf8(nzbIndexDescription("g", "1 GB", "", "3", "p", "x"))
                                  << true;
        // The DOM drops text nodes made of blanks alone, so the cells are "g", the empty break and
        // "s". A reader that counted the blanks would shift the later positions.
        QTest::newRow("blanks between") << "<p>\n <b>g</b>\n <br/> <b>s</b> </p>" << true;
        // Text directly under the root takes a place but has no child to give a value: the four
        // cells are empty, "g", empty and "s".
        QTest::newRow("text under the root") << "<p>lead<b>g</b>tail<b>s</b></p>" << true;
        // The value is that of the first child node, and an element has none. The first cell is
        // therefore empty, although both "deep" and "after" stand inside it.
        QTest::newRow("element first inside") << "<p><b><i>deep</i>after</b><b>s</b></p>" << true;
        QTest::newRow("empty element") << "<p><b/><b></b><b>x</b></p>" << true;
        QTest::newRow("entities") << "<p><b>a &amp; b &lt;c&gt;</b><b>&#233;t&#xE9;</b></p>" << true;
        // A prefixed x:color must not be taken for color, even though it comes first: the cell's
        // color is "b".
        QTest::newRow("color elsewhere") << "<p><font x:color='a' xmlns:x='u' color='b'>v</font></p>" << true;
        QTest::newRow("comment outside") << "<!-- c --><p><b>v</b></p>\n<!-- d -->" << true;
        // A CDATA section inside an element is its first child and gives the value "raw <x>"; one
        // directly under the root is a node without children, so it makes an empty cell. The
        // scanner leaves such text to Qt's readers.
        QTest::newRow("cdata") << "<p><b><![CDATA[raw <x>]]></b><![CDATA[alone]]><b>y</b></p>" << false;
        // Comments are nodes too: the one under the root takes a place, and the one opening the
        // <b> is its first child, so that cell reads " first " and not "v".
        QTest::newRow("comment") << "<p><!-- note --><b><!-- first -->v</b></p>" << false;
        // Twelve children against a limit of ten: the last cell read must be "9", from the DOM
        // loop and the readers alike.
        QTest::newRow("more than ten")
                << "<p><b>0</b><b>1</b><b>2</b><b>3</b><b>4</b><b>5</b><b>6</b><b>7</b><b>8</b><b>9</b>"
                   "<b>10</b><b>11</b></p>"
                << true;
        // The DOM refuses this text, so the expected list is empty: cells met before the error
        // must not be handed out.
        QTest::newRow("unclosed") << "<p><b>unclosed</p>" << false;
        QTest::newRow("html entity") << "<p><b>a&nbsp;b</b></p>" << false;
        QTest::newRow("html entity first")
                << "<p><b>&nbsp;b</b><i c='1' color='red'>x&eacute;</i></p>" << false;
        // A document has one root, so this is refused as a whole and the cells of the first
        // paragraph don't count.
        QTest::newRow("two roots") << "<p><b>a</b></p><p><b>b</b></p>" << false;
        QTest::newRow("undeclared prefix") << "<p><x:b>a</x:b></p>" << false;
        QTest::newRow("declaration") << "<?xml version='1.0'?><p><b>a</b></p>" << false;
        QTest::newRow("not markup") << "just text" << false;
        QTest::newRow("empty") << QString() << false;
    }

    // Builds the expected cells from a DOM document, then compares them with descriptionCells and,
    // for rows marked fast, with the scanner alone. The first comparison covers the handover
    // between readers, the second the scanner's own result.
    void descriptionCellsAsTheDomSeesThem()
    {
        QFETCH(QString, html);
        QStringList expected;
        QDomDocument document;
        // False turns namespace processing off, so names are compared as written, prefix included.
        // When parsing fails the expected list stays empty, which is what the readers must give
        // too.
        if (document.setContent(html, false)) {
            const QDomNodeList nodes = document.documentElement().childNodes();
            for (int i = 0; i < nodes.count() && i < 10; ++i) {
                const QDomNode node = nodes.at(i);
                // A missing color is written as "-" and an empty one as nothing, so the comparison
                // tells the two apart. Text nodes can't have attributes and count as without
                // color.
                const bool hasColor = node.isElement() && node.toElement().hasAttribute("color");
                expected << node.firstChild().nodeValue() + "|" +
                                    (hasColor ? node.toElement().attribute("color") : QString("-"));
            }
        }
        QStringList read;
        for (const NzbIndex::DescriptionCell& cell : NzbIndex::descriptionCells(html, 10))
            read << cell.value + "|" + (cell.hasColor ? cell.color : QString("-"));
        QCOMPARE(read, expected);

        QFETCH(bool, fast);
        QList<NzbIndexScanner::Cell> cells;
        // The scanner's return value is checked for rows it must refuse as well: if it began to
        // turn down a common shape, the results would still be right by way of the slower readers,
        // and this line would show the change.
        QCOMPARE(NzbIndexScanner::scanCells(html.toUtf8(), 10, &cells), fast);
        if (fast) {
            QStringList scanned;
            for (const NzbIndexScanner::Cell& cell : cells)
                scanned << cell.value + "|" + (cell.hasColor ? cell.color : QString("-"));
            QCOMPARE(scanned, expected);
        }
    }

    // Where the stream reader and the DOM reader part (line ends, blanks
    // from references, blanks in attributes), the scanner reads as the
    // stream reader.
    void scannedCellsAsTheStreamReader_data()
    {
        QTest::addColumn<QString>("html");
        // XML turns a literal \r\n or a lone \r into one \n, so the first cell reads a, b and c on
        // lines ended by \n. Characters written as references are not changed that way, so the
        // second cell keeps its carriage return.
        QTest::newRow("line ends") << "<p>\r\n<b>a\r\nb\rc</b><b>&#13;&#10;</b>x\r\ny</p>";
        QTest::newRow("reference as blank") << "<p>&#32;<b>&#x20;</b><b> &#9; </b></p>";
        QTest::newRow("color with blanks") << "<p><font color=\"#3D\tA2\r\n33\r4\n\">v</font></p>";
        QTest::newRow("color with references") << "<p><font color=\"#3D\tA2\r\n33 &#10;&#9;\">v</font></p>";
    }

    // Compares two readers with each other and not with a written expectation. The scanner must
    // accept the text first, since a refusal would leave nothing worth comparing.
    void scannedCellsAsTheStreamReader()
    {
        QFETCH(QString, html);
        const auto cells = [](const QList<NzbIndexScanner::Cell>& list) {
            QStringList out;
            for (const NzbIndexScanner::Cell& cell : list)
                out << cell.value + "|" + (cell.hasColor ? cell.color : QString("-"));
            return out;
        };
        QList<NzbIndexScanner::Cell> scanned;
        QVERIFY(NzbIndexScanner::scanCells(html.toUtf8(), 10, &scanned));
        QCOMPARE(cells(scanned), cells(NzbIndexStreamReader::cells(html, 10)));
    }

    // The items of odd pages as a DOM document gives them: where they
    // stand, which element of a name counts, what a first child gives.
    void itemsAsTheDomSeesThem_data()
    {
        QTest::addColumn<QByteArray>("page");
        // The root has a single child, as blanks are not nodes, so the items are looked for inside
        // that child; the channel's own title must not become a hit.
        QTest::newRow("channel") << QByteArray("<rss>\n<channel><title>c</title><item><title>a</title>"
                                               "<pubDate>d</pubDate></item>\n</channel></rss>");
        // With two children under the root there is no step down, and both items are read where
        // they stand, the empty one included.
        QTest::newRow("under the root") << QByteArray("<rss><item><title>a</title></item><item/></rss>");
        // The root's single child is stepped into whatever its name: the outer item is treated as
        // the channel, and the one record is "in".
        QTest::newRow("one item holding items")
                << QByteArray("<rss><item><title>out</title><item><title>in</title></item></item></rss>");
        // The text, the channel and the last item make three children, so the search stays
        // directly under the root. The item inside the channel isn't seen, and the one record is
        // the empty item.
        QTest::newRow("text beside the channel")
                << QByteArray("<rss>x<channel><item><title>a</title></item></channel><item/></rss>");
        QTest::newRow("first of a name")
                << QByteArray("<rss><item><title>one</title><title>two</title><pubDate/></item></rss>");
        // The first title begins with an element and so reads empty, the first date begins with a
        // comment and reads "c". In the second item the blank title is dropped and the date's
        // references become "& é".
        QTest::newRow("first child") << QByteArray(
                "<rss><item><title><b>x</b>y</title><pubDate><!--c-->d</pubDate></item>"
                "<item><title>  </title><pubDate>&amp; &#233;</pubDate></item></rss>");
        // A title counts when it is a direct child of the item, so "no" is ignored. The first
        // enclosure decides, even without an address: the second one's url isn't used.
        QTest::newRow("deeper names") << QByteArray(
                "<rss><item><x><title>no</title></x><enclosure/><enclosure url='http://h/n'/></item></rss>");
        QTest::newRow("cdata") << QByteArray("<rss><item><title><![CDATA[<b>c</b>]]></title></item></rss>");
        QTest::newRow("undeclared entity")
                << QByteArray("<rss><item><title>a&nbsp;b</title><pubDate>p</pubDate></item></rss>");
        // The byte \xE9 is é under the declared encoding but not valid UTF-8 by itself, so the
        // page has to be decoded by its declaration.
        QTest::newRow("latin-1") << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?>"
                                               "<rss><item><title>caf\xE9</title></item></rss>");
    }

    // Walks the DOM by the rule the client must follow: items under the root, or under its child
    // when there is just one. The page goes straight to parseRss, without the server.
    void itemsAsTheDomSeesThem()
    {
        QFETCH(QByteArray, page);
        QStringList expected;
        QDomDocument document;
        // Each row must be accepted by the DOM, or there would be nothing to compare with.
        QVERIFY(document.setContent(page, false));
        QDomNodeList nodes = document.documentElement().childNodes();
        if (nodes.count() == 1)
            nodes = nodes.at(0).childNodes();
        for (int i = 0; i < nodes.count(); ++i) {
            if (nodes.at(i).nodeName() != "item")
                continue;
            const QDomElement enclosure = nodes.at(i).firstChildElement("enclosure");
            // Of the enclosure only the presence of an address is noted, since the client resolves
            // relative addresses and drops some schemes, so the text in the page needn't match the
            // record.
            expected << nodes.at(i).firstChildElement("title").firstChild().nodeValue() + "|" +
                                nodes.at(i).firstChildElement("pubDate").firstChild().nodeValue() + "|" +
                                (enclosure.hasAttribute("url") ? "url" : "-");
        }
        NzbIndex client;
        // parseRss returns true on error, like the search.
        QVERIFY(!client.parseRss(page));
        QStringList read;
        for (const SearchResult* r : client.results)
            read << r->subject + "|" + r->age + "|" + (r->nzbUrl.isEmpty() ? "-" : "url");
        QCOMPARE(read, expected);
    }

    // Pages the scanner reads give what Qt's readers give, field by field
    // and cell by cell; what it refuses goes to those readers.
    void scannerReadsAsQtsReaders_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("fast");
        QList<NzbIndexItem> items;
        // Twenty items in the site's shape, with a color on the odd ones. Titles and addresses
        // hold & and <, and names hold bytes beyond ASCII, so escaping and UTF-8 are both
        // exercised.
        for (int i = 0; i < 20; ++i) {
            const QByteArray n = QByteArray::number(i);
            items.append({"Show.S01E" + n + " Caf\xC3\xA9 & <co>", "Sun, 13 Dec 2026 10:00:00 +0000",
                          "/get/" + n + ".nzb?a=1&b=2",
                          nzbIndexDescription("alt.binaries.teevee", n + " MB", i % 2 ? "#3DA233" : "",
                                              "10\nfiles", "J\xC3\xBCrgen", "5 par2")});
        }
        items.append({"bare", "Tue", QByteArray(), QByteArray()});
        // The page stays readable although this description isn't well-formed: a description is
        // text to the page and is scanned as markup in a separate step, which refuses it.
        items.append({"broken description", "Wed", "http://h/x", "<p><b>unclosed</p>"});
        QTest::newRow("site's page") << nzbIndexRss(items) << true;
        QTest::newRow("prefixes")
                << QByteArray(
                           "<rss xmlns:atom='http://www.w3.org/2005/Atom'><channel><atom:link href='h'/>"
                           "<item><atom:title>t</atom:title><title>u</title><enclosure atom:url='a' url='b'/>"
                           "</item></channel></rss>")
                << true;
        // The two items differ in their address: the first mixes literal line ends with a
        // reference (&#10;), the second has literal ones only, a lone \r among them. Attribute
        // values follow other rules for blanks than text does.
        QTest::newRow("line ends and blanks")
                << QByteArray(
                           "<?xml version='1.0'?>\r\n<rss>\r\n<item><title>a\r\nb\rc</title>"
                           "<enclosure url=\"http://h/\tx\r\ny\n&#10;z\"/><pubDate>&#32;</pubDate>"
                           "<description>&lt;p&gt;\r\n&lt;b&gt;x&lt;/b&gt;&lt;/p&gt;</description></item>\r\n"
                           "<item><enclosure url=\"http://h/\tx\r\ny\nz\ru\"/>"
                           "<description>&lt;p&gt;\r\n&lt;b&gt;x&lt;/b&gt;&lt;/p&gt;</description></"
                           "item>\r\n</rss>\r\n")
                << true;
        // An element that is present but empty must be told from a missing one, which is why the
        // items carry flags such as hasTitle beside the text.
        QTest::newRow("empty fields")
                << QByteArray(
                           "<rss><channel><item><title/><pubDate></pubDate><description/><enclosure/></item>"
                           "<item><title><b>x</b>y</title><description>  "
                           "</description></item></channel></rss>")
                << true;
        QTest::newRow("items beside the channel")
                << QByteArray("<rss>x<channel><item><title>a</title></item></channel><item/></rss>") << true;
        QTest::newRow("comments outside")
                << QByteArray("<!-- a --><rss><item><title>a</title></item></rss><!-- b -->\n") << true;
        // The same kind of comment is accepted outside the root. Inside a field it would be the
        // first child and change the value, so the scanner leaves the page to Qt's readers.
        QTest::newRow("comment inside")
                << QByteArray("<rss><item><title><!--c-->d</title></item></rss>") << false;
        QTest::newRow("cdata") << QByteArray("<rss><item><title><![CDATA[<b>c</b>]]></title></item></rss>")
                               << false;
        QTest::newRow("undeclared entity")
                << QByteArray("<rss><item><title>a&nbsp;b</title></item></rss>") << false;
        QTest::newRow("latin-1") << QByteArray("<?xml version='1.0' encoding='ISO-8859-1'?>"
                                               "<rss><item><title>caf\xE9</title></item></rss>")
                                 << false;
        QTest::newRow("document type") << QByteArray("<!DOCTYPE rss><rss><item/></rss>") << false;
        // XML 1.0 doesn't allow this character, so the page isn't well-formed; the scanner must
        // notice it and not pass it on as text.
        QTest::newRow("control character")
                << QByteArray("<rss><item><title>a\x01</title></item></rss>") << false;
        QTest::newRow("same attribute twice")
                << QByteArray("<rss><item><enclosure url='a' url='b'/></item></rss>") << false;
        // The one item is complete, but the root is never closed. The scanner must read to the end
        // before it accepts a page.
        QTest::newRow("cut short") << QByteArray("<rss><item><title>a</title></item>") << false;
    }

    // A page using one declared entity a few hundred thousand times would
    // grow past the memory in Qt's readers: it gives no items.
    void pageOfAnEntityBomb()
    {
        // The page is under a megabyte, about 4000 bytes for the entity and 900000 for its uses,
        // yet it would expand to 4000 x 300000 = 1.2 billion characters, or 2.4 GB in a QString.
        const QByteArray page = "<!DOCTYPE rss [<!ENTITY e \"" + QByteArray(4000, 'x') +
                                "\">]><rss><channel><item><title>" + QByteArray("&e;").repeated(300000) +
                                "</title></item></channel></rss>";
        QList<NzbIndexScanner::Item> read;
        // The reader has to fail and leave the list empty. The same text given as a description
        // must yield no cells either.
        QVERIFY(!NzbIndexStreamReader::items(page, &read));
        QVERIFY(read.isEmpty());
        QVERIFY(NzbIndexStreamReader::cells(QString::fromUtf8(page), 10).isEmpty());
    }

    // For pages the scanner accepts, reads the page again with the stream reader and compares item
    // by item. Rows it refuses end after that check.
    void scannerReadsAsQtsReaders()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, fast);
        QList<NzbIndexScanner::Item> scanned;
        QCOMPARE(NzbIndexScanner::scanItems(page, &scanned), fast);
        if (!fast)
            return;
        QList<NzbIndexScanner::Item> read;
        QVERIFY(NzbIndexStreamReader::items(page, &read));
        // The counts must match before the loop takes items of both lists by the same index.
        QCOMPARE(scanned.size(), read.size());
        // The description is passed separately because the scanner leaves it as UTF-8 bytes while
        // the stream reader gives a QString; the caller converts the former first.
        const auto fields = [](const NzbIndexScanner::Item& item, const QString& description) {
            return QStringList{QString::number(item.hasTitle),
                               item.title,
                               QString::number(item.hasDate),
                               item.date,
                               QString::number(item.hasEnclosure),
                               QString::number(item.hasUrl),
                               item.url,
                               QString::number(item.hasDescription),
                               description};
        };
        const auto cells = [](const QList<NzbIndexScanner::Cell>& list) {
            QStringList out;
            for (const NzbIndexScanner::Cell& cell : list)
                out << cell.value + "|" + (cell.hasColor ? cell.color : QString("-"));
            return out;
        };
        for (int i = 0; i < read.size(); ++i) {
            const NzbIndexScanner::Item& a = scanned.at(i);
            const NzbIndexScanner::Item& b = read.at(i);
            // A missing description is a null byte array and an empty one is not null, so the flag
            // and the bytes must agree for both.
            QVERIFY(a.hasDescription == !a.descriptionUtf8.isNull());
            QCOMPARE(fields(a, QString::fromUtf8(a.descriptionUtf8)), fields(b, b.description));
            QList<NzbIndexScanner::Cell> scannedCells;
            // A description the scanner refuses, such as the unclosed one, is passed over here:
            // there is no scanned result to compare.
            if (NzbIndexScanner::scanCells(a.descriptionUtf8, 10, &scannedCells))
                QCOMPARE(cells(scannedCells), cells(NzbIndexStreamReader::cells(b.description, 10)));
        }
        // The records are the same whichever reader read the page.
        NzbIndex client;
        QVERIFY(!client.parseRss(page));
        QCOMPARE(client.results.size(), read.size());
    }

    // The shape without a channel, taken through a whole search this time. Two items are needed:
    // with one, the reader would step into it as it does into a channel.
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
        // The number in the message is Qt's network error code, not the HTTP status: a 503 answer
        // is ServiceUnavailableError, 403. The hit in its body must not be read.
        QTest::newRow("server error") << FakeHttpServer::answer(503, nzbIndexRss({{"a", "b", "", ""}}))
                                      << "Network reply error: 403";
        // An empty body is an error without a message of its own.
        QTest::newRow("empty") << FakeHttpServer::answer(200, QByteArray()) << "";
    }

    void searchFailures()
    {
        QFETCH(FakeHttpServer::Response, response);
        QFETCH(QString, message);
        server.setResponse("/rss/", response);
        NzbIndex client;
        bool answered = false;
        // The error flag is true in all three rows; the separate answered flag makes sure that the
        // client did report an end to the search.
        QVERIFY(search(client, "x", 15, 0, 0, 0, 0, &answered));
        QVERIFY(answered);
        QCOMPARE(client.errorMessage, message);
        QVERIFY(client.results.isEmpty());
    }

    // A page within its size bound can still hold millions of tiny hits,
    // each a record and a table row: one beyond the bound is refused.
    void tooManyHitsAreRefused_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("refused");
        // The bound itself is still allowed: 100000 hits pass and 100001 are refused.
        QTest::newRow("at the bound") << SearchSite::kMaxHits << false;
        QTest::newRow("one more") << SearchSite::kMaxHits + 1 << true;
    }

    void tooManyHitsAreRefused()
    {
        QFETCH(int, count);
        QFETCH(bool, refused);
        QByteArray rss = "<rss><channel><title>t</title>";
        // Empty items are enough, since a record is made for an item without fields too. The
        // channel's title shows that other elements aren't counted as hits.
        for (int i = 0; i < count; ++i)
            rss += "<item/>";
        rss += "</channel></rss>";
        server.setResponse("/rss/", FakeHttpServer::answer(200, rss));
        NzbIndex client;
        bool answered = false;
        QCOMPARE(search(client, "x", 15, 0, 0, 0, 0, &answered), refused);
        QVERIFY(answered);
        QCOMPARE(client.errorMessage,
                 refused ? QStringLiteral("The answer holds more than 100000 results") : QString());
        // A refusal is for the whole page: no first part of the hits is kept.
        QCOMPARE(client.results.size(), refused ? 0 : count);
    }

    // A page of millions of tiny items within its size bound: read, its items
    // took many times its bytes in memory only to be refused for their
    // number. It is refused before it is read.
    void pageOfMillionsOfItemsIsRefusedUnread()
    {
        QByteArray rss = "<rss><channel><title>t</title>";
        // An empty item takes 7 bytes, so 30 MiB hold 4493897 of them, about 45 times the bound.
        rss += QByteArray("<item/>").repeated(30 * 1024 * 1024 / 7);
        rss += "</channel></rss>";
        NzbIndex client;
        struct rusage before;
        // ru_maxrss is a high-water mark that doesn't fall when memory is freed. The page is built
        // before this first reading, so the difference shows what parsing added to the peak.
        QCOMPARE(getrusage(RUSAGE_SELF, &before), 0);
        QVERIFY(client.parseRss(rss));
        struct rusage after;
        QCOMPARE(getrusage(RUSAGE_SELF, &after), 0);
        QCOMPARE(client.errorMessage, QStringLiteral("The answer holds more than 100000 results"));
        QVERIFY(client.results.isEmpty());
        // The most the process held, in KiB: the page (30 MiB) was there before.
        QVERIFY2(after.ru_maxrss - before.ru_maxrss < 100 * 1024,
                 qPrintable(QString::number((after.ru_maxrss - before.ru_maxrss) / 1024) + " MiB more"));
    }

    // What the quick readers refuse (an undeclared entity such as &nbsp;)
    // goes to the document reader, which recursed through a page or a
    // description nested some ten thousand deep until the program's stack
    // ran out: such a text is refused before it is read.
    void deepNestingIsRefused_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("records");
        // Ten times the depth that used up the stack, yet just 700 KB of text, at 7 bytes for an
        // opening and closing pair.
        const int depth = 100000;
        const QByteArray nested = QByteArray("<b>").repeated(depth) + QByteArray("</b>").repeated(depth);
        // The &nbsp; in the title is what makes the quick readers give up, so that the nesting
        // reaches the check in front of the document reader. Here the page itself is too deep, so
        // the search fails without records.
        QTest::newRow("page") << QByteArray("<rss><channel><item><title>a&nbsp;b</title></item>" + nested +
                                            "</channel></rss>")
                              << true << "Failed to parse NzbIndex Rss results" << 0;
        // The nesting is in one hit's description, so this ends without an error and with one
        // record: a description that can't be read costs its own fields, not the page.
        QTest::newRow("description") << nzbIndexRss({{"hit", "Mon", "/nzb/1.nzb",
                                                      "<p>g&nbsp;h" + nested + "</p>"}})
                                     << false << "" << 1;
    }

    void deepNestingIsRefused()
    {
        QFETCH(QByteArray, page);
        QFETCH(bool, error);
        QFETCH(QString, message);
        QFETCH(int, records);
        server.setResponse("/rss/", FakeHttpServer::answer(200, page));
        NzbIndex client;
        bool answered = false;
        QCOMPARE(search(client, "x", 15, 0, 0, 0, 0, &answered), error);
        QVERIFY(answered);
        QCOMPARE(client.errorMessage, message);
        QCOMPARE(client.results.size(), records);
        // The hit stays, without the fields of its description.
        for (const SearchResult* record : qAsConst(client.results)) {
            QCOMPARE(record->subject, QStringLiteral("hit"));
            QCOMPARE(record->nzbUrl, QString::fromLatin1(url("/nzb/1.nzb")));
            QCOMPARE(record->groups, QString());
        }
    }

    // Fetches three NZBs in one call and reads the merged file back with the program's own parser.
    // Subjects, poster and segment counts show that file order and text beyond ASCII survive the
    // merge.
    void threeNzbsMergedInOrder()
    {
        server.setResponse("/n/1.nzb", FakeHttpServer::answer(200, nzb("Caf\xC3\xA9 1", {"a1@x"})));
        server.setResponse("/n/2.nzb", FakeHttpServer::answer(200, nzb("\xE6\x97\xA5 2", {"b1@x", "b2@x"})));
        server.setResponse("/n/3.nzb", FakeHttpServer::answer(200, nzb("three", {"c1@x"})));
        NzbIndex client;
        const QString folder = root.filePath(QStringLiteral("merged"));
        // The log already holds the requests of earlier functions; mid(before) leaves those of
        // this fetch.
        const int before = server.requests().size();
        // The middle address is relative on purpose: it must be resolved like an enclosure and
        // still keep its place between the two absolute ones.
        const QList<QVariant> answer = fetch(
                client,
                {QString::fromLatin1(url("/n/1.nzb")), "/n/2.nzb", QString::fromLatin1(url("/n/3.nzb"))},
                folder);
        QCOMPARE(answer.value(0).toBool(), false);
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/n/1.nzb", "/n/2.nzb", "/n/3.nzb"}));
        QString error;
        // The caller owns the parsed result, hence the unique_ptr. It is null when parsing fails,
        // and the reason is then in error.
        std::unique_ptr<NzbFiles> merged(NzbParser::parseFile(answer.value(1).toString(), error));
        QVERIFY2(merged, qPrintable(error));
        const QList<NzbFile*> files = merged->getFiles();
        QCOMPARE(files.size(), 3);
        QCOMPARE(files.at(0)->getSubject(), QString::fromUtf8("Café 1"));
        QCOMPARE(files.at(1)->getSubject(), QString::fromUtf8("日 2"));
        // The second NZB's file has two segments, and both must be in the merged file.
        QCOMPARE(files.at(1)->segmentsByNumber().size(), 2);
        QCOMPARE(files.at(2)->getSubject(), QStringLiteral("three"));
        QCOMPARE(files.at(0)->getPoster(), QString::fromUtf8("péter@example.invalid"));
    }

    // Each NZB is read on the sites' writer thread, not the window's: while
    // that thread is busy (a slow disk's write), the window goes on and the
    // next address waits for the read; then the chain ends as usual.
    void nzbsReadOffTheWindowsThread()
    {
        server.setResponse("/w/1.nzb", FakeHttpServer::answer(200, nzb("one", {"a@x"})));
        server.setResponse("/w/2.nzb", FakeHttpServer::answer(200, nzb("two", {"b@x"})));
        // The writer thread held by a job of the test's own, shared with it
        // so that it outlives this function whatever happens.
        struct Gate
        {
            // The mutex guards both flags. holding is set by the job once it runs on the writer
            // thread; held stays true until the test lets the job go.
            std::mutex lock;
            std::condition_variable changed;
            bool held = true;
            bool holding = false;
        };
        const auto gate = std::make_shared<Gate>();
        SearchSite::writeAside(nullptr,
                               [gate](QString*) {
                                   // The wait gives the mutex back while it sleeps, so the test
                                   // can lock it to look at holding and to clear held. The ten
                                   // seconds bound the wait, so the writer thread isn't blocked
                                   // for good if nobody opens the gate.
                                   std::unique_lock<std::mutex> guard(gate->lock);
                                   gate->holding = true;
                                   gate->changed.notify_all();
                                   gate->changed.wait_for(guard, std::chrono::seconds(10),
                                                          [&] { return !gate->held; });
                                   return true;
                               },
                               {});
        // Captures the shared pointer by value, so the gate stays alive with it. Calling it twice
        // does no harm: it clears a flag that is already clear.
        const auto open = [gate] {
            std::lock_guard<std::mutex> guard(gate->lock);
            gate->held = false;
            gate->changed.notify_all();
        };
        // A failed QVERIFY or QCOMPARE returns from the function at once; this guard opens the
        // gate on those ways out too.
        const auto openAtTheEnd = qScopeGuard(open);
        {
            // Waits until the job really occupies the writer thread. Otherwise the check below
            // could run while that thread was still free and prove nothing.
            std::unique_lock<std::mutex> guard(gate->lock);
            QVERIFY(gate->changed.wait_for(guard, std::chrono::seconds(10), [&] { return gate->holding; }));
        }
        NzbIndex client;
        // The spy must be connected before the fetch starts so that it can't miss the signal.
        QSignalSpy fetched(&client, &NzbIndex::signalNzbDownloaded);
        const int before = server.requests().size();
        // Called directly and not through fetch(), which would wait for the end of the chain; here
        // the gate has to be opened in the middle of it.
        client.getNzb({"/w/1.nzb", "/w/2.nzb"}, root.filePath(QStringLiteral("aside")),
                      QStringLiteral("merged.nzb"));
        // Runs the event loop until the first address has been asked for, which must happen
        // although the writer thread is held.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().mid(before), QList<QByteArray>{"/w/1.nzb"},
                                  SearchSiteTest::kWaitMs);
        // Time for a second request to show up if the client wrongly went on before the first NZB
        // was read. The event loop keeps running meanwhile.
        QTest::qWait(400);
        // Copied before the gate opens, because the second request may follow as soon as the
        // writer thread is free.
        const QList<QByteArray> whileHeld = server.requests().mid(before);
        open();
        QCOMPARE(whileHeld, QList<QByteArray>{"/w/1.nzb"});
        QVERIFY(fetched.wait(SearchSiteTest::kWaitMs));
        QCOMPARE(fetched.first().at(0).toBool(), false);
        // Once the thread is free the chain goes on by itself, and the second address is asked for
        // exactly once.
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/w/1.nzb", "/w/2.nzb"}));
        QString error;
        std::unique_ptr<NzbFiles> merged(NzbParser::parseFile(fetched.first().at(1).toString(), error));
        QVERIFY2(merged, qPrintable(error));
        QCOMPARE(merged->getFiles().size(), 2);
    }

    void malformedSecondNzbStopsTheChain_data()
    {
        QTest::addColumn<QByteArray>("second");
        // The elements are never closed, so this one fails as XML; the other row is well-formed
        // and must fail for having no file in it.
        QTest::newRow("malformed") << QByteArray("<nzb><file subject=\"x\"><segments>");
        // A site's error told as a document of its own: nothing of that hit
        // would be in the merged NZB, and the fetch told a success.
        QTest::newRow("no file in it") << QByteArray("<?xml version=\"1.0\"?>\n<error>not found</error>\n");
    }

    // The first NZB is good, the second isn't: the fetch must end in an error, leave the third
    // address unasked and keep nothing of the first.
    void malformedSecondNzbStopsTheChain()
    {
        QFETCH(QByteArray, second);
        server.setResponse("/m/1.nzb", FakeHttpServer::answer(200, nzb("one", {"a@x"})));
        server.setResponse("/m/2.nzb", FakeHttpServer::answer(200, second));
        server.setResponse("/m/3.nzb", FakeHttpServer::answer(200, nzb("three", {"c@x"})));
        NzbIndex client;
        const QString folder = root.filePath(QStringLiteral("malformed"));
        const int before = server.requests().size();
        const QList<QVariant> answer = fetch(client, {"/m/1.nzb", "/m/2.nzb", "/m/3.nzb"}, folder);
        QCOMPARE(answer.value(0).toBool(), true);
        QCOMPARE(answer.value(1).toString(), QString());
        QCOMPARE(client.errorMessage, QStringLiteral("A problem occured while parsing the NZB"));
        QCOMPARE(server.requests().mid(before), (QList<QByteArray>{"/m/1.nzb", "/m/2.nzb"}));
        // Hidden files are listed as well, so a leftover whose name begins with a dot would be
        // found. The folder is this function's own, so files of other functions don't count.
        QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void fetchFailures_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        // The folder is a single blank, which is refused like an empty path.
        QTest::newRow("blank folder") << QStringList{"/n/1.nzb"} << " "
                                      << "Wrong path  : cannot download NZB file";
        // No answer is set for this path. The number is Qt's ContentNotFoundError, 203, and not an
        // HTTP status.
        QTest::newRow("not found") << QStringList{"/missing.nzb"} << "f"
                                   << "Network reply error: 203";
        QTest::newRow("empty answer") << QStringList{"/empty.nzb"} << "f"
                                      << "Request suceeded but no NZB returned";
        // 301 is Qt's ProtocolUnknownError: an address that is neither http nor https fails like a
        // network error, and the local file isn't read.
        QTest::newRow("file address") << QStringList{"file:///etc/passwd"} << "f"
                                      << "Network reply error: 301";
        QTest::newRow("nothing checked") << QStringList{} << "f"
                                         << "No selected result.";
        // A hit the page gave no NZB address names nothing to fetch: not the
        // site's search page, read as an NZB without files.
        QTest::newRow("hit without an address") << QStringList{""} << "f"
                                                << "Network reply error: 301";
        // The first address answers with a good NZB, yet one blank address among them fails the
        // whole fetch, and the folder must be empty afterwards.
        QTest::newRow("one hit without an address") << QStringList{"/n/ok.nzb", " "} << "f"
                                                    << "Network reply error: 301";
        // Data keeps arriving, so a limit on silence alone wouldn't end this; the deadline covers
        // the whole answer. The "1 seconds" is the 1000 ms set on the client below.
        QTest::newRow("a byte now and then") << QStringList{"/trickle.nzb"} << "f"
                                             << "Network reply error: the answer took longer than 1 seconds";
    }

    void fetchFailures()
    {
        QFETCH(QStringList, urls);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        server.setResponse("/empty.nzb", FakeHttpServer::answer(200, QByteArray()));
        FakeHttpServer::Response trickle = FakeHttpServer::answer(200, nzb("s", {"a@b"}));
        trickle.mode = FakeHttpServer::Response::Trickle;
        server.setResponse("/trickle.nzb", trickle);
        server.setResponse("/n/ok.nzb", FakeHttpServer::answer(200, nzb("ok", {"o@x"})));
        // If an empty address were resolved against the search address, it would reach this page
        // and get a good answer; the row's message would then differ from the expected 301.
        server.setResponse("/rss/", FakeHttpServer::answer(
                                            200, nzbIndexRss({{"hit", "Mon", QByteArray(), QByteArray()}})));
        NzbIndex client;
        // Shortens the deadline so that the slow answer fails after a second. It must be set
        // before the fetch starts.
        client.replyDeadlineMs = 1000;
        // A blank folder is passed on as it is: joined to the root it would become a usable path,
        // and the refusal wouldn't be tested.
        const QString path = folder.trimmed().isEmpty() ? folder : root.filePath(folder);
        const QList<QVariant> answer = fetch(client, urls, path);
        QCOMPARE(answer.value(0).toBool(), true);
        QCOMPARE(answer.value(1).toString(), QString());
        QCOMPARE(client.errorMessage, message);
        // The rows share the folder "f", so a file left behind by one of them would make this
        // fail. A folder that was never created lists as empty too.
        QCOMPARE(QDir(path).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

// Runs the class with a QCoreApplication: the network and signals need an event loop, but no
// display. The generated moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestNzbIndex)
#include "tst_nzbindex.moc"
