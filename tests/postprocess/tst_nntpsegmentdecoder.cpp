// The article decoders, in memory and from raw segment files.
#include <QtTest>

#include "ArticleText.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "engine/NntpSegmentDecoder.h"
#include "postprocess/Par2StreamScan.h"

#include <QTemporaryDir>

#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <thread>

namespace {

using ArticleText::mimeArticle;
using ArticleText::uuencode;

// What one decodeFile() call gave back. The result stays -1, which is none of the codes the tests
// expect, when the raw segment could not be written and the decoder was not run.
struct FileRun
{
    int result = -1;
    QString outputName, partName, error;
};

}  // namespace

// Most tests decode the same article twice, once into a buffer and once through decodeFile() into
// an output file, and expect the same verdict and bytes from both. The numeric results used below
// are 0 for decoded, 1 for damaged data that is kept, 2 for no encoding found, 3 for a missing
// segment file, 4 for a failed write and 5 for refused input or a failed set-up.
class TestNntpSegmentDecoder : public QObject
{
    Q_OBJECT
private slots:
    void yencSinglePartCrc_data();
    void yencSinglePartCrc();
    void yencMultiPartOffsetsInFile();
    void yencMultiPartInMemory();
    void yencEscapeEdges_data();
    void yencEscapeEdges();
    void headerLine21_data();
    void headerLine21();
    void trickyCorpus_data();
    void trickyCorpus();
    void largeArticlesAcrossChunks();
    void controlLinesAtPieceBoundaries_data();
    void controlLinesAtPieceBoundaries();
    void streamMatchesWholeBody_data();
    void streamMatchesWholeBody();
    void uuencodeByteExact();
    void uuencodeErrors_data();
    void uuencodeErrors();
    void base64ByteExact();
    void mimeLineRules();
    void mimeBoundaryIsNoData_data();
    void mimeBoundaryIsNoData();
    void mimeSecondHeaderContinuesOutput();
    void naming_data();
    void naming();
    void cleanFileName();
    void missingSegmentAndBadArguments();
    void unsafeNamesNeverLeaveTheFolder_data();
    void unsafeNamesNeverLeaveTheFolder();
    void writeFailureIsReported();
    void badPartOffset();
    void partRangeBounds_data();
    void partRangeBounds();
    void partDataStaysInItsRange_data();
    void partDataStaysInItsRange();
    void headerlessArticlesContinueTheirFile();
    void rawSegmentRoundTrip();
    void segmentFileForms_data();
    void segmentFileForms();
    void manyArticlesReuseTheThreadsMemory();
    void articlesFromDiskReadInBlocks_data();
    void articlesFromDiskReadInBlocks();
    void controlLinesAtReadBlockEdges();

private:
    FileRun decodeFile(const QString& folder, const QByteArray& body, const QString& subject, QFile* out,
                       int number = 1, NntpSegmentDecoder::Carry* carry = nullptr);
};

// What the decoder wrote to the output file name, or a marker when there is none.
static QByteArray outputBytes(const QString& folder, const QString& name)
{
    // Read through a second handle, so the caller closes its own QFile first; otherwise bytes
    // still in that file's write buffer would be absent here. The marker keeps a missing file
    // apart from an empty one.
    QFile f(folder + QStringLiteral("/out/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(no output file)");
}

// Stores the body as a raw segment under seg/ and decodes it into out/. The caller owns the output
// QFile: passing the same one again, still open, adds further parts to the same file, while a
// fresh one starts a new output. The number only names the segment file.
FileRun TestNntpSegmentDecoder::decodeFile(const QString& folder, const QByteArray& body,
                                           const QString& subject, QFile* out, int number,
                                           NntpSegmentDecoder::Carry* carry)
{
    FileRun r;
    const QString seg = folder + QStringLiteral("/seg/%1.tmp").arg(number);
    // Only the segment folder is made here. The out folder is left to the decoder, so each call on
    // a fresh directory also checks that it creates it.
    QDir().mkpath(folder + "/seg");
    if (!NntpSegmentDecoder::writeRawSegment(seg, body))
        return r;
    r.result = NntpSegmentDecoder::decodeSegmentFile(seg, folder + "/out", subject, r.outputName, r.partName,
                                                     r.error, out, carry);
    return r;
}

void TestNntpSegmentDecoder::yencSinglePartCrc_data()
{
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("flipData");
    QTest::addColumn<bool>("wrongCrc");
    QTest::addColumn<int>("expected");
    for (bool crlf : {true, false}) {
        const char* e = crlf ? "crlf" : "lf";
        QTest::addRow("%s good", e) << crlf << false << false << 0;
        QTest::addRow("%s flipped byte", e) << crlf << true << false << 1;
        QTest::addRow("%s wrong crc value", e) << crlf << false << true << 1;
    }
}

void TestNntpSegmentDecoder::yencSinglePartCrc()
{
    QFETCH(bool, crlf);
    QFETCH(bool, flipData);
    QFETCH(bool, wrongCrc);
    QFETCH(int, expected);
    const QByteArray data = TestFixtures::randomBytes(10000, 1);
    YencEncoder::Options o;
    o.crlf = crlf;
    QByteArray article = YencEncoder::singlePart(data, "file.bin", o, wrongCrc ? "deadbeef" : QString());
    QByteArray want = data;
    if (flipData) {
        // Change one plain data byte of the third line: the CRC no longer matches.
        const int at = article.indexOf('\n', article.indexOf('\n', article.indexOf('\n') + 1) + 1) + 5;
        // The third line feed ends the second data line, after the "=ybegin" line and the first
        // one, so the offset of 5 is the fifth character of the next line. It must be neither an
        // escape mark, nor the character after one, nor a line end: changing one of those would
        // alter the length or the structure, not just one value.
        QVERIFY(article[at] != '=' && article[at - 1] != '=' && article[at] != '\r' && article[at] != '\n');
        // Whatever stood there, the new character differs from it, and as both are plain data
        // exactly one decoded byte changes.
        article[at] = static_cast<char>(article[at] == 'A' ? 'B' : 'A');
        want = QByteArray();  // filled from the decoder's own output below, checked for length and difference
    }
    QByteArray buf;
    QString name, err;
    // Starts at a value no single-part article can give, so that an offset left unset would not
    // pass for the expected 0.
    quint64 offset = 99;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err),
             expected);
    QCOMPARE(name, QStringLiteral("file.bin"));
    QCOMPARE(offset, quint64(0));
    QCOMPARE(buf.size(), data.size());  // every byte written, also on a CRC error
    // The damaged article must still decode to the full length with just the one byte wrong: a
    // failed CRC neither drops nor shifts the bytes around it.
    if (flipData) {
        int diff = 0;
        for (int i = 0; i < data.size(); ++i)
            diff += buf[i] != data[i];
        QCOMPARE(diff, 1);
    } else {
        QCOMPARE(buf, want);
    }

    QTemporaryDir dir;
    QFile out;
    const FileRun r = decodeFile(dir.path(), article, QString(), &out);
    QCOMPARE(r.result, expected);
    QCOMPARE(r.outputName, QStringLiteral("file.bin"));
    out.close();
    // Compared with the buffer, not with the original data, so that the check holds for the
    // flipped byte too: both ways of decoding must keep the same damaged bytes.
    QCOMPARE(outputBytes(dir.path(), "file.bin"), buf);
}

void TestNntpSegmentDecoder::yencMultiPartOffsetsInFile()
{
    for (bool crlf : {true, false}) {
        // Two full parts and a short one. The ranges given below count from 1 and include both
        // ends: 1-384000, 384001-768000 and 768001-769234, the last holding 1234 bytes.
        const QByteArray file = TestFixtures::randomBytes(384000 * 2 + 1234, 2);
        YencEncoder::Options o;
        o.crlf = crlf;
        const QByteArray p1 = YencEncoder::multiPart(file, 1, 3, 1, 384000, "big.bin", o);
        const QByteArray p2 = YencEncoder::multiPart(file, 2, 3, 384001, 768000, "big.bin", o);
        const QByteArray p3 = YencEncoder::multiPart(file, 3, 3, 768001, file.size(), "big.bin", o);
        QTemporaryDir dir;
        QFile out;
        // Out of order on purpose: each part lands at its own offset.
        QCOMPARE(decodeFile(dir.path(), p3, QString(), &out, 3).result, 0);
        // The output is already open and reaches past this part after the third one was written.
        // The decoder has to seek back to offset 0 and leave the later bytes alone.
        QCOMPARE(decodeFile(dir.path(), p1, QString(), &out, 1).result, 0);
        QCOMPARE(decodeFile(dir.path(), p2, QString(), &out, 2).result, 0);
        out.close();
        QVERIFY(outputBytes(dir.path(), "big.bin") == file);

        // A bad pcrc32 in the middle part: result 1, bytes still in place.
        QTemporaryDir dir2;
        QFile out2;
        // Only the stated checksum is wrong, the data is right. That is why the finished file can
        // still be compared with the original in full.
        const QByteArray bad = YencEncoder::multiPart(file, 2, 3, 384001, 768000, "big.bin", o, "00000001");
        QCOMPARE(decodeFile(dir2.path(), p1, QString(), &out2, 1).result, 0);
        QCOMPARE(decodeFile(dir2.path(), bad, QString(), &out2, 2).result, 1);
        // A damaged part does not end the output: the same open file takes the next part as
        // before.
        QCOMPARE(decodeFile(dir2.path(), p3, QString(), &out2, 3).result, 0);
        out2.close();
        QFile f2(dir2.path() + "/out/big.bin");
        QVERIFY(f2.open(QIODevice::ReadOnly));
        QVERIFY(f2.readAll() == file);
    }
}

