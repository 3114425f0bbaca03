// Extraction while downloading: RAR sets made by rar at test time, their
// volumes handed over as the decoders would, then the RAR worker's stage
// taking the early output, or extracting again when it cannot be trusted.
#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "EarlyExtractStage.h"
#include "SmallFileSystem.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ParityJob.h"
#include "engine/RecordFile.h"
#include "engine/ReservationGuard.h"
#include "postprocess/EngineWorkers.h"
#include "postprocess/Par2LiveVerifier.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/ThreadFileDecoder.h"
#include "postprocess/ThreadParity.h"
#include "postprocess/ThreadUnrar.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

struct Release
{
    QMap<QString, QByteArray> files;  // what the set holds
    QStringList volumes;              // names, in volume order
    QString folder;                   // where rar wrote them
};

// payload.bin and notes.txt stored by rar into volumes of 64 KiB; when
// compressed, a payload that packs well, compressed (the library reads it).
bool makeRelease(const QString& folder, const QString& name, bool oldStyle, Release* release,
                 bool compressed = false)
{
    const QString stage = folder + "/stage";
    release->folder = folder + "/made";
    QByteArray payload = randomBytes(5 * 65536 + 1234, 77);
    if (compressed) {
        // Two bits of chance a byte: about a quarter of its size packed.
        const QByteArray noise = randomBytes(4 * payload.size(), 78);
        payload.resize(noise.size());
        for (int i = 0; i < noise.size(); ++i)
            payload[i] = char('a' + (noise[i] & 3));
    }
    release->files = {{"payload.bin", payload}, {"notes.txt", "release notes\n"}};
    if (!QDir().mkpath(stage) || !QDir().mkpath(release->folder))
        return false;
    // Times and modes of their own, which extraction gives back.
    const QDateTime stamp(QDate(2020, 5, 1), QTime(12, 34, 56), Qt::UTC);
    for (auto it = release->files.constBegin(); it != release->files.constEnd(); ++it) {
        QFile f(stage + "/" + it.key());
        if (!writeFile(f.fileName(), it.value()) || !f.open(QIODevice::ReadWrite) ||
            !f.setFileTime(stamp, QFileDevice::FileModificationTime) ||
            !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup))
            return false;
    }
    QString output;
    if (!runRar({"a", "-idq", compressed ? "-m3" : "-m0", "-ep1", "-v64k",
                 release->folder + "/" + name + ".rar", "payload.bin", "notes.txt"},
                stage, &output)) {
        qWarning() << "rar failed:" << output;
        return false;
    }
    if (oldStyle) {
        const QStringList paths = renameToOldStyleVolumes(release->folder, name);
        for (const QString& path : paths)
            release->volumes << QFileInfo(path).fileName();
    } else {
        release->volumes = QDir(release->folder).entryList({name + ".part*.rar"}, QDir::Files, QDir::Name);
    }
    return release->volumes.size() >= 5;
}

// Puts a volume into the working folder as a decoder writes it, then says so.
bool arrive(RarEarlyExtractor& early, const Release& release, const QString& work, const QString& volume,
            bool announce = true)
{
    const QByteArray data = readFile(release.folder + "/" + volume);
    if (data.isEmpty() || !writeFile(work + "/" + volume, data))
        return false;
    if (announce)
        early.volumeReady(work, work + "/" + volume, QString());
    return true;
}

quint64 inodeOf(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// The inodes of the files an early run wrote, by name. Each is pinned by a
// link of its own in pins, so that its number is never given to a new file.
QMap<QString, quint64> earlyInodes(const QString& work, const QString& pins)
{
    QMap<QString, quint64> inodes;
    QDir().mkpath(pins);
    const QStringList runs = QDir(work).entryList({QString(RarEarlyExtractor::kFolderPrefix) + "*"},
                                                  QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& run : runs) {
        const QString files = work + "/" + run + "/files";
        for (const QString& name : QDir(files).entryList(QDir::Files | QDir::Hidden)) {
            const QString path = files + "/" + name;
            if (::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(pins + "/" + name).constData()) == 0)
                inodes.insert(name, inodeOf(path));
        }
    }
    return inodes;
}

using Outcome = EarlyStageOutcome;

QMap<QString, QByteArray> filesIn(const QString& folder)
{
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, readFile(folder + "/" + name));
    return files;
}

}  // namespace

