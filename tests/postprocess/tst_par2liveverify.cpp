// Verification while downloading: files checked as they arrive against the
// set's index, and the PAR2 worker that skips the par2 program when every
// file verified there, with sets made by the par2 program at test time.
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>

#include <memory>

#include "Par2TestSets.h"
#include "SettledTempDir.h"
#include "SpyWait.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/Crc32.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ParityJob.h"
#include "platform/ParInterface.h"
#include "postprocess/Md5Lanes.h"
#include "postprocess/Par2FileScan.h"
#include "postprocess/Par2LiveVerifier.h"
#include "postprocess/Par2PacketReader.h"
#include "postprocess/Par2StreamScan.h"
#include "postprocess/ThreadFileDecoder.h"
#include "postprocess/ThreadParity.h"

namespace {

const int kSlice = 4096;
const char kAllCorrect[] = "All files are correct, repair is not required.";

Par2TestSets::Files sampleFiles()
{
    return {qMakePair(QString("movie.mkv"), TestFixtures::randomBytes(12 * kSlice + 777, 21)),
            qMakePair(QString("movie.nfo"), TestFixtures::randomBytes(1500, 22)),
            qMakePair(QString("extra.bin"), TestFixtures::randomBytes(3 * kSlice, 23))};
}

QByteArray flipped(QByteArray data, int at)
{
    data[at] = char(data[at] ^ 0x41);
    return data;
}

// What par2 would say if it ran: a script that leaves a mark and fails, or
// one that leaves a mark and runs the real program.
QString par2Stand(const QString& folder, bool runReal)
{
    const QString path = folder + "/par2-stand";
    const QByteArray mark = QFile::encodeName(folder + "/par2-ran");
    QByteArray body = "\necho ran >> '" + mark + "'\n";
    body += runReal ? "exec par2 \"$@\"\n" : "exit 3\n";
    return TestFixtures::writeScript(path, body) ? path : QString();
}

ParityJob jobFor(const QString& folder, const QString& index, quint32 id = 7)
{
    ParityJob job;
    job.jobId = id;
    job.par2File = index;
    job.workFolder = folder;
    job.resultText = "0";
    return job;
}

struct Outcome
{
    int status = -1;
    QString result;
    QStringList progress;
};

Outcome runParity(const std::shared_ptr<Par2LiveVerifier>& verifier, const QString& program,
                  const ParityJob& job)
{
    ThreadParity worker;
    worker.liveVerifier = verifier;
    // The stand-in program marks that the full check ran; our own repair
    // would settle these sets before it was asked.
    worker.useOwnRepair = false;
    worker.parInterface->setProgram(program);
    Outcome out;
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    QObject::connect(
            &worker, &ThreadParity::UpdateProgressSignal, &worker,
            [&out](quint32, QString text) { out.progress << text; }, Qt::DirectConnection);
    worker.start();
    worker.addJob(job);
    const bool reported = waitForSignals(done, 1, 60000);
    worker.requestStop();
    if (!worker.wait(10000) || !reported)
        return out;
    out.status = done.at(0).at(1).toInt();
    out.result = done.at(0).at(0).value<ParityJob>().resultText;
    return out;
}

// What this thread has read so far: the MD5s may be taken from the page
// cache on a thread of the scan's own, which is no read of the decoder's.
qint64 bytesRead()
{
    QFile io("/proc/thread-self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A posted file cut into yEnc articles of part bytes, kept as raw article
// files in raw; the raw bytes written are added to rawBytes.
NzbFile* postedFile(const QString& name, const QByteArray& data, int part, const QString& raw,
                    qint64* rawBytes)
{
    if (!QDir().mkpath(raw))
        return nullptr;
    auto* file = new NzbFile();
    file->setSubject("post \"" + name + "\" yEnc");
    const int parts = qMax(1, (data.size() + part - 1) / part);
    for (int i = 0; i < parts; ++i) {
        auto* s = new NzbSegment();
        s->setNumber(QString::number(i + 1));
        s->setTempFolder(raw);
        s->setTempFilePath(raw + QString("/%1.tmp").arg(i + 1));
        const qint64 end = qMin<qint64>(data.size(), qint64(i + 1) * part);
        const QByteArray article =
                YencEncoder::multiPart(data, i + 1, parts, qint64(i) * part + 1, end, name);
        if (!NntpSegmentDecoder::writeRawSegment(s->getTempFilePath(), article))
            return nullptr;
        *rawBytes += QFileInfo(s->getTempFilePath()).size();
        file->addSegment(s);
    }
    return file;
}

// The NZB posts the index too, so the decoder checks what it writes.
void postIndexBeside(NzbFiles* nzb)
{
    auto* indexPost = new NzbFile();
    indexPost->setSubject("post \"data.par2\" yEnc");
    nzb->addFile(indexPost);
}

// Which slices of data.bin the verifier found good, by the set's index.
bool slicesOfData(const Par2LiveVerifier& verifier, const QString& folder, const QString& index, int slice,
                  QVector<bool>* good)
{
    Par2Set set;
    QString error;
    if (!Par2PacketReader::readFile(index, &set, &error) || set.files.size() != 1)
        return false;
    return verifier.knownSlices(folder, folder + "/data.bin", set.files.begin().value(), quint64(slice), good);
}

// How a scan takes the bytes a writer hands it: hashed by the writing
// thread, by the scan's own from copies, or by the scan's own from the file
// the writer writes them to (each piece is in the file before it is fed).
enum class Road { Inline, Alongside, FromFile };

class Feeder
{
public:
    Feeder(quint64 slice, bool whole, Road road, const QString& path)
        : scan(slice, whole,
               road == Road::Inline ? Par2StreamScan::Hashing::Inline : Par2StreamScan::Hashing::Alongside)
    {
        if (road != Road::FromFile)
            return;
        file.setFileName(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fromFile = scan.hashFromFile(path, file.handle());
    }
    void written(quint64 at, const char* data, qint64 n, const quint32* crc = nullptr)
    {
        if (file.isOpen() && (!file.seek(qint64(at)) || file.write(data, n) != n || !file.flush()))
            writeFailed = true;
        scan.written(at, data, n, crc);
    }
    Par2FileScan finish()
    {
        file.close();
        return scan.finish();
    }

    Par2StreamScan scan;
    QFile file;
    bool fromFile = false;
    bool writeFailed = false;
};

const Road kRoads[] = {Road::Inline, Road::Alongside, Road::FromFile};

QByteArray le(quint64 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}

QByteArray packet(const QByteArray& setId, const QByteArray& type, const QByteArray& body)
{
    QByteArray p("PAR2\0PKT", 8);
    p += le(quint64(64 + body.size()), 8) + QByteArray(16, '\0') + setId + type + body;
    p.replace(16, 16, QCryptographicHash::hash(p.mid(32), QCryptographicHash::Md5));
    return p;
}

// An index whose sound packets protect one file of data in slices of 4
// bytes, however many that makes: what a hand-made post can hold.
QByteArray indexOfTinySlices(const QString& name, const QByteArray& data)
{
    const quint64 slice = 4;
    const QByteArray fileId = QCryptographicHash::hash("file " + data.left(64), QCryptographicHash::Md5);
    const QByteArray main = le(slice, 8) + le(1, 4) + fileId;
    const QByteArray setId = QCryptographicHash::hash(main, QCryptographicHash::Md5);
    QByteArray desc =
            fileId + QCryptographicHash::hash(data, QCryptographicHash::Md5) +
            QCryptographicHash::hash(data.left(Par2FileScan::kFirstBytes), QCryptographicHash::Md5) +
            le(quint64(data.size()), 8) + name.toUtf8();
    while (desc.size() % 4)
        desc += '\0';
    QByteArray sums = fileId;
    for (int at = 0; at < data.size(); at += int(slice)) {
        QByteArray piece = data.mid(at, int(slice));
        piece.append(QByteArray(int(slice) - piece.size(), '\0'));
        sums += QCryptographicHash::hash(piece, QCryptographicHash::Md5) +
                le(Crc32::compute(0, piece.constData(), size_t(piece.size())), 4);
    }
    return packet(setId, QByteArray("PAR 2.0\0Main\0\0\0\0", 16), main) +
           packet(setId, QByteArray("PAR 2.0\0FileDesc", 16), desc) +
           packet(setId, QByteArray("PAR 2.0\0IFSC\0\0\0\0", 16), sums);
}

}  // namespace

class TestPar2LiveVerify : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verdicts_data();
    void verdicts();
    void parityWorkerSkipsOrRunsPar2_data();
    void parityWorkerSkipsOrRunsPar2();
    void renameNeverReplacesAFile();
    void nothingCheckedWhenNoIndexIsPosted();
    void indexNamesHoldingVolAndPlus();
    void decodedPostsVerifiedOnTheDecoderRoad_data();
    void decodedPostsVerifiedOnTheDecoderRoad();
    void fileCountsAsDecodedOnlyOnceChecked();
    void checksumsWhileWrittenMatchReadBack_data();
    void checksumsWhileWrittenMatchReadBack();
    void checksumsFromTheFileAreOfItsBytes_data();
    void checksumsFromTheFileAreOfItsBytes();
    void readBackHoldsChunksOnlyWhileHashing_data();
    void readBackHoldsChunksOnlyWhileHashing();
    void md5LanesMatchOneAtATime_data();
    void md5LanesMatchOneAtATime();
    void decodedFileNotReadBack_data();
    void decodedFileNotReadBack();
    void indexReadWhileWrittenGivesTheFileItsSlices_data();
    void indexReadWhileWrittenGivesTheFileItsSlices();
    void decodedIndexTellsTheNzbItsSlices();
    void scanHoldsNoMoreSlicesThanASet_data();
    void scanHoldsNoMoreSlicesThanASet();
    void smallFilesSetLeavesAVolumeItsWholeMd5();
    void indexOfMoreSlicesThanASetIsNotKept_data();
    void indexOfMoreSlicesThanASetIsNotKept();
    void parityWorkerLetsGoOfSettledFolders_data();
    void parityWorkerLetsGoOfSettledFolders();
    void ownRepairRunsWithoutSpareReadBackBuffers();

private:
    SettledTempDir programDir;
};

void TestPar2LiveVerify::initTestCase()
{
    qRegisterMetaType<ParityJob>("ParityJob");
    QVERIFY2(!QStandardPaths::findExecutable("par2").isEmpty(), "par2 is required");
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    AppConfiguration::getInstance()->setAutoRarPasswordDetect(false);
    AppConfiguration::getInstance()->setAutoVideoPreview(false);
}

// Each data file is written into the working folder and handed over in the
// order a download could give; the index first, last, or never.
void TestPar2LiveVerify::verdicts_data()
{
    QTest::addColumn<QString>("index");    // "first", "last", "never"
    QTest::addColumn<int>("damageAt");     // offset in movie.mkv, -1 none
    QTest::addColumn<QString>("arrival");  // "", "renamed", "missing", "changed later", "truncated"
    QTest::addColumn<bool>("verified");
    QTest::addColumn<int>("missing");
    QTest::addColumn<int>("damagedFiles");
    QTest::addColumn<int>("damagedSlices");
    QTest::addColumn<int>("renames");

    QTest::newRow("whole, index first") << "first" << -1 << "" << true << 0 << 0 << 0 << 0;
    QTest::newRow("whole, index last") << "last" << -1 << "" << true << 0 << 0 << 0 << 0;
    QTest::newRow("bad slice, index first") << "first" << 5 * kSlice + 9 << "" << false << 0 << 1 << 1 << 0;
    // The padded last slice of a file not a multiple of the slice size.
    QTest::newRow("bad last slice, index first")
            << "first" << 12 * kSlice + 700 << "" << false << 0 << 1 << 1 << 0;
    QTest::newRow("bad slice, index last") << "last" << 5 * kSlice + 9 << "" << false << 0 << 1 << 0 << 0;
    QTest::newRow("renamed, index first") << "first" << -1 << "renamed" << true << 0 << 0 << 0 << 1;
    QTest::newRow("renamed, index last") << "last" << -1 << "renamed" << true << 0 << 0 << 0 << 1;
    QTest::newRow("renamed and damaged") << "first" << 100 * 3 << "renamed" << false << 1 << 0 << 0 << 0;
    QTest::newRow("missing file") << "first" << -1 << "missing" << false << 1 << 0 << 0 << 0;
    QTest::newRow("truncated file") << "first" << -1 << "truncated" << false << 0 << 1 << 0 << 0;
    QTest::newRow("changed after the check") << "first" << -1 << "changed later" << false << 0 << 0 << 0 << 0;
    QTest::newRow("index never read") << "never" << -1 << "" << false << 0 << 0 << 0 << 0;
}

void TestPar2LiveVerify::verdicts()
{
    QFETCH(QString, index);
    QFETCH(int, damageAt);
    QFETCH(QString, arrival);
    QFETCH(bool, verified);
    QFETCH(int, missing);
    QFETCH(int, damagedFiles);
    QFETCH(int, damagedSlices);
    QFETCH(int, renames);

    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    const Par2TestSets::Files files = sampleFiles();
    QString error;
    QVERIFY2(Par2TestSets::make(source, "movie", files, kSlice, 4, &error), qPrintable(error));

    Par2LiveVerifier verifier;
    auto arriveIndex = [&] {
        QVERIFY(QFile::copy(source + "/movie.par2", work + "/movie.par2"));
        verifier.fileDecoded(work, work + "/movie.par2");
        // Recovery volumes are not read.
        for (const QString& v : QDir(source).entryList({"movie.vol*.par2"}, QDir::Files)) {
            QVERIFY(QFile::copy(source + "/" + v, work + "/" + v));
            verifier.fileDecoded(work, work + "/" + v);
        }
    };
    if (index == "first")
        arriveIndex();
    QString moviePath = work + "/movie.mkv";
    for (const auto& file : files) {
        QByteArray data = file.second;
        QString name = file.first;
        if (name == "movie.mkv") {
            if (damageAt >= 0)
                data = flipped(data, damageAt);
            if (arrival == "missing")
                continue;
            if (arrival == "renamed")
                name = "a1b2c3d4.bin";
            if (arrival == "truncated")
                data.chop(10);
            moviePath = work + "/" + name;
        }
        QVERIFY(TestFiles::writeFile(work + "/" + name, data));
        verifier.fileDecoded(work, work + "/" + name);
    }
    // A file the set does not protect changes nothing.
    QVERIFY(TestFiles::writeFile(work + "/notes.txt", "hello"));
    verifier.fileDecoded(work, work + "/notes.txt");
    if (index == "last")
        arriveIndex();
    if (arrival == "changed later") {
        QTest::qWait(20);
        QVERIFY(TestFiles::writeFile(moviePath, flipped(files[0].second, 10)));
    }

    const Par2LiveVerifier::Verdict v = verifier.verdict(work, work + "/movie.par2");
    QCOMPARE(v.verified, verified);
    QCOMPARE(v.missingFiles, missing);
    QCOMPARE(v.damagedFiles, damagedFiles);
    QCOMPARE(v.damagedSlices, damagedSlices);
    QCOMPARE(v.renames.size(), renames);
    QCOMPARE(v.reason.isEmpty(), verified);
    if (renames) {
        QCOMPARE(QDir::cleanPath(v.renames[0].first), QDir::cleanPath(moviePath));
        QCOMPARE(v.renames[0].second, QString("movie.mkv"));
    }
    // Another folder knows nothing of these files.
    QVERIFY(!verifier.verdict(tmp.path(), work + "/movie.par2").verified);
}

void TestPar2LiveVerify::parityWorkerSkipsOrRunsPar2_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("damageAt");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<bool>("par2Runs");

    QTest::newRow("all slices verify") << "first" << -1 << false << false;
    QTest::newRow("index arrives last") << "last" << -1 << false << false;
    QTest::newRow("renamed file") << "first" << -1 << true << false;
    QTest::newRow("one bad slice") << "first" << 3 * kSlice + 1 << false << true;
    QTest::newRow("one bad slice, index last") << "last" << 3 * kSlice + 1 << false << true;
    QTest::newRow("index never read") << "never" << -1 << false << true;
}

void TestPar2LiveVerify::parityWorkerSkipsOrRunsPar2()
{
    QFETCH(QString, index);
    QFETCH(int, damageAt);
    QFETCH(bool, renamed);
    QFETCH(bool, par2Runs);

    SettledTempDir tmp;
    const QString work = tmp.path() + "/work";
    const Par2TestSets::Files files = sampleFiles();
    QString error;
    QVERIFY2(Par2TestSets::make(work, "movie", files, kSlice, 6, &error), qPrintable(error));
    // As downloaded: the index and the data files arrive in the order asked.
    auto verifier = std::make_shared<Par2LiveVerifier>();
    if (index == "first")
        verifier->fileDecoded(work, work + "/movie.par2");
    const QString moviePath = work + (renamed ? "/0f3e1c.bin" : "/movie.mkv");
    if (renamed)
        QVERIFY(QFile::rename(work + "/movie.mkv", moviePath));
    if (damageAt >= 0)
        QVERIFY(TestFiles::writeFile(moviePath, flipped(files[0].second, damageAt)));
    for (const QString& name : QDir(work).entryList({"*.mkv", "*.nfo", "*.bin"}, QDir::Files))
        verifier->fileDecoded(work, work + "/" + name);
    if (index == "last")
        verifier->fileDecoded(work, work + "/movie.par2");

    const QString program = par2Stand(tmp.path(), par2Runs);
    QVERIFY(!program.isEmpty());
    const Outcome out = runParity(verifier, program, jobFor(work, work + "/movie.par2"));

    QCOMPARE(out.status, int(ParInterface::StatusSuccess));
    QCOMPARE(out.result, QString("0"));
    QCOMPARE(QFileInfo::exists(tmp.path() + "/par2-ran"), par2Runs);
    if (!par2Runs)
        QCOMPARE(out.progress, QStringList{kAllCorrect});
    // Whole again at the index's name, whichever road was taken.
    for (const auto& file : files)
        QCOMPARE(TestFiles::readFile(work + "/" + file.first), file.second);
    if (renamed)
        QVERIFY(!QFileInfo::exists(moviePath));
}

void TestPar2LiveVerify::renameNeverReplacesAFile()
{
    SettledTempDir tmp;
    const QString work = tmp.path() + "/work";
    const Par2TestSets::Files files = sampleFiles();
    QString error;
    QVERIFY2(Par2TestSets::make(work, "movie", files, kSlice, 6, &error), qPrintable(error));
    auto verifier = std::make_shared<Par2LiveVerifier>();
    verifier->fileDecoded(work, work + "/movie.par2");
    // The file arrived under another name, and the user's own file of no
    // use to the set sits at the index's name (seen by no decoder).
    QVERIFY(QFile::rename(work + "/movie.mkv", work + "/posted.bin"));
    QVERIFY(TestFiles::writeFile(work + "/movie.mkv", "the user's own"));
    for (const QString& name : {"posted.bin", "movie.nfo", "extra.bin"})
        verifier->fileDecoded(work, work + "/" + name);
    const Par2LiveVerifier::Verdict v = verifier->verdict(work, work + "/movie.par2");
    QVERIFY(v.verified);
    QCOMPARE(v.renames.size(), 1);
    QVERIFY(!verifier->applyRenames(work, v, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(TestFiles::readFile(work + "/movie.mkv"), QByteArray("the user's own"));
    QCOMPARE(TestFiles::readFile(work + "/posted.bin"), files[0].second);

    // The worker then leaves it to par2, which does its own repair.
    const QString program = par2Stand(tmp.path(), false);
    const Outcome out = runParity(verifier, program, jobFor(work, work + "/movie.par2"));
    QCOMPARE(out.status, 3);
    QVERIFY(QFileInfo::exists(tmp.path() + "/par2-ran"));
}

void TestPar2LiveVerify::indexNamesHoldingVolAndPlus()
{
    // Only name.volN+M.par2 is a recovery volume: a set named with ".vol"
    // and "+" keeps its index, on the decoder road and in the folder.
    const QStringList indexes{"Best.Of.Vol.1+2.par2", "x.PAR2"};
    const QStringList volumes{"Best.Of.Vol.1+2.vol00+01.par2", "x.VOL03+04.PAR2", "y.vol000+100.par2"};
    QTemporaryDir dir;
    for (const QString& name : indexes + volumes + QStringList{"Best.Of.Vol.1+2.part1.rar"}) {
        QVERIFY(TestFiles::writeFile(dir.path() + "/" + name, "x"));
        QCOMPARE(Par2LiveVerifier::isIndexFileName(name), indexes.contains(name));
        QCOMPARE(NzbFiles::isPar2VolumeName(name), volumes.contains(name));
    }
    QStringList listed;
    for (const QFileInfo& info : DownloadNzbManager::listPar2IndexFiles(dir.path()))
        listed << info.fileName();
    QCOMPARE(listed, indexes);
}

void TestPar2LiveVerify::nothingCheckedWhenNoIndexIsPosted()
{
    SettledTempDir tmp;
    const QString work = tmp.path() + "/work";
    const Par2TestSets::Files files = sampleFiles();
    QString error;
    QVERIFY2(Par2TestSets::make(work, "movie", files, kSlice, 2, &error), qPrintable(error));
    for (const bool posted : {false, true}) {
        Par2LiveVerifier verifier;
        int asked = 0;
        for (const auto& file : files)
            verifier.fileDecoded(work, work + "/" + file.first, [&] {
                ++asked;
                return posted;
            });
        verifier.fileDecoded(work, work + "/movie.par2");
        QCOMPARE(asked, 1);
        QCOMPARE(verifier.verdict(work, work + "/movie.par2").verified, posted);
    }
}

// Posted files decoded by the file decoder thread, as the download gives
// them; the PAR2 worker then decides on what the decoder saw.
void TestPar2LiveVerify::decodedPostsVerifiedOnTheDecoderRoad_data()
{
    QTest::addColumn<bool>("indexLast");
    QTest::addColumn<bool>("segmentMissing");
    QTest::newRow("index first, all arrived") << false << false;
    QTest::newRow("index last, all arrived") << true << false;
    QTest::newRow("a segment missing") << true << true;
}

void TestPar2LiveVerify::decodedPostsVerifiedOnTheDecoderRoad()
{
    QFETCH(bool, indexLast);
    QFETCH(bool, segmentMissing);

    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const Par2TestSets::Files files = sampleFiles();
    QString error;
    QVERIFY2(Par2TestSets::make(source, "movie", files, kSlice, 8, &error), qPrintable(error));

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    QStringList names{"movie.par2"};
    for (const auto& file : files)
        names << file.first;
    names << QDir(source).entryList({"movie.vol*.par2"}, QDir::Files);
    if (indexLast)
        names.move(0, names.size() - 1);
    QList<NzbFile*> posted;
    for (int f = 0; f < names.size(); ++f) {
        const QByteArray data = TestFixtures::readFile(source + "/" + names[f]);
        const QString raw = tmp.path() + QString("/raw/%1").arg(f);
        QVERIFY(QDir().mkpath(raw));
        auto* file = new NzbFile();
        file->setSubject("post \"" + names[f] + "\" yEnc");
        const int part = 5000;
        const int parts = (data.size() + part - 1) / part;
        for (int i = 0; i < parts; ++i) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(i + 1));
            s->setTempFolder(raw);
            s->setTempFilePath(raw + QString("/%1.tmp").arg(i + 1));
            const bool drop = segmentMissing && names[f] == "movie.mkv" && i == 2;
            if (!drop) {
                const qint64 end = qMin<qint64>(data.size(), qint64(i + 1) * part);
                QVERIFY(NntpSegmentDecoder::writeRawSegment(
                        s->getTempFilePath(),
                        YencEncoder::multiPart(data, i + 1, parts, qint64(i) * part + 1, end, names[f])));
            }
            file->addSegment(s);
        }
        nzb.addFile(file);
        posted << file;
    }

    auto verifier = std::make_shared<Par2LiveVerifier>();
    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(verifier);
    for (NzbFile* file : posted)
        decoder.processFile(file);

    const QString program = par2Stand(tmp.path(), segmentMissing);
    const Outcome out = runParity(verifier, program, jobFor(nzb.tempFolder, nzb.tempFolder + "/movie.par2"));
    QCOMPARE(out.status, int(ParInterface::StatusSuccess));
    QCOMPARE(QFileInfo::exists(tmp.path() + "/par2-ran"), segmentMissing);
    for (const auto& file : files)
        QCOMPARE(TestFiles::readFile(nzb.tempFolder + "/" + file.first), file.second);
}

// The last file decoded ends the download and lets the PAR2 stage start at
// once, on another thread: by then the file's checksums must be known, or
// the stage finds it unchecked and reads the whole set again.
void TestPar2LiveVerify::fileCountsAsDecodedOnlyOnceChecked()
{
    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const int slice = 256 * 1024;
    const Par2TestSets::Files files{
            qMakePair(QString("big.bin"), TestFixtures::randomBytes(48 * slice + 5, 31))};
    QString error;
    QVERIFY2(Par2TestSets::make(source, "big", files, slice, 2, &error), qPrintable(error));

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    const QString index = nzb.tempFolder + "/big.par2";
    QVERIFY(QFile::copy(source + "/big.par2", index));
    auto verifier = std::make_shared<Par2LiveVerifier>();
    verifier->fileDecoded(nzb.tempFolder, index);

    const QByteArray data = files[0].second;
    const QString raw = tmp.path() + "/raw";
    QVERIFY(QDir().mkpath(raw));
    auto* file = new NzbFile();
    file->setSubject("post \"big.bin\" yEnc");
    const int part = 2 * 1024 * 1024;
    const int parts = (data.size() + part - 1) / part;
    for (int i = 0; i < parts; ++i) {
        auto* s = new NzbSegment();
        s->setNumber(QString::number(i + 1));
        s->setTempFolder(raw);
        s->setTempFilePath(raw + QString("/%1.tmp").arg(i + 1));
        const qint64 end = qMin<qint64>(data.size(), qint64(i + 1) * part);
        QVERIFY(NntpSegmentDecoder::writeRawSegment(
                s->getTempFilePath(),
                YencEncoder::multiPart(data, i + 1, parts, qint64(i) * part + 1, end, "big.bin")));
        file->addSegment(s);
    }
    nzb.addFile(file);

    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(verifier);
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        decoder.processFile(file);
        finished = true;
    });
    // The moment the file counts as decoded, what the stage would ask.
    bool seen = false;
    Par2LiveVerifier::Verdict verdict;
    while (!seen && !finished) {
        if (*static_cast<volatile bool*>(&file->decoded)) {
            verdict = verifier->verdict(nzb.tempFolder, index);
            seen = true;
        }
    }
    worker.join();
    if (!seen)
        verdict = verifier->verdict(nzb.tempFolder, index);
    QVERIFY2(verdict.verified, qPrintable(verdict.reason));
    QCOMPARE(TestFiles::readFile(nzb.tempFolder + "/big.bin"), data);
}

