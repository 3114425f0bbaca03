// ThreadUnrar on real RAR sets made with Debian's rar at test time.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "SmallFileSystem.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/JobJournal.h"
#include "engine/UnrarJob.h"
#include "postprocess/CopyRecord.h"
#include "postprocess/NoReplaceMove.h"
#include "postprocess/ThreadParity.h"
#include "postprocess/ThreadUnrar.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

struct Outcome
{
    int code = 1;
    QStringList progress;
    UnrarJob job;
};

// Writes files into stage/ and archives them as folder/name; rar switches first.
bool makeArchive(const QString& stage, const QString& archive, const QMap<QString, QByteArray>& files,
                 const QStringList& switches, QStringList entries = {})
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!writeFile(stage + "/" + it.key(), it.value()))
            return false;
    }
    if (entries.isEmpty())
        entries = files.keys();
    QString output;
    const bool ok =
            runRar(QStringList{"a", "-idq", "-m0", "-ep1"} + switches + QStringList{archive} + entries, stage,
                   &output);
    if (!ok)
        qWarning() << "rar failed:" << output;
    return ok;
}

QStringList fileNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

UnrarJob makeJob(quint32 id, const QString& source, const QString& destination,
                 const QString& password = QString())
{
    UnrarJob job;
    job.jobId = id;
    job.workFolder = source;
    job.extractFolder = destination;
    job.appFolder = "/app";
    job.archivePassword = password;
    return job;
}

Outcome runJob(ThreadUnrar& worker, const UnrarJob& job, int timeoutMs = 60000)
{
    Outcome out;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    QObject::connect(
            &worker, &ThreadUnrar::UpdateProgressSignal, &worker,
            [&out, &job](const QString& text, quint32 id) {
                if (id == job.jobId)
                    out.progress << text;
            },
            Qt::DirectConnection);
    if (!worker.isRunning())
        worker.start();
    worker.addJob(job);
    if (!waitForSignals(done, 1, timeoutMs))
        return out;
    out.code = done.at(0).at(1).toInt();
    out.job = done.at(0).at(0).value<UnrarJob>();
    worker.disconnect(&worker);
    return out;
}

bool stopAndJoin(ThreadUnrar& worker)
{
    worker.requestStop();
    return worker.wait(5000);
}

}  // namespace

class TestThreadUnrar : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void twoSetsInOrderWithProgressAndDeletion_data();
    void twoSetsInOrderWithProgressAndDeletion();
    void numberedRarSetExtracted();
    void oldStyleSetWhoseNameHoldsPart();
    void volumesNamedInAnotherCase_data();
    void volumesNamedInAnotherCase();
    void namesBeyondAsciiUnderCLocale();
    void noSetGivesMinusTwo();
    void passwords_data();
    void passwords();
    void damagedFileFailsSetButRestIsExtracted();
    void brokenSetKeepsVolumesAndWritesNoPart_data();
    void brokenSetKeepsVolumesAndWritesNoPart();
    void unsafeEntriesSkipped();
    void destinationCreatedOrRefused();
    void stopAbandonsFileAndReportsMinusSeven();
    void removedJobWritesNothingMore_data();
    void removedJobWritesNothingMore();
    void filesAlreadyInDestinationKept_data();
    void filesAlreadyInDestinationKept();
    void jobAfterStartKeptJobBeforeStartDropped();
    void jobLeftByStopNotRunAfterRestart();
    void repairedVolumeThenExtracted();
    void interruptedRunLeftoversRecognised();
    void sameNameInTwoSetsOfOneRunKeepsBoth();
    void setFinishedBeforeARestartIsNeverReplaced();
    void copiesAcrossFileSystemsAfterAKill();
    void killedWhileDeletingVolumes_data();
    void killedWhileDeletingVolumes();
    void fullDestinationWaitsForRoom();
    void fullJournalWaitsForRoom_data();
    void fullJournalWaitsForRoom();
    void unreadableJournalWaitsForPlay_data();
    void unreadableJournalWaitsForPlay();
    void usersLinksInDestinationKept();
    void cleanup();

private:
    QTemporaryDir programDir;
};

void TestThreadUnrar::initTestCase()
{
    QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    qRegisterMetaType<UnrarJob>("UnrarJob");
    qRegisterMetaType<ParityJob>("ParityJob");
    // The plain C locale, whatever the environment gives: names beyond ASCII
    // must still come out of the archive intact.
    setlocale(LC_ALL, "C");
}

void TestThreadUnrar::init()
{
    AppConfiguration::getInstance()->setAlwaysKeepUnrarFiles(false);
}

void TestThreadUnrar::twoSetsInOrderWithProgressAndDeletion_data()
{
    QTest::addColumn<bool>("deleteSource");
    QTest::addColumn<bool>("alwaysKeep");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("volumes deleted") << true << false << true;
    QTest::newRow("always keep setting") << true << true << false;
    QTest::newRow("worker told to keep") << false << false << false;
}

void TestThreadUnrar::twoSetsInOrderWithProgressAndDeletion()
{
    QFETCH(bool, deleteSource);
    QFETCH(bool, alwaysKeep);
    QFETCH(bool, deleted);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    const QByteArray big = randomBytes(100000, 11);
    const QByteArray small = randomBytes(30000, 12);
    QVERIFY(QDir().mkpath(src));
    QVERIFY(makeArchive(tmp.path() + "/sa", src + "/a.rar", {{"big.bin", big}}, {"-v24k"}));
    QVERIFY(makeArchive(tmp.path() + "/sb", src + "/b.rar", {{"small.bin", small}}, {"-v20k"}));
    QCOMPARE(renameToOldStyleVolumes(src, "b").size(), 2);
    QStringList volumes = fileNames(src);
    QCOMPARE(volumes, (QStringList{"a.part1.rar", "a.part2.rar", "a.part3.rar", "a.part4.rar", "a.part5.rar",
                                   "b.r00", "b.rar"}));
    QVERIFY(writeFile(src + "/readme.nfo", "not an archive"));

    AppConfiguration::getInstance()->setAlwaysKeepUnrarFiles(alwaysKeep);
    ThreadUnrar worker;
    worker.deleteSourceFiles = deleteSource;
    const Outcome out = runJob(worker, makeJob(7, src, dst));
    QVERIFY(stopAndJoin(worker));

    QCOMPARE(out.code, 0);
    QCOMPARE(out.progress,
             (QStringList{"", "20 %", "40 %", "60 %", "80 %", "100 %", "CLEAN", "50 %", "100 %", "CLEAN"}));
    QCOMPARE(readFile(dst + "/big.bin"), big);
    QCOMPARE(readFile(dst + "/small.bin"), small);
    QCOMPARE(fileNames(src), deleted ? QStringList{"readme.nfo"} : QStringList(volumes) << "readme.nfo");
    const QString canonicalDst = QDir(dst).canonicalPath();
    QStringList written = out.job.archiveFiles;
    written.sort();
    QCOMPARE(written, (QStringList{canonicalDst + "/big.bin", canonicalDst + "/small.bin"}));
    QCOMPARE(out.job.appFolder, QString("/app"));
}

