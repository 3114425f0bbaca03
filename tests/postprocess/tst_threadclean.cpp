// ThreadClean: moves with the collision rules (by renames, and by copies
// across file systems forced through the test switch), a clean-up killed
// mid-copy and run again, PAR2 and pattern deletion kept to the NZB's own
// files, failed moves, and the program run afterwards.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include "DiesByKill.h"
#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/JobJournal.h"
#include "engine/NzbFiles.h"
#include "postprocess/NoReplaceMove.h"
#include "postprocess/ThreadClean.h"
#include "postprocess/ThreadRelocate.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

typedef QMap<QString, QByteArray> Files;

bool writeAll(const QString& dir, const Files& files)
{
    for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
        if (!writeFile(dir + "/" + it.key(), it.value()))
            return false;
    }
    return QDir().mkpath(dir);
}

Files readAll(const QString& dir)
{
    Files out;
    for (const QFileInfo& info :
         QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        out.insert(info.fileName(), info.isSymLink() ? QByteArray("->" + info.symLinkTarget().toUtf8())
                                                     : readFile(info.absoluteFilePath()));
    }
    return out;
}

bool runClean(ThreadClean& worker)
{
    worker.start();
    return worker.wait(20000) && worker.cleaned;
}

// Runs the clean-up on the calling thread: a forked child has no other.
class DirectClean : public ThreadClean
{
public:
    using ThreadClean::run;
};