void TestNntpSegmentDecoder::yencMultiPartInMemory()
{
    const QByteArray file = TestFixtures::randomBytes(384000 + 5000, 3);
    for (bool crlf : {true, false}) {
        YencEncoder::Options o;
        o.crlf = crlf;
        const QByteArray p2 = YencEncoder::multiPart(file, 2, 2, 384001, file.size(), "m.bin", o);
        QByteArray buf;
        QString name, err;
        quint64 offset = 0;
        QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(p2, &buf, QString(), name, &offset, err), 0);
        // "=ypart begin" counts from 1 and the offset from 0, so begin=384001 gives 384000.
        QCOMPARE(offset, quint64(384000));
        QCOMPARE(buf, file.mid(384000));
        const QByteArray p1 = YencEncoder::multiPart(file, 1, 2, 1, 384000, "m.bin", o);
        // The buffer still holds the 5000 bytes of the second part. They must be replaced, not
        // added to, and the offset must go back to 0.
        QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(p1, &buf, QString(), name, &offset, err), 0);
        QCOMPARE(offset, quint64(0));
        QCOMPARE(buf, file.left(384000));
    }
}

// A plain character decodes to its value minus 42, an escaped one to its value minus 106 (42 and
// another 64), both modulo 256. So 'k' (107) gives 'A' (65), and the second '=' of "==" gives 61 -
// 106 = -45, which is 0xD3.
void TestNntpSegmentDecoder::yencEscapeEdges_data()
{
    QTest::addColumn<QByteArray>("dataLines");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("== gives D3") << QByteArray("==\r\n") << QByteArray("\xD3");
    QTest::newRow("trailing = drops a byte") << QByteArray("kl=\r\n") << QByteArray("AB");
    // The escape mark at the line's end must not reach over to the next line: 'k' there is still
    // 'A'. Taken as escaped it would give 107 - 106 = 1.
    QTest::newRow("trailing = lf") << QByteArray("kl=\nk\n") << QByteArray("ABA");
    // The four characters stand for 214, 224, 227 and 19, the bytes that encode to NUL, LF, CR and
    // '=' and so cannot appear unescaped.
    QTest::newRow("escaped critical bytes")
            << QByteArray("=@=J=M=}\r\n") << QByteArray("\xD6\xE0\xE3\x13", 4);
    // Both spellings of byte 4 at a line's start give the same: "=n" is 110 - 106 and a bare dot
    // is 46 - 42. The decoder takes the bare dot as data and does not strip it.
    QTest::newRow("escaped dot at line start") << QByteArray("=nk\r\n.k\r\n")
                                               << QByteArray("\x04"
                                                             "A"
                                                             "\x04"
                                                             "A");
}

void TestNntpSegmentDecoder::yencEscapeEdges()
{
    QFETCH(QByteArray, dataLines);
    QFETCH(QByteArray, expected);
    // Size and CRC are worked out from the expected bytes, so a result of 0 already says that the
    // decoder's own count and checksum agree with them.
    const QByteArray article = "=ybegin line=128 size=" + QByteArray::number(expected.size()) +
                               " name=e.bin\r\n" + dataLines +
                               "=yend size=" + QByteArray::number(expected.size()) +
                               " crc32=" + YencEncoder::crcHex(expected).toLatin1() + "\r\n";
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
    QCOMPARE(buf, expected);
}

// The search for a header covers the first 21 lines. With 20 lines of text before it the header is
// the 21st and is found; with 21 it is the 22nd and the article counts as having no encoding.
void TestNntpSegmentDecoder::headerLine21_data()
{
    QTest::addColumn<int>("junkLines");
    QTest::addColumn<int>("expected");
    QTest::newRow("header on line 21") << 20 << 0;
    QTest::newRow("header on line 22") << 21 << 2;
    QTest::newRow("header on line 1") << 0 << 0;
}

void TestNntpSegmentDecoder::headerLine21()
{
    QFETCH(int, junkLines);
    QFETCH(int, expected);
    QByteArray body;
    for (int i = 0; i < junkLines; ++i)
        body += "some text line " + QByteArray::number(i) + "\r\n";
    const QByteArray data = TestFixtures::randomBytes(3000, 4);
    body += YencEncoder::singlePart(data, "h.bin");
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(body, &buf, QString(), name, &offset, err), expected);
    // When no encoding is found the buffer holds the article as it came, text lines included,
    // instead of being left empty.
    QCOMPARE(buf, expected == 2 ? body : data);

    QTemporaryDir dir;
    QFile out;
    const FileRun r = decodeFile(dir.path(), body, QString(), &out);
    QCOMPARE(r.result, expected);
    // From a file, the same outcome names the raw segment itself as the output, and neither opens
    // the caller's QFile nor creates a file in the out folder.
    if (expected == 2) {
        QCOMPARE(r.outputName, dir.path() + "/seg/1.tmp");
        QVERIFY(!out.isOpen());
        QVERIFY(!QFileInfo::exists(dir.path() + "/out/h.bin"));
    }
}

// Each row gives an article, the bytes that must be kept and the verdict. In the hand-written ones
// 'k' stands for 'A'. Several rows differ only in which of the three sizes (header, part range,
// trailer) disagrees with the data, since each disagreement has to be noticed by itself.
void TestNntpSegmentDecoder::trickyCorpus_data()
{
    QTest::addColumn<QByteArray>("article");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("result");
    const QByteArray d = TestFixtures::randomBytes(700, 5);
    // Seven characters a line with each byte escaped means that escapes and line ends come at the
    // closest possible spacing.
    YencEncoder::Options all;
    all.escapeAll = true;
    all.lineLength = 7;
    QTest::newRow("every byte escaped, short lines") << YencEncoder::singlePart(d, "t.bin", all) << d << 0;
    YencEncoder::Options lf;
    lf.crlf = false;
    lf.lineLength = 1;
    QTest::newRow("one byte a line, lf") << YencEncoder::singlePart(d, "t.bin", lf) << d << 0;
    // A data line that starts with "=y" but is not a control line is data.
    QTest::newRow("data line starting =y")
            << QByteArray("=ybegin line=128 size=3 name=t.bin\r\n=yy\r\nk\r\n=yend size=3 crc32=" +
                          YencEncoder::crcHex("\x0F\x4F"
                                              "A")
                                  .toLatin1() +
                          "\r\n")
            << QByteArray("\x0F\x4F"
                          "A")
            << 0;
    // Without a checksum the size alone decides, and one byte came as stated.
    QTest::newRow("=yend without crc")
            << QByteArray("=ybegin line=128 size=1 name=t.bin\r\nk\r\n=yend size=1\r\n") << QByteArray("A")
            << 0;
    // An article cut short: the bytes that came are kept, but it is damaged.
    QTest::newRow("no =yend at all") << QByteArray("=ybegin line=128 size=2 name=t.bin\r\nkk\r\n")
                                     << QByteArray("AA") << 1;
    // Past the header's size nothing is placed: it is no part of the file.
    QTest::newRow("cut mid-line") << QByteArray("=ybegin line=128 size=5 name=t.bin\r\nkkkkk\r\nkk")
                                  << QByteArray("AAAAA") << 1;
    // The CRC is absent here, so only the count can show that a byte is missing.
    QTest::newRow("=yend size more than came")
            << QByteArray("=ybegin line=128 size=3 name=t.bin\r\nkk\r\n=yend size=3\r\n") << QByteArray("AA")
            << 1;
    // The checksum covers both bytes that came and is right, yet the header allows one: the second
    // byte is dropped and the article counts as damaged.
    QTest::newRow("=yend size less than came, crc right")
            << QByteArray("=ybegin line=128 size=1 name=t.bin\r\nkk\r\n=yend size=1 crc32=" +
                          YencEncoder::crcHex("AA").toLatin1() + "\r\n")
            << QByteArray("A") << 1;
    // The trailer agrees with what came, the header says more should have.
    QTest::newRow("short of the header's size")
            << QByteArray("=ybegin line=128 size=3 name=t.bin\r\nkk\r\n=yend size=2 crc32=" +
                          YencEncoder::crcHex("AA").toLatin1() + "\r\n")
            << QByteArray("AA") << 1;
    // Older posters: a part named on "=ybegin" alone, its size the whole file's.
    QTest::newRow("part without =ypart, whole file's size")
            << QByteArray("=ybegin part=1 line=128 size=3 name=t.bin\r\nkk\r\n=yend size=2 part=1 crc32=" +
                          YencEncoder::crcHex("AA").toLatin1() + "\r\n")
            << QByteArray("AA") << 0;
    // With a "=ypart" line the length is known: 1 to 3 is three bytes and two came, so this is
    // damaged although trailer and checksum agree. The row above has no such line, and its size is
    // the whole file's, so coming short of it means nothing there.
    QTest::newRow("short of the part's range")
            << QByteArray(
                       "=ybegin part=1 total=1 line=128 size=3 name=t.bin\r\n=ypart begin=1 end=3\r\nkk\r\n"
                       "=yend size=2 part=1 pcrc32=" +
                       YencEncoder::crcHex("AA").toLatin1() + "\r\n")
            << QByteArray("AA") << 1;
    // Each line's own ending counts: the header ends in LF, the data lines in CRLF and LF by
    // turns, and none of the CRs may end up in the data.
    QTest::newRow("mixed crlf and lf")
            << QByteArray("=ybegin line=128 size=3 name=t.bin\nk\r\nk\nk\r\n=yend size=3 crc32=" +
                          YencEncoder::crcHex("AAA").toLatin1() + "\n")
            << QByteArray("AAA") << 0;
    // Besides the doubled spaces, the "=yend" line has no line end of its own, so it must also be
    // recognised when the article stops right behind it.
    QTest::newRow("uncompact header spacing")
            << QByteArray("=ybegin  line=128  size=1 name=t.bin\r\nk\r\n=yend size=1 crc32=" +
                          YencEncoder::crcHex("A").toLatin1())
            << QByteArray("A") << 0;
    QTest::newRow("crc in upper case")
            << QByteArray("=ybegin line=128 size=1 name=t.bin\r\nk\r\n=yend size=1 crc32=" +
                          YencEncoder::crcHex("A").toUpper().toLatin1() + "\r\n")
            << QByteArray("A") << 0;
    // An unreadable checksum is not treated like a missing one: it is compared as 0, which the CRC
    // of "A" is not, so the article counts as damaged.
    QTest::newRow("garbage crc value counts as 0")
            << QByteArray("=ybegin line=128 size=1 name=t.bin\r\nk\r\n=yend size=1 crc32=xyz\r\n")
            << QByteArray("A") << 1;
}

