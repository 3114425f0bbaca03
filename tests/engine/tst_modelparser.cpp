// The NZB reader and writer: a table of documents, password file names,
// byte-exact non-ASCII texts through read and write, the writer's output.
#include "engine/NzbBuilder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbSegment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One line per file: subject|poster|date|groups|number:bytes:id,...
QString summary(const NzbFiles* nzb)
{
    // A file without groups or segments still gets all its separators: "deep||||" is five fields
    // with the last four empty. An NZB without files gives an empty text.
    QStringList lines;
    for (const NzbFile* f : nzb->files) {
        QStringList segs;
        // The expected texts count on ascending numbers here. An id and its alternatives share one
        // entry, so number 4 listed as "first" with 1 byte and "second" with 2 shows as
        // 4:1:first/second, and the later size does not appear.
        for (const NzbSegment* s : f->getOrderedSegments())
            segs << s->getNumber() + ':' + s->getBytes() + ':' +
                            QStringList(QStringList{s->getMessageId()} + s->alternativeIds).join('/');
        // Joining makes a null text and an empty one look alike, so tests that must tell them
        // apart compare NzbRecordCodec images instead.
        lines << QStringList(
                         {f->getSubject(), f->getPoster(), f->getDate(), f->groups.join(','), segs.join(',')})
                         .join('|');
    }
    return lines.join('\n');
}

// Each call starts from an empty array, so two results can be compared byte for byte.
QByteArray write(const NzbFiles* nzb)
{
    QByteArray out;
    nzb->writeNzb(&out);
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, the
// partner runs first and the slot then runs once per row. QFETCH finds a column by its name and
// type, so a column renamed or retyped in the table must be changed in the test as well.
class TestModelParser : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void fastReaderAgrees_data();
    void fastReaderAgrees();
    void passwordNames_data();
    void passwordNames();
    void parseFileMissing();
    void nonAsciiRoundTrip_data();
    void nonAsciiRoundTrip();
    void writerOutput();
    void writerEscapes();
    void addFileCopy();
    void addFileCopyKeepsRepeatedEntries();
    void repeatedFileIsReadOnce_data();
    void repeatedFileIsReadOnce();
    void regressionInputs();
};