// The checksums taken from the bytes as they are written equal those of
// reading the file back, whatever the sizes, slices and pieces.
void TestPar2LiveVerify::checksumsWhileWrittenMatchReadBack_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("slice");  // 0: the whole file's MD5
    QTest::addColumn<int>("piece");  // bytes per write
    QTest::newRow("empty, slices") << 0 << 4096 << 100;
    QTest::newRow("under the first 16 KiB") << 9000 << 4096 << 1000;
    QTest::newRow("slices exactly") << 8 * 4096 << 4096 << 4096;
    QTest::newRow("one byte into a slice") << 8 * 4096 + 1 << 4096 << 3000;
    QTest::newRow("pieces across slices") << 100000 << 4096 << 7777;
    QTest::newRow("pieces larger than slices") << 300000 << 1000 << 65536;
    QTest::newRow("one byte a write") << 20000 << 4096 << 1;
    QTest::newRow("whole MD5") << 1000003 << 0 << 750000;
    QTest::newRow("slice larger than the file") << 5000 << 8192 << 5000;
    QTest::newRow("pieces larger than the hashing blocks") << 5000000 << 196608 << 1500000;
    QTest::newRow("many pieces, whole MD5") << 6000000 << 0 << 100000;
}

void TestPar2LiveVerify::checksumsWhileWrittenMatchReadBack()
{
    QFETCH(int, size);
    QFETCH(int, slice);
    QFETCH(int, piece);
    SettledTempDir tmp;
    const QByteArray data = TestFixtures::randomBytes(size, 41);
    const QString path = tmp.path() + "/f.bin";
    QVERIFY(TestFiles::writeFile(path, data));
    Par2FileScan back;
    QString error;
    QVERIFY2(Par2FileScan::scan(path, quint64(slice), &back, &error), qPrintable(error));

    // Hashed by the writing thread, or by the scan's own from copies or
    // from the file written: the same checksums.
    int file = 0;
    for (const Road road : kRoads) {
        auto next = [&]() -> QString { return tmp.path() + QString("/written%1.bin").arg(++file); };
        const quint64 hashedBefore = Par2StreamScan::bytesHashedOnThisThread();
        Feeder stream(quint64(slice), slice == 0, road, next());
        // Only slices are hashed from the file, where the processor has lanes.
        QCOMPARE(stream.fromFile,
                 road == Road::FromFile && slice > 0 && Par2StreamScan::lanesFor(quint64(slice)) > 0);
        for (int at = 0; at < size; at += piece)
            stream.written(quint64(at), data.constData() + at, qMin(piece, size - at));
        QVERIFY(!stream.scan.broken());
        const Par2FileScan got = stream.finish();
        QVERIFY(!stream.writeFailed);
        QVERIFY(!stream.scan.broken());
        // Alongside, the writing thread hashes nothing itself.
        QCOMPARE(Par2StreamScan::bytesHashedOnThisThread() - hashedBefore,
                 road == Road::Inline ? quint64(size) : quint64(0));
        QCOMPARE(got.length, back.length);
        QCOMPARE(got.md5First, back.md5First);
        QCOMPARE(got.md5, back.md5);
        QCOMPARE(got.sliceSize, back.sliceSize);
        QCOMPARE(got.slices.size(), back.slices.size());
        for (int i = 0; i < got.slices.size(); ++i) {
            QCOMPARE(got.slices[i].md5, back.slices[i].md5);
            QCOMPARE(got.slices[i].crc32, back.slices[i].crc32);
        }

        // The same with each piece's CRC-32 handed over by the writer.
        Feeder given(quint64(slice), slice == 0, road, next());
        for (int at = 0; at < size; at += piece) {
            const int n = qMin(piece, size - at);
            const quint32 crc = Crc32::compute(0, data.constData() + at, size_t(n));
            given.written(quint64(at), data.constData() + at, n, &crc);
        }
        const Par2FileScan withCrc = given.finish();
        QCOMPARE(withCrc.slices.size(), back.slices.size());
        for (int i = 0; i < withCrc.slices.size(); ++i) {
            QCOMPARE(withCrc.slices[i].md5, back.slices[i].md5);
            QCOMPARE(withCrc.slices[i].crc32, back.slices[i].crc32);
        }
        // A piece inside one slice is not read again for its CRC: the one
        // handed over is what counts.
        if (slice > 0 && piece < slice && size >= piece) {
            Feeder trusting(quint64(slice), false, road, next());
            for (int at = 0; at < size; at += piece) {
                const int n = qMin(piece, size - at);
                const quint32 crc = Crc32::compute(0, data.constData() + at, size_t(n)) ^ (at == 0 ? 1u : 0u);
                trusting.written(quint64(at), data.constData() + at, n, &crc);
            }
            const Par2FileScan t = trusting.finish();
            QVERIFY(t.slices.first().crc32 != back.slices.first().crc32);
            QCOMPARE(t.slices.first().md5, back.slices.first().md5);
        }

        // Bytes out of order or with a gap are no scan of the file.
        if (size > 2) {
            Feeder gap(quint64(slice), slice == 0, road, next());
            gap.written(0, data.constData(), 1);
            gap.written(2, data.constData() + 2, size - 2);
            QVERIFY(gap.scan.broken());
            Feeder back2(quint64(slice), slice == 0, road, next());
            back2.written(0, data.constData(), size);
            back2.written(1, data.constData() + 1, 1);
            QVERIFY(back2.scan.broken());
        }
    }
}

