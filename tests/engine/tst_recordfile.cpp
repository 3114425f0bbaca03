// Record writes where the disk is full: the previous record and its backup
// stay byte for byte as they were, whatever step of the write fails, and a
// write once there is room again gives the new record and backup.
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/RecordFile.h"
#include "platform/DiskSpace.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "SmallFileSystem.h"
#include "TestFiles.h"

#include <atomic>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using TestFiles::readFile;
using TestFiles::writeFile;
using Step = RecordFile::Step;

Q_DECLARE_METATYPE(RecordFile::Step)

namespace {

// An NZB whose record is about files * segments * 60 bytes long.
NzbFiles* queued(const QString& title, int files, int segments)
{
    auto* nzb = new NzbFiles();
    nzb->title = title;
    for (int f = 0; f < files; ++f) {
        auto* file = new NzbFile();
        file->setSubject(QStringLiteral("%1 part%2.rar").arg(title).arg(f));
        for (int s = 1; s <= segments; ++s) {
            auto* segment = new NzbSegment();
            segment->setNumber(QString::number(s));
            segment->setBytes(QStringLiteral("768000"));
            segment->setMessageId(QStringLiteral("%1.%2.%3@poster.example").arg(title).arg(f).arg(s));
            file->addSegment(segment);
        }
        nzb->addFile(file);
    }
    return nzb;
}

// The syncs the process asks for, its libraries' included: defined here,
// these come before the C library's.
std::atomic<int> syncCalls{0};

}  // namespace

extern "C" int fsync(int fd)
{
    ++syncCalls;
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    ++syncCalls;
    return int(::syscall(SYS_fdatasync, fd));
}

namespace {

// Every name in folder but the filler of a full file system.
QStringList namesIn(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

}  // namespace

class TestRecordFile : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { RecordFile::setStepFault({}); }
    void fullDiskKeepsRecordAndBackup_data();
    void fullDiskKeepsRecordAndBackup();
    void failedStepKeepsPrevious_data();
    void failedStepKeepsPrevious();
    void recordIsSyncedOnceAndLeavesNothingBeside_data();
    void recordIsSyncedOnceAndLeavesNothingBeside();
};

void TestRecordFile::fullDiskKeepsRecordAndBackup_data()
{
    QTest::addColumn<int>("files");        // size of the new record: a few bytes or far more than is free
    QTest::addColumn<qint64>("keepFree");  // bytes left free
    // A record smaller than the write buffer only fails at its flush.
    QTest::newRow("small record, nothing free") << 1 << qint64(0);
    QTest::newRow("large record, nothing free") << 40 << qint64(0);
    QTest::newRow("large record, a few pages free") << 40 << qint64(16 * 1024);
}

