/*
 * Holds two ways of reading a feed against each other: a body goes through readItems and
 * readItemsStreamed, and both results are flattened to text and compared. A table of hand-written
 * bodies also fixes whether the scanner accepts each one and how many items come out, and ten
 * thousand randomly edited bodies look for cases the table misses. Separate tests cover entity
 * bombs and the recoding of a body by the charset in its content type. The helpers free the items
 * once they are text, so nothing is carried from one read to the next.
 */
#include <QRandomGenerator>
#include <QtTest>

#include "rss/RssFeedReader.h"
#include "rss/RssFeedScanner.h"
#include "rss/RssItemCollector.h"
#include "rss/RssResult.h"

// The feed reader reads ordinary feeds with its own scanner and everything
// else with the XML stream reader; both must give the same items and the
// same error for every document.
class TestRssFeedReader : public QObject
{
    Q_OBJECT

    // What a read gave, as text: the error, then one line per item.
    static QString outcome(const QString& error, const QList<RssResult*>& items, int rssId)
    {
        // The fields are joined in a fixed order, so two outcomes are equal only when the error,
        // the number and order of items and all five fields agree.
        QString out = QStringLiteral("error=") + error;
        for (const RssResult* r : items) {
            out += QStringLiteral("\n[%1|%2|%3|%4|%5]")
                           .arg(r->title, r->link, r->pubDate, r->guid, r->description);
            // The mark is added only on a wrong feed id, so it makes the text differ without
            // lengthening the normal case.
            if (r->rssId != rssId)
                out += QStringLiteral(" wrong feed");
        }
        return out;
    }

    // Takes the normal route, where readItems itself picks the scanner or the stream reader; the
    // feed id 5 is the same in all helpers, so outcomes compare directly.
    static QString read(const QByteArray& body)
    {
        QList<RssResult*> items;
        const QString error = RssFeedReader::readItems(body, 5, &items);
        const QString out = outcome(error, items, 5);
        qDeleteAll(items);
        return out;
    }

    // Forces the stream reader even for bodies the scanner could take, which makes it the
    // reference for read(). The count is written before the items are freed.
    static QString readStreamed(const QByteArray& body, int* count = nullptr)
    {
        QList<RssResult*> items;
        const QString error = RssFeedReader::readItemsStreamed(body, 5, QDateTime::currentDateTime(), &items);
        const QString out = outcome(error, items, 5);
        if (count)
            *count = items.size();
        qDeleteAll(items);
        return out;
    }

    // Calls the scanner alone, since the result of readItems does not tell which path produced it.
    // Only the verdict is used; the collected items are ignored.
    static bool scanned(const QByteArray& body)
    {
        RssItemCollector items(5, QDateTime::currentDateTime());
        return RssFeedScanner::scan(body, &items);
    }

private slots:
    // A feed whose title uses one declared entity a few hundred thousand
    // times would grow to gigabytes in the document reader: it is refused.
    void channelTitleOfAnEntityBomb()
    {
        // The body is about 900 KB, but 300000 uses of a 4000 character entity expand to 1.2
        // billion characters, or 2.4 GB as UTF-16.
        const QByteArray body = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" +
                                QByteArray(4000, 'x') + "\">]><rss><channel><title>" +
                                QByteArray("&e;").repeated(300000) + "</title></channel></rss>";
        QString title;
        QVERIFY(!RssFeedReader::channelTitle(body, &title));
        // A refused feed must leave no partial title behind.
        QVERIFY(title.isEmpty());
        // The same feed without the declaration still gives its title.
        QVERIFY(RssFeedReader::channelTitle("<rss><channel><title>Plain</title></channel></rss>", &title));
        QCOMPARE(title, QStringLiteral("Plain"));
    }

