// The recovery slices a download asks for when articles are missing: every
// slice the missing bytes overlap, where the articles lie found from their
// posted sizes, and never fewer than one per missing article.
#include <QtTest>

#include "TestFixtures.h"
#include "YencEncoder.h"
#include "engine/MissingSlices.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

using Ranges = QList<quint64>;  // begin, end, begin, end, ...

// Checks the slice arithmetic at three levels: the counting of slices from byte ranges, the
// estimate of an article's range from posted sizes, and the count and volume choice that an NZB
// builds on both. Each test runs once per row of the slot that shares its name plus "_data", and
// fetches the row's columns by name. Ranges are half-open, so an end on a slice boundary doesn't
// touch the next slice.
class TestMissingSlices : public QObject
{
    Q_OBJECT
private slots:
    void touched_data();
    void touched();
    void estimateCoversRealArticles_data();
    void estimateCoversRealArticles();
    void nzbAsksForTheSlicesItsMissingArticlesTouch_data();
    void nzbAsksForTheSlicesItsMissingArticlesTouch();
};

void TestMissingSlices::touched_data()
{
    QTest::addColumn<Ranges>("ranges");
    QTest::addColumn<quint64>("slice");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<quint64>("expected");
    // Offsets count from the start of the file. With slices of 1000, bytes 100 to 899 all lie in
    // slice 0.
    QTest::newRow("inside one slice") << Ranges{100, 900} << quint64(1000) << quint64(5000) << quint64(1);
    QTest::newRow("across a boundary") << Ranges{900, 1100} << quint64(1000) << quint64(5000) << quint64(2);
    // The end is exclusive: bytes 1000 to 1999 fill slice 1 exactly, and slice 2 must not be
    // counted.
    QTest::newRow("ends on a boundary") << Ranges{1000, 2000} << quint64(1000) << quint64(5000) << quint64(1);
    QTest::newRow("over three slices") << Ranges{900, 2100} << quint64(1000) << quint64(5000) << quint64(3);
    QTest::newRow("several articles in one slice")
            << Ranges{0, 300, 300, 600, 600, 900} << quint64(1000) << quint64(5000) << quint64(1);
    // The first range touches slices 0 and 1, the second only slice 1. Adding the ranges up one by
    // one would give 3, but a shared slice needs only one recovery block.
    QTest::newRow("neighbours share the slice between them")
            << Ranges{700, 1200, 1200, 1800} << quint64(1000) << quint64(5000) << quint64(2);
    QTest::newRow("far apart") << Ranges{0, 10, 4000, 4010} << quint64(1000) << quint64(5000) << quint64(2);
    // The first range touches slices 1 and 2, the second 0 and 1. The union is three slices,
    // whatever the order of the input.
    QTest::newRow("out of order and overlapping")
            << Ranges{1500, 2500, 100, 1600} << quint64(1000) << quint64(5000) << quint64(3);
    // The inner range ends before the outer one does. It must neither add a slice nor pull back
    // the point up to which slices are already counted.
    QTest::newRow("one inside another")
            << Ranges{100, 2900, 1200, 1300} << quint64(1000) << quint64(5000) << quint64(3);
    // The file ends at 5000, so the range is cut there and touches only slice 4. Without the cut,
    // slice 5 would be counted although it holds no data.
    QTest::newRow("short last slice") << Ranges{4900, 5200} << quint64(1000) << quint64(5000) << quint64(1);
    QTest::newRow("past the end") << Ranges{6000, 7000} << quint64(1000) << quint64(5000) << quint64(0);
    QTest::newRow("empty range") << Ranges{300, 300} << quint64(1000) << quint64(5000) << quint64(0);
    // A slice size of zero means no count is possible; the answer is 0 and not a division by zero.
    QTest::newRow("no slice size") << Ranges{0, 100} << quint64(0) << quint64(5000) << quint64(0);
}

void TestMissingSlices::touched()
{
    QFETCH(Ranges, ranges);
    QFETCH(quint64, slice);
    QFETCH(quint64, length);
    QFETCH(quint64, expected);
    QVector<MissingSlices::Range> list;
    // Takes the flat list two values at a time; the i + 1 bound keeps the second read inside the
    // list.
    for (int i = 0; i + 1 < ranges.size(); i += 2)
        list.append(MissingSlices::Range{ranges.at(i), ranges.at(i + 1)});
    QCOMPARE(MissingSlices::touched(list, slice, length), expected);
}

void TestMissingSlices::estimateCoversRealArticles_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("length");
    QTest::newRow("700 KiB articles, short last") << 716800 << 716800 * 11 + 12345;
    QTest::newRow("384000-byte articles, even") << 384000 << 384000 * 20;
    // Nine full articles and a tenth of a single byte, the extreme case of a short last article.
    QTest::newRow("small articles") << 50000 << 50000 * 9 + 1;
}

