// Each posted file of an NZB writes its own output: files whose names are
// equal (as posted, once cleaned, or but for case) are given distinct names
// by the collision rule, in the order the files were first numbered, so a
// restart from the record gives the same names; every decoding road opens
// the name given.
#include "YencEncoder.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbSegment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// An NZB of one-article files with these subjects, numbered as built.
std::unique_ptr<NzbFiles> nzbOf(const QStringList& subjects, const QString& cache)
{
    auto nzb = std::make_unique<NzbFiles>();
    nzb->title = QStringLiteral("t");
    for (int i = 0; i < subjects.size(); ++i) {
        auto* file = new NzbFile();
        file->setSubject(subjects.at(i));
        auto* segment = new NzbSegment();
        segment->setNumber(QStringLiteral("1"));
        segment->setBytes(QStringLiteral("100"));
        segment->setMessageId(QStringLiteral("m%1@x").arg(i));
        file->addSegment(segment);
        nzb->addFile(file);
    }
    nzb->setTempPaths(cache, 3);
    return nzb;
}

// What each file's output is named for what its articles name it (its
// subject's name where posted gives none).
QStringList outputNames(const NzbFiles& nzb, const QStringList& posted)
{
    QStringList names;
    for (int i = 0; i < nzb.files.size(); ++i) {
        const NzbFile* file = nzb.files.at(i);
        const QString given =
                i < posted.size() && !posted.at(i).isEmpty() ? posted.at(i) : file->subjectOutputName();
        names << file->outputName(given);
    }
    return names;
}

}  // namespace

class TestOutputNames : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private slots:
    void claimNumbers_data();
    void claimNumbers();
    void claimNumbersKeepGiven_data();
    void claimNumbersKeepGiven();
    void filesGetTheirOwnNames_data();
    void filesGetTheirOwnNames();
    void claimFollowsFirstNumbering();
    void restartGivesTheSameNames();
    void restartAfterRemovalGivesTheSameNames_data();
    void restartAfterRemovalGivesTheSameNames();
    void keptNumbersAreReadWithCare_data();
    void keptNumbersAreReadWithCare();
    void decodersOpenTheNameGiven_data();
    void decodersOpenTheNameGiven();
};

void TestOutputNames::claimNumbers_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<quint32>>("numbers");
    QTest::newRow("distinct") << QStringList{"a.bin", "b.bin"} << QList<quint32>{0, 0};
    QTest::newRow("two equal") << QStringList{"x.bin", "x.bin"} << QList<quint32>{0, 1};
    QTest::newRow("three equal") << QStringList{"x.bin", "x.bin", "x.bin"} << QList<quint32>{0, 1, 2};
    QTest::newRow("case aside") << QStringList{"X.bin", "x.BIN"} << QList<quint32>{0, 1};
    // A later file's own name is never the collision name of an earlier one.
    QTest::newRow("collision name posted later")
            << QStringList{"x.bin", "x.bin", "x1.bin"} << QList<quint32>{0, 2, 0};
    QTest::newRow("no dot") << QStringList{"README", "README", "README1."} << QList<quint32>{0, 2, 0};
    QTest::newRow("unusable names take nothing") << QStringList{"", "", "a"} << QList<quint32>{0, 0, 0};
}

void TestOutputNames::claimNumbers()
{
    QFETCH(QStringList, names);
    QFETCH(QList<quint32>, numbers);
    QCOMPARE(NzbFiles::claimNumbers(names).toList(), numbers);
}