void TestNntpSegmentDecoder::trickyCorpus()
{
    QFETCH(QByteArray, article);
    QFETCH(QByteArray, expected);
    QFETCH(int, result);
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), result);
    QCOMPARE(buf, expected);
    QCOMPARE(name, QStringLiteral("t.bin"));
    QTemporaryDir dir;
    QFile out;
    // The damaged rows matter most here: the output file must hold the bytes that were kept, just
    // as the buffer does.
    QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, result);
    out.close();
    QCOMPARE(outputBytes(dir.path(), "t.bin"), expected);
}

void TestNntpSegmentDecoder::largeArticlesAcrossChunks()
{
    // Escapes and line ends fall on every kind of boundary of the decoder's
    // internal pieces when the article is long and oddly sized.
    for (int size : {128 * 1024 - 1, 128 * 1024 + 77, 750000, 1 << 21}) {
        // The size doubles as the seed, so each length has its own data and a failing one can be
        // repeated.
        const QByteArray data = TestFixtures::randomBytes(size, static_cast<unsigned>(size));
        for (bool crlf : {true, false}) {
            YencEncoder::Options o;
            o.crlf = crlf;
            // The line length differs with the size, which shifts the line ends against the
            // pieces: 131071 gives 130 characters, 131149 gives 128, and the other two sizes give
            // 127.
            o.lineLength = 127 + (size & 3);
            const QByteArray article = YencEncoder::singlePart(data, "l.bin", o);
            QByteArray buf;
            QString name, err;
            quint64 offset = 0;
            QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err),
                     0);
            QVERIFY(buf == data);
        }
    }
}

void TestNntpSegmentDecoder::controlLinesAtPieceBoundaries_data()
{
    // The decoder works through data in pieces of 128 KiB: put the line end
    // before "=yend", and an escape, on every position around that edge.
    QTest::addColumn<int>("lastLine");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("escapeAtEnd");
    // The line end before "=yend" falls on bytes 131067 to 131075 of the data.
    for (bool crlf : {true, false}) {
        // The first length puts the line feed at byte 131067 in both forms: 1008 lines of 130
        // bytes are 131040, plus 26 characters and CRLF; 1016 lines of 129 are 131064, plus 3
        // characters and LF. Nine steps then pass the edge at 131072.
        const int first = crlf ? 26 : 3;
        for (int x = first; x <= first + 8; ++x) {
            QTest::addRow("last line %d %s", x, crlf ? "crlf" : "lf") << x << crlf << false;
            QTest::addRow("last line %d %s escaped", x, crlf ? "crlf" : "lf") << x << crlf << true;
        }
    }
}

void TestNntpSegmentDecoder::controlLinesAtPieceBoundaries()
{
    QFETCH(int, lastLine);
    QFETCH(bool, crlf);
    QFETCH(bool, escapeAtEnd);
    const QByteArray eol = crlf ? "\r\n" : "\n";
    const int fullLines = crlf ? 1008 : 1016;  // 131040 or 131064 bytes
    // Guards the arithmetic shared with the data function: changing the number of lines here or
    // the first length there without the other would move the line end off the edge, and the test
    // would go on passing without checking it.
    QCOMPARE(fullLines * (128 + eol.size()) + lastLine + eol.size() - 1 >= 131067, true);
    QCOMPARE(fullLines * (128 + eol.size()) + lastLine + eol.size() - 1 <= 131075, true);
    QByteArray lines, plain;
    for (int i = 0; i < fullLines; ++i) {
        lines += QByteArray(128, 'k') + eol;
        plain += QByteArray(128, 'A');
    }
    QByteArray last(lastLine, 'k');
    QByteArray lastPlain(lastLine, 'A');
    if (escapeAtEnd) {
        // Two characters are replaced and not added, so the line keeps its length and its end
        // stays where the row wants it; only the decoded data is one byte shorter. The shortest
        // last line has 3 characters, which leaves room for one plain byte.
        last.replace(lastLine - 2, 2, "=J");  // 0xE0 as the last two characters
        lastPlain = QByteArray(lastLine - 2, 'A') + char(0xE0);
    }
    lines += last + eol;
    plain += lastPlain;
    // The sizes come from the decoded bytes, not from the characters, because the escaped rows
    // have one byte less than characters.
    const QByteArray article = "=ybegin part=1 line=128 size=" + QByteArray::number(plain.size()) +
                               " name=p.bin" + eol +
                               "=ypart begin=1 end=" + QByteArray::number(plain.size()) + eol + lines +
                               "=yend size=" + QByteArray::number(plain.size()) +
                               " part=1 pcrc32=" + YencEncoder::crcHex(plain).toLatin1() + eol;
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
    QVERIFY(buf == plain);
    QTemporaryDir dir;
    QFile out;
    QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, 0);
    out.close();
    QVERIFY(outputBytes(dir.path(), "p.bin") == plain);
}

// The last column tells whether the stream takes the article on. It does so for yEnc, even when
// the part is then refused; for uuencode, MIME and plain text it gives up, and the caller has to
// decode the whole body by other means.
void TestNntpSegmentDecoder::streamMatchesWholeBody_data()
{
    QTest::addColumn<QByteArray>("article");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("streams");
    const QByteArray file = TestFixtures::randomBytes(300000, 77);
    YencEncoder::Options lf;
    lf.crlf = false;
    YencEncoder::Options all;
    all.escapeAll = true;
    all.lineLength = 61;
    // The middle part, so that its data belongs at offset 100000 and a stream that ignored the
    // offset would show.
    const QByteArray part2 = YencEncoder::multiPart(file, 2, 3, 100001, 200000, "m.bin");
    QTest::newRow("single-part") << YencEncoder::singlePart(file.left(5000), "s.bin") << QString() << true;
    QTest::newRow("crc-mismatch") << YencEncoder::singlePart(file.left(5000), "s.bin", {}, "deadbeef")
                                  << QString() << true;
    QTest::newRow("multi-part-at-offset") << part2 << QString() << true;
    QTest::newRow("lf-only") << YencEncoder::multiPart(file, 1, 3, 1, 100000, "m.bin", lf) << QString()
                             << true;
    QTest::newRow("every-byte-escaped")
            << YencEncoder::singlePart(file.left(20000), "e.bin", all) << QString() << true;
    QTest::newRow("text-before-header") << QByteArray("some words\r\n\r\n") + part2 << QString() << true;
    QTest::newRow("subject-names-it") << part2 << QString("post \"other.bin\" yEnc (2/3)") << true;
    // A name of two dots cannot be used, which makes the decoder leave a notice in the carry; the
    // stream has to leave the same one.
    QTest::newRow("unusable-name-notice")
            << YencEncoder::singlePart(file.left(100), "..", {}) << QString() << true;
    // The range 5-20 does not fit a file of 10 bytes. This row compares the refusal itself: same
    // result, same error text, same offset.
    QTest::newRow("part-beyond-header-size")
            << QByteArray("=ybegin part=1 line=128 size=10 name=b.bin\r\n=ypart begin=5 end=20\r\nkk\r\n"
                          "=yend size=2 part=1\r\n")
            << QString() << true;
    QTest::newRow("header-without-size")
            << QByteArray("=ybegin line=128 name=b.bin\r\nkk\r\n=yend size=2\r\n") << QString() << true;
    // A part without any data lines: the control lines follow each other directly, and the sink
    // may be left uncalled.
    QTest::newRow("empty-part")
            << QByteArray("=ybegin part=1 line=128 size=10 name=z.bin\r\n=ypart begin=1 end=1\r\n"
                          "=yend size=0 part=1 pcrc32=00000000\r\n")
            << QString() << true;
    // Thirty lines are more than the header search looks at, so the stream can give up before the
    // end. The five bytes or so of the next row, and the empty body after it, are only settled
    // once the last piece is marked final.
    QTest::newRow("no-encoding") << QByteArray("line\r\n").repeated(30) << QString() << false;
    QTest::newRow("short-no-encoding") << QByteArray("line\r\n") << QString() << false;
    QTest::newRow("empty") << QByteArray() << QString() << false;
    QTest::newRow("uuencoded") << uuencode(file.left(1000), "u.bin") << QString() << false;
    QTest::newRow("mime") << mimeArticle(file.left(1000), "b.bin") << QString() << false;
}