QStringList hiddenCopies(const QString& folder)
{
    return QDir(folder).entryList({".gwpart-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

class TestThreadClean : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void collisions_data();
    void collisions();
    void killedCopyEndsWithOneWholeFile_data();
    void killedCopyEndsWithOneWholeFile();
    void usersFileOfTheSameBytesStaysWhenTheJobMovesOn_data();
    void usersFileOfTheSameBytesStaysWhenTheJobMovesOn();
    void failedMoveKeepsEverything();
    void deletedMeanwhileWritesNoJournal();
    void fullJournalStopsTheCopies_data();
    void fullJournalStopsTheCopies();
    void unreadableJournalStopsTheCopies();
    void par2Deletion_data();
    void par2Deletion();
    void patternsOnlyTouchThisNzbsFiles();
    void filesThatGoAreDeletedBeforeAnyMove();
    void withoutMoveWorksInTemporaryFolder();
    void destinationSameAsTemporaryFolderLosesNothing();
    void uncreatableTargetEndsAtOnce();
    void targetOnAFullDiskIsNoSpace();
    void withoutNzbOnlyMarksCleaned();
    void programGetsArgumentsWithoutShell_data();
    void programGetsArgumentsWithoutShell();
    void programWaitIsCappedAndProgramKeepsRunning();
    void programThatCannotStartIsIgnored();

private:
    QTemporaryDir programDir;
    QTemporaryDir tmp;
    QString temp;
    QString dest;
    NzbFiles* nzb = nullptr;
};

void TestThreadClean::initTestCase()
{
    QVERIFY(programDir.isValid());
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
}

void TestThreadClean::init()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setAutoKeepPar2Files(false);
    config->setAutoDeleteFilesExtension(QString());
    config->setProgramToLaunch(QString());
    config->setProgramToLaunchArgs(QString());
    static int round = 0;
    ++round;
    temp = tmp.path() + QString("/r%1/temp").arg(round);
    dest = tmp.path() + QString("/r%1/dest").arg(round);
    QVERIFY(QDir().mkpath(temp));
    delete nzb;
    nzb = new NzbFiles;
    nzb->tempFolder = temp;
    nzb->destinationFolder = dest;
    nzb->useDestination = true;
    nzb->postProcessOk = true;
}

void TestThreadClean::cleanup()
{
    NoReplaceMove::setCopyAlwaysForTesting(false);
    NoReplaceMove::setCopyStepForTesting({});
}

void TestThreadClean::collisions_data()
{
    QTest::addColumn<bool>("copy");
    QTest::addColumn<Files>("existing");
    QTest::addColumn<Files>("incoming");
    QTest::addColumn<Files>("expected");
    for (const bool copy : {false, true}) {
        const auto row = [copy](const char* name) -> QTestData& {
            return QTest::newRow(qPrintable(QString(name) + (copy ? ", copied" : ", renamed"))) << copy;
        };
        row("free name") << Files{} << Files{{"movie.avi", "new"}} << Files{{"movie.avi", "new"}};
        row("other size") << Files{{"movie.avi", "old!"}} << Files{{"movie.avi", "newer"}}
                          << Files{{"movie.avi", "old!"}, {"movie1.avi", "newer"}};
        row("second clash") << Files{{"movie.avi", "old!"}, {"movie1.avi", "older"}}
                            << Files{{"movie.avi", "newest"}}
                            << Files{{"movie.avi", "old!"},
                                     {"movie1.avi", "older"},
                                     {"movie2.avi", "newest"}};
        row("no dot") << Files{{"README", "a"}} << Files{{"README", "bb"}}
                      << Files{{"README", "a"}, {"README1.", "bb"}};
        row("several dots") << Files{{"movie.part01.rar", "a"}} << Files{{"movie.part01.rar", "bb"}}
                            << Files{{"movie.part01.rar", "a"}, {"movie1.part01.rar", "bb"}};
        // The user's file of the same size is never replaced.
        row("same size keeps the user's file") << Files{{"movie.avi", "AAAA"}} << Files{{"movie.avi", "BBBB"}}
                                               << Files{{"movie.avi", "AAAA"}, {"movie1.avi", "BBBB"}};
        // A file that already holds these very bytes is not doubled.
        row("same bytes are not doubled") << Files{{"movie.avi", "BBBB"}} << Files{{"movie.avi", "BBBB"}}
                                          << Files{{"movie.avi", "BBBB"}};
        row("same bytes under a collision name")
                << Files{{"movie.avi", "AAAA"}, {"movie1.avi", "BBBB"}} << Files{{"movie.avi", "BBBB"}}
                << Files{{"movie.avi", "AAAA"}, {"movie1.avi", "BBBB"}};
        row("hidden file moved too") << Files{} << Files{{".hidden", "h"}, {"x.mkv", "x"}}
                                     << Files{{".hidden", "h"}, {"x.mkv", "x"}};
    }
}

void TestThreadClean::collisions()
{
    QFETCH(bool, copy);
    QFETCH(Files, existing);
    QFETCH(Files, incoming);
    QFETCH(Files, expected);
    QVERIFY(writeAll(dest, existing));
    QVERIFY(writeAll(temp, incoming));
    NoReplaceMove::setCopyAlwaysForTesting(copy);
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(worker.getMoveResult());
    QCOMPARE(readAll(dest), expected);
    QVERIFY(!QFileInfo::exists(temp));
}

void TestThreadClean::killedCopyEndsWithOneWholeFile_data()
{
    QTest::addColumn<bool>("journaled");
    QTest::addColumn<QByteArray>("killAt");
    for (const char* step : {"opened", "writing", "whole", "named"})
        QTest::newRow(qPrintable(QString("journaled, killed ") + step)) << true << QByteArray(step);
    for (const char* step : {"writing", "named"})
        QTest::newRow(qPrintable(QString("by hand, killed ") + step)) << false << QByteArray(step);
}

// A clean-up killed at each step of a copy to another file system, then run
// again, leaves the file once, whole, beside the user's same-named file of
// the same size; a journaled job also leaves no hidden file. A job without a
// journal may keep its hidden file, but never a part under a real name.
void TestThreadClean::killedCopyEndsWithOneWholeFile()
{
    QFETCH(bool, journaled);
    QFETCH(QByteArray, killAt);
    const QByteArray movie = randomBytes(3 * 1024 * 1024 + 11, 7);
    const QByteArray users = randomBytes(movie.size(), 8);
    QVERIFY(writeAll(dest, Files{{"movie.mkv", users}, {".gwpart-0123", "the user's hidden file"}}));
    QVERIFY(writeAll(temp, Files{{"movie.mkv", movie}, {"b.nfo", "n"}}));
    if (journaled) {
        QVERIFY(JobJournal::update(temp, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            journal.success = true;
            return true;
        }));
    }
    NoReplaceMove::setCopyAlwaysForTesting(true);
    QVERIFY(diesByKill([&] {
        NoReplaceMove::setCopyStepForTesting([&killAt](const char* step, const QByteArray& name) {
            if (name == "movie.mkv" && killAt == step)
                ::raise(SIGKILL);
        });
        DirectClean killed;
        killed.nzb = nzb;
        killed.run();
    }));
    // Killed: whatever is under a real name is whole.
    for (const QString& name : QDir(dest).entryList(QDir::Files))
        QVERIFY2(name == "movie.mkv" || readFile(dest + "/" + name) == (name == "b.nfo" ? "n" : movie),
                 qPrintable(name));

    ThreadClean again;
    again.nzb = nzb;
    QVERIFY(runClean(again));
    QVERIFY(again.getMoveResult());
    const Files expected{{"movie.mkv", users}, {"movie1.mkv", movie}, {"b.nfo", "n"}};
    Files placed = readAll(dest);
    QCOMPARE(placed.take(".gwpart-0123"), QByteArray("the user's hidden file"));
    if (journaled) {
        QCOMPARE(placed, expected);
        // Its own copy, also the one a killed run had named, is the job's to move on.
        QVERIFY2(again.getPlacedFiles().contains(dest + "/movie1.mkv"),
                 qPrintable(again.getPlacedFiles().join(' ')));
        JobJournal journal;
        QVERIFY(journal.load(temp));
        QVERIFY(journal.copying.isEmpty());
    } else {
        for (const QString& name : hiddenCopies(dest))
            placed.remove(name);
        QCOMPARE(placed, expected);
    }
    QVERIFY(!QFileInfo::exists(temp));
}