// Real yEnc articles of random data: the estimate of each article's bytes
// holds all of them and little more.
void TestMissingSlices::estimateCoversRealArticles()
{
    QFETCH(int, part);
    QFETCH(int, length);
    const QByteArray data = TestFixtures::randomBytes(length, 77);
    // Division rounded up, so a remainder gets its own article: 450001 bytes in parts of 50000
    // give 10, while 384000 * 20 gives exactly 20.
    const int parts = (length + part - 1) / part;
    QVector<quint64> sizes;
    for (int i = 0; i < parts; ++i) {
        // The last article stops at the end of the data. A yEnc part's begin counts from 1 and its
        // end is inclusive, so begin gets + 1 while this exclusive zero-based end can be passed
        // unchanged.
        const qint64 end = qMin<qint64>(length, qint64(i + 1) * part);
        sizes.append(quint64(
                YencEncoder::multiPart(data, i + 1, parts, qint64(i) * part + 1, end, "f.bin").size()));
    }
    for (int i = 0; i < parts; ++i) {
        const quint64 begin = quint64(i) * quint64(part);
        const quint64 end = qMin<quint64>(quint64(length), begin + quint64(part));
        // The estimate sees only encoded sizes, the article's index and the decoded length, never
        // the true part size.
        const MissingSlices::Range r = MissingSlices::estimate(sizes, i, quint64(length));
        QVERIFY2(r.begin <= begin && r.end >= end, qPrintable(QString("article %1: %2-%3 for %4-%5")
                                                                      .arg(i)
                                                                      .arg(r.begin)
                                                                      .arg(r.end)
                                                                      .arg(begin)
                                                                      .arg(end)));
        // The slack allowed on either side is 1/32 of an article, 22400 bytes for one of 716800.
        // The check above has already shown that neither unsigned subtraction can wrap.
        QVERIFY2(begin - r.begin <= quint64(part) / 32 && r.end - end <= quint64(part) / 32,
                 qPrintable(QString("article %1: %2-%3 for %4-%5")
                                    .arg(i)
                                    .arg(r.begin)
                                    .arg(r.end)
                                    .arg(begin)
                                    .arg(end)));
    }
    // An index just past the last article gives a range that ends at 0 and so touches nothing.
    QCOMPARE(MissingSlices::estimate(sizes, parts, quint64(length)).end, quint64(0));
}

void TestMissingSlices::nzbAsksForTheSlicesItsMissingArticlesTouch_data()
{
    QTest::addColumn<QList<int>>("missing");
    QTest::addColumn<bool>("indexRead");
    QTest::addColumn<quint64>("slices");
    QTest::addColumn<QStringList>("volumes");
    const QString v1 = "movie.vol00+01.par2", v2 = "movie.vol01+02.par2", v4 = "movie.vol03+04.par2";
    // Ten articles of 97,000 decoded bytes; slices of 150,000.
    QTest::newRow("inside one slice") << QList<int>{0} << true << quint64(1) << QStringList{v1};
    // Article 1 covers 97000 to 194000 and crosses the boundary at 150000. Two slices need the
    // volumes of 1 and 2 blocks, as the first alone falls short.
    QTest::newRow("across a boundary") << QList<int>{1} << true << quint64(2) << QStringList{v1, v2};
    QTest::newRow("two articles, two slices")
            << QList<int>{0, 1} << true << quint64(2) << QStringList{v1, v2};
    // The articles together cover 291000 to 582000, which is slices 1, 2 and 3; 1 + 2 blocks meet
    // that exactly.
    QTest::newRow("three articles over three slices")
            << QList<int>{3, 4, 5} << true << quint64(3) << QStringList{v1, v2};
    // The ranges start at 97000, 388000 and 679000, and each crosses one boundary: slices 0 to 5.
    // As 1 + 2 blocks are too few for 6, the volume of 4 is added.
    QTest::newRow("three articles each across a boundary")
            << QList<int>{1, 4, 7} << true << quint64(6) << QStringList{v1, v2, v4};
    // The same article touches two slices when the layout is known; without it the count falls
    // back to one per missing article.
    QTest::newRow("index not read: one each") << QList<int>{1} << false << quint64(1) << QStringList{v1};
}

void TestMissingSlices::nzbAsksForTheSlicesItsMissingArticlesTouch()
{
    QFETCH(QList<int>, missing);
    QFETCH(bool, indexRead);
    QFETCH(quint64, slices);
    QFETCH(QStringList, volumes);

    NzbFiles nzb;
    auto* rar = new NzbFile();
    rar->setSubject("[1/4] \"movie.part1.rar\" yEnc (1/10)");
    for (int i = 0; i < 10; ++i) {
        auto* s = new NzbSegment();
        s->setNumber(QString::number(i + 1));
        s->setBytes("100000");
        rar->addSegment(s);
        if (missing.contains(i)) {
            s->setMissing();
            // The NZB's own counter is raised here too, because the fallback without a layout
            // counts articles and not ranges.
            ++nzb.missingSegments;
        }
    }
    nzb.addFile(rar);
    int blocks = 1;
    for (const QString name : {"movie.vol00+01.par2", "movie.vol01+02.par2", "movie.vol03+04.par2"}) {
        auto* v = new NzbFile();
        v->setSubject("\"" + name + "\" yEnc (1/1)");
        // Sizes rise with the block counts 1, 2 and 4, so picking the smallest first also picks
        // the fewest blocks first.
        v->totalSize = quint64(blocks);
        blocks *= 2;
        auto* s = new NzbSegment();
        s->setNumber("1");
        s->setBytes("1000");
        v->addSegment(s);
        // Only paused volumes can be picked; one already running would instead count as blocks on
        // their way.
        v->paused = true;
        nzb.addFile(v);
    }
    nzb.buildPar2VolumesList();
    // The layout spells the name in another case than the subject does, so the match must ignore
    // case. The second entry has no file in this NZB and must not disturb the result.
    if (indexRead)
        nzb.setPar2Layout(150000, {{"Movie.part1.RAR", 970000}, {"other.bin", 5}});

    QCOMPARE(nzb.missingSlices(), slices);
    QStringList picked;
    // Field 1 between quote signs is the bare file name inside the subject.
    for (NzbFile* v : nzb.selectPar2VolumesForMissingSegments(rar->getSubject()))
        picked << v->getSubject().section('"', 1, 1);
    QCOMPARE(picked, volumes);
}

QTEST_GUILESS_MAIN(TestMissingSlices)
#include "tst_missingslices.moc"