class TestRarEarlyExtract : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void earlyOutputIsTheStageOutput_data();
    void earlyOutputIsTheStageOutput();
    void changedVolumeMakesTheStageExtractAgain_data();
    void changedVolumeMakesTheStageExtractAgain();
    void missingVolumeWaitsAndUnannouncedOneIsNeverRead();
    void downloadRemovedBeforeItsStageLeavesNothingKept();
    void droppedDownloadsRunsEndAndTheirFoldersGo_data();
    void droppedDownloadsRunsEndAndTheirFoldersGo();
    void repairedVolumeStartsNothingWhereNoneWasOffered();
    void decodedPostsExtractEarlyOrAfterRepair_data();
    void decodedPostsExtractEarlyOrAfterRepair();
    void placementNotesFilesAndVolumesTogether_data();
    void placementNotesFilesAndVolumesTogether();
    void noRoomInTheWorkingFolderLeavesTheSetToTheStage_data();
    void noRoomInTheWorkingFolderLeavesTheSetToTheStage();
    void playTriesTheSetAgain_data();
    void playTriesTheSetAgain();
    void playInTheEngineTriesTheSetAgain();

private:
    QTemporaryDir programDir;
};

void TestRarEarlyExtract::initTestCase()
{
    QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
    qRegisterMetaType<UnrarJob>("UnrarJob");
    qRegisterMetaType<ParityJob>("ParityJob");
}

void TestRarEarlyExtract::init()
{
    AppConfiguration::getInstance()->setAlwaysKeepUnrarFiles(false);
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
}

void TestRarEarlyExtract::earlyOutputIsTheStageOutput_data()
{
    QTest::addColumn<bool>("oldStyle");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("laterInCapitals");  // posted as SHOW.PART2.RAR or SHOW.R00
    QTest::newRow("new-style names, in order") << false << false << false << false;
    QTest::newRow("new-style names, last volume first") << false << true << false << false;
    QTest::newRow("old-style names, in order") << true << false << false << false;
    QTest::newRow("new-style names, later ones in capitals") << false << false << false << true;
    QTest::newRow("new-style names, later ones in capitals, compressed") << false << false << true << true;
    QTest::newRow("old-style names, later ones in capitals, compressed") << true << false << true << true;
    QTest::newRow("new-style names, later ones in capitals, compressed, last volume first")
            << false << true << true << true;
}

// The stage only moves the early output in (the very files, by their inodes),
// with the same files and texts as a set extracted at the stage.
void TestRarEarlyExtract::earlyOutputIsTheStageOutput()
{
    QFETCH(bool, oldStyle);
    QFETCH(bool, reversed);
    QFETCH(bool, compressed);
    QFETCH(bool, laterInCapitals);
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", oldStyle, &release, compressed));
    if (laterInCapitals) {
        for (int i = 1; i < release.volumes.size(); ++i) {
            const QString upper = release.volumes.at(i).toUpper();
            QVERIFY(QFile::rename(release.folder + "/" + release.volumes.at(i),
                                  release.folder + "/" + upper));
            release.volumes[i] = upper;
        }
    }

    // The same set extracted the usual way, for its texts.
    const QString plainWork = tmp.path() + "/plain";
    QVERIFY(QDir().mkpath(plainWork));
    for (const QString& volume : release.volumes)
        QVERIFY(QFile::copy(release.folder + "/" + volume, plainWork + "/" + volume));
    const Outcome plain = extractStage(nullptr, plainWork, tmp.path() + "/plain-dest");
    QCOMPARE(plain.code, 0);

    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    auto early = std::make_shared<RarEarlyExtractor>();
    QStringList order = release.volumes;
    if (reversed)
        std::reverse(order.begin(), order.end());
    for (const QString& volume : order)
        QVERIFY(arrive(*early, release, work, volume));
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    const QMap<QString, quint64> made = earlyInodes(work, tmp.path() + "/pins");
    QCOMPARE(made.keys(), release.files.keys());

    const QString destination = tmp.path() + "/dest";
    const Outcome out = extractStage(early, work, destination);
    QCOMPARE(out.code, 0);
    QCOMPARE(out.progress, plain.progress);
    QCOMPARE(filesIn(destination), release.files);
    for (auto it = made.constBegin(); it != made.constEnd(); ++it)
        QCOMPARE(inodeOf(destination + "/" + it.key()), it.value());
    // Written while downloading, the files keep the archive's times and
    // modes just as those the stage extracts itself.
    for (const QString& name : release.files.keys()) {
        const QFileInfo early(destination + "/" + name);
        const QFileInfo usual(tmp.path() + "/plain-dest/" + name);
        QVERIFY(usual.exists());
        QCOMPARE(early.lastModified(), usual.lastModified());
        QCOMPARE(early.lastModified().toUTC().date(), QDate(2020, 5, 1));
        QCOMPARE(early.permissions(), usual.permissions());
    }
    // The volumes went as after any extraction, and the early folder with them.
    QCOMPARE(QDir(work)
                     .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
                     .filter(QRegularExpression("\\.(rar|r\\d\\d)$|^\\.gravelwick-early-",
                                                QRegularExpression::CaseInsensitiveOption)),
             QStringList());
}

