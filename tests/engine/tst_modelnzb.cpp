// The download model: article counting, alternatives by number, NZB
// counters, file moves, folder naming, PAR2 volume choice, and the building
// of an NZB from a file.
#include "LineRecorder.h"
#include "engine/JobJournal.h"
#include "engine/NzbBuilder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbNames.h"
#include "engine/NzbSegment.h"
#include "engine/NzbToProcess.h"
#include "engine/ParityJob.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Builds an article the way the parser would see it, with number and size as text. The message id
// follows from the number, so article 7 is part7@example.
NzbSegment* seg(int number, quint64 bytes)
{
    auto* s = new NzbSegment();
    s->setNumber(QString::number(number));
    s->setBytes(QString::number(bytes));
    s->setMessageId(QStringLiteral("part%1@example").arg(number));
    return s;
}

// Numbers the articles from 1 in the order of the sizes: {10, 20} gives articles 1 and 2 and a
// total size of 30.
NzbFile* file(const QString& subject, const QList<quint64>& sizes)
{
    auto* f = new NzbFile();
    f->setSubject(subject);
    int n = 1;
    for (quint64 size : sizes)
        f->addSegment(seg(n++, size));
    return f;
}

QStringList subjects(const NzbFiles& nzb)
{
    QStringList out;
    for (const NzbFile* f : nzb.files)
        out << f->getSubject();
    return out;
}

// Fake row pointers: the model only compares them.
QTreeWidgetItem* row(int i)
{
    // The addresses are 16 apart, so different characters give different rows: 'A' is 65 and gives
    // 0x1410. They point at nothing and must not be dereferenced.
    return reinterpret_cast<QTreeWidgetItem*>(quintptr(0x1000 + 16 * i));
}

}  // namespace

// Exercises the model without network or window. Most tests build a small NZB with the helpers
// above, change it through its segments or files, and compare the counters, order or names that
// result. The builder tests write real NZB files into a temporary folder, since the names chosen
// there depend on what is on disk. Tests with a "_data" partner run once per row.
class TestModelNzb : public QObject
{
    Q_OBJECT

private slots:
    void countsAnArticleOnce();
    void sameNumberTwiceIsAnAlternative();
    void allMissingMakesFileDownloaded();
    void fileCapsItsCountNzbCapsOnFinish();
    void computeSizesWithPausedAndRemoved();
    void finishedFlag();
    void resetDownload();
    void moves_data();
    void moves();
    void ageText_data();
    void ageText();
    void destinationFolder_data();
    void destinationFolder();
    void tempFolder();
    void tempPathsUseTheNumberAsInteger();
    void removeFileDropsVolumePointer();
    void sortPar2Files();
    void sortPar2NoMainFile_data();
    void sortPar2NoMainFile();
    void sortPar2UnpausesWhenAllPaused();
    void selectPar2Volumes_data();
    void selectPar2Volumes();
    void selectVolumesOtherSetSkipped();
    void selectForMissingSegments_data();
    void selectForMissingSegments();
    void takeFirstPar2FileInfo();
    void builderTitles_data();
    void builderTitles();
    void builderFolders();
    void repeatedFileLogsNoPassword_data();
    void repeatedFileLogsNoPassword();
    void builderRawFoldersNeverShared();
    void builderReservesFolders();
    void jobsCrossThreads();
};

// Sends the three job records from a worker thread to this one through
// queued connections, as the post-processing workers do.
class JobSender : public QObject
{
    Q_OBJECT
signals:
    // The records travel by value, so the receiver works on its own copy and shares no object with
    // the sending thread.
    void parity(ParityJob job);
    void unrar(UnrarJob job);
    void unsplit(UnsplitJob job);
};

void TestModelNzb::countsAnArticleOnce()
{
    // A download after a failure replaces the failed state, and a repeated download changes
    // nothing: the 200 bytes of article 2 reach the file and the NZB once.
    NzbFiles nzb;
    NzbFile* f = file(QStringLiteral("a"), {100, 200, 300});
    nzb.addFile(f);
    nzb.computeSizes();
    NzbSegment* s = f->getSegment(2);
    QVERIFY(s);
    s->setFailed();
    s->setDownloaded();
    s->setDownloaded();
    QVERIFY(s->isDownloaded());
    QVERIFY(!s->isFailed());
    QVERIFY(!s->isMissing());
    QCOMPARE(f->countedSegments, 1);
    QCOMPARE(f->downloadedBytes, quint64(200));
    QCOMPARE(nzb.downloadedBytes, quint64(200));
    // One of three articles is counted, so the file is still open.
    QVERIFY(!f->isDownloaded());
    // After a reset the article is neither done nor counted, so a new download of it can count
    // again.
    s->resetState();
    QVERIFY(!s->isDone() && !s->isCounted());
}