// Numbers given before stay; the other entries claim around them.
void TestOutputNames::claimNumbersKeepGiven_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("kept");  // -1: claimed afresh
    QTest::addColumn<QList<quint32>>("numbers");
    // The first holder of the name is gone: the one left keeps its number.
    QTest::newRow("the holder gone") << QStringList{"x.bin"} << QList<qint64>{1} << QList<quint32>{1};
    QTest::newRow("a fresh one after a kept number")
            << QStringList{"x.bin", "x.bin"} << QList<qint64>{-1, 2} << QList<quint32>{0, 2};
    QTest::newRow("a fresh one where the name is kept")
            << QStringList{"x.bin", "x.bin", "x.bin"} << QList<qint64>{-1, 0, -1} << QList<quint32>{1, 0, 2};
    QTest::newRow("a fresh name a kept number took")
            << QStringList{"x.bin", "x1.bin", "x.bin"} << QList<qint64>{-1, -1, 1} << QList<quint32>{0, 1, 1};
    // Two kept entries of one name cannot both have been given it.
    QTest::newRow("kept numbers that clash")
            << QStringList{"x.bin", "x.bin"} << QList<qint64>{0, 0} << QList<quint32>{0, 1};
    QTest::newRow("nothing kept") << QStringList{"x.bin", "x.bin"} << QList<qint64>{} << QList<quint32>{0, 1};
}

void TestOutputNames::claimNumbersKeepGiven()
{
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, kept);
    QFETCH(QList<quint32>, numbers);
    QCOMPARE(NzbFiles::claimNumbers(names, kept.toVector()).toList(), numbers);
}

// subjects in the order built; posted: what the articles name each file
// (empty: what its subject gives); disk: files already in the working and
// destination folders, which must not move the names (after a restart the
// working folder holds the NZB's own outputs).
void TestOutputNames::filesGetTheirOwnNames_data()
{
    QTest::addColumn<QStringList>("subjects");
    QTest::addColumn<QStringList>("posted");
    QTest::addColumn<QStringList>("disk");
    QTest::addColumn<QStringList>("expected");
    const QStringList none;
    QTest::newRow("distinct") << QStringList{"\"a.bin\" yEnc (1/1)", "\"b.bin\" yEnc (1/1)"} << none << none
                              << QStringList{"a.bin", "b.bin"};
    QTest::newRow("two equal") << QStringList{"\"x.bin\" yEnc (1/1)", "[2/2] \"x.bin\" yEnc (1/1)"} << none
                               << none << QStringList{"x.bin", "x1.bin"};
    QTest::newRow("three equal") << QStringList{"\"x.bin\"", "\"x.bin\"", "\"x.bin\""} << none << none
                                 << QStringList{"x.bin", "x1.bin", "x2.bin"};
    QTest::newRow("equal once cleaned") << QStringList{"\"x:y.bin\" yEnc", "\"x?y.bin\" yEnc", "\"xy.bin\""}
                                        << none << none << QStringList{"xy.bin", "xy1.bin", "xy2.bin"};
    QTest::newRow("equal but for case")
            << QStringList{"\"X.BIN\"", "\"x.bin\""} << none << none << QStringList{"X.BIN", "x1.bin"};
    // The header's name wins over the subject's when the subject holds it.
    QTest::newRow("header names it in its own case")
            << QStringList{"\"X.BIN\"", "\"X.BIN\""} << QStringList{"x.bin", "x.bin"} << none
            << QStringList{"x.bin", "x1.bin"};
    QTest::newRow("unquoted subjects")
            << QStringList{"x.bin yEnc (1/1)", "x.bin yEnc (1/1)"} << QStringList{"x.bin", "x.bin"} << none
            << QStringList{"x.bin", "x1.bin"};
    QTest::newRow("unquoted before quoted")
            << QStringList{"x.bin yEnc (1/1)", "\"x.bin\" yEnc (1/1)"} << QStringList{"x.bin", ""} << none
            << QStringList{"x1.bin", "x.bin"};
    QTest::newRow("equal, and on disk")
            << QStringList{"\"mine.bin\"", "\"mine.bin\""} << none << QStringList{"mine.bin", "mine1.bin"}
            << QStringList{"mine.bin", "mine1.bin"};
}

