// The file decoder thread: assembly of raw segment files, warnings and
// progress, what is kept when something cannot be written, and the split-set
// video probe.
#include <QtTest>

#include "ArticleText.h"
#include "QsLog/QsLog.h"
#include "SettledTempDir.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/DecodeQueue.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "postprocess/ThreadFileDecoder.h"

#include <QMutex>
#include <algorithm>

namespace {

// The log lines of the decoders' threads.
class SharedLineRecorder : public QsLogging::Destination
{
public:
    void output(const QString& message) override
    {
        QMutexLocker lock(&mutex);
        lines.append(message);
    }
    QStringList matching(const QString& part)
    {
        QMutexLocker lock(&mutex);
        return lines.filter(part);
    }
    void clear()
    {
        QMutexLocker lock(&mutex);
        lines.clear();
    }

private:
    QMutex mutex;
    QStringList lines;
};

SharedLineRecorder* recorder()
{
    static SharedLineRecorder* destination = [] {
        auto* d = new SharedLineRecorder();
        QsLogging::Logger::getInstance().attachDestination(d);
        QsLogging::Logger::getInstance().setLevel(QsLogging::InfoLevel);
        return d;
    }();
    return destination;
}

// An NZB with one posted file whose segments are the given bodies; a null
// body leaves that segment's raw file missing.
struct Fixture
{
    NzbFiles nzb;
    NzbFile* file = nullptr;
    QString tempFolder, segmentsFolder;

    Fixture(const QString& base, const QString& subject, const QList<QByteArray>& bodies,
            const QString& segFolder = QString())
    {
        tempFolder = base + "/tmp";
        segmentsFolder = segFolder.isEmpty() ? base + "/raw/1-0" : segFolder;
        QDir().mkpath(tempFolder);
        QDir().mkpath(segmentsFolder);
        nzb.tempFolder = tempFolder;
        file = new NzbFile();
        file->setSubject(subject);
        for (int i = 0; i < bodies.size(); ++i) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(i + 1));
            s->setTempFolder(segmentsFolder);
            s->setTempFilePath(segmentsFolder + QStringLiteral("/%1.tmp").arg(i + 1));
            if (!bodies.at(i).isNull())
                NntpSegmentDecoder::writeRawSegment(s->getTempFilePath(), bodies.at(i));
            file->addSegment(s);
        }
        nzb.addFile(file);
    }
};

struct Recorder
{
    QStringList warnings;
    QList<QPair<quint32, quint32>> progress;
    int decoded = 0;
    // Reports sent with the file decoded and marked as not yet taken, the
    // way the download manager needs them to hold the job's stage back.
    int markedUnreported = 0;

    void attach(ThreadFileDecoder& t)
    {
        QObject::connect(&t, &ThreadFileDecoder::signalFileWarning,
                         [this](NzbFile*, QString w) { warnings << w; });
        QObject::connect(&t, &ThreadFileDecoder::signalFileDecodedProgress,
                         [this](NzbFile*, quint32 a, quint32 b) { progress << qMakePair(a, b); });
        QObject::connect(&t, &ThreadFileDecoder::signalDecoded, [this](NzbFile* f) {
            ++decoded;
            if (f->decoded && f->decodeUnreported)
                ++markedUnreported;
        });
    }
};

// A decoder fed by a real decode queue, and the articles of a file landing
// as the download manager reports them (each raw file is on disk before).
struct Arrivals
{
    DecodeQueue queue;
    ThreadFileDecoder thread;
    QMutex mutex;
    int taken = 0, ended = 0, decoded = 0;
    QList<QPair<quint32, quint32>> progress;
    QStringList warnings;

    explicit Arrivals(int idleMs)
    {
        thread.setWaitingFileSource(
                [this](const std::atomic<bool>& stop) {
                    NzbFile* f = queue.takeNextOrStop(stop);
                    if (f)
                        count(&taken);
                    return f;
                },
                [this] { queue.wakeAll(); },
                [this](NzbFile* f) {
                    queue.ended(f);
                    count(&ended);
                });
        thread.setArrivalWait([this, idleMs](NzbFile* f, int index, const std::atomic<bool>& stop) {
            return queue.awaitArticle(f, index, stop, idleMs);
        });
        thread.setFreshArticles([this](const NzbSegment* s) { return queue.takeFresh(s); },
                                [this](QByteArray&& b) { queue.giveBack(std::move(b)); });
        QObject::connect(
                &thread, &ThreadFileDecoder::signalDecoded, &thread, [this](NzbFile*) { count(&decoded); },
                Qt::DirectConnection);
        QObject::connect(
                &thread, &ThreadFileDecoder::signalFileDecodedProgress, &thread,
                [this](NzbFile*, quint32 a, quint32 b) {
                    QMutexLocker lock(&mutex);
                    progress << qMakePair(a, b);
                },
                Qt::DirectConnection);
        QObject::connect(
                &thread, &ThreadFileDecoder::signalFileWarning, &thread,
                [this](NzbFile*, QString w) {
                    QMutexLocker lock(&mutex);
                    warnings << w;
                },
                Qt::DirectConnection);
        thread.start();
    }
    ~Arrivals()
    {
        thread.setStop(true);
        thread.wait(10000);
    }
    void count(int* n)
    {
        QMutexLocker lock(&mutex);
        ++*n;
    }
    int get(const int* n)
    {
        QMutexLocker lock(&mutex);
        return *n;
    }
    // As the manager does when article number (1-based) is in or missing.
    void land(NzbFile* file, int number, bool missing = false)
    {
        QMutexLocker lock(&queue.mutex());
        NzbSegment* segment = file->segmentsByNumber().at(number - 1);
        if (missing)
            segment->setMissing();
        else
            segment->setDownloaded();
        queue.landedLocked(file);
        if (file->isDownloaded())
            queue.completeLocked(file);
        else
            queue.appendEarlyLocked(file);
    }
};

}  // namespace

class TestThreadFileDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void multiPartWithMissingSegment();
    void crcErrorKeepsBytes();
    void fileWithoutSegments();
    void fileDecodedInMemory();
    void headerlessPlainSegmentsAreJoined();
    void uuencodeAcrossArticles();
    void uuencodedFileCutShort_data();
    void uuencodedFileCutShort();
    void headerlessArticleNeverOverwritesOutput();
    void rawBodiesOfFilesWithoutAUsableNameKeptApart_data();
    void rawBodiesOfFilesWithoutAUsableNameKeptApart();
    void outputThatCannotBeCreatedKeepsSegments();
    void segmentsFolderThatHoldsOutputIsKept();
    void rawArticlesLeftByAKilledRunGoAtTheEnd_data();
    void rawArticlesLeftByAKilledRunGoAtTheEnd();
    void splitSetVideoProbe_data();
    void splitSetVideoProbe();
    void mediaExtensions();
    void runTakesFilesUntilStopped();
    void stopBeforeStartEndsTheThread();
    void threeThreadsShareTheQueue();
    void pauseAfterEachSegment();
    void damagedSegmentsKeptAsFailed_data();
    void damagedSegmentsKeptAsFailed();
    void articlesDecodedAsTheyLand();
    void followerGivesUpAndTheFileComesAgainWhole_data();
    void followerGivesUpAndTheFileComesAgainWhole();
    void freshArticlesDecodedFromMemory();
    void freshArticlesOfAFileLetGoAreDropped();
    void freshArticlesAreBounded();
    void spareBuffersHeldOnlyWhileAFileIsFollowed_data();
    void spareBuffersHeldOnlyWhileAFileIsFollowed();

private:
    SettledTempDir programDir;
};

void TestThreadFileDecoder::initTestCase()
{
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    AppConfiguration::getInstance()->setAutoRarPasswordDetect(true);
    AppConfiguration::getInstance()->setAutoVideoPreview(true);
}

void TestThreadFileDecoder::multiPartWithMissingSegment()
{
    SettledTempDir dir;
    const QByteArray file = TestFixtures::randomBytes(3 * 5000, 1);
    QList<QByteArray> bodies;
    bodies << YencEncoder::multiPart(file, 1, 3, 1, 5000, "f.bin") << QByteArray()
           << YencEncoder::multiPart(file, 3, 3, 10001, 15000, "f.bin");
    Fixture fx(dir.path(), "post \"f.bin\" yEnc", bodies);
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings, QStringList{"Segment 2 was not found"});
    const QList<QPair<quint32, quint32>> want{{0, 3}, {1, 3}, {2, 3}, {3, 3}};
    QCOMPARE(rec.progress, want);
    QCOMPARE(rec.decoded, 1);
    QCOMPARE(rec.markedUnreported, 1);
    QVERIFY(fx.file->decoded);
    const QByteArray out = TestFixtures::readFile(fx.tempFolder + "/f.bin");
    QCOMPARE(out.size(), file.size());
    QCOMPARE(out.left(5000), file.left(5000));
    QCOMPARE(out.mid(5000, 5000), QByteArray(5000, '\0'));
    QCOMPARE(out.mid(10000), file.mid(10000));
    QVERIFY(!QFileInfo::exists(fx.segmentsFolder));
}

void TestThreadFileDecoder::crcErrorKeepsBytes()
{
    SettledTempDir dir;
    const QByteArray a = TestFixtures::randomBytes(3000, 2), b = TestFixtures::randomBytes(2000, 3);
    Fixture fx(dir.path(), "c.bin",
               {YencEncoder::singlePart(a, "c.bin"),
                YencEncoder::singlePart(b, "c.bin", YencEncoder::Options(), "12345678")});
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings, QStringList{"Segment 2 has a CRC error"});
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/c.bin"), a + b);
}

void TestThreadFileDecoder::fileWithoutSegments()
{
    SettledTempDir dir;
    Fixture fx(dir.path(), "empty", {});
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.decoded, 1);
    QCOMPARE(rec.markedUnreported, 1);
    QVERIFY(rec.progress.isEmpty());
    QVERIFY(fx.file->decoded);
}

void TestThreadFileDecoder::fileDecodedInMemory()
{
    SettledTempDir dir;
    Fixture fx(dir.path(), "m.bin", {QByteArray("unused")});
    fx.nzb.decodeInMemory = true;
    fx.file->getOrderedSegments().first()->decodedFileName = "m.bin";
    QVERIFY(YencEncoder::rawSegment("x").size() > 0);
    QFile f(fx.tempFolder + "/m.bin");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("assembled by the connection");
    f.close();
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.decoded, 1);
    QCOMPARE(rec.markedUnreported, 1);
    QVERIFY(rec.progress.isEmpty());
    QVERIFY(fx.file->decoded);
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/m.bin"), QByteArray("assembled by the connection"));
}

void TestThreadFileDecoder::headerlessPlainSegmentsAreJoined()
{
    SettledTempDir dir;
    const QList<QByteArray> bodies{"first part of a text\r\n", "second part\r\n", "third\r\n"};
    Fixture fx(dir.path(), "Notes \"notes.txt\" (1/3)", bodies);
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings.count(), 3);
    QCOMPARE(rec.warnings.first(), QStringLiteral("Segment 1 has nothing to decode"));
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/notes.txt"), bodies.join());
    QVERIFY(!QFileInfo::exists(fx.segmentsFolder));  // everything was written
}

