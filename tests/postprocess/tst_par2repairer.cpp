// Our own PAR2 repair on sets made by Debian's par2 at test time, each
// damaged twice alike: once repaired by ours, once by the par2 program.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>

#include "Par2TestSets.h"
#include "SmallFileSystem.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/ParityJob.h"
#include "platform/ParInterface.h"
#include "postprocess/Par2LiveVerifier.h"
#include "postprocess/Par2Repairer.h"
#include "postprocess/ThreadParity.h"

namespace {

using Sizes = QList<QPair<QString, int>>;

Par2TestSets::Files makeFiles(const Sizes& sizes)
{
    Par2TestSets::Files files;
    quint32 seed = 17;
    for (const auto& s : sizes)
        files << qMakePair(s.first, TestFixtures::randomBytes(s.second, seed++));
    return files;
}

bool makeSet(const QString& dir, const Par2TestSets::Files& files, int sliceSize, int recovery, int volumes,
             QString* error)
{
    QStringList args{"create",
                     "-q",
                     "-q",
                     "-s" + QString::number(sliceSize),
                     "-c" + QString::number(recovery),
                     "-n" + QString::number(volumes),
                     "set.par2"};
    for (const auto& file : files) {
        if (!TestFiles::writeFile(dir + "/" + file.first, file.second)) {
            *error = "cannot write " + file.first;
            return false;
        }
        args << file.first;
    }
    return TestFixtures::runPar2(args, dir, error);
}

// "write:<file>:<offset>:<length>" (offset -1: the last bytes),
// "delete:<file>", "truncate:<file>:<length>", "rename:<file>:<new name>",
// "append:<file>:<length>".
bool applyDamage(const QString& dir, const QStringList& damages)
{
    for (const QString& d : damages) {
        const QStringList p = d.split(':');
        const QString path = dir + "/" + p.value(1);
        if (p[0] == "delete") {
            if (!QFile::remove(path))
                return false;
        } else if (p[0] == "rename") {
            if (!QFile::rename(path, dir + "/" + p.value(2)))
                return false;
        } else if (p[0] == "truncate") {
            if (!QFile::resize(path, p.value(2).toLongLong()))
                return false;
        } else if (p[0] == "append") {
            QFile f(path);
            const QByteArray junk(p.value(2).toInt(), 'Z');
            if (!f.open(QIODevice::Append) || f.write(junk) != junk.size())
                return false;
        } else if (p[0] == "write") {
            QFile f(path);
            const qint64 length = p.value(3).toLongLong();
            qint64 offset = p.value(2).toLongLong();
            if (!f.open(QIODevice::ReadWrite))
                return false;
            if (offset < 0)
                offset = f.size() - length;
            const QByteArray junk(int(length), 'Z');
            if (!f.seek(offset) || f.write(junk) != junk.size())
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        if (!QFile::copy(from + "/" + name, to + "/" + name))
            return false;
    }
    return true;
}

struct Par2Run
{
    int exitCode = -1;
    quint64 needed = 0;
};

// par2 as ParInterface runs it.
Par2Run runPar2Repair(const QString& dir)
{
    QStringList args{"repair", "-B" + dir, "--", dir + "/set.par2"};
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) {
        if (name != "set.par2")
            args << dir + "/" + name;
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("par2", args);
    Par2Run run;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.exitCode = p.exitCode();
    const QRegularExpressionMatch m = QRegularExpression("You need (\\d+) more recovery block")
                                              .match(QString::fromLocal8Bit(p.readAll()));
    if (m.hasMatch())
        run.needed = m.captured(1).toULongLong();
    return run;
}

// The folder's files other than the recovery volumes and par2's numbered
// backups of the files it repaired, with their contents.
QMap<QString, QByteArray> dataFiles(const QString& dir)
{
    QMap<QString, QByteArray> out;
    static const QRegularExpression backup("\\.\\d+$");
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (name.endsWith(".par2") || backup.match(name).hasMatch())
            continue;
        out.insert(name, TestFixtures::readFile(dir + "/" + name));
    }
    return out;
}

int statusOf(const Par2Repairer::Result& r)
{
    switch (r.outcome) {
    case Par2Repairer::Outcome::Intact:
    case Par2Repairer::Outcome::Repaired:
        return 0;
    case Par2Repairer::Outcome::NeedMore:
        return 2;
    default:
        return -1;
    }
}

ParityJob makeJob(quint32 id, const QString& dir)
{
    ParityJob job;
    job.jobId = id;
    job.par2File = dir + "/set.par2";
    job.workFolder = dir;
    job.resultText = "0";
    return job;
}

// The process's resident memory in KiB: now, or its peak since the last reset.
qint64 residentKb(const char* field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeakResident()
{
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace

class TestPar2Repairer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void sameOutcomeAsPar2_data();
    void sameOutcomeAsPar2();
    void sameRepairOnAnyThreadCount_data();
    void sameRepairOnAnyThreadCount();
    void stoppedRepairLeavesFilesAndRunsAgain();
    void stoppedWhileWritingLeavesTheRestAsTheyWere();
    void foreignFileAtTargetNameKept();
    void damagedIndexNeverTakesAnotherSet();
    void threadParityRepairsWithoutTheProgram();
    void threadParityHandsDeclinedSetsToTheProgram();
    void slicesCheckedWhileWrittenAreNotReadAgain_data();
    void slicesCheckedWhileWrittenAreNotReadAgain();
    void fullDiskRepairWaitsForRoom();
    void repairHoldsNoCopyOfItsInputs();
    void repairHoldsTheMissingSlicesOnce_data();
    void repairHoldsTheMissingSlicesOnce();
};

void TestPar2Repairer::initTestCase()
{
    qRegisterMetaType<ParityJob>("ParityJob");
    QVERIFY2(!QStandardPaths::findExecutable("par2").isEmpty(), "par2 is required");
}

void TestPar2Repairer::sameOutcomeAsPar2_data()
{
    QTest::addColumn<int>("sliceSize");
    QTest::addColumn<Sizes>("sizes");
    QTest::addColumn<int>("recovery");
    QTest::addColumn<int>("volumes");
    QTest::addColumn<QStringList>("damages");
    QTest::addColumn<int>("status");

    const Sizes two{{"a.bin", 30003}, {"b.bin", 8192}};
    QTest::newRow("intact") << 4096 << two << 4 << 1 << QStringList() << 0;
    QTest::newRow("first and last slice damaged")
            << 4096 << two << 5 << 1
            << QStringList{"write:a.bin:0:10", "write:a.bin:-1:3", "write:b.bin:-1:1"} << 0;
    QTest::newRow("whole files missing")
            << 8192 << Sizes{{"a.bin", 50000}, {"b.bin", 20000}, {"c.bin", 9000}, {"d.txt", 100}} << 6 << 2
            << QStringList{"delete:c.bin", "delete:d.txt"} << 0;
    QTest::newRow("renamed by posting, other file damaged")
            << 16384 << Sizes{{"a.bin", 70000}, {"b.bin", 40000}} << 2 << 1
            << QStringList{"rename:b.bin:posted-name.dat", "write:a.bin:20000:100"} << 0;
    QTest::newRow("truncated") << 4096 << Sizes{{"a.bin", 40000}} << 4 << 1
                               << QStringList{"truncate:a.bin:33000"} << 0;
    QTest::newRow("large slices, several volumes")
            << 262144 << Sizes{{"movie.mkv", 1300000}, {"movie.nfo", 700001}} << 6 << 3
            << QStringList{"write:movie.mkv:0:1", "write:movie.mkv:600000:300000", "write:movie.nfo:-1:2"}
            << 0;
    // A file larger than the repair reads at a time, damaged in its first
    // slice, a middle one and its short last one.
    QTest::newRow("file larger than a read batch")
            << 1048576 << Sizes{{"big.bin", 36 * 1048576 + 12345}, {"small.bin", 5000}} << 4 << 2
            << QStringList{"write:big.bin:100:1", "write:big.bin:17825792:1048576", "write:big.bin:-1:7"}
            << 0;
    QTest::newRow("every recovery slice needed")
            << 4096 << Sizes{{"a.bin", 20480}} << 3 << 1
            << QStringList{"write:a.bin:0:1", "write:a.bin:8192:4096", "write:a.bin:-1:1"} << 0;
    QTest::newRow("missing file beyond recovery")
            << 4096 << Sizes{{"a.bin", 20480}, {"b.bin", 12000}} << 3 << 1
            << QStringList{"write:a.bin:4096:4096", "write:a.bin:16384:1", "delete:b.bin"} << 2;
    QTest::newRow("more damage than recovery")
            << 4096 << Sizes{{"a.bin", 60000}} << 3 << 1 << QStringList{"write:a.bin:4096:20000"} << 2;
    // Bytes after the end, past a short last slice and a whole one.
    QTest::newRow("bytes appended after a short last slice")
            << 4096 << Sizes{{"a.bin", 10000}, {"b.bin", 3000}} << 2 << 1
            << QStringList{"append:a.bin:77", "append:b.bin:5000"} << 0;
    QTest::newRow("bytes appended after a whole last slice")
            << 4096 << Sizes{{"a.bin", 12288}} << 1 << 1 << QStringList{"append:a.bin:4096"} << 0;
    QTest::newRow("under another name, bytes appended")
            << 4096 << Sizes{{"a.bin", 30000}, {"b.bin", 9000}} << 1 << 1
            << QStringList{"rename:b.bin:b.bin.001", "append:b.bin.001:3"} << 0;
}

void TestPar2Repairer::sameOutcomeAsPar2()
{
    QFETCH(int, sliceSize);
    QFETCH(Sizes, sizes);
    QFETCH(int, recovery);
    QFETCH(int, volumes);
    QFETCH(QStringList, damages);
    QFETCH(int, status);

    QTemporaryDir tmp;
    const QString ours = tmp.path() + "/ours";
    const QString theirs = tmp.path() + "/theirs";
    QVERIFY(QDir().mkpath(ours));
    const Par2TestSets::Files files = makeFiles(sizes);
    QString error;
    QVERIFY2(makeSet(ours, files, sliceSize, recovery, volumes, &error), qPrintable(error));
    QVERIFY(applyDamage(ours, damages));
    QVERIFY(copyFolder(ours, theirs));
    const QMap<QString, QByteArray> damaged = dataFiles(ours);

    Par2Repairer repairer(ours + "/set.par2", ours);
    QStringList texts;
    repairer.setProgress([&texts](const QString& t) { texts << t; });
    // Each file is told of the moment it lands, and is whole by then.
    QMutex toldLock;
    QStringList told, notWholeWhenTold;
    repairer.setPlaced([&](const QString& path) {
        const QByteArray now = TestFixtures::readFile(path);
        QMutexLocker lock(&toldLock);
        told << path;
        bool whole = false;
        for (const auto& f : files)
            whole = whole || (ours + "/" + f.first == path && now == f.second);
        if (!whole)
            notWholeWhenTold << path;
    });
    const Par2Repairer::Result result = repairer.run();
    const Par2Run par2 = runPar2Repair(theirs);
    told.sort();
    QCOMPARE(notWholeWhenTold, QStringList());

    QCOMPARE(par2.exitCode, status);  // the table's expectation holds for par2 itself
    QVERIFY2(statusOf(result) == status, qPrintable(result.reason + " | " + texts.join(" | ")));
    if (status == 0) {
        for (const auto& f : files)
            QVERIFY2(TestFixtures::readFile(ours + "/" + f.first) == f.second, qPrintable(f.first));
        QCOMPARE(dataFiles(ours), dataFiles(theirs));
        QCOMPARE(result.outcome,
                 damages.isEmpty() ? Par2Repairer::Outcome::Intact : Par2Repairer::Outcome::Repaired);
        // Named as placed: exactly the files that were not whole at their names.
        QStringList changed;
        for (const auto& f : files) {
            if (!damaged.contains(f.first) || damaged.value(f.first) != f.second)
                changed << ours + "/" + f.first;
        }
        QStringList placed = result.placed;
        placed.sort();
        changed.sort();
        QCOMPARE(placed, changed);
        QCOMPARE(told, changed);
    } else {
        QCOMPARE(told, QStringList());
        QCOMPARE(result.missingBlocks, par2.needed);
        QVERIFY(par2.needed > 0);
        QCOMPARE(dataFiles(ours), damaged);
    }
    // Nothing of ours is left behind.
    QVERIFY(QDir(ours)
                    .entryList({QString(Par2Repairer::kTemporaryPrefix) + "*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

void TestPar2Repairer::sameRepairOnAnyThreadCount_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("damagedSlices");
    // Slices of 100,000 bytes split into parts that do not divide them
    // evenly; with many slices to compute, a part is worked through in
    // several reads.
    QTest::newRow("one thread") << 1 << 3;
    QTest::newRow("three threads, few slices") << 3 << 2;
    QTest::newRow("three threads, many slices") << 3 << 40;
    QTest::newRow("eight threads, many slices") << 8 << 40;
    QTest::newRow("more threads than parts") << 64 << 5;
}

void TestPar2Repairer::sameRepairOnAnyThreadCount()
{
    QFETCH(int, threads);
    QFETCH(int, damagedSlices);
    const int sliceSize = 100000;
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const Par2TestSets::Files files =
            makeFiles({{"a.bin", 30 * sliceSize + 4321}, {"b.bin", 20 * sliceSize + 99}});
    QString error;
    QVERIFY2(makeSet(dir, files, sliceSize, 45, 2, &error), qPrintable(error));
    // Damage spread over both files, the last slice of each among them.
    QStringList damages;
    for (int k = 0; k < damagedSlices; ++k) {
        const int slice = (k * 7) % 51;
        if (slice < 31)
            damages << QString("write:a.bin:%1:3").arg(qint64(slice) * sliceSize + k * 13);
        else
            damages << QString("write:b.bin:%1:3").arg(qint64(slice - 31) * sliceSize + 500 + k);
    }
    damages << "write:a.bin:-1:1"
            << "write:b.bin:-1:1";
    QVERIFY(applyDamage(dir, damages));

    Par2Repairer repairer(dir + "/set.par2", dir);
    repairer.setThreads(threads);
    QStringList texts;
    repairer.setProgress([&texts](const QString& t) { texts << t; });
    const Par2Repairer::Result result = repairer.run();
    QVERIFY2(result.outcome == Par2Repairer::Outcome::Repaired,
             qPrintable(result.reason + " | " + texts.join(" | ")));
    for (const auto& f : files)
        QVERIFY2(TestFixtures::readFile(dir + "/" + f.first) == f.second, qPrintable(f.first));
}

void TestPar2Repairer::stoppedRepairLeavesFilesAndRunsAgain()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const Par2TestSets::Files files = makeFiles({{"a.bin", 3 * 1024 * 1024 + 5}, {"b.bin", 1024 * 1024}});
    QString error;
    QVERIFY2(makeSet(dir, files, 65536, 20, 1, &error), qPrintable(error));
    QVERIFY(applyDamage(dir, {"write:a.bin:70000:65536", "delete:b.bin"}));
    const QByteArray damagedA = TestFixtures::readFile(dir + "/a.bin");

    for (const char* phase : {"Repairing", "Repair is possible."}) {
        std::atomic<bool> stop{false};
        Par2Repairer repairer(dir + "/set.par2", dir);
        repairer.setStopFlag(&stop);
        QStringList texts;
        repairer.setProgress([&stop, &texts, phase](const QString& t) {
            texts << t;
            if (t.startsWith(phase))
                stop = true;
        });
        const Par2Repairer::Result result = repairer.run();
        QVERIFY2(result.outcome == Par2Repairer::Outcome::Cancelled, qPrintable(texts.join(" | ")));
        QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), damagedA);
        QVERIFY(!QFile::exists(dir + "/b.bin"));
    }
    // What a repair killed while writing leaves: its unfinished file.
    QVERIFY(TestFiles::writeFile(dir + "/" + Par2Repairer::kTemporaryPrefix + "0123abcd.part", "half"));
    Par2Repairer again(dir + "/set.par2", dir);
    QCOMPARE(again.run().outcome, Par2Repairer::Outcome::Repaired);
    QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), files[0].second);
    QCOMPARE(TestFixtures::readFile(dir + "/b.bin"), files[1].second);
    QVERIFY(QDir(dir)
                    .entryList({QString(Par2Repairer::kTemporaryPrefix) + "*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());
}

void TestPar2Repairer::stoppedWhileWritingLeavesTheRestAsTheyWere()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const Par2TestSets::Files files = makeFiles({{"a.bin", 300000}, {"b.bin", 300000}, {"c.bin", 300000}});
    QString error;
    QVERIFY2(makeSet(dir, files, 16384, 6, 1, &error), qPrintable(error));
    QVERIFY(applyDamage(dir, {"write:a.bin:5:1", "write:b.bin:5:1", "write:c.bin:5:1"}));
    const QMap<QString, QByteArray> damaged = dataFiles(dir);

    // One thread: the files are checked and placed one after the other, and
    // the stop comes once the first is in place.
    std::atomic<bool> stop{false};
    Par2Repairer repairer(dir + "/set.par2", dir);
    repairer.setThreads(1);
    repairer.setStopFlag(&stop);
    QStringList placed;
    repairer.setPlaced([&](const QString& path) {
        placed << QFileInfo(path).fileName();
        stop = true;
    });
    QCOMPARE(repairer.run().outcome, Par2Repairer::Outcome::Cancelled);
    QCOMPARE(placed.size(), 1);
    for (const auto& f : files) {
        const QByteArray now = TestFixtures::readFile(dir + "/" + f.first);
        QVERIFY2(now == (placed.contains(f.first) ? f.second : damaged.value(f.first)), qPrintable(f.first));
    }
    QVERIFY(QDir(dir)
                    .entryList({QString(Par2Repairer::kTemporaryPrefix) + "*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());

    Par2Repairer again(dir + "/set.par2", dir);
    QCOMPARE(again.run().outcome, Par2Repairer::Outcome::Repaired);
    for (const auto& f : files)
        QVERIFY2(TestFixtures::readFile(dir + "/" + f.first) == f.second, qPrintable(f.first));
}

void TestPar2Repairer::foreignFileAtTargetNameKept()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const Par2TestSets::Files files = makeFiles({{"a.bin", 40000}, {"b.bin", 9000}});
    QString error;
    QVERIFY2(makeSet(dir, files, 4096, 8, 1, &error), qPrintable(error));
    // Somebody's own file at a.bin's name, none of a.bin's data in it; a.bin
    // itself would be repairable from the recovery slices.
    const QByteArray foreign = TestFixtures::randomBytes(20000, 77);
    QVERIFY(TestFiles::writeFile(dir + "/a.bin", foreign));
    QVERIFY(applyDamage(dir, {"write:b.bin:0:5"}));
    Par2Repairer repairer(dir + "/set.par2", dir);
    const Par2Repairer::Result result = repairer.run();
    QCOMPARE(result.outcome, Par2Repairer::Outcome::Refused);
    QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), foreign);
}

void TestPar2Repairer::damagedIndexNeverTakesAnotherSet()
{
    // Two sets posted into one folder; the other set's files sort first.
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QByteArray movie = TestFixtures::randomBytes(40000, 5);
    const QByteArray extras = TestFixtures::randomBytes(9000, 6);
    QVERIFY(TestFiles::writeFile(dir + "/movie.bin", movie));
    QVERIFY(TestFiles::writeFile(dir + "/extras.bin", extras));
    QString error;
    QVERIFY2(TestFixtures::runPar2({"create", "-q", "-q", "-s4096", "-c4", "-n1", "movie.par2", "movie.bin"},
                                   dir, &error),
             qPrintable(error));
    QVERIFY2(
            TestFixtures::runPar2({"create", "-q", "-q", "-s4096", "-c2", "-n1", "extras.par2", "extras.bin"},
                                  dir, &error),
            qPrintable(error));
    // The index's main packet lost to a bad article; its own volume still
    // holds one.
    QByteArray index = TestFixtures::readFile(dir + "/movie.par2");
    const int main = index.indexOf(QByteArray("PAR 2.0\0Main\0\0\0\0", 16));
    QVERIFY(main > 0);
    index[main + 20] = char(index[main + 20] ^ 0x55);
    QVERIFY(TestFiles::writeFile(dir + "/movie.par2", index));
    QVERIFY(applyDamage(dir, {"write:movie.bin:5000:100"}));

    Par2Repairer repairer(dir + "/movie.par2", dir);
    const Par2Repairer::Result result = repairer.run();
    // The movie's own set is repaired, never called whole on the strength
    // of the other set.
    QVERIFY2(result.outcome == Par2Repairer::Outcome::Repaired, qPrintable(result.reason));
    QCOMPARE(TestFixtures::readFile(dir + "/movie.bin"), movie);
    QCOMPARE(TestFixtures::readFile(dir + "/extras.bin"), extras);
}

void TestPar2Repairer::threadParityRepairsWithoutTheProgram()
{
    QTemporaryDir tmp;
    const QString fixable = tmp.path() + "/fixable";
    const QString short_ = tmp.path() + "/short";
    QVERIFY(QDir().mkpath(fixable) && QDir().mkpath(short_));
    const Par2TestSets::Files files = makeFiles({{"x.bin", 50000}});
    QString error;
    QVERIFY2(makeSet(fixable, files, 4096, 3, 1, &error), qPrintable(error));
    QVERIFY2(makeSet(short_, files, 4096, 3, 1, &error), qPrintable(error));
    QVERIFY(applyDamage(fixable, {"write:x.bin:5000:100"}));
    QVERIFY(applyDamage(short_, {"write:x.bin:0:30000"}));  // 8 slices, 3 recovery

    ThreadParity worker;
    worker.parInterface->setProgram(tmp.path() + "/no-such-par2");
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    QSignalSpy progress(&worker, &ThreadParity::UpdateProgressSignal);
    worker.start();
    worker.addJob(makeJob(7, fixable));
    worker.addJob(makeJob(8, short_));
    QVERIFY(waitForSignals(done, 2, 60000));
    worker.requestStop();
    QVERIFY(worker.wait(5000));

    QCOMPARE(done[0].at(0).value<ParityJob>().jobId, 7u);
    QCOMPARE(done[0].at(1).toInt(), int(ParInterface::StatusSuccess));
    QCOMPARE(done[0].at(0).value<ParityJob>().resultText, QString("0"));
    QCOMPARE(TestFixtures::readFile(fixable + "/x.bin"), files[0].second);
    QCOMPARE(done[1].at(0).value<ParityJob>().jobId, 8u);
    QCOMPARE(done[1].at(1).toInt(), int(ParInterface::StatusRepairNotPossible));
    QCOMPARE(done[1].at(0).value<ParityJob>().resultText, QString("5"));
    bool completeSeen = false;
    for (const QList<QVariant>& args : progress)
        completeSeen =
                completeSeen || (args.at(0).toUInt() == 7u && args.at(1).toString() == "Repair complete.");
    QVERIFY(completeSeen);
}

void TestPar2Repairer::threadParityHandsDeclinedSetsToTheProgram()
{
    // An index our repair cannot read: the par2 program is asked, and its
    // absence is what the job reports.
    QTemporaryDir tmp;
    QVERIFY(TestFiles::writeFile(tmp.path() + "/set.par2", TestFixtures::randomBytes(5000, 2)));
    ThreadParity worker;
    worker.parInterface->setProgram(tmp.path() + "/no-such-par2");
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.start();
    worker.addJob(makeJob(9, tmp.path()));
    QVERIFY(waitForSignals(done, 1, 30000));
    worker.requestStop();
    QVERIFY(worker.wait(5000));
    QCOMPARE(done[0].at(1).toInt(), int(ParInterface::StatusFailedToStart));
    QCOMPARE(done[0].at(2).toUInt(), 1u);

    // The same with the program there: par2's own outcome for it.
    ThreadParity real;
    QSignalSpy realDone(&real, &ThreadParity::parityDoneSignal);
    real.start();
    real.addJob(makeJob(10, tmp.path()));
    QVERIFY(waitForSignals(realDone, 1, 60000));
    real.requestStop();
    QVERIFY(real.wait(5000));
    QCOMPARE(realDone[0].at(1).toInt(), int(ParInterface::StatusInsufficientCriticalData));
}

void TestPar2Repairer::slicesCheckedWhileWrittenAreNotReadAgain_data()
{
    QTest::addColumn<bool>("indexFirst");
    QTest::addColumn<QStringList>("afterCheck");  // damage done after the files were checked
    QTest::addColumn<QStringList>("readAgain");   // the files read to check their slices

    QTest::newRow("index first, every slice known") << true << QStringList() << QStringList();
    QTest::newRow("b changed after its check")
            << true << QStringList{"write:b.bin:100:7"} << QStringList{"b.bin"};
    QTest::newRow("index last: whole-file sums only") << false << QStringList() << QStringList{"a.bin"};
}

// The slices checked while the files were written stand for a read; a file
// changed since, or known only by a whole-file sum that does not match, is
// read again, and the repair comes out byte for byte either way.
void TestPar2Repairer::slicesCheckedWhileWrittenAreNotReadAgain()
{
    QFETCH(bool, indexFirst);
    QFETCH(QStringList, afterCheck);
    QFETCH(QStringList, readAgain);

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const Par2TestSets::Files files = makeFiles({{"a.bin", 70001}, {"b.bin", 33000}});
    QString error;
    QVERIFY2(makeSet(dir, files, 8192, 6, 1, &error), qPrintable(error));
    // a.bin arrives with two bad slices.
    QVERIFY(applyDamage(dir, {"write:a.bin:9000:10", "write:a.bin:-1:3"}));

    Par2LiveVerifier verifier;
    if (indexFirst)
        verifier.fileDecoded(dir, dir + "/set.par2");
    verifier.fileDecoded(dir, dir + "/a.bin");
    verifier.fileDecoded(dir, dir + "/b.bin");
    if (!indexFirst)
        verifier.fileDecoded(dir, dir + "/set.par2");
    QTest::qWait(20);  // a later write must show in the file's time
    QVERIFY(applyDamage(dir, afterCheck));

    Par2Repairer repairer(dir + "/set.par2", dir);
    repairer.setKnownSlices([&verifier, &dir](const QString& path, const Par2FileDescription& file,
                                              quint64 sliceSize, QVector<bool>* good) {
        return verifier.knownSlices(dir, path, file, sliceSize, good);
    });
    const Par2Repairer::Result result = repairer.run();
    QCOMPARE(result.outcome, Par2Repairer::Outcome::Repaired);
    quint64 expected = 0;
    for (const auto& f : files) {
        QVERIFY2(TestFixtures::readFile(dir + "/" + f.first) == f.second, qPrintable(f.first));
        if (readAgain.contains(f.first))
            expected += quint64(f.second.size());
    }
    QCOMPARE(result.checkedBytes, expected);

    // Without what was checked, every file is read.
    QVERIFY(applyDamage(dir, {"write:a.bin:0:1"}));
    Par2Repairer plain(dir + "/set.par2", dir);
    const Par2Repairer::Result again = plain.run();
    QCOMPARE(again.outcome, Par2Repairer::Outcome::Repaired);
    QCOMPARE(again.checkedBytes, quint64(files[0].second.size() + files[1].second.size()));
    QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), files[0].second);
}