void TestModelNzb::sameNumberTwiceIsAnAlternative()
{
    NzbFile f;
    f.addSegment(seg(3, 10));
    f.addSegment(seg(7, 100));
    f.addSegment(seg(1, 5));
    NzbSegment* first = f.getSegment(7);
    first->setMessageId(QStringLiteral("first@x"));
    // The list repeats second@x and also holds the first entry's own id. Neither may be stored
    // again, or the same article would be asked for twice.
    const QStringList laterIds{"second@x", "first@x", "third@x", "second@x"};
    for (const QString& id : laterIds) {
        // The guarded pointer becomes null when its object is deleted, which shows that addSegment
        // disposes of the duplicate. Callers must not use a segment after adding it under a number
        // already present.
        QPointer<NzbSegment> later = seg(7, 250);
        later->setMessageId(id);
        f.addSegment(later);
        QVERIFY(later.isNull());  // folded into the first entry
    }
    QCOMPARE(f.getSegment(7), first);
    // Each other id once, in listed order; the size is the first entry's.
    QCOMPARE(first->alternativeIds, (QStringList{"second@x", "third@x"}));
    QCOMPARE(f.getNbSegments(), 3);
    // 10 + 100 + 5; the 250 bytes of each later entry are left out, as only one of the
    // alternatives will be downloaded.
    QCOMPARE(f.totalSize, quint64(115));
    QVERIFY(first->takeNextAlternative());
    QCOMPARE(first->getMessageId(), QStringLiteral("second@x"));
    QVERIFY(first->takeNextAlternative());
    QCOMPARE(first->getMessageId(), QStringLiteral("third@x"));
    // With the list used up the call returns false and leaves the current id in place, so the
    // segment always keeps a usable one.
    QVERIFY(!first->takeNextAlternative());
    QCOMPARE(first->getMessageId(), QStringLiteral("third@x"));
    QStringList order;
    for (NzbSegment* s : f.getOrderedSegments())
        order << s->getNumber();
    // The segments were added as 3, 7, 1; the order comes from their numbers.
    QCOMPARE(order, QStringList({"1", "3", "7"}));
    // Numbers with no segment, negative ones included, give null, so callers must check the
    // result.
    QCOMPARE(f.getSegment(-1), static_cast<NzbSegment*>(nullptr));
    QCOMPARE(f.getSegment(4), static_cast<NzbSegment*>(nullptr));

    // Texts that are not numbers are key 0 and count 0 bytes, and keep their text.
    auto* odd = new NzbSegment();
    odd->setNumber(QStringLiteral("x1"));
    odd->setBytes(QStringLiteral("007"));
    f.addSegment(odd);
    QCOMPARE(f.getSegment(0), odd);
    QCOMPARE(odd->getNumber(), QStringLiteral("x1"));
    QCOMPARE(odd->getBytes(), QStringLiteral("007"));
    // The text "007" counts as 7 bytes, which makes 115 + 7, though getBytes still returns it with
    // its zeros.
    QCOMPARE(f.totalSize, quint64(122));
}

void TestModelNzb::allMissingMakesFileDownloaded()
{
    NzbFiles nzb;
    NzbFile* f = file(QStringLiteral("a"), {10, 20});
    nzb.addFile(f);
    for (NzbSegment* s : f->getOrderedSegments())
        s->setMissing();
    // A missing article is as final as a downloaded one. If it did not count, a file with gaps
    // would never end and repair could not begin.
    QVERIFY(f->isDownloaded());
    QCOMPARE(f->downloadedBytes, f->totalSize);
}

void TestModelNzb::fileCapsItsCountNzbCapsOnFinish()
{
    NzbFiles nzb;
    NzbFile* f = file(QStringLiteral("a"), {10, 20});
    nzb.addFile(f);
    nzb.computeSizes();
    f->addDownloadedSegment(25);
    f->addDownloadedSegment(25);
    // The two additions make 50, but the file holds only 30 bytes and stops there, while the NZB
    // total takes both in full.
    QCOMPARE(f->downloadedBytes, quint64(30));
    QCOMPARE(nzb.downloadedBytes, quint64(50));
    // Finishing the file brings the NZB's total into line with it: 50 drops to 30. The NZB may
    // therefore run ahead of its files until they are decoded.
    f->setDecoded(true);
    QCOMPARE(nzb.downloadedBytes, quint64(30));
    QVERIFY(nzb.allFilesFinished);
}

void TestModelNzb::computeSizesWithPausedAndRemoved()
{
    NzbFiles nzb;
    NzbFile* a = file(QStringLiteral("a"), {100});
    NzbFile* b = file(QStringLiteral("b"), {200});
    NzbFile* c = file(QStringLiteral("c"), {400});
    nzb.addFile(a);
    nzb.addFile(b);
    nzb.addFile(c);
    b->paused = true;
    b->downloadedBytes = 50;
    c->removed = true;
    c->downloadedBytes = 7;
    nzb.computeSizes();
    // The paused file counts toward the total but not toward what is still to download: 100 + 200
    // against 100. The removed file's 400 appears in neither.
    QCOMPARE(nzb.totalBytes, quint64(300));
    QCOMPARE(nzb.bytesToDownload, quint64(100));
    // Bytes already received stay counted even for paused and removed files: 50 + 7.
    QCOMPARE(nzb.downloadedBytes, quint64(57));
}

void TestModelNzb::finishedFlag()
{
    NzbFiles empty;
    // An NZB without files has nothing left to wait for and counts as finished.
    empty.updateFinishedFlag();
    QVERIFY(empty.allFilesFinished);

    NzbFiles nzb;
    NzbFile* a = file(QStringLiteral("a"), {1});
    NzbFile* b = file(QStringLiteral("b"), {1});
    nzb.addFile(a);
    nzb.addFile(b);
    a->setDecoded(true);
    QVERIFY(!nzb.allFilesFinished);
    // Pausing through the field is followed by a second setDecoded call, which works out the flag
    // again. A paused file doesn't hold up the finish.
    b->paused = true;
    a->setDecoded(true);
    QVERIFY(nzb.allFilesFinished);
    // Taking the decoded state back reopens the NZB, so the flag isn't a one-way latch.
    a->setDecoded(false);
    QVERIFY(!nzb.allFilesFinished);
}

void TestModelNzb::resetDownload()
{
    NzbFiles nzb;
    NzbFile* f = file(QStringLiteral("a"), {10, 20});
    nzb.addFile(f);
    nzb.computeSizes();
    for (NzbSegment* s : f->getOrderedSegments())
        s->setDownloaded();
    // Pause and decode are set as well, so that the reset has every one of these states to clear.
    f->paused = true;
    f->setDecoded(true);
    QCOMPARE(nzb.downloadedBytes, quint64(30));
    f->resetDownload();
    QCOMPARE(f->countedSegments, 0);
    QCOMPARE(f->downloadedBytes, quint64(0));
    QVERIFY(!f->downloaded && !f->paused && !f->decoded);
    // The file's 30 bytes also leave the NZB's counter; otherwise a second download would count on
    // top of the first.
    QCOMPARE(nzb.downloadedBytes, quint64(0));
    for (NzbSegment* s : f->getOrderedSegments())
        QVERIFY(!s->isDone() && !s->isCounted());
    QVERIFY(!nzb.allFilesFinished);
}

