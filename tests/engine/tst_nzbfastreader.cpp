// The quick NZB reader on its own: the plain forms it must read itself (else
// every load pays for the slower reader), what it must hand over, and the
// texts it gives back.
#include "engine/NzbFastReader.h"

#include <QTest>

// Feeds small in-memory documents to NzbFastReader and checks whether it reads them itself or
// hands them over, and what text it gives back. A handover shows as failed() with atEnd() also
// true, so a loop over readNext stops either way. The first test walks each document to its end
// and looks at that outcome alone; the second stops at a group element and compares its text. In
// both, the latin1 flag is passed in beside the bytes.
class TestNzbFastReader : public QObject
{
    Q_OBJECT

private slots:
    void takesOrHandsOver_data();
    void takesOrHandsOver();
    void texts_data();
    void texts();
};

namespace {

// A small but whole file element that rows wrap in a root of their own, so what such a row tests
// lies outside it.
const QByteArray kFile = "<file poster=\"p\" date=\"1\" subject=\"s\"><groups><group>g</group></groups>"
                         "<segments><segment bytes=\"10\" number=\"1\">m@x</segment></segments></file>";

}  // namespace

void TestNzbFastReader::takesOrHandsOver_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<bool>("takes");

    QTest::newRow("usual document")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" "
                          "\"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
                          "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n<head/>\n" +
                          kFile + "\n</nzb>\n")
            << false << true;
    QTest::newRow("latin-1 declared")
            << QByteArray("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><nzb>" + kFile + "</nzb>") << true
            << true;
    // One predefined entity, then 65 in decimal and 42 in hex: references that need no declaration
    // are read here, unlike the named one in the unknown entity row.
    QTest::newRow("references and comments")
            << QByteArray("<nzb><!-- c --><file "
                          "subject=\"a&amp;b&#65;&#x42;\"><groups/><segments/></file></nzb>")
            << false << true;
    QTest::newRow("self-closed root") << QByteArray("<nzb/>") << false << true;
    QTest::newRow("processing instruction")
            << QByteArray("<nzb><?pi x?>" + kFile + "</nzb>") << false << false;
    QTest::newRow("cdata") << QByteArray("<nzb><![CDATA[x]]></nzb>") << false << false;
    QTest::newRow("prefixed names") << QByteArray("<a:nzb xmlns:a=\"u\"/>") << false << false;
    // The first row's DOCTYPE is taken; the bracketed part, which can declare entities, is what
    // turns this one away.
    QTest::newRow("internal subset") << QByteArray("<!DOCTYPE nzb [<!ENTITY e \"x\">]><nzb/>") << false
                                     << false;
    QTest::newRow("unknown entity") << QByteArray("<nzb><file subject=\"&nbsp;\"/></nzb>") << false << false;
    QTest::newRow("other encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><nzb/>")
                                    << true << false;
    // The flag goes against the declared encoding and the document is still taken, so these two
    // need not agree.
    QTest::newRow("utf-8 declared, read as latin-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><nzb/>") << true << true;
    QTest::newRow("control character") << QByteArray("<nzb>\x01</nzb>") << false << false;
    QTest::newRow("unclosed root") << QByteArray("<nzb>" + kFile) << false << false;
    QTest::newRow("mismatched end") << QByteArray("<nzb></nzc>") << false << false;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestNzbFastReader::takesOrHandsOver()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, latin1);
    QFETCH(bool, takes);
    NzbFastReader reader(doc, latin1);
    int steps = 0;
    // The cap turns a reader that stops advancing into a failed check below instead of a hung
    // test.
    while (!reader.atEnd() && steps < 10000) {
        reader.readNext();
        ++steps;
    }
    QVERIFY(reader.atEnd());
    QCOMPARE(!reader.failed(), takes);
}

void TestNzbFastReader::texts_data()
{
    QTest::addColumn<QByteArray>("inner");
    QTest::addColumn<bool>("latin1");
    QTest::addColumn<QString>("text");

    QTest::newRow("latin-1 byte") << QByteArray("caf\xe9") << true << QStringLiteral("caf\u00e9");
    QTest::newRow("utf-8 bytes") << QByteArray("caf\xc3\xa9") << false << QStringLiteral("caf\u00e9");
    QTest::newRow("references") << QByteArray("a&amp;b&lt;&#67;&#x44;") << false << QStringLiteral("a&b<CD");
    // U+1F3AC lies above U+FFFF, so one reference must become two UTF-16 units, D83C and DFAC.
    QTest::newRow("astral reference")
            << QByteArray("&#x1F3AC;") << false << QString::fromUtf8("\xf0\x9f\x8e\xac");
    // XML turns both CR LF and a lone CR into one LF, so three kinds of line end come back alike.
    QTest::newRow("line ends") << QByteArray("a\r\nb\rc\n") << false << QStringLiteral("a\nb\nc\n");
    QTest::newRow("split by a comment") << QByteArray("a<!-- x -->b") << false << QStringLiteral("ab");
}

void TestNzbFastReader::texts()
{
    QFETCH(QByteArray, inner);
    QFETCH(bool, latin1);
    QFETCH(QString, text);
    // The reader reads the bytes in place: they must outlive it.
    const QByteArray doc = "<nzb><group>" + inner + "</group></nzb>";
    NzbFastReader reader(doc, latin1);
    // Ends on the group's start tag, or at the end if the reader gave up earlier; the check after
    // the loop tells these apart.
    do
        reader.readNext();
    while (!reader.atEnd() && !(reader.isStartElement() && reader.nameIs("group")));
    QVERIFY(reader.isStartElement());
    QCOMPARE(reader.readElementText(), text);
    QVERIFY(!reader.failed());
}

QTEST_GUILESS_MAIN(TestNzbFastReader)
#include "tst_nzbfastreader.moc"
