// The NZB reader and writer: a table of documents, password file names,
// byte-exact non-ASCII texts through read and write, the writer's output.
#include "NzbFile.h"
#include "NzbFiles.h"
#include "NzbParser.h"
#include "NzbSegment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// One line per file: subject|poster|date|groups|number:bytes:id,...
QString summary(const NzbFiles* nzb)
{
    QStringList lines;
    for (const NzbFile* f : nzb->files) {
        QStringList segs;
        for (const NzbSegment* s : f->getOrderedSegments())
            segs << s->getNumber() + ':' + s->getBytes() + ':' + s->getMessageId();
        lines << QStringList({f->getSubject(), f->getPoster(), f->getDate(), f->groups.join(','),
                              segs.join(',')}).join('|');
    }
    return lines.join('\n');
}

QByteArray write(const NzbFiles* nzb)
{
    QByteArray out;
    nzb->writeNzb(&out);
    return out;
}

} // namespace

class TestModelParser : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void passwordNames_data();
    void passwordNames();
    void parseFileMissing();
    void nonAsciiRoundTrip_data();
    void nonAsciiRoundTrip();
    void writerOutput();
    void writerEscapes();
    void addFileCopy();
    void regressionInputs();
};

void TestModelParser::documents_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\"><head><meta type=\"title\">t</meta></head>"
        "<file poster=\"me &lt;me@x&gt;\" date=\"1700000000\" subject=\"  a &quot;b.rar&quot; \">"
        "<groups><group>alt.a</group><group>alt.b</group></groups>"
        "<segments><segment bytes=\"100\" number=\"2\"> id2@x </segment>"
        "<segment bytes=\"50\" number=\"1\">id1@x</segment></segments></file></nzb>")
        << true << "a \"b.rar\"|me <me@x>|1700000000|alt.a,alt.b|1:50:id1@x,2:100: id2@x ";

    QTest::newRow("names in any case") << QByteArray(
        "<NZB><FILE Poster=\"p\" DATE=\"5\" subject=\"s\"><Groups><GROUP>g</GROUP></Groups>"
        "<SEGMENTS><Segment Bytes=\"7\" NUMBER=\"3\">m</Segment></SEGMENTS></FILE></NZB>")
        << true << "s|p|5|g|3:7:m";

    QTest::newRow("prefixed names") << QByteArray(
        "<n:nzb xmlns:n=\"urn:x\"><n:file n:subject=\"s\"><n:groups><n:group>g</n:group></n:groups>"
        "<n:segments><n:segment n:number=\"1\" n:bytes=\"2\">m</n:segment></n:segments></n:file></n:nzb>")
        << true << "s|||g|1:2:m";

    QTest::newRow("segments before groups dropped") << QByteArray(
        "<nzb><file subject=\"bad\"><segments><segment number=\"1\">x</segment></segments>"
        "<groups><group>g</group></groups></file>"
        "<file subject=\"good\"><groups/><segments><segment number=\"1\" bytes=\"1\">y</segment></segments></file></nzb>")
        << true << "good||||1:1:y";

    QTest::newRow("file without segments dropped") << QByteArray(
        "<nzb><file subject=\"a\"><groups><group>g</group></groups></file></nzb>")
        << true << "";

    QTest::newRow("duplicate numbers keep the later") << QByteArray(
        "<nzb><file subject=\"s\"><groups/><segments>"
        "<segment number=\"4\" bytes=\"1\">first</segment><segment number=\"4\" bytes=\"2\">second</segment>"
        "</segments></file></nzb>")
        << true << "s||||4:2:second";

    QTest::newRow("missing attributes are empty") << QByteArray(
        "<nzb><file><groups></groups><segments><segment>m</segment></segments></file></nzb>")
        << true << "||||::m";

    QTest::newRow("root without files") << QByteArray("<nzb><head/></nzb>") << true << "";
    QTest::newRow("any root name") << QByteArray(
        "<list><x><file subject=\"deep\"><groups/><segments/></file></x></list>") << true << "deep||||";

    QTest::newRow("unclosed at end") << QByteArray(
        "<nzb><file subject=\"s\"><groups/><segments><segment number=\"1\">m</segment></segments></file>")
        << false << "";
    QTest::newRow("not xml") << QByteArray("this is not an nzb") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("element inside segment text") << QByteArray(
        "<nzb><file subject=\"s\"><groups/><segments><segment number=\"1\">a<b/>c</segment></segments></file></nzb>")
        << false << "";
    QTest::newRow("element inside group text") << QByteArray(
        "<nzb><file subject=\"s\"><groups><group>a<i>b</i></group></groups><segments/></file></nzb>")
        << false << "";
    QTest::newRow("mismatched tags") << QByteArray("<nzb><file></nzb></file>") << false << "";
}