void TestThreadUnrar::numberedRarSetExtracted()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    QVERIFY(QDir().mkpath(src));
    const QByteArray data = randomBytes(5000, 3);
    QVERIFY(makeArchive(tmp.path() + "/s", tmp.path() + "/c.rar", {{"inner.dat", data}}, {}));
    QVERIFY(QFile::rename(tmp.path() + "/c.rar", src + "/c.001"));
    ThreadUnrar worker;
    const Outcome out = runJob(worker, makeJob(1, src, src));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(readFile(src + "/inner.dat"), data);
    QVERIFY(!QFile::exists(src + "/c.001"));
}

void TestThreadUnrar::oldStyleSetWhoseNameHoldsPart()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray data = randomBytes(30000, 4);
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/The.Partisan.rar", {{"film.mkv", data}}, {"-v20k"}));
    QCOMPARE(renameToOldStyleVolumes(src, "The.Partisan").size(), 2);
    QCOMPARE(fileNames(src), (QStringList{"The.Partisan.r00", "The.Partisan.rar"}));
    ThreadUnrar worker;
    worker.deleteSourceFiles = true;
    const Outcome out = runJob(worker, makeJob(1, src, dst));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(readFile(dst + "/film.mkv"), data);
    QVERIFY(fileNames(src).isEmpty());
}

void TestThreadUnrar::volumesNamedInAnotherCase_data()
{
    QTest::addColumn<QStringList>("names");  // the set's three volumes, as posted
    QTest::newRow("old style, first in mixed case") << QStringList{"Movie.Rar", "Movie.r00", "Movie.r01"};
    QTest::newRow("old style, first in capitals") << QStringList{"MOVIE.RAR", "Movie.r00", "Movie.r01"};
    QTest::newRow("new style, later ones in capitals")
            << QStringList{"movie.part1.rar", "MOVIE.PART2.RAR", "MOVIE.PART3.RAR"};
    QTest::newRow("all in one case") << QStringList{"MOVIE.RAR", "MOVIE.R00", "MOVIE.R01"};
}

// A volume whose name differs from the one the library asks for in letter
// case only is that volume, as a system that ignores case finds it.
void TestThreadUnrar::volumesNamedInAnotherCase()
{
    QFETCH(QStringList, names);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray data = randomBytes(50000, 61);
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/movie.rar", {{"film.mkv", data}}, {"-v20k"}));
    QCOMPARE(fileNames(src), (QStringList{"movie.part1.rar", "movie.part2.rar", "movie.part3.rar"}));
    for (int i = 0; i < names.size(); ++i) {
        const QString made = QString("movie.part%1.rar").arg(i + 1);
        if (names.at(i) != made)
            QVERIFY(QFile::rename(src + "/" + made, src + "/" + names.at(i)));
    }
    ThreadUnrar worker;
    worker.deleteSourceFiles = true;
    const Outcome out = runJob(worker, makeJob(1, src, dst));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(out.progress, (QStringList{"", "33 %", "66 %", "100 %", "CLEAN"}));
    QCOMPARE(readFile(dst + "/film.mkv"), data);
    QCOMPARE(fileNames(src), QStringList());  // every volume was the set's, and went
}

void TestThreadUnrar::namesBeyondAsciiUnderCLocale()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QString name = QString::fromUtf8("Grüße été 日本.dat");
    const QByteArray data = randomBytes(7000, 9);
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/u.rar", {{name, data}}, {}));
    ThreadUnrar worker;
    const Outcome out = runJob(worker, makeJob(1, src, dst));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(fileNames(dst), QStringList{name});
    QCOMPARE(readFile(dst + "/" + name), data);
}

void TestThreadUnrar::noSetGivesMinusTwo()
{
    QTemporaryDir tmp;
    QVERIFY(writeFile(tmp.path() + "/movie.avi", "x"));
    QVERIFY(writeFile(tmp.path() + "/fake.001", "not a rar"));
    ThreadUnrar worker;
    const Outcome out = runJob(worker, makeJob(3, tmp.path(), tmp.path() + "/out"));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, -2);
    QCOMPARE(out.progress, QStringList{""});
    QVERIFY(!QFile::exists(tmp.path() + "/out"));
}

void TestThreadUnrar::passwords_data()
{
    QTest::addColumn<QString>("switch_");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("code");
    QTest::newRow("data encrypted, none given") << "-psecret"
                                                << "" << -9;
    QTest::newRow("names encrypted, none given") << "-hpsecret"
                                                 << "" << -9;
    QTest::newRow("data encrypted, right one") << "-psecret"
                                               << "secret" << 0;
    QTest::newRow("names encrypted, right one") << "-hpsecret"
                                                << "secret" << 0;
    QTest::newRow("data encrypted, wrong one") << "-psecret"
                                               << "wrong" << -8;
    QTest::newRow("names encrypted, wrong one") << "-hpsecret"
                                                << "wrong" << -6;
}

void TestThreadUnrar::passwords()
{
    QFETCH(QString, switch_);
    QFETCH(QString, password);
    QFETCH(int, code);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray data = randomBytes(20000, 5);
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/enc.rar", {{"secret.bin", data}}, {switch_}));
    ThreadUnrar worker;
    const Outcome out = runJob(worker, makeJob(2, src, dst, password));
    QVERIFY(stopAndJoin(worker));
    if (code == -8 && out.code == -6)
        QFAIL("wrong password on data-only encryption should fail the file, not the headers");
    QCOMPARE(out.code, code);
    if (code == 0) {
        QCOMPARE(readFile(dst + "/secret.bin"), data);
        QVERIFY(!QFile::exists(src + "/enc.rar"));
    } else {
        // Nothing that looks like the file is left, and the volume is kept.
        QVERIFY(!QFileInfo(dst + "/secret.bin").isFile() || readFile(dst + "/secret.bin") != data);
        QVERIFY(QFile::exists(src + "/enc.rar"));
    }
    if (code == -9)
        QVERIFY(!QFile::exists(dst + "/secret.bin"));
}

void TestThreadUnrar::damagedFileFailsSetButRestIsExtracted()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 10; ++i)
        files.insert(QString("f%1.bin").arg(i), randomBytes(8000, 100 + i));
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", files, {"-v30k"}));
    const QStringList volumes = fileNames(src);
    QVERIFY(volumes.size() >= 2);
    // Flip bytes inside the stored data of f4.bin (stored, so found as is).
    bool patched = false;
    for (const QString& v : volumes) {
        QByteArray bytes = readFile(src + "/" + v);
        const int at = bytes.indexOf(files.value("f4.bin").mid(2000, 64));
        if (at >= 0) {
            for (int k = 0; k < 64; ++k)
                bytes[at + k] = char(~bytes[at + k]);
            QVERIFY(writeFile(src + "/" + v, bytes));
            patched = true;
            break;
        }
    }
    QVERIFY(patched);

    ThreadUnrar worker;
    const Outcome out = runJob(worker, makeJob(9, src, dst));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, -8);
    int good = 0;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (readFile(dst + "/" + it.key()) == it.value())
            ++good;
    }
    QCOMPARE(good, 9);
    QVERIFY(readFile(dst + "/f4.bin") != files.value("f4.bin"));
    QCOMPARE(fileNames(src), volumes);
    QVERIFY(worker.getLastSetErrors().join('\n').contains("ERAR_BAD_DATA"));
}