void TestNntpSegmentDecoder::streamMatchesWholeBody()
{
    QFETCH(QByteArray, article);
    QFETCH(QString, subject);
    QFETCH(bool, streams);

    // The whole-body decode is the reference for each run below. Both sides get the same declared
    // size, because a part's range is judged against it.
    NntpSegmentDecoder::Carry wholeCarry;
    wholeCarry.declaredSize = 300000;
    QByteArray buffer;
    QString wholeName, wholeError;
    quint64 wholeOffset = 0;
    const NntpSegmentDecoder::Result whole = NntpSegmentDecoder::decodeSegmentInMemory(
            article, &buffer, subject, wholeName, &wholeOffset, wholeError, &wholeCarry);

    // Pieces of every awkward size, as the socket may hand them over; the
    // caller keeps what the stream did not use and hands it again.
    // Each both ways: decoded into the stream's own pieces, and in place in
    // the caller's buffer.
    for (const bool inPlace : {false, true})
        for (int piece : {1, 2, 3, 5, 7, 13, 4096, 131073, 1 << 30}) {
            // A fresh carry for each run: a notice or an open part left over from the run before
            // would change the outcome.
            NntpSegmentDecoder::Carry carry;
            carry.declaredSize = 300000;
            QString name, error;
            quint64 offset = 0;
            QByteArray written;
            int writes = 0;
            // The sink puts each piece at the position it is given and grows the array as needed.
            // For a part at offset 100000 the bytes in front stay unset, so the comparison further
            // down starts at the offset.
            NntpSegmentDecoder::Stream stream(subject, &carry, &name, &offset, &error,
                                              [&](const char* data, qint64 size, quint64 at) {
                                                  ++writes;
                                                  if (written.size() < qint64(at) + size)
                                                      written.resize(int(at + quint64(size)));
                                                  std::memcpy(written.data() + at, data, size_t(size));
                                                  return true;
                                              });
            QByteArray pending;
            qint64 used = 0;
            bool streamed = false;
            int at = 0;
            // The body of the loop must run once even for an empty article, since the stream needs
            // a call with the final mark to decide.
            do {
                const int n = qMin(piece, article.size() - at);
                pending += article.mid(at, n);
                at += n;
                const bool final = at >= article.size();
                // The constness of the pointer picks the overload: a writable one lets the stream
                // decode over the caller's bytes, a const one makes it use its own memory.
                used += inPlace ? stream.feed(pending.data() + used, pending.size() - used, final)
                                : stream.feed(pending.constData() + used, pending.size() - used, final);
                QVERIFY(used <= pending.size());
                streamed = streamed || stream.streaming();
                // Until the stream has committed itself nothing may be thrown away, because it can
                // still give up; used only remembers how far it has read. Once it streams, the
                // bytes it has used are dropped and the count starts again at 0.
                if (streamed) {
                    pending.remove(0, int(used));
                    used = 0;
                }
            } while (at < article.size() && !stream.gaveUp());
            QCOMPARE(streamed, streams);
            QCOMPARE(stream.gaveUp(), !streams);
            if (!streams) {
                // Given up before anything left: the caller still has the whole body.
                QCOMPARE(writes, 0);
                // Also true for the in-place runs: while the stream was still looking for a header
                // it must not have changed a byte of the caller's buffer, or the later whole-body
                // decode would work on spoilt data.
                QVERIFY(pending == article.left(at));
                continue;
            }
            QCOMPARE(int(stream.result()), int(whole));
            QCOMPARE(name, wholeName);
            QCOMPARE(offset, wholeOffset);
            QCOMPARE(error, wholeError);
            QCOMPARE(carry.notice, wholeCarry.notice);
            // Only these two results leave data behind. For a refused part there is nothing to
            // compare beyond the result, the name, the offset and the error.
            if (whole == NntpSegmentDecoder::Decoded || whole == NntpSegmentDecoder::CrcMismatch) {
                // The last byte written must be the last byte of the part: for the middle part
                // that is offset 100000 plus 100000 bytes, 200000 in all.
                QCOMPARE(written.size(), int(wholeOffset) + buffer.size());
                QVERIFY(written.mid(int(wholeOffset)) == buffer);
            }
        }
}

void TestNntpSegmentDecoder::uuencodeByteExact()
{
    // Three bytes make one group and 45 bytes fill one line, so the sizes lie on both sides of a
    // full group and of a full line.
    for (int size : {1, 2, 3, 44, 45, 46, 1000, 4096}) {
        const QByteArray data = TestFixtures::randomBytes(size, static_cast<unsigned>(size) + 50);
        const QByteArray article = uuencode(data, "u.bin");
        QByteArray buf;
        QString name, err;
        quint64 offset = 0;
        QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
        QCOMPARE(name, QStringLiteral("u.bin"));
        QCOMPARE(buf, data);
        QTemporaryDir dir;
        QFile out;
        QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, 0);
        out.close();
        QCOMPARE(outputBytes(dir.path(), "u.bin"), data);
    }
}

// The first character of a line gives its byte count (value minus 32), then each group of four
// characters gives three bytes. '!' stands for 1, so "!!!!" is the bits 000001 four times over,
// which is 0x04 0x10 0x41; the expected bytes below come from that.
void TestNntpSegmentDecoder::uuencodeErrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("M with 59 characters is skipped")
            << ("M" + QByteArray(59, '!')) << 0 << QString() << QByteArray();
    // '$' announces four bytes, which need a second group. Only one came, and this is the one row
    // that ends the decoding with an error instead of passing over the line.
    QTest::newRow("count 4 with five characters") << QByteArray("$!!!!") << 5 << "34" << QByteArray();
    // '#' announces three bytes but only two characters of the group are there: the line gives
    // nothing and the article still counts as decoded.
    QTest::newRow("count 3 group missing") << QByteArray("#!!") << 0 << QString() << QByteArray();
    QTest::newRow("trailer writes nothing") << QByteArray("`") << 0 << QString() << QByteArray();
    QTest::newRow("character above 96 skips the line")
            << QByteArray("#abcd") << 0 << QString() << QByteArray();
    // '0' stands for 16, binary 010000, and the backquotes for 0. The first eight bits are
    // 01000000, which is '@', and the count of 1 drops the rest.
    QTest::newRow("one byte") << QByteArray("!0```") << 0 << QString() << QByteArray("@");
    QTest::newRow("two bytes without padding")
            << QByteArray("\"!!!") << 0 << QString() << QByteArray("\x04\x10", 2);
    // 'L' announces 44 bytes: fourteen whole groups give 42, and the last three characters hold 18
    // bits, enough for the two bytes left. An 'M' line with the same 59 characters would need 45
    // bytes and is passed over in the first row.
    QTest::newRow("44 bytes without padding") << ("L" + QByteArray(59, '!')) << 0 << QString()
                                              << QByteArray("\x04\x10"
                                                            "A",
                                                            3)
                                                                 .repeated(14) +
                                                         QByteArray("\x04\x10", 2);
}

void TestNntpSegmentDecoder::uuencodeErrors()
{
    QFETCH(QByteArray, line);
    QFETCH(int, result);
    QFETCH(QString, error);
    QFETCH(QByteArray, written);
    const QByteArray article = "begin 644 e.bin\r\n" + line + "\r\nend\r\n";
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), result);
    QCOMPARE(err, error);
    // After an error the contents of the buffer are left open; only the result and the error text
    // are fixed.
    if (result == 0)
        QCOMPARE(buf, written);
    QTemporaryDir dir;
    QFile out;
    const FileRun r = decodeFile(dir.path(), article, QString(), &out);
    QCOMPARE(r.result, result);
    QCOMPARE(r.error, error);
}

void TestNntpSegmentDecoder::base64ByteExact()
{
    // 57 bytes make 76 base64 characters, the usual full MIME line, and 58 start another; the
    // sizes 1 to 3 take each form of padding at the end.
    for (int size : {1, 2, 3, 57, 58, 1000, 10001}) {
        const QByteArray data = TestFixtures::randomBytes(size, static_cast<unsigned>(size) + 70);
        const QByteArray article = mimeArticle(data, "b.bin");
        QByteArray buf;
        QString name, err;
        quint64 offset = 0;
        QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
        QCOMPARE(name, QStringLiteral("b.bin"));
        QCOMPARE(buf, data);
        QTemporaryDir dir;
        QFile out;
        QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, 0);
        out.close();
        QCOMPARE(outputBytes(dir.path(), "b.bin"), data);
    }
}

void TestNntpSegmentDecoder::mimeLineRules()
{
    const QByteArray article = "Content-Type: application/octet-stream; name='q.bin'\r\n"
                               "Content-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: QUJD\r\n"  // never decoded
                               "QUJD\r\n"
                               "QUJDRE\r\n"                    // six characters: skipped
                               "RE*V\r\n"                      // other characters ignored
                               "Content-Type: text/plain\r\n"  // ends the part
                               "WFla\r\n";
    // "QUJD" gives "ABC". Of "RE*V" the star is passed over, and the three characters left hold 18
    // bits, enough for "DE". The line of six characters and the one behind the second Content-Type
    // give nothing, so "ABCDE" is all.
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
    QCOMPARE(name, QStringLiteral("q.bin"));
    QCOMPARE(buf, QByteArray("ABCDE"));

    // Another transfer encoding writes nothing.
    QByteArray quoted = article;
    quoted.replace("base64", "quoted-printable");
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(quoted, &buf, QString(), name, &offset, err), 0);
    // The call must empty a buffer that still holds "ABCDE" from the one before; a result of 0
    // with stale bytes would pass for decoded data.
    QCOMPARE(buf, QByteArray());
}