    // Items of a feed that uses one declared entity a few hundred thousand
    // times: the feed ends as an error, nothing is stored.
    void itemsOfAnEntityBomb()
    {
        // The bomb now sits inside an item that is properly closed, so an empty list shows that
        // the item was dropped and not merely left unfinished.
        const QByteArray body = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" +
                                QByteArray(4000, 'x') + "\">]><rss><channel><item><title>" +
                                QByteArray("&e;").repeated(300000) +
                                "</title><link>l</link></item></channel></rss>";
        QList<RssResult*> items;
        const QString error = RssFeedReader::readItems(body, 5, &items);
        QVERIFY(!error.isEmpty());
        QVERIFY(items.isEmpty());
        // Both read paths refuse it alike.
        QList<RssResult*> streamed;
        // The error texts have to be equal, not just both non-empty.
        QCOMPARE(RssFeedReader::readItemsStreamed(body, 5, QDateTime::currentDateTime(), &streamed), error);
        QVERIFY(streamed.isEmpty());
    }

    // In each row, fast is the scanner's expected verdict and items the count the stream reader
    // must give. A false verdict does not mean a bad feed: some of those rows still give an item,
    // because the stream reader handles what the scanner declines.
    void sameItemsAsTheStreamReader_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fast");  // whether the scanner reads it
        QTest::addColumn<int>("items");

        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>";
        const QByteArray tail = "</channel></rss>\n";
        // The spelled-out return type makes the lambda return finished bytes even where
        // QStringBuilder turns + into a lazy expression that refers to its operands.
        auto feed = [&](const QByteArray& items) -> QByteArray { return head + items + tail; };
        const QByteArray item =
                "<item><title>T</title><link>http://127.0.0.1/1</link><guid>g1</guid>"
                "<pubDate>Sun, 13 Dec 2026 10:00:00 GMT</pubDate><description>D</description></item>";