void TestThreadUnrar::brokenSetKeepsVolumesAndWritesNoPart_data()
{
    QTest::addColumn<bool>("oldStyle");
    QTest::addColumn<int>("volume");  // index in name order of the volume spoiled
    QTest::addColumn<QString>("how");
    QTest::newRow("new style, middle volume missing") << false << 2 << "missing";
    QTest::newRow("new style, last volume missing") << false << 4 << "missing";
    QTest::newRow("new style, last volume cut short") << false << 4 << "cut";
    QTest::newRow("new style, middle volume cut short") << false << 2 << "cut";
    QTest::newRow("new style, middle volume zeroed") << false << 2 << "zeroed";
    QTest::newRow("old style, middle volume missing") << true << 1 << "missing";
    QTest::newRow("old style, last volume missing") << true << 3 << "missing";
    QTest::newRow("old style, last volume cut short") << true << 3 << "cut";
}

void TestThreadUnrar::brokenSetKeepsVolumesAndWritesNoPart()
{
    QFETCH(bool, oldStyle);
    QFETCH(int, volume);
    QFETCH(QString, how);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray big = randomBytes(100000, 61);
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", {{"big.bin", big}}, {"-v24k"}));
    if (oldStyle)
        QCOMPARE(renameToOldStyleVolumes(src, "set").size(), 5);
    QStringList volumes = fileNames(src);
    QCOMPARE(volumes.size(), 5);
    if (oldStyle) {
        // Name order puts set.rar last; volume order puts it first.
        volumes.prepend(volumes.takeLast());
    }
    const QString spoiled = src + "/" + volumes.at(volume);
    if (how == "missing") {
        QVERIFY(QFile::remove(spoiled));
        volumes.removeAt(volume);
    } else if (how == "cut") {
        QFile file(spoiled);
        QVERIFY(file.resize(file.size() / 2));
    } else {
        QByteArray bytes = readFile(spoiled);
        bytes.fill('\0', bytes.size());
        QVERIFY(writeFile(spoiled, bytes));
    }
    volumes.sort();

    ThreadUnrar worker;
    worker.deleteSourceFiles = true;
    const Outcome out = runJob(worker, makeJob(12, src, dst));
    QVERIFY(stopAndJoin(worker));
    QVERIFY2(out.code != 0 && out.code != 1, qPrintable(QString::number(out.code)));
    QCOMPARE(fileNames(src), volumes);
    QVERIFY2(!QFile::exists(dst + "/big.bin"), qPrintable(fileNames(dst).join(',')));
}

void TestThreadUnrar::unsafeEntriesSkipped()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/deep/dst";
    const QString stage = tmp.path() + "/stage";
    QVERIFY(QDir().mkpath(src));
    // rar refuses to store "../" or a leading "/": harmless names of the same
    // length are stored, then renamed inside the archive headers.
    const QString absTarget = tmp.path() + "/abs.txt";
    const QString absStand = QString(absTarget.size() - 8, 'Y') + "/abs.txt";
    QVERIFY(writeFile(stage + "/xx/evil.txt", "up two levels"));
    QVERIFY(writeFile(stage + "/" + absStand, "absolute"));
    QVERIFY(writeFile(stage + "/good.txt", "fine"));
    QVERIFY(writeFile(stage + "/sub/through.txt", "via a link already in the destination"));
    QVERIFY(QFile::link(tmp.path() + "/victim", stage + "/link"));
    QVERIFY(writeFile(tmp.path() + "/victim", "untouched"));
    // A link already in the destination must not carry an entry out of it:
    // the entry lands beside it.
    QVERIFY(QDir().mkpath(tmp.path() + "/outside") && QDir().mkpath(dst));
    QVERIFY(QFile::link(tmp.path() + "/outside", dst + "/sub"));
    QString out;
    QVERIFY2(runRar({"a", "-idq", "-m0", "-ol", src + "/bad.rar", "xx", absStand.section('/', 0, 0),
                     "good.txt", "link", "sub"},
                    stage, &out),
             qPrintable(out));
    QVERIFY(patchRar5EntryName(src + "/bad.rar", "xx/evil.txt", "../evil.txt") >= 1);
    QVERIFY(patchRar5EntryName(src + "/bad.rar", absStand.toUtf8(), absTarget.toUtf8()) >= 1);

    ThreadUnrar worker;
    const Outcome result = runJob(worker, makeJob(4, src, dst));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(result.code, -8);
    QCOMPARE(readFile(dst + "/good.txt"), QByteArray("fine"));
    QVERIFY(!QFile::exists(tmp.path() + "/deep/evil.txt"));
    QVERIFY(!QFile::exists(dst + "/evil.txt"));
    QVERIFY(!QFile::exists(absTarget));
    QVERIFY(!QFileInfo(dst + "/link").isSymLink() && !QFile::exists(dst + "/link"));
    QCOMPARE(readFile(tmp.path() + "/victim"), QByteArray("untouched"));
    QVERIFY(QDir(tmp.path() + "/outside").isEmpty());
    QCOMPARE(QFileInfo(dst + "/sub").symLinkTarget(), tmp.path() + "/outside");
    QCOMPARE(readFile(dst + "/sub1/through.txt"), QByteArray("via a link already in the destination"));
    const QString errors = worker.getLastSetErrors().join('\n');
    QVERIFY2(errors.contains("../evil.txt") && errors.contains(absTarget) && errors.contains("link") &&
                     !errors.contains("sub/through.txt"),
             qPrintable(errors));
    QVERIFY(QFile::exists(src + "/bad.rar"));
}

void TestThreadUnrar::destinationCreatedOrRefused()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/one.rar", {{"a.txt", "A"}}, {}));
    QVERIFY(writeFile(tmp.path() + "/plainfile", "x"));
    ThreadUnrar worker;
    worker.deleteSourceFiles = false;
    Outcome out = runJob(worker, makeJob(1, src, tmp.path() + "/plainfile/below"));
    QCOMPARE(out.code, -1);
    out = runJob(worker, makeJob(2, src, tmp.path() + "/new/deeper/dst"));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(readFile(tmp.path() + "/new/deeper/dst/a.txt"), QByteArray("A"));
}