void TestOutputNames::filesGetTheirOwnNames()
{
    QFETCH(QStringList, subjects);
    QFETCH(QStringList, posted);
    QFETCH(QStringList, disk);
    QFETCH(QStringList, expected);
    const QString base = dir.filePath(QString::fromLatin1(QTest::currentDataTag()));
    for (const QString& folder : {QStringLiteral("/work"), QStringLiteral("/dest")}) {
        QVERIFY(QDir().mkpath(base + folder));
        for (const QString& name : disk) {
            QFile f(base + folder + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
    }
    std::unique_ptr<NzbFiles> nzb = nzbOf(subjects, base + QStringLiteral("/cache"));
    nzb->tempFolder = base + QStringLiteral("/work");
    nzb->destinationFolder = base + QStringLiteral("/dest");
    // Not claimed yet: the posted names as they are.
    QStringList unclaimed;
    for (int i = 0; i < subjects.size(); ++i)
        unclaimed << (i < posted.size() && !posted.at(i).isEmpty() ? posted.at(i)
                                                                   : nzb->files.at(i)->subjectOutputName());
    QCOMPARE(outputNames(*nzb, posted), unclaimed);

    nzb->claimOutputNames();
    QCOMPARE(outputNames(*nzb, posted), expected);
    // Asked again (a later article), the same.
    QCOMPARE(outputNames(*nzb, posted), expected);
    nzb->claimOutputNames();
    QCOMPARE(outputNames(*nzb, posted), expected);
}

// Files moved in the list keep the names they were given when built.
void TestOutputNames::claimFollowsFirstNumbering()
{
    std::unique_ptr<NzbFiles> nzb =
            nzbOf({"\"x.bin\" (first)", "\"y.bin\"", "\"x.bin\" (second)"}, dir.filePath("order"));
    NzbFile* first = nzb->files.at(0);
    NzbFile* second = nzb->files.at(2);
    nzb->files.move(2, 0);
    nzb->claimOutputNames();
    QCOMPARE(first->outputName(QStringLiteral("x.bin")), QStringLiteral("x.bin"));
    QCOMPARE(second->outputName(QStringLiteral("x.bin")), QStringLiteral("x1.bin"));
}

// The NZB read back from its record (moved, one file done) names its files
// as before the restart.
void TestOutputNames::restartGivesTheSameNames()
{
    const QStringList subjects{"\"a.bin\"", "\"x.bin\" (1)", "\"x.bin\" (2)", "\"x.bin\" (3)", "\"X.bin\""};
    std::unique_ptr<NzbFiles> before = nzbOf(subjects, dir.filePath("restart"));
    before->files.move(3, 0);
    before->files.move(4, 1);
    before->claimOutputNames();
    const QStringList names = outputNames(*before, {});
    QCOMPARE(names, (QStringList{"x2.bin", "X3.bin", "a.bin", "x.bin", "x1.bin"}));
    before->files.at(0)->segmentsByNumber().first()->setDownloaded();

    NzbFiles after;
    QVERIFY(NzbRecordCodec::decode(NzbRecordCodec::encode(*before), &after));
    QCOMPARE(after.files.size(), subjects.size());
    after.claimOutputNames();
    QCOMPARE(outputNames(after, {}), names);
}

// Files removed from the list leave the record: those left keep the names
// they had (and the parts written under them), after one restart or more.
void TestOutputNames::restartAfterRemovalGivesTheSameNames_data()
{
    QTest::addColumn<QStringList>("subjects");
    QTest::addColumn<QStringList>("posted");  // the names the headers give ("": the subject's)
    QTest::addColumn<QList<int>>("removed");  // indices in the order built
    QTest::addColumn<QStringList>("names");   // of the files left
    const QStringList none;
    QTest::newRow("nothing removed") << QStringList{"\"x.bin\" (1)", "\"x.bin\" (2)"} << none << QList<int>{}
                                     << QStringList{"x.bin", "x1.bin"};
    QTest::newRow("the first of two removed") << QStringList{"\"x.bin\" (1)", "\"x.bin\" (2)"} << none
                                              << QList<int>{0} << QStringList{"x1.bin"};
    QTest::newRow("two of three removed") << QStringList{"\"x.bin\" (1)", "\"x.bin\" (2)", "\"x.bin\" (3)"}
                                          << none << QList<int>{0, 1} << QStringList{"x2.bin"};
    QTest::newRow("the file posted with the collision name removed")
            << QStringList{"\"x.bin\"", "\"x.bin\"", "\"x1.bin\""} << none << QList<int>{2}
            << QStringList{"x.bin", "x2.bin"};
    QTest::newRow("another file removed") << QStringList{"\"a.bin\"", "\"x.bin\" (1)", "\"x.bin\" (2)"}
                                          << none << QList<int>{0} << QStringList{"x.bin", "x1.bin"};
    // A header that names its file otherwise than its subject does.
    QTest::newRow("header's name, the subject holding it removed")
            << QStringList{"\"x.bin\"", "\"y.bin\""} << QStringList{"", "x.bin"} << QList<int>{0}
            << QStringList{"x1.bin"};
    QTest::newRow("header's name, an earlier subject holding it removed")
            << QStringList{"\"a.bin\" x.bin", "\"x.bin\"", "\"y.bin\""} << QStringList{"", "", "x.bin"}
            << QList<int>{0} << QStringList{"x.bin", "x2.bin"};
    QTest::newRow("header's name with spaces and a percent, its holder removed")
            << QStringList{"\"my file%20.bin\"", "\"y.bin\""} << QStringList{"", "my file%20.bin"}
            << QList<int>{0} << QStringList{"my file%201.bin"};
    QTest::newRow("header's name, nothing removed")
            << QStringList{"\"x.bin\"", "\"y.bin\""} << QStringList{"", "x.bin"} << QList<int>{}
            << QStringList{"x.bin", "x1.bin"};
    QTest::newRow("header's name, the file it named removed")
            << QStringList{"\"x.bin\"", "\"y.bin\""} << QStringList{"", "x.bin"} << QList<int>{1}
            << QStringList{"x.bin"};
}

void TestOutputNames::restartAfterRemovalGivesTheSameNames()
{
    QFETCH(QStringList, subjects);
    QFETCH(QStringList, posted);
    QFETCH(QList<int>, removed);
    QFETCH(QStringList, names);
    std::unique_ptr<NzbFiles> before = nzbOf(subjects, dir.filePath(QStringLiteral("removal")));
    before->claimOutputNames();
    // The names the articles gave before the restart.
    const QStringList given = outputNames(*before, posted);
    QStringList postedLeft;
    QStringList givenLeft;
    for (int i = 0; i < subjects.size(); ++i) {
        if (removed.contains(i))
            continue;
        postedLeft << posted.value(i);
        givenLeft << given.at(i);
    }
    QCOMPARE(givenLeft, names);
    for (int i : qAsConst(removed))
        before->files.at(i)->removed = true;
    QByteArray record = NzbRecordCodec::encode(*before);
    for (int restart = 1; restart <= 2; ++restart) {
        NzbFiles after;
        QVERIFY(NzbRecordCodec::decode(record, &after));
        QCOMPARE(after.files.size(), subjects.size() - removed.size());
        after.claimOutputNames();
        QCOMPARE(outputNames(after, postedLeft), names);
        record = NzbRecordCodec::encode(after);
    }
}

// What the record keeps of the numbers given: used when sound, the names
// made afresh when not, and a text that is not ours left as it is.
void TestOutputNames::keptNumbersAreReadWithCare_data()
{
    QTest::addColumn<QString>("text");   // the NZB's spare text as read back
    QTest::addColumn<QString>("name");   // of the file left, first numbered 1
    QTest::addColumn<QString>("after");  // the spare text once the names are given
    QTest::newRow("a number kept") << "output-names: 1=1"
                                   << "x1.bin"
                                   << "output-names: 1=1";
    QTest::newRow("the number of a file gone") << "output-names: 0=2 1=1"
                                               << "x1.bin"
                                               << "output-names: 1=1";
    QTest::newRow("none kept") << "output-names:"
                               << "x.bin"
                               << "output-names:";
    QTest::newRow("a number that is not one") << "output-names: 1=1x"
                                              << "x.bin"
                                              << "output-names:";
    QTest::newRow("a number 0") << "output-names: 1=0"
                                << "x.bin"
                                << "output-names:";
    QTest::newRow("a negative index") << "output-names: -1=1"
                                      << "x.bin"
                                      << "output-names:";
    QTest::newRow("a header's name beside a number") << "output-names: 1=1 1~2~y.bin"
                                                     << "x1.bin"
                                                     << "output-names: 1=1";
    QTest::newRow("a header's name without its number") << "output-names: 1=1 1~~y.bin"
                                                        << "x.bin"
                                                        << "output-names:";
    QTest::newRow("a header's name empty") << "output-names: 1=1 1~2~"
                                           << "x.bin"
                                           << "output-names:";
    // Where the parts went never spoils the names.
    QTest::newRow("a damaged text of where the parts went") << "output-names: 1=1 1@x:y"
                                                            << "x1.bin"
                                                            << "output-names: 1=1";
    QTest::newRow("a text of another") << "a note"
                                       << "x.bin"
                                       << "a note";
    QTest::newRow("no text") << ""
                             << "x.bin"
                             << "";
}

void TestOutputNames::keptNumbersAreReadWithCare()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, after);
    std::unique_ptr<NzbFiles> nzb =
            nzbOf({"\"x.bin\" (1)", "\"x.bin\" (2)"}, dir.filePath(QStringLiteral("kept")));
    nzb->removeFile(nzb->files.first());
    nzb->spareText = text;
    nzb->claimOutputNames();
    QCOMPARE(outputNames(*nzb, {}), QStringList{name});
    QCOMPARE(nzb->spareText, after);
}