// Each row goes through both readers and, when accepted, through the writer and back. A new row
// must therefore have a summary that survives being written and read again.
void TestModelParser::documents_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");  // the summary, or the error text
    // The two refusals are kept apart: this text is for a document that cannot be read as XML, the
    // next for a readable one whose file elements were all dropped. Both are compared literally,
    // so a reworded message in the parser must be changed here too.
    const QString malformed = QStringLiteral("NZB contains error(s)");
    const QString allDropped = QStringLiteral("No file of the NZB has its groups followed by its segments");

    // The blanks around the subject are trimmed, while those around the id in " id2@x " stay. The
    // segments are listed as 2, 1 and must come out as 1, 2. The title in the head has no place in
    // the summary.
    QTest::newRow("plain")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\"><head><meta "
                          "type=\"title\">t</meta></head>"
                          "<file poster=\"me &lt;me@x&gt;\" date=\"1700000000\" subject=\"  a "
                          "&quot;b.rar&quot; \">"
                          "<groups><group>alt.a</group><group>alt.b</group></groups>"
                          "<segments><segment bytes=\"100\" number=\"2\"> id2@x </segment>"
                          "<segment bytes=\"50\" number=\"1\">id1@x</segment></segments></file></nzb>")
            << true << "a \"b.rar\"|me <me@x>|1700000000|alt.a,alt.b|1:50:id1@x,2:100: id2@x ";

    // A byte-order mark ahead of a document that holds Latin-1 bytes all the
    // same: the mark goes, the bytes are read one character each.
    QTest::newRow("byte-order mark, Latin-1 bytes")
            << QByteArray("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"utf-8\"?><nzb><file subject=\"caf\xe9\">"
                          "<groups><group>g</group></groups><segments><segment bytes=\"1\" "
                          "number=\"1\">m@x</segment></segments></file></nzb>")
            << true << QString::fromLatin1("caf\xe9|||g|1:1:m@x");
    // The mark alone points to UTF-8, but 0xE9 followed by a quote is no valid UTF-8 sequence. The
    // result must be the same as with a declaration: one character, U+00E9.
    QTest::newRow("byte-order mark, Latin-1 bytes, no declaration")
            << QByteArray("\xef\xbb\xbf<nzb><file subject=\"caf\xe9\"><groups><group>g</group></groups>"
                          "<segments><segment bytes=\"1\" number=\"1\">m@x</segment></segments></file></nzb>")
            << true << QString::fromLatin1("caf\xe9|||g|1:1:m@x");

    // Element and attribute names are matched whatever their case. Each start tag and its end tag
    // still agree in case, because XML itself compares them exactly.
    QTest::newRow("names in any case")
            << QByteArray("<NZB><FILE Poster=\"p\" DATE=\"5\" subject=\"s\"><Groups><GROUP>g</GROUP></Groups>"
                          "<SEGMENTS><Segment Bytes=\"7\" NUMBER=\"3\">m</Segment></SEGMENTS></FILE></NZB>")
            << true << "s|p|5|g|3:7:m";

    // Only the part after the colon decides what an element or attribute is. The prefix has to be
    // declared, as it is on the root here.
    QTest::newRow("prefixed names") << QByteArray("<n:nzb xmlns:n=\"urn:x\"><n:file "
                                                  "n:subject=\"s\"><n:groups><n:group>g</n:group></n:groups>"
                                                  "<n:segments><n:segment n:number=\"1\" "
                                                  "n:bytes=\"2\">m</n:segment></n:segments></n:file></n:nzb>")
                                    << true << "s|||g|1:2:m";

    // A file is kept only if its groups element comes before its segments. An empty groups element
    // is enough, so "good" stays with an empty groups field.
    QTest::newRow("segments before groups dropped")
            << QByteArray("<nzb><file subject=\"bad\"><segments><segment number=\"1\">x</segment></segments>"
                          "<groups><group>g</group></groups></file>"
                          "<file subject=\"good\"><groups/><segments><segment number=\"1\" "
                          "bytes=\"1\">y</segment></segments></file></nzb>")
            << true << "good||||1:1:y";

    // One file that is kept makes the whole parse succeed, and the dropped one leaves no trace in
    // the error text.
    QTest::newRow("file without segments dropped")
            << QByteArray("<nzb><file subject=\"a\"><groups><group>g</group></groups></file>"
                          "<file subject=\"b\"><groups/><segments><segment number=\"1\" "
                          "bytes=\"1\">y</segment></segments></file></nzb>")
            << true << "b||||1:1:y";
    // Every file dropped: refused, and the reason says why.
    QTest::newRow("only file without segments")
            << QByteArray("<nzb><file subject=\"a\"><groups><group>g</group></groups></file></nzb>") << false
            << allDropped;
    // Both files lack a groups element, and the second shows that an empty segments element does
    // not make up for it.
    QTest::newRow("no file has groups") << QByteArray("<nzb><file subject=\"a\"><segments><segment "
                                                      "number=\"1\">x</segment></segments></file>"
                                                      "<file subject=\"b\"><segments/></file></nzb>")
                                        << false << allDropped;
    // 0xFF never occurs in UTF-8, so the declared encoding cannot be followed. The bytes must
    // still be read before the file is judged, which makes the reason the dropped file and not
    // malformed XML.
    QTest::newRow("all dropped, Latin-1 bytes")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><nzb><file "
                          "subject=\"\xff\"><segments/></file></nzb>")
            << false << allDropped;

    // The later entry for the same number is the first's alternative.
    QTest::newRow("duplicate numbers: the first, then the later")
            << QByteArray("<nzb><file subject=\"s\"><groups/><segments>"
                          "<segment number=\"4\" bytes=\"1\">first</segment><segment number=\"4\" "
                          "bytes=\"2\">second</segment>"
                          "</segments></file></nzb>")
            << true << "s||||4:1:first/second";

    // The four bars close empty subject, poster, date and groups fields, and "::m" is a segment
    // with neither number nor size. Missing attributes are no ground for dropping a file or a
    // segment.
    QTest::newRow("missing attributes are empty")
            << QByteArray(
                       "<nzb><file><groups></groups><segments><segment>m</segment></segments></file></nzb>")
            << true << "||||::m";

    // A document with no file element at all is accepted as an empty NZB. The refusal for dropped
    // files needs at least one file element that was dropped.
    QTest::newRow("root without files") << QByteArray("<nzb><head/></nzb>") << true << "";
    // File elements are found at any depth and under any parent. The empty segments element counts
    // as present, so the file is kept without any segment.
    QTest::newRow("any root name")
            << QByteArray("<list><x><file subject=\"deep\"><groups/><segments/></file></x></list>") << true
            << "deep||||";

    // The file is complete and only the end tag of the root is missing. The whole document is
    // refused all the same, so a caller never gets a partial model.
    QTest::newRow("unclosed at end") << QByteArray("<nzb><file subject=\"s\"><groups/><segments><segment "
                                                   "number=\"1\">m</segment></segments></file>")
                                     << false << malformed;
    QTest::newRow("not xml") << QByteArray("this is not an nzb") << false << malformed;
    QTest::newRow("empty") << QByteArray() << false << malformed;
    // A segment may hold text only. Taking "a" or "ac" as the id would ask for an article the
    // document never named.
    QTest::newRow("element inside segment text")
            << QByteArray("<nzb><file subject=\"s\"><groups/><segments><segment "
                          "number=\"1\">a<b/>c</segment></segments></file></nzb>")
            << false << malformed;
    QTest::newRow("element inside group text")
            << QByteArray("<nzb><file "
                          "subject=\"s\"><groups><group>a<i>b</i></group></groups><segments/></file></nzb>")
            << false << malformed;
    QTest::newRow("mismatched tags") << QByteArray("<nzb><file></nzb></file>") << false << malformed;
}

void TestModelParser::documents()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    // A mark that no parser message uses, so the later comparison can show that a successful parse
    // leaves the caller's error text alone.
    QString error = QStringLiteral("untouched");
    NzbFiles* nzb = NzbParser::parse(doc, error);
    // The fast road and the stream reader agree on every document.
    QString streamError;
    NzbFiles* viaStream = NzbParser::parseWithStreamReader(doc, streamError);
    // Both must be null or both set. The comparison of the images below dereferences both pointers
    // on the strength of this check.
    QCOMPARE(bool(viaStream), bool(nzb));
    if (viaStream)  // the record image tells null from empty texts too
        QCOMPARE(NzbRecordCodec::encode(*viaStream), NzbRecordCodec::encode(*nzb));
    // Only the result of parse() is used from here on. Deleting null is harmless, so the refused
    // rows need no case of their own.
    delete viaStream;
    if (!ok) {
        QVERIFY(!nzb);
        QCOMPARE(error, expected);
        QCOMPARE(streamError, expected);
        return;
    }
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(summary(nzb), expected);
    for (const NzbFile* f : nzb->files) {
        // Parents are reached through back pointers. They must name this very NZB and, for the
        // segments, this very file.
        QCOMPARE(f->getNzbFiles(), nzb);
        for (const NzbSegment* s : f->getOrderedSegments())
            QCOMPARE(s->getNzbFile(), f);
    }
    // What the writer gives reads back to the same model.
    NzbFiles* again = NzbParser::parse(write(nzb), error);
    QVERIFY(again);
    // The summary is that of the first read, so what was trimmed or dropped then must not change
    // again. Alternative ids have to be written out too, or 4:1:first/second would come back as
    // 4:1:first.
    QCOMPARE(summary(again), expected);
    delete again;
    delete nzb;
}