void TestThreadFileDecoder::uuencodeAcrossArticles()
{
    SettledTempDir dir;
    const QByteArray data = TestFixtures::randomBytes(45 * 40, 4);
    QByteArray whole = "begin 644 u.bin\r\n";
    for (int i = 0; i < data.size(); i += 45) {
        const QByteArray c = data.mid(i, 45);
        whole.append(static_cast<char>(32 + c.size()));
        for (int j = 0; j < c.size(); j += 3) {
            const uchar x = static_cast<uchar>(c[j]), y = static_cast<uchar>(c[j + 1]),
                        z = static_cast<uchar>(c[j + 2]);
            for (int v : {x >> 2, ((x << 4) | (y >> 4)) & 63, ((y << 2) | (z >> 6)) & 63, z & 63})
                whole.append(static_cast<char>(v ? v + 32 : '`'));
        }
        whole.append("\r\n");
    }
    whole.append("`\r\nend\r\n");
    QList<QByteArray> bodies;
    int start = 0;
    for (int cutLine : {13, 27}) {
        int at = 0;
        for (int i = 0; i < cutLine; ++i)
            at = whole.indexOf('\n', at) + 1;
        bodies << whole.mid(start, at - start);
        start = at;
    }
    bodies << whole.mid(start);
    Fixture fx(dir.path(), "u.bin", bodies);
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings, QStringList());
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/u.bin"), data);
}

// A uuencoded file whose articles do not bring all of it: one that stops
// before its "end" line, or an article in the middle that holds no data
// (emptied or replaced by the server), is damaged, not whole.
void TestThreadFileDecoder::uuencodedFileCutShort_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("warning");  // empty: the file is whole
    QTest::newRow("whole") << "whole" << QString();
    QTest::newRow("last article only ends the part") << "bare end" << QString();
    QTest::newRow("last article not listed") << "no last"
                                             << "Segment 2: the file is incomplete, its "
                                                "uuencoded data ends without an \"end\" line";
    QTest::newRow("empty middle article") << "empty middle"
                                          << "Segment 2 has nothing to decode";
    QTest::newRow("middle article replaced by a text") << "text middle"
                                                       << "Segment 2 has nothing to decode";
}

void TestThreadFileDecoder::uuencodedFileCutShort()
{
    QFETCH(QString, shape);
    QFETCH(QString, warning);
    SettledTempDir dir;
    const QByteArray data = TestFixtures::randomBytes(45 * 30, 8);
    const QByteArray whole = ArticleText::uuencode(data, "s.bin");
    // Two articles cut at a line end: header and 15 lines, then the rest.
    int cut = 0;
    for (int i = 0; i < 16; ++i)
        cut = whole.indexOf('\n', cut) + 1;
    QList<QByteArray> bodies{whole.left(cut), whole.mid(cut)};
    QByteArray expected = data;
    if (shape == QLatin1String("bare end")) {
        const int trailer = whole.indexOf("`\r\nend");
        bodies = {whole.left(trailer), whole.mid(trailer)};
    } else if (shape == QLatin1String("no last")) {
        // The NZB lists the first two of three articles.
        int end = cut;
        for (int i = 0; i < 9; ++i)
            end = whole.indexOf('\n', end) + 1;
        bodies = {whole.left(cut), whole.mid(cut, end - cut)};
        expected = data.left(45 * 24);
    } else if (shape == QLatin1String("empty middle")) {
        bodies.insert(1, QByteArray(""));
    } else if (shape == QLatin1String("text middle")) {
        bodies.insert(1, QByteArray("This article is no longer available.\r\n"));
    }
    if (shape.endsWith(QLatin1String("middle")))
        expected = data;
    Fixture fx(dir.path(), "Post \"s.bin\" (1/2)", bodies);
    for (NzbSegment* segment : fx.file->getOrderedSegments())
        segment->setDownloaded();
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/s.bin"), expected);
    QCOMPARE(rec.warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
    // The damage is kept on the article, so the file is not taken for whole.
    QCOMPARE(fx.file->isClean(), warning.isEmpty());
    QCOMPARE(fx.file->getSegment(2)->isFailed(), !warning.isEmpty());
}

void TestThreadFileDecoder::headerlessArticleNeverOverwritesOutput()
{
    SettledTempDir dir;
    const QByteArray a = TestFixtures::randomBytes(4000, 5), c = TestFixtures::randomBytes(4000, 6);
    Fixture fx(dir.path(), "Post \"v.bin\" yEnc",
               {YencEncoder::singlePart(a, "v.bin"), QByteArray("no header here\r\n"),
                YencEncoder::singlePart(c, "v.bin")});
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings, QStringList{"Segment 2 has nothing to decode"});
    // The decoded parts go on after each other; the raw body sits beside them.
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/v.bin"), a + c);
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/v.bin.2.raw"), QByteArray("no header here\r\n"));
}

// Two posted files whose subjects give no usable name, each an article
// with nothing to decode: each body is kept, neither over the other.
void TestThreadFileDecoder::rawBodiesOfFilesWithoutAUsableNameKeptApart_data()
{
    QTest::addColumn<QString>("subject");
    QTest::newRow("dots between quotes") << "post \"..\" (1/1)";
    QTest::newRow("empty quotes") << "post \"\" (1/1)";
    QTest::newRow("forbidden characters only") << "???";
}