// Slice MD5s taken from the file are of the bytes the file holds: a byte
// the disk changed after it was written is caught by the MD5 of its slice
// (the CRC is of the bytes written), and a file that lost bytes is no scan.
void TestPar2LiveVerify::checksumsFromTheFileAreOfItsBytes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("slice");
    QTest::addColumn<int>("changedAt");  // -1: none
    QTest::addColumn<int>("cutTo");      // the file's length at the end; -1: as written
    QTest::addColumn<bool>("stopped");   // given up before the end
    QTest::newRow("a byte of the first slice") << 3000000 << 65536 << 5 << -1 << false;
    QTest::newRow("a byte of a later group") << 3000000 << 65536 << 2000000 << -1 << false;
    QTest::newRow("a byte of the short last slice") << 3000000 << 65536 << 2999999 << -1 << false;
    QTest::newRow("slices not a block long, a byte changed") << 1000000 << 4100 << 777777 << -1 << false;
    QTest::newRow("the file cut short") << 3000000 << 65536 << -1 << 2500000 << false;
    QTest::newRow("the file longer than written") << 300000 << 65536 << -1 << 400000 << false;
    QTest::newRow("stopped midway") << 3000000 << 65536 << -1 << -1 << true;
}

void TestPar2LiveVerify::checksumsFromTheFileAreOfItsBytes()
{
    QFETCH(int, size);
    QFETCH(int, slice);
    QFETCH(int, changedAt);
    QFETCH(int, cutTo);
    QFETCH(bool, stopped);
    if (Par2StreamScan::lanesFor(quint64(slice)) == 0)
        QSKIP("this processor hashes one slice at a time: no MD5 is taken from the file");
    SettledTempDir tmp;
    const QByteArray data = TestFixtures::randomBytes(size, 43);
    const Par2FileScan good = Par2FileScan::scanBytes(data, quint64(slice));
    QByteArray onDisk = data;
    if (changedAt >= 0)
        onDisk[changedAt] = char(onDisk.at(changedAt) ^ 0x20);
    if (cutTo >= 0)
        onDisk = cutTo < size ? onDisk.left(cutTo) : onDisk + QByteArray(cutTo - size, 'x');
    const Par2FileScan disk = Par2FileScan::scanBytes(onDisk.left(size), quint64(slice));

    Feeder stream(quint64(slice), false, Road::FromFile, tmp.path() + "/f.bin");
    QVERIFY(stream.fromFile);
    const int piece = 100000;
    for (int at = 0; at < size; at += piece) {
        const int n = qMin(piece, size - at);
        const quint32 crc = Crc32::compute(0, data.constData() + at, size_t(n));
        // What the disk gives back: the writer wrote the good bytes.
        stream.file.seek(at);
        stream.file.write(onDisk.constData() + at, qMax(0, qMin(n, onDisk.size() - at)));
        stream.file.flush();
        stream.scan.written(quint64(at), data.constData() + at, n, &crc);
        if (stopped && at > size / 2) {
            stream.scan.breakOff();
            break;
        }
    }
    // Bytes past the end written are none of the scan's.
    if (cutTo > size)
        QVERIFY(stream.file.seek(size) && stream.file.write(onDisk.mid(size)) == cutTo - size &&
                stream.file.flush());
    else if (cutTo >= 0)
        QVERIFY(stream.file.resize(cutTo));
    const Par2FileScan got = stream.finish();
    if (stopped || (cutTo >= 0 && cutTo < size)) {
        QVERIFY(stream.scan.broken());
        return;
    }
    QVERIFY(!stream.scan.broken());
    QCOMPARE(got.length, quint64(size));
    QCOMPARE(got.slices.size(), good.slices.size());
    int caught = 0;
    for (int i = 0; i < got.slices.size(); ++i) {
        QCOMPARE(got.slices[i].crc32, good.slices[i].crc32);
        QCOMPARE(got.slices[i].md5, disk.slices[i].md5);
        if (got.slices[i].md5 != good.slices[i].md5) {
            QCOMPARE(i, changedAt / slice);
            ++caught;
        }
    }
    QCOMPARE(caught, changedAt >= 0 ? 1 : 0);
}