// These rows give only whether a document is accepted, and the models are compared with each
// other. A refused row must fail as malformed, because the test expects that one error text. A
// document whose files are all dropped belongs in documents_data().
void TestModelParser::fastReaderAgrees_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    // A complete file for the rows that are about the markup around it. Since this part is
    // well-formed and would be kept, such a row succeeds or fails by its surroundings alone.
    const QByteArray file = "<file subject=\"s\"><groups><group>g</group></groups><segments>"
                            "<segment bytes=\"1\" number=\"1\">m</segment></segments></file>";
    // Covers the five entities built into XML and decimal and hexadecimal references: &#65; is A
    // and &#x42; is B. &#x1F3AC; lies outside the basic plane and takes two UTF-16 units in a
    // QString. In the segment, "1&#48;" reads as 10 and "&#49;" as 1.
    QTest::newRow("entities")
            << QByteArray("<nzb><file subject=\"a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;&#x1F3AC;\">"
                          "<groups><group>g&amp;h</group></groups><segments>"
                          "<segment bytes=\"1&#48;\" "
                          "number=\"&#49;\">&lt;m&gt;</segment></segments></file></nzb>")
            << true;
    // nbsp is known from HTML but is not built into XML, and nothing in this document declares it.
    QTest::newRow("unknown entity")
            << QByteArray("<nzb><file subject=\"&nbsp;\"><groups/><segments/></file></nzb>") << false;
    // XML 1.0 does not allow the character U+0001, not even when it is written as a reference.
    QTest::newRow("bad reference") << QByteArray(
                                              "<nzb><file subject=\"&#1;\"><groups/><segments/></file></nzb>")
                                   << false;
    QTest::newRow("bare ampersand")
            << QByteArray("<nzb><file subject=\"a & b\"><groups/><segments/></file></nzb>") << false;
    // The comments stand in every kind of place: before, inside and after the root, and within
    // text. In "m<!--y-->n" one id is split into two runs of text that both readers must put
    // together alike.
    QTest::newRow("comments and doctype")
            << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n"
                          "<!-- c --><!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" "
                          "\"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
                          "<nzb><!-- in --><file subject=\"s\"><groups><group>g<!-- x "
                          "--></group></groups><segments>"
                          "<segment bytes=\"1\" "
                          "number=\"1\">m<!--y-->n</segment></segments></file></nzb><!-- after -->\n")
            << true;
    // Groups and segments are written both as an empty pair of tags and as a single empty tag. The
    // record image would show it if one reader gave null where the other gives an empty text.
    QTest::newRow("empty texts") << QByteArray(
                                            "<nzb><file subject=\"\"><groups><group></group><group/></groups>"
                                            "<segments><segment number=\"1\"></segment><segment "
                                            "number=\"2\"/></segments></file></nzb>")
                                 << true;
    // Both readers refuse this document type. The fast one must not skip to the closing quote and
    // accept the well-formed file that follows.
    QTest::newRow("markup in system literal")
            << QByteArray("<!DOCTYPE nzb SYSTEM \"a></b>c\"><nzb>" + file + "</nzb>") << false;
    // XML forbids two dashes in a row inside a comment, so searching for the closing mark alone is
    // not enough.
    QTest::newRow("double dash in comment") << QByteArray("<nzb><!-- a -- b --></nzb>") << false;
    // An entity declared by the document is accepted when it is used once. The row with 300,000
    // uses below shows the other end.
    QTest::newRow("internal subset") << QByteArray("<!DOCTYPE nzb [<!ENTITY e \"x\">]><nzb><file "
                                                   "subject=\"&e;\"><groups/><segments/></file></nzb>")
                                     << true;
    // The line ends between elements are only white space, but the one after "m" lies inside the
    // segment and belongs to its text.
    QTest::newRow("crlf everywhere")
            << QByteArray("<nzb>\r\n<file "
                          "subject=\"s\">\r\n<groups>\r\n<group>g</group>\r\n</groups>\r\n<segments>\r\n"
                          "<segment bytes=\"1\" "
                          "number=\"1\">m\r\n</segment>\r\n</segments>\r\n</file>\r\n</nzb>\r\n")
            << true;
    // XML reads a carriage return, alone or before a line feed, as one line feed, but keeps one
    // written as &#13;. The group thus becomes a, b, c, an empty line and then d, where d and e
    // are parted by a real carriage return.
    QTest::newRow("line ends in text")
            << QByteArray("<nzb><file subject=\"s\"><groups><group>a\r\nb\rc\n\r\nd&#13;e\r</group></groups>"
                          "<segments><segment "
                          "number=\"1\">\r\nm&#13;&#10;\r\r\n</segment></segments></file></nzb>")
            << true;
    // XML fixes the order as version, encoding, standalone. This row keeps to it, and the next one
    // swaps the last two and must be refused.
    QTest::newRow("standalone after encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?><nzb>" + file +
                          "</nzb>")
            << true;
    QTest::newRow("standalone before encoding")
            << QByteArray("<?xml version=\"1.0\" standalone=\"no\" encoding=\"utf-8\"?><nzb>" + file +
                          "</nzb>")
            << false;
    // XML turns a literal tab or line end in an attribute into a space, so this subject reads as
    // "a b  c" with two spaces before the c.
    QTest::newRow("tab in attribute")
            << QByteArray("<nzb><file subject=\"a\tb\n c\"><groups/><segments/></file></nzb>") << true;
    // XML allows either kind of quote, blanks around the equals sign and blanks before the end of
    // a tag. A double quote needs no escape inside single quotes.
    QTest::newRow("single quotes, spaces") << QByteArray("<nzb ><file subject = 's\"q' poster='p' ><groups "
                                                         "></groups ><segments/></file ></nzb >")
                                           << true;
    // A bare greater-than sign is legal in attributes and in text, so a reader cannot find the end
    // of a tag by looking for the first one.
    QTest::newRow("greater-than in text")
            << QByteArray("<nzb><file "
                          "subject=\"a>b\"><groups><group>x>y</group></groups><segments/></file></nzb>")
            << true;
    // The sequence that ends a CDATA section is forbidden in ordinary text, although a
    // greater-than sign alone is not.
    QTest::newRow("cdata end in text")
            << QByteArray("<nzb><file><groups><group>a]]>b</group></groups><segments/></file></nzb>")
            << false;
    // Inside CDATA the less-than sign is plain text, so the group is "a<b" and no tag starts
    // there.
    QTest::newRow("cdata")
            << QByteArray(
                       "<nzb><file><groups><group><![CDATA[a<b]]></group></groups><segments/></file></nzb>")
            << true;
    // Two attributes with exactly the same name make a document malformed, whatever their values
    // are.
    QTest::newRow("duplicate attribute")
            << QByteArray("<nzb><file subject=\"a\" subject=\"b\"><groups/><segments/></file></nzb>")
            << false;
    // To XML these are two different attributes, so the document is well-formed. As names are
    // matched without regard to case, both could be the subject, and the two readers must pick the
    // same one.
    QTest::newRow("same name other case")
            << QByteArray("<nzb><file subject=\"a\" SUBJECT=\"b\"><groups/><segments/></file></nzb>") << true;
    // XML requires white space between attributes even though the closing quote already ends the
    // first value.
    QTest::newRow("no space between attributes")
            << QByteArray("<nzb><file subject=\"a\"poster=\"b\"><groups/><segments/></file></nzb>") << false;
    QTest::newRow("unquoted attribute")
            << QByteArray("<nzb><file subject=a><groups/><segments/></file></nzb>") << false;
    QTest::newRow("less-than in attribute")
            << QByteArray("<nzb><file subject=\"a<b\"><groups/><segments/></file></nzb>") << false;
    // A document has exactly one root, and the rows that follow allow no text before or after it.
    QTest::newRow("two roots") << QByteArray("<nzb/>"
                                             "<nzb/>")
                               << false;
    QTest::newRow("text after root") << QByteArray("<nzb/>x") << false;
    QTest::newRow("text before root") << QByteArray("x<nzb/>") << false;
    // Comments may stand outside the root but cannot replace it.
    QTest::newRow("no root") << QByteArray("<!-- only -->") << false;
    // The declaration counts only at the very start. After a single blank it is a misplaced
    // instruction and the document is malformed.
    QTest::newRow("declaration not first") << QByteArray(" <?xml version=\"1.0\"?><nzb/>") << false;
    QTest::newRow("processing instruction") << QByteArray("<nzb><?pi x?>" + file + "</nzb>") << true;
    QTest::newRow("standalone") << QByteArray("<?xml version=\"1.0\" standalone=\"yes\"?><nzb>" + file +
                                              "</nzb>")
                                << true;
    // The declared version decides this row, since the rest of the document would be accepted.
    QTest::newRow("version 1.1") << QByteArray("<?xml version=\"1.1\"?><nzb>" + file + "</nzb>") << false;
    // 0x80 on its own is not valid UTF-8, and the declared encoding is neither UTF-8 nor Latin-1.
    // The comparison makes sure that both readers settle on the same character.
    QTest::newRow("windows-1252") << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><nzb><file "
                                                "subject=\"\x80\"><groups/><segments/></file></nzb>")
                                  << true;
    QTest::newRow("bom") << QByteArray("\xef\xbb\xbf<nzb>" + file + "</nzb>") << true;
    QTest::newRow("prefixes") << QByteArray("<a:nzb xmlns:a=\"u\"><a:file "
                                            "a:subject=\"s\"><a:groups/><a:segments/></a:file></a:nzb>")
                              << true;
    // Here the prefix is used without being declared. Names must not be matched by their last part
    // before the prefix has been checked.
    QTest::newRow("undeclared prefix") << QByteArray("<a:nzb>" + file + "</a:nzb>") << false;
    // The subject mixes a character that Latin-1 has with the euro sign, which it lacks. The size
    // is U+0663, a digit to Unicode but not an ASCII one, so a reader that tests for digits must
    // treat it as the other does.
    QTest::newRow("utf-8 text")
            << QByteArray(
                       "<nzb><file "
                       "subject=\"\xc3\xa9\xe2\x82\xac\"><groups><group>\xc3\xa9</group></groups><segments>"
                       "<segment bytes=\"\xd9\xa3\" "
                       "number=\"1\">\xc3\xa9@x</segment></segments></file></nzb>")
            << true;
    // Inside the document U+FEFF is text, at the start of a value too.
    QTest::newRow("byte-order mark starting values")
            << QByteArray("<nzb><file subject=\"\xef\xbb\xbf\xef\xbb\xbfs\" "
                          "poster=\"&amp;\xef\xbb\xbfp\"><groups>"
                          "<group>\xef\xbb\xbfg</group></groups><segments><segment bytes=\"\xef\xbb\xbf\" "
                          "number=\"1\">\xef\xbb\xbfm@x</segment></segments></file></nzb>")
            << true;
    QTest::newRow("nul byte") << QByteArray("<nzb><file subject=\"a\0b\">", 23) +
                                         "<groups/><segments/></file></nzb>"
                              << false;
    // XML allows no blank between "</" and the name, but it does allow one after the name, as the
    // next row shows.
    QTest::newRow("end tag space before name") << QByteArray("<nzb></ nzb>") << false;
    QTest::newRow("end tag space after name") << QByteArray("<nzb></nzb >") << true;
    // The slash and the greater-than sign of an empty element form one mark and cannot be parted.
    QTest::newRow("empty element with space") << QByteArray("<nzb/ >") << false;
    // The file sits under 200 unknown elements. It must be found there, and each of the 200 end
    // tags must still be matched.
    QTest::newRow("deep nesting") << QByteArray("<nzb>" + QByteArray("<x>").repeated(200) + file +
                                                QByteArray("</x>").repeated(200) + "</nzb>")
                                  << true;
    // Each use of a declared entity is bounded, not how often one is used: a
    // file of about 1 MB would grow to more than a gigabyte in the stream reader.
    QTest::newRow("entity used 300,000 times")
            << QByteArray("<!DOCTYPE nzb [<!ENTITY e \"" + QByteArray(4000, 'x') +
                          "\">]><nzb><file subject=\"" + QByteArray("&e;").repeated(300000) +
                          "\"><groups><group>g</group></groups><segments>"
                          "<segment bytes=\"1\" number=\"1\">m</segment></segments></file></nzb>")
            << false;
    // The built-in references yield one character each and cannot blow up a document, so 5,000 of
    // them must pass. Any bound on uses has to apply to declared entities only.
    QTest::newRow("many references, no entity declared")
            << QByteArray("<nzb><file subject=\"" + QByteArray("&amp;").repeated(5000) +
                          "\"><groups><group>g</group></groups><segments>"
                          "<segment bytes=\"1\" number=\"1\">m</segment></segments></file></nzb>")
            << true;
    // A document type by itself is no reason to refuse. Nothing is declared here, so nothing can
    // grow.
    QTest::newRow("document type without entities")
            << QByteArray("<!DOCTYPE nzb><nzb>" + file + "</nzb>") << true;
}