// A repaired file that does not fit on the working folder's disk: the job
// is reported as waiting for room (not handed to the par2 program, not a
// failure), the damaged file stays as it was, no unfinished file is left;
// with room again the same job repairs.
void TestPar2Repairer::fullDiskRepairWaitsForRoom()
{
    QTemporaryDir tmp;
    const QString made = tmp.path() + "/made";
    const QString dir = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(made) && QDir().mkpath(dir));
    const Par2TestSets::Files files = makeFiles({{"a.bin", 1024 * 1024}});
    QString error;
    QVERIFY2(makeSet(made, files, 65536, 4, 1, &error), qPrintable(error));
    QVERIFY(applyDamage(made, {"write:a.bin:70000:100"}));
    SmallFileSystem disk(8 * 1024 * 1024, dir);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    QVERIFY(copyFolder(made, dir));
    const QByteArray damaged = TestFixtures::readFile(dir + "/a.bin");
    QVERIFY(disk.fill(300 * 1024));

    ThreadParity worker;
    worker.parInterface->setProgram(tmp.path() + "/no-such-par2");
    QSignalSpy done(&worker, &ThreadParity::parityDoneSignal);
    worker.start();
    worker.addJob(makeJob(3, dir));
    QVERIFY(waitForSignals(done, 1, 60000));
    QCOMPARE(done[0].at(1).toInt(), ParityWorker::StatusNoSpace);
    const QString text = done[0].at(0).value<ParityJob>().resultText;
    QVERIFY2(text.contains("a.bin") && text.contains("No space left on device"), qPrintable(text));
    QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), damaged);
    QVERIFY(QDir(dir)
                    .entryList({QString(Par2Repairer::kTemporaryPrefix) + "*"}, QDir::Files | QDir::Hidden)
                    .isEmpty());

    QVERIFY(disk.grow(16 * 1024 * 1024));
    worker.addJob(makeJob(4, dir));
    QVERIFY(waitForSignals(done, 2, 60000));
    worker.requestStop();
    QVERIFY(worker.wait(5000));
    QCOMPARE(done[1].at(1).toInt(), int(ParInterface::StatusSuccess));
    QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), files[0].second);
}

