// The change log beside a queue record: a decoded file costs an entry, not a
// rewrite; the load replays the entries; a kill or a cut-short entry never
// loses the record or brings back a wrong state; whole writes take the log in.
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordLog.h"
#include "engine/NzbSegment.h"
#include "engine/RecordFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "TestFiles.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

// The child of the removal kill test is killed right after it removed the
// chosen file of one folder: every unlink of the program passes through here.
static QByteArray unlinkWatchedFolder;
static std::atomic<int> unlinksBeforeKill{0};

extern "C" int unlink(const char* path)
{
    const int result = static_cast<int>(::syscall(SYS_unlink, path));
    if (result == 0 && unlinksBeforeKill.load() > 0 && QByteArray(path).startsWith(unlinkWatchedFolder) &&
        --unlinksBeforeKill == 0)
        ::raise(SIGKILL);
    return result;
}

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

// An NZB of `count` files of two articles each, nothing downloaded.
NzbFiles* sampleNzb(int count)
{
    auto* nzb = new NzbFiles();
    nzb->title = QStringLiteral("Log sample");
    nzb->tempFolder = QStringLiteral("/t/log");
    for (int i = 0; i < count; ++i) {
        auto* f = new NzbFile();
        f->setSubject(QStringLiteral("\"part%1.rar\" yEnc").arg(i));
        f->addGroup(QStringLiteral("alt.binaries.test"));
        for (int n = 1; n <= 2; ++n) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(n));
            s->setBytes(QStringLiteral("700000"));
            s->setMessageId(QStringLiteral("%1.%2@log").arg(i).arg(n));
            f->addSegment(s);
        }
        nzb->addFile(f);
    }
    nzb->setTempPaths(QStringLiteral("/c"), 3);
    return nzb;
}

// The k-th change of the runs below: file k downloaded and decoded, and an
// NZB field that says how many changes were made.
NzbFile* change(NzbFiles* nzb, int k)
{
    NzbFile* f = nzb->files.at(k);
    for (NzbSegment* s : f->getOrderedSegments())
        s->setDownloaded();
    f->settleDownloadState();
    f->setDecoded(true);
    nzb->missingSegments = k + 1;
    return f;
}

// The record image of a sample NZB after its first `changes` changes, as a
// load gives it.
QByteArray expectedRecord(int files, int changes, int id)
{
    std::unique_ptr<NzbFiles> nzb(sampleNzb(files));
    nzb->id = id;
    for (int k = 0; k < changes; ++k)
        change(nzb.get(), k);
    std::unique_ptr<NzbFiles> back(NzbConfiguration::decodeRecord(NzbConfiguration::encodeRecord(*nzb)));
    return back ? NzbConfiguration::encodeRecord(*back) : QByteArray();
}

int decodedPrefix(const NzbFiles* nzb)
{
    int n = 0;
    while (n < nzb->files.size() && nzb->files.at(n)->decoded)
        ++n;
    return n;
}

