// Joined and extracted files reach the disk before their sources (split
// parts, RAR volumes made by Debian's rar at test time) are deleted: a sync
// that fails keeps the sources and fails the job.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "EarlyExtractStage.h"
#include "FailedSync.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/ThreadUnrar.h"
#include "postprocess/ThreadUnsplit.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

const qint64 kMiB = 1024 * 1024;

// Folders and hidden entries are listed as well, so a leftover temporary file or subfolder makes a
// comparison fail. A folder that does not exist gives an empty list.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The files of folder with their bytes, by name.
QMap<QString, QByteArray> filesIn(const QString& folder)
{
    // The map is keyed by name, so two snapshots compare equal whatever order the directory was
    // read in.
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readFile(folder + "/" + name));
    return files;
}

// A split set of data cut into sizes, in folder: plain (name.001, ...) or
// XtremSplit (name.001.xtm, ... naming name); the joined file is name.
bool writeSplitSet(const QString& folder, const QString& kind, const QString& name, const QByteArray& data,
                   const QList<qint64>& sizes)
{
    if (!QDir().mkpath(folder))
        return false;
    qint64 at = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        // mid() cuts short at the end of data, so wrong sizes do not fail here; the sum checked at
        // the end catches them.
        const QByteArray piece = data.mid(at, sizes.at(i));
        at += sizes.at(i);
        // Part numbers start at 1, so index 0 makes the first part.
        const QString suffix = AbstractSplit::partSuffix(quint64(i + 1));
        bool ok;
        if (kind == "plain") {
            ok = writeFile(folder + "/" + name + "." + suffix, piece);
        } else {
            // Only the last extension is dropped: movie.avi gives movie.001.xtm, and the full name
            // travels inside the first part.
            const QString base = QFileInfo(name).completeBaseName();
            const QString path = folder + "/" + base + "." + suffix + ".xtm";
            // The first part alone carries the name, the part count and the joined size ahead of
            // its bytes; later parts are raw data.
            ok = writeFile(path, i == 0 ? xtremFirstPart(name.toLatin1(), quint32(sizes.size()),
                                                         quint64(data.size()), piece)
                                        : piece);
        }
        if (!ok)
            return false;
    }
    // True only when the sizes add up to the data exactly, as 120000 + 120000 + 60000 does for
    // 300000 bytes.
    return at == data.size();
}

// Writes files into stage/ and stores them with rar as archive; rar
// switches first.
bool makeArchive(const QString& stage, const QString& archive, const QMap<QString, QByteArray>& files,
                 const QStringList& switches)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!writeFile(stage + "/" + it.key(), it.value()))
            return false;
    }
    QString output;
    // The files are passed by bare name, so they have to be found from stage. The caller's
    // switches set the packing method and the volume size.
    const bool ok = runRar(QStringList{"a", "-idq", "-ep1"} + switches + QStringList{archive} + files.keys(),
                           stage, &output);
    if (!ok)
        qWarning() << "rar failed:" << output;
    return ok;
}

// A payload that packs to about a quarter: the library unpacks it.
QByteArray packable(qint64 size, quint32 seed)
{
    // Masking with 3 keeps two random bits of each byte, giving the letters a to d. Two bits out
    // of eight is the quarter: 600000 bytes pack to about 150000, still enough for three 64k
    // volumes.
    QByteArray data = randomBytes(size, seed);
    for (char& c : data)
        c = char('a' + (c & 3));
    return data;
}

// What a join reported. The code stays -1 when no report came within the 60 seconds runJoin()
// waits.
struct UnsplitOutcome
{
    int code = -1;
    QString text;
};

// Joins the set in source on a real worker thread and returns its first report. The worker has
// been asked to stop and waited for before this returns, so callers can inspect both folders.
UnsplitOutcome runJoin(const QString& source, const QString& destination)
{
    ThreadUnsplit worker;
    UnsplitJob job;
    job.jobId = 5;
    job.workFolder = source;
    job.targetFolder = destination;
    // The spy is attached before the thread starts, so a quick report cannot be missed.
    QSignalSpy done(&worker, &ThreadUnsplit::unsplitDoneSignal);
    worker.start(QThread::NormalPriority);
    worker.addJob(job);
    UnsplitOutcome out;
    if (waitForSignals(done, 1, 60000)) {
        out.code = done.at(0).at(1).toInt();
        out.text = done.at(0).at(2).toString();
    }
    // A QThread must not be destroyed while it runs, so the worker is stopped and waited for
    // before it leaves scope, also after a timeout.
    worker.requestStop();
    worker.wait(20000);
    return out;
}