void TestThreadClean::usersFileOfTheSameBytesStaysWhenTheJobMovesOn_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("renamed") << false;
    QTest::newRow("copied") << true;
}

// The destination already holds the user's files with the very bytes of two
// of the job's (one under a collision name): the job's go, the user's stay.
// They are not the job's own, so when its files move on to another
// destination the user's files stay where the user put them.
void TestThreadClean::usersFileOfTheSameBytesStaysWhenTheJobMovesOn()
{
    QFETCH(bool, copy);
    const Files users{{"movie.avi", "BBBB"}, {"extra.nfo", "the user's"}, {"extra1.nfo", "info"}};
    QVERIFY(writeAll(dest, users));
    QVERIFY(writeAll(temp, Files{{"movie.avi", "BBBB"}, {"extra.nfo", "info"}, {"new.txt", "n"}}));
    QVERIFY(JobJournal::update(temp, [](JobJournal& journal) {
        journal.stage = JobJournal::Stage::Ended;
        journal.success = true;
        return true;
    }));
    NoReplaceMove::setCopyAlwaysForTesting(copy);
    ThreadClean clean;
    clean.nzb = nzb;
    QVERIFY(runClean(clean));
    QVERIFY(clean.getMoveResult());
    QCOMPARE(clean.getPlacedFiles(), QStringList{dest + "/new.txt"});
    NoReplaceMove::setCopyAlwaysForTesting(false);

    const QString moved = tmp.path() + "/moved-" + QString::number(copy);
    ThreadRelocate move;
    move.fromFolder = dest;
    move.toFolder = moved;
    move.toBase = moved;
    move.workFolder = temp;
    move.placedFiles = clean.getPlacedFiles();
    move.start();
    QVERIFY(move.wait(20000));
    QVERIFY(move.relocated());
    QCOMPARE(readAll(moved), (Files{{"new.txt", "n"}}));
    QCOMPARE(readAll(dest), users);
}