void TestThreadUnrar::stopAbandonsFileAndReportsMinusSeven()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/long.rar", {{"long.bin", randomBytes(3000000, 9)}},
                        {"-v600k"}));
    const QStringList volumes = fileNames(src);
    QVERIFY(volumes.size() >= 4);

    ThreadUnrar worker;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    QStringList progress;
    connect(
            &worker, &ThreadUnrar::UpdateProgressSignal, &worker,
            [&](const QString& text, quint32) {
                progress << text;
                // Stop as soon as the library moves to the second volume.
                if (text.endsWith(" %") && text != "100 %")
                    worker.stopRequested = true;
            },
            Qt::DirectConnection);
    worker.start();
    worker.addJob(makeJob(8, src, dst));
    QVERIFY(waitForSignals(done, 1, 30000));
    QVERIFY(worker.wait(5000));
    QCOMPARE(done.at(0).at(1).toInt(), -7);
    QCOMPARE(progress.first(), QString(""));
    QCOMPARE(progress.last(), QString("100 %"));
    QVERIFY(!progress.contains("CLEAN"));
    // The half-written file is gone; the volumes stay.
    QVERIFY(!QFile::exists(dst + "/long.bin"));
    QCOMPARE(fileNames(src), volumes);
}

void TestThreadUnrar::removedJobWritesNothingMore_data()
{
    QTest::addColumn<QString>("at");
    QTest::addColumn<bool>("placed");
    // At a volume change the library is inside long.bin; at "CLEAN" the set
    // is placed and its volumes are about to be noted and moved aside.
    QTest::newRow("inside a file") << QString("%") << false;
    QTest::newRow("before the volumes go") << QString("CLEAN") << true;
}

// The job's NZB is deleted while its extraction runs: the delete removes the
// journal, and the worker neither writes it again nor moves anything aside
// beside the working folder; what was not placed yet never is.
void TestThreadUnrar::removedJobWritesNothingMore()
{
    QFETCH(QString, at);
    QFETCH(bool, placed);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/long.rar",
                        {{"a.txt", randomBytes(2000, 3)}, {"long.bin", randomBytes(3000000, 9)}}, {"-v600k"},
                        {"a.txt", "long.bin"}));
    const QStringList volumes = fileNames(src);
    QVERIFY(volumes.size() >= 4);
    const QString journal = JobJournal::pathFor(src);
    QVERIFY(JobJournal::update(src, [](JobJournal&) { return true; }));
    QVERIFY(QFile::exists(journal));

    ThreadUnrar worker;
    UnrarJob job = makeJob(21, src, dst);
    job.journaled = true;
    job.removed = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> removed = job.removed;
    bool deleted = false;
    connect(
            &worker, &ThreadUnrar::UpdateProgressSignal, &worker,
            [&](const QString& text, quint32) {
                if (deleted || !text.endsWith(at) || text == "100 %")
                    return;
                // What the delete does: the flag, then the journal's removal.
                deleted = true;
                *removed = true;
                JobJournal::remove(src);
            },
            Qt::DirectConnection);
    const Outcome out = runJob(worker, job);
    QVERIFY(stopAndJoin(worker));
    QVERIFY(deleted);
    QCOMPARE(out.code, -7);
    QVERIFY2(!QFile::exists(journal), "the journal came back");
    QCOMPARE(QDir(tmp.path()).entryList(QStringList{".gravelwick-*"}, QDir::AllEntries | QDir::Hidden),
             QStringList());
    QCOMPARE(fileNames(src), volumes);
    QCOMPARE(QFile::exists(dst + "/a.txt"), placed);
    QCOMPARE(QFile::exists(dst + "/long.bin"), placed);
    // No staging folder of the job stays in the destination.
    QCOMPARE(QDir(dst).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestThreadUnrar::filesAlreadyInDestinationKept_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("extraction ends") << false;
    QTest::newRow("stopped inside the last file") << true;
}

void TestThreadUnrar::filesAlreadyInDestinationKept()
{
    QFETCH(bool, stop);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QMap<QString, QByteArray> posted = {{"movie.avi", randomBytes(5000, 31)},
                                              {"same.bin", randomBytes(4000, 32)},
                                              {"sub/notes.txt", randomBytes(300, 33)},
                                              {"README", randomBytes(200, 34)},
                                              {"long.bin", randomBytes(3000000, 35)}};
    // long.bin last and over several volumes: a stop lands inside it.
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {"-v600k"},
                        {"movie.avi", "same.bin", "sub", "README", "long.bin"}));
    // The user's own files, under the names the archive uses; same.bin even
    // has the posted file's size.
    const QMap<QString, QByteArray> users = {
            {"movie.avi", "the user's movie"},   {"movie1.avi", "the user's other movie"},
            {"same.bin", randomBytes(4000, 99)}, {"sub/notes.txt", "the user's notes"},
            {"README", "the user's readme"},     {"long.bin", "the user's long file"}};
    for (auto it = users.constBegin(); it != users.constEnd(); ++it)
        QVERIFY(writeFile(dst + "/" + it.key(), it.value()));

    ThreadUnrar worker;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    if (stop) {
        connect(
                &worker, &ThreadUnrar::UpdateProgressSignal, &worker,
                [&](const QString& text, quint32) {
                    if (text.endsWith(" %") && text != "100 %")
                        worker.stopRequested = true;
                },
                Qt::DirectConnection);
    }
    worker.start();
    worker.addJob(makeJob(5, src, dst));
    QVERIFY(waitForSignals(done, 1, 60000));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(done.at(0).at(1).toInt(), stop ? -7 : 0);
    const UnrarJob job = done.at(0).at(0).value<UnrarJob>();

    for (auto it = users.constBegin(); it != users.constEnd(); ++it)
        QCOMPARE(readFile(dst + "/" + it.key()), it.value());
    // The posted files under the clean-up's collision names.
    QMap<QString, QByteArray> placed = {{"movie2.avi", posted.value("movie.avi")},
                                        {"same1.bin", posted.value("same.bin")},
                                        {"sub/notes1.txt", posted.value("sub/notes.txt")},
                                        {"README1.", posted.value("README")}};
    if (!stop)
        placed.insert("long1.bin", posted.value("long.bin"));
    for (auto it = placed.constBegin(); it != placed.constEnd(); ++it)
        QCOMPARE(readFile(dst + "/" + it.key()), it.value());
    // The file a stop abandoned leaves nothing behind, nor does the private folder.
    QVERIFY(QFileInfo::exists(dst + "/long1.bin") == !stop);
    QStringList expectedTop = {"README",     "README1.", "long.bin",  "movie.avi", "movie1.avi",
                               "movie2.avi", "same.bin", "same1.bin", "sub"};
    if (!stop)
        expectedTop << "long1.bin";
    expectedTop.sort();
    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDir::Name),
             expectedTop);
    QCOMPARE(QDir(dst + "/sub").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"notes.txt", "notes1.txt"}));

    QStringList expectedFiles;
    for (const QString& name : placed.keys())
        expectedFiles << QDir(dst).canonicalPath() + "/" + name;
    expectedFiles.sort();
    QStringList listed = job.archiveFiles;
    listed.sort();
    QCOMPARE(listed, expectedFiles);
}

