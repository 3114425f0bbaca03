// ThreadParity with Debian's par2 on recovery sets made at test time.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "SmallFileSystem.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/JobJournal.h"
#include "engine/ParityJob.h"
#include "platform/ParInterface.h"
#include "postprocess/ThreadParity.h"

namespace {

// Block size handed to par2 with -s. damage() uses the same number as its start offset and its
// unit, so a count of damaged blocks can be set directly against a count of recovery blocks.
const int kBlock = 4096;

// Makes a set of 30 source blocks, 30 * 4096 = 122880 bytes, with the given number of recovery
// blocks. Up to that many damaged blocks can be repaired from the set. error must not be null, as
// it is written through when the data file cannot be written.
bool makeSet(const QString& dir, const QString& name, int recoveryBlocks, QString* error)
{
    if (!TestFiles::writeFile(dir + "/" + name + ".bin", TestFixtures::randomBytes(30 * kBlock, 7))) {
        *error = "cannot write data";
        return false;
    }
    // The index and data names are relative, so par2 has to run inside dir.
    return TestFixtures::runPar2({"create", "-q", "-q", "-s" + QString::number(kBlock),
                                  "-c" + QString::number(recoveryBlocks), name + ".par2", name + ".bin"},
                                 dir, error);
}

// Overwrites whole blocks from the second one on, so exactly the given number of blocks is lost
// and the length stays the same. With blocks = 9 the bytes 4096 to 40959 change. The count must
// stay at 29 or below, or the write runs past the end of a 30-block file and lengthens it.
bool damage(const QString& path, int blocks)
{
    QFile f(path);
    // ReadWrite keeps the present content, whereas WriteOnly alone would empty the file on
    // opening.
    if (!f.open(QIODevice::ReadWrite) || !f.seek(kBlock))
        return false;
    const QByteArray junk(blocks * kBlock, 'Q');
    return f.write(junk) == junk.size();
}

// Builds a job with recognisable values in the fields the worker only has to hand back (appFolder,
// the two counts, one folderFiles entry). outcomes() compares them after the trip, so changing a
// value here means changing it there too. The file "x" is not created by this helper.
ParityJob makeJob(quint32 id, const QString& par2, const QString& folder)
{
    ParityJob job;
    job.jobId = id;
    job.par2File = par2;
    job.workFolder = folder;
    job.appFolder = "/app/folder";
    job.resultText = "0";
    job.dataFileCount = 3;
    job.par2FileCount = 2;
    job.folderFiles << QFileInfo(folder + "/x");
    return job;
}

// One emission of parityDoneSignal in typed form, with members in the order of the signal's
// arguments.
struct Report
{
    ParityJob job;
    int status;
    quint32 startFailed;
};

// Copies what the spy has recorded so far, in order of emission, so index 0 is the job reported
// first. The list does not grow with the spy; a test that waits for a further report has to call
// this again.
QList<Report> reports(const QSignalSpy& spy)
{
    QList<Report> out;
    for (const QList<QVariant>& args : spy)
        out << Report{args.at(0).value<ParityJob>(), args.at(1).toInt(), args.at(2).toUInt()};
    return out;
}

// Asks the worker to stop and gives it five seconds to end; false means it is still running. A
// QThread must not be destroyed while it runs, since Qt aborts the program then, so a test joins
// its worker before the object goes out of scope.
bool stopAndJoin(ThreadParity& worker)
{
    worker.requestStop();
    return worker.wait(5000);
}

}  // namespace

// Each test of the worker makes its files in a temporary folder, attaches spies before start(),
// queues jobs, waits for the expected number of parityDoneSignal emissions and joins the thread
// before it compares the reports. Qt Test calls the private slots in the order declared here, and
// a slot ending in _data supplies the rows for the slot of the same name. The two tests defined
// below the main macro are ordinary members and run with the others.
class TestThreadParity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fullDiskWaitsForRoom_data();
    void fullDiskWaitsForRoom();
    void unreadableJournalWaitsForPlay();
    void outcomes_data();
    void outcomes();
    void jobsReportedInQueueOrderWithOwnIds();
    void jobsBeforeStartDroppedAfterStartKept();
    void stopEndsRunningPar2AndReportsIt();
    void removedDownloadEndsItsJob_data();
    void removedDownloadEndsItsJob();
    void jobLeftByStopNotRunAfterRestart();
};