// A repair reads every present slice once; the program's memory should not
// grow by a copy of what it reads (the window, or two of them), only by the
// sums and the slices it computes.
void TestPar2Repairer::repairHoldsNoCopyOfItsInputs()
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const int slice = 1024 * 1024;
    Par2TestSets::Files files = makeFiles({{"a.bin", 40 * slice + 12345}, {"b.bin", 3 * slice + 7}});
    QString error;
    QVERIFY2(makeSet(dir, files, slice, 2, 1, &error), qPrintable(error));
    QVERIFY(applyDamage(dir, {"write:a.bin:100:10", "write:b.bin:-1:1"}));
    QByteArray wantA = files[0].second, wantB = files[1].second;
    files.clear();

    Par2Repairer repairer(dir + "/set.par2", dir);
    repairer.setThreads(2);
    QVERIFY(resetPeakResident());
    const qint64 before = residentKb("VmRSS:");
    const Par2Repairer::Result result = repairer.run();
    const qint64 peak = residentKb("VmHWM:");
    QVERIFY2(result.outcome == Par2Repairer::Outcome::Repaired, qPrintable(result.reason));
    QCOMPARE(TestFixtures::readFile(dir + "/a.bin"), wantA);
    QCOMPARE(TestFixtures::readFile(dir + "/b.bin"), wantB);
    // Two sums, two computed slices, a slice per writing thread and the
    // checking threads' reads: about 8 MiB; a copy of the inputs read was 32.
    QVERIFY(before > 0 && peak >= before);
    QVERIFY2(peak - before < 16 * 1024, qPrintable(QString("grew by %1 KiB").arg(peak - before)));
}