void TestThreadFileDecoder::rawBodiesOfFilesWithoutAUsableNameKeptApart()
{
    QFETCH(QString, subject);
    SettledTempDir dir;
    const QByteArray firstBody("the first file's text\r\n"), secondBody("the second\r\n");
    Fixture fx(dir.path(), subject, {firstBody});
    fx.nzb.title = "Notes";
    auto* second = new NzbFile();
    second->setSubject(subject);
    auto* s = new NzbSegment();
    s->setNumber("1");
    const QString otherFolder = dir.path() + "/raw/1-1";
    QVERIFY(QDir().mkpath(otherFolder));
    s->setTempFolder(otherFolder);
    s->setTempFilePath(otherFolder + "/1.tmp");
    QVERIFY(NntpSegmentDecoder::writeRawSegment(s->getTempFilePath(), secondBody));
    second->addSegment(s);
    fx.nzb.addFile(second);
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    t.processFile(second);
    QCOMPARE(rec.warnings,
             (QStringList{"Segment 1 has nothing to decode", "Segment 1 has nothing to decode"}));
    QList<QByteArray> kept;
    for (const QFileInfo& f : QDir(fx.tempFolder).entryInfoList(QDir::Files))
        kept << TestFixtures::readFile(f.filePath());
    std::sort(kept.begin(), kept.end());
    QList<QByteArray> want{firstBody, secondBody};
    std::sort(want.begin(), want.end());
    QCOMPARE(kept, want);
}

void TestThreadFileDecoder::outputThatCannotBeCreatedKeepsSegments()
{
    SettledTempDir dir;
    Fixture fx(dir.path(), "o.bin",
               {YencEncoder::singlePart("abc", "o.bin"), YencEncoder::singlePart("def", "o.bin")});
    QVERIFY(QDir().mkpath(fx.tempFolder + "/o.bin"));  // a folder where the file should go
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings, (QStringList{"Segment 1: failed to create output file for assembly",
                                        "Segment 2: failed to create output file for assembly"}));
    QCOMPARE(rec.decoded, 1);
    QVERIFY(QFileInfo::exists(fx.segmentsFolder + "/1.tmp"));
    QVERIFY(QFileInfo::exists(fx.segmentsFolder + "/2.tmp"));
}

void TestThreadFileDecoder::segmentsFolderThatHoldsOutputIsKept()
{
    SettledTempDir dir;
    // Raw segments stored right in the assembly folder: deleting "their"
    // folder would take the assembled file with it.
    Fixture fx(dir.path(), "k.bin", {YencEncoder::singlePart("abc", "k.bin")}, dir.path() + "/tmp");
    ThreadFileDecoder t;
    t.processFile(fx.file);
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/k.bin"), QByteArray("abc"));
}

void TestThreadFileDecoder::rawArticlesLeftByAKilledRunGoAtTheEnd_data()
{
    QTest::addColumn<QString>("segments");  // relative to the test folder
    QTest::addColumn<bool>("removed");
    QTest::newRow("a raw folder of its own") << "raw/1-0" << true;
    QTest::newRow("the assembly folder") << "tmp" << false;
    QTest::newRow("a folder holding the assembly folder") << "" << false;
}

// A run killed after a file was assembled but before its raw articles went
// leaves them; the NZB's end takes them by the same rule as the decode.
void TestThreadFileDecoder::rawArticlesLeftByAKilledRunGoAtTheEnd()
{
    QFETCH(QString, segments);
    QFETCH(bool, removed);
    SettledTempDir dir;
    const QString folder = segments.isEmpty() ? dir.path() : dir.path() + "/" + segments;
    Fixture fx(dir.path(), "k.bin", {YencEncoder::singlePart("abc", "k.bin")}, folder);
    QVERIFY(TestFiles::writeFile(fx.tempFolder + "/k.bin", "abc"));
    fx.file->setDecoded(true);
    ThreadFileDecoder::removeRawArticles(fx.file);
    QCOMPARE(QFileInfo::exists(folder + "/1.tmp"), !removed);
    QCOMPARE(QFileInfo::exists(folder), !removed);
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/k.bin"), QByteArray("abc"));
    // Nothing there any more: nothing to do.
    ThreadFileDecoder::removeRawArticles(fx.file);
}

void TestThreadFileDecoder::splitSetVideoProbe_data()
{
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<bool>("videoSetting");
    QTest::addColumn<bool>("expected");
    QTest::newRow("mkv set") << "movie.mkv" << true << true;
    QTest::newRow("text set") << "notes.txt" << true << false;
    QTest::newRow("probe switched off") << "movie.mkv" << false << false;
    QTest::newRow("upper-case names") << "MOVIE.MKV" << true << true;
}

void TestThreadFileDecoder::splitSetVideoProbe()
{
    QFETCH(QString, baseName);
    QFETCH(bool, videoSetting);
    QFETCH(bool, expected);
    AppConfiguration::getInstance()->setAutoVideoPreview(videoSetting);
    SettledTempDir dir;
    Fixture fx(dir.path(), baseName + ".001",
               {YencEncoder::singlePart(TestFixtures::randomBytes(1000, 7), baseName + ".001")});
    QFile second(fx.tempFolder + "/" + baseName + ".002");
    QVERIFY(second.open(QIODevice::WriteOnly));
    second.write(TestFixtures::randomBytes(500, 8));
    second.close();
    ThreadFileDecoder t;
    t.processFile(fx.file);
    AppConfiguration::getInstance()->setAutoVideoPreview(true);
    QVERIFY(QFileInfo::exists(fx.tempFolder + "/" + baseName + ".001"));
    QCOMPARE(fx.nzb.previewAvailable, expected);
    QVERIFY(!fx.nzb.encryptionDetected);
}