void TestNntpSegmentDecoder::mimeBoundaryIsNoData_data()
{
    QTest::addColumn<QByteArray>("boundary");
    // Each a multiple of four long, of characters base64 reads in part.
    QTest::newRow("dashes and digits, closing") << QByteArray("--------------0A1B2C3D4E5F6A7B8C9D0E1F--");
    QTest::newRow("dashes before the equals sign")
            << QByteArray("------=_NextPart_000_0000_01D1234A.5B6C7D8E9");
    QTest::newRow("a name first, closing")
            << QByteArray("--Apple-Mail=_1A2B3C4D-5E6F-7A8B-9C0D-1E2F3A4B5C6D--");
}

// A MIME boundary line ends the attachment's data: its characters never
// land in the file ("-" is no base64 character, so no data line starts so).
void TestNntpSegmentDecoder::mimeBoundaryIsNoData()
{
    QFETCH(QByteArray, boundary);
    // The length matters: a line whose length is no multiple of four is skipped anyway, as
    // mimeLineRules() shows, and would not prove that boundaries are recognised.
    QCOMPARE(boundary.size() % 4, 0);
    const QByteArray article = "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nREVG\r\n" +
                               boundary + "\r\n";
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
    QCOMPARE(buf, QByteArray("ABCDEF"));
    QTemporaryDir dir;
    QFile out;
    QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, 0);
    out.close();
    QCOMPARE(outputBytes(dir.path(), "a.bin"), QByteArray("ABCDEF"));
}

void TestNntpSegmentDecoder::mimeSecondHeaderContinuesOutput()
{
    // Two attachments of the same name in one article. "QUJD" is "ABC" and "REVG" is "DEF", and in
    // the output file the second must follow the first and not overwrite it.
    const QByteArray article = "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
                               "--=_b\r\n"
                               "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                               "Content-Transfer-Encoding: base64\r\n\r\nREVG\r\n";
    QTemporaryDir dir;
    QFile out;
    QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, 0);
    out.close();
    QCOMPARE(outputBytes(dir.path(), "a.bin"), QByteArray("ABCDEF"));
    // In memory each header writes the buffer afresh.
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 0);
    QCOMPARE(buf, QByteArray("DEF"));
}

// The order of preference the rows fix: a quoted name in the subject, then the header's name if
// the subject contains it, then the subject itself after cleaning, then the header's name when
// there is no subject, and "Unnamed" when neither gives one.
void TestNntpSegmentDecoder::naming_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("headerName");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("nameField");
    QTest::newRow("quoted subject wins") << "My post [1/3] - \"movie.mkv\" yEnc (1/10)"
                                         << "x.bin"
                                         << "movie.mkv" << true;
    QTest::newRow("subject holds the name") << "My post - \"movie.mkv\" yEnc (1/10)"
                                            << "movie.mkv"
                                            << "movie.mkv" << true;
    QTest::newRow("case-insensitive match") << "post MOVIE.MKV"
                                            << "movie.mkv"
                                            << "movie.mkv" << true;
    // The colon and the question mark are removed and the inner space stays, which turns "a: b?c"
    // into "a bc". The header's name is not used, because the subject does not contain it.
    QTest::newRow("subject without quotes, cleaned") << "a: b?c"
                                                     << "x.bin"
                                                     << "a bc" << true;
    QTest::newRow("no subject") << QString() << "x.bin"
                                << "x.bin" << true;
    QTest::newRow("header name with spaces") << QString() << "my file.bin"
                                             << "my file.bin" << true;
    QTest::newRow("empty header name takes subject") << "\"s.bin\"" << QString() << "s.bin" << true;
    // A header that names no file: its data still lands, named by the subject.
    QTest::newRow("no name field takes subject")
            << "post - \"s.bin\" yEnc (1/1)" << QString() << "s.bin" << false;
    QTest::newRow("no name field, no subject") << QString() << QString() << "Unnamed" << false;
}

void TestNntpSegmentDecoder::naming()
{
    QFETCH(QString, subject);
    QFETCH(QString, headerName);
    QFETCH(QString, expected);
    QFETCH(bool, nameField);
    const QByteArray data("xyz");
    QByteArray article = YencEncoder::singlePart(data, headerName);
    // The rows without a name field have an empty header name, so taking out " name=" removes the
    // whole field and leaves no stray text on the line.
    if (!nameField)
        article.replace(" name=", "");
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, subject, name, &offset, err), 0);
    QCOMPARE(name, expected);
    QCOMPARE(buf, data);
    QTemporaryDir dir;
    QFile out;
    const FileRun r = decodeFile(dir.path(), article, subject, &out);
    QCOMPARE(r.result, 0);
    // Both names are reported, and here they agree with each other and with the file that was made
    // on disk.
    QCOMPARE(r.outputName, expected);
    QCOMPARE(r.partName, expected);
    QVERIFY(QFileInfo::exists(dir.path() + "/out/" + expected));
}

void TestNntpSegmentDecoder::cleanFileName()
{
    // Forbidden characters are dropped and not replaced, and spaces are trimmed at the ends only.
    // A name made of nothing else becomes empty, and the caller then has to find another one.
    QCOMPARE(NntpSegmentDecoder::cleanFileName(" a:b/c?.txt "), QStringLiteral("abc.txt"));
    QCOMPARE(NntpSegmentDecoder::cleanFileName("\\/:*?\"<>|@"), QString());
    QCOMPARE(NntpSegmentDecoder::cleanFileName("x y"), QStringLiteral("x y"));
}

void TestNntpSegmentDecoder::missingSegmentAndBadArguments()
{
    QTemporaryDir dir;
    // A file with known contents and a closed handle: a decode that fails for want of its segment
    // must neither open nor truncate it.
    QFile out(dir.path() + "/existing.bin");
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write("keep"), qint64(4));
    out.close();
    // Filled beforehand, so that the check below shows the decoder clearing all three strings even
    // when it fails at the very start.
    QString a = "x", b = "y", c = "z";
    QCOMPARE(NntpSegmentDecoder::decodeSegmentFile(dir.path() + "/nope.tmp", dir.path(), QString(), a, b, c,
                                                   &out),
             3);
    QVERIFY(a.isEmpty() && b.isEmpty() && c.isEmpty());
    QVERIFY(!out.isOpen());
    QCOMPARE(out.size(), qint64(4));

    const QString seg = dir.path() + "/1.tmp";
    QVERIFY(NntpSegmentDecoder::writeRawSegment(seg, YencEncoder::singlePart("abc", "n.bin")));
    // The segment is valid this time, so it is the null output that is refused. The in-memory call
    // below does the same for a null buffer.
    QCOMPARE(NntpSegmentDecoder::decodeSegmentFile(seg, dir.path(), QString(), a, b, c, nullptr), 5);

    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory("x", nullptr, QString(), name, &offset, err), 5);

    // An output folder that cannot be made: a file stands in its way.
    QFile blocker(dir.path() + "/blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFile out2;
    // The path asks for a folder below an ordinary file, which mkdir refuses for any user; taking
    // away permissions would not stop a test run by root.
    QCOMPARE(NntpSegmentDecoder::decodeSegmentFile(seg, dir.path() + "/blocker/sub", QString(), a, b, c,
                                                   &out2),
             5);
    QCOMPARE(c, QStringLiteral("Failed to create output directory"));
}

void TestNntpSegmentDecoder::unsafeNamesNeverLeaveTheFolder_data()
{
    QTest::addColumn<QString>("headerName");
    QTest::addColumn<int>("fileResult");
    QTest::addColumn<int>("memoryResult");
    // A name that leaves nothing usable is refused, not the data: it is written under a name of ours.
    QTest::newRow("dot dot") << ".." << 0 << 0;
    QTest::newRow("dot") << "." << 0 << 0;
    QTest::newRow("traversal is flattened") << "../../escape.bin" << 0 << 0;
    QTest::newRow("absolute is flattened") << "/etc/x.bin" << 0 << 0;
    QTest::newRow("control characters dropped") << "a\tb\x01.bin" << 0 << 0;
}

void TestNntpSegmentDecoder::unsafeNamesNeverLeaveTheFolder()
{
    QFETCH(QString, headerName);
    QFETCH(int, fileResult);
    QFETCH(int, memoryResult);
    const QByteArray article = YencEncoder::singlePart("abc", headerName);
    QByteArray buf;
    QString name, err;
    quint64 offset = 0;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err),
             memoryResult);
    if (memoryResult == 0) {
        // A name is taken as a plain file name only: with no slash in it and not being a dot
        // entry, it cannot point outside the folder it is opened in.
        QVERIFY(!name.contains('/') && name != ".." && name != ".");
        QVERIFY(!name.contains('\t') && !name.contains(QChar(1)));
    }
    QTemporaryDir dir;
    QFile out;
    const FileRun r = decodeFile(dir.path(), article, QString(), &out);
    QCOMPARE(r.result, fileResult);
    if (fileResult == 0) {
        // The output is opened relative to its folder, so the QFile carries no name: the name reported is the file made.
        QVERIFY(out.isOpen());
        // Hidden files are listed too, since a name that starts with a dot would otherwise be
        // missed. The folder must hold exactly one file, and that is the one reported.
        QCOMPARE(QDir(dir.path() + "/out").entryList(QDir::Files | QDir::Hidden), QStringList{r.outputName});
        QCOMPARE(r.outputName, name);
    } else {
        QVERIFY(!out.isOpen());
        QVERIFY(!r.error.isEmpty());
    }
    QVERIFY(!QFileInfo::exists(dir.path() + "/escape.bin"));
}