void TestPar2Repairer::repairHoldsTheMissingSlicesOnce_data()
{
    QTest::addColumn<int>("slice");
    QTest::addColumn<int>("missing");  // slices damaged, one run of them
    QTest::addColumn<int>("threads");
    QTest::newRow("sixteen small slices") << 256 * 1024 << 16 << 2;
    QTest::newRow("four megabyte slices") << 1024 * 1024 << 4 << 2;
    QTest::newRow("one thread") << 256 * 1024 << 12 << 1;
    QTest::newRow("slices of an odd size") << 300000 << 9 << 2;
}

// The slices a repair computes take their room once: the missing slices are
// made over the recovery sums they come from, and the present ones are
// copied through small reads. Holding both the sums and the slices made
// from them doubled the repair's memory (the peak of a whole job).
void TestPar2Repairer::repairHoldsTheMissingSlicesOnce()
{
    QFETCH(int, slice);
    QFETCH(int, missing);
    QFETCH(int, threads);
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    Par2TestSets::Files files = makeFiles({{"a.bin", (missing + 6) * slice + 4321}, {"b.bin", 2 * slice + 99}});
    QString error;
    QVERIFY2(makeSet(dir, files, slice, missing + 1, 1, &error), qPrintable(error));
    // A run of missing slices from the second one on, aligned to them.
    QVERIFY(applyDamage(dir, {QString("write:a.bin:%1:%2").arg(slice).arg(missing * slice)}));

    Par2Repairer repairer(dir + "/set.par2", dir);
    repairer.setThreads(threads);
    const Par2Repairer::Result result = repairer.run();
    QVERIFY2(result.outcome == Par2Repairer::Outcome::Repaired, qPrintable(result.reason));
    QVERIFY(TestFixtures::readFile(dir + "/a.bin") == files[0].second);
    QVERIFY(TestFixtures::readFile(dir + "/b.bin") == files[1].second);
    // The computed slices, and a megabyte for what each step reads or sets
    // aside; both sums and slices at once held twice the slices.
    const quint64 slices = quint64(missing) * quint64(slice);
    QVERIFY2(result.heldBytesPeak >= slices, qPrintable(QString::number(result.heldBytesPeak)));
    QVERIFY2(result.heldBytesPeak <= slices + 1024 * 1024,
             qPrintable(QString("%1 bytes held for %2 bytes of slices").arg(result.heldBytesPeak).arg(slices)));
}

QTEST_GUILESS_MAIN(TestPar2Repairer)
#include "tst_par2repairer.moc"