void TestRarEarlyExtract::changedVolumeMakesTheStageExtractAgain_data()
{
    QTest::addColumn<bool>("rewrittenInPlace");
    QTest::newRow("replaced by a new file (a repair)") << false;
    QTest::newRow("rewritten in place") << true;
}

// A volume that is not the file the early run read when the stage begins:
// the early output is thrown away and the set extracted from what is there.
void TestRarEarlyExtract::changedVolumeMakesTheStageExtractAgain()
{
    QFETCH(bool, rewrittenInPlace);
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    auto early = std::make_shared<RarEarlyExtractor>();
    for (const QString& volume : release.volumes)
        QVERIFY(arrive(*early, release, work, volume));
    QVERIFY(waitUntil([&] { return early->isSettled(work); }));
    const QMap<QString, quint64> made = earlyInodes(work, tmp.path() + "/pins");
    QCOMPARE(made.keys(), release.files.keys());

    const QString changed = work + "/" + release.volumes.at(2);
    const QByteArray bytes = readFile(changed);
    if (rewrittenInPlace) {
        QTest::qWait(20);  // a later modification time
        QVERIFY(writeFile(changed, bytes));
    } else {
        QVERIFY(writeFile(changed + ".new", bytes));
        QVERIFY(::rename(QFile::encodeName(changed + ".new").constData(),
                         QFile::encodeName(changed).constData()) == 0);
    }

    const QString destination = tmp.path() + "/dest";
    const Outcome out = extractStage(early, work, destination);
    QCOMPARE(out.code, 0);
    QCOMPARE(filesIn(destination), release.files);
    for (auto it = made.constBegin(); it != made.constEnd(); ++it)
        QVERIFY(inodeOf(destination + "/" + it.key()) != it.value());
    QCOMPARE(earlyFolders(work), QStringList());
}

// A volume not announced as whole is waited for, even when a file of its name
// is already there (a decoder still writing it, or a damaged one).
void TestRarEarlyExtract::missingVolumeWaitsAndUnannouncedOneIsNeverRead()
{
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    auto early = std::make_shared<RarEarlyExtractor>();
    const QString third = release.volumes.at(2);
    for (const QString& volume : release.volumes)
        QVERIFY(arrive(*early, release, work, volume, volume != third));
    QVERIFY(waitUntil([&] { return early->waitingFor(work) == third; }));
    QTest::qWait(300);
    QCOMPARE(early->waitingFor(work), third);

    early->volumeReady(work, work + "/" + third, QString());
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    const QMap<QString, quint64> made = earlyInodes(work, tmp.path() + "/pins");
    QCOMPARE(made.keys(), release.files.keys());
    const QString destination = tmp.path() + "/dest";
    QCOMPARE(extractStage(early, work, destination).code, 0);
    QCOMPARE(filesIn(destination), release.files);
    for (auto it = made.constBegin(); it != made.constEnd(); ++it)
        QCOMPARE(inodeOf(destination + "/" + it.key()), it.value());

    // Never announced at all: the stage gives up the wait and extracts itself.
    const QString work2 = tmp.path() + "/work2";
    QVERIFY(QDir().mkpath(work2));
    for (const QString& volume : release.volumes)
        QVERIFY(arrive(*early, release, work2, volume, volume != third));
    QVERIFY(waitUntil([&] { return early->waitingFor(work2) == third; }));
    QElapsedTimer timer;
    timer.start();
    const QString destination2 = tmp.path() + "/dest2";
    QCOMPARE(extractStage(early, work2, destination2).code, 0);
    QVERIFY(timer.elapsed() < 20000);
    QCOMPARE(filesIn(destination2), release.files);
    QCOMPARE(earlyFolders(work2), QStringList());

    // An ending program does not wait for a volume either.
    const QString work3 = tmp.path() + "/work3";
    QVERIFY(QDir().mkpath(work3));
    for (const QString& volume : release.volumes.mid(0, 2))
        QVERIFY(arrive(*early, release, work3, volume));
    QVERIFY(waitUntil([&] { return early->waitingFor(work3) == third; }));
    timer.restart();
    early.reset();
    QVERIFY(timer.elapsed() < 3000);
    QCOMPARE(earlyFolders(work3), QStringList());
}