void TestModelNzb::moves_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("expected");
    // Selected files go to the front and keep their order among themselves, and so do the others.
    QTest::newRow("top B D") << "top"
                             << "ABCDE"
                             << "BD"
                             << "BDACE";
    QTest::newRow("bottom B D") << "bottom"
                                << "ABCDE"
                                << "BD"
                                << "ACEBD";
    // B passes A and D passes C, one place each: BACDE, then BADCE.
    QTest::newRow("up B D") << "up"
                            << "ABCDE"
                            << "BD"
                            << "BADCE";
    QTest::newRow("down B D") << "down"
                              << "ABCDE"
                              << "BD"
                              << "ACBED";
    // A is already at the top and stays, while B still moves up one place and so passes it.
    QTest::newRow("up A B") << "up"
                            << "ABC"
                            << "AB"
                            << "BAC";
    // C can't go lower, so B passes it. This needs the lowest row to be handled first; starting
    // with B would give ACB and then move C back down to ABC.
    QTest::newRow("down B C") << "down"
                              << "ABC"
                              << "BC"
                              << "ACB";
    // Z belongs to no file in the list and is skipped, while C still moves.
    QTest::newRow("foreign row ignored") << "top"
                                         << "ABC"
                                         << "CZ"
                                         << "CAB";
}

void TestModelNzb::moves()
{
    QFETCH(QString, op);
    QFETCH(QString, start);
    QFETCH(QString, selected);
    QFETCH(QString, expected);
    NzbFiles nzb;
    for (const QChar c : start) {
        NzbFile* f = file(QString(c), {1});
        // The character's code picks the fake row, so the same letter in the selection below gives
        // the same pointer.
        f->treeItem = row(c.unicode());
        nzb.addFile(f);
    }
    QList<QTreeWidgetItem*> rows;
    for (const QChar c : selected)
        rows << row(c.unicode());
    if (op == "top")
        nzb.moveTop(rows);
    else if (op == "bottom")
        nzb.moveBottom(rows);
    else if (op == "up")
        nzb.moveUp(rows);
    else
        nzb.moveDown(rows);
    QCOMPARE(subjects(nzb).join(QString()), expected);
}

void TestModelNzb::ageText_data()
{
    QTest::addColumn<int>("daysAgo");
    QTest::addColumn<QString>("expected");
    // Zero and one take the singular, larger counts the plural.
    QTest::newRow("today") << 0 << "(0 day)";
    QTest::newRow("one") << 1 << "(1 day)";
    QTest::newRow("two") << 2 << "(2 days)";
    // A date ahead of now shows its distance without a sign.
    QTest::newRow("future") << -3 << "(3 days)";
}

void TestModelNzb::ageText()
{
    QFETCH(int, daysAgo);
    QFETCH(QString, expected);
    // Noon keeps the day count clear of the time zone.
    const QDateTime now(QDate(2024, 6, 15), QTime(12, 0), Qt::UTC);
    NzbFile f;
    // The date is given as text holding seconds since the epoch, as an NZB's date attribute does.
    f.setDate(QString::number(now.addDays(-daysAgo).toSecsSinceEpoch()));
    // Going to local time and back leaves the same instant, so the result may not depend on the
    // machine's zone.
    QCOMPARE(f.getAgeText(now.toLocalTime().toUTC()), expected);
}

void TestModelNzb::destinationFolder_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("addTitle");
    QTest::addColumn<QString>("expected");
    // The name comes from between the quotes, loses its last extension and then the colon:
    // My:Show.part01.rar becomes MyShow.part01.
    QTest::newRow("quoted") << "[1/9] - \"My:Show.part01.rar\" yEnc" << true << "/dl/MyShow.part01";
    QTest::newRow("flag clear") << "[1/9] - \"My:Show.part01.rar\" yEnc" << false << "/dl";
    QTest::newRow("long cut to 50") << QString(60, 'a') + ".x" << true << "/dl/" + QString(50, 'a');
    // An emoji (two UTF-16 units) across the cut goes whole, never half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji would take units 50 and 51. A plain cut at 50 would leave half a surrogate pair,
    // so the name ends after 49.
    QTest::newRow("emoji across the cut")
            << QString(49, 'a') + emoji + "b.x" << true << "/dl/" + QString(49, 'a');
    // 48 + 2 units make exactly 50, so the emoji fits and only the b is cut.
    QTest::newRow("emoji before the cut")
            << QString(48, 'a') + emoji + "b.x" << true << "/dl/" + QString(48, 'a') + emoji;
    // Dots alone can't serve as a folder name, since ".." means the parent; the base folder is
    // used.
    QTest::newRow("dots only refused") << "..." << true << "/dl";
    // The extension .c goes first, then the slashes. The dots that remain are part of one ordinary
    // name and no longer steps upward.
    QTest::newRow("slashes cleaned") << "a/../../b.c" << true << "/dl/a....b";
}

void TestModelNzb::destinationFolder()
{
    QFETCH(QString, title);
    QFETCH(bool, addTitle);
    QFETCH(QString, expected);
    NzbFiles nzb;
    nzb.title = title;
    nzb.setDestinationFolder(QStringLiteral("/dl"), addTitle);
    QCOMPARE(nzb.getDestinationFolder(), expected);
    // The base is kept without the title, so the folder can be worked out again without adding the
    // title twice.
    QCOMPARE(nzb.baseDestinationFolder, QStringLiteral("/dl"));

    // With the flag clear an existing folder is left as it is, even when it doesn't match the
    // title.
    nzb.destinationFolder = QStringLiteral("/dl/sub");
    nzb.updateDestinationFolder(false);
    QCOMPARE(nzb.destinationFolder, QStringLiteral("/dl/sub"));
}