void TestNntpSegmentDecoder::writeFailureIsReported()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/out");
    QFile out(dir.path() + "/out/w.bin");
    // Opened for writing only to create the file, since opening for reading needs one that exists.
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.close();
    QVERIFY(out.open(QIODevice::ReadOnly));  // open, but not for writing
    // The decoder goes on with an output that is already open, as it does between the parts of a
    // file. It therefore meets the read-only handle at its first write, and this gives result 4
    // without needing a full disk.
    const FileRun r =
            decodeFile(dir.path(), YencEncoder::singlePart(TestFixtures::randomBytes(5000, 9), "w.bin"),
                       QString(), &out);
    QCOMPARE(r.result, 4);
    QVERIFY(r.error.contains("write", Qt::CaseInsensitive));
}

void TestNntpSegmentDecoder::badPartOffset()
{
    // The begin value counts from 1. Taking 1 from 0 in an unsigned number would give a huge
    // position, and text or a negative number gives none at all, so all three must be refused.
    for (const char* begin : {"0", "x", "-5"}) {
        const QByteArray article =
                QByteArray("=ybegin part=1 line=128 size=3 name=p.bin\r\n=ypart begin=") + begin +
                " end=3\r\nkkk\r\n=yend size=3 part=1 pcrc32=" + YencEncoder::crcHex("AAA").toLatin1() +
                "\r\n";
        QByteArray buf;
        QString name, err;
        // A leftover 7 would look like a valid position to a caller that ignores the result, so
        // the decoder has to set the offset to 0 when it refuses.
        quint64 offset = 7;
        QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err), 5);
        QCOMPARE(offset, quint64(0));
        QVERIFY(!err.isEmpty());
        QTemporaryDir dir;
        QFile out;
        QCOMPARE(decodeFile(dir.path(), article, QString(), &out).result, 5);
        QCOMPARE(out.size(), qint64(0));
    }
}

// The article always carries three bytes; the rows vary only what it claims about them. A range is
// accepted if it fits the size stated in the header and does not go too far beyond the size known
// from the NZB, with an upper limit that also holds when the NZB gives none.
void TestNntpSegmentDecoder::partRangeBounds_data()
{
    QTest::addColumn<QByteArray>("size");  // size= of the "=ybegin" line: the whole file
    QTest::addColumn<QByteArray>("begin");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<quint64>("declared");  // the file's size by its NZB, 0 unknown
    QTest::addColumn<int>("result");
    const quint64 tib = quint64(1) << 40;
    const QByteArray tibText = QByteArray::number(tib);
    QTest::newRow("first bytes") << QByteArray("3") << QByteArray("1") << QByteArray("3") << quint64(4000)
                                 << 0;
    QTest::newRow("last bytes") << QByteArray("10") << QByteArray("8") << QByteArray("10") << quint64(4000)
                                << 0;
    QTest::newRow("no NZB size") << QByteArray("10") << QByteArray("8") << QByteArray("10") << quint64(0)
                                 << 0;
    // Poster and NZB may count differently, so 900000 against 100 is still accepted, while the row
    // with 8000000 against 4000 is refused.
    QTest::newRow("NZB counts less, within margin")
            << QByteArray("900000") << QByteArray("899998") << QByteArray("900000") << quint64(100) << 0;
    QTest::newRow("unreadable size, end given")
            << QByteArray("x") << QByteArray("1") << QByteArray("3") << quint64(0) << 0;
    // The digit 2 is added to the text, not to the number: the size becomes 10995116277762, ten
    // times 2^40 plus 2, and the begin is 2^40 itself.
    QTest::newRow("1 TiB from a 4-byte article")
            << tibText + "2" << tibText << tibText + "2" << quint64(4000) << 5;
    QTest::newRow("begin past the stated size")
            << QByteArray("3") << QByteArray("10") << QByteArray("12") << quint64(0) << 5;
    QTest::newRow("end past the stated size")
            << QByteArray("3") << QByteArray("1") << QByteArray("5") << quint64(0) << 5;
    // Taken as unsigned, an end of 3 after a begin of 50 would give an enormous length instead of
    // a negative one.
    QTest::newRow("end before begin")
            << QByteArray("100") << QByteArray("50") << QByteArray("3") << quint64(0) << 5;
    QTest::newRow("end not a number")
            << QByteArray("100") << QByteArray("1") << QByteArray("3x") << quint64(0) << 5;
    QTest::newRow("far beyond the NZB size")
            << QByteArray("9000000") << QByteArray("8000000") << QByteArray("8000002") << quint64(4000) << 5;
    // The range is a proper one of three bytes inside the stated size, so only the fixed upper
    // limit is left to refuse it.
    QTest::newRow("no NZB size, past 1 TiB") << QByteArray::number(tib * 4) << QByteArray::number(tib * 2)
                                             << QByteArray::number(tib * 2 + 2) << quint64(0) << 5;
}

void TestNntpSegmentDecoder::partRangeBounds()
{
    QFETCH(QByteArray, size);
    QFETCH(QByteArray, begin);
    QFETCH(QByteArray, end);
    QFETCH(quint64, declared);
    QFETCH(int, result);
    // Three bytes "AAA", placed where the "=ypart" line says.
    const QByteArray article =
            "=ybegin part=1 line=128 size=" + size + " name=p.bin\r\n=ypart begin=" + begin + " end=" + end +
            "\r\nkkk\r\n=yend size=3 part=1 pcrc32=" + YencEncoder::crcHex("AAA").toLatin1() + "\r\n";

    QByteArray buf;
    QString name, err;
    quint64 offset = 7;
    // The memory run and the file run each get a carry of their own, so that nothing the first one
    // notes can reach the second.
    NntpSegmentDecoder::Carry facts;
    facts.declaredSize = declared;
    QCOMPARE(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err, &facts),
             result);
    if (result == 0) {
        QCOMPARE(offset, begin.toULongLong() - 1);
        QCOMPARE(buf, QByteArray("AAA"));
    } else {
        QCOMPARE(offset, quint64(0));  // never handed on as a position
        QVERIFY(!err.isEmpty());
    }

    QTemporaryDir dir;
    QFile out;
    NntpSegmentDecoder::Carry carry;
    carry.declaredSize = declared;
    const FileRun r = decodeFile(dir.path(), article, QString(), &out, 1, &carry);
    QCOMPARE(r.result, result);
    if (result == 0) {
        // The file ends where the part ends: begin - 1 bytes in front and three of data. For
        // begin=8 that is 7 + 3 = 10.
        QCOMPARE(out.size(), qint64(begin.toULongLong() + 2));
    } else {
        // Nothing placed: no sparse file of the size the article asked for.
        QCOMPARE(out.size(), qint64(0));
        QVERIFY(!r.error.isEmpty());
    }
}

void TestNntpSegmentDecoder::partDataStaysInItsRange_data()
{
    QTest::addColumn<QByteArray>("neighbour");  // decoded first, empty for none
    QTest::addColumn<QByteArray>("article");
    QTest::addColumn<QByteArray>("expected");  // the output afterwards
    // The checksum of all five bytes that came. The trailer is therefore right in each row, and
    // only the check against the range can find the damage.
    const QByteArray crcA5 = YencEncoder::crcHex("AAAAA").toLatin1();
    // Bytes 4-6 of a six-byte file, already in place.
    const QByteArray part2 = "=ybegin part=2 total=2 line=128 size=6 name=r.bin\r\n=ypart begin=4 end=6\r\n"
                             "lll\r\n=yend size=3 part=2 pcrc32=" +
                             YencEncoder::crcHex("BBB").toLatin1() + "\r\n";
    // Five bytes for a range of three. Written without a limit, they would turn the finished "BBB"
    // into "AAB" and the file into "AAAAAB".
    QTest::newRow("more data than its =ypart range")
            << part2
            << QByteArray("=ybegin part=1 total=2 line=128 size=6 name=r.bin\r\n=ypart begin=1 end=3\r\n"
                          "kkkkk\r\n=yend size=5 part=1 pcrc32=" +
                          crcA5 + "\r\n")
            << QByteArray("AAABBB");
    QTest::newRow("more data than the file's stated size")
            << QByteArray()
            << QByteArray("=ybegin line=128 size=3 name=r.bin\r\nkkkkk\r\n=yend size=5 crc32=" + crcA5 +
                          "\r\n")
            << QByteArray("AAA");
    // Older posters: the part is named on "=ybegin" and its size is the
    // whole file's; the trailer agrees with the data all the same.
    QTest::newRow("part named on =ybegin, past the file's size")
            << QByteArray()
            << QByteArray("=ybegin part=1 line=128 size=3 name=r.bin\r\nkkkkk\r\n=yend size=5 part=1 crc32=" +
                          crcA5 + "\r\n")
            << QByteArray("AAA");
}