// What an extraction reported. The defaults stay as they are when no report came in time.
struct UnrarOutcome
{
    int code = 1;
    QStringList errors;
    QString errorText;
};

// The counterpart of runJoin() for archives: one job, one report, then the worker is stopped.
UnrarOutcome runExtraction(const QString& source, const QString& destination)
{
    ThreadUnrar worker;
    UnrarJob job;
    job.jobId = 6;
    job.workFolder = source;
    job.extractFolder = destination;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    worker.start();
    worker.addJob(job);
    UnrarOutcome out;
    if (waitForSignals(done, 1, 60000)) {
        out.code = done.at(0).at(1).toInt();
        // The signal carries the job itself as its first argument, and the error text is read from
        // that copy. The list of errors comes from the worker instead.
        out.errorText = done.at(0).at(0).value<UnrarJob>().errorText;
        out.errors = worker.getLastSetErrors();
    }
    worker.requestStop();
    worker.wait(20000);
    return out;
}

// The files an early run of work holds, by name (none once it threw them away).
QStringList earlyFiles(const QString& work)
{
    // Each run keeps its output in a files folder of its own below work, so the names of several
    // runs are gathered in one list, unsorted across runs.
    QStringList names;
    for (const QString& run : earlyFolders(work))
        names << QDir(work + "/" + run + "/files").entryList(QDir::Files | QDir::Hidden);
    return names;
}

}  // namespace

// Each test tells FailedSync which path to watch and which errno its sync should give, runs a real
// join or extraction, then checks the reported code together with what is left in the source and
// destination folders. The last test fails no sync and looks at the recorded write-back ranges
// instead.
class TestSyncBeforeDelete : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void joinKeepsPartsUntilItsFileIsOnDisk_data();
    void joinKeepsPartsUntilItsFileIsOnDisk();
    void extractionKeepsVolumesUntilItsFilesAreOnDisk_data();
    void extractionKeepsVolumesUntilItsFilesAreOnDisk();
    void earlyOutputIsOnDiskBeforeTheStageTakesIt_data();
    void earlyOutputIsOnDiskBeforeTheStageTakesIt();
    void writeBackStartsWhileTheFileIsWritten_data();
    void writeBackStartsWhileTheFileIsWritten();

private:
    // A member, so the folder named in the environment variable lasts as long as the test object.
    QTemporaryDir programDir;
};

void TestSyncBeforeDelete::initTestCase()
{
    // A failure in initTestCase() makes Qt Test skip the test functions, so a missing rar shows up
    // once with its reason.
    QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
    QVERIFY(programDir.isValid());
    // Set before init() first asks for the configuration.
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    // The spies store signal arguments as QVariant, which needs these types known to the
    // meta-object system.
    qRegisterMetaType<UnrarJob>("UnrarJob");
    qRegisterMetaType<UnsplitJob>("UnsplitJob");
}

void TestSyncBeforeDelete::init()
{
    // The configuration is one shared instance, so it is set again before each data row. The
    // success rows expect the volumes to be deleted, which a keep setting would contradict.
    AppConfiguration::getInstance()->setAlwaysKeepUnrarFiles(false);
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
}

void TestSyncBeforeDelete::cleanup()
{
    // Runs after a failed row too, where QVERIFY has returned early, so a watch and its error
    // never reach the next row.
    FailedSync::instance().clear();
}