void TestModelNzb::tempFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = dir.path();

    NzbFiles plain;
    plain.addFile(file(QStringLiteral("no quote no dot"), {1}));
    plain.setTempFolder(base, 4);
    QCOMPARE(plain.tempFolder, base + "/no quote no dot-4");

    NzbFiles none;
    none.setTempFolder(base, 2);
    // Without files there is no name to add, so the number is joined straight to the base folder.
    QCOMPARE(none.tempFolder, base + "-2");

    // A subject without a dot keeps its text but never its separators.
    NzbFiles sneaky;
    sneaky.addFile(file(QStringLiteral("a/b\\c"), {1}));
    sneaky.setTempFolder(base, 0);
    QCOMPARE(sneaky.tempFolder, base + "/abc-0");

    NzbFiles quoted;
    quoted.addFile(file(QStringLiteral("x \"show.part1.rar\" y"), {1}));
    // Fills the numbers 7 to 106, which makes 107 the first free one when the search starts at 7.
    for (int k = 7; k < 7 + 100; ++k)
        QVERIFY(QDir().mkpath(base + "/show.part1-" + QString::number(k)));
    quoted.setTempFolder(base, 7);
    QCOMPARE(quoted.tempFolder, base + "/show.part1-107");
    // The search walks upward from the start number and takes the first gap, so 50 is used again
    // before 107.
    QVERIFY(QDir().rmdir(base + "/show.part1-50"));
    quoted.setTempFolder(base, 7);
    QCOMPARE(quoted.tempFolder, base + "/show.part1-50");

    // The working folder's name is cut the same way: an emoji goes whole.
    NzbFiles emoji;
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    emoji.addFile(file(QStringLiteral("x \"") + QString(49, 'e') + smile + QStringLiteral(".rar\" y"), {1}));
    emoji.setTempFolder(base, 3);
    QCOMPARE(emoji.tempFolder, base + "/" + QString(49, 'e') + "-3");
}

void TestModelNzb::tempPathsUseTheNumberAsInteger()
{
    NzbFiles nzb;
    nzb.addFile(file(QStringLiteral("first"), {1}));
    NzbFile* second = new NzbFile();
    second->addSegment(seg(12, 5));
    auto* hostile = new NzbSegment();
    hostile->setNumber(QStringLiteral("../../etc/passwd"));
    hostile->setBytes(QStringLiteral("1"));
    second->addSegment(hostile);
    nzb.addFile(second);
    // Paths are set after both files are added, since the folder name holds the file's position in
    // the list: raw number 3 and position 1 give 3-1.
    nzb.setTempPaths(QStringLiteral("/cache"), 3);
    NzbSegment* s = second->getSegment(12);
    QCOMPARE(s->getTempFilePath(), QStringLiteral("/cache/3-1/12.tmp"));
    QCOMPARE(s->getTempFolder(), QStringLiteral("/cache/3-1"));
    // The file name is built from the number as an integer. Text that is no number gives 0, so its
    // slashes and dots never reach the path.
    QCOMPARE(hostile->getTempFilePath(), QStringLiteral("/cache/3-1/0.tmp"));
    QCOMPARE(nzb.getRawFolderNumber(), 3);
}

void TestModelNzb::removeFileDropsVolumePointer()
{
    NzbFiles nzb;
    NzbFile* v = file(QStringLiteral("x.vol00+01.par2"), {1});
    nzb.addFile(file(QStringLiteral("x.rar"), {1}));
    nzb.addFile(v);
    nzb.addFile(v);  // twice: both occurrences go
    nzb.buildPar2VolumesList();
    QCOMPARE(nzb.par2Volumes.size(), 2);
    // The volume list holds plain pointers to the same files, so removal has to clear them there
    // too or they would be left dangling.
    nzb.removeFile(v);
    QCOMPARE(nzb.files.size(), 1);
    QVERIFY(nzb.par2Volumes.isEmpty());
    // Null is ignored by both calls, as the unchanged count shows.
    nzb.removeFile(nullptr);
    nzb.addFile(nullptr);
    QCOMPARE(nzb.getNbFiles(), qint64(1));
    QCOMPARE(nzb.getFile(1), static_cast<NzbFile*>(nullptr));
    // The largest unsigned value is out of range like any other; a bounds check done after
    // narrowing or adding one could let it through.
    QCOMPARE(nzb.getFile(quint64(-1)), static_cast<NzbFile*>(nullptr));
}

void TestModelNzb::sortPar2Files()
{
    NzbFiles nzb;
    nzb.addFile(file(QStringLiteral("x.nfo"), {10}));
    nzb.addFile(file(QStringLiteral("x.vol01+02.par2"), {200}));
    nzb.addFile(file(QStringLiteral("x.part2.rar"), {1000}));
    nzb.addFile(file(QStringLiteral("x.par2"), {5}));
    nzb.addFile(file(QStringLiteral("x.vol00+01.par2"), {100}));
    nzb.addFile(file(QStringLiteral("x.part1.rar"), {1000}));
    nzb.sortPar2Files(true);
    // The index file leads, because it describes the set. The archives follow by name, then the
    // remaining files, and the recovery volumes come last.
    QCOMPARE(subjects(nzb), QStringList({"x.par2", "x.part1.rar", "x.part2.rar", "x.nfo", "x.vol00+01.par2",
                                         "x.vol01+02.par2"}));
    QVERIFY(!nzb.files.at(0)->paused);
    QVERIFY(nzb.files.at(4)->paused && nzb.files.at(5)->paused);
    // The paused volumes are left out: 5 + 1000 + 1000 + 10. Their 100 + 200 appear only in the
    // total below.
    QCOMPARE(nzb.bytesToDownload, quint64(2015));
    QCOMPARE(nzb.totalBytes, quint64(2315));
    QCOMPARE(nzb.par2Volumes.size(), 2);
    QCOMPARE(nzb.par2Volumes.first()->getSubject(), QStringLiteral("x.vol00+01.par2"));
}