// A part whose data runs past its range is damaged, and its extra bytes
// must not land on the part next to it (written already, and clean) nor
// make the file longer than it is.
void TestNntpSegmentDecoder::partDataStaysInItsRange()
{
    QFETCH(QByteArray, neighbour);
    QFETCH(QByteArray, article);
    QFETCH(QByteArray, expected);
    const int damaged = NntpSegmentDecoder::CrcMismatch;

    // In memory: the part's bytes, to be written at its offset.
    QByteArray buf;
    QString name, err;
    // Each of these articles starts at the beginning of the file, so the offset must come back as
    // 0 and not as the 9 put here.
    quint64 offset = 9;
    QCOMPARE(int(NntpSegmentDecoder::decodeSegmentInMemory(article, &buf, QString(), name, &offset, err)),
             damaged);
    QCOMPARE(offset, quint64(0));
    // The buffer holds only this part's own three bytes, while the expected file may go on with
    // the neighbour's.
    QCOMPARE(buf, expected.left(3));

    // From a raw segment file, into the shared output.
    QTemporaryDir dir;
    QFile out;
    // The neighbour goes first, so that there is something in place to be overwritten.
    if (!neighbour.isEmpty())
        QCOMPARE(decodeFile(dir.path(), neighbour, QString(), &out, 2).result, 0);
    QCOMPARE(decodeFile(dir.path(), article, QString(), &out, 1).result, damaged);
    out.close();
    QCOMPARE(outputBytes(dir.path(), "r.bin"), expected);

    // Decoded in place as it arrives, each piece written where it belongs;
    // the body in one piece, and a byte at a time as a slow socket gives it.
    for (const int piece : {1 << 30, 1}) {
        // Shared by both calls of the lambda below, as one output file would be; each article gets
        // a stream and a carry of its own.
        QByteArray written;
        const auto stream = [&written, piece](const QByteArray& body) {
            NntpSegmentDecoder::Carry carry;
            QString streamName, error;
            quint64 at = 0;
            NntpSegmentDecoder::Stream s(QString(), &carry, &streamName, &at, &error,
                                         [&written](const char* data, qint64 size, quint64 to) {
                                             if (written.size() < qint64(to) + size)
                                                 written.resize(int(to + quint64(size)));
                                             std::memcpy(written.data() + to, data, size_t(size));
                                             return true;
                                         });
            // What the stream did not use yet is handed again with the next bytes.
            QByteArray pending;
            for (int from = 0; from < body.size(); from += piece) {
                pending += body.mid(from, piece);
                // The last piece has to be marked as such: the result is only asked for once the
                // stream knows that no more will come.
                const bool final = from + piece >= body.size();
                pending.remove(0, int(s.feed(pending.data(), pending.size(), final)));
            }
            return int(s.result());
        };
        if (!neighbour.isEmpty())
            QCOMPARE(stream(neighbour), 0);
        QCOMPARE(stream(article), damaged);
        QCOMPARE(written, expected);
    }
}

void TestNntpSegmentDecoder::headerlessArticlesContinueTheirFile()
{
    // Thirty full lines of 45 bytes, so that cutting at a line end leaves whole groups on both
    // sides.
    const QByteArray data = TestFixtures::randomBytes(45 * 30, 12);
    const QByteArray whole = uuencode(data, "c.bin");
    // Cut after line 11: the second article has no header of its own.
    int cut = 0;
    for (int i = 0; i < 11; ++i)
        cut = whole.indexOf('\n', cut) + 1;
    const QByteArray first = whole.left(cut), second = whole.mid(cut);

    // Alone, the second article has nothing to decode.
    QTemporaryDir dir0;
    QFile out0;
    // This gives meaning to the second half of the test: without a carry the same bytes are result
    // 2, so whatever is decoded later is owed to the carry.
    QCOMPARE(decodeFile(dir0.path(), second, QString(), &out0).result, 2);

    QTemporaryDir dir;
    QFile out;
    // Handed to both calls, it takes the mode and the open file's name from the first article to
    // the second. The QFile has to be the same as well, still open, as the second part is added to
    // it.
    NntpSegmentDecoder::Carry carry;
    QCOMPARE(decodeFile(dir.path(), first, QString(), &out, 1, &carry).result, 0);
    QCOMPARE(carry.mode, QStringLiteral("uudecode"));
    const FileRun r = decodeFile(dir.path(), second, QString(), &out, 2, &carry);
    QCOMPARE(r.result, 0);
    QCOMPARE(r.outputName, QStringLiteral("c.bin"));
    QVERIFY(carry.mode.isEmpty());  // "end" closed the part
    out.close();
    QCOMPARE(outputBytes(dir.path(), "c.bin"), data);

    // MIME spread over two articles.
    const QByteArray mdata = TestFixtures::randomBytes(3000, 13);
    const QByteArray m = mimeArticle(mdata, "m.bin");
    // Goes 200 bytes beyond the blank line that ends the headers and then to the end of that line,
    // so the cut lies between two base64 lines and not inside one.
    const int mcut = m.indexOf('\n', m.indexOf("\r\n\r\n") + 200) + 1;
    QTemporaryDir dir2;
    QFile out2;
    NntpSegmentDecoder::Carry carry2;
    QCOMPARE(decodeFile(dir2.path(), m.left(mcut), QString(), &out2, 1, &carry2).result, 0);
    QCOMPARE(decodeFile(dir2.path(), m.mid(mcut), QString(), &out2, 2, &carry2).result, 0);
    out2.close();
    QFile f2(dir2.path() + "/out/m.bin");
    QVERIFY(f2.open(QIODevice::ReadOnly));
    QCOMPARE(f2.readAll(), mdata);
}

void TestNntpSegmentDecoder::rawSegmentRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/r.tmp";
    const QByteArray body = TestFixtures::randomBytes(1000, 14);
    QVERIFY(NntpSegmentDecoder::writeRawSegment(path, body));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Compares the stored file byte for byte with the form built independently by the test's
    // encoder. Reading back alone would also succeed if writer and reader shared the same mistake.
    QCOMPARE(f.readAll(), YencEncoder::rawSegment(body));
    QByteArray back;
    QVERIFY(NntpSegmentDecoder::readRawSegment(path, &back));
    QCOMPARE(back, body);
    QVERIFY(!NntpSegmentDecoder::readRawSegment(dir.path() + "/none", &back));
}

// A segment file may or may not start with a 4-byte count of the article's length. The count is
// only believed if it fits the file: one that says 9 must not cut the article down to nine bytes.
void TestNntpSegmentDecoder::segmentFileForms_data()
{
    QTest::addColumn<QByteArray>("fileBytes");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("decoded");
    const QByteArray article = YencEncoder::singlePart("hello", "s.bin");
    QTest::newRow("stored form") << YencEncoder::rawSegment(article) << 0 << QByteArray("hello");
    QTest::newRow("plain article without count") << article << 0 << QByteArray("hello");
    QTest::newRow("count that does not match")
            << (QByteArray("\0\0\0\x09", 4) + article) << 0 << QByteArray("hello");
    QTest::newRow("empty stored body") << YencEncoder::rawSegment(QByteArray()) << 2 << QByteArray();
    QTest::newRow("empty file") << QByteArray() << 2 << QByteArray();
}

void TestNntpSegmentDecoder::segmentFileForms()
{
    QFETCH(QByteArray, fileBytes);
    QFETCH(int, result);
    QFETCH(QByteArray, decoded);
    QTemporaryDir dir;
    const QString seg = dir.path() + "/1.tmp";
    QFile f(seg);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(fileBytes), qint64(fileBytes.size()));
    f.close();
    QFile out;
    QString name, part, err;
    QCOMPARE(
            NntpSegmentDecoder::decodeSegmentFile(seg, dir.path() + "/out", QString(), name, part, err, &out),
            result);
    if (result == 0) {
        out.close();
        QFile o(dir.path() + "/out/s.bin");
        QVERIFY(o.open(QIODevice::ReadOnly));
        QCOMPARE(o.readAll(), decoded);
    } else {
        // With no encoding found, the reported name is the raw segment's own path, which a caller
        // can tell from a decoded file's name.
        QCOMPARE(name, seg);
    }
}