void TestSyncBeforeDelete::joinKeepsPartsUntilItsFileIsOnDisk_data()
{
    // The same sync failure has two outcomes by its errno: EIO is a failed join, ENOSPC is
    // reported as lack of space. An empty text means the report must have none.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("failWith");  // errno of the output's sync, 0 for none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");  // start of the report's text
    QTest::newRow("plain set on the disk") << "plain" << 0 << int(UnsplitWorker::Joined) << "";
    QTest::newRow("XtremSplit set on the disk") << "xtrem" << 0 << int(UnsplitWorker::Joined) << "";
    QTest::newRow("plain set, write-back error")
            << "plain" << EIO << int(UnsplitWorker::JoinFailed) << "Unsplit: failed to write file ";
    QTest::newRow("XtremSplit set, write-back error")
            << "xtrem" << EIO << int(UnsplitWorker::JoinFailed) << "Unsplit: failed to write file ";
    QTest::newRow("plain set, no room at write-back")
            << "plain" << ENOSPC << int(UnsplitWorker::NoSpace) << "Unsplit: not enough space in ";
}

void TestSyncBeforeDelete::joinKeepsPartsUntilItsFileIsOnDisk()
{
    QFETCH(QString, kind);
    QFETCH(int, failWith);
    QFETCH(int, code);
    QFETCH(QString, text);
    QTemporaryDir tmp;
    const QString in = tmp.path() + "/in";
    const QString joined = tmp.path() + "/joined";
    const QByteArray data = randomBytes(300000, 21);
    QVERIFY(writeSplitSet(in, kind, "movie.avi", data, {120000, 120000, 60000}));
    // Taken before the join, so the failing rows can compare names and bytes rather than just
    // count the parts.
    const QMap<QString, QByteArray> parts = filesIn(in);
    QCOMPARE(parts.size(), 3);

    // The folder is watched rather than movie.avi, because the join writes under another name
    // until the file is whole. It has to be set before the worker starts.
    FailedSync::instance().watch("/joined/", failWith);
    const UnsplitOutcome out = runJoin(in, joined);
    QCOMPARE(out.code, code);
    QVERIFY2(text.isEmpty() ? out.text.isEmpty() : out.text.startsWith(text), qPrintable(out.text));
    // Without this a success row would also pass if the output was never synced.
    QVERIFY(FailedSync::instance().syncs() >= 1);
    if (failWith == 0) {
        QCOMPARE(entriesOf(joined), QStringList{"movie.avi"});
        QCOMPARE(readFile(joined + "/movie.avi"), data);
        QCOMPARE(entriesOf(in), QStringList());
    } else {
        QVERIFY2(out.text.contains(joined), qPrintable(out.text));
        // Every part as it was, and no file that could pass for the joined one.
        QCOMPARE(filesIn(in), parts);
        QCOMPARE(entriesOf(joined), QStringList());
    }
}

void TestSyncBeforeDelete::extractionKeepsVolumesUntilItsFilesAreOnDisk_data()
{
    // The error hits big.bin only; notes.txt in the same archive syncs normally, which shows that
    // files are judged one by one.
    QTest::addColumn<int>("failWith");  // errno of big.bin's sync, 0 for none
    QTest::addColumn<int>("code");
    QTest::newRow("files on the disk") << 0 << int(UnrarWorker::Extracted);
    QTest::newRow("write-back error") << EIO << int(UnrarWorker::FilesFailed);
    QTest::newRow("no room at write-back") << ENOSPC << int(UnrarWorker::NoSpace);
}

void TestSyncBeforeDelete::extractionKeepsVolumesUntilItsFilesAreOnDisk()
{
    QFETCH(int, failWith);
    QFETCH(int, code);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QMap<QString, QByteArray> files{{"big.bin", randomBytes(100000, 31)}, {"notes.txt", "notes\n"}};
    // Stored, not packed, so 100000 random bytes surely spread over several 24k volumes.
    QVERIFY(makeArchive(tmp.path() + "/stage", src + "/set.rar", files, {"-m0", "-v24k"}));
    const QMap<QString, QByteArray> volumes = filesIn(src);
    QVERIFY(volumes.size() >= 4);

    FailedSync::instance().watch("big.bin", failWith);
    const UnrarOutcome out = runExtraction(src, dst);
    QCOMPARE(out.code, code);
    QVERIFY(FailedSync::instance().syncs() >= 1);
    if (failWith == 0) {
        QCOMPARE(filesIn(dst), files);
        QCOMPARE(entriesOf(src), QStringList());
        return;
    }
    // One failed file keeps the whole set, although notes.txt was already extracted from it.
    QCOMPARE(filesIn(src), volumes);
    // What reached the disk is placed; the file that may not have stays out.
    QCOMPARE(entriesOf(dst), QStringList{"notes.txt"});
    QVERIFY2(out.errors.join('\n').contains("Failed to write big.bin to the disk"),
             qPrintable(out.errors.join('\n')));
    // Only the lack of space has to name the destination folder. The path is compared in canonical
    // form, as the temporary path may contain links.
    if (failWith == ENOSPC)
        QVERIFY2(out.errorText.contains(QDir(dst).canonicalPath()), qPrintable(out.errorText));
}