void TestThreadParity::initTestCase()
{
    // The spies store the ParityJob argument in a QVariant, which needs the type to be known to
    // the meta-object system before the first spy is made.
    qRegisterMetaType<ParityJob>("ParityJob");
    // A failure in initTestCase() keeps the test functions from running, so a machine without par2
    // gives one clear message instead of a failure per test.
    QVERIFY2(!QStandardPaths::findExecutable("par2").isEmpty(), "par2 is required");
}

// The rows pair a kind of set with the status, result text and startFailed value that must come
// back. Status 2 carries the number of missing blocks as text, and status 9 goes with startFailed
// 1, when the index is not there at all.
void TestThreadParity::outcomes_data()
{
    QTest::addColumn<int>("recovery");
    QTest::addColumn<int>("damaged");
    QTest::addColumn<QString>("index");  // "" = the real index file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("result");
    QTest::addColumn<quint32>("startFailed");
    QTest::newRow("intact") << 3 << 0 << QString() << 0 << "0" << 0u;
    QTest::newRow("repaired") << 3 << 2 << QString() << 0 << "0" << 0u;
    // Nine damaged blocks less the two recovery blocks leaves seven, which is the text expected in
    // resultText.
    QTest::newRow("needs 7 more blocks") << 2 << 9 << QString() << 2 << "7" << 0u;
    // Garbage instead of an index: par2 fails without naming a block count.
    QTest::newRow("unusable index") << 2 << 0 << QString("garbage") << 4 << "1" << 0u;
    QTest::newRow("index missing") << 2 << 0 << QString("missing") << 9 << "0" << 1u;
}

void TestThreadParity::outcomes()
{
    QFETCH(int, recovery);
    QFETCH(int, damaged);
    QFETCH(QString, index);
    QFETCH(int, status);
    QFETCH(QString, result);
    QFETCH(quint32, startFailed);

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    QString error;
    QVERIFY2(makeSet(dir, "movie", recovery, &error), qPrintable(error));
    // Read before damage() runs, as the reference for the comparison at the end.
    const QByteArray original = TestFixtures::readFile(dir + "/movie.bin");
    if (damaged)
        QVERIFY(damage(dir + "/movie.bin", damaged));
    QString par2 = dir + "/movie.par2";
    if (index == "garbage") {
        par2 = dir + "/other.par2";
        // Nothing usable left in the folder either (par2 reads every file).
        for (const QString& f : QDir(dir).entryList({"movie*.par2"}, QDir::Files))
            QVERIFY(QFile::remove(dir + "/" + f));
        QVERIFY(TestFiles::writeFile(par2, TestFixtures::randomBytes(3000, 3)));
    } else if (index == "missing") {
        par2 = dir + "/absent.par2";
    }

    ThreadParity worker;
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    QSignalSpy progress(&worker, &ThreadParity::UpdateProgressSignal);
    worker.start();
    ParityJob job = makeJob(41, par2, dir);
    // A value no row expects. If the worker left resultText alone for some outcome, even for the
    // missing index, this word would come back and the comparison would fail.
    job.resultText = "stale";
    worker.addJob(job);
    QVERIFY(waitForSignals(done, 1, 60000));
    QVERIFY(stopAndJoin(worker));

    const QList<Report> got = reports(done);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].status, status);
    QCOMPARE(got[0].startFailed, startFailed);
    QCOMPARE(got[0].job.resultText, result);
    // Everything else travels unchanged.
    QCOMPARE(got[0].job.jobId, 41u);
    QCOMPARE(got[0].job.par2File, par2);
    QCOMPARE(got[0].job.appFolder, QString("/app/folder"));
    QCOMPARE(got[0].job.dataFileCount, 3);
    QCOMPARE(got[0].job.par2FileCount, 2);
    QCOMPARE(got[0].job.folderFiles.size(), 1);
    // A run that started must have sent progress, and under this job's id. With startFailed set
    // there must be no progress at all, as nothing was run.
    if (startFailed == 0) {
        QVERIFY(!progress.isEmpty());
        for (const QList<QVariant>& args : progress)
            QCOMPARE(args.at(0).toUInt(), 41u);
    } else {
        QVERIFY(progress.isEmpty());
    }
    // Success means the data file equals the original byte for byte, whether it was intact or had
    // to be repaired. For the other statuses the content is not checked here.
    if (status == 0)
        QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), original);
}