void TestModelParser::fastReaderAgrees()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QString error;
    NzbFiles* nzb = NzbParser::parse(doc, error);
    QString streamError;
    NzbFiles* viaStream = NzbParser::parseWithStreamReader(doc, streamError);
    // The stream reader is held to the table as well. Comparing the two readers only with each
    // other would pass a row on which both are wrong.
    QCOMPARE(bool(viaStream), ok);
    QCOMPARE(bool(nzb), ok);
    // The two checks above have shown both pointers to be set when ok is true, which makes the
    // dereferences here valid.
    if (ok)
        QCOMPARE(NzbRecordCodec::encode(*nzb), NzbRecordCodec::encode(*viaStream));
    else
        QCOMPARE(error, QStringLiteral("NZB contains error(s)"));
    delete nzb;
    delete viaStream;
}

void TestModelParser::passwordNames_data()
{
    QTest::addColumn<QString>("name");
    // One flag for two fields: the test expects titleFromFileName and encrypted to be equal to it.
    QTest::addColumn<bool>("carries");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("password");
    // The password is cut out with its braces, the extension goes, and the blank left at the end
    // of the title is trimmed.
    QTest::newRow("braces") << "My Show {{s3cr3t}}.nzb" << true << "My Show"
                            << "s3cr3t";
    QTest::newRow("keyword") << "My Show password=s3cr3t.nzb" << true << "My Show"
                             << "s3cr3t";
    // When both forms occur the braces decide, and the keyword with its value stays in the title
    // as ordinary text.
    QTest::newRow("both, braces win") << "A password=x {{y}}.nzb" << true << "A password=x"
                                      << "y";
    // Without a password the title stays empty. It is not filled from the file name.
    QTest::newRow("plain") << "My Show.nzb" << false << ""
                           << "";
    // The extension is recognised in capitals too, and a password may contain a blank.
    QTest::newRow("upper extension") << "T {{p w}}.NZB" << true << "T"
                                     << "p w";
    QTest::newRow("keyword in capitals") << "T PASSWORD=p.nzb" << true << ""
                                         << "";
    // The last pair of braces holds the password, so an earlier pair stays in the title with its
    // braces.
    QTest::newRow("nested braces") << "a {{b}} c {{d}}.nzb" << true << "a {{b}} c"
                                   << "d";
    // Empty braces hold no password, so the name is treated as a plain one and no title is taken
    // from it.
    QTest::newRow("empty password") << "x{{}}.nzb" << false << ""
                                    << "";
}