// A download whose working folder went before its extraction stage came
// never reaches takeOutput or forget: its run ends by itself, and what is
// kept of it goes when the next download starts reading early, instead of
// an unjoined thread and a folder's state for each such download for the
// life of the program.
void TestRarEarlyExtract::downloadRemovedBeforeItsStageLeavesNothingKept()
{
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release));
    auto early = std::make_shared<RarEarlyExtractor>();
    const QString third = release.volumes.at(2);
    const QString gone = tmp.path() + "/gone";
    for (int round = 0; round < 2; ++round) {
        const QString work = gone + QString::number(round);
        QVERIFY(QDir().mkpath(work));
        for (const QString& volume : release.volumes.mid(0, 2))
            QVERIFY(arrive(*early, release, work, volume));
        QVERIFY(waitUntil([&] { return early->waitingFor(work) == third; }));
        QVERIFY(QDir(work).removeRecursively());
        // It gives up once it sees the folder gone.
        QVERIFY(waitUntil([&] { return early->waitingFor(work).isEmpty() && early->isSettled(work); }));
    }

    // The next download reading early: only its own folder is kept.
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    for (const QString& volume : release.volumes)
        QVERIFY(arrive(*early, release, work, volume));
    QCOMPARE(early->keptFolders(), 1);
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    const QString destination = tmp.path() + "/dest";
    QCOMPARE(extractStage(early, work, destination).code, 0);
    QCOMPARE(filesIn(destination), release.files);
    QCOMPARE(early->keptFolders(), 0);
}

// A download deleted from the list keeps its working folder: its runs end
// as told, a run still reading removes its early folder as it ends, one that
// ended has it moved aside at once; a later download of the same folder
// starts afresh.
void TestRarEarlyExtract::droppedDownloadsRunsEndAndTheirFoldersGo_data()
{
    QTest::addColumn<int>("arrived");  // volumes handed over before the drop
    QTest::newRow("waiting for a volume") << 2;
    QTest::newRow("ended") << -1;
}

void TestRarEarlyExtract::droppedDownloadsRunsEndAndTheirFoldersGo()
{
    QFETCH(int, arrived);
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release));
    auto early = std::make_shared<RarEarlyExtractor>();
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    const QStringList first = arrived < 0 ? release.volumes : release.volumes.mid(0, arrived);
    for (const QString& volume : first)
        QVERIFY(arrive(*early, release, work, volume));
    if (arrived < 0)
        QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    else
        QVERIFY(waitUntil([&] { return early->waitingFor(work) == release.volumes.at(arrived); }));
    QCOMPARE(earlyFolders(work).size(), 1);

    early->drop({work});
    QVERIFY(waitUntil([&] { return earlyFolders(work).isEmpty(); }));
    QVERIFY(early->waitingFor(work).isEmpty());
    for (const QString& volume : first)
        QVERIFY(QFileInfo::exists(work + "/" + volume));

    // The same folder downloaded again: read early, and taken by its stage.
    for (const QString& volume : release.volumes)
        QVERIFY(arrive(*early, release, work, volume));
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    QCOMPARE(early->keptFolders(), 1);
    const QString destination = tmp.path() + "/dest";
    const Outcome out = extractStage(early, work, destination);
    QCOMPARE(out.code, 0);
    QCOMPARE(filesIn(destination), release.files);
    QCOMPARE(early->keptFolders(), 0);
}

// A repair in a folder whose download never offered a volume (extraction not
// wanted there) starts no run; the stage extracts as usual.
void TestRarEarlyExtract::repairedVolumeStartsNothingWhereNoneWasOffered()
{
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    for (const QString& volume : release.volumes)
        QVERIFY(QFile::copy(release.folder + "/" + volume, work + "/" + volume));
    auto early = std::make_shared<RarEarlyExtractor>();
    early->volumeRepaired(work, work + "/" + release.volumes.first());
    QTest::qWait(200);
    QCOMPARE(earlyFolders(work), QStringList());
    QVERIFY(early->isSettled(work));
    const QString destination = tmp.path() + "/dest";
    QCOMPARE(extractStage(early, work, destination).code, 0);
    QCOMPARE(filesIn(destination), release.files);
}