void TestThreadParity::jobsReportedInQueueOrderWithOwnIds()
{
    QTemporaryDir tmp;
    QString error;
    QVERIFY(QDir().mkpath(tmp.path() + "/one") && QDir().mkpath(tmp.path() + "/two"));
    QVERIFY2(makeSet(tmp.path() + "/one", "a", 2, &error), qPrintable(error));
    QVERIFY2(makeSet(tmp.path() + "/two", "b", 2, &error), qPrintable(error));
    // Five damaged blocks against two recovery blocks leave three missing, so the second job ends
    // with status 2 and the text "3" while the first succeeds. The differing outcomes would show
    // up a mix-up between the two reports.
    QVERIFY(damage(tmp.path() + "/two/b.bin", 5));

    ThreadParity worker;
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    // Filled in the worker thread and read here after stopAndJoin(), so it needs no lock. Reading
    // it earlier would race with the worker.
    QList<QPair<quint32, QString>> progress;
    // Direct: records in the worker thread, so each text is seen with the id
    // that was current when it was produced.
    connect(
            &worker, &ThreadParity::UpdateProgressSignal, &worker,
            [&](quint32 id, QString text) { progress << qMakePair(id, text); }, Qt::DirectConnection);
    worker.start();
    worker.addJob(makeJob(1, tmp.path() + "/one/a.par2", tmp.path() + "/one"));
    worker.addJob(makeJob(2, tmp.path() + "/two/b.par2", tmp.path() + "/two"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 60000);
    QVERIFY(stopAndJoin(worker));

    const QList<Report> got = reports(done);
    QCOMPARE(got[0].job.jobId, 1u);
    QCOMPARE(got[0].status, 0);
    QCOMPARE(got[1].job.jobId, 2u);
    QCOMPARE(got[1].status, 2);
    QCOMPARE(got[1].job.resultText, QString("3"));
    // The two flags keep the loop from passing for nothing: without them, progress texts that name
    // neither index would satisfy the test.
    bool sawA = false;
    bool sawB = false;
    for (const auto& p : progress) {
        if (p.second.contains("\"a.par2\"")) {
            sawA = true;
            QCOMPARE(p.first, 1u);
        }
        if (p.second.contains("\"b.par2\"")) {
            sawB = true;
            QCOMPARE(p.first, 2u);
        }
    }
    QVERIFY(sawA && sawB);
}

void TestThreadParity::jobsBeforeStartDroppedAfterStartKept()
{
    QTemporaryDir tmp;
    QString error;
    QVERIFY2(makeSet(tmp.path(), "m", 2, &error), qPrintable(error));
    ThreadParity worker;
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.addJob(makeJob(100, tmp.path() + "/m.par2", tmp.path()));
    // The job added at once after start() must not meet the start-up purge.
    worker.start();
    worker.addJob(makeJob(200, tmp.path() + "/m.par2", tmp.path()));
    QVERIFY(waitForSignals(done, 1, 60000));
    // Job 100 stands ahead of job 200, so if it had been kept it would be reported first. The
    // pause leaves time for a second report, which the size check below would then catch.
    QTest::qWait(400);
    QVERIFY(stopAndJoin(worker));
    const QList<Report> got = reports(done);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].job.jobId, 200u);
}

void TestThreadParity::stopEndsRunningPar2AndReportsIt()
{
    QTemporaryDir tmp;
    QVERIFY(TestFiles::writeFile(tmp.path() + "/s.par2", "x"));
    const QString script = tmp.path() + "/slowpar2";
    // Prints one line to give a progress signal, then sleeps far longer than the test allows. exec
    // replaces the shell by sleep, so ending the started process ends the sleep too and leaves no
    // child behind.
    QVERIFY(TestFiles::writeFile(script, "#!/bin/sh\necho Loading\nexec sleep 60\n"));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));

    ThreadParity worker;
    // Set while the thread is not yet running, so the worker cannot read the program name during
    // the change.
    worker.parInterface->setProgram(script);
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    QSignalSpy progress(&worker, &ThreadParity::UpdateProgressSignal);
    worker.start();
    worker.addJob(makeJob(5, tmp.path() + "/s.par2", tmp.path()));
    worker.addJob(makeJob(6, tmp.path() + "/s.par2", tmp.path()));
    // The first progress shows that job 5 is being worked. Stopping before that could meet an idle
    // worker and would not test the end of a running program.
    QVERIFY(waitForSignals(progress, 1, 10000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(stopAndJoin(worker));
    // The script sleeps 60 seconds, so joining in less than three is possible only if the program
    // is ended rather than waited for.
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCoreApplication::processEvents();
    const QList<Report> got = reports(done);
    // The running job is reported once; the queued one is not worked.
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].job.jobId, 5u);
    QCOMPARE(got[0].status, int(ParInterface::StatusCancelled));
}