void TestModelParser::documents()
{
    QFETCH(QByteArray, doc);
    QFETCH(bool, ok);
    QFETCH(QString, expected);
    QString error = QStringLiteral("untouched");
    NzbFiles* nzb = NzbParser::parse(doc, error);
    if (!ok) {
        QVERIFY(!nzb);
        QCOMPARE(error, QStringLiteral("NZB contains error(s)"));
        return;
    }
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(summary(nzb), expected);
    for (const NzbFile* f : nzb->files) {
        QCOMPARE(f->getNzbFiles(), nzb);
        for (const NzbSegment* s : f->getOrderedSegments())
            QCOMPARE(s->getNzbFile(), f);
    }
    // What the writer gives reads back to the same model.
    NzbFiles* again = NzbParser::parse(write(nzb), error);
    QVERIFY(again);
    QCOMPARE(summary(again), expected);
    delete again;
    delete nzb;
}

void TestModelParser::passwordNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("carries");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("password");
    QTest::newRow("braces") << "My Show {{s3cr3t}}.nzb" << true << "My Show" << "s3cr3t";
    QTest::newRow("keyword") << "My Show password=s3cr3t.nzb" << true << "My Show" << "s3cr3t";
    QTest::newRow("both, braces win") << "A password=x {{y}}.nzb" << true << "A password=x" << "y";
    QTest::newRow("plain") << "My Show.nzb" << false << "" << "";
    QTest::newRow("upper extension") << "T {{p w}}.NZB" << true << "T" << "p w";
    QTest::newRow("keyword in capitals") << "T PASSWORD=p.nzb" << true << "" << "";
    QTest::newRow("nested braces") << "a {{b}} c {{d}}.nzb" << true << "a {{b}} c" << "d";
    QTest::newRow("empty password") << "x{{}}.nzb" << false << "" << "";
}

void TestModelParser::passwordNames()
{
    QFETCH(QString, name);
    QFETCH(bool, carries);
    QFETCH(QString, title);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<nzb/>");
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
    QVERIFY(!NzbParser::parseFile(bad.fileName(), error));
    QCOMPARE(error, QStringLiteral("NZB contains error(s)"));
}