qint64 writtenByThisProcess()
{
    const QByteArray io = readFile(QStringLiteral("/proc/self/io"));
    for (const QByteArray& line : io.split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

const int kKillFiles = 3000;

// The child of the kill test: loads the queue folder, then decodes file
// after file, saying after every tenth which ones are surely on disk.
int writeUntilKilled(const QString& folder)
{
    NzbConfiguration store;
    store.setNzbFolder(folder);
    if (store.loadNzbs() != 1)
        return 2;
    NzbFiles* nzb = store.getQueuedNzbs().first();
    for (int k = 0; k < nzb->files.size(); ++k) {
        if (!store.saveFileState(nzb, change(nzb, k)))
            return 4;
        if ((k + 1) % 10 == 0) {
            store.flushWrites();
            std::printf("durable %d\n", k + 1);
            std::fflush(stdout);
        }
    }
    store.flushWrites();
    return 0;
}

// The child of the kill-after-record test: file 0 of a new NZB decoded (an
// entry in its log), then downloaded again (decoded no more), and the whole
// record written by the writer; killed right after the record is renamed
// into place, when its backup is being made.
int killAfterRecord(const QString& folder, bool sameRecord, bool markDamaged)
{
    NzbConfiguration store;
    store.setNzbFolder(folder);
    std::unique_ptr<NzbFiles> nzb(sampleNzb(3));
    if (!store.addNzb(nzb.get()))
        return 2;
    NzbFile* file = nzb->files.at(0);
    file->setDecoded(true);
    if (!store.saveFileState(nzb.get(), file))
        return 3;
    store.flushWrites();
    if (markDamaged) {
        QFile log(store.logPath(nzb->id));
        if (!log.open(QIODevice::ReadWrite) || !log.seek(1) || log.write("x", 1) != 1)
            return 5;
    }
    file->setDecoded(false);
    if (!sameRecord)
        nzb->encrypted = true;
    const QString backup = store.recordPath(nzb->id) + QStringLiteral(".rec");
    RecordFile::setStepFault([backup](const QString& path, RecordFile::Step step) {
        if (path == backup && step == RecordFile::Step::Open)
            ::raise(SIGKILL);
        return false;
    });
    store.saveNzbLater(nzb.get());
    store.flushWrites();
    return 4;
}

// The child of the removal kill test: an NZB with three decoded files in
// its log taken off the queue, killed after its n-th file went.
// A new NZB of 4 files with three changes logged beside its record; ends
// has the log's size after its header and after each change.
bool logThreeChanges(NzbConfiguration& store, NzbFiles* nzb, QList<qint64>* ends)
{
    *ends = {NzbRecordLog::kHeaderSize};
    if (!store.addNzb(nzb))
        return false;
    for (int k = 0; k < 3; ++k) {
        if (!store.saveFileState(nzb, change(nzb, k)))
            return false;
        store.flushWrites();
        ends->append(QFileInfo(store.logPath(nzb->id)).size());
    }
    return true;
}

int killInRemoval(const QString& folder, int n)
{
    NzbConfiguration store;
    store.setNzbFolder(folder);
    std::unique_ptr<NzbFiles> nzb(sampleNzb(4));
    if (!store.addNzb(nzb.get()))
        return 2;
    for (int k = 0; k < 3; ++k) {
        if (!store.saveFileState(nzb.get(), change(nzb.get(), k)))
            return 3;
    }
    store.flushWrites();
    unlinkWatchedFolder = QFile::encodeName(folder) + '/';
    unlinksBeforeKill = n;
    store.removeNzb(nzb.get());
    store.flushWrites();
    return 4;
}

}  // namespace

class TestRecordLog : public QObject
{
    Q_OBJECT

private slots:
    void changesReplayAtLoad();
    void cutShortLog_data();
    void cutShortLog();
    void damagedLogIsKeptAside_data();
    void damagedLogIsKeptAside();
    void killedWriterLosesNothing();
    void staleLogIsNotReplayed();
    void killedAfterTheRecordLeavesNoStaleLog_data();
    void killedAfterTheRecordLeavesNoStaleLog();
    void killedInRemovalBringsBackNoOlderState_data();
    void killedInRemovalBringsBackNoOlderState();
    void failedAppendStillReachesDisk();
    void removalWaitsForQueuedWrites();
    void filesMovedWriteTheWholeRecord();
    void listChangedAtTheEndWritesTheWholeRecord_data();
    void listChangedAtTheEndWritesTheWholeRecord();
    void writesGrowWithTheChangeNotTheRecord();
    void toldOnlyOnceRecordsAreOnDisk();
};

void TestRecordLog::changesReplayAtLoad()
{
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(6));
    QVERIFY(store.addNzb(nzb.get()));
    const QString record = store.recordPath(nzb->id);
    const QByteArray before = readFile(record);
    for (int k = 0; k < 4; ++k)
        QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), k)));
    nzb->encrypted = true;  // the NZB's own fields travel with the last change
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 4)));
    store.flushWrites();
    // The record stayed as it was; the changes are in its log.
    QCOMPARE(readFile(record), before);
    QCOMPARE(readFile(record + ".rec"), before);
    QVERIFY(QFile::exists(store.logPath(nzb->id)));
    QVERIFY(QFileInfo(store.logPath(nzb->id)).size() < before.size() * 5);
    QCOMPARE(TestFiles::modeOf(store.logPath(nzb->id)), 0600);

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QCOMPARE(decodedPrefix(back), 5);
    QVERIFY(back->encrypted);
    QCOMPARE(back->missingSegments, 5);
    QCOMPARE(back->downloadedBytes, quint64(5 * 2 * 700000));
    QCOMPARE(back->totalBytes, quint64(6 * 2 * 700000));
    QCOMPARE(back->files.at(2)->getNzbFiles(), back);
    // The load took the log into the record.
    QVERIFY(!QFile::exists(next.logPath(back->id)));
    QCOMPARE(readFile(record), NzbConfiguration::encodeRecord(*back));
    QCOMPARE(readFile(record + ".rec"), readFile(record));
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::cutShortLog_data()
{
    // Where a kill cut the log: bytes kept, counted from the end of the
    // header (negative: inside it) or of the given entry.
    QTest::addColumn<int>("entry");
    QTest::addColumn<int>("extra");
    QTest::addColumn<int>("whole");
    QTest::newRow("inside the header") << 0 << -3 << 0;
    QTest::newRow("header only") << 0 << 0 << 0;
    QTest::newRow("first entry's length cut") << 0 << 2 << 0;
    QTest::newRow("first entry without its check") << 1 << -1 << 0;
    QTest::newRow("first entry whole") << 1 << 0 << 1;
    QTest::newRow("second entry half") << 1 << 40 << 1;
    QTest::newRow("second entry whole") << 2 << 0 << 2;
    QTest::newRow("third entry's check cut") << 3 << -2 << 2;
    QTest::newRow("all") << 3 << 0 << 3;
}