void TestThreadUnrar::jobAfterStartKeptJobBeforeStartDropped()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/one.rar", {{"a.txt", "A"}}, {}));
    ThreadUnrar worker;
    worker.deleteSourceFiles = false;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    worker.addJob(makeJob(10, src, tmp.path() + "/early"));
    worker.start();
    worker.addJob(makeJob(20, src, tmp.path() + "/late"));
    QVERIFY(waitForSignals(done, 1, 30000));
    QTest::qWait(400);
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).value<UnrarJob>().jobId, 20u);
    QCOMPARE(done.at(0).at(1).toInt(), 0);
    QVERIFY(!QFile::exists(tmp.path() + "/early"));
}

// A job still queued when a stop ends the run belongs to that run: the next
// start drops it, while the job queued right after that start is worked.
void TestThreadUnrar::jobLeftByStopNotRunAfterRestart()
{
    QTemporaryDir tmp;
    const QString longSrc = tmp.path() + "/long";
    const QString shortSrc = tmp.path() + "/short";
    QVERIFY(QDir().mkpath(longSrc) && QDir().mkpath(shortSrc));
    QVERIFY(makeArchive(tmp.path() + "/s", longSrc + "/long.rar", {{"long.bin", randomBytes(3000000, 9)}},
                        {"-v600k"}));
    QVERIFY(makeArchive(tmp.path() + "/t", shortSrc + "/one.rar", {{"a.txt", "A"}}, {}));

    ThreadUnrar worker;
    worker.deleteSourceFiles = false;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    connect(
            &worker, &ThreadUnrar::UpdateProgressSignal, &worker,
            [&](const QString& text, quint32 id) {
                if (id == 8 && text.endsWith(" %") && text != "100 %")
                    worker.stopRequested = true;
            },
            Qt::DirectConnection);
    worker.start();
    worker.addJob(makeJob(8, longSrc, tmp.path() + "/d8"));
    worker.addJob(makeJob(9, shortSrc, tmp.path() + "/d9"));  // waits behind job 8
    QVERIFY(waitForSignals(done, 1, 30000));
    QVERIFY(worker.wait(5000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(1).toInt(), -7);

    worker.start();
    worker.addJob(makeJob(10, shortSrc, tmp.path() + "/d10"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 30000);
    QVERIFY(stopAndJoin(worker));
    QCoreApplication::processEvents();
    QCOMPARE(done.size(), 2);
    QCOMPARE(done.at(1).at(0).value<UnrarJob>().jobId, 10u);
    QCOMPARE(done.at(1).at(1).toInt(), 0);
    QVERIFY(!QFile::exists(tmp.path() + "/d9"));
}

void TestThreadUnrar::repairedVolumeThenExtracted()
{
    // A damaged volume is repaired by the PAR2 worker, then the set extracts.
    QTemporaryDir tmp;
    const QString dir = tmp.path() + "/nzb";
    QVERIFY(QDir().mkpath(dir));
    const QByteArray data = randomBytes(200000, 21);
    QVERIFY(makeArchive(tmp.path() + "/s", dir + "/movie.rar", {{"movie.mkv", data}}, {"-v70k"}));
    QProcess par2;
    par2.setWorkingDirectory(dir);
    par2.start("par2", QStringList{"create", "-q", "-q", "-s4096", "-r10", "movie.par2"} + fileNames(dir));
    QVERIFY(par2.waitForFinished(60000) && par2.exitCode() == 0);
    {
        QFile f(dir + "/movie.part2.rar");
        QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(5000));
        QVERIFY(f.write(QByteArray(3000, 'D')) == 3000);
    }

    ThreadParity parity;
    QSignalSpy parityDone(&parity, &ThreadParity::parityDoneSignal);
    parity.start();
    ParityJob pj;
    pj.jobId = 1;
    pj.par2File = dir + "/movie.par2";
    pj.workFolder = dir;
    parity.addJob(pj);
    QVERIFY(waitForSignals(parityDone, 1, 60000));
    parity.requestStop();
    QVERIFY(parity.wait(5000));
    QCOMPARE(parityDone.at(0).at(1).toInt(), 0);

    ThreadUnrar worker;
    const Outcome out = runJob(worker, makeJob(1, dir, tmp.path() + "/dst"));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(readFile(tmp.path() + "/dst/movie.mkv"), data);
}

// What a run killed half-way left, as its journal lists it: files already
// moved in (one under a collision name beside the user's file), a staging
// folder noted with its inode and one noted by name before it was made. The
// run after knows them for its own: the files are replaced, not doubled,
// the staging folders go; the user's file and a folder of the user's that
// only looks like a staging folder stay.
// A destination that fills up during the extraction: the job stops with
// the no-space code, nothing cut short reaches the destination, the volumes
// stay; run again once there is room, it finishes without doubling a file.
void TestThreadUnrar::fullDestinationWaitsForRoom()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(QDir().mkpath(dst));
    SmallFileSystem disk(1024 * 1024, dst);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QMap<QString, QByteArray> posted = {{"a.bin", randomBytes(300000, 51)},
                                              {"big.bin", randomBytes(2000000, 52)},
                                              {"c.bin", randomBytes(100000, 53)}};
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {}, {"a.bin", "big.bin", "c.bin"}));

    ThreadUnrar worker;
    worker.deleteSourceFiles = true;
    UnrarJob job = makeJob(11, src, dst);
    job.journaled = true;
    const Outcome full = runJob(worker, job);
    QCOMPARE(full.code, int(UnrarWorker::NoSpace));
    QCOMPARE(full.job.noSpaceFolder, QDir(dst).canonicalPath());
    QVERIFY2(full.job.errorText.contains("big.bin") && full.job.errorText.contains("No space left on device"),
             qPrintable(full.job.errorText));
    // Only whole files in the destination, nothing hidden left behind.
    for (const QString& name : QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QCOMPARE(readFile(dst + "/" + name), posted.value(name));
    QVERIFY(!QFileInfo::exists(dst + "/big.bin"));
    QVERIFY(QFileInfo::exists(src + "/set.rar"));

    QVERIFY(disk.grow(8 * 1024 * 1024));
    const Outcome again = runJob(worker, job);
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(again.code, 0);
    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"a.bin", "big.bin", "c.bin"}));
    for (auto it = posted.constBegin(); it != posted.constEnd(); ++it)
        QCOMPARE(readFile(dst + "/" + it.key()), it.value());
}

// The job journal's folder (the download folder) full while the
// destination has room: the notes an extraction writes before it makes its
// staging folder or before its files move in cannot be written. The extraction waits for room instead of going
// on unnoted: nothing of it is left in the destination, the volumes stay,
// and the run after room was given back places every file once.
void TestThreadUnrar::fullJournalWaitsForRoom_data()
{
    // Pages left free once the RAR set is in place: none fails the note of
    // the staging folder; two let the small notes through and fail the
    // large one listing every extracted file.
    // Copied: the files reach the destination by copies (as across file
    // systems), and the folder fills while the first one is written: its
    // whole copy cannot be noted, nor can the hidden files of the others.
    // Volumes deletion note: the folder fills once every file is placed,
    // just before the volumes to delete are noted; the set must stay whole
    // and the run after Play replace only what this job placed.
    QTest::addColumn<int>("pagesFree");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<bool>("fullBeforeDeletion");
    QTest::newRow("staging folder note") << 0 << false << false;
    QTest::newRow("extracted files note") << 2 << false << false;
    QTest::newRow("a copy's notes") << 64 << true << false;
    QTest::newRow("volumes deletion note") << 64 << false << true;
}