// The job is deleted while its clean-up copies a file to another file
// system: the delete removed its journal, and the copy's notes do not write
// it again; the files still end in the destination, whole.
void TestThreadClean::deletedMeanwhileWritesNoJournal()
{
    const QByteArray movie = randomBytes(3 * 1024 * 1024 + 11, 17);
    QVERIFY(writeAll(temp, Files{{"movie.mkv", movie}, {"b.nfo", "n"}}));
    QVERIFY(JobJournal::update(temp, [](JobJournal& journal) {
        journal.stage = JobJournal::Stage::Ended;
        journal.success = true;
        return true;
    }));
    NoReplaceMove::setCopyAlwaysForTesting(true);
    bool deleted = false;
    NoReplaceMove::setCopyStepForTesting([&](const char* step, const QByteArray& name) {
        if (deleted || name != "movie.mkv" || QByteArray(step) != "opened")
            return;
        deleted = true;
        *nzb->removedFlag = true;
        JobJournal::remove(temp);
    });
    ThreadClean clean;
    clean.nzb = nzb;
    QVERIFY(runClean(clean));
    QVERIFY(deleted);
    QVERIFY(clean.getMoveResult());
    QVERIFY2(!QFileInfo::exists(JobJournal::pathFor(temp)), "the journal came back");
    QCOMPARE(readAll(dest), (Files{{"movie.mkv", movie}, {"b.nfo", "n"}}));
}

void TestThreadClean::failedMoveKeepsEverything()
{
    // A name of 255 bytes cannot get the collision number: the move fails.
    const QString longName = QString(251, 'n') + ".bin";
    QVERIFY(writeAll(dest, Files{{longName, "theirs"}}));
    QVERIFY(writeAll(temp, Files{{longName, "mine, longer"}, {"ok.mkv", "ok"}, {"x.nfo", "n"}}));
    const QString marker = tmp.path() + "/program-ran";
    const QString script = tmp.path() + "/after.sh";
    QVERIFY(writeScript(script, "touch \"$1\"\n"));
    AppConfiguration::getInstance()->setProgramToLaunch(script);
    AppConfiguration::getInstance()->setProgramToLaunchArgs("'" + marker + "'");

    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(!worker.getMoveResult());
    QCOMPARE(worker.getFailedFiles(), QStringList{QDir(temp).absoluteFilePath(longName)});
    // The unmoved file stays where it was, with its folder; the rest moved.
    QCOMPARE(readAll(temp), (Files{{longName, "mine, longer"}}));
    QCOMPARE(readAll(dest), (Files{{longName, "theirs"}, {"ok.mkv", "ok"}, {"x.nfo", "n"}}));
    QCOMPARE(worker.getProgramOutcome(), -1);
    QVERIFY(!QFile::exists(marker));
}

void TestThreadClean::fullJournalStopsTheCopies_data()
{
    // When the journal's folder becomes full: before anything (the first
    // hidden file cannot be noted), or while a file is copied (its whole
    // copy cannot be noted).
    QTest::addColumn<QByteArray>("fullWhile");
    QTest::addColumn<QStringList>("placedFirst");
    QTest::newRow("the hidden file's note") << QByteArray() << QStringList();
    QTest::newRow("the whole copy's note") << QByteArray("a.bin") << QStringList();
    QTest::newRow("the second file's whole copy's note") << QByteArray("b.bin") << QStringList{"a.bin"};
}