void TestRecordLog::cutShortLog()
{
    QFETCH(int, entry);
    QFETCH(int, extra);
    QFETCH(int, whole);
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(4));
    QList<qint64> ends;
    QVERIFY(logThreeChanges(store, nzb.get(), &ends));
    const QByteArray log = readFile(store.logPath(nzb->id));
    QCOMPARE(qint64(log.size()), ends.last());
    QVERIFY(writeFile(store.logPath(nzb->id), log.left(int(ends.at(entry) + extra))));

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QCOMPARE(NzbConfiguration::encodeRecord(*back), expectedRecord(4, whole, back->id));
    QVERIFY(!QFile::exists(next.logPath(back->id)));
    // Later changes follow the state read back, and load again.
    QVERIFY(next.saveFileState(back, change(back, 3)));
    next.flushWrites();
    NzbConfiguration third;
    third.setNzbFolder(dir.path());
    QCOMPARE(third.loadNzbs(), 1);
    NzbFiles* last = third.getQueuedNzbs().first();
    QCOMPARE(last->files.at(3)->decoded, true);
    QCOMPARE(decodedPrefix(last), whole == 3 ? 4 : whole);
    qDeleteAll(next.getQueuedNzbs());
    qDeleteAll(third.getQueuedNzbs());
}

void TestRecordLog::damagedLogIsKeptAside_data()
{
    // A log of three entries, changed where no kill changes anything: what
    // the load takes in, and whether the log is kept for the user.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("whole");
    QTest::addColumn<bool>("keptAside");
    QTest::newRow("second entry fails its check") << "entry" << 1 << true;
    QTest::newRow("second entry does not fit the record") << "misfit" << 1 << true;
    QTest::newRow("mark damaged, digest names the record") << "mark" << 3 << false;
    QTest::newRow("mark and digest damaged") << "header" << 0 << true;
    QTest::newRow("digest of an older record") << "digest" << 0 << false;
}