void TestModelParser::nonAsciiRoundTrip_data()
{
    QTest::addColumn<QByteArray>("doc");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QByteArray>("subjectBytesOut");

    // UTF-8 with characters inside and outside Latin-1 (a CJK one and one
    // outside the basic plane): those outside become character references.
    QTest::newRow("utf-8") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><nzb><file subject=\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xac\">"
                                         "<groups><group>alt.b\xc3\xa9</group></groups><segments><segment number=\"1\" bytes=\"1\">m\xc3\xa9@x</segment></segments></file></nzb>")
                           << QString::fromUtf8("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x8e\xac")
                           << QByteArray("caf\xe9 &#26085; &#127916;");
    // A declared Latin-1 document: every byte is one character and comes back.
    QTest::newRow("latin-1") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><nzb><file subject=\"d\xe9j\xe0 \xa0\xff\">"
                                           "<groups><group>g</group></groups><segments><segment number=\"1\" bytes=\"1\">m@x</segment></segments></file></nzb>")
                             << QString::fromLatin1("d\xe9j\xe0 \xa0\xff")
                             << QByteArray("d\xe9j\xe0 \xa0\xff");
    // Raw Latin-1 bytes in a document that says nothing: not valid UTF-8, so
    // they are read byte for byte rather than replaced.
    QTest::newRow("undeclared latin-1 bytes") << QByteArray("<nzb><file subject=\"\xc9t\xe9 \x80\x9f\">"
                                                            "<groups><group>g</group></groups><segments><segment number=\"1\" bytes=\"1\">m@x</segment></segments></file></nzb>")
                                              << QString::fromLatin1("\xc9t\xe9 \x80\x9f")
                                              << QByteArray("\xc9t\xe9 \x80\x9f");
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
    QVERIFY(out.contains("subject=\"" + subjectBytesOut + "\""));
    NzbFiles* again = NzbParser::parse(out, error);
    QVERIFY(again);
    QCOMPARE(summary(again), summary(nzb));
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
        for (int n : {3, 1, 2}) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(n));
            s->setBytes(QString::number(n * 10));
            s->setMessageId(QStringLiteral("m%1.%2@x").arg(i).arg(n));
            f->addSegment(s);
        }
        nzb.addFile(f);
    }
    nzb.files.at(1)->removed = true;
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" \"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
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
    f->setSubject(QStringLiteral("a<b>&\"c\"\td"));
    f->addGroup(QStringLiteral("g&<>\""));
    auto* s = new NzbSegment();
    s->setNumber(QStringLiteral("1"));
    s->setMessageId(QStringLiteral("<id&x>"));
    f->addSegment(s);
    nzb.addFile(f);
    const QByteArray out = write(&nzb);
    QVERIFY(out.contains("subject=\"a&lt;b&gt;&amp;&quot;c&quot;&#9;d\""));
    QVERIFY(out.contains("<group>g&amp;&lt;&gt;\"</group>"));
    QVERIFY(out.contains(">&lt;id&amp;x&gt;</segment>"));
    QString error;
    NzbFiles* again = NzbParser::parse(out, error);
    QVERIFY(again);
    QCOMPARE(summary(again), summary(&nzb));
    delete again;
}

void TestModelParser::addFileCopy()
{
    QString error;
    NzbFiles* source = NzbParser::parse(
        "<nzb><file poster=\"p\" date=\"9\" subject=\"s\"><groups><group>a</group><group>b</group></groups>"
        "<segments><segment number=\"2\" bytes=\"20\">m2</segment><segment number=\"1\" bytes=\"10\">m1</segment>"
        "</segments></file></nzb>", error);
    QVERIFY(source);
    NzbFile* original = source->files.first();
    original->getSegment(1)->setDownloaded();
    original->paused = true;

    NzbFiles target;
    target.addFileCopy(nullptr);
    QCOMPARE(target.getNbFiles(), qint64(0));
    target.addFileCopy(original);
    QCOMPARE(summary(&target), summary(source));
    NzbFile* copy = target.files.first();
    QVERIFY(copy != original);
    QCOMPARE(copy->getNzbFiles(), &target);
    QVERIFY(!copy->paused);
    QCOMPARE(copy->totalSize, quint64(30));
    QVERIFY(!copy->getSegment(1)->isDone());
    QCOMPARE(copy->getSegment(1)->getNzbFile(), copy);
    delete source;   // the copy does not depend on the source
    QCOMPARE(copy->getSegment(2)->getMessageId(), QStringLiteral("m2"));
}

void TestModelParser::regressionInputs()
{
    // Inputs kept from fuzzing: each must parse or fail cleanly.
    const QDir dir(QString::fromLocal8Bit(qgetenv("GW_SOURCE_DIR")) + "/tests/fuzz/corpus/fuzz_nzbparser");
    const QStringList names = dir.entryList(QDir::Files);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QString error;
        NzbFiles* nzb = NzbParser::parse(f.readAll(), error);
        if (nzb) {
            NzbFiles* again = NzbParser::parse(write(nzb), error);
            QVERIFY2(again, qPrintable(name));
            QCOMPARE(summary(again), summary(nzb));
            delete again;
        } else {
            QCOMPARE(error, QStringLiteral("NZB contains error(s)"));
        }
        delete nzb;
    }
}

QTEST_GUILESS_MAIN(TestModelParser)
#include "tst_modelparser.moc"