// Copies to another file system whose notes cannot be written for lack of
// space stop instead of going on unnoted: nothing unnoted in the
// destination, no hidden file, the files not placed stay in the working
// folder, and the reason names the journal's folder. The run after room was
// given back places every file once.
void TestThreadClean::fullJournalStopsTheCopies()
{
    QFETCH(QByteArray, fullWhile);
    QFETCH(QStringList, placedFirst);
    const QString jobs =
            tmp.path() + "/jobs-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(QDir().mkpath(jobs));
    SmallFileSystem disk(2 * 1024 * 1024, jobs);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    temp = jobs + "/temp";
    nzb->tempFolder = temp;
    const Files posted{{"a.bin", randomBytes(300 * 1024, 21)}, {"b.bin", randomBytes(200 * 1024, 22)}};
    QVERIFY(writeAll(temp, posted));
    QVERIFY(JobJournal::update(temp, [](JobJournal& journal) {
        journal.stage = JobJournal::Stage::Ended;
        journal.success = true;
        return true;
    }));
    NoReplaceMove::setCopyAlwaysForTesting(true);
    if (fullWhile.isEmpty()) {
        QVERIFY(disk.fill());
    } else {
        NoReplaceMove::setCopyStepForTesting([&](const char* step, const QByteArray& name) {
            if (name == fullWhile && qstrcmp(step, "writing") == 0 && disk.freeBytes() > 0)
                disk.fill();
        });
    }

    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(!worker.getMoveResult());
    QVERIFY2(worker.getFailReason().contains(jobs) &&
                     worker.getFailReason().contains("No space left on device"),
             qPrintable(worker.getFailReason()));
    Files placed = readAll(dest);
    QCOMPARE(QStringList(placed.keys()), placedFirst);
    Files left = posted;
    for (const QString& name : qAsConst(placedFirst))
        QCOMPARE(placed.value(name), left.take(name));
    Files kept = readAll(temp);
    QCOMPARE(kept, left);
    QCOMPARE(worker.getProgramOutcome(), -1);

    NoReplaceMove::setCopyStepForTesting({});
    QVERIFY(disk.grow(8 * 1024 * 1024));
    ThreadClean again;
    again.nzb = nzb;
    QVERIFY(runClean(again));
    QVERIFY(again.getMoveResult());
    QCOMPARE(readAll(dest), posted);
    QVERIFY(!QFileInfo::exists(temp));
}

// Copies to another file system whose journal cannot be read stop as on a
// full journal folder: nothing placed unnoted, the journal not written
// afresh; once it can be read the run after places every file once.
void TestThreadClean::unreadableJournalStopsTheCopies()
{
    const Files posted{{"a.bin", randomBytes(30 * 1024, 31)}, {"b.bin", randomBytes(20 * 1024, 32)}};
    QVERIFY(writeAll(temp, posted));
    QVERIFY(JobJournal::update(temp, [](JobJournal& journal) {
        journal.stage = JobJournal::Stage::Ended;
        journal.success = true;
        return true;
    }));
    const QString journalPath = JobJournal::pathFor(temp);
    const QByteArray journalBytes = readFile(journalPath);
    bool failing = true;
    JobJournal::setReadFault([&failing, journalPath](const QString& path, JobJournal::ReadStep step) {
        return failing && path == journalPath && step == JobJournal::ReadStep::Open ? EIO : 0;
    });
    auto noFault = qScopeGuard([] { JobJournal::setReadFault({}); });
    NoReplaceMove::setCopyAlwaysForTesting(true);

    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(!worker.getMoveResult());
    QVERIFY2(worker.getFailReason().contains(journalPath) && worker.getFailReason().contains(strerror(EIO)),
             qPrintable(worker.getFailReason()));
    QCOMPARE(worker.getNoSpaceFolder(), QFileInfo(journalPath).absolutePath());
    QCOMPARE(readAll(dest), Files());
    QCOMPARE(readAll(temp), posted);
    QCOMPARE(readFile(journalPath), journalBytes);

    failing = false;
    ThreadClean again;
    again.nzb = nzb;
    QVERIFY(runClean(again));
    QVERIFY(again.getMoveResult());
    QCOMPARE(readAll(dest), posted);
    QVERIFY(!QFileInfo::exists(temp));
}