void TestRarEarlyExtract::decodedPostsExtractEarlyOrAfterRepair_data()
{
    QTest::addColumn<int>("damagedVolume");  // -1: none
    QTest::addColumn<bool>("repairTells");   // the PAR2 worker knows the extractor
    QTest::addColumn<bool>("par2Program");   // the par2 program repairs, not ours
    // The damaged article's yEnc CRC was taken from its damaged bytes: it
    // decodes clean, so the volume is read early, and only the PAR2 check
    // finds it damaged.
    QTest::addColumn<bool>("crcClean");
    // Stored entries are copied volume by volume; compressed ones read by
    // the library in volume order.
    QTest::addColumn<bool>("stored");
    for (const bool stored : {false, true}) {
        const char* road = stored ? "stored: " : "compressed: ";
        auto row = [road](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString(road) + name));
        };
        row("every article whole") << -1 << true << false << false << stored;
        row("volume 2 damaged, the run goes on after the repair") << 1 << true << false << false << stored;
        row("volume 3 damaged, the run goes on after the repair") << 2 << true << false << false << stored;
        row("the first volume damaged, the run starts after the repair")
                << 0 << true << false << false << stored;
        row("volume 2 damaged, the repair not told: extracted again")
                << 1 << false << false << false << stored;
        row("volume 2 damaged, the par2 program repairs, the run goes on")
                << 1 << true << true << false << stored;
        row("volume 3 damaged, the par2 program repairs, the run goes on")
                << 2 << true << true << false << stored;
        row("the first volume damaged, the par2 program repairs, the run starts")
                << 0 << true << true << false << stored;
        if (stored) {
            // The copy's own CRC finds the damage: the volume is copied
            // again once repaired, and the output taken.
            row("volume 2 damaged behind a clean CRC: copied again after the repair")
                    << 1 << true << false << true << stored;
            row("the first volume damaged behind a clean CRC, the par2 program repairs: copied again")
                    << 0 << true << true << true << stored;
            row("volume 2 damaged behind a clean CRC, the repair not told: extracted again")
                    << 1 << false << false << true << stored;
        } else {
            row("volume 2 damaged behind a clean CRC: read early, extracted again after the repair")
                    << 1 << true << false << true << stored;
            row("the first volume damaged behind a clean CRC, the par2 program repairs: extracted again")
                    << 0 << true << true << true << stored;
        }
    }
}