// Slices read back from the file take a chunk a lane, and only while a
// group is hashed: a scan waiting for bytes, or done, holds none, however
// large the slices. Several files are decoded at once in a job, and their
// scans mostly wait.
void TestPar2LiveVerify::readBackHoldsChunksOnlyWhileHashing_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("slice");
    QTest::addColumn<int>("scans");  // files written side by side
    QTest::newRow("small slices") << 3000000 << 65536 << 1;
    QTest::newRow("megabyte slices") << 24 << 1048576 << 1;  // size in slices
    QTest::newRow("slices not a block long") << 1000000 << 4100 << 1;
    QTest::newRow("three files at once") << 2000000 << 65536 << 3;
}

void TestPar2LiveVerify::readBackHoldsChunksOnlyWhileHashing()
{
    QFETCH(int, size);
    QFETCH(int, slice);
    QFETCH(int, scans);
    if (size < slice)
        size *= slice;
    if (Par2StreamScan::lanesFor(quint64(slice)) == 0)
        QSKIP("this processor hashes one slice at a time: no MD5 is taken from the file");
    SettledTempDir tmp;
    const QByteArray data = TestFixtures::randomBytes(size, 47);
    const Par2FileScan good = Par2FileScan::scanBytes(data, quint64(slice));
    std::vector<std::unique_ptr<Feeder>> feeders;
    for (int i = 0; i < scans; ++i) {
        feeders.push_back(std::make_unique<Feeder>(quint64(slice), false, Road::FromFile,
                                                   tmp.path() + QString("/f%1.bin").arg(i)));
        QVERIFY(feeders.back()->fromFile);
    }
    // Nothing read back yet: nothing held.
    QCOMPARE(Par2StreamScan::readBackBytesHeld(), qint64(0));
    Par2StreamScan::takeReadBackPeak();
    const int piece = 100000;
    for (int at = 0; at < size; at += piece) {
        const int n = qMin(piece, size - at);
        for (const auto& f : feeders)
            f->written(quint64(at), data.constData() + at, n);
    }
    for (const auto& f : feeders) {
        QVERIFY(!f->writeFailed);
        const Par2FileScan got = f->finish();
        QVERIFY(!f->scan.broken());
        QCOMPARE(got.slices.size(), good.slices.size());
        for (int i = 0; i < got.slices.size(); ++i)
            QCOMPARE(got.slices[i].md5, good.slices[i].md5);
    }
    // The scans still exist, their hashing is over.
    QCOMPARE(Par2StreamScan::readBackBytesHeld(), qint64(0));
    // A chunk a lane at most for each file, while its group is read.
    const qint64 peak = Par2StreamScan::takeReadBackPeak();
    QVERIFY2(peak > 0, "no slice was read back");
    QVERIFY2(peak <= qint64(scans) * Md5Lanes::width() * Par2StreamScan::kReadBackChunk,
             qPrintable(QString::number(peak)));
}