void TestThreadClean::par2Deletion_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("keepSetting");
    QTest::addColumn<bool>("keepFlag");
    QTest::addColumn<bool>("onlyPar2");
    // Where the extraction wrote a file, below the destination ("": none).
    QTest::addColumn<QString>("extracted");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("success") << true << false << false << false << QString() << true;
    QTest::newRow("failed") << false << false << false << false << QString() << false;
    QTest::newRow("keep setting") << true << true << false << false << QString() << false;
    QTest::newRow("keep flag") << true << false << true << false << QString() << false;
    QTest::newRow("par2 only download") << true << false << false << true << QString() << false;
    QTest::newRow("extracted beside them") << true << false << false << true << "movie.mkv" << true;
    // The archive held a folder: its files are the NZB's too.
    QTest::newRow("extracted into a folder") << true << false << false << true << "Movie/movie.mkv" << true;
    QTest::newRow("extracted deep") << true << false << false << true << "Movie/Extras/a.mkv" << true;
}

void TestThreadClean::par2Deletion()
{
    QFETCH(bool, success);
    QFETCH(bool, keepSetting);
    QFETCH(bool, keepFlag);
    QFETCH(bool, onlyPar2);
    QFETCH(QString, extracted);
    QFETCH(bool, deleted);
    // Another download's recovery file in the shared destination.
    QVERIFY(writeAll(dest, Files{{"other.par2", "not ours"}}));
    Files mine{{"movie.par2", "i"}, {"movie.vol00+01.PAR2", "v"}};
    if (!onlyPar2)
        mine.insert("movie.mkv", "m");
    QVERIFY(writeAll(temp, mine));
    nzb->postProcessOk = success;
    nzb->keepPar2Files = keepFlag;
    AppConfiguration::getInstance()->setAutoKeepPar2Files(keepSetting);

    ThreadClean worker;
    worker.nzb = nzb;
    if (!extracted.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(dest + "/" + extracted).absolutePath()));
        QVERIFY(writeAll(dest, Files{{extracted, "x"}}));
        worker.extractedFiles << dest + "/" + extracted;
    }
    QVERIFY(runClean(worker));
    Files expected = mine;
    expected.insert("other.par2", "not ours");
    if (extracted == QLatin1String("movie.mkv"))
        expected.insert("movie.mkv", "x");
    if (deleted) {
        expected.remove("movie.par2");
        expected.remove("movie.vol00+01.PAR2");
    }
    QCOMPARE(readAll(dest), expected);
    if (!extracted.isEmpty())
        QCOMPARE(readFile(dest + "/" + extracted), QByteArray("x"));
}

// The PAR2 files and the pattern's files go where they are, before the moves:
// a same-named, same-sized file of the user's in the destination is never
// replaced by one of them and then deleted, and a clean-up stopped half-way
// never leaves one of them moved in.
void TestThreadClean::filesThatGoAreDeletedBeforeAnyMove()
{
    AppConfiguration::getInstance()->setAutoDeleteFilesExtension("*.nfo");
    const Files users{{"movie.par2", "user"}, {"notes.nfo", "mine"}};
    QVERIFY(writeAll(dest, users));
    QVERIFY(writeAll(temp, Files{{"movie.par2", "ours"}, {"notes.nfo", "ours"}, {"movie.mkv", "m"}}));
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(worker.getMoveResult());
    Files expected = users;
    expected.insert("movie.mkv", "m");
    QCOMPARE(readAll(dest), expected);
    QVERIFY(!QFileInfo::exists(temp));
}