void TestSyncBeforeDelete::earlyOutputIsOnDiskBeforeTheStageTakesIt_data()
{
    // The two ways of writing early output are crossed with a good and a failing sync.
    QTest::addColumn<bool>("compressed");  // unpacked by the library, else copied
    QTest::addColumn<bool>("fails");
    QTest::newRow("stored set copied, on the disk") << false << false;
    QTest::newRow("packed set unpacked, on the disk") << true << false;
    QTest::newRow("stored set copied, write-back error") << false << true;
    QTest::newRow("packed set unpacked, write-back error") << true << true;
}

// While the volumes arrive: an early output whose sync fails is thrown
// away, and the stage extracting the set itself meets the same disk.
void TestSyncBeforeDelete::earlyOutputIsOnDiskBeforeTheStageTakesIt()
{
    QFETCH(bool, compressed);
    QFETCH(bool, fails);
    QTemporaryDir tmp;
    const QString made = tmp.path() + "/made";
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(made) && QDir().mkpath(work));
    const QByteArray payload = compressed ? packable(600000, 41) : randomBytes(300000, 41);
    const QMap<QString, QByteArray> files{{"payload.bin", payload}, {"notes.txt", "release notes\n"}};
    QVERIFY(makeArchive(tmp.path() + "/stage", made + "/show.rar", files,
                        {compressed ? "-m3" : "-m0", "-v64k"}));
    // Name order is the order in which the volumes are handed over below, and the list later
    // serves as the expected leftovers.
    const QStringList volumes = QDir(made).entryList(QDir::Files, QDir::Name);
    QVERIFY(volumes.size() >= 3);

    FailedSync::instance().watch("payload.bin", fails ? EIO : 0);
    auto early = std::make_shared<RarEarlyExtractor>();
    // As in a download, a volume is announced only once it lies complete in the work folder.
    for (const QString& volume : volumes) {
        QVERIFY(QFile::copy(made + "/" + volume, work + "/" + volume));
        early->volumeReady(work, work + "/" + volume, QString());
    }
    // The extractor works in the background. Its output is looked at only when it is settled and
    // no longer waits for a volume.
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    // The run synced its own output, or threw it away when that failed.
    QVERIFY(FailedSync::instance().syncs() >= 1);
    QStringList kept = earlyFiles(work);
    kept.sort();
    QCOMPARE(kept, fails ? QStringList() : (QStringList{"notes.txt", "payload.bin"}));

    const QString destination = tmp.path() + "/dest";
    // The watch is still active here. In the failing rows the early output is gone, so the stage
    // extracts the set itself and its own sync of payload.bin fails as well.
    const EarlyStageOutcome out = extractStage(early, work, destination);
    // Files only, because the folders of early runs lie under work too.
    QStringList left = QDir(work).entryList(QDir::Files, QDir::Name);
    if (fails) {
        QCOMPARE(out.code, int(UnrarWorker::FilesFailed));
        QCOMPARE(left, volumes);
        QCOMPARE(entriesOf(destination), QStringList{"notes.txt"});
    } else {
        QCOMPARE(out.code, int(UnrarWorker::Extracted));
        QCOMPARE(left, QStringList());
        QCOMPARE(filesIn(destination), files);
    }
}