void TestModelParser::passwordNames()
{
    QFETCH(QString, name);
    QFETCH(bool, carries);
    QFETCH(QString, title);
    QFETCH(QString, password);
    // A new directory for each row, removed with its contents when the row ends, so files of
    // different rows never meet.
    QTemporaryDir dir;
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The smallest document that parses. Only the name matters here, so the content must not be
    // able to fail.
    f.write("<nzb/>");
    // Closing flushes the buffer. Otherwise parseFile() could find an empty file and refuse it as
    // malformed.
    f.close();
    QString error;
    NzbFiles* nzb = NzbParser::parseFile(f.fileName(), error);
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(nzb->titleFromFileName, carries);
    QCOMPARE(nzb->encrypted, carries);
    QCOMPARE(nzb->title, title);
    QCOMPARE(nzb->password, password);
    delete nzb;
}

// A file that is not there and one that cannot be read as XML are told apart by their error texts.
void TestModelParser::parseFileMissing()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY(!NzbParser::parseFile(dir.filePath("none.nzb"), error));
    QCOMPARE(error, QStringLiteral("File does not exist"));
    QFile bad(dir.filePath("bad.nzb"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("<nzb><file>");
    bad.close();
    // The error text still holds the message of the first failure, so the next check also shows
    // that a new failure replaces it.
    QVERIFY(!NzbParser::parseFile(bad.fileName(), error));
    QCOMPARE(error, QStringLiteral("NZB contains error(s)"));
}

void TestModelParser::nonAsciiRoundTrip_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("subject");
    // The subject as the writer puts it out in ISO-8859-1. An accented e becomes the single byte
    // 0xE9. U+65E5 becomes &#26085; and U+1F3AC becomes &#127916;, one reference for the whole
    // character and not one for each UTF-16 half.
    QTest::addColumn<QByteArray>("subjectBytesOut");

    // UTF-8 with characters inside and outside Latin-1 (a CJK one and one
    // outside the basic plane): those outside become character references.
    QTest::newRow("utf-8")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nzb><file subject=\"caf\xc3\xa9 "
                          "\xe6\x97\xa5 \xf0\x9f\x8e\xac\">"
                          "<groups><group>alt.b\xc3\xa9</group></groups><segments><segment number=\"1\" "
                          "bytes=\"1\">m\xc3\xa9@x</segment></segments></file></nzb>")
            << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xac")
            << QByteArray("caf\xe9 &#26085; &#127916;");
    // A declared Latin-1 document: every byte is one character and comes back.
    QTest::newRow("latin-1") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><nzb><file "
                                           "subject=\"d\xe9j\xe0 \xa0\xff\">"
                                           "<groups><group>g</group></groups><segments><segment number=\"1\" "
                                           "bytes=\"1\">m@x</segment></segments></file></nzb>")
                             << QString::fromLatin1("d\xe9j\xe0 \xa0\xff")
                             << QByteArray("d\xe9j\xe0 \xa0\xff");
    // Raw Latin-1 bytes in a document that says nothing: not valid UTF-8, so
    // they are read byte for byte rather than replaced.
    QTest::newRow("undeclared latin-1 bytes")
            << QByteArray("<nzb><file subject=\"\xc9t\xe9 \x80\x9f\">"
                          "<groups><group>g</group></groups><segments><segment number=\"1\" "
                          "bytes=\"1\">m@x</segment></segments></file></nzb>")
            << QString::fromLatin1("\xc9t\xe9 \x80\x9f") << QByteArray("\xc9t\xe9 \x80\x9f");
}