void TestThreadFileDecoder::mediaExtensions()
{
    QCOMPARE(mediaFileExtensions.size(), 107);
    QStringList sorted = mediaFileExtensions;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, mediaFileExtensions);
    QVERIFY(isMediaFileName("movie.MKV"));
    QVERIFY(isMediaFileName("a.b.avi"));
    QVERIFY(!isMediaFileName("readme.nfo"));
    QVERIFY(!isMediaFileName("mkv"));
}

void TestThreadFileDecoder::runTakesFilesUntilStopped()
{
    SettledTempDir dir1, dir2;
    Fixture f1(dir1.path(), "r1.bin", {YencEncoder::singlePart("one", "r1.bin")});
    Fixture f2(dir2.path(), "r2.bin", {YencEncoder::singlePart("two", "r2.bin")});
    QMutex mutex;
    QList<NzbFile*> queue{f1.file, f2.file};
    ThreadFileDecoder t;
    t.setFileSource([&]() -> NzbFile* {
        QMutexLocker lock(&mutex);
        return queue.isEmpty() ? nullptr : queue.takeFirst();
    });
    QSignalSpy decoded(&t, &ThreadFileDecoder::signalDecoded);
    t.start();
    QTRY_COMPARE_WITH_TIMEOUT(decoded.count(), 2, 10000);
    t.setStop(true);
    QVERIFY(t.wait(5000));
    QCOMPARE(TestFixtures::readFile(f1.tempFolder + "/r1.bin"), QByteArray("one"));
    QCOMPARE(TestFixtures::readFile(f2.tempFolder + "/r2.bin"), QByteArray("two"));
    QCOMPARE(decoded.at(0).at(0).value<NzbFile*>(), f1.file);
}

void TestThreadFileDecoder::threeThreadsShareTheQueue()
{
    SettledTempDir dir;
    QList<Fixture*> fixtures;
    QList<QByteArray> contents;
    QMutex mutex;
    QList<NzbFile*> queue;
    for (int i = 0; i < 12; ++i) {
        const QByteArray data = TestFixtures::randomBytes(20000 + i * 1000, 100 + static_cast<unsigned>(i));
        const QString name = QStringLiteral("f%1.bin").arg(i);
        const int half = data.size() / 2;
        auto* fx = new Fixture(dir.path() + QStringLiteral("/n%1").arg(i), name,
                               {YencEncoder::multiPart(data, 1, 2, 1, half, name),
                                YencEncoder::multiPart(data, 2, 2, half + 1, data.size(), name)});
        fixtures << fx;
        contents << data;
        queue << fx->file;
    }
    QList<ThreadFileDecoder*> threads;
    QMutex seenMutex;
    QList<NzbFile*> seen;
    for (int t = 0; t < 3; ++t) {
        auto* th = new ThreadFileDecoder();
        th->setFileSource([&]() -> NzbFile* {
            QMutexLocker lock(&mutex);
            return queue.isEmpty() ? nullptr : queue.takeFirst();
        });
        connect(
                th, &ThreadFileDecoder::signalDecoded, th,
                [&](NzbFile* f) {
                    QMutexLocker lock(&seenMutex);
                    seen << f;
                },
                Qt::DirectConnection);
        threads << th;
        th->start();
    }
    QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                QMutexLocker lock(&seenMutex);
                return seen.size();
            }(),
            12, 20000);
    for (ThreadFileDecoder* th : threads) {
        th->setStop(true);
        QVERIFY(th->wait(5000));
        delete th;
    }
    for (int i = 0; i < fixtures.size(); ++i) {
        QCOMPARE(seen.count(fixtures.at(i)->file), 1);
        QVERIFY(TestFixtures::readFile(fixtures.at(i)->tempFolder + QStringLiteral("/f%1.bin").arg(i)) ==
                contents.at(i));
    }
    qDeleteAll(fixtures);
}

void TestThreadFileDecoder::stopBeforeStartEndsTheThread()
{
    ThreadFileDecoder t;
    int polls = 0;
    t.setFileSource([&]() -> NzbFile* {
        ++polls;
        return nullptr;
    });
    t.setStop(true);
    t.start();
    QVERIFY(t.wait(5000));
    QCOMPARE(polls, 0);
}

