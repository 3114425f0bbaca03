// Extraction while downloading against what a download may bring: a process
// killed mid-run, folders that only carry the name of its private ones (an
// archive's, a user's), and encrypted sets read with a wrong or no password.
#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "EarlyExtractStage.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/UnrarJob.h"
#include "engine/UnrarWorker.h"
#include "platform/DeferredRemoval.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/ThreadUnrar.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

// What rar packed, by path inside the set, and the volumes it wrote.
struct Set
{
    QMap<QString, QByteArray> files;
    QStringList volumes;  // names, in volume order
    QString folder;       // where rar wrote them
};

// The files of stage (paths relative to it) packed into volumes of 64 KiB,
// stored or compressed; the volumes go to folder/made.
bool makeSet(const QString& folder, const QMap<QString, QByteArray>& files, bool compressed, Set* set,
             const QStringList& switches = {})
{
    const QString stage = folder + "/stage";
    set->folder = folder + "/made";
    set->files = files;
    if (!QDir().mkpath(stage) || !QDir().mkpath(set->folder))
        return false;
    QStringList names;
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        const QString path = stage + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeFile(path, it.value()))
            return false;
        names << it.key();
    }
    QString output;
    QStringList arguments{"a", "-idq", compressed ? "-m3" : "-m0", "-v64k"};
    arguments << switches << set->folder + "/set.rar";
    if (!runRar(arguments + names, stage, &output)) {
        qWarning() << "rar failed:" << output;
        return false;
    }
    set->volumes = QDir(set->folder).entryList({"set.part*.rar"}, QDir::Files, QDir::Name);
    return set->volumes.size() >= 3;
}

// A payload that fills a few volumes: stored, random bytes (unpacked by
// copies); packed, two bits of chance a byte (the library reads it).
QByteArray payload(bool compressed)
{
    QByteArray bytes = randomBytes(compressed ? 1024 * 1024 : 200 * 1024 + 321, 41);
    if (compressed) {
        for (char& c : bytes)
            c = char('a' + (c & 3));
    }
    return bytes;
}

// Every file below folder, by path relative to it.
QMap<QString, QByteArray> treeOf(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// The child of the kill test: offers the volumes of folder named on its
// command line as the decoders would, says "waiting" once its early run
// waits for the next one, and waits to be killed.
int runUntilKilled(const QString& work, const QStringList& volumes)
{
    RarEarlyExtractor early;
    for (const QString& volume : volumes)
        early.volumeReady(work, work + "/" + volume, QString());
    QElapsedTimer timer;
    timer.start();
    while (early.waitingFor(work).isEmpty() || !early.isSettled(work)) {
        if (timer.elapsed() > 30000)
            return 2;
        QThread::msleep(10);
    }
    std::printf("waiting\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 3;
}

}  // namespace

class TestRarEarlyHostile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void killedRunIsNeverPlaced_data();
    void killedRunIsNeverPlaced();
    void foldersOnlyNamedLikeOursStay_data();
    void foldersOnlyNamedLikeOursStay();
    void passwordsWhileDownloading_data();
    void passwordsWhileDownloading();

private:
    QTemporaryDir programDir;
};

void TestRarEarlyHostile::initTestCase()
{
    QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    qRegisterMetaType<UnrarJob>("UnrarJob");
    AppConfiguration::getInstance()->setAlwaysKeepUnrarFiles(false);
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
}

void TestRarEarlyHostile::killedRunIsNeverPlaced_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("downloadGoesOn");  // more volumes arrive after the start
    QTest::newRow("stored set, at its stage") << false << false;
    QTest::newRow("packed set, at its stage") << true << false;
    QTest::newRow("stored set, the download goes on") << false << true;
    QTest::newRow("packed set, the download goes on") << true << true;
}