void TestThreadUnrar::fullJournalWaitsForRoom()
{
    QFETCH(int, pagesFree);
    QFETCH(bool, copied);
    QFETCH(bool, fullBeforeDeletion);
    QTemporaryDir tmp;
    const QString jobs = tmp.path() + "/jobs";
    const QString src = jobs + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(jobs));
    QVERIFY(QDir().mkpath(dst));
    SmallFileSystem disk(2 * 1024 * 1024, jobs);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    QVERIFY(QDir().mkpath(src));
    // Many files with long names: the journal listing them takes several pages.
    QMap<QString, QByteArray> posted;
    for (int i = 0; i < 120; ++i)
        posted.insert(QString("a-file-with-a-rather-long-name-to-fill-the-journal-%1.bin")
                              .arg(i, 3, 10, QChar('0')),
                      randomBytes(200, 60 + i));
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {}));
    const QByteArray volume = readFile(src + "/set.rar");
    QVERIFY(disk.fill(qint64(pagesFree) * 4096));
    auto copies = qScopeGuard([] {
        NoReplaceMove::setCopyStepForTesting({});
        NoReplaceMove::setCopyAlwaysForTesting(false);
    });
    if (copied) {
        NoReplaceMove::setCopyAlwaysForTesting(true);
        NoReplaceMove::setCopyStepForTesting([&disk](const char* step, const QByteArray&) {
            if (qstrcmp(step, "writing") == 0 && disk.freeBytes() > 0)
                disk.fill();
        });
    }

    ThreadUnrar worker;
    auto join = qScopeGuard([&worker] { stopAndJoin(worker); });
    worker.deleteSourceFiles = true;
    UnrarJob job = makeJob(12, src, dst);
    job.journaled = true;
    // The set is extracted and placed ("CLEAN" comes next): the disk fills there.
    QObject filler;
    if (fullBeforeDeletion)
        QObject::connect(
                &worker, &ThreadUnrar::UpdateProgressSignal, &filler,
                [&disk](const QString& text, quint32) {
                    if (text == QLatin1String("CLEAN"))
                        disk.fill();
                },
                Qt::DirectConnection);
    const Outcome full = runJob(worker, job);
    QObject::disconnect(&worker, nullptr, &filler, nullptr);
    QCOMPARE(full.code, int(UnrarWorker::NoSpace));
    QCOMPARE(full.job.noSpaceFolder, jobs);
    QVERIFY2(full.job.errorText.contains(jobs) && full.job.errorText.contains("No space left on device"),
             qPrintable(full.job.errorText));
    if (fullBeforeDeletion) {
        // Placed whole before the note; the set stays whole beside them.
        QCOMPARE(full.progress.filter("CLEAN").size(), 1);
        QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList(posted.keys()));
    } else {
        QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
    QCOMPARE(readFile(src + "/set.rar"), volume);

    NoReplaceMove::setCopyStepForTesting({});
    QVERIFY(disk.grow(8 * 1024 * 1024));
    const Outcome again = runJob(worker, job);
    QCOMPARE(again.code, 0);
    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList(posted.keys()));
    for (auto it = posted.constBegin(); it != posted.constEnd(); ++it)
        QCOMPARE(readFile(dst + "/" + it.key()), it.value());
    QVERIFY(!QFileInfo::exists(src + "/set.rar"));
}

void TestThreadUnrar::unreadableJournalWaitsForPlay_data()
{
    // When the journal stops being readable: from the start (the staging
    // folder cannot be noted), while the first copy is written (its whole
    // copy cannot be noted), or once every file is placed (the volumes to
    // delete cannot be noted).
    QTest::addColumn<QString>("from");
    QTest::newRow("staging folder note") << "start";
    QTest::newRow("a copy's notes") << "copy";
    QTest::newRow("volumes deletion note") << "placed";
}

// A journal that cannot be read stops the extraction where a full journal
// folder does: never written afresh, nothing placed unnoted, the set whole;
// the run after Play, the journal readable again, places every file once.
void TestThreadUnrar::unreadableJournalWaitsForPlay()
{
    QFETCH(QString, from);
    QTemporaryDir tmp;
    const QString jobs = tmp.path() + "/jobs";
    const QString src = jobs + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(QDir().mkpath(dst));
    const QMap<QString, QByteArray> posted = {{"a.bin", randomBytes(5000, 71)},
                                              {"b.bin", randomBytes(4000, 72)}};
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {}));
    const QByteArray volume = readFile(src + "/set.rar");
    // What an earlier stage noted stays.
    QVERIFY(JobJournal::update(src, [](JobJournal& journal) {
        journal.stage = JobJournal::Stage::Par2Done;
        journal.vouched = true;
        return true;
    }));
    const QString journalPath = JobJournal::pathFor(src);
    std::atomic<bool> failing{from == "start"};
    JobJournal::setReadFault([&failing, journalPath](const QString& path, JobJournal::ReadStep) {
        return failing && path == journalPath ? EIO : 0;
    });
    auto restore = qScopeGuard([] {
        JobJournal::setReadFault({});
        NoReplaceMove::setCopyStepForTesting({});
        NoReplaceMove::setCopyAlwaysForTesting(false);
    });
    if (from == "copy") {
        NoReplaceMove::setCopyAlwaysForTesting(true);
        NoReplaceMove::setCopyStepForTesting([&failing](const char* step, const QByteArray&) {
            if (qstrcmp(step, "writing") == 0)
                failing = true;
        });
    }

    ThreadUnrar worker;
    auto join = qScopeGuard([&worker] { stopAndJoin(worker); });
    worker.deleteSourceFiles = true;
    UnrarJob job = makeJob(13, src, dst);
    job.journaled = true;
    QObject breaker;
    if (from == "placed")
        QObject::connect(
                &worker, &ThreadUnrar::UpdateProgressSignal, &breaker,
                [&failing](const QString& text, quint32) {
                    if (text == QLatin1String("CLEAN"))
                        failing = true;
                },
                Qt::DirectConnection);
    const Outcome held = runJob(worker, job);
    QObject::disconnect(&worker, nullptr, &breaker, nullptr);
    QCOMPARE(held.code, int(UnrarWorker::NoSpace));
    QCOMPARE(held.job.noSpaceFolder, jobs);
    QVERIFY2(held.job.errorText.contains(journalPath) && held.job.errorText.contains(strerror(EIO)),
             qPrintable(held.job.errorText));
    const QStringList inDst =
            QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(inDst, from == "placed" ? QStringList(posted.keys()) : QStringList());
    QCOMPARE(readFile(src + "/set.rar"), volume);

    failing = false;
    NoReplaceMove::setCopyStepForTesting({});
    const Outcome again = runJob(worker, job);
    QCOMPARE(again.code, 0);
    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList(posted.keys()));
    for (auto it = posted.constBegin(); it != posted.constEnd(); ++it)
        QCOMPARE(readFile(dst + "/" + it.key()), it.value());
    JobJournal journal;
    QVERIFY(journal.load(src));
    QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
    QVERIFY(journal.vouched);
}