void TestThreadFileDecoder::pauseAfterEachSegment()
{
    SettledTempDir dir;
    Fixture fx(dir.path(), "p.bin",
               {YencEncoder::singlePart("ab", "p.bin"), YencEncoder::singlePart("cd", "p.bin")});
    ThreadFileDecoder t;
    t.setPause(1);
    QElapsedTimer timer;
    timer.start();
    t.processFile(fx.file);
    QVERIFY2(timer.elapsed() >= 1900, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(TestFixtures::readFile(fx.tempFolder + "/p.bin"), QByteArray("abcd"));
}

// A segment that did not decode cleanly stays marked failed, so the queue
// record keeps the file's damage for its outcome after a restart.
void TestThreadFileDecoder::damagedSegmentsKeptAsFailed_data()
{
    QTest::addColumn<QString>("second");  // what the second article holds
    QTest::addColumn<bool>("failed");
    QTest::newRow("clean") << "clean" << false;
    QTest::newRow("CRC error") << "crc" << true;
    QTest::newRow("raw file missing") << "absent" << true;
    QTest::newRow("nothing to decode") << "plain" << true;
}

void TestThreadFileDecoder::damagedSegmentsKeptAsFailed()
{
    QFETCH(QString, second);
    QFETCH(bool, failed);
    SettledTempDir dir;
    // A file of 5000 bytes posted in two parts.
    const QByteArray data = TestFixtures::randomBytes(5000, 7);
    QByteArray body;
    if (second == QLatin1String("clean"))
        body = YencEncoder::multiPart(data, 2, 2, 3001, 5000, "d.bin");
    else if (second == QLatin1String("crc"))
        body = YencEncoder::multiPart(data, 2, 2, 3001, 5000, "d.bin", YencEncoder::Options(), "12345678");
    else if (second == QLatin1String("plain"))
        body = QByteArray("no header here\r\n");
    Fixture fx(dir.path(), "Post \"d.bin\" yEnc",
               {YencEncoder::multiPart(data, 1, 2, 1, 3000, "d.bin"), body});
    for (NzbSegment* segment : fx.file->getOrderedSegments())
        segment->setDownloaded();
    ThreadFileDecoder t;
    Recorder rec;
    rec.attach(t);
    t.processFile(fx.file);
    QCOMPARE(rec.warnings.size(), failed ? 1 : 0);
    QVERIFY(fx.file->getSegment(1)->isDownloaded());
    QCOMPARE(fx.file->getSegment(2)->isFailed(), failed);
    QCOMPARE(fx.file->getSegment(2)->isDownloaded(), !failed);
    QVERIFY(fx.file->isDownloaded());
}

// The articles of a file are decoded in order while the rest is still to
// come: the completion of the file leaves only its last articles to do, and
// it is reported decoded only then, whole.
void TestThreadFileDecoder::articlesDecodedAsTheyLand()
{
    SettledTempDir dir;
    const int parts = 6;
    const qint64 part = 40000;
    const QByteArray data = TestFixtures::randomBytes(parts * part, 61);
    QList<QByteArray> bodies;
    // 5 never comes: no raw file.
    for (int p = 1; p <= parts; ++p)
        bodies << (p == 5 ? QByteArray()
                          : YencEncoder::multiPart(data, p, parts, (p - 1) * part + 1, p * part, "land.bin"));
    Fixture fx(dir.path(), "post \"land.bin\" yEnc", bodies);
    const QString output = fx.tempFolder + "/land.bin";
    Arrivals road(60000);

    // 1, 2 and 4 are in: the decoder does 1 and 2, then waits for 3 even
    // though 4 is there, so the output grows in order.
    for (int n : {1, 2, 4})
        road.land(fx.file, n);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output).size(), 2 * part, 10000);
    QTest::qWait(100);
    QCOMPARE(QFileInfo(output).size(), 2 * part);
    QCOMPARE(road.get(&road.taken), 1);
    QCOMPARE(road.get(&road.decoded), 0);
    QVERIFY(!fx.file->decoded);
    {
        // The list goes on showing the download until the file is complete.
        QMutexLocker lock(&road.mutex);
        QVERIFY(road.progress.isEmpty());
    }

    road.land(fx.file, 3);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output).size(), 4 * part, 10000);
    QCOMPARE(road.get(&road.decoded), 0);

    // 5 missing everywhere, then the last one: the file is finished.
    road.land(fx.file, 5, true);
    road.land(fx.file, 6);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.decoded), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.ended), 1, 10000);
    QCOMPARE(road.get(&road.taken), 1);
    QVERIFY(fx.file->decoded);
    const QByteArray out = TestFixtures::readFile(output);
    QCOMPARE(out.size(), data.size());
    QVERIFY(out.left(4 * part) == data.left(4 * part));
    QVERIFY(out.mid(4 * part, part) == QByteArray(part, '\0'));
    QVERIFY(out.mid(5 * part) == data.mid(5 * part));
    QMutexLocker lock(&road.mutex);
    QCOMPARE(road.warnings, QStringList{"Segment 5 was not found"});
    QVERIFY(!road.progress.isEmpty());
    QCOMPARE(road.progress.last(), qMakePair(quint32(parts), quint32(parts)));
}

// A follower that waits in vain (a paused file, a deleted NZB, a stop)
// lets go of its decoder; the file, once complete, is decoded from its
// first article, once, and comes out whole.
void TestThreadFileDecoder::followerGivesUpAndTheFileComesAgainWhole_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("log");  // the line that explains a file decoded late
    QTest::newRow("nothing lands for a while") << "idle"
                                               << "Decoding: stopped following \"again.bin\" after 2 of 4 "
                                                  "articles, nothing arrived for a while; "
                                                  "it is decoded whole once its articles are in";
    QTest::newRow("its NZB is deleted") << "deleted"
                                        << "Decoding: stopped following \"again.bin\" after 2 of 4 "
                                           "articles, the file is going";
    QTest::newRow("the file is removed") << "removed"
                                         << "Decoding: stopped following \"again.bin\" after 2 of 4 "
                                            "articles, the file is going";
    QTest::newRow("the decoders stop") << "stop"
                                       << "Decoding: stopped following \"again.bin\" after 2 of 4 articles, "
                                          "the decoders stop";
}