        // Both copies carry the guid g1 and both are counted: the reader does not drop duplicates.
        QTest::newRow("plain") << feed(item + item) << true << 2;
        QTest::newRow("no declaration")
                << QByteArray("<rss><channel>" + item + "</channel></rss>") << true << 1;
        // Blanks may precede the root when there is no declaration; the row "declaration after
        // space" is the counterpart that fails.
        QTest::newRow("space before the root") << QByteArray("\n  <rss>" + item + "</rss>") << true << 1;
        QTest::newRow("single quotes, standalone")
                << QByteArray("<?xml version='1.0' encoding='utf-8' standalone='yes' ?><rss>" + item +
                              "</rss>")
                << true << 1;
        QTest::newRow("version only")
                << QByteArray("<?xml version=\"1.0\"?><rss>" + item + "</rss>") << true << 1;
        // No items is a success for the scanner as long as the document is well formed.
        QTest::newRow("no item, well formed") << feed("<title>Only a channel</title>") << true << 0;
        QTest::newRow("entities")
                << feed("<item><title>a &amp; b &lt;i&gt; &quot;q&quot; &apos;s&apos;</title>"
                        "<description>&lt;p&gt;Size: 5 MB&lt;/p&gt;</description></item>")
                << true << 1;
        // Covers decimal, hex and zero-padded references: &#65; is A, &#x42; is B, &#0067; is C.
        // &#x1F600; lies above U+FFFF and needs two UTF-16 units.
        QTest::newRow("character references")
                << feed("<item><title>&#65;&#x42;&#x00e9;&#0067; &#x1F600;</title></item>") << true << 1;
        QTest::newRow("reference is never white space") << feed("<item><title>&#32;</title><link> &#x20; "
                                                                "</link></item>")
                                                        << true << 1;
        // Unlike the row above, these blanks are literal characters and not references.
        QTest::newRow("white space text skipped")
                << feed("<item><title> \n\t</title><title>x</title>\n  </item>") << true << 1;
        QTest::newRow("text after a closed field goes to it")
                << feed("<item><title>a</title>b<x/>c<link>l</link> tail </item>") << true << 1;
        QTest::newRow("fields outside items are dropped")
                << feed("<title>chan</title><item><guid>g</guid></item><title>late</title>") << true << 1;
        // The inner item opens before the outer one is closed, yet the two count separately, and
        // the link comes after the inner end tag.
        QTest::newRow("nested items") << feed("<item><title>outer</title><item><title>inner</title></item>"
                                              "<link>after</link></item>")
                                      << true << 2;
        // Case is ignored when matching field names, but a start tag and its end tag must still
        // agree, as "mismatched case" shows.
        QTest::newRow("names in any case")
                << feed("<ITEM><Title>t</Title><PUBDATE>p</PUBDATE></ITEM>") << true << 1;
        QTest::newRow("empty elements")
                << feed("<item><title/><guid isPermaLink=\"false\"/></item>") << true << 1;
        // XML turns \r\n and a lone \r into \n, so the title reads a\nb\nc\n. The link holds
        // nothing but a line end.
        QTest::newRow("line ends") << feed("<item><title>a\r\nb\rc\r</title><link>\r\n</link></item>") << true
                                   << 1;
        // A return written as &#13; escapes that rule: it stays a \r and does not merge with the
        // \n after it.
        QTest::newRow("return by reference kept")
                << feed("<item><title>a&#13;\nb</title></item>") << true << 1;
        // Inside CDATA nothing is decoded, so &amp; stays five characters, while the text around
        // the section belongs to the same title.
        QTest::newRow("cdata") << feed("<item><title>a<![CDATA[ <b>&amp;</b> ]]>c</title>"
                                       "<description><![CDATA[ ]]></description></item>")
                               << true << 1;
        QTest::newRow("cdata line ends")
                << feed("<item><title><![CDATA[a\r\nb\rc]]></title></item>") << true << 1;
        QTest::newRow("white space beside cdata")
                << feed("<item><title>\n  <![CDATA[x]]>\n  </title></item>") << true << 1;
        QTest::newRow("comments split texts") << feed("<!-- c --><item><title>a<!-- x -->b</title>"
                                                      "<link> <!-- y --> </link></item>")
                                              << true << 1;
        QTest::newRow("comment after the root")
                << QByteArray("<rss>" + item + "</rss>\n<!-- end -->\n") << true << 1;
        QTest::newRow("attributes")
                << feed("<item a=\"1\" b = '2' c=\"&lt;&#65;\" d='\"'><title x=''>t</title>"
                        "</item>")
                << true << 1;
        // Elements are checked against the prefixes in scope, here declared on the root. The
        // prefix xml in xml:lang is built in and needs no declaration.
        QTest::newRow("declared prefixes")
                << QByteArray(
                           "<rss xmlns:atom=\"http://www.w3.org/2005/Atom\" "
                           "xmlns:media=\"http://127.0.0.1/m\">"
                           "<channel><atom:link href=\"x\" rel=\"self\"/><item><media:title>m</media:title>"
                           "<title xml:lang=\"en\">t</title></item></channel></rss>")
                << true << 1;
        // A declaration counts for the very element that carries it, its name and other attributes
        // included, so the prefix can only be resolved after all attributes are read.
        QTest::newRow("prefix declared on the element")
                << feed("<item><n:guid xmlns:n=\"http://127.0.0.1/n\" n:a=\"1\">g</n:guid></item>") << true
                << 1;
        QTest::newRow("default namespace")
                << QByteArray(
                           "<feed xmlns=\"http://www.w3.org/2005/Atom\"><item><title>t</title></item></feed>")
                << true << 1;
        // Sequences of two, three and four bytes.
        QTest::newRow("utf-8 text")
                << feed("<item><title>Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80</title></item>") << true << 1;
        QTest::newRow("end tag with space") << feed("<item ><title >t</title\n></item >") << true << 1;
        // A lone > and a ]] not followed by > are allowed in text; only the full ]]> is refused,
        // as in "cdata end in text".
        QTest::newRow("greater-than in text") << feed("<item><title>a > b ]] c</title></item>") << true << 1;
        QTest::newRow("names with dots and dashes")
                << feed("<item><a.b-c_d>x</a.b-c_d><title>t</title></item>") << true << 1;