void TestModelNzb::sortPar2NoMainFile_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<quint64>>("sizes");
    QTest::addColumn<QString>("first");
    QTest::addColumn<int>("paused");
    // With no index file the smallest volume, 10 bytes, takes its place at the front and stays
    // active, since a volume also carries the set's description. The 40-byte one is paused.
    QTest::newRow("volumes and data") << QStringList({"a.rar", "x.vol03+04.par2", "x.vol00+01.par2"})
                                      << QList<quint64>({50, 40, 10}) << "x.vol00+01.par2" << 1;
    // The only volume must run, or nothing at all would be downloaded.
    QTest::newRow("single volume") << QStringList({"x.vol00+01.par2"}) << QList<quint64>({10})
                                   << "x.vol00+01.par2" << 0;
    QTest::newRow("volumes only") << QStringList({"x.vol03+04.par2", "x.vol00+01.par2", "x.vol01+02.par2"})
                                  << QList<quint64>({40, 10, 20}) << "x.vol00+01.par2" << 2;
}

void TestModelNzb::sortPar2NoMainFile()
{
    QFETCH(QStringList, names);
    QFETCH(QList<quint64>, sizes);
    QFETCH(QString, first);
    QFETCH(int, paused);
    NzbFiles nzb;
    for (int i = 0; i < names.size(); ++i)
        nzb.addFile(file(names.at(i), {sizes.at(i)}));
    nzb.sortPar2Files(true);
    QCOMPARE(nzb.files.first()->getSubject(), first);
    QVERIFY(!nzb.files.first()->paused);
    QCOMPARE(nzb.getFilesByPausedState(true).size(), paused);
}

void TestModelNzb::sortPar2UnpausesWhenAllPaused()
{
    NzbFiles nzb;
    nzb.addFile(file(QStringLiteral("x.par2"), {1}));
    nzb.addFile(file(QStringLiteral("x.vol00+01.par2"), {2}));
    for (NzbFile* f : nzb.files)
        f->paused = true;
    // If every file were left paused the NZB could never start, so the sort releases them all, the
    // volume included: 1 + 2 bytes.
    nzb.sortPar2Files(true);
    QCOMPARE(nzb.getFilesByPausedState(true).size(), 0);
    QCOMPARE(nzb.bytesToDownload, quint64(3));
}

void TestModelNzb::selectPar2Volumes_data()
{
    QTest::addColumn<quint64>("needed");
    QTest::addColumn<QStringList>("expected");
    // The number after the plus sign is a volume's block count. 1 + 2 is less than 5, so the
    // volume of 4 joins and the choice ends with 7.
    QTest::newRow("five") << quint64(5)
                          << QStringList({"x.vol00+01.par2", "x.vol01+02.par2", "x.vol03+04.par2"});
    // All four volumes give only 15 blocks. Too few is still answered with everything there is,
    // not with an empty list.
    QTest::newRow("twenty") << quint64(20)
                            << QStringList({"x.vol00+01.par2", "x.vol01+02.par2", "x.vol03+04.par2",
                                            "x.vol07+08.par2"});
    QTest::newRow("zero") << quint64(0) << QStringList();
    QTest::newRow("one") << quint64(1) << QStringList({"x.vol00+01.par2"});
}

void TestModelNzb::selectPar2Volumes()
{
    QFETCH(quint64, needed);
    QFETCH(QStringList, expected);
    NzbFiles nzb;
    nzb.addFile(file(QStringLiteral("x.par2"), {1}));
    const QStringList vols({"x.vol00+01.par2", "x.vol01+02.par2", "x.vol03+04.par2", "x.vol07+08.par2"});
    quint64 size = 10;
    for (const QString& v : vols) {
        NzbFile* f = file(v, {size});
        size *= 2;
        f->paused = true;
        nzb.addFile(f);
    }
    // Not paused and removed volumes are never chosen.
    NzbFile* running = file(QStringLiteral("x.vol15+16.par2"), {1});
    NzbFile* gone = file(QStringLiteral("x.vol31+32.par2"), {2});
    gone->paused = true;
    gone->removed = true;
    nzb.addFile(running);
    nzb.addFile(gone);
    nzb.buildPar2VolumesList();
    QStringList got;
    // The set name is passed in capitals while the files use a small x, so the comparison must
    // ignore case.
    for (NzbFile* f : nzb.selectPar2Volumes(needed, QStringLiteral("X")))
        got << f->getSubject();
    QCOMPARE(got, expected);
}

void TestModelNzb::selectVolumesOtherSetSkipped()
{
    NzbFiles nzb;
    // This volume alone would cover the 3 blocks asked for and is the smallest, but blocks of
    // another set can't repair this one.
    NzbFile* y = file(QStringLiteral("y.vol00+04.par2"), {1});
    // The count "zz" can't be read. The volume is still taken, as it may hold blocks, but it
    // counts as 0 toward the need.
    NzbFile* bad = file(QStringLiteral("x.vol00+zz.par2"), {2});
    y->paused = true;
    bad->paused = true;
    nzb.addFile(y);
    nzb.addFile(bad);
    nzb.buildPar2VolumesList();
    const QList<NzbFile*> got = nzb.selectPar2Volumes(3, QStringLiteral("x"));
    QCOMPARE(got.size(), 1);  // the unreadable count adds nothing, the y set is skipped
    QCOMPARE(got.first(), bad);
}