void TestThreadParity::removedDownloadEndsItsJob_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("ownRepair");
    // At its first progress: between two blocks of our repair, or while
    // the par2 program runs (ended as a child process).
    QTest::newRow("during our repair") << "running" << true;
    QTest::newRow("during par2") << "running" << false;
    // Before the worker took it from its queue.
    QTest::newRow("while queued") << "queued" << true;
}

// The user deletes the download whose set is being checked: its job ends
// at once, reported as cancelled, its files stay as they were (nothing is
// repaired or renamed for a download that is gone), and the worker goes on
// with the next job.
void TestThreadParity::removedDownloadEndsItsJob()
{
    QFETCH(QString, when);
    QFETCH(bool, ownRepair);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/gone";
    const QString next = tmp.path() + "/next";
    QVERIFY(QDir().mkpath(dir) && QDir().mkpath(next));
    QString error;
    // Eight recovery blocks against three damaged ones make the set repairable. A file still
    // damaged at the end therefore shows that the job was cut short, not that the repair was
    // impossible.
    QVERIFY2(makeSet(dir, "movie", 8, &error), qPrintable(error));
    QVERIFY(damage(dir + "/movie.bin", 3));
    QVERIFY2(makeSet(next, "other", 2, &error), qPrintable(error));
    const QByteArray damaged = TestFixtures::readFile(dir + "/movie.bin");
    // Hidden files are included so that a temporary file with a leading dot would also count as a
    // leftover.
    const QStringList filesBefore = QDir(dir).entryList(QDir::Files | QDir::Hidden);

    ThreadParity worker;
    worker.useOwnRepair = ownRepair;
    if (!ownRepair) {
        // A long repair of the deleted download; the next job ends at once.
        const QString script = tmp.path() + "/par2";
        // The fourth argument is the index path, after the command, the -B folder and "--". For
        // movie.par2 the script hangs, and for the next job's other.par2 it exits with 0, so one
        // program serves both jobs.
        QVERIFY(TestFiles::writeFile(script,
                                     "#!/bin/sh\n"
                                     "case \"$4\" in *movie.par2) echo Loading; exec sleep 60;; esac\n"
                                     "exit 0\n"));
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
        worker.parInterface->setProgram(script);
    }
    // Shared by the job, the slot below and this test, and atomic because the worker thread
    // touches it too. For "queued" it is true from the start, so the slot never calls
    // downloadsGone() and the worker has to notice the flag by itself.
    const auto removed = std::make_shared<std::atomic<bool>>(when == "queued");
    // As the manager does: the flag first, then the worker is told.
    connect(
            &worker, &ThreadParity::UpdateProgressSignal, &worker,
            [&worker, removed, dir](quint32 id, const QString&) {
                // exchange() returns the former value, so downloadsGone() is called once, at the
                // first progress of job 1. The connection is direct, so this runs in the worker
                // thread inside its own emit; a non-recursive lock held across that emit and taken
                // again in downloadsGone() would deadlock.
                if (id == 1 && !removed->exchange(true))
                    worker.downloadsGone({dir});
            },
            Qt::DirectConnection);
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.start();
    ParityJob job = makeJob(1, dir + "/movie.par2", dir);
    job.removed = removed;
    worker.addJob(job);
    worker.addJob(makeJob(2, next + "/other.par2", next));
    QVERIFY(waitForSignals(done, 2, 30000));
    QVERIFY(stopAndJoin(worker));
    const QList<Report> got = reports(done);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].job.jobId, 1u);
    QCOMPARE(got[0].status, int(ParInterface::StatusCancelled));
    QCOMPARE(got[1].job.jobId, 2u);
    QCOMPARE(got[1].status, int(ParInterface::StatusSuccess));
    QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), damaged);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), filesBefore);
}