void TestRecordLog::damagedLogIsKeptAside()
{
    QFETCH(QString, damage);
    QFETCH(int, whole);
    QFETCH(bool, keptAside);
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(4));
    QList<qint64> ends;
    QVERIFY(logThreeChanges(store, nzb.get(), &ends));
    QByteArray log = readFile(store.logPath(nzb->id));
    const int first = int(ends.at(1));
    if (damage == "entry")
        log[first + 6] = char(log.at(first + 6) ^ 0x20);
    else if (damage == "misfit")
        log = log.left(first) + NzbRecordLog::entry("not a change") + log.mid(int(ends.at(2)));
    else if (damage == "mark")
        log[1] = 'x';
    if (damage == "header" || damage == "digest")
        log[12] = char(log.at(12) ^ 1);
    if (damage == "header")
        log[1] = 'x';
    QVERIFY(writeFile(store.logPath(nzb->id), log));

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QCOMPARE(NzbConfiguration::encodeRecord(*back), expectedRecord(4, whole, back->id));
    QVERIFY(!QFile::exists(next.logPath(back->id)));
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("Nzb_*.log.bad-*")}, QDir::Files);
    QCOMPARE(aside.size(), keptAside ? 1 : 0);
    if (keptAside)
        QCOMPARE(readFile(dir.filePath(aside.first())), log);

    // Kept for the user, it is no unreadable record at the next start.
    NzbConfiguration third;
    third.setNzbFolder(dir.path());
    QCOMPARE(third.loadNzbs(), 1);
    QCOMPARE(NzbConfiguration::encodeRecord(*third.getQueuedNzbs().first()),
             expectedRecord(4, whole, back->id));
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("Nzb_*.log.bad-*")}, QDir::Files), aside);
    qDeleteAll(next.getQueuedNzbs());
    qDeleteAll(third.getQueuedNzbs());
}

void TestRecordLog::killedWriterLosesNothing()
{
    // The real writer in a process killed at random moments of a run of
    // decoded files: the load gives the state after a whole number of
    // changes, never fewer than were reported on disk.
    for (int round = 0; round < 6; ++round) {
        QTemporaryDir dir;
        {
            NzbConfiguration store;
            store.setNzbFolder(dir.path());
            std::unique_ptr<NzbFiles> nzb(sampleNzb(kKillFiles));
            QVERIFY(store.addNzb(nzb.get()));
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-until-killed"), dir.path()});
        QVERIFY(child.waitForStarted(10000));
        const int killAt = 10 * (1 + QRandomGenerator::global()->bounded(kKillFiles / 10 - 20));
        int durable = 0;
        QByteArray out;
        QElapsedTimer timer;
        timer.start();
        while (durable < killAt && child.state() == QProcess::Running && timer.elapsed() < 60000) {
            child.waitForReadyRead(200);
            out += child.readAllStandardOutput();
            const int line = out.lastIndexOf("durable ");
            if (line >= 0) {
                const int end = out.indexOf('\n', line);
                if (end > 0)
                    durable = out.mid(line + 8, end - line - 8).toInt();
            }
        }
        QVERIFY2(durable >= killAt, qPrintable(QStringLiteral("round %1: the child reported %2 of %3")
                                                       .arg(round)
                                                       .arg(durable)
                                                       .arg(killAt)));
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));

        NzbConfiguration next;
        next.setNzbFolder(dir.path());
        QCOMPARE(next.loadNzbs(), 1);
        NzbFiles* back = next.getQueuedNzbs().first();
        const int changes = decodedPrefix(back);
        QVERIFY2(changes >= durable, qPrintable(QStringLiteral("%1 < %2").arg(changes).arg(durable)));
        QCOMPARE(NzbConfiguration::encodeRecord(*back), expectedRecord(kKillFiles, changes, back->id));
        qDeleteAll(next.getQueuedNzbs());
    }
}

void TestRecordLog::staleLogIsNotReplayed()
{
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(3));
    QVERIFY(store.addNzb(nzb.get()));
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 0)));
    store.flushWrites();
    const QByteArray oldLog = readFile(store.logPath(nzb->id));
    // A user's redownload after it: the whole record says file 0 is not
    // decoded any more; a log left by a kill before its removal must not
    // bring the old state back.
    nzb->files.at(0)->setDecoded(false);
    QVERIFY(store.saveAllNzbs());
    QVERIFY(!QFile::exists(store.logPath(nzb->id)));
    QVERIFY(writeFile(store.logPath(nzb->id), oldLog));

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QVERIFY(!back->files.at(0)->decoded);
    QVERIFY(!QFile::exists(next.logPath(back->id)));
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::killedAfterTheRecordLeavesNoStaleLog_data()
{
    // sameRecord: the state written is the one the log started from, so the
    // new record has the old one's digest, which the log's header names.
    QTest::addColumn<bool>("sameRecord");
    QTest::addColumn<bool>("markDamaged");
    QTest::newRow("another record") << false << false;
    QTest::newRow("the same record again") << true << false;
    QTest::newRow("the same record again, the log's mark damaged") << true << true;
}