void TestModelNzb::selectForMissingSegments_data()
{
    QTest::addColumn<int>("missing");
    QTest::addColumn<QStringList>("expected");
    // The running volume already brings 2 blocks, so 3 missing articles leave 1 to find and the
    // smallest paused volume is enough.
    QTest::newRow("three missing") << 3 << QStringList({"\"x.vol02+01.par2\""});
    // The 2 blocks on their way cover both missing articles.
    QTest::newRow("two missing") << 2 << QStringList();
    // 6 - 2 leaves 4; 1 + 2 blocks fall short, so the volume of 4 is added as well.
    QTest::newRow("six missing") << 6
                                 << QStringList({"\"x.vol02+01.par2\"", "\"x.vol03+02.par2\"",
                                                 "\"x.vol05+04.par2\""});
}

void TestModelNzb::selectForMissingSegments()
{
    QFETCH(int, missing);
    QFETCH(QStringList, expected);
    NzbFiles nzb;
    NzbFile* running = file(QStringLiteral("\"x.vol00+02.par2\""), {5});
    nzb.addFile(running);
    const QStringList paused({"\"x.vol02+01.par2\"", "\"x.vol03+02.par2\"", "\"x.vol05+04.par2\""});
    quint64 size = 10;
    for (const QString& v : paused) {
        NzbFile* f = file(v, {size});
        size += 10;
        f->paused = true;
        nzb.addFile(f);
    }
    nzb.buildPar2VolumesList();
    nzb.missingSegments = missing;
    QStringList got;
    // No layout is set here, so each missing article counts as one block. The set name x is found
    // from the quoted archive name.
    for (NzbFile* f : nzb.selectPar2VolumesForMissingSegments(QStringLiteral("[1/5] \"x.part1.rar\"")))
        got << f->getSubject();
    QCOMPARE(got, expected);
}

void TestModelNzb::takeFirstPar2FileInfo()
{
    NzbFiles nzb;
    // Taking from an empty list gives an empty file info and leaves the list alone, so callers
    // test the path and need no check beforehand.
    QVERIFY(nzb.takeFirstPar2FileInfo().filePath().isEmpty());
    QVERIFY(nzb.par2FileInfos.isEmpty());
    nzb.par2FileInfos << QFileInfo(QStringLiteral("/a/x.par2")) << QFileInfo(QStringLiteral("/a/y.par2"));
    QCOMPARE(nzb.takeFirstPar2FileInfo().fileName(), QStringLiteral("x.par2"));
    QCOMPARE(nzb.par2FileInfos.size(), 1);
}

void TestModelNzb::builderTitles_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("expected");
    const QString longTitle = QString(60, 'T');
    // A proposal of spaces alone counts as none. The subject then loses its colon, slashes and
    // quotes and is cut to 50 characters, which ends it after "more".
    QTest::newRow("blank proposal uses subject")
            << "a.nzb"
            << "   " << QStringList() << "Re [12] - x.part1.rar yEnc (13) and then some more";
    QTest::newRow("proposal kept untrimmed") << "a.nzb"
                                             << "  My Title " << QStringList() << "  My Title ";
    // A name that carries a password wins over the proposal. The braces and the colon and question
    // mark go, but all 60 letters stay.
    QTest::newRow("password title not shortened") << longTitle + ":? {{pw}}.nzb"
                                                  << "ignored" << QStringList() << longTitle;
    // A number is added only on a clash and counts up from 1: T and T1 are taken, so T2 is the
    // first free title.
    QTest::newRow("clash gives 2") << "a.nzb"
                                   << "T" << QStringList({"T", "T1"}) << "T2";
    QTest::newRow("no clash") << "a.nzb"
                              << "T" << QStringList({"T1"}) << "T";
    // Titles are compared with their case, so t doesn't block T.
    QTest::newRow("case differs") << "a.nzb"
                                  << "T" << QStringList({"t"}) << "T";
}

void TestModelNzb::builderTitles()
{
    QFETCH(QString, fileName);
    QFETCH(QString, proposed);
    QFETCH(QStringList, listed);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<nzb><file poster=\"p\" date=\"1\" subject=\"Re: [1/2] - &quot;x.part1.rar&quot; yEnc (1/3) "
            "and then some more text that is long\"><groups><group>g</group></groups>"
            "<segments><segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>");
    f.close();
    NzbNames names;
    for (const QString& title : listed)
        names.takeTitle(title);
    NzbBuilder::ListState list;
    // The list state keeps only a pointer, so the names must outlive the build.
    list.names = &names;
    NzbBuilder::Settings settings;
    settings.cacheFolder = dir.filePath("cache");
    settings.downloadFolder = dir.filePath("dl");
    settings.destinationFolder = dir.filePath("dest");
    QString error;
    NzbFiles* nzb = NzbBuilder::createNzbFiles(path, error, proposed, QString(), list, settings);
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(nzb->title, expected);
    // The builder hands over ownership, so the caller deletes the NZB.
    delete nzb;
}

void TestModelNzb::builderFolders()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("b.nzb");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<nzb></nzb>");
    f.close();
    NzbBuilder::Settings settings;
    settings.cacheFolder = dir.filePath("cache");
    settings.downloadFolder = dir.filePath("dl");
    settings.destinationFolder = dir.filePath("dest");
    settings.createSubFolder = true;
    NzbBuilder::ListState list;
    list.size = 2;
    QString error;
    NzbFiles* nzb = NzbBuilder::createNzbFiles(path, error, QString(), QString(), list, settings);
    QVERIFY(nzb);
    // An NZB without files has no subject to name it after and gets a fixed title.
    QCOMPARE(nzb->title, QStringLiteral("Unknown NZB Subject"));
    QCOMPARE(nzb->baseDestinationFolder, dir.filePath("dest"));
    QCOMPARE(nzb->destinationFolder, dir.filePath("dest") + "/Unknown NZB Subject");
    // Numbering starts at the list's size, here 2. With no file name to use, the number follows
    // the base folder directly.
    QCOMPARE(nzb->tempFolder, dir.filePath("dl") + "-2");
    delete nzb;

    error.clear();
    // A failed build returns null and puts the reason in the error text, which was cleared so that
    // an old message can't pass for it.
    QVERIFY(!NzbBuilder::createNzbFiles(dir.filePath("missing.nzb"), error, QString(), QString(), list,
                                        settings));
    QCOMPARE(error, QStringLiteral("File does not exist"));
}