// A job still queued when a stop ends the run belongs to that run: the next
// start drops it, while the job queued right after that start is worked.
void TestThreadParity::jobLeftByStopNotRunAfterRestart()
{
    QTemporaryDir tmp;
    QVERIFY(TestFiles::writeFile(tmp.path() + "/slow.par2", "x"));
    QVERIFY(TestFiles::writeFile(tmp.path() + "/fast.par2", "x"));
    const QString script = tmp.path() + "/fakepar2";
    // Arguments: repair -B<folder> -- <index> <files...>
    QVERIFY(TestFiles::writeFile(script, "#!/bin/sh\n"
                                         "case \"$4\" in *slow.par2) echo Loading; exec sleep 60;; esac\n"
                                         "echo Done\nexit 0\n"));
    QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));

    ThreadParity worker;
    worker.parInterface->setProgram(script);
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    QSignalSpy progress(&worker, &ThreadParity::UpdateProgressSignal);
    worker.start();
    worker.addJob(makeJob(5, tmp.path() + "/slow.par2", tmp.path()));
    worker.addJob(makeJob(6, tmp.path() + "/fast.par2", tmp.path()));  // waits behind job 5
    QVERIFY(waitForSignals(progress, 1, 10000));
    QVERIFY(stopAndJoin(worker));
    QCoreApplication::processEvents();
    // Just job 5, cancelled by the stop. Job 6 was still waiting and has no report.
    QCOMPARE(done.size(), 1);

    worker.start();
    // Uses the same index as job 6, so the two would end alike and only the id tells them apart.
    // Had job 6 survived the restart it would be reported before this one, as the second entry.
    worker.addJob(makeJob(7, tmp.path() + "/fast.par2", tmp.path()));
    // The spy outlives the restart and keeps its first entry, so two is one report from each run.
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 30000);
    QVERIFY(stopAndJoin(worker));
    QCoreApplication::processEvents();
    const QList<Report> got = reports(done);
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].job.jobId, 5u);
    QCOMPARE(got[0].status, int(ParInterface::StatusCancelled));
    QCOMPARE(got[1].job.jobId, 7u);
    QCOMPARE(got[1].status, 0);
}

// Supplies main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestThreadParity)
// A repair the par2 program cannot write, or whose journal cannot be written,
// on a full disk is no verdict: the damaged file is back as it was, nothing
// of par2's is left, and the same job repairs once there is room.
void TestThreadParity::fullDiskWaitsForRoom_data()
{
    QTest::addColumn<qint64>("keepFree");
    QTest::addColumn<QString>("said");
    // 64 KiB is 65536 bytes, too little for the repaired copy of 122880 bytes but enough for a
    // small journal, so it is par2 that meets the full disk. With nothing free, the second row
    // fails earlier, at the journal.
    QTest::newRow("par2 cannot write the repaired file") << qint64(64 * 1024) << "No space left on device";
    QTest::newRow("the journal cannot be written") << qint64(0) << "journal";
}

void TestThreadParity::fullDiskWaitsForRoom()
{
    QFETCH(qint64, keepFree);
    QFETCH(QString, said);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The set is made outside the small disk, so that par2's create run does not depend on the
    // little room there.
    const QString made = tmp.path() + "/made";
    const QString disk = tmp.path() + "/disk";
    QVERIFY(QDir().mkpath(made) && QDir().mkpath(disk));
    QString error;
    QVERIFY2(makeSet(made, "movie", 8, &error), qPrintable(error));
    const QByteArray original = TestFixtures::readFile(made + "/movie.bin");
    QVERIFY(damage(made + "/movie.bin", 2));
    const QByteArray damaged = TestFixtures::readFile(made + "/movie.bin");

    SmallFileSystem fs(1024 * 1024, disk);
    if (!fs.mounted())
        QSKIP(qPrintable(fs.skipReason()));
    // The journal lies beside the working folder: on the same small disk.
    const QString dir = disk + "/work";
    QVERIFY(QDir().mkpath(dir));
    for (const QString& name : QDir(made).entryList(QDir::Files))
        QVERIFY(QFile::copy(made + "/" + name, dir + "/" + name));
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    // Comes after the copying, since the set itself needs the room that is taken away here.
    QVERIFY(fs.fill(keepFree));

    ThreadParity worker;
    // A failing QVERIFY returns from the function at once. The guard then still joins the worker,
    // before the worker object is destroyed and before the small disk declared above it goes away.
    auto joined = qScopeGuard([&worker] { stopAndJoin(worker); });
    worker.useOwnRepair = false;
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.start();
    ParityJob job = makeJob(1, dir + "/movie.par2", dir);
    job.journaled = true;
    worker.addJob(job);
    QVERIFY(waitForSignals(done, 1, 120000));
    QList<Report> got = reports(done);
    QCOMPARE(got[0].status, ParityWorker::StatusNoSpace);
    QVERIFY2(got[0].job.resultText.contains(said), qPrintable(got[0].job.resultText));
    QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), damaged);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);

    QVERIFY(fs.grow(8 * 1024 * 1024));
    // job is the test's own copy, so the retry is the same request under a new id.
    job.jobId = 2;
    worker.addJob(job);
    QVERIFY(waitForSignals(done, 2, 120000));
    got = reports(done);
    QCOMPARE(got[1].status, int(ParInterface::StatusSuccess));
    QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), original);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
    // The guard is switched off so that the join is done once and its result is checked.
    joined.dismiss();
    QVERIFY(stopAndJoin(worker));
}