void TestModelParser::nonAsciiRoundTrip()
{
    QFETCH(QByteArray, doc);
    QFETCH(QString, subject);
    QFETCH(QByteArray, subjectBytesOut);
    QString error;
    NzbFiles* nzb = NzbParser::parse(doc, error);
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(nzb->files.first()->getSubject(), subject);

    const QByteArray out = write(nzb);
    // The search includes the opening and the closing quote, so the whole value has to match and
    // no byte may be added at either end.
    QVERIFY(out.contains("subject=\"" + subjectBytesOut + "\""));
    NzbFiles* again = NzbParser::parse(out, error);
    QVERIFY(again);
    QCOMPARE(summary(again), summary(nzb));
    // After one pass the bytes must be stable: reading the output and writing it again changes
    // nothing. A reference written out a second time as plain text with its ampersand escaped
    // would show up here.
    QCOMPARE(write(again), out);
    delete again;
    delete nzb;
}

void TestModelParser::writerOutput()
{
    NzbFiles nzb;
    for (int i = 0; i < 3; ++i) {
        auto* f = new NzbFile();
        f->setPoster(QStringLiteral("p%1").arg(i));
        f->setDate(QStringLiteral("17"));
        f->setSubject(QStringLiteral("s%1").arg(i));
        f->addGroup(QStringLiteral("alt.x"));
        // The segments are added as 3, 1, 2 while the expected text has them as 1, 2, 3, so the
        // order comes from the numbers. The size is ten times the number, which shows a size that
        // ended up on the wrong segment.
        for (int n : {3, 1, 2}) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(n));
            s->setBytes(QString::number(n * 10));
            s->setMessageId(QStringLiteral("m%1.%2@x").arg(i).arg(n));
            f->addSegment(s);
        }
        nzb.addFile(f);
    }
    // A removed file stays in the list but must not be written. The middle one is chosen so that
    // both its neighbours have to appear without a gap.
    nzb.files.at(1)->removed = true;
    // Compared byte for byte, so indentation, the order of the attributes and the final line end
    // all count. Any change to the layout in the writer must be repeated here.
    const QByteArray expected = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                                "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" "
                                "\"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
                                "<!-- NZB Generated by Gravelwick+ -->\n"
                                "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                                "    <file poster=\"p0\" date=\"17\" subject=\"s0\">\n"
                                "        <groups>\n"
                                "            <group>alt.x</group>\n"
                                "        </groups>\n"
                                "        <segments>\n"
                                "            <segment bytes=\"10\" number=\"1\">m0.1@x</segment>\n"
                                "            <segment bytes=\"20\" number=\"2\">m0.2@x</segment>\n"
                                "            <segment bytes=\"30\" number=\"3\">m0.3@x</segment>\n"
                                "        </segments>\n"
                                "    </file>\n"
                                "    <file poster=\"p2\" date=\"17\" subject=\"s2\">\n"
                                "        <groups>\n"
                                "            <group>alt.x</group>\n"
                                "        </groups>\n"
                                "        <segments>\n"
                                "            <segment bytes=\"10\" number=\"1\">m2.1@x</segment>\n"
                                "            <segment bytes=\"20\" number=\"2\">m2.2@x</segment>\n"
                                "            <segment bytes=\"30\" number=\"3\">m2.3@x</segment>\n"
                                "        </segments>\n"
                                "    </file>\n"
                                "</nzb>\n";
    QCOMPARE(write(&nzb), expected);
}