// Posted volumes decoded by the file decoder thread; a damaged one is never
// read early: the run waits there, PAR2 repairs it (ours or the par2
// program), and the run reads on from the repaired volume, so the stage only
// places what it made. A run never
// told of the repair is given up and the stage extracts the set itself.
// A volume whose damage only the PAR2 check sees (its articles' CRCs pass)
// is read early; that output is thrown away and the stage extracts the
// repaired set.
void TestRarEarlyExtract::decodedPostsExtractEarlyOrAfterRepair()
{
    QFETCH(int, damagedVolume);
    QFETCH(bool, repairTells);
    QFETCH(bool, par2Program);
    QFETCH(bool, crcClean);
    QFETCH(bool, stored);
    const bool damaged = damagedVolume >= 0;
    // The copy checks each volume's CRC itself and waits for its repair.
    const bool waitsAtDamage = !crcClean || stored;
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release, !stored));
    QString output;
    QVERIFY2(runPar2(QStringList{"c", "-q", "-s16384", "-r20", "show.par2"} + release.volumes, release.folder,
                     &output),
             qPrintable(output));

    NzbFiles nzb;
    nzb.tempFolder = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    QStringList names = release.volumes;
    names << QDir(release.folder).entryList({"show*.par2"}, QDir::Files, QDir::Name);
    QList<NzbFile*> posted;
    for (int f = 0; f < names.size(); ++f) {
        const QByteArray data = readFile(release.folder + "/" + names[f]);
        const QString raw = tmp.path() + QString("/raw/%1").arg(f);
        QVERIFY(QDir().mkpath(raw));
        auto* file = new NzbFile();
        file->setSubject("post \"" + names[f] + "\" yEnc");
        const int part = 20000;
        const int parts = (data.size() + part - 1) / part;
        for (int i = 0; i < parts; ++i) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(i + 1));
            s->setTempFolder(raw);
            s->setTempFilePath(raw + QString("/%1.tmp").arg(i + 1));
            const qint64 end = qMin<qint64>(data.size(), qint64(i + 1) * part);
            QByteArray chunk = data;
            const bool bad = f == damagedVolume && i == 1;
            if (bad)
                chunk[i * part + 100] = char(chunk[i * part + 100] ^ 0x5a);
            QVERIFY(NntpSegmentDecoder::writeRawSegment(
                    s->getTempFilePath(),
                    YencEncoder::multiPart(
                            chunk, i + 1, parts, qint64(i) * part + 1, end, names[f], YencEncoder::Options(),
                            bad && !crcClean ? YencEncoder::crcHex(data.mid(i * part, end - i * part))
                                             : QString())));
            file->addSegment(s);
        }
        nzb.addFile(file);
        posted << file;
    }

    auto verifier = std::make_shared<Par2LiveVerifier>();
    auto early = std::make_shared<RarEarlyExtractor>();
    ThreadFileDecoder decoder;
    decoder.setLiveVerifier(verifier);
    decoder.setEarlyExtractor(early, [](const NzbFiles*) { return true; });
    for (NzbFile* file : posted)
        decoder.processFile(file);

    const QString damagedName = damaged ? release.volumes.at(damagedVolume) : QString();
    if ((damagedVolume > 0 && !crcClean) || (damaged && crcClean && stored))
        QVERIFY(waitUntil([&] { return early->waitingFor(nzb.tempFolder) == damagedName; }));
    else
        QVERIFY(waitUntil([&] {
            return early->isSettled(nzb.tempFolder) && early->waitingFor(nzb.tempFolder).isEmpty();
        }));
    // A damaged run holds at most the beginning of what it was writing.
    QMap<QString, quint64> made = earlyInodes(nzb.tempFolder, tmp.path() + "/pins");
    if (!damaged)
        QCOMPARE(made.keys(), release.files.keys());
    if (damagedVolume == 0 && !crcClean)
        QCOMPARE(earlyFolders(nzb.tempFolder), QStringList());
    // Read through its damaged volume: the set's own check failed the run.
    if (crcClean)
        QCOMPARE(earlyFolders(nzb.tempFolder).size(), 1);

    // The PAR2 stage: skipped when every file verified, a real repair otherwise.
    {
        ThreadParity parity;
        parity.liveVerifier = verifier;
        if (repairTells)
            parity.earlyExtractor = early;
        parity.useOwnRepair = !par2Program;
        QSignalSpy done(&parity, &ThreadParity::parityDoneSignal);
        parity.start();
        ParityJob job;
        job.jobId = 1;
        job.par2File = nzb.tempFolder + "/show.par2";
        job.workFolder = nzb.tempFolder;
        job.resultText = "0";
        parity.addJob(job);
        QVERIFY(waitForSignals(done, 1, 60000));
        parity.requestStop();
        QVERIFY(parity.wait(10000));
        QCOMPARE(done.at(0).at(1).toInt(), 0);
    }
    const bool earlyTaken = !damaged || (repairTells && waitsAtDamage);
    if (damaged && repairTells && waitsAtDamage) {
        // The run read the repaired volume and every one after it. Asked in
        // this order: a run seen waiting by the first ask may have gone on
        // reading before the second; once past its wait it never waits again.
        QVERIFY(waitUntil([&] {
            return early->waitingFor(nzb.tempFolder).isEmpty() && early->isSettled(nzb.tempFolder);
        }));
        made = earlyInodes(nzb.tempFolder, tmp.path() + "/pins-after");
        QCOMPARE(made.keys(), release.files.keys());
    } else if (damaged && waitsAtDamage) {
        QCOMPARE(early->waitingFor(nzb.tempFolder), damagedName);
    }

    const QString destination = tmp.path() + "/dest";
    QCOMPARE(extractStage(early, nzb.tempFolder, destination).code, 0);
    QCOMPARE(filesIn(destination), release.files);
    for (auto it = made.constBegin(); it != made.constEnd(); ++it)
        QCOMPARE(inodeOf(destination + "/" + it.key()) == it.value(), earlyTaken);
    QCOMPARE(earlyFolders(nzb.tempFolder), QStringList());
}

void TestRarEarlyExtract::placementNotesFilesAndVolumesTogether_data()
{
    QTest::addColumn<bool>("keepVolumes");
    QTest::newRow("volumes deleted") << false;
    QTest::newRow("volumes kept") << true;
}

// Each journal write is synced, and a sync at a job's end waits for a disk
// busy with the download's data: an early output is placed with two writes,
// its files before they move, then the files placed together with the
// volumes that may go. Those notes stay after the deletion (a run after a
// kill knows the set was extracted); kept volumes are never noted.
void TestRarEarlyExtract::placementNotesFilesAndVolumesTogether()
{
    QFETCH(bool, keepVolumes);
    AppConfiguration::getInstance()->setAlwaysKeepUnrarFiles(keepVolumes);
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    auto early = std::make_shared<RarEarlyExtractor>();
    for (const QString& volume : release.volumes)
        QVERIFY(arrive(*early, release, work, volume));
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    QMap<QString, JobJournal::Entry> volumes;
    for (const QString& volume : release.volumes) {
        JobJournal::Entry entry;
        QVERIFY(JobJournal::identify(work + "/" + volume, &entry));
        volumes.insert(entry.path, entry);
    }

    const QString journalPath = JobJournal::pathFor(work);
    int writes = 0;
    RecordFile::setStepFault([&](const QString& path, RecordFile::Step step) {
        if (path == journalPath && step == RecordFile::Step::Open)
            ++writes;
        return false;
    });
    const QString destination = tmp.path() + "/dest";
    const Outcome out = extractStage(early, work, destination);
    RecordFile::setStepFault({});
    QCOMPARE(out.code, 0);
    QCOMPARE(filesIn(destination), release.files);
    QCOMPARE(writes, 2);

    JobJournal journal;
    QVERIFY(journal.load(work));
    QStringList placed = journal.placed;
    placed.sort();
    const QString dest = QDir(destination).canonicalPath();
    QCOMPARE(placed, QStringList({dest + "/notes.txt", dest + "/payload.bin"}));
    if (keepVolumes) {
        QVERIFY(journal.extractedVolumes.isEmpty());
        for (const QString& volume : release.volumes)
            QVERIFY(QFileInfo::exists(work + "/" + volume));
        return;
    }
    QCOMPARE(journal.extractedVolumes.size(), volumes.size());
    for (const JobJournal::Entry& noted : qAsConst(journal.extractedVolumes)) {
        QVERIFY(volumes.contains(noted.path));
        QCOMPARE(noted.inode, volumes.value(noted.path).inode);
        QVERIFY(!QFileInfo::exists(noted.path));
    }
}

