// The depth measured before a document reader sees an answer from outside:
// only elements that open count, whatever comments, sections, declarations
// and attribute values hold.
#include <QtTest>

#include <QTextCodec>

#include "app/XmlNesting.h"

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills the
// table for the slot without that ending, which then runs once per row. A new case is therefore
// mostly a new row, and it has to hold for both the byte and the QString overloads.
class TestXmlNesting : public QObject
{
    Q_OBJECT

private slots:
    void depths_data()
    {
        // QFETCH finds a column by this name and type, so both must match what depths() fetches.
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("within");  // with a bound of 3
        QTest::newRow("three") << QByteArray("<a><b><c/>t</b></a>") << true;
        // a, b, c and d are all open at once, one more than the bound of 3.
        QTest::newRow("four") << QByteArray("<a><b><c><d>t</d></c></b></a>") << false;
        // Six elements open here, but never more than three at once. A count that ignored the
        // closing tags would reach 6 and fail.
        QTest::newRow("siblings do not add up")
                << QByteArray("<a><b><c></c><c></c></b><b><c></c></b></a>") << true;
        // The three empty elements sit at depth 2 and would make 5 if each counted as opened. The
        // last one has a slash in its value as well as the one that closes it.
        QTest::newRow("empty elements open nothing")
                << QByteArray("<a><b><c/><c /><c x='/'/></b></a>") << true;
        // If the declaration and the doctype counted, b would already stand at depth 4.
        QTest::newRow("declaration and doctype")
                << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE a><a><b><c/></b></a>") << true;
        // In this row and the next two, two real elements are open. The three tags in the skipped
        // text would raise the depth to 5.
        QTest::newRow("markup in a comment") << QByteArray("<a><b><!-- <c><d><e> --></b></a>") << true;
        QTest::newRow("markup in CDATA") << QByteArray("<a><b><![CDATA[<c><d><e>]]></b></a>") << true;
        QTest::newRow("markup in an instruction") << QByteArray("<a><b><?p <c><d><e>?></b></a>") << true;
        // The tag of c ends in a quote and a '>', so the slash in its value must not make it an
        // empty element.
        QTest::newRow("'>' and '/' in values")
                << QByteArray("<a q=\"x>y/\"><b r='>'><c s=\"/\">t</c></b></a>") << true;
        // Three elements are open when the empty d comes, so this sits exactly on the bound. The
        // next row opens d and goes over it.
        QTest::newRow("depth after a quoted '>'") << QByteArray("<a q=\">\"><b><c><d/></c></b></a>") << true;
        QTest::newRow("too deep behind a quoted '>'")
                << QByteArray("<a q=\">\"><b><c><d></d></c></b></a>") << false;
        // The input ends inside a tag; the scan has to stop there and still give an answer.
        QTest::newRow("unterminated tag") << QByteArray("<a><b><c") << true;
        // A literal is no markup, whatever it holds.
        QTest::newRow("too deep behind a doctype literal holding a comment's start")
                << QByteArray("<!DOCTYPE a SYSTEM \"><!--\"><a><b><c><d></d></c></b></a><!-- -->") << false;
        // A scan that took the literal for a comment would run on to the real comment at the end,
        // skip all four elements and report the document as within the bound.
        QTest::newRow("too deep behind a declaration literal holding a comment's start")
                << QByteArray("<!DOCTYPE a [<!ATTLIST a b CDATA \"><!--\">]>"
                              "<a><b><c><d></d></c></b></a><!-- -->")
                << false;
        // Read as markup, the '>' would end the doctype early and the '[' would open a subset that
        // never closes.
        QTest::newRow("doctype literals holding '>' and '['")
                << QByteArray("<!DOCTYPE a SYSTEM 'x>[y'><a><b><c/></b></a>") << true;
        QTest::newRow("text only") << QByteArray("no markup") << true;
    }