void TestModelNzb::repeatedFileLogsNoPassword_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("subject");
    QTest::newRow("braces in the NZB name") << "Show {{Pw9x}}.nzb"
                                            << "&quot;show.rar&quot; yEnc";
    QTest::newRow("keyword in the NZB name") << "Show password=Pw9x.nzb"
                                             << "&quot;show.rar&quot; yEnc";
    QTest::newRow("braces in the subject") << "Show.nzb"
                                           << "&quot;show {{Pw9x}}.rar&quot; yEnc";
    // The subject holds the password as plain text with no marks around it. It can only be
    // recognised by way of the password found in the NZB's own name.
    QTest::newRow("NZB name's password in the subject") << "Show {{Pw9x}}.nzb"
                                                        << "&quot;show Pw9x.rar&quot; yEnc";
}

// A file listed twice is logged, but the archive password its names may
// carry never reaches the log.
void TestModelNzb::repeatedFileLogsNoPassword()
{
    QFETCH(QString, fileName);
    QFETCH(QString, subject);
    // The recorder is shared between rows, so lines of an earlier one are dropped before this row
    // begins.
    LineRecorder* log = LineRecorder::attachedOnce();
    log->lines.clear();
    QTemporaryDir dir;
    const QString path = dir.filePath(fileName);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray entry = "<file poster=\"p\" date=\"1\" subject=\"" + subject.toUtf8() +
                             "\"><groups><group>g</group></groups>"
                             "<segments><segment bytes=\"10\" number=\"1\">a@b</segment></segments></file>";
    // The same entry is written twice, and the parser must keep one file and log the other.
    f.write("<nzb>" + entry + entry + "</nzb>");
    f.close();
    QString error;
    std::unique_ptr<NzbFiles> nzb(NzbBuilder::parseNzbFile(path, error, NzbBuilder::Settings()));
    QVERIFY2(nzb, qPrintable(error));
    QCOMPARE(nzb->getFilesList().size(), 1);
    const QString said = log->lines.join(QLatin1Char('\n'));
    // The line has to be there first; without it the check for the password below would pass on an
    // empty log.
    QVERIFY2(said.contains(QLatin1String("is listed twice")), qPrintable(said));
    QVERIFY2(!said.contains(QLatin1String("Pw9x")), qPrintable(said));
}

void TestModelNzb::builderRawFoldersNeverShared()
{
    QTemporaryDir dir;
    const QString cache = dir.filePath("cache");
    QVERIFY(QDir().mkpath(cache + "/2-0"));
    QVERIFY(QDir().mkpath(cache + "/4-x"));  // not a raw folder of ours
    // Listed NZBs use 3; the cache holds 2: from 2 on the first free is 4.
    NzbNames names;
    names.takeRawNumber(3);
    QCOMPARE(names.freeRawFolderNumber(cache, 2, 1), 4);
    // The start number itself is used when it is free, zero included.
    QCOMPARE(names.freeRawFolderNumber(cache, 0, 1), 0);
    names.takeRawNumber(1);
    names.takeRawNumber(2);
    // This cache folder doesn't exist, so only the remembered numbers 1, 2 and 3 count, and the
    // search ends at 4.
    QCOMPARE(names.freeRawFolderNumber(dir.filePath("none"), 1, 1), 4);
}

void TestModelNzb::builderReservesFolders()
{
    // Two builds from the same list state, nothing remembered between them
    // (two runs): the folders of the first, made when it was queued, keep
    // them apart; a name taken by an earlier build is skipped too. Building
    // alone makes nothing on disk.
    QTemporaryDir dir;
    const QString path = dir.filePath("r.nzb");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<nzb><file subject=\"x &quot;r.part1.rar&quot; yEnc\"><groups><group>g</group></groups>"
            "<segments><segment bytes=\"10\" number=\"1\">a@b</segment></segments></file></nzb>");
    f.close();
    NzbBuilder::Settings settings;
    settings.cacheFolder = dir.filePath("cache");
    settings.downloadFolder = dir.filePath("dl");
    settings.destinationFolder = dir.filePath("dest");
    NzbBuilder::ListState list;
    list.size = 1;
    QString error;
    std::unique_ptr<NzbFiles> a(
            NzbBuilder::createNzbFiles(path, error, QString(), QString(), list, settings));
    QVERIFY(a);
    // The suffix starts at the list's size, 1, and so does the raw folder number.
    QCOMPARE(a->tempFolder, dir.filePath("dl") + "/r.part1-1");
    QCOMPARE(a->getRawFolderNumber(), 1);
    QVERIFY(!QFileInfo::exists(dir.filePath("dl")));
    QVERIFY(!QFileInfo::exists(dir.filePath("cache")));
    // Reserving makes both folders. From here on the disk itself records that number 1 is in use,
    // even for a build that remembers nothing.
    NzbBuilder::reserveFolders(a.get());
    QVERIFY(QFileInfo(a->tempFolder).isDir());
    QVERIFY(QFileInfo(dir.filePath("cache/1-0")).isDir());

    std::unique_ptr<NzbFiles> b(
            NzbBuilder::createNzbFiles(path, error, QString(), QString(), list, settings));
    QVERIFY(b);
    // The list state is unchanged, so only the folders just made push both numbers from 1 to 2.
    QCOMPARE(b->tempFolder, dir.filePath("dl") + "/r.part1-2");
    QCOMPARE(b->getRawFolderNumber(), 2);
    QVERIFY(!QFileInfo::exists(b->tempFolder));

    NzbNames names;
    names.takeTempFolder(dir.filePath("dl") + "/r.part1-2");
    names.takeTempFolder(dir.filePath("dl") + "/r.part1-3");
    names.takeRawNumber(2);
    names.takeRawNumber(3);
    list.names = &names;
    // A dangling link, or a journal left beside a folder's name, takes it.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dl/r.part1-4")));
    QFile journal(JobJournal::pathFor(dir.filePath("dl") + "/r.part1-5"));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.close();
    std::unique_ptr<NzbFiles> c(
            NzbBuilder::createNzbFiles(path, error, QString(), QString(), list, settings));
    QVERIFY(c);
    // Number 1 is a folder on disk, 2 and 3 are remembered, 4 is the link and 5 has the journal,
    // so 6 is the first free.
    QCOMPARE(c->tempFolder, dir.filePath("dl") + "/r.part1-6");
    // Raw numbers are searched apart from the temp folders: 1 is in the cache, 2 and 3 are
    // remembered, and neither link nor journal matters.
    QCOMPARE(c->getRawFolderNumber(), 4);
}