void TestThreadFileDecoder::followerGivesUpAndTheFileComesAgainWhole()
{
    QFETCH(QString, cause);
    QFETCH(QString, log);
    recorder()->clear();
    SettledTempDir dir;
    const int parts = 4;
    const qint64 part = 30000;
    const QByteArray data = TestFixtures::randomBytes(parts * part, 62);
    QList<QByteArray> bodies;
    for (int p = 1; p <= parts; ++p)
        bodies << YencEncoder::multiPart(data, p, parts, (p - 1) * part + 1, p * part, "again.bin");
    Fixture fx(dir.path(), "again.bin", bodies);
    const QString output = fx.tempFolder + "/again.bin";
    // Only the idle row may end by the wait running out.
    Arrivals road(cause == "idle" ? 200 : 60000);
    road.land(fx.file, 1);
    road.land(fx.file, 2);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output).size(), 2 * part, 10000);
    if (cause == "stop") {
        road.thread.setStop(true);
        QVERIFY(road.thread.wait(5000));
    } else if (cause != "idle") {
        QMutexLocker lock(&road.queue.mutex());
        if (cause == "deleted")
            fx.nzb.deleted = true;
        else
            fx.file->removed = true;
        road.queue.wakeFollowersLocked();
    }
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.ended), 1, 5000);
    QCOMPARE(road.get(&road.decoded), 0);
    QVERIFY(!fx.file->decoded);
    const QStringList logged = recorder()->matching("stopped following");
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().trimmed().endsWith(log), qPrintable(logged.first()));
    // No part of the file is left at its name to pass for it.
    QVERIFY(!QFileInfo::exists(output));
    if (cause != "idle")
        return;  // nothing more comes for a file that is going

    // What lands next starts no second follower; the complete file is
    // queued as any other and decoded from its start.
    road.land(fx.file, 3);
    QTest::qWait(100);
    QCOMPARE(road.get(&road.taken), 1);
    road.land(fx.file, 4);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.decoded), 1, 10000);
    QCOMPARE(road.get(&road.taken), 2);
    QVERIFY(TestFixtures::readFile(output) == data);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.ended), 2, 5000);
    QMutexLocker lock(&road.mutex);
    QVERIFY(road.warnings.isEmpty());
}

// Articles that land while a decoder follows their file come to it from
// the connection's memory: their raw files are never read (here they do not
// even exist), and each buffer goes back for a connection to use again.
void TestThreadFileDecoder::freshArticlesDecodedFromMemory()
{
    SettledTempDir dir;
    const int parts = 4;
    const qint64 part = 50000;
    const QByteArray data = TestFixtures::randomBytes(parts * part, 63);
    QList<QByteArray> bodies;
    for (int p = 1; p <= parts; ++p)
        bodies << YencEncoder::multiPart(data, p, parts, (p - 1) * part + 1, p * part, "fresh.bin");
    // Only the first article's raw file is on disk.
    Fixture fx(dir.path(), "fresh.bin", {bodies.first(), QByteArray(), QByteArray(), QByteArray()});
    const QString output = fx.tempFolder + "/fresh.bin";
    Arrivals road(60000);
    const QVector<NzbSegment*>& segments = fx.file->segmentsByNumber();

    // Not followed yet: the connection keeps its bytes.
    QByteArray article = bodies.at(1);
    QVERIFY(!road.queue.wantsFresh(segments.at(1), article.size()));
    QVERIFY(!road.queue.offerFresh(segments.at(1), article));
    QVERIFY(article == bodies.at(1));

    road.land(fx.file, 1);
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output).size(), part, 10000);
    QCOMPARE(road.get(&road.taken), 1);
    for (int n = 2; n <= parts; ++n) {
        QByteArray landed = bodies.at(n - 1);
        QVERIFY(road.queue.offerFresh(segments.at(n - 1), landed));
        // Taken, and the connection holds another buffer: at first an empty
        // one, then the one the decoder gave back, its room kept.
        QVERIFY(landed.isEmpty());
        if (n == 2)
            QCOMPARE(landed.capacity(), 0);
        else
            QVERIFY(landed.capacity() >= bodies.at(n - 2).size());
        road.land(fx.file, n);
        // After the last one the file is done and its spare goes (below).
        if (n < parts)
            QTRY_COMPARE_WITH_TIMEOUT(road.queue.spareCount(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(output).size(), n * part, 10000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.decoded), 1, 10000);
    QVERIFY(TestFixtures::readFile(output) == data);
    QCOMPARE(road.queue.freshCount(), 0);
    // The file decoded, no decoder follows one: the spare is let go.
    QTRY_COMPARE_WITH_TIMEOUT(road.queue.spareCount(), 0, 10000);
    QMutexLocker lock(&road.mutex);
    QVERIFY2(road.warnings.isEmpty(), qPrintable(road.warnings.join("; ")));
}

// Bytes offered for a file whose follower lets go are dropped with it, and
// never given for another: the file is then decoded from its raw files.
void TestThreadFileDecoder::freshArticlesOfAFileLetGoAreDropped()
{
    SettledTempDir dir;
    const int parts = 3;
    const qint64 part = 20000;
    const QByteArray data = TestFixtures::randomBytes(parts * part, 64);
    QList<QByteArray> bodies;
    for (int p = 1; p <= parts; ++p)
        bodies << YencEncoder::multiPart(data, p, parts, (p - 1) * part + 1, p * part, "drop.bin");
    Fixture fx(dir.path(), "drop.bin", bodies);
    Arrivals road(200);
    road.land(fx.file, 1);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.taken), 1, 10000);
    // Offered, but never reported in: the follower waits in vain for 2.
    QByteArray offered = bodies.at(2);
    QVERIFY(road.queue.offerFresh(fx.file->segmentsByNumber().at(2), offered));
    QCOMPARE(road.queue.freshCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.ended), 1, 5000);
    QCOMPARE(road.queue.freshCount(), 0);
    // No longer followed: nothing more is taken.
    QByteArray late = bodies.at(1);
    QVERIFY(!road.queue.offerFresh(fx.file->segmentsByNumber().at(1), late));
    road.land(fx.file, 2);
    road.land(fx.file, 3);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.decoded), 1, 10000);
    QVERIFY(TestFixtures::readFile(fx.tempFolder + "/drop.bin") == data);
}