void TestSyncBeforeDelete::writeBackStartsWhileTheFileIsWritten_data()
{
    // The watched path differs by writer: the extraction and the early copy can be found by file
    // name, the join only by its output folder.
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QByteArray>("written");  // where the file is written
    // A join writes under a hidden name until the file is whole.
    QTest::newRow("join") << "join" << QByteArray("/out/");
    QTest::newRow("extraction") << "extraction" << QByteArray("/big.bin");
    QTest::newRow("early copy of a stored set") << "early copy" << QByteArray("/big.bin");
}

// The closing sync waits only for the tail: write-back of the rest began as
// the file grew, window by window, and covers all of it.
void TestSyncBeforeDelete::writeBackStartsWhileTheFileIsWritten()
{
    QFETCH(QString, writer);
    QFETCH(QByteArray, written);
    QTemporaryDir tmp;
    // The odd 12345 bytes leave a tail that is no whole number of MiB, so coverage must reach the
    // exact end.
    const QByteArray data = randomBytes(40 * kMiB + 12345, 51);
    const QString output = tmp.path() + "/out";
    QVERIFY(QDir().mkpath(output));
    // Errno 0 lets the syncs succeed; the watch is here for its record of ranges.
    FailedSync::instance().watch(written, 0);
    if (writer == "join") {
        // Parts of 18 MiB, 18 MiB and the remaining 4 MiB + 12345 bytes, so the output grows
        // across part borders.
        QVERIFY(writeSplitSet(tmp.path() + "/in", "plain", "big.bin", data,
                              {18 * kMiB, 18 * kMiB, data.size() - 36 * kMiB}));
        QCOMPARE(runJoin(tmp.path() + "/in", output).code, int(UnsplitWorker::Joined));
        QCOMPARE(readFile(output + "/big.bin"), data);
    } else {
        const QString work = tmp.path() + "/work";
        QVERIFY(QDir().mkpath(work));
        QVERIFY(makeArchive(tmp.path() + "/stage", work + "/set.rar", {{"big.bin", data}}, {"-m0", "-v18m"}));
        // Stays null for the plain extraction, so the stage has no early output to take and
        // unpacks the volumes itself.
        std::shared_ptr<RarEarlyExtractor> early;
        if (writer == "early copy") {
            early = std::make_shared<RarEarlyExtractor>();
            for (const QString& volume : QDir(work).entryList({"*.rar"}, QDir::Files, QDir::Name))
                early->volumeReady(work, work + "/" + volume, QString());
            QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
            // Shows that the early run made the file, so the ranges checked below come from its
            // copy.
            QCOMPARE(earlyFiles(work), QStringList{"big.bin"});
        }
        QCOMPARE(extractStage(early, work, output).code, int(UnrarWorker::Extracted));
        QCOMPARE(readFile(output + "/big.bin"), data);
    }

    // Sorted by offset, the ranges can be checked for gaps in one pass, whatever order they were
    // requested in.
    QList<FailedSync::Range> ranges = FailedSync::instance().writeBacks();
    std::sort(ranges.begin(), ranges.end(),
              [](const FailedSync::Range& a, const FailedSync::Range& b) { return a.offset < b.offset; });
    int whileShort = 0;
    qint64 covered = 0;
    for (const FailedSync::Range& range : qAsConst(ranges)) {
        // covered is the end of the gapless stretch from 0. With 8 MiB covered, a range starting
        // at 8 MiB or earlier extends it, while one starting at 9 MiB is a gap. Overlaps are fine,
        // as max() never moves the end back.
        QVERIFY2(range.offset <= covered, qPrintable(QString("gap before %1").arg(range.offset)));
        covered = std::max(covered, range.offset + range.length);
        // A file still shorter than the data when write-back was requested was still being
        // written.
        if (range.sizeThen < data.size())
            ++whileShort;
    }
    QCOMPARE(covered, qint64(data.size()));
    // At least two such requests are needed, since a single one would not show write-back keeping
    // pace with the growing file.
    QVERIFY2(whileShort >= 2, qPrintable(QString::number(whileShort)));
    // Early write-back does not replace the closing sync, which must still happen.
    QVERIFY(FailedSync::instance().syncs() >= 1);
}

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestSyncBeforeDelete)
#include "tst_syncbeforedelete.moc"