void TestNntpSegmentDecoder::manyArticlesReuseTheThreadsMemory()
{
    // A decoder thread goes through thousands of articles of about 700 KiB:
    // fresh memory for each one costs a page fault per page, on this kind
    // of machine more than the decoding itself. Once the first article has
    // sized the thread's buffers, the next ones must not touch new pages.
    // The program's own allocator settings (main.cpp): freed memory goes
    // back to the system early, so only memory kept on purpose stays.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    // Both settings hold for the whole process from here on, the tests that run after this one
    // included.
    mallopt(M_ARENA_MAX, 4);
    const int articles = 40;
    const qint64 articleSize = 700 * 1024;
    // Forty parts, the last 999 bytes short, so that the final article does not fill its slot.
    const QByteArray file = TestFixtures::randomBytes(articles * articleSize - 999, 23);
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < articles; ++i) {
        // The range counts from 1 and includes its end: part 1 is 1 to 716800 and part 2 starts at
        // 716801. The minimum keeps the last part from running past the file.
        const qint64 begin = i * articleSize + 1;
        const qint64 end = std::min<qint64>(file.size(), (i + 1) * articleSize);
        const QString path = dir.path() + QStringLiteral("/seg/%1.tmp").arg(i + 1);
        QVERIFY(QDir().mkpath(dir.path() + "/seg"));
        QVERIFY(NntpSegmentDecoder::writeRawSegment(
                path, YencEncoder::multiPart(file, i + 1, articles, begin, end, "many.bin")));
        paths << path;
    }

    // A count that was never taken stays -1 and fails the check at the end, instead of passing as
    // no page faults at all.
    long faults = -1;
    bool allDecoded = true;
    Par2FileScan scan;
    // RUSAGE_THREAD counts for the calling thread alone, so both readings must be taken inside
    // this thread. It is also a new thread, which starts without any buffers of its own. The
    // results are captured by reference and may only be read after the join.
    std::thread decoder([&] {
        QFile out;
        NntpSegmentDecoder::Carry carry;
        carry.declaredSize = static_cast<quint64>(file.size());
        // Slices of 256 KiB against articles of 700 KiB: most slice ends fall inside an article,
        // so the scan has to join checksums across the pieces it is given.
        Par2StreamScan stream(256 * 1024, false);
        // The decoder calls this for what it writes, handing over position, bytes and the CRC it
        // already has. The scan then sees the file as it is built and need not read it again.
        carry.written = [&stream](quint64 at, const char* data, qint64 size, const quint32* crc) {
            stream.written(at, data, size, crc);
        };
        auto decode = [&](const QString& path) {
            QString name, part, err;
            // The decode call stands on the left of the "&&" on purpose: the other way round, one
            // failed article would stop all later ones from being decoded, and the page fault
            // count would cover less work.
            allDecoded =
                    NntpSegmentDecoder::decodeSegmentFile(path, dir.path() + "/out", QString(), name, part,
                                                          err, &out, &carry) == NntpSegmentDecoder::Decoded &&
                    allDecoded;
        };
        // Left out of the count, because this article is the one that makes the buffers grow. The
        // other 39 are measured.
        decode(paths.first());
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        for (int i = 1; i < paths.size(); ++i)
            decode(paths.at(i));
        getrusage(RUSAGE_THREAD, &after);
        faults = after.ru_minflt - before.ru_minflt;
        out.close();
        // If the stream was broken, scan keeps its default state and the comparison of its length
        // below fails.
        if (!stream.broken())
            scan = stream.finish();
    });
    decoder.join();
    QVERIFY(allDecoded);
    QVERIFY(outputBytes(dir.path(), "many.bin") == file);
    QCOMPARE(scan.length, quint64(file.size()));
    // The slice checksums taken from the decoder's own piece CRCs are those
    // of the file read back, pieces across slice ends included.
    Par2FileScan back;
    QString error;
    QVERIFY2(Par2FileScan::scan(dir.path() + "/out/many.bin", 256 * 1024, &back, &error), qPrintable(error));
    QCOMPARE(scan.slices.size(), back.slices.size());
    for (int i = 0; i < back.slices.size(); ++i) {
        QCOMPARE(scan.slices[i].crc32, back.slices[i].crc32);
        QCOMPARE(scan.slices[i].md5, back.slices[i].md5);
    }
    // A page of 4 KiB per 700 KiB article would already be 39 faults for
    // the whole run; fresh buffers give about 175 per article.
    qInfo("minor page faults for %d articles: %ld", articles - 1, faults);
    // The limit is 160 faults for 39 articles, about four each. That allows for some growth and
    // bookkeeping but is far below the 175 or so that one fresh buffer would take.
    QVERIFY2(faults >= 0 && faults < 4 * articles,
             qPrintable(QStringLiteral("%1 minor page faults").arg(faults)));
}

// A raw article on disk is decoded a block at a time: a decoder thread holds
// a block, not the article (about 700 KiB each, with several decoders in a
// job), whatever the encoding; a line longer than a block still decodes,
// and the room it took is not kept.
void TestNntpSegmentDecoder::articlesFromDiskReadInBlocks_data()
{
    QTest::addColumn<QByteArray>("article");
    QTest::addColumn<QByteArray>("expected");  // the output's bytes; empty: no encoding
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("staysInABlock");
    // Sixteen blocks and 333 bytes, so the last block is only partly filled.
    const QByteArray big = TestFixtures::randomBytes(2 * 1024 * 1024 + 333, 91);
    QTest::newRow("yEnc, 2 MiB") << YencEncoder::singlePart(big, "y.bin") << big << "y.bin" << true;
    YencEncoder::Options lf;
    lf.crlf = false;
    lf.lineLength = 1000;
    QTest::newRow("yEnc, long lf lines")
            << YencEncoder::singlePart(big.left(700000), "l.bin", lf) << big.left(700000) << "l.bin" << true;
    const QByteArray mid = big.left(900001);
    QTest::newRow("uuencode") << uuencode(mid, "u.bin") << mid << "u.bin" << true;
    QTest::newRow("MIME base64") << mimeArticle(mid, "b.bin") << mid << "b.bin" << true;
    QTest::newRow("one line of 600 KB, no encoding")
            << QByteArray(600 * 1000, 'x') << QByteArray() << QString() << false;
}

void TestNntpSegmentDecoder::articlesFromDiskReadInBlocks()
{
    QFETCH(QByteArray, article);
    QFETCH(QByteArray, expected);
    QFETCH(QString, name);
    QFETCH(bool, staysInABlock);
    const qint64 block = 128 * 1024;
    QTemporaryDir dir;
    int result = -1;
    FileRun run;
    qint64 peak = -1, kept = -1;
    // A thread of its own, as a decoder has.
    std::thread decoder([&] {
        QFile out;
        run = decodeFile(dir.path(), article, QString(), &out);
        // Both values belong to the thread that asks, so they have to be fetched here, before the
        // thread ends; the main thread would read its own. The first is the largest the block has
        // been, the second its size now.
        peak = NntpSegmentDecoder::takeReadBlockPeakOnThisThread();
        kept = NntpSegmentDecoder::readBlockOnThisThread();
        result = run.result;
    });
    decoder.join();
    // Holds for each row, the long line included: the room may grow for one article but must be
    // back to a block afterwards.
    QVERIFY2(kept <= block, qPrintable(QString::number(kept)));
    // An article of short lines must be read with no more than one block, even at 2 MiB. The
    // single line of 600000 bytes cannot be split, so there the peak must reach the article's
    // size; a smaller one would mean it had not been held whole.
    if (staysInABlock)
        QVERIFY2(peak > 0 && peak <= block, qPrintable(QString::number(peak)));
    else
        QVERIFY2(peak >= article.size(), qPrintable(QString::number(peak)));
    if (expected.isEmpty()) {
        QCOMPARE(result, int(NntpSegmentDecoder::NoEncoding));
        return;
    }
    QCOMPARE(result, int(NntpSegmentDecoder::Decoded));
    QCOMPARE(run.partName, name);
    QVERIFY(outputBytes(dir.path(), name) == expected);
}

// Read from disk a block at a time, the end of the data, "=yend" and an
// escape fall on every position around the block's end: the file's bytes
// and the CRC's verdict are those of the whole article.
void TestNntpSegmentDecoder::controlLinesAtReadBlockEdges()
{
    const qint64 block = 128 * 1024;
    int placed = 0;
    // The stored article starts after its 4-byte length.
    for (int shift = -8; shift <= 8; ++shift) {
        for (bool escapeLast : {false, true}) {
            // A full block of data is more than is ever needed, since the encoded form is longer
            // than the data. Both escape variants of a shift start from the same bytes.
            QByteArray data = TestFixtures::randomBytes(block, unsigned(shift + 40));
            // With 42 added these four values become NUL, LF, CR and '=', which have to be escaped
            // and would take two characters. Without them the position sought grows more evenly
            // with the length.
            for (char& c : data)
                if (c == char(214) || c == char(224) || c == char(227) || c == char(19))
                    c = 'a';  // no escapes but the one placed
            // The data's length that puts "\r\n=yend" shift bytes from the
            // block's end (the position grows with the length).
            const auto encoded = [&](int n) {
                QByteArray d = data.left(n);
                if (escapeLast && n > 0)
                    d[n - 1] = char(214);  // a NUL once encoded: escaped
                YencEncoder::Options o;
                o.lineLength = 128;
                return qMakePair(d, YencEncoder::singlePart(d, "e.bin", o));
            };
            // Counted in the stored file, so the 4 bytes of the length are added to each position
            // found in the article.
            const qint64 target = block + shift;
            int lo = 1, hi = int(block);
            // Binary search for the smallest length whose "\r\n=yend" lies at or beyond the
            // target. It relies on the position never moving back when a byte is added.
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (4 + encoded(mid).second.indexOf("\r\n=yend") < target)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            const auto found = encoded(lo);
            QByteArray article;
            // The search may overshoot: a byte that starts a new line moves the position by three,
            // two for the CRLF and one for itself, so some targets are stepped over.
            if (4 + found.second.indexOf("\r\n=yend") == target) {
                article = found.second;
                // The original is replaced as well, as it may have been shortened and have had its
                // last byte changed; the output is compared with this version.
                data = found.first;
            }
            if (article.isEmpty())
                continue;  // no size puts it there; its neighbours do
            QTemporaryDir dir;
            QFile out;
            const FileRun run = decodeFile(dir.path(), article, QString(), &out);
            out.close();
            QCOMPARE(run.result, int(NntpSegmentDecoder::Decoded));
            QVERIFY2(outputBytes(dir.path(), "e.bin") == data, qPrintable(QString("shift %1").arg(shift)));
            // Counts the runs that were really made. There are 34 combinations, 17 shifts with and
            // without the escape, and at least half must be reached; without this check a search
            // that found nothing would pass.
            ++placed;
        }
    }
    // Line ends take two bytes: most positions are reached.
    QVERIFY2(placed >= 17, qPrintable(QString::number(placed)));
}

QTEST_GUILESS_MAIN(TestNntpSegmentDecoder)
#include "tst_nntpsegmentdecoder.moc"