// A process killed while its early run waited for a volume leaves that run's
// folder, half an output in it. The next start never places any of it: the
// set is extracted whole, once, and the folder goes, whether the set's stage
// comes at once or the download goes on first.
void TestRarEarlyHostile::killedRunIsNeverPlaced()
{
    QFETCH(bool, compressed);
    QFETCH(bool, downloadGoesOn);
    QTemporaryDir tmp;
    Set set;
    QVERIFY(makeSet(tmp.path(), {{"payload.bin", payload(compressed)}, {"notes.txt", "notes\n"}}, compressed,
                    &set));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    for (const QString& volume : set.volumes.mid(0, 2))
        QVERIFY(QFile::copy(set.folder + "/" + volume, work + "/" + volume));

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--early-run-until-killed", work, set.volumes.at(0), set.volumes.at(1)});
    QVERIFY(child.waitForStarted(10000));
    QByteArray said;
    QElapsedTimer timer;
    timer.start();
    while (!said.contains("waiting") && child.state() == QProcess::Running && timer.elapsed() < 30000) {
        child.waitForReadyRead(200);
        said += child.readAllStandardOutput();
    }
    QVERIFY2(said.contains("waiting"), said.constData());
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    const QStringList left = earlyFolders(work);
    QCOMPARE(left.size(), 1);
    QVERIFY(!treeOf(work + "/" + left.first() + "/files").isEmpty());

    // The next start.
    auto early = std::make_shared<RarEarlyExtractor>();
    for (const QString& volume : set.volumes.mid(2))
        QVERIFY(QFile::copy(set.folder + "/" + volume, work + "/" + volume));
    if (downloadGoesOn) {
        for (const QString& volume : set.volumes.mid(2))
            early->volumeReady(work, work + "/" + volume, QString());
        QVERIFY(!earlyFolders(work).contains(left.first()));
    }
    const QString destination = tmp.path() + "/dest";
    QCOMPARE(extractStage(early, work, destination).code, 0);
    QCOMPARE(treeOf(destination), set.files);
    QCOMPARE(earlyFolders(work), QStringList());
}

void TestRarEarlyHostile::foldersOnlyNamedLikeOursStay_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("intoWorkingFolder");
    QTest::newRow("stored set, extracted into its working folder") << false << true;
    QTest::newRow("packed set, extracted into its working folder") << true << true;
    QTest::newRow("stored set, extracted elsewhere") << false << false;
}

// A folder whose name only looks like an early folder's is the user's: one
// the set holds and the stage places in the working folder (where a download
// without a destination of its own is extracted), and one already there when
// the download began. Neither the stage nor the clean-up's end (which
// forgets the folder's early runs), nor a later download into that folder,
// removes them.
void TestRarEarlyHostile::foldersOnlyNamedLikeOursStay()
{
    QFETCH(bool, compressed);
    QFETCH(bool, intoWorkingFolder);
    QTemporaryDir tmp;
    const QString packed = QString(RarEarlyExtractor::kFolderPrefix) + "0123456789abcdef";
    Set set;
    QVERIFY(makeSet(tmp.path(),
                    {{"payload.bin", payload(compressed)},
                     {packed + "/files/mine.txt", "kept by the set\n"},
                     {packed + "/volumes/other.txt", "also kept\n"}},
                    compressed, &set));
    const QString work = tmp.path() + "/work";
    const QString users = QString(RarEarlyExtractor::kFolderPrefix) + "fedcba9876543210";
    QVERIFY(QDir().mkpath(work + "/" + users + "/files"));
    QVERIFY(writeFile(work + "/" + users + "/files/own.txt", "the user's\n"));

    auto early = std::make_shared<RarEarlyExtractor>();
    for (const QString& volume : set.volumes) {
        QVERIFY(QFile::copy(set.folder + "/" + volume, work + "/" + volume));
        early->volumeReady(work, work + "/" + volume, QString());
    }
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    const QString destination = intoWorkingFolder ? work : tmp.path() + "/dest";
    QCOMPARE(extractStage(early, work, destination).code, 0);
    // The clean-up's end, then a later download into the same folder.
    early->forget(work);
    QVERIFY(QFile::copy(set.folder + "/" + set.volumes.first(), work + "/late.part1.rar"));
    early->volumeReady(work, work + "/late.part1.rar", QString());
    QVERIFY(waitUntil([&] { return early->isSettled(work); }));
    early->forget(work);

    QMap<QString, QByteArray> placed = treeOf(destination);
    if (intoWorkingFolder) {
        // Beside the set's files: the volumes and the user's folder.
        for (auto it = placed.begin(); it != placed.end();)
            it = it.key().endsWith(".rar") || it.key().startsWith(users + "/") ? placed.erase(it)
                                                                               : std::next(it);
    }
    QCOMPARE(placed, set.files);
    QCOMPARE(treeOf(work + "/" + users), (QMap<QString, QByteArray>{{"files/own.txt", "the user's\n"}}));
}