// Each road an article is decoded by opens, or reports, the name given.
void TestOutputNames::decodersOpenTheNameGiven_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("raw article file") << "file";
    QTest::newRow("in memory") << "memory";
    QTest::newRow("streamed") << "stream";
}

void TestOutputNames::decodersOpenTheNameGiven()
{
    QFETCH(QString, road);
    const QByteArray data = "the second file of that name";
    const QByteArray article = YencEncoder::singlePart(data, "x.bin");
    const QString subject = QStringLiteral("\"x.bin\" yEnc (1/1)");
    const QString folder = dir.filePath(QStringLiteral("decode-") + road);
    QVERIFY(QDir().mkpath(folder));
    NntpSegmentDecoder::Carry carry;
    carry.outputName = [](const QString& posted) {
        return posted == QLatin1String("x.bin") ? QStringLiteral("x1.bin") : posted;
    };
    QString name, error;
    NntpSegmentDecoder::Result result = NntpSegmentDecoder::Failed;
    if (road == QLatin1String("file")) {
        const QString raw = folder + QStringLiteral("/raw");
        QVERIFY(NntpSegmentDecoder::writeRawSegment(raw, article));
        QString part;
        QFile output;
        result = NntpSegmentDecoder::decodeSegmentFile(raw, folder, subject, name, part, error, &output,
                                                       &carry);
        output.close();
        QCOMPARE(carry.openedPath, folder + QStringLiteral("/x1.bin"));
        QFile written(folder + QStringLiteral("/x1.bin"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), data);
        QVERIFY(!QFile::exists(folder + QStringLiteral("/x.bin")));
    } else if (road == QLatin1String("memory")) {
        QByteArray buffer;
        quint64 offset = 0;
        result = NntpSegmentDecoder::decodeSegmentInMemory(article, &buffer, subject, name, &offset, error,
                                                           &carry);
        QCOMPARE(buffer, data);
    } else {
        quint64 offset = 0;
        QByteArray out;
        NntpSegmentDecoder::Stream stream(subject, &carry, &name, &offset, &error,
                                          [&out](const char* bytes, qint64 size, quint64) {
                                              out.append(bytes, int(size));
                                              return true;
                                          });
        QByteArray body = article;
        stream.feed(body.data(), body.size(), true);
        result = stream.result();
        QCOMPARE(out, data);
    }
    QCOMPARE(result, NntpSegmentDecoder::Decoded);
    QCOMPARE(name, QStringLiteral("x1.bin"));
}

QTEST_GUILESS_MAIN(TestOutputNames)
#include "tst_outputnames.moc"