// Every kernel hashes each lane as a plain MD5 does, whatever the length
// and however the bytes come in.
void TestPar2LiveVerify::md5LanesMatchOneAtATime_data()
{
    QTest::addColumn<int>("kernel");
    QTest::addColumn<int>("length");
    const QList<QPair<const char*, Md5Lanes::Kernel>> kernels = {{"portable", Md5Lanes::Kernel::Portable},
                                                                 {"avx2", Md5Lanes::Kernel::Avx2},
                                                                 {"avx512", Md5Lanes::Kernel::Avx512}};
    for (const auto& k : kernels) {
        for (const int length : {0, 3, 55, 56, 63, 64, 119, 4100, 200003}) {
            QTest::addRow("%s, %d bytes", k.first, length) << int(k.second) << length;
        }
    }
}

void TestPar2LiveVerify::md5LanesMatchOneAtATime()
{
    QFETCH(int, kernel);
    QFETCH(int, length);
    if (!Md5Lanes::useKernel(Md5Lanes::Kernel(kernel)))
        QSKIP("this processor lacks the kernel");
    struct Restore
    {
        ~Restore() { Md5Lanes::useKernel(Md5Lanes::Kernel::Auto); }
    } restore;
    const int stride = ((length / 64) + 1) * 64 + 128;
    for (const int count : {1, 5, 8, 9, 16}) {
        const QByteArray all = TestFixtures::randomBytes(stride * count, quint32(length + count));
        Md5Lanes lanes(count);
        // The blocks in uneven runs, as chunks of a file come.
        int block = 0;
        for (int run = 1; block < length / 64; run = run * 2 + 1) {
            const int n = qMin(run, length / 64 - block);
            lanes.update(all.constData() + block * 64, size_t(stride), size_t(n));
            block += n;
        }
        QByteArray digests;
        lanes.finish(all.constData() + block * 64, size_t(stride), size_t(length % 64), quint64(length),
                     &digests);
        QCOMPARE(digests.size(), 16 * count);
        for (int l = 0; l < count; ++l) {
            const QByteArray expected =
                    QCryptographicHash::hash(all.mid(l * stride, length), QCryptographicHash::Md5);
            QCOMPARE(digests.mid(16 * l, 16).toHex(), expected.toHex());
        }
    }
}