        // Left to the stream reader: it gives the same as before, items or error.
        QTest::newRow("empty") << QByteArray() << false << 0;
        // The byte \xe9 is é in ISO-8859-1 but broken UTF-8, so the declared encoding has to be
        // followed.
        QTest::newRow("latin-1 declared")
                << QByteArray(
                           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><item><title>Caf\xe9</title>"
                           "</item></rss>")
                << false << 1;
        QTest::newRow("doctype") << QByteArray("<!DOCTYPE rss><rss>" + item + "</rss>") << false << 1;
        // XML predefines only amp, lt, gt, quot and apos; nbsp comes from HTML and would need a
        // declaration.
        QTest::newRow("unknown entity") << feed("<item><title>a&nbsp;b</title></item>") << false << 0;
        QTest::newRow("bad character reference") << feed("<item><title>&#0;</title></item>") << false << 0;
        QTest::newRow("upper-case hex reference") << feed("<item><title>&#X41;</title></item>") << false << 0;
        // Input that merely stops keeps the item already finished. The next row has a finished
        // item too, but its mismatched tag is an error that discards everything.
        QTest::newRow("truncated") << QByteArray(head + item + "<item><title>cut") << false << 1;
        QTest::newRow("malformed") << feed(item + "<item><title>x</link></item>") << false << 0;
        QTest::newRow("mismatched case") << feed("<item><title>x</TITLE></item>") << false << 0;
        QTest::newRow("extra content") << QByteArray("<rss>" + item + "</rss>junk") << false << 0;
        QTest::newRow("two roots") << QByteArray("<rss>" + item + "</rss><rss/>") << false << 0;
        QTest::newRow("text before the root") << QByteArray("x<rss>" + item + "</rss>") << false << 0;
        QTest::newRow("cdata end in text") << feed("<item><title>a]]>b</title></item>") << false << 0;
        QTest::newRow("unclosed cdata") << feed("<item><title><![CDATA[abc</title></item>") << false << 0;
        QTest::newRow("double dash in comment") << feed("<!-- a -- b -->" + item) << false << 0;
        // mid(6) cuts the six characters of "<item>" so that a start tag with attributes can take
        // their place.
        QTest::newRow("attributes without space") << feed("<item a='1'b='2'>" + item.mid(6)) << false << 0;
        QTest::newRow("attribute twice") << feed("<item a='1' a='2'>" + item.mid(6)) << false << 0;
        QTest::newRow("less-than in attribute") << feed("<item a='<'>" + item.mid(6)) << false << 0;
        QTest::newRow("undeclared prefix") << feed("<item><p:title>x</p:title></item>") << false << 0;
        // Namespaces in XML 1.0 allows an empty value only for the default namespace, not for a
        // prefix.
        QTest::newRow("empty prefix declaration")
                << feed("<item xmlns:p=''><title>x</title></item>") << false << 0;
        // The declaration ends with the element a, so its sibling can no longer use p.
        QTest::newRow("prefix out of scope")
                << feed("<item><a xmlns:p='u'/><p:title>x</p:title></item>") << false << 0;
        QTest::newRow("control character") << feed("<item><title>a\x01</title></item>") << false << 0;
        // \xc3 opens a two-byte sequence, but \x28 is a plain "(" and not a continuation byte.
        QTest::newRow("invalid utf-8") << feed("<item><title>a\xc3\x28</title></item>") << false << 0;
        // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 may not
        // encode. The next row is well-formed UTF-8 for U+FFFE, a character XML excludes.
        QTest::newRow("surrogate in utf-8") << feed("<item><title>\xed\xa0\x80</title></item>") << false << 0;
        QTest::newRow("non-character") << feed("<item><title>\xef\xbf\xbe</title></item>") << false << 0;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf<rss>" + item + "</rss>") << false << 1;
        QTest::newRow("xml 1.1") << QByteArray("<?xml version=\"1.1\"?><rss>" + item + "</rss>") << false
                                 << 0;
        QTest::newRow("declaration after space")
                << QByteArray(" <?xml version=\"1.0\"?><rss>" + item + "</rss>") << false << 0;
        // A processing instruction is legal, so the item is still read, only by the slower path.
        QTest::newRow("instruction") << feed("<?x y?>" + item) << false << 1;
        QTest::newRow("name in another script")
                << feed("<item><t\xc3\xa9>x</t\xc3\xa9><title>t</title></item>") << false << 1;
        // The br is never closed, so the p end tag does not match; a web page served in place of a
        // feed yields no items.
        QTest::newRow("html page") << QByteArray("<html><body><p>Hello<br></p></body></html>") << false << 0;
    }

    // The verdict comes first, so a body that changes path fails there even when the items still
    // agree. Field texts are held against the stream reader's, and only the item count against the
    // table.
    void sameItemsAsTheStreamReader()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, fast);
        QFETCH(int, items);
        QCOMPARE(scanned(body), fast);
        int count = -1;
        const QString streamed = readStreamed(body, &count);
        QCOMPARE(read(body), streamed);
        QCOMPARE(count, items);
    }

    // Random edits of small feeds, each read both ways: the same outcome
    // every time, and the scanner takes a fair share of them.
    void mutatedFeedsReadTheSame()
    {
        // Both seeds are well formed, so failures come from the edits. The first brings a prefix,
        // an entity, CDATA and a comment, the second carriage returns, a character reference and
        // text outside any field.
        const QList<QByteArray> seeds = {
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss xmlns:a=\"u\"><channel><title>c</title>"
                "<item><title>a &amp; b</title><link>l</link><a:guid x='1'>g</a:guid>"
                "<description><![CDATA[<p>d</p>]]></description><!-- c --></item>\n<item><title/></item>"
                "</channel></rss>\n",
                "<rss><item><title>\r\n "
                "x&#65;\r</title><pubDate>p</pubDate></item><item>t<title>u</title>v</item>"
                "</rss>",
        };
        // Whole tokens tend to keep a feed readable, while halves such as "<!--" or a lone \xc3
        // break it. The prefix a: is declared in the first seed only.
        const QList<QByteArray> pieces = {"<",
                                          ">",
                                          "&",
                                          "&amp;",
                                          "&#13;",
                                          "&#x20;",
                                          "]]>",
                                          "\r",
                                          " ",
                                          "/",
                                          "<![CDATA[",
                                          "]]",
                                          "<!--",
                                          "-->",
                                          "--",
                                          ":",
                                          "'",
                                          "\"",
                                          "=",
                                          "<item>",
                                          "</item>",
                                          "<title>",
                                          "</title>",
                                          "a:",
                                          "xmlns:b='v' ",
                                          "\xc3\xa9",
                                          "\xc3",
                                          "\x01",
                                          "<?",
                                          "?>",
                                          "<!",
                                          "<x/>",
                                          "<title>y</title>",
                                          "<![CDATA[z]]>",
                                          "<!-- k -->"};
        // The fixed seed gives the same edits on every run, so a difference can be reproduced.
        QRandomGenerator random(2026);
        int differences = 0;
        int fast = 0;
        const int rounds = 10000;
        for (int round = 0; round < rounds; ++round) {
            QByteArray body = seeds.at(round % seeds.size());
            const int edits = 1 + random.bounded(3);
            for (int e = 0; e < edits; ++e) {
                // The + 1 lets an insert land at the very end, and gives a valid range of one
                // position when an earlier edit has emptied the body.
                const int at = random.bounded(body.size() + 1);
                switch (random.bounded(3)) {
                case 0:
                    body.insert(at, pieces.at(random.bounded(pieces.size())));
                    break;
                case 1:
                    // Removes one to four bytes, which can split a tag or a UTF-8 sequence.
                    // QByteArray stops at the end of the data, so a position near or at the end is
                    // fine.
                    body.remove(at, 1 + random.bounded(4));
                    break;
                default:
                    // Cuts to a length between at and the present size: with 100 bytes and at 40,
                    // 40 to 100 remain. This favours long remainders over tiny ones.
                    body.truncate(at + random.bounded(body.size() - at + 1));
                    break;
                }
            }
            fast += scanned(body) ? 1 : 0;
            const QString a = read(body);
            const QString b = readStreamed(body);
            // Every difference is counted but only the first five are printed. Percent encoding
            // keeps the markup legible and shows control bytes and broken UTF-8 exactly.
            if (a != b && ++differences <= 5)
                qWarning().noquote() << "differs:" << body.toPercentEncoding("<>/=\"' ") << "\n"
                                     << a << "\n"
                                     << b;
        }
        QCOMPARE(differences, 0);
        // More than 200 of the 10000 bodies must pass the scanner. If nearly all were declined,
        // both reads would use the stream reader and their agreement would prove little.
        QVERIFY2(fast > rounds / 50, qPrintable(QString::number(fast)));
    }

    // Rows where body and read are equal state that the bytes must come through untouched; in the
    // others \xe9 must become \xc3\xa9.
    void serverCharset_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("read");  // the bytes the XML readers get
        const QByteArray latin1("<rss><title>Caf\xe9</title></rss>");
        const QByteArray utf8("<rss><title>Caf\xc3\xa9</title></rss>");
        QTest::newRow("latin-1") << QByteArray("application/rss+xml; charset=ISO-8859-1") << latin1 << utf8;
        QTest::newRow("quoted, any case") << QByteArray("text/xml;CHARSET=\"iso-8859-1\"") << latin1 << utf8;
        // A declaration that names only the version leaves the question open, so the server's
        // charset still applies.
        QTest::newRow("after a declaration without encoding")
                << QByteArray("text/xml; charset=ISO-8859-1") << "<?xml version=\"1.0\"?>" + latin1
                << "<?xml version=\"1.0\"?>" + utf8;
        QTest::newRow("no charset") << QByteArray("text/xml") << latin1 << latin1;
        // A charset that cannot be resolved counts like none: the bytes stay as they are, though
        // they are not valid UTF-8.
        QTest::newRow("unknown charset") << QByteArray("text/xml; charset=x-none") << latin1 << latin1;
        // Valid UTF-8 outranks the header; recoding it as ISO-8859-1 would turn the one é into two
        // characters.
        QTest::newRow("utf-8 stays") << QByteArray("text/xml; charset=ISO-8859-1") << utf8 << utf8;
        const QByteArray declared("<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>" + latin1);
        QTest::newRow("the document's own encoding")
                << QByteArray("text/xml; charset=windows-1251") << declared << declared;
        // The mark alone settles the encoding, even though the \xe9 after it is not valid UTF-8.
        const QByteArray marked("\xef\xbb\xbf" + latin1);
        QTest::newRow("byte order mark") << QByteArray("text/xml; charset=ISO-8859-1") << marked << marked;
    }

    // A document that names no encoding and is not UTF-8 reads in the
    // charset its server names; what the document says of itself comes
    // first.
    void serverCharset()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // This local hides the helper read() within the test; it holds the expected bytes.
        QFETCH(QByteArray, read);
        QCOMPARE(RssFeedReader::inCharset(body, RssFeedReader::charsetOf(contentType)), read);
    }
};

// Starts the test with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(TestRssFeedReader)
#include "tst_rssfeedreader.moc"