void TestModelParser::writerEscapes()
{
    NzbFiles nzb;
    auto* f = new NzbFile();
    // There are no blanks at either end, because the reader trims the subject and the round trip
    // below would then differ.
    f->setSubject(QStringLiteral("a<b>&\"c\"\td"));
    f->addGroup(QStringLiteral("g&<>\""));
    auto* s = new NzbSegment();
    s->setNumber(QStringLiteral("1"));
    s->setMessageId(QStringLiteral("<id&x>"));
    f->addSegment(s);
    nzb.addFile(f);
    const QByteArray out = write(&nzb);
    // In an attribute the quote must be escaped or it would end the value. The tab is written as
    // &#9; because XML reads a literal one back as a space.
    QVERIFY(out.contains("subject=\"a&lt;b&gt;&amp;&quot;c&quot;&#9;d\""));
    // In element text a double quote has no special meaning and stays as it is. Only the ampersand
    // and the angle brackets are escaped.
    QVERIFY(out.contains("<group>g&amp;&lt;&gt;\"</group>"));
    QVERIFY(out.contains(">&lt;id&amp;x&gt;</segment>"));
    QString error;
    NzbFiles* again = NzbParser::parse(out, error);
    QVERIFY(again);
    // The escapes must undo themselves on reading. The poster, the date and the segment's size
    // were never set and must come back empty.
    QCOMPARE(summary(again), summary(&nzb));
    delete again;
}

void TestModelParser::addFileCopy()
{
    QString error;
    NzbFiles* source = NzbParser::parse("<nzb><file poster=\"p\" date=\"9\" "
                                        "subject=\"s\"><groups><group>a</group><group>b</group></groups>"
                                        "<segments><segment number=\"2\" bytes=\"20\">m2</segment><segment "
                                        "number=\"1\" bytes=\"10\">m1</segment>"
                                        "</segments></file></nzb>",
                                        error);
    QVERIFY(source);
    NzbFile* original = source->files.first();
    // The state of the source is changed before copying, so the checks below can show that
    // progress and pause do not travel with the copy. getSegment() takes the segment's number and
    // not its place in the list.
    original->getSegment(1)->setDownloaded();
    original->paused = true;

    NzbFiles target;
    // Passing null is allowed and adds nothing.
    target.addFileCopy(nullptr);
    QCOMPARE(target.getNbFiles(), qint64(0));
    target.addFileCopy(original);
    // The texts, groups and segments must be the same. The summary holds no download state, so
    // that is checked separately below.
    QCOMPARE(summary(&target), summary(source));
    NzbFile* copy = target.files.first();
    QVERIFY(copy != original);
    QCOMPARE(copy->getNzbFiles(), &target);
    QVERIFY(!copy->paused);
    // The size is the sum over the copied segments, 20 + 10 = 30.
    QCOMPARE(copy->totalSize, quint64(30));
    QVERIFY(!copy->getSegment(1)->isDone());
    // The back pointer has to lead to the copy. One that still named the source's file would
    // dangle once the source is deleted below.
    QCOMPARE(copy->getSegment(1)->getNzbFile(), copy);
    delete source;  // the copy does not depend on the source
    QCOMPARE(copy->getSegment(2)->getMessageId(), QStringLiteral("m2"));
}

// An article listed more than once keeps every entry in the copy, so an
// NZB merged from several keeps the other ids to try when written out.
void TestModelParser::addFileCopyKeepsRepeatedEntries()
{
    QString error;
    // Number 1 is listed three times, with number 2 in between. The first id leads and the others
    // follow in document order, which gives 1:10:a1/b1/c1.
    std::unique_ptr<NzbFiles> source(NzbParser::parse(
            "<nzb><file subject=\"s\"><groups><group>g</group></groups><segments>"
            "<segment number=\"1\" bytes=\"10\">a1</segment><segment number=\"2\" bytes=\"20\">a2</segment>"
            "<segment number=\"1\" bytes=\"10\">b1</segment><segment number=\"1\" bytes=\"10\">c1</segment>"
            "</segments></file></nzb>",
            error));
    QVERIFY2(source, qPrintable(error));
    QCOMPARE(summary(source.get()), QStringLiteral("s|||g|1:10:a1/b1/c1,2:20:a2"));

    NzbFiles target;
    target.addFileCopy(source->files.first());
    QCOMPARE(summary(&target), summary(source.get()));
    // The copy is also written and read back, since the alternatives must survive in the document
    // and not just in memory.
    std::unique_ptr<NzbFiles> again(NzbParser::parse(write(&target), error));
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(summary(again.get()), summary(source.get()));
}