// A data file assembled by the decoder is checked from the bytes it
// writes, not read again, and not hashed by the decoding thread; one whose
// output held more before is read back, and found damaged.
void TestPar2LiveVerify::decodedFileNotReadBack_data()
{
    QTest::addColumn<bool>("indexFirst");
    QTest::addColumn<bool>("longerBefore");
    QTest::newRow("index read before") << true << false;
    QTest::newRow("index comes later") << false << false;
    QTest::newRow("output held more before") << true << true;
}

void TestPar2LiveVerify::decodedFileNotReadBack()
{
    QFETCH(bool, indexFirst);
    QFETCH(bool, longerBefore);
    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const int slice = 64 * 1024;
    const Par2TestSets::Files files{
            qMakePair(QString("data.bin"), TestFixtures::randomBytes(96 * slice + 123, 51))};
    QString error;
    QVERIFY2(Par2TestSets::make(source, "data", files, slice, 2, &error), qPrintable(error));
    const QByteArray data = files[0].second;

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    const QString index = nzb.tempFolder + "/data.par2";
    QVERIFY(QFile::copy(source + "/data.par2", index));
    auto verifier = std::make_shared<Par2LiveVerifier>();
    if (indexFirst)
        verifier->fileDecoded(nzb.tempFolder, index);
    if (longerBefore)
        QVERIFY(TestFiles::writeFile(nzb.tempFolder + "/data.bin", QByteArray(data.size() + 10, 'x')));

    qint64 rawBytes = 0;
    NzbFile* file = postedFile("data.bin", data, 700 * 1024, tmp.path() + "/raw", &rawBytes);
    QVERIFY(file);
    nzb.addFile(file);
    postIndexBeside(&nzb);
    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(verifier);
    const qint64 before = bytesRead();
    QVERIFY(before >= 0);
    const quint64 hashedBefore = Par2StreamScan::bytesHashedOnThisThread();
    decoder.processFile(file);
    const qint64 read = bytesRead() - before;
    const quint64 hashed = Par2StreamScan::bytesHashedOnThisThread() - hashedBefore;
    QVERIFY(file->decoded);
    // The decoding thread decodes and writes; the MD5s are taken beside it
    // (a file read back is hashed where it is read, unless the processor
    // hashes its slices several at once beside the read).
    QVERIFY2((hashed > 0) == (longerBefore && Par2StreamScan::lanesFor(quint64(slice)) == 0),
             qPrintable(QString("%1 bytes hashed while decoding").arg(hashed)));
    if (!indexFirst)
        verifier->fileDecoded(nzb.tempFolder, index);

    // The decoding thread reads the raw articles once; a read back would
    // add the whole file.
    QVERIFY2((read >= rawBytes + data.size()) == longerBefore,
             qPrintable(QString("read %1 bytes for %2 raw").arg(read).arg(rawBytes)));
    const Par2LiveVerifier::Verdict verdict = verifier->verdict(nzb.tempFolder, index);
    QVERIFY2(verdict.verified == !longerBefore, qPrintable(verdict.reason));
    if (!longerBefore) {
        QCOMPARE(TestFiles::readFile(nzb.tempFolder + "/data.bin"), data);
        QVector<bool> good;
        QVERIFY(slicesOfData(*verifier, nzb.tempFolder, index, slice, &good));
        QCOMPARE(good.size(), 97);
        QCOMPARE(good.count(true), good.size());
    }
}