void TestRecordLog::killedAfterTheRecordLeavesNoStaleLog()
{
    QFETCH(bool, sameRecord);
    QFETCH(bool, markDamaged);
    QTemporaryDir dir;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--kill-after-record"), dir.path(), sameRecord ? "same" : "other",
                 markDamaged ? "damaged" : "whole"});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Nzb_0"))));

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QVERIFY(!back->files.at(0)->decoded);
    QCOMPARE(back->encrypted, !sameRecord);
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::killedInRemovalBringsBackNoOlderState_data()
{
    QTest::addColumn<int>("removed");
    QTest::newRow("after the first file") << 1;
    QTest::newRow("after the second file") << 2;
    QTest::newRow("after the third file") << 3;
}

void TestRecordLog::killedInRemovalBringsBackNoOlderState()
{
    // A kill while an NZB's files are removed leaves it gone, or as it was
    // (its end runs again); never without the files its log said decoded,
    // which would download them again.
    QFETCH(int, removed);
    QTemporaryDir dir;
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--kill-in-removal"), dir.path(), QString::number(removed)});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    const int loaded = next.loadNzbs();
    QVERIFY2(loaded == 0 || loaded == 1, qPrintable(QString::number(loaded)));
    if (loaded == 1) {
        NzbFiles* back = next.getQueuedNzbs().first();
        QCOMPARE(NzbConfiguration::encodeRecord(*back), expectedRecord(4, 3, back->id));
    }
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::failedAppendStillReachesDisk()
{
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(3));
    QVERIFY(store.addNzb(nzb.get()));
    // The log cannot be written (a folder stands at its name).
    QVERIFY(QDir().mkpath(store.logPath(nzb->id)));
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 0)));
    store.flushWrites();
    QVERIFY2(store.getLastError().contains(store.logPath(nzb->id)), qPrintable(store.getLastError()));
    // The next change writes the whole record, which holds both.
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 1)));
    store.flushWrites();

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    QCOMPARE(NzbConfiguration::encodeRecord(*next.getQueuedNzbs().first()), expectedRecord(3, 2, nzb->id));
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::removalWaitsForQueuedWrites()
{
    // An NZB's end removes its records right after its last files were
    // decoded: nothing the writer still held may come back afterwards.
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(400));
    QVERIFY(store.addNzb(nzb.get()));
    for (int k = 0; k < 400; ++k)
        QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), k)));
    store.removeNzb(nzb.get());
    store.flushWrites();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestRecordLog::filesMovedWriteTheWholeRecord()
{
    // Entries name files by their place in the record: once the files
    // changed places or one was removed, the whole record is written.
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(4));
    QVERIFY(store.addNzb(nzb.get()));
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 0)));
    nzb->files.move(3, 1);             // 0 3 1 2
    nzb->files.at(2)->removed = true;  // 0 3 2 recorded
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 1)));
    store.flushWrites();
    QVERIFY(!QFile::exists(store.logPath(nzb->id)));
    QCOMPARE(readFile(store.recordPath(nzb->id)), NzbConfiguration::encodeRecord(*nzb));

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QCOMPARE(back->files.size(), 3);
    QVERIFY(back->files.at(0)->decoded && back->files.at(1)->decoded && !back->files.at(2)->decoded);
    QCOMPARE(back->files.at(1)->getSubject(), QStringLiteral("\"part3.rar\" yEnc"));
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::listChangedAtTheEndWritesTheWholeRecord_data()
{
    QTest::addColumn<bool>("added");  // else the last file is removed
    QTest::newRow("last file removed") << false;
    QTest::newRow("file added at the end") << true;
}