void TestModelNzb::jobsCrossThreads()
{
    // A queued connection copies its arguments into an event, for which Qt must know the types.
    // They are registered before anything is connected or sent.
    qRegisterMetaType<ParityJob>("ParityJob");
    qRegisterMetaType<UnrarJob>("UnrarJob");
    qRegisterMetaType<UnsplitJob>("UnsplitJob");

    NzbToProcess entry;
    // A fresh entry must start from zeros and null, as later code can't tell a leftover value from
    // a real one.
    QCOMPARE(entry.step, 0);
    QCOMPARE(entry.state, 0);
    QVERIFY(!entry.nzb);
    QCOMPARE(entry.parityJob.jobId, 0u);
    QVERIFY(entry.parityJob.folderFiles.isEmpty());

    ParityJob p;
    p.jobId = 7;
    p.par2File = QStringLiteral("/w/x.par2");
    p.appFolder = QStringLiteral("/app");
    p.workFolder = QStringLiteral("/w");
    p.resultText = QStringLiteral("0");
    p.dataFileCount = 3;
    p.par2FileCount = 2;
    p.folderFiles << QFileInfo(QStringLiteral("/w/a.rar")) << QFileInfo(QStringLiteral("/w/x.par2"));
    UnrarJob u;
    u.jobId = 8;
    u.workFolder = QStringLiteral("/w");
    u.extractFolder = QStringLiteral("/w");
    u.archivePassword = QString();
    UnsplitJob j;
    j.jobId = 9;
    j.targetFolder = QStringLiteral("/d");
    j.pendingSets << QStringLiteral("a.001");

    ParityJob gotP;
    UnrarJob gotU;
    UnsplitJob gotJ;
    int received = 0;
    QThread worker;
    JobSender sender;
    // Once moved, the sender's queued calls run in the worker thread, so the signals really cross
    // from one thread to the other.
    sender.moveToThread(&worker);
    // With this as context object the lambda runs in the test's thread. The results and the
    // counter are touched only there and need no lock.
    connect(
            &sender, &JobSender::parity, this,
            [&](ParityJob job) {
                gotP = job;
                ++received;
            },
            Qt::QueuedConnection);
    connect(
            &sender, &JobSender::unrar, this,
            [&](UnrarJob job) {
                gotU = job;
                ++received;
            },
            Qt::QueuedConnection);
    connect(
            &sender, &JobSender::unsplit, this,
            [&](UnsplitJob job) {
                gotJ = job;
                ++received;
            },
            Qt::QueuedConnection);
    worker.start();
    // The call waits in the sender's queue until the worker's event loop takes it. It captures the
    // records by reference, so they must stay alive and unchanged until all signals are out.
    QMetaObject::invokeMethod(
            &sender,
            [&]() {
                emit sender.parity(p);
                emit sender.unrar(u);
                emit sender.unsplit(j);
            },
            Qt::QueuedConnection);
    // Runs this thread's event loop while it waits. A plain sleep would never let the queued
    // lambdas run, and the counter would stay at 0.
    QTRY_COMPARE_WITH_TIMEOUT(received, 3, 5000);
    worker.quit();
    // The thread must have ended before the locals go out of scope, as destroying a running
    // QThread ends the process.
    QVERIFY(worker.wait(5000));

    QCOMPARE(gotP.jobId, 7u);
    QCOMPARE(gotP.par2File, p.par2File);
    QCOMPARE(gotP.appFolder, p.appFolder);
    QCOMPARE(gotP.workFolder, p.workFolder);
    QCOMPARE(gotP.resultText, QStringLiteral("0"));
    QCOMPARE(gotP.dataFileCount, 3);
    QCOMPARE(gotP.par2FileCount, 2);
    // The list of file infos has to arrive with the same entries in the same order, not just the
    // plain numbers and texts.
    QCOMPARE(gotP.folderFiles, p.folderFiles);
    QCOMPARE(gotU.jobId, 8u);
    QCOMPARE(gotU.extractFolder, QStringLiteral("/w"));
    // The password was sent as a null string; the check asks only that it is still empty on
    // arrival.
    QVERIFY(gotU.archivePassword.isEmpty());
    QCOMPARE(gotJ.jobId, 9u);
    QCOMPARE(gotJ.targetFolder, QStringLiteral("/d"));
    QCOMPARE(gotJ.pendingSets, QStringList({"a.001"}));
}

QTEST_GUILESS_MAIN(TestModelNzb)
#include "tst_modelnzb.moc"