// An index read while a file is being written (its articles came first):
// the file's slices are checked, not only its whole MD5, so a bad slice is
// told from the good ones and the good ones need no repair.
void TestPar2LiveVerify::indexReadWhileWrittenGivesTheFileItsSlices_data()
{
    QTest::addColumn<int>("damagedSlice");  // -1: none
    QTest::addColumn<int>("indexAfterParts");
    QTest::newRow("intact, index after two parts") << -1 << 2;
    QTest::newRow("slice damaged after the index came") << 80 << 2;
    QTest::newRow("slice damaged before the index came") << 3 << 4;
}

void TestPar2LiveVerify::indexReadWhileWrittenGivesTheFileItsSlices()
{
    QFETCH(int, damagedSlice);
    QFETCH(int, indexAfterParts);
    if (Par2StreamScan::lanesFor(64 * 1024) == 0)
        QSKIP("this processor hashes slices one at a time: the whole MD5 is kept");
    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const int slice = 64 * 1024;
    const Par2TestSets::Files files{
            qMakePair(QString("data.bin"), TestFixtures::randomBytes(96 * slice + 123, 53))};
    QString error;
    QVERIFY2(Par2TestSets::make(source, "data", files, slice, 2, &error), qPrintable(error));
    // What is posted differs from the set in one slice; its articles are
    // whole, so only the set can tell.
    QByteArray posted = files[0].second;
    if (damagedSlice >= 0)
        posted[damagedSlice * slice + 5] = char(posted[damagedSlice * slice + 5] ^ 0x5a);

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    const QString index = nzb.tempFolder + "/data.par2";
    QVERIFY(QFile::copy(source + "/data.par2", index));
    auto verifier = std::make_shared<Par2LiveVerifier>();
    qint64 rawBytes = 0;
    NzbFile* file = postedFile("data.bin", posted, 700 * 1024, tmp.path() + "/raw", &rawBytes);
    QVERIFY(file);
    nzb.addFile(file);
    postIndexBeside(&nzb);
    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(verifier);
    bool told = false;
    QObject::connect(
            &decoder, &ThreadFileDecoder::signalFileDecodedProgress, &decoder,
            [&](NzbFile*, quint32 done, quint32) {
                if (!told && int(done) >= indexAfterParts) {
                    told = true;
                    verifier->fileDecoded(nzb.tempFolder, index);
                }
            },
            Qt::DirectConnection);
    decoder.processFile(file);
    QVERIFY(told);
    QVERIFY(file->decoded);
    QCOMPARE(TestFiles::readFile(nzb.tempFolder + "/data.bin"), posted);

    QVector<bool> good;
    QVERIFY(slicesOfData(*verifier, nzb.tempFolder, index, slice, &good));
    QCOMPARE(good.size(), 97);
    for (int i = 0; i < good.size(); ++i)
        QVERIFY2(good.at(i) == (i != damagedSlice), qPrintable(QString("slice %1").arg(i)));
    const Par2LiveVerifier::Verdict verdict = verifier->verdict(nzb.tempFolder, index);
    QCOMPARE(verdict.verified, damagedSlice < 0);
}

// Once the index is decoded, a missing article asks for every slice its
// bytes overlap: here the third of six 50,000-byte articles, over the second
// and third slices of 65,536 bytes.
void TestPar2LiveVerify::decodedIndexTellsTheNzbItsSlices()
{
    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const Par2TestSets::Files files{qMakePair(QString("data.bin"), TestFixtures::randomBytes(300000, 41))};
    QString error;
    QVERIFY2(Par2TestSets::make(source, "data", files, 65536, 4, &error), qPrintable(error));

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    qint64 raw = 0;
    NzbFile* index = postedFile("data.par2", TestFixtures::readFile(source + "/data.par2"), 50000,
                                tmp.path() + "/raw/0", &raw);
    NzbFile* data = postedFile("data.bin", files.first().second, 50000, tmp.path() + "/raw/1", &raw);
    QVERIFY(index && data);
    QCOMPARE(data->getNbSegments(), 6);
    for (NzbSegment* s : data->getOrderedSegments())
        s->setBytes(QString::number(QFileInfo(s->getTempFilePath()).size()));
    data->getSegment(3)->setMissing();
    nzb.missingSegments = 1;
    nzb.addFile(index);
    nzb.addFile(data);
    QCOMPARE(nzb.missingSlices(), quint64(1));

    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(std::make_shared<Par2LiveVerifier>());
    decoder.processFile(index);
    QCOMPARE(nzb.missingSlices(), quint64(2));
}

// A set protects at most Par2Set::kMaxSlices slices: a file that runs past
// them at the slice size given is none of its files, and its checksums are
// not taken (a set of an .nfo's tiny slices would otherwise have a volume's
// scan hold one checksum per few bytes, without bound).
void TestPar2LiveVerify::scanHoldsNoMoreSlicesThanASet_data()
{
    QTest::addColumn<int>("slices");  // the file's length in 4-byte slices
    QTest::addColumn<bool>("broken");
    QTest::newRow("as many as a set has") << int(Par2Set::kMaxSlices) << false;
    QTest::newRow("one more") << int(Par2Set::kMaxSlices) + 1 << true;
    QTest::newRow("four times as many") << 4 * int(Par2Set::kMaxSlices) << true;
}

void TestPar2LiveVerify::scanHoldsNoMoreSlicesThanASet()
{
    QFETCH(int, slices);
    QFETCH(bool, broken);
    SettledTempDir tmp;
    const int slice = 4;
    const QByteArray data = TestFixtures::randomBytes(slices * slice, 61);
    int file = 0;
    for (const Road road : kRoads) {
        Feeder stream(quint64(slice), false, road, tmp.path() + QString("/written%1.bin").arg(++file));
        const int piece = 65536;
        for (int at = 0; at < data.size(); at += piece)
            stream.written(quint64(at), data.constData() + at, qMin(piece, data.size() - at));
        const Par2FileScan got = stream.finish();
        QCOMPARE(stream.scan.broken(), broken);
        QVERIFY(quint64(got.slices.size()) <= Par2Set::kMaxSlices);
        if (!broken)
            QCOMPARE(got.slices.size(), slices);
    }
}