// A repair whose journal cannot be read waits as on a full disk: the
// identities of the files before it cannot be noted, so par2's backups would
// be nobody's after a crash. The journal is not written afresh; once it can
// be read the same job repairs.
void TestThreadParity::unreadableJournalWaitsForPlay()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(dir));
    QString error;
    QVERIFY2(makeSet(dir, "movie", 8, &error), qPrintable(error));
    const QByteArray original = TestFixtures::readFile(dir + "/movie.bin");
    QVERIFY(damage(dir + "/movie.bin", 2));
    const QByteArray damaged = TestFixtures::readFile(dir + "/movie.bin");
    // Puts a recognisable entry into the journal before the repair. It must still be there at the
    // end, which shows that the journal was neither replaced nor started afresh.
    QVERIFY(JobJournal::update(dir, [](JobJournal& journal) {
        journal.placed << "kept";
        return true;
    }));
    const QString journalPath = JobJournal::pathFor(dir);
    const QByteArray journalBytes = TestFixtures::readFile(journalPath);
    const QStringList before = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    std::atomic<bool> failing{true};
    // The hook returns an errno value, or 0 for no fault. It fails just the read step of this one
    // journal, so opening it and other paths behave as usual. It is called from the worker thread
    // while the test changes the flag, hence the atomic.
    JobJournal::setReadFault([&failing, journalPath](const QString& path, JobJournal::ReadStep step) {
        return failing && path == journalPath && step == JobJournal::ReadStep::Read ? EIO : 0;
    });
    // The hook is set for the whole program and refers to a local variable, so it has to go before
    // that variable does. Locals are destroyed in reverse order: the worker is joined first, then
    // the hook is removed, then the flag ends.
    auto noFault = qScopeGuard([] { JobJournal::setReadFault({}); });

    ThreadParity worker;
    auto joined = qScopeGuard([&worker] { stopAndJoin(worker); });
    worker.useOwnRepair = false;
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.start();
    ParityJob job = makeJob(1, dir + "/movie.par2", dir);
    job.journaled = true;
    worker.addJob(job);
    QVERIFY(waitForSignals(done, 1, 120000));
    QList<Report> got = reports(done);
    QCOMPARE(got[0].status, ParityWorker::StatusNoSpace);
    QVERIFY2(JobJournal::isReadError(got[0].job.resultText) && got[0].job.resultText.contains(strerror(EIO)),
             qPrintable(got[0].job.resultText));
    QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), damaged);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name), before);
    // Byte for byte the same journal, so the refused repair has written nothing to it.
    QCOMPARE(TestFixtures::readFile(journalPath), journalBytes);

    failing = false;
    job.jobId = 2;
    worker.addJob(job);
    QVERIFY(waitForSignals(done, 2, 120000));
    got = reports(done);
    QCOMPARE(got[1].status, int(ParInterface::StatusSuccess));
    QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), original);
    JobJournal journal;
    QVERIFY(journal.load(dir));
    QCOMPARE(journal.placed, QStringList{"kept"});
    joined.dismiss();
    QVERIFY(stopAndJoin(worker));
}

#include "tst_threadparity.moc"