void TestRecordFile::fullDiskKeepsRecordAndBackup()
{
    QFETCH(int, files);
    QFETCH(qint64, keepFree);
    SmallFileSystem disk(2 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP(qPrintable(disk.skipReason()));

    NzbConfiguration store;
    store.setNzbFolder(disk.filePath(QStringLiteral("Nzb")));
    std::unique_ptr<NzbFiles> nzb(queued(QStringLiteral("before"), 1, 3));
    QVERIFY(store.addNzb(nzb.get()));
    const QString path = store.recordPath(nzb->id);
    const QByteArray good = readFile(path);
    QVERIFY(good.size() > 16);
    QCOMPARE(readFile(path + ".rec"), good);

    QVERIFY(disk.fill(keepFree));
    qDeleteAll(nzb->files);
    nzb->files.clear();
    std::unique_ptr<NzbFiles> bigger(queued(QStringLiteral("after"), files, 10));
    for (NzbFile* f : bigger->files)
        nzb->addFile(f);
    bigger->files.clear();
    nzb->title = QStringLiteral("after");

    QVERIFY(!store.saveNzb(nzb.get()));
    // Told as a full disk, whichever step met it: that is what pauses instead of failing.
    QVERIFY2(store.getLastError().contains(DiskSpace::noSpaceText()), qPrintable(store.getLastError()));
    QCOMPARE(readFile(path), good);
    QCOMPARE(readFile(path + ".rec"), good);
    QCOMPARE(namesIn(store.getNzbFolder()),
             QStringList({QFileInfo(path).fileName(), QFileInfo(path).fileName() + ".rec"}));
    {
        // A start now finds the NZB as it was.
        NzbConfiguration again;
        again.setNzbFolder(store.getNzbFolder());
        QCOMPARE(again.loadNzbs(), 1);
        QCOMPARE(again.queuedNzbs.first()->title, QStringLiteral("before"));
        qDeleteAll(again.queuedNzbs);
    }

    QVERIFY(disk.grow(8 * 1024 * 1024));
    QVERIFY(store.saveNzb(nzb.get()));
    const QByteArray now = readFile(path);
    QCOMPARE(now, NzbConfiguration::encodeRecord(*nzb));
    QCOMPARE(readFile(path + ".rec"), now);
}

void TestRecordFile::failedStepKeepsPrevious_data()
{
    QTest::addColumn<bool>("copy");  // the backup copy, or the record's own write
    QTest::addColumn<Step>("step");
    const QList<QPair<const char*, Step>> steps = {{"open", Step::Open},     {"write", Step::Write},
                                                   {"flush", Step::Flush},   {"sync", Step::Sync},
                                                   {"verify", Step::Verify}, {"commit", Step::Commit}};
    for (const auto& s : steps) {
        QTest::addRow("write, %s fails", s.first) << false << s.second;
        QTest::addRow("copy, %s fails", s.first) << true << s.second;
    }
}

void TestRecordFile::failedStepKeepsPrevious()
{
    QFETCH(bool, copy);
    QFETCH(Step, step);
    QTemporaryDir d;
    const QString target = d.filePath(QStringLiteral("Nzb_3.rec"));
    const QString source = d.filePath(QStringLiteral("Nzb_3"));
    const QByteArray previous("previous record");
    const QByteArray next(100000, 'n');
    QVERIFY(writeFile(target, previous));
    QVERIFY(writeFile(source, next));

    QList<Step> seen;
    RecordFile::setStepFault([&](const QString& p, Step s) {
        if (p != target)
            return false;
        seen << s;
        return s == step;
    });
    QString error;
    const bool ok = copy ? RecordFile::copy(source, target, &error) : RecordFile::write(target, next, &error);
    RecordFile::setStepFault({});
    QVERIFY(seen.contains(step));
    QVERIFY(!ok);
    QVERIFY(error.contains(target));
    QCOMPARE(readFile(target), previous);
    QCOMPARE(namesIn(d.path()), QStringList({"Nzb_3", "Nzb_3.rec"}));
    // The same write with no fault goes through.
    QVERIFY(copy ? RecordFile::copy(source, target, &error) : RecordFile::write(target, next, &error));
    QCOMPARE(readFile(target), next);
}

void TestRecordFile::recordIsSyncedOnceAndLeavesNothingBeside_data()
{
    QTest::addColumn<bool>("copy");
    QTest::newRow("write") << false;
    QTest::newRow("copy") << true;
}

// Each sync makes the disk flush its cache, which takes long while a download
// writes: a record's bytes are synced once before the rename, and the write
// leaves the record alone in its folder, owner-only.
void TestRecordFile::recordIsSyncedOnceAndLeavesNothingBeside()
{
    QFETCH(bool, copy);
    QTemporaryDir d;
    const QString target = d.filePath(QStringLiteral("servers.dat"));
    const QString source = d.filePath(QStringLiteral("source"));
    const QByteArray bytes(70000, 's');
    QVERIFY(writeFile(source, bytes));
    QVERIFY(writeFile(target, "previous"));
    const mode_t previous = ::umask(022);
    syncCalls = 0;
    QString error;
    const bool ok = copy ? RecordFile::copy(source, target, &error) : RecordFile::write(target, bytes, &error);
    const int syncs = syncCalls;
    ::umask(previous);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(syncs, 1);
    QCOMPARE(readFile(target), bytes);
    QCOMPARE(QFileInfo(target).permissions() & 0x0777, QFileDevice::Permissions(0x0600));
    QCOMPARE(namesIn(d.path()), QStringList({"servers.dat", "source"}));
}

QTEST_GUILESS_MAIN(TestRecordFile)
#include "tst_recordfile.moc"