// A set of small files with tiny slices is read before a volume's own set:
// the volume is checksummed whole as it is written (no read back, no
// checksum per few bytes), and verifies once its set comes.
void TestPar2LiveVerify::smallFilesSetLeavesAVolumeItsWholeMd5()
{
    SettledTempDir tmp;
    const QString source = tmp.path() + "/source";
    const Par2TestSets::Files extras{qMakePair(QString("info.nfo"), TestFixtures::randomBytes(300, 71))};
    const Par2TestSets::Files files{
            qMakePair(QString("data.bin"), TestFixtures::randomBytes(int(Par2Set::kMaxSlices) * 8 + 5, 72))};
    QString error;
    QVERIFY2(Par2TestSets::make(source, "extras", extras, 4, 2, &error), qPrintable(error));
    QVERIFY2(Par2TestSets::make(source, "data", files, 65536, 2, &error), qPrintable(error));
    const QByteArray data = files[0].second;

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    auto verifier = std::make_shared<Par2LiveVerifier>();
    for (const QString& name : {QString("extras.par2"), QString("info.nfo")}) {
        QVERIFY(QFile::copy(source + "/" + name, nzb.tempFolder + "/" + name));
        verifier->fileDecoded(nzb.tempFolder, nzb.tempFolder + "/" + name);
    }
    QVERIFY(verifier->verdict(nzb.tempFolder, nzb.tempFolder + "/extras.par2").verified);

    qint64 rawBytes = 0;
    NzbFile* file = postedFile("data.bin", data, 100 * 1024, tmp.path() + "/raw", &rawBytes);
    QVERIFY(file);
    file->totalSize = quint64(rawBytes);
    nzb.addFile(file);
    auto* indexPost = new NzbFile();
    indexPost->setSubject("post \"data.par2\" yEnc");
    nzb.addFile(indexPost);
    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(verifier);
    const qint64 before = bytesRead();
    QVERIFY(before >= 0);
    decoder.processFile(file);
    const qint64 read = bytesRead() - before;
    QVERIFY(file->decoded);
    QVERIFY2(read < rawBytes + data.size(),
             qPrintable(QString("read %1 bytes for %2 raw").arg(read).arg(rawBytes)));

    const QString index = nzb.tempFolder + "/data.par2";
    QVERIFY(QFile::copy(source + "/data.par2", index));
    verifier->fileDecoded(nzb.tempFolder, index);
    const Par2LiveVerifier::Verdict verdict = verifier->verdict(nzb.tempFolder, index);
    QVERIFY2(verdict.verified, qPrintable(verdict.reason));
    QCOMPARE(TestFiles::readFile(nzb.tempFolder + "/data.bin"), data);
}

// An index that lists more slices than a set can protect is not kept: its
// checksums would be held for as long as the folder is, and its slice size
// would set the scans of the files that come after it.
void TestPar2LiveVerify::indexOfMoreSlicesThanASetIsNotKept_data()
{
    QTest::addColumn<int>("slices");
    QTest::addColumn<bool>("kept");
    QTest::newRow("as many as a set has") << int(Par2Set::kMaxSlices) << true;
    QTest::newRow("more") << int(Par2Set::kMaxSlices) * 3 << false;
}

void TestPar2LiveVerify::indexOfMoreSlicesThanASetIsNotKept()
{
    QFETCH(int, slices);
    QFETCH(bool, kept);
    SettledTempDir tmp;
    const QByteArray data = TestFixtures::randomBytes(slices * 4, 81);
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    const QString index = work + "/tiny.par2";
    QVERIFY(TestFiles::writeFile(index, indexOfTinySlices("tiny.bin", data)));
    // What the reader makes of it: a complete, sound set.
    Par2Set set;
    QString error;
    QVERIFY2(Par2PacketReader::readFile(index, &set, &error), qPrintable(error));
    QVERIFY(set.isComplete());
    QCOMPARE(set.damagedPackets, 0);

    Par2LiveVerifier verifier;
    verifier.fileDecoded(work, index);
    quint64 sliceSize = 0;
    QHash<QString, quint64> lengths;
    QCOMPARE(verifier.layout(work, &sliceSize, &lengths), kept);
    QVERIFY(TestFiles::writeFile(work + "/tiny.bin", data));
    verifier.fileDecoded(work, work + "/tiny.bin");
    const Par2LiveVerifier::Verdict verdict = verifier.verdict(work, index);
    QCOMPARE(verdict.verified, kept);
}

QTEST_GUILESS_MAIN(TestPar2LiveVerify)
// Kept for every NZB of a queue, the sets and checksums of settled folders
// were most of a job's memory: the worker lets go of a folder once the chain
// says its PAR2 stage is over, or its download left the list; the others stay.
void TestPar2LiveVerify::parityWorkerLetsGoOfSettledFolders_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stage over") << "stage over";
    QTest::newRow("download removed") << "removed";
}

void TestPar2LiveVerify::parityWorkerLetsGoOfSettledFolders()
{
    QFETCH(QString, how);
    SettledTempDir tmp;
    const Par2TestSets::Files files = sampleFiles();
    auto verifier = std::make_shared<Par2LiveVerifier>();
    const QStringList folders = {tmp.path() + "/settled", tmp.path() + "/other"};
    for (const QString& work : folders) {
        QString error;
        QVERIFY2(Par2TestSets::make(work, "movie", files, kSlice, 6, &error), qPrintable(error));
        verifier->fileDecoded(work, work + "/movie.par2");
        for (const auto& file : files)
            verifier->fileDecoded(work, work + "/" + file.first);
        QVERIFY(verifier->verdict(work, work + "/movie.par2").verified);
    }

    ThreadParity worker;
    worker.liveVerifier = verifier;
    if (how == "removed")
        worker.downloadsGone({folders[0]});
    else
        worker.par2StageOver(folders[0]);

    quint64 sliceSize = 0;
    QHash<QString, quint64> lengths;
    QVERIFY(!verifier->layout(folders[0], &sliceSize, &lengths));
    QVERIFY(!verifier->verdict(folders[0], folders[0] + "/movie.par2").verified);
    QVERIFY(verifier->layout(folders[1], &sliceSize, &lengths));
    QVERIFY(verifier->verdict(folders[1], folders[1] + "/movie.par2").verified);
}

// The buffers kept for files read back while they arrive are not needed by
// a repair: kept, they added a megabyte each to its peak.
void TestPar2LiveVerify::ownRepairRunsWithoutSpareReadBackBuffers()
{
    const int slice = 65536;
    if (Par2StreamScan::lanesFor(quint64(slice)) == 0)
        QSKIP("this processor hashes one slice at a time: nothing is read back");
    SettledTempDir tmp;
    // A file checked while it arrives, read back from its file: its buffer
    // stays for the next one.
    const QByteArray data = TestFixtures::randomBytes(40 * slice, 91);
    Feeder feeder(quint64(slice), false, Road::FromFile, tmp.path() + "/arrived.bin");
    QVERIFY(feeder.fromFile);
    feeder.written(0, data.constData(), data.size());
    QVERIFY(!feeder.writeFailed);
    QCOMPARE(feeder.finish().slices.size(), 40);
    QVERIFY(Par2StreamScan::spareReadBackBytes() > 0);

    const QString work = tmp.path() + "/work";
    const Par2TestSets::Files files = sampleFiles();
    QString error;
    QVERIFY2(Par2TestSets::make(work, "movie", files, kSlice, 6, &error), qPrintable(error));
    QVERIFY(TestFiles::writeFile(work + "/movie.mkv", flipped(files[0].second, 2 * kSlice + 5)));
    ThreadParity worker;
    worker.liveVerifier = std::make_shared<Par2LiveVerifier>();
    worker.useOwnRepair = true;
    qint64 spareDuringRepair = -1;
    QObject::connect(
            &worker, &ThreadParity::UpdateProgressSignal, &worker,
            [&spareDuringRepair](quint32, QString) {
                if (spareDuringRepair < 0)
                    spareDuringRepair = Par2StreamScan::spareReadBackBytes();
            },
            Qt::DirectConnection);
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.start();
    worker.addJob(jobFor(work, work + "/movie.par2"));
    const bool reported = waitForSignals(done, 1, 60000);
    worker.requestStop();
    QVERIFY(worker.wait(10000));
    QVERIFY(reported);
    QCOMPARE(done.at(0).at(1).toInt(), int(ParInterface::StatusSuccess));
    QCOMPARE(TestFiles::readFile(work + "/movie.mkv"), files[0].second);
    QCOMPARE(spareDuringRepair, qint64(0));
    QCOMPARE(Par2StreamScan::spareReadBackBytes(), qint64(0));
}

#include "tst_par2liveverify.moc"