// A working folder on a small disk, full or short of the free-space
// minimum: the run writes nothing, says so with the guard's text (which
// pauses the downloads), and the volumes stay; once there is room, the
// stage extracts the set whole.
void TestRarEarlyExtract::noRoomInTheWorkingFolderLeavesTheSetToTheStage_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<quint32>("minimumMiB");
    QTest::addColumn<qint64>("keepFree");  // bytes left free once the volumes are in
    QTest::newRow("stored set, disk full") << false << quint32(0) << qint64(0);
    QTest::newRow("packed set, disk full") << true << quint32(0) << qint64(0);
    QTest::newRow("stored set, room below the minimum") << false << quint32(4) << qint64(2 * 1024 * 1024);
    QTest::newRow("packed set, room below the minimum") << true << quint32(4) << qint64(2 * 1024 * 1024);
}

void TestRarEarlyExtract::noRoomInTheWorkingFolderLeavesTheSetToTheStage()
{
    QFETCH(bool, compressed);
    QFETCH(quint32, minimumMiB);
    QFETCH(qint64, keepFree);
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release, compressed));
    SmallFileSystem disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString work = disk.filePath("work");
    QVERIFY(QDir().mkpath(work));
    for (const QString& volume : release.volumes)
        QVERIFY(QFile::copy(release.folder + "/" + volume, work + "/" + volume));
    QVERIFY(disk.fill(keepFree));
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(minimumMiB);

    struct Told
    {
        QString folder, what, error;
        quint64 size = 0;
    };
    QMutex toldMutex;
    QList<Told> told;
    auto early = std::make_shared<RarEarlyExtractor>();
    early->setNoRoomReport(
            [&](const QString& folder, const QString& what, quint64 size, const QString& error) {
                QMutexLocker locker(&toldMutex);
                told.append({folder, what, error, size});
            });
    for (const QString& volume : release.volumes)
        early->volumeReady(work, work + "/" + volume, QString());
    QVERIFY(waitUntil([&] {
        QMutexLocker locker(&toldMutex);
        return !told.isEmpty() && early->isSettled(work);
    }));
    {
        QMutexLocker locker(&toldMutex);
        const Told first = told.first();
        QCOMPARE(first.folder, work);
        QCOMPARE(first.error,
                 ReservationGuard::shortageMessage(ReservationGuard::Folder::Download, work, minimumMiB));
        QVERIFY(first.size > 0);
        QVERIFY2(first.what == "payload.bin" || first.what == "notes.txt" ||
                         first.what == release.volumes.first(),
                 qPrintable(first.what));
    }
    // Nothing of the set was written; every volume is as it came.
    for (const QString& folder : earlyFolders(work))
        QCOMPARE(filesIn(work + "/" + folder + "/files"), (QMap<QString, QByteArray>()));
    for (const QString& volume : release.volumes)
        QVERIFY(readFile(work + "/" + volume) == readFile(release.folder + "/" + volume));

    // Room again (Play once the user freed some): the stage extracts it.
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
    QVERIFY(disk.grow(16 * 1024 * 1024));
    const QString destination = tmp.path() + "/dest";
    const Outcome out = extractStage(early, work, destination);
    QCOMPARE(out.code, 0);
    QCOMPARE(filesIn(destination), release.files);
    QCOMPARE(earlyFolders(work), QStringList());
}

// Play after a pause for room tries a set that found none again from its
// first volume: with room back, the stage takes that early output (the very
// files); still without room, it says so again, writes nothing, and the
// stage extracts the set.
void TestRarEarlyExtract::playTriesTheSetAgain_data()
{
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<bool>("roomBack");
    QTest::newRow("stored set, room back") << false << true;
    QTest::newRow("packed set, room back") << true << true;
    QTest::newRow("packed set, still no room") << true << false;
}