void TestRarEarlyHostile::passwordsWhileDownloading_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("namesEncrypted");
    QTest::addColumn<QString>("downloading");  // the password the decoders give
    QTest::addColumn<QString>("atStage");      // the one the stage extracts with
    QTest::addColumn<int>("code");
    QTest::newRow("stored, the right password") << false << false << "secret"
                                                << "secret" << 0;
    QTest::newRow("packed, the right password") << true << false << "secret"
                                                << "secret" << 0;
    QTest::newRow("stored, wrong, then the right one") << false << false << "wrong"
                                                       << "secret" << 0;
    QTest::newRow("packed, wrong, then the right one") << true << false << "wrong"
                                                       << "secret" << 0;
    QTest::newRow("packed, names too, wrong, then the right one") << true << true << "wrong"
                                                                  << "secret" << 0;
    QTest::newRow("stored, wrong throughout") << false << false << "wrong"
                                              << "wrong" << int(UnrarWorker::FilesFailed);
    QTest::newRow("packed, none given") << true << false << ""
                                        << "" << int(UnrarWorker::PasswordNeeded);
    QTest::newRow("packed, names too, none given") << true << true << ""
                                                   << "" << int(UnrarWorker::PasswordNeeded);
}

// An encrypted set read while it downloads, with the password the download
// had then: only what the right one unpacks whole is kept for the stage;
// what a wrong or missing one gives is never kept, never placed, and the
// stage's outcome is that of its own password.
void TestRarEarlyHostile::passwordsWhileDownloading()
{
    QFETCH(bool, compressed);
    QFETCH(bool, namesEncrypted);
    QFETCH(QString, downloading);
    QFETCH(QString, atStage);
    QFETCH(int, code);
    QTemporaryDir tmp;
    Set set;
    QVERIFY(makeSet(tmp.path(), {{"payload.bin", payload(compressed)}, {"notes.txt", "notes\n"}}, compressed,
                    &set, {(namesEncrypted ? "-hp" : "-p") + QString("secret")}));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    auto early = std::make_shared<RarEarlyExtractor>();
    for (const QString& volume : set.volumes) {
        QVERIFY(QFile::copy(set.folder + "/" + volume, work + "/" + volume));
        early->volumeReady(work, work + "/" + volume, downloading);
    }
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    const QStringList runs = earlyFolders(work);
    QCOMPARE(runs.size(), 1);
    const QMap<QString, QByteArray> kept = treeOf(work + "/" + runs.first() + "/files");
    const QMap<QString, QByteArray> none;
    QCOMPARE(kept, downloading == "secret" ? set.files : none);

    const QString destination = tmp.path() + "/dest";
    QCOMPARE(extractStage(early, work, destination, atStage).code, code);
    QCOMPARE(treeOf(destination), code == 0 ? set.files : none);
    QCOMPARE(earlyFolders(work), QStringList());
}

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], "--early-run-until-killed") == 0) {
        QCoreApplication app(argc, argv);
        QStringList volumes;
        for (int i = 3; i < argc; ++i)
            volumes << QString::fromLocal8Bit(argv[i]);
        return runUntilKilled(QString::fromLocal8Bit(argv[2]), volumes);
    }
    QCoreApplication app(argc, argv);
    TestRarEarlyHostile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_rarearlyhostile.moc"