void TestThreadUnrar::interruptedRunLeftoversRecognised()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QMap<QString, QByteArray> posted = {{"a.bin", randomBytes(5000, 41)},
                                              {"b.bin", randomBytes(4000, 42)}};
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {}));
    QVERIFY(writeFile(dst + "/a.bin", "the user's a"));
    QVERIFY(writeFile(dst + "/a1.bin", posted.value("a.bin")));
    QVERIFY(writeFile(dst + "/b.bin", posted.value("b.bin").left(100)));  // cut short by the kill
    const QString noted = dst + "/.gravelwick-extract-0a1b2c";
    const QString named = dst + "/.gravelwick-extract-3d4e5f";
    const QString users = dst + "/.gravelwick-extract-mine";
    QVERIFY(writeFile(noted + "/a.bin", "half"));
    QVERIFY(QDir().mkpath(named));
    QVERIFY(writeFile(users + "/keep.txt", "the user's"));

    JobJournal journal;
    journal.load(src);
    journal.stage = JobJournal::Stage::Par2Done;
    JobJournal::Entry entry;
    for (const QString& own : QStringList{dst + "/a1.bin", dst + "/b.bin"}) {
        QVERIFY(JobJournal::identify(own, &entry));
        journal.owned << entry;
    }
    QVERIFY(JobJournal::identify(noted, &entry));
    journal.staging << entry;
    entry = JobJournal::Entry();
    entry.path = named;
    journal.staging << entry;
    QVERIFY(journal.save());

    ThreadUnrar worker;
    worker.deleteSourceFiles = false;
    UnrarJob job = makeJob(9, src, dst);
    job.journaled = true;
    const Outcome out = runJob(worker, job);
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);

    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{".gravelwick-extract-mine", "a.bin", "a1.bin", "b.bin"}));
    QCOMPARE(readFile(dst + "/a.bin"), QByteArray("the user's a"));
    QCOMPARE(readFile(dst + "/a1.bin"), posted.value("a.bin"));
    QCOMPARE(readFile(dst + "/b.bin"), posted.value("b.bin"));
    QCOMPARE(readFile(users + "/keep.txt"), QByteArray("the user's"));

    QVERIFY(journal.load(src));
    QVERIFY(journal.staging.isEmpty());
    QStringList placed = journal.placed;
    placed.sort();
    const QString canonical = QDir(dst).canonicalPath();
    QCOMPARE(placed, (QStringList{canonical + "/a1.bin", canonical + "/b.bin"}));
    // The stage the chain wrote is kept.
    QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
}

// Two sets of one run that hold a file of the same name give two files: only
// a file from an interrupted run is replaced, never one this run placed.
void TestThreadUnrar::sameNameInTwoSetsOfOneRunKeepsBoth()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray first = randomBytes(3000, 51);
    const QByteArray second = randomBytes(2000, 52);
    QVERIFY(makeArchive(tmp.path() + "/sa", src + "/a.rar", {{"same.bin", first}}, {}));
    QVERIFY(makeArchive(tmp.path() + "/sb", src + "/b.rar", {{"same.bin", second}}, {}));
    ThreadUnrar worker;
    UnrarJob job = makeJob(5, src, dst);
    job.journaled = true;
    const Outcome out = runJob(worker, job);
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);
    QCOMPARE(fileNames(dst), (QStringList{"same.bin", "same1.bin"}));
    QCOMPARE(readFile(dst + "/same.bin"), first);
    QCOMPARE(readFile(dst + "/same1.bin"), second);
}

// A run that ended (no room, a kill) after one set was extracted and its
// volumes deleted: the next run's set with a file of the same name gets a
// name of its own; the first set's file is all that is left of that set.
void TestThreadUnrar::setFinishedBeforeARestartIsNeverReplaced()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray first = randomBytes(3000, 53);
    const QByteArray second = randomBytes(2000, 54);
    QVERIFY(makeArchive(tmp.path() + "/sa", src + "/a.rar", {{"same.bin", first}}, {}));
    {
        ThreadUnrar worker;
        UnrarJob job = makeJob(6, src, dst);
        job.journaled = true;
        QCOMPARE(runJob(worker, job).code, 0);
        QVERIFY(stopAndJoin(worker));
    }
    QCOMPARE(fileNames(src), QStringList{});
    QCOMPARE(readFile(dst + "/same.bin"), first);

    // The set that waited for room, extracted by the next run.
    QVERIFY(makeArchive(tmp.path() + "/sb", src + "/b.rar", {{"same.bin", second}}, {}));
    ThreadUnrar worker;
    UnrarJob job = makeJob(6, src, dst);
    job.journaled = true;
    QCOMPARE(runJob(worker, job).code, 0);
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(fileNames(dst), (QStringList{"same.bin", "same1.bin"}));
    QCOMPARE(readFile(dst + "/same.bin"), first);
    QCOMPARE(readFile(dst + "/same1.bin"), second);
}

void TestThreadUnrar::killedWhileDeletingVolumes_data()
{
    // Volumes of the extracted set deleted before the kill; userFile: a file
    // of the user's appeared at the first deleted volume's name since (it is
    // kept, and taken for a set that cannot be read).
    QTest::addColumn<QStringList>("deleted");
    QTest::addColumn<bool>("userFile");
    QTest::addColumn<int>("code");
    const int extracted = UnrarWorker::Extracted;
    QTest::newRow("none yet") << QStringList{} << false << extracted;
    QTest::newRow("first") << QStringList{"set.part1.rar"} << false << extracted;
    QTest::newRow("all but the last") << QStringList{"set.part1.rar", "set.part2.rar"} << false << extracted;
    QTest::newRow("all") << QStringList{"set.part1.rar", "set.part2.rar", "set.part3.rar"} << false
                         << extracted;
    QTest::newRow("a new file at a deleted name")
            << QStringList{"set.part1.rar"} << true << int(UnrarWorker::ListFailed);
}