void TestThreadClean::patternsOnlyTouchThisNzbsFiles()
{
    QVERIFY(writeAll(dest, Files{{"old.nfo", "theirs"}, {"old.sfv", "theirs"}, {"inner.nfo", "x"}}));
    QVERIFY(writeAll(temp, Files{{"new.nfo", "n"}, {"x.sfv", "s"}, {"movie.mkv", "m"}}));
    AppConfiguration::getInstance()->setAutoDeleteFilesExtension("*.nfo;;*.SFV");
    nzb->postProcessOk = false;  // patterns apply whatever the outcome
    ThreadClean worker;
    worker.nzb = nzb;
    // What the extraction wrote for this NZB (inner.nfo), plus a path
    // elsewhere that must not count.
    worker.extractedFiles << dest + "/inner.nfo" << tmp.path() + "/elsewhere.nfo";
    QVERIFY(writeFile(tmp.path() + "/elsewhere.nfo", "e"));
    QVERIFY(runClean(worker));
    QCOMPARE(readAll(dest), (Files{{"movie.mkv", "m"}, {"old.nfo", "theirs"}, {"old.sfv", "theirs"}}));
    QVERIFY(QFile::exists(tmp.path() + "/elsewhere.nfo"));
}

void TestThreadClean::withoutMoveWorksInTemporaryFolder()
{
    QVERIFY(writeAll(temp, Files{{"a.par2", "p"}, {"a.mkv", "m"}, {"a.nfo", "n"}}));
    AppConfiguration::getInstance()->setAutoDeleteFilesExtension("*.nfo");
    nzb->useDestination = false;
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(worker.getMoveResult());
    QCOMPARE(readAll(temp), (Files{{"a.mkv", "m"}}));
    QVERIFY(!QFileInfo::exists(dest));
}

void TestThreadClean::destinationSameAsTemporaryFolderLosesNothing()
{
    QVERIFY(writeAll(temp, Files{{"a.mkv", "m"}, {"b.bin", "b"}}));
    nzb->destinationFolder = temp + "/./";
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QCOMPARE(readAll(temp), (Files{{"a.mkv", "m"}, {"b.bin", "b"}}));

    // A destination inside the temporary folder gets the files, and the
    // temporary folder holding it is not deleted.
    nzb->destinationFolder = temp + "/inner";
    ThreadClean second;
    second.nzb = nzb;
    QVERIFY(runClean(second));
    QVERIFY(second.getMoveResult());
    QCOMPARE(readAll(temp + "/inner"), (Files{{"a.mkv", "m"}, {"b.bin", "b"}}));
    QVERIFY(readAll(temp).isEmpty());
}

void TestThreadClean::uncreatableTargetEndsAtOnce()
{
    QVERIFY(writeAll(temp, Files{{"a.mkv", "m"}}));
    QVERIFY(writeFile(tmp.path() + "/blocker", "file"));
    nzb->destinationFolder = tmp.path() + "/blocker/dest";
    const QString marker = tmp.path() + "/ran-uncreatable";
    const QString script = tmp.path() + "/after2.sh";
    QVERIFY(writeScript(script, "touch '" + marker.toUtf8() + "'\n"));
    AppConfiguration::getInstance()->setProgramToLaunch(script);
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(!worker.getMoveResult());
    QCOMPARE(readAll(temp), (Files{{"a.mkv", "m"}}));
    QVERIFY(!QFile::exists(marker));
    // Not a full disk: the job ends with its error, it does not wait for room.
    QVERIFY(worker.getNoSpaceFolder().isEmpty());
    QVERIFY2(worker.getFailReason().contains("Not a directory"), qPrintable(worker.getFailReason()));
}