    void entities_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("declared");
        QTest::newRow("internal entity") << QByteArray("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>") << true;
        // A declaration counts with the percent sign of a parameter entity too, and with space
        // before it in the subset.
        QTest::newRow("parameter entity") << QByteArray("<!DOCTYPE a [ <!ENTITY % p \"x\"> ]><a/>") << true;
        QTest::newRow("after an element declaration")
                << QByteArray("<!DOCTYPE a [<!ELEMENT a ANY><!ENTITY e 'x'>]><a/>") << true;
        // Using a predefined reference such as &amp; declares nothing; what counts is a
        // declaration, not a reference.
        QTest::newRow("doctype without a subset") << QByteArray("<!DOCTYPE a><a>&amp;</a>") << false;
        // Only the document's own text is judged: naming an external DTD is not a declaration.
        QTest::newRow("external doctype")
                << QByteArray("<!DOCTYPE rss PUBLIC \"-//N//DTD RSS 0.91//EN\" \"http://a.invalid/r.dtd\"><rss/>")
                << false;
        QTest::newRow("element declarations only") << QByteArray("<!DOCTYPE a [<!ELEMENT a ANY>]><a/>") << false;
        QTest::newRow("declaration text in a comment") << QByteArray("<a><!-- <!ENTITY e 'x'> --></a>") << false;
        QTest::newRow("declaration text in CDATA") << QByteArray("<a><![CDATA[<!ENTITY e 'x'>]]></a>") << false;
        // The literal stands before the subset. Taken as a comment, it would swallow the entity
        // declaration up to the comment at the end.
        QTest::newRow("behind a doctype literal holding a comment's start")
                << QByteArray("<!DOCTYPE a SYSTEM \"><!--\" [<!ENTITY e \"x\">]><a>&e;</a><!-- -->") << true;
        QTest::newRow("behind a declaration literal holding a comment's start")
                << QByteArray("<!DOCTYPE a [<!ATTLIST a b CDATA \"><!--\"><!ENTITY e \"x\">]>"
                              "<a>&e;</a><!-- -->")
                << true;
    }
    void entities()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, declared);
        // The byte and text overloads must agree on every row.
        QCOMPARE(XmlNesting::declaresEntities(xml), declared);
        QCOMPARE(XmlNesting::declaresEntities(QString::fromUtf8(xml)), declared);
        // A subset is no element: depth counts from the root as before.
        QVERIFY(XmlNesting::withinBound(xml, 1));
    }

    void depths()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, within);
        QCOMPARE(XmlNesting::withinBound(xml, 3), within);
        // Text as the document readers get it from a page.
        QCOMPARE(XmlNesting::withinBound(QString::fromUtf8(xml), 3), within);
    }

    // The document reader also takes UTF-16 and UTF-32 bytes, with or without
    // a byte-order mark: their markup counts as that of UTF-8.
    void wideEncodings_data()
    {
        QTest::addColumn<QByteArray>("codec");
        QTest::addColumn<bool>("mark");
        for (const char* codec : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
            // The row is named after the codec alone; its partner with the mark gets a longer
            // name, so a failure tells which of the eight cases broke.
            QTest::newRow(codec) << QByteArray(codec) << false;
            QTest::newRow(QByteArray(codec).append(" with a mark").constData()) << QByteArray(codec) << true;
        }
    }
    void wideEncodings()
    {
        QFETCH(QByteArray, codec);
        QFETCH(bool, mark);
        QTextCodec* encoder = QTextCodec::codecForName(codec);
        QVERIFY(encoder);
        // The mark is put in front as a character before encoding, so the codec writes it in its
        // own width and byte order.
        const auto encoded = [encoder, mark](const char* xml) {
            return encoder->fromUnicode((mark ? QString(QChar(0xFEFF)) : QString()) + QString::fromUtf8(xml));
        };
        const QByteArray entity = encoded("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>");
        QVERIFY(XmlNesting::declaresEntities(entity));
        const QByteArray deep = encoded("<a><b><c><d></d></c></b></a>");
        // Four open elements against a bound of 3. A reader that saw only single bytes would meet
        // zero bytes between the characters and could miss the tags.
        QVERIFY(!XmlNesting::withinBound(deep, 3));
        // rss, channel and title make exactly 3, so the XML declaration must not count in these
        // encodings either.
        const QByteArray plain =
                encoded("<?xml version=\"1.0\"?><rss><channel><title>t</title></channel></rss>");
        QVERIFY(XmlNesting::withinBound(plain, 3));
        QVERIFY(!XmlNesting::declaresEntities(plain));
    }

    void realPagesPassTheDefaultBound()
    {
        // Nests exactly kMaxDepth elements, which must still pass: the bound is inclusive. One
        // more element around them goes over it.
        const QByteArray deep = QByteArray("<a>").repeated(XmlNesting::kMaxDepth) +
                                QByteArray("</a>").repeated(XmlNesting::kMaxDepth);
        QVERIFY(XmlNesting::withinBound(deep));
        QVERIFY(!XmlNesting::withinBound("<b>" + deep + "</b>"));
    }
};

// The tests need no window system, so the application object is made without a GUI.
QTEST_GUILESS_MAIN(TestXmlNesting)
#include "tst_xmlnesting.moc"