// Killed while it deleted the volumes of a set it had extracted: the run
// after deletes what is left of them (the very files, never a new one at
// their names) and reports the set extracted, without a second copy.
void TestThreadUnrar::killedWhileDeletingVolumes()
{
    QFETCH(QStringList, deleted);
    QFETCH(bool, userFile);
    QFETCH(int, code);
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QByteArray payload = randomBytes(60000, 61);
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", {{"movie.bin", payload}}, {"-v24k"}));
    const QStringList volumes{"set.part1.rar", "set.part2.rar", "set.part3.rar"};
    QCOMPARE(fileNames(src), volumes);

    // The killed run: extracted and placed, volumes noted, some deleted.
    ThreadUnrar first;
    first.deleteSourceFiles = false;
    UnrarJob job = makeJob(3, src, dst);
    job.journaled = true;
    QCOMPARE(runJob(first, job).code, 0);
    QVERIFY(stopAndJoin(first));
    QVERIFY(JobJournal::update(src, [&](JobJournal& journal) {
        for (const QString& name : volumes) {
            JobJournal::Entry entry;
            if (!JobJournal::identify(src + "/" + name, &entry))
                return false;
            journal.extractedVolumes << entry;
        }
        return true;
    }));
    for (const QString& name : deleted)
        QVERIFY(QFile::remove(src + "/" + name));
    // Made right after the deletion: it often gets a deleted inode number.
    if (userFile)
        QVERIFY(writeFile(src + "/" + deleted.first(), "the user's"));

    ThreadUnrar again;
    again.deleteSourceFiles = true;
    const Outcome out = runJob(again, job);
    QVERIFY(stopAndJoin(again));
    QCOMPARE(out.code, code);
    QCOMPARE(fileNames(dst), QStringList{"movie.bin"});
    QCOMPARE(readFile(dst + "/movie.bin"), payload);
    QCOMPARE(fileNames(src), userFile ? QStringList{deleted.first()} : QStringList{});
    if (userFile)
        QCOMPARE(readFile(src + "/" + deleted.first()), QByteArray("the user's"));
    if (code == UnrarWorker::Extracted)
        QCOMPARE(out.job.archiveFiles, QStringList{QDir(dst).canonicalPath() + "/movie.bin"});
}

void TestThreadUnrar::cleanup()
{
    NoReplaceMove::setCopyAlwaysForTesting(false);
}

// A destination on another file system (forced): what a run killed while it
// copied left, written down as its copies note it: a copy whole but not yet
// renamed (a.bin, whose name the user's file holds), one renamed whose source
// was not yet removed (b.bin), one named only, half-written. The run after
// removes the hidden files it knows, replaces its own b.bin and places a.bin
// under its collision name beside the user's file, as the first run would
// have; a hidden file of the user's that looks like a copy stays.
void TestThreadUnrar::copiesAcrossFileSystemsAfterAKill()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    QVERIFY(QDir().mkpath(src));
    const QMap<QString, QByteArray> posted = {{"a.bin", randomBytes(6000, 61)},
                                              {"b.bin", randomBytes(7000, 62)}};
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {}));
    QVERIFY(writeFile(dst + "/a.bin", "the user's a"));
    QVERIFY(writeFile(dst + "/.gwpart-mine", "the user's"));

    JobJournal journal;
    journal.load(src);
    journal.stage = JobJournal::Stage::Par2Done;
    QVERIFY(journal.save());
    CopyRecord killed(src);
    killed.creating(dst + "/.gwpart-aa");
    QVERIFY(writeFile(dst + "/.gwpart-aa", posted.value("a.bin")));
    killed.whole(dst + "/.gwpart-aa");
    killed.creating(dst + "/.gwpart-bb");
    QVERIFY(writeFile(dst + "/.gwpart-bb", posted.value("b.bin")));
    killed.whole(dst + "/.gwpart-bb");
    QVERIFY(QFile::rename(dst + "/.gwpart-bb", dst + "/b.bin"));
    killed.creating(dst + "/.gwpart-cc");
    QVERIFY(writeFile(dst + "/.gwpart-cc", posted.value("a.bin").left(10)));
    QVERIFY(journal.load(src));
    QCOMPARE(journal.copying.size(), 3);

    NoReplaceMove::setCopyAlwaysForTesting(true);
    ThreadUnrar worker;
    UnrarJob job = makeJob(4, src, dst);
    job.journaled = true;
    const Outcome out = runJob(worker, job);
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(out.code, 0);

    QCOMPARE(QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{".gwpart-mine", "a.bin", "a1.bin", "b.bin"}));
    QCOMPARE(readFile(dst + "/a.bin"), QByteArray("the user's a"));
    QCOMPARE(readFile(dst + "/a1.bin"), posted.value("a.bin"));
    QCOMPARE(readFile(dst + "/b.bin"), posted.value("b.bin"));
    QCOMPARE(readFile(dst + "/.gwpart-mine"), QByteArray("the user's"));
    const QString canonical = QDir(dst).canonicalPath();
    QStringList placed = out.job.archiveFiles;
    placed.sort();
    QCOMPARE(placed, (QStringList{canonical + "/a1.bin", canonical + "/b.bin"}));

    QVERIFY(journal.load(src));
    QVERIFY(journal.copying.isEmpty());
    QVERIFY(journal.staging.isEmpty());
    for (const char* name : {"a1.bin", "b.bin"}) {
        JobJournal::Entry entry;
        QVERIFY(JobJournal::identify(dst + "/" + QString(name), &entry));
        QVERIFY2(journal.owns(entry), name);
    }
    QCOMPARE(int(journal.stage), int(JobJournal::Stage::Par2Done));
}

// Links of the user's in the destination, under names the archive uses:
// the entries are extracted beside them, and nothing goes through a link.
void TestThreadUnrar::usersLinksInDestinationKept()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + "/src";
    const QString dst = tmp.path() + "/dst";
    const QString outside = tmp.path() + "/outside";
    QVERIFY(QDir().mkpath(src));
    QVERIFY(QDir().mkpath(dst));
    QVERIFY(QDir().mkpath(outside));
    const QMap<QString, QByteArray> posted = {{"movie.avi", randomBytes(5000, 41)},
                                              {"extras/notes.txt", randomBytes(300, 42)}};
    QVERIFY(makeArchive(tmp.path() + "/s", src + "/set.rar", posted, {}, {"movie.avi", "extras"}));
    // A folder link and a dangling file link, both pointing out of the destination.
    QVERIFY(QFile::link(outside, dst + "/extras"));
    QVERIFY(QFile::link(outside + "/movie.avi", dst + "/movie.avi"));

    ThreadUnrar worker;
    const Outcome o = runJob(worker, makeJob(3, src, dst));
    QVERIFY(stopAndJoin(worker));
    QCOMPARE(o.code, 0);
    QVERIFY(worker.getLastSetErrors().isEmpty());
    QCOMPARE(QFileInfo(dst + "/extras").symLinkTarget(), outside);
    QCOMPARE(QFileInfo(dst + "/movie.avi").symLinkTarget(), outside + "/movie.avi");
    QVERIFY(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QCOMPARE(readFile(dst + "/movie1.avi"), posted.value("movie.avi"));
    QCOMPARE(readFile(dst + "/extras1/notes.txt"), posted.value("extras/notes.txt"));
}

QTEST_GUILESS_MAIN(TestThreadUnrar)
#include "tst_threadunrar.moc"