// A file listed twice with the same articles is one file to download;
// files that differ in any article stay apart.
void TestModelParser::repeatedFileIsReadOnce_data()
{
    QTest::addColumn<QByteArrayList>("files");  // subject, then number:bytes:id of each segment
    // Only the leading id of each number is listed, without its size, number or alternatives. Two
    // entries may therefore look alike and still be different files.
    QTest::addColumn<QStringList>("kept");      // subject:ids of the files kept, in order
    const QByteArrayList a{"a.rar", "1:10:m1", "2:20:m2"};
    const QByteArrayList b{"b.rar", "1:10:n1"};
    // Packs each file into one byte array, so that file a becomes "a.rar|1:10:m1|2:20:m2". The
    // test splits it again at bars and colons, so neither may occur inside a subject or an id.
    auto doc = [](const QList<QByteArrayList>& files) {
        QByteArrayList out;
        for (const QByteArrayList& f : files)
            out << f.join('|');
        return out;
    };
    QTest::newRow("listed twice") << doc({a, a}) << QStringList{"a.rar:m1,m2"};
    // The first listing keeps its place and the later ones go, even with another file in between:
    // a, b, a, a leaves a, b.
    QTest::newRow("listed three times among others")
            << doc({a, b, a, a}) << QStringList{"a.rar:m1,m2", "b.rar:n1"};
    // The subject plays no part in the comparison, and the file that stays keeps the subject of
    // the first listing.
    QTest::newRow("listed twice under another subject")
            << doc({a, {"a.rar (again)", "1:10:m1", "2:20:m2"}}) << QStringList{"a.rar:m1,m2"};
    // The entries are compared without regard to the order in which the document lists them.
    QTest::newRow("segments in another order")
            << doc({a, {"a.rar", "2:20:m2", "1:10:m1"}}) << QStringList{"a.rar:m1,m2"};
    QTest::newRow("one id differs") << doc({a, {"a.rar", "1:10:m1", "2:20:m3"}})
                                    << QStringList{"a.rar:m1,m2", "a.rar:m1,m3"};
    // A size of 21 against 20 is enough to keep both files, even with the same numbers and ids.
    QTest::newRow("one size differs")
            << doc({a, {"a.rar", "1:10:m1", "2:21:m2"}}) << QStringList{"a.rar:m1,m2", "a.rar:m1,m2"};
    QTest::newRow("one number differs")
            << doc({a, {"a.rar", "1:10:m1", "3:20:m2"}}) << QStringList{"a.rar:m1,m2", "a.rar:m1,m2"};
    // A file whose segments are all contained in another one is still a file of its own.
    QTest::newRow("a segment fewer") << doc({a, {"a.rar", "1:10:m1"}})
                                     << QStringList{"a.rar:m1,m2", "a.rar:m1"};
    // The same subject and sizes, posted again under other ids.
    QTest::newRow("a repost") << doc({a, {"a.rar", "1:10:r1", "2:20:r2"}})
                              << QStringList{"a.rar:m1,m2", "a.rar:r1,r2"};
    // One number listed twice: its other id is tried when the first is missing.
    QTest::newRow("an article with another id") << doc({a, {"a.rar", "1:10:m1", "2:20:m2", "2:20:x2"}})
                                                << QStringList{"a.rar:m1,m2", "a.rar:m1,m2"};
}

void TestModelParser::repeatedFileIsReadOnce()
{
    QFETCH(QByteArrayList, files);
    QFETCH(QStringList, kept);
    QByteArray document = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<nzb>\n";
    for (const QByteArray& file : files) {
        const QByteArrayList fields = file.split('|');
        document += "<file poster=\"p\" date=\"1\" subject=\"" + fields.first() +
                    "\"><groups><group>a.b</group></groups><segments>";
        // The first field is the subject, so the segments start at index 1.
        for (const QByteArray& segment : fields.mid(1)) {
            const QByteArrayList parts = segment.split(':');
            document += "<segment number=\"" + parts.at(0) + "\" bytes=\"" + parts.at(1) + "\">" +
                        parts.at(2) + "</segment>";
        }
        document += "</segments></file>\n";
    }
    document += "</nzb>\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("twice.nzb"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    // A short write would leave a cut document and a misleading parse error later, so the full
    // length is checked here.
    QCOMPARE(out.write(document), qint64(document.size()));
    out.close();
    QString error;
    // This goes through NzbBuilder with default settings and a file on disk, unlike the other
    // tests, which call NzbParser directly.
    std::unique_ptr<NzbFiles> nzb(NzbBuilder::parseNzbFile(path, error, NzbBuilder::Settings()));
    QVERIFY2(nzb, qPrintable(error));
    QStringList got;
    for (const NzbFile* f : nzb->files) {
        QStringList ids;
        // Ordered by number, so the expected ids do not depend on how the document lists the
        // segments.
        for (const NzbSegment* s : f->segmentsByNumber())
            ids << s->getMessageId();
        got << f->getSubject() + ':' + ids.join(',');
    }
    QCOMPARE(got, kept);
    // The count is checked as well as the list, so the two cannot drift apart when a repeated file
    // is left out.
    QCOMPARE(nzb->getNbFiles(), qint64(kept.size()));
}

void TestModelParser::regressionInputs()
{
    // Inputs kept from fuzzing: each must parse or fail cleanly.
    const QDir dir(QString::fromLocal8Bit(qgetenv("GW_SOURCE_DIR")) + "/tests/fuzz/corpus/fuzz_nzbparser");
    const QStringList names = dir.entryList(QDir::Files);
    // Without GW_SOURCE_DIR the path would begin at /tests and normally list nothing. The test
    // must then fail, because the loop would pass without having read any input.
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString error;
        NzbFiles* nzb = NzbParser::parse(f.readAll(), error);
        if (nzb) {
            NzbFiles* again = NzbParser::parse(write(nzb), error);
            // Whatever model an odd input gives, the writer must turn it into a document the
            // parser accepts. The message names the input, as the loop has no row name to show.
            QVERIFY2(again, qPrintable(name));
            QCOMPARE(summary(again), summary(nzb));
            delete again;
        } else {
            // Any refusal must be for malformed XML. An input whose files are all dropped gives
            // the other text and would fail here.
            QCOMPARE(error, QStringLiteral("NZB contains error(s)"));
        }
        delete nzb;
    }
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc file is
// included after it because a class with Q_OBJECT that is defined in a source file needs its
// generated code in the same unit.
QTEST_GUILESS_MAIN(TestModelParser)
#include "tst_modelparser.moc"