void TestThreadClean::targetOnAFullDiskIsNoSpace()
{
    // A file system whose every inode is taken: the destination's folder
    // cannot be made, for lack of space.
    const QString mountAt = tmp.path() + "/full";
    QVERIFY(QDir().mkpath(mountAt));
    SmallFileSystem disk(1024 * 1024, mountAt, 4);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));
    for (int i = 0; i < 8 && writeFile(mountAt + "/taken" + QString::number(i), "x"); ++i) {
    }
    QVERIFY(!QDir().mkdir(mountAt + "/probe"));
    QVERIFY(writeAll(temp, Files{{"a.mkv", "m"}}));
    nzb->destinationFolder = mountAt + "/dest/N";
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(!worker.getMoveResult());
    QCOMPARE(worker.getNoSpaceFolder(), mountAt + "/dest/N");
    QVERIFY2(worker.getFailReason().contains("No space left on device"), qPrintable(worker.getFailReason()));
    QCOMPARE(readAll(temp), (Files{{"a.mkv", "m"}}));
}

void TestThreadClean::withoutNzbOnlyMarksCleaned()
{
    ThreadClean worker;
    QVERIFY(runClean(worker));
    QVERIFY(!worker.handled);
}

void TestThreadClean::programGetsArgumentsWithoutShell_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QStringList>("argv");
    QTest::newRow("none") << QString() << QStringList{};
    QTest::newRow("quoted") << "\"two words\" plain" << QStringList{"two words", "plain"};
    QTest::newRow("shell text stays text")
            << "$(touch PWNED) ; rm -rf x | y"
            << QStringList{"$(touch", "PWNED)", ";", "rm", "-rf", "x", "|", "y"};
}

void TestThreadClean::programGetsArgumentsWithoutShell()
{
    QFETCH(QString, args);
    QFETCH(QStringList, argv);
    QVERIFY(writeAll(temp, Files{{"a.mkv", "m"}}));
    const QString record = tmp.path() + "/argv-" + QTest::currentDataTag();
    const QString script = tmp.path() + "/record.sh";
    QVERIFY(writeScript(script, "cd '" + tmp.path().toUtf8() +
                                        "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                        record.toUtf8() + ".part'\nmv '" + record.toUtf8() + ".part' '" +
                                        record.toUtf8() + "'\n"));
    AppConfiguration::getInstance()->setProgramToLaunch(script);
    AppConfiguration::getInstance()->setProgramToLaunchArgs(args);
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QCOMPARE(worker.getProgramOutcome(), 0);
    QVERIFY(QFile::exists(record));
    QCOMPARE(QString::fromUtf8(readFile(record)).split('\n', Qt::SkipEmptyParts), argv);
    QVERIFY(!QFile::exists(tmp.path() + "/PWNED"));
}

void TestThreadClean::programWaitIsCappedAndProgramKeepsRunning()
{
    QVERIFY(writeAll(temp, Files{{"a.mkv", "m"}}));
    const QString marker = tmp.path() + "/late-marker";
    const QString script = tmp.path() + "/slow.sh";
    QVERIFY(writeScript(script, "sleep 1.5\ntouch '" + marker.toUtf8() + "'\n"));
    AppConfiguration::getInstance()->setProgramToLaunch(script);
    ThreadClean worker;
    worker.nzb = nzb;
    worker.programWaitMs = 200;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(runClean(worker));
    QVERIFY2(timer.elapsed() < 1400, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(worker.getProgramOutcome(), 1);
    QVERIFY(!QFile::exists(marker));
    // Not killed: it finishes its work after the worker gave up waiting.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
}

void TestThreadClean::programThatCannotStartIsIgnored()
{
    QVERIFY(writeAll(temp, Files{{"a.mkv", "m"}}));
    AppConfiguration::getInstance()->setProgramToLaunch(tmp.path() + "/no-such-program");
    ThreadClean worker;
    worker.nzb = nzb;
    QVERIFY(runClean(worker));
    QVERIFY(worker.getMoveResult());
    QCOMPARE(worker.getProgramOutcome(), 2);
    QCOMPARE(readAll(dest), (Files{{"a.mkv", "m"}}));
}

QTEST_GUILESS_MAIN(TestThreadClean)
#include "tst_threadclean.moc"