// A follower stuck on one article never makes the connections' bytes pile
// up: only articles just ahead of it are held, within a size; the others
// are read back from their files.
void TestThreadFileDecoder::spareBuffersHeldOnlyWhileAFileIsFollowed_data()
{
    QTest::addColumn<int>("givenBack");
    QTest::addColumn<int>("decodingFiles");
    QTest::addColumn<int>("keptWhileDecoding");
    QTest::newRow("none decoding") << 3 << 0 << 0;
    QTest::newRow("one given back") << 1 << 1 << 1;
    QTest::newRow("capped") << DecodeQueue::kSpareMax + 2 << 1 << DecodeQueue::kSpareMax;
    QTest::newRow("two files, one ends") << DecodeQueue::kSpareMax << 2 << DecodeQueue::kSpareMax;
}

// Spare article buffers serve connections that hold articles whole for a
// decoder following a file; with no file taken by a decoder they only hold
// memory, so none are kept and those kept are let go.
void TestThreadFileDecoder::spareBuffersHeldOnlyWhileAFileIsFollowed()
{
    QFETCH(int, givenBack);
    QFETCH(int, decodingFiles);
    QFETCH(int, keptWhileDecoding);
    DecodeQueue queue;
    NzbFile first;
    NzbFile second;
    QList<NzbFile*> files;
    for (int i = 0; i < decodingFiles; ++i) {
        NzbFile* file = i == 0 ? &first : &second;
        {
            QMutexLocker lock(&queue.mutex());
            queue.appendLocked(file);
        }
        QCOMPARE(queue.takeNext(0), file);
        files << file;
    }
    for (int i = 0; i < givenBack; ++i) {
        QByteArray buffer(300000, 'a');
        queue.giveBack(std::move(buffer));
    }
    QCOMPARE(queue.spareCount(), keptWhileDecoding);
    // A spare keeps its room for the next article held whole.
    if (keptWhileDecoding > 0) {
        QByteArray spare = queue.takeSpare();
        QVERIFY(spare.isEmpty());
        QVERIFY(spare.capacity() >= 300000);
        queue.giveBack(std::move(spare));
        QCOMPARE(queue.spareCount(), keptWhileDecoding);
    }
    // While another file is still followed the spares stay; once none is,
    // they go.
    for (int i = 0; i < files.size(); ++i) {
        queue.ended(files.at(i));
        QCOMPARE(queue.spareCount(), i + 1 < files.size() ? keptWhileDecoding : 0);
    }
    QCOMPARE(queue.takeSpare().capacity(), 0);
}

void TestThreadFileDecoder::freshArticlesAreBounded()
{
    SettledTempDir dir;
    const int parts = DecodeQueue::kFreshAhead + 3;
    const qint64 part = 1000;
    const QByteArray data = TestFixtures::randomBytes(parts * part, 65);
    QList<QByteArray> bodies;
    for (int p = 1; p <= parts; ++p)
        bodies << YencEncoder::multiPart(data, p, parts, (p - 1) * part + 1, p * part, "bound.bin");
    Fixture fx(dir.path(), "bound.bin", bodies);
    Arrivals road(60000);
    road.land(fx.file, 1);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.taken), 1, 10000);
    const QVector<NzbSegment*>& segments = fx.file->segmentsByNumber();
    // The follower waits for article 2 (index 1), which does not come yet.
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(fx.tempFolder + "/bound.bin").size(), part, 10000);
    QTest::qWait(50);
    QByteArray huge(int(DecodeQueue::kFreshBytesMax) + 1, 'x');
    QVERIFY(!road.queue.wantsFresh(segments.at(2), huge.size()));
    QVERIFY(!road.queue.offerFresh(segments.at(2), huge));
    QCOMPARE(huge.size(), int(DecodeQueue::kFreshBytesMax) + 1);
    // Held up to kFreshAhead articles from where it waits, not one further.
    for (int i = 2; i < 1 + DecodeQueue::kFreshAhead; ++i) {
        QByteArray article = bodies.at(i);
        // A connection asks first, and holds the article whole only then.
        QVERIFY2(road.queue.wantsFresh(segments.at(i), article.size()), qPrintable(QString::number(i)));
        QVERIFY2(road.queue.offerFresh(segments.at(i), article), qPrintable(QString::number(i)));
        QVERIFY(!road.queue.wantsFresh(segments.at(i), article.size()));  // held already
    }
    QByteArray far = bodies.at(1 + DecodeQueue::kFreshAhead);
    QVERIFY(!road.queue.wantsFresh(segments.at(1 + DecodeQueue::kFreshAhead), far.size()));
    QVERIFY(!road.queue.offerFresh(segments.at(1 + DecodeQueue::kFreshAhead), far));
    QVERIFY(far == bodies.at(1 + DecodeQueue::kFreshAhead));
    QCOMPARE(road.queue.freshCount(), DecodeQueue::kFreshAhead - 1);
    // Everything lands: the file comes out whole, from memory and from disk.
    for (int n = 2; n <= parts; ++n)
        road.land(fx.file, n);
    QTRY_COMPARE_WITH_TIMEOUT(road.get(&road.decoded), 1, 10000);
    QVERIFY(TestFixtures::readFile(fx.tempFolder + "/bound.bin") == data);
    QCOMPARE(road.queue.freshCount(), 0);
}

QTEST_GUILESS_MAIN(TestThreadFileDecoder)
#include "tst_threadfiledecoder.moc"