void TestRarEarlyExtract::playTriesTheSetAgain()
{
    QFETCH(bool, compressed);
    QFETCH(bool, roomBack);
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release, compressed));
    SmallFileSystem disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString work = disk.filePath("work");
    QVERIFY(QDir().mkpath(work));
    for (const QString& volume : release.volumes)
        QVERIFY(QFile::copy(release.folder + "/" + volume, work + "/" + volume));
    QVERIFY(disk.fill(2 * 1024 * 1024));
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(4);

    QMutex toldMutex;
    int told = 0;
    auto early = std::make_shared<RarEarlyExtractor>();
    early->setNoRoomReport([&](const QString&, const QString&, quint64, const QString&) {
        QMutexLocker locker(&toldMutex);
        ++told;
    });
    for (const QString& volume : release.volumes)
        early->volumeReady(work, work + "/" + volume, QString());
    QVERIFY(waitUntil([&] {
        QMutexLocker locker(&toldMutex);
        return told == 1 && early->isSettled(work);
    }));

    if (roomBack) {
        AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
        QVERIFY(disk.grow(16 * 1024 * 1024));
    }
    early->retryAfterRoom();
    QVERIFY(waitUntil([&] {
        QMutexLocker locker(&toldMutex);
        return (roomBack || told == 2) && early->isSettled(work) && early->waitingFor(work).isEmpty();
    }));
    // Pinned on the same file system, so the stage's files can be told
    // to be the very ones.
    const QMap<QString, quint64> made = earlyInodes(work, disk.filePath("pins"));
    if (roomBack) {
        QCOMPARE(made.keys(), release.files.keys());
        QMutexLocker locker(&toldMutex);
        QCOMPARE(told, 1);
    } else {
        QCOMPARE(made, (QMap<QString, quint64>()));
        AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
        QVERIFY(disk.grow(16 * 1024 * 1024));
    }
    // Only the new run's folder is left beside the volumes.
    QCOMPARE(earlyFolders(work).size(), 1);

    const QString destination = disk.filePath("dest");
    const Outcome out = extractStage(early, work, destination);
    QCOMPARE(out.code, 0);
    QCOMPARE(filesIn(destination), release.files);
    for (auto it = made.constBegin(); it != made.constEnd(); ++it)
        QCOMPARE(inodeOf(destination + "/" + it.key()), it.value());
    QCOMPARE(earlyFolders(work), QStringList());
}

// The engine's Play is what tries the set again: the no-room report pauses
// the downloads, and setting them going again starts a new early run.
void TestRarEarlyExtract::playInTheEngineTriesTheSetAgain()
{
    QTemporaryDir tmp;
    Release release;
    QVERIFY(makeRelease(tmp.path(), "show", false, &release, true));
    SmallFileSystem disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    const QString work = disk.filePath("work");
    QVERIFY(QDir().mkpath(work));
    for (const QString& volume : release.volumes)
        QVERIFY(QFile::copy(release.folder + "/" + volume, work + "/" + volume));
    QVERIFY(disk.fill(2 * 1024 * 1024));
    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(4);

    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    EngineWorkers workers(manager);
    const std::shared_ptr<RarEarlyExtractor> early = workers.getEarlyExtractor();
    QSignalSpy noSpace(manager, &DownloadNzbManager::signalNoSpace);
    for (const QString& volume : release.volumes)
        early->volumeReady(work, work + "/" + volume, QString());
    QTRY_COMPARE_WITH_TIMEOUT(noSpace.count(), 1, 20000);
    QVERIFY(manager->allThreadsPaused());
    QVERIFY(waitUntil([&] { return early->isSettled(work); }));
    QCOMPARE(earlyInodes(work, disk.filePath("pins")), (QMap<QString, quint64>()));

    AppConfiguration::getInstance()->setAutoMiniDiskSpaceAvailable(0);
    QVERIFY(disk.grow(16 * 1024 * 1024));
    manager->setAllThreadsPaused(false);
    QVERIFY(waitUntil([&] { return !earlyInodes(work, disk.filePath("pins")).isEmpty(); }));
    QVERIFY(waitUntil([&] { return early->isSettled(work) && early->waitingFor(work).isEmpty(); }));
    QCOMPARE(earlyInodes(work, disk.filePath("pins2")).keys(), release.files.keys());
    QCOMPARE(noSpace.count(), 1);
    early->forget(work);
}

QTEST_GUILESS_MAIN(TestRarEarlyExtract)
#include "tst_rarearlyextract.moc"