void TestRecordLog::listChangedAtTheEndWritesTheWholeRecord()
{
    // The files before the change are still in their places: only the
    // length of the list tells that an entry would name the wrong record.
    QFETCH(bool, added);
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(4));
    QVERIFY(store.addNzb(nzb.get()));
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 0)));
    if (added) {
        auto* f = new NzbFile();
        f->setSubject(QStringLiteral("\"extra.nfo\" yEnc"));
        nzb->addFile(f);
    } else {
        nzb->files.at(3)->removed = true;
    }
    QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), 1)));
    store.flushWrites();
    QVERIFY(!QFile::exists(store.logPath(nzb->id)));
    QCOMPARE(readFile(store.recordPath(nzb->id)), NzbConfiguration::encodeRecord(*nzb));

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    NzbFiles* back = next.getQueuedNzbs().first();
    QCOMPARE(back->files.size(), added ? 5 : 3);
    QVERIFY(back->files.at(0)->decoded && back->files.at(1)->decoded && !back->files.at(2)->decoded);
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::writesGrowWithTheChangeNotTheRecord()
{
    // Every file of a 1,000-file NZB decoded one after the other: what
    // reaches the disk stays within a few records' worth, not one record
    // per file (which was 1,000 records and as many backups).
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::unique_ptr<NzbFiles> nzb(sampleNzb(1000));
    QVERIFY(store.addNzb(nzb.get()));
    const qint64 record = QFileInfo(store.recordPath(nzb->id)).size();
    const qint64 before = writtenByThisProcess();
    QVERIFY(before >= 0);
    for (int k = 0; k < 1000; ++k)
        QVERIFY(store.saveFileState(nzb.get(), change(nzb.get(), k)));
    store.flushWrites();
    const qint64 written = writtenByThisProcess() - before;
    QVERIFY2(written < 8 * record,
             qPrintable(QStringLiteral("%1 bytes for a record of %2").arg(written).arg(record)));
    QVERIFY(store.logSyncCount() <= 1000);

    NzbConfiguration next;
    next.setNzbFolder(dir.path());
    QCOMPARE(next.loadNzbs(), 1);
    QCOMPARE(NzbConfiguration::encodeRecord(*next.getQueuedNzbs().first()),
             expectedRecord(1000, 1000, nzb->id));
    qDeleteAll(next.getQueuedNzbs());
}

void TestRecordLog::toldOnlyOnceRecordsAreOnDisk()
{
    // What a download of a new NZB waits for: when the writer says a ticket
    // is done, the record queued before it is whole on disk.
    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    std::vector<std::unique_ptr<NzbFiles>> nzbs;
    QVector<quint64> tickets;
    QMutex seenLock;
    QStringList wrong;
    quint64 lastTold = 0;
    store.setRecordWritesListener([&](quint64 done) {
        QMutexLocker locker(&seenLock);
        if (done < lastTold)
            wrong << QStringLiteral("told %1 after %2").arg(done).arg(lastTold);
        lastTold = done;
        for (int k = 0; k < tickets.size(); ++k) {
            if (tickets.at(k) > done)
                continue;
            const QString path = dir.filePath(QStringLiteral("Nzb_%1").arg(nzbs.at(size_t(k))->id));
            std::unique_ptr<NzbFiles> back(NzbConfiguration::decodeRecord(readFile(path)));
            if (!back || back->files.size() != 50)
                wrong << QStringLiteral("%1 not whole at %2").arg(path).arg(done);
        }
    });
    for (int k = 0; k < 6; ++k) {
        nzbs.emplace_back(sampleNzb(50));
        QVERIFY(store.addNzbLater(nzbs.back().get()));
        QMutexLocker locker(&seenLock);
        tickets << store.recordWriteTicket();
        QVERIFY(tickets.last() >= quint64(k + 1));
    }
    store.flushWrites();
    QVERIFY(store.recordWritesDone() >= tickets.last());
    store.setRecordWritesListener({});
    QMutexLocker locker(&seenLock);
    QCOMPARE(lastTold, store.recordWritesDone());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--write-until-killed") == 0) {
        QCoreApplication app(argc, argv);
        return writeUntilKilled(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && qstrcmp(argv[1], "--kill-in-removal") == 0) {
        QCoreApplication app(argc, argv);
        return killInRemoval(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    if (argc == 5 && qstrcmp(argv[1], "--kill-after-record") == 0) {
        QCoreApplication app(argc, argv);
        return killAfterRecord(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "same") == 0,
                               qstrcmp(argv[4], "damaged") == 0);
    }
    QCoreApplication app(argc, argv);
    TestRecordLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_recordlog.moc"
