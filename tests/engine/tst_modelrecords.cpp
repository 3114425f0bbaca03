// Queue records: the byte layout, tail groups, the digest and the backup
// copy, load order and ids, and the record set under add, delete, reorder,
// restart and failing writes.
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/NzbSegment.h"
#include "engine/RecordFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include "NzbSample.h"
#include "ProgramFolder.h"
#include "RecordBytes.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "engine/ServersConfiguration.h"
#include "startup/Startup.h"

#include <atomic>
#include <memory>
#include <random>

namespace {

using RecordBytes::Bytes;
using TestFiles::readFile;
using TestFiles::writeFile;

// from written with the record's stream operators and read back into to.
void throughStreamOperators(const NzbFiles& from, NzbFiles* to)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_8);
    out << from;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    in >> *to;
}

NzbFiles* sample()
{
    auto* nzb = new NzbFiles();
    nzb->id = 7;
    nzb->title = QString::fromUtf8("T\xc3\xa9");
    nzb->destinationFolder = QStringLiteral("/d/T");
    nzb->baseDestinationFolder = QStringLiteral("/d");
    nzb->tempFolder = QStringLiteral("/t/x-0");
    nzb->allFilesFinished = true;
    nzb->keepPar2Files = true;
    nzb->unrarNotToDo = false;
    nzb->password = QStringLiteral("pw");
    nzb->encrypted = true;
    nzb->paused = true;
    nzb->missingSegments = 3;
    nzb->unrarChosen = true;
    nzb->previewAvailable = true;
    nzb->useDestination = false;
    nzb->decodeInMemory = true;
    auto* f = new NzbFile();
    f->setPoster(QStringLiteral("p"));
    f->setSubject(QStringLiteral("s"));
    f->setDate(QStringLiteral("9"));
    f->addGroup(QStringLiteral("g"));
    auto* s2 = new NzbSegment();
    s2->setNumber(QStringLiteral("2"));
    s2->setBytes(QStringLiteral("20"));
    s2->setMessageId(QStringLiteral("b@x"));
    auto* s1 = new NzbSegment();
    s1->setNumber(QStringLiteral("1"));
    s1->setBytes(QStringLiteral("10"));
    s1->setMessageId(QStringLiteral("a@x"));
    f->addSegment(s2);
    f->addSegment(s1);
    nzb->addFile(f);
    auto* removed = new NzbFile();
    removed->setSubject(QStringLiteral("gone"));
    removed->removed = true;
    nzb->addFile(removed);
    nzb->setTempPaths(QStringLiteral("/c"), 4);
    s1->setDownloaded();
    return nzb;
}

// The record of sample() without its digest, up to and including the tail
// group given (0: none).
QByteArray expectedBody(int lastGroup)
{
    Bytes e;
    e.flag(false)
            .str(QStringLiteral("/d/T"))
            .str(QStringLiteral("/t/x-0"))
            .str(QString::fromUtf8("T\xc3\xa9"))
            .flag(true)
            .flag(true)
            .u32(7)
            .u32(1);
    // the file
    e.str(QStringLiteral("p"))
            .str(QStringLiteral("s"))
            .str(QStringLiteral("9"))
            .u32(1)
            .flag(false)
            .flag(false)
            .flag(false)
            .u32(1)
            .str(QStringLiteral("g"))
            .u64(10)
            .u32(2);
    e.str(QStringLiteral("10"))
            .str(QStringLiteral("1"))
            .str(QStringLiteral("a@x"))
            .str(QStringLiteral("/c/4-0/1.tmp"))
            .str(QStringLiteral("/c/4-0"))
            .flag(true)
            .flag(false)
            .flag(false)
            .flag(false);
    e.str(QStringLiteral("20"))
            .str(QStringLiteral("2"))
            .str(QStringLiteral("b@x"))
            .str(QStringLiteral("/c/4-0/2.tmp"))
            .str(QStringLiteral("/c/4-0"))
            .flag(false)
            .flag(false)
            .flag(false)
            .flag(false);
    if (lastGroup >= 1)
        e.flag(true).flag(false).str(QStringLiteral("pw")).str(QStringLiteral("/d"));
    if (lastGroup >= 2)
        e.flag(false).flag(true);
    if (lastGroup >= 3)
        e.flag(true);
    if (lastGroup >= 4)
        e.u32(3).flag(true);
    if (lastGroup >= 5)
        e.flag(true);
    if (lastGroup >= 6)
        e.flag(false).str(QString());
    if (lastGroup >= 7)
        e.flag(true);
    return e.b;
}

QByteArray sealed(const QByteArray& body)
{
    return body + QCryptographicHash::hash(body, QCryptographicHash::Md5);
}

using NzbSample::titled;

QStringList titles(const QList<NzbFiles*>& list)
{
    QStringList out;
    for (const NzbFiles* n : list)
        out << n->title;
    return out;
}

}  // namespace

class TestModelRecords : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { RecordFile::setWriteFault({}); }
    void recordBytes();
    void tailGroups_data();
    void tailGroups();
    void roundTrip();
    void alternativeIdsKept_data();
    void alternativeIdsKept();
    void messageIdsWithLineBreaksKept_data();
    void messageIdsWithLineBreaksKept();
    void finishedSegmentsSettleTheFile_data();
    void finishedSegmentsSettleTheFile();
    void directCodecMatchesStreamOperators_data();
    void directCodecMatchesStreamOperators();
    void damagedRecords_data();
    void damagedRecords();
    void loadOrderAndIds();
    void duplicateIdsOnDisk();
    void addNzbIds();
    void saveAllRemovesFinishedAndDeleted();
    void recordSavedFinishedLoadsUnfinished_data();
    void recordSavedFinishedLoadsUnfinished();
    void writesCutShortGoWhateverTheirName();
    void removeKeepsRecordOfSameIdListed();
    void removeWaitsNotForTheWriter();
    void recordSetInvariants();
    void failedWriteKeepsOldRecord();
    void failedWriteDuringRewrite();
    void recordFilesAreOwnerOnly();
    void swapNeverOverwritesTheOnlyRecord();
    void startAndCloseKeepRecordsNotLoaded_data();
    void startAndCloseKeepRecordsNotLoaded();

private:
    QTemporaryDir dir;
};

void TestModelRecords::recordBytes()
{
    NzbFiles* nzb = sample();
    const QByteArray record = NzbConfiguration::encodeRecord(*nzb);
    QCOMPARE(record, sealed(expectedBody(7)));
    delete nzb;
}

void TestModelRecords::tailGroups_data()
{
    QTest::addColumn<int>("lastGroup");
    for (int g = 0; g <= 7; ++g)
        QTest::newRow(qPrintable(QString::number(g))) << g;
}

void TestModelRecords::tailGroups()
{
    QFETCH(int, lastGroup);
    NzbFiles* nzb = NzbConfiguration::decodeRecord(sealed(expectedBody(lastGroup)));
    QVERIFY(nzb);
    const NzbFiles defaults;
    QCOMPARE(nzb->title, QString::fromUtf8("T\xc3\xa9"));
    QCOMPARE(nzb->files.size(), 1);
    QCOMPARE(nzb->keepPar2Files, lastGroup >= 1 ? true : defaults.keepPar2Files);
    QCOMPARE(nzb->unrarNotToDo, lastGroup >= 1 ? false : defaults.unrarNotToDo);
    QCOMPARE(nzb->password, lastGroup >= 1 ? QStringLiteral("pw") : defaults.password);
    QCOMPARE(nzb->encrypted, lastGroup >= 2 ? true : defaults.encrypted);
    QCOMPARE(nzb->paused, lastGroup >= 3 ? true : defaults.paused);
    QCOMPARE(nzb->missingSegments, lastGroup >= 4 ? 3 : defaults.missingSegments);
    QCOMPARE(nzb->unrarChosen, lastGroup >= 4 ? true : defaults.unrarChosen);
    QCOMPARE(nzb->previewAvailable, lastGroup >= 5 ? true : defaults.previewAvailable);
    QCOMPARE(nzb->useDestination, lastGroup >= 6 ? false : defaults.useDestination);
    QCOMPARE(nzb->decodeInMemory, lastGroup >= 7 ? true : defaults.decodeInMemory);
    QVERIFY(defaults.unrarNotToDo && defaults.useDestination);
    delete nzb;
}

void TestModelRecords::roundTrip()
{
    NzbFiles* nzb = sample();
    NzbFiles* back = NzbConfiguration::decodeRecord(NzbConfiguration::encodeRecord(*nzb));
    QVERIFY(back);
    QCOMPARE(back->files.size(), 1);  // the removed file is not stored
    NzbFile* f = back->files.first();
    QCOMPARE(f->getNzbFiles(), back);
    QCOMPARE(f->totalSize, quint64(30));
    QCOMPARE(f->downloadedBytes, quint64(10));
    QCOMPARE(f->countedSegments, 1);
    QCOMPARE(back->totalBytes, quint64(30));
    QCOMPARE(back->downloadedBytes, quint64(10));
    NzbSegment* s = f->getSegment(1);
    QVERIFY(s->isDownloaded());
    QCOMPARE(s->getNzbFile(), f);
    QCOMPARE(s->getTempFilePath(), QStringLiteral("/c/4-0/1.tmp"));
    QCOMPARE(NzbConfiguration::encodeRecord(*back), NzbConfiguration::encodeRecord(*nzb));
    delete back;
    delete nzb;
}

void TestModelRecords::alternativeIdsKept_data()
{
    QTest::addColumn<QStringList>("alternatives");
    QTest::newRow("none: the record as before") << QStringList();
    QTest::newRow("one") << QStringList{"b2@x"};
    QTest::newRow("two, in order") << QStringList{"b3@x", "b2@x"};
}

// A segment's alternative message ids (one number listed twice in the NZB)
// outlive a restart, through the direct codec and the stream operators
// alike; a segment without any keeps the record's bytes unchanged.
void TestModelRecords::alternativeIdsKept()
{
    QFETCH(QStringList, alternatives);
    NzbFiles* nzb = sample();
    const QByteArray plain = NzbConfiguration::encodeRecord(*nzb);
    nzb->files.first()->getSegment(2)->alternativeIds = alternatives;
    const QByteArray record = NzbConfiguration::encodeRecord(*nzb);
    QCOMPARE(record == plain, alternatives.isEmpty());

    NzbFiles* back = NzbConfiguration::decodeRecord(record);
    QVERIFY(back);
    NzbFiles viaOperators;
    throughStreamOperators(*nzb, &viaOperators);
    for (NzbFiles* loaded : {back, &viaOperators}) {
        NzbSegment* s = loaded->files.first()->getSegment(2);
        QVERIFY(s);
        QCOMPARE(s->getMessageId(), QStringLiteral("b@x"));
        QCOMPARE(s->alternativeIds, alternatives);
        QVERIFY(loaded->files.first()->getSegment(1)->alternativeIds.isEmpty());
        QCOMPARE(loaded->files.first()->getSegment(1)->getMessageId(), QStringLiteral("a@x"));
    }
    // The next id tried after a restart is the one that was next before it.
    NzbSegment* s = back->files.first()->getSegment(2);
    if (!alternatives.isEmpty()) {
        QVERIFY(s->takeNextAlternative());
        QCOMPARE(s->getMessageId(), alternatives.first());
    } else {
        QVERIFY(!s->takeNextAlternative());
    }
    delete back;
    delete nzb;
}

void TestModelRecords::messageIdsWithLineBreaksKept_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("alternatives");
    // An NZB that writes each message id on a line of its own.
    const QString lined = QStringLiteral("\n    b@x\n  ");
    QTest::newRow("id on its own line") << lined << QStringList();
    QTest::newRow("id on its own line, with another") << lined << QStringList{"c@x"};
    QTest::newRow("the other on its own line") << QStringLiteral("b@x") << QStringList{"\nc@x\n"};
    QTest::newRow("both on their own lines") << lined << QStringList{"\r\nc@x\n", "\nd@x"};
}

// Message ids are kept as the NZB wrote them, line breaks around them
// included: after a restart each segment asks for the same articles.
void TestModelRecords::messageIdsWithLineBreaksKept()
{
    QFETCH(QString, id);
    QFETCH(QStringList, alternatives);
    std::unique_ptr<NzbFiles> nzb(sample());
    NzbSegment* s = nzb->files.first()->getSegment(2);
    s->setMessageId(id);
    s->alternativeIds = alternatives;

    std::unique_ptr<NzbFiles> back(NzbConfiguration::decodeRecord(NzbConfiguration::encodeRecord(*nzb)));
    QVERIFY(back);
    NzbFiles viaOperators;
    throughStreamOperators(*nzb, &viaOperators);
    for (NzbFiles* loaded : {back.get(), &viaOperators}) {
        NzbSegment* t = loaded->files.first()->getSegment(2);
        QVERIFY(t);
        QCOMPARE(t->getMessageId(), id);
        QCOMPARE(t->alternativeIds, alternatives);
        QCOMPARE(loaded->files.first()->getSegment(1)->getMessageId(), QStringLiteral("a@x"));
    }
}

void TestModelRecords::finishedSegmentsSettleTheFile_data()
{
    // states: one letter per segment (D downloaded, F failed, M missing,
    // - not finished); the file's flag and count as the record holds them
    // (written while a connection was finishing a segment, they can lag).
    QTest::addColumn<QString>("states");
    QTest::addColumn<bool>("storedDownloaded");
    QTest::addColumn<int>("storedCounted");
    QTest::addColumn<bool>("downloaded");
    QTest::addColumn<int>("counted");
    QTest::newRow("all downloaded, file behind") << "DDD" << false << 2 << true << 3;
    QTest::newRow("done with a missing one") << "DMD" << false << 0 << true << 3;
    QTest::newRow("done with a failed one") << "DFD" << false << 2 << true << 3;
    QTest::newRow("one still to fetch") << "DD-" << false << 1 << false << 2;
    QTest::newRow("consistent") << "D--" << false << 1 << false << 1;
    QTest::newRow("nothing yet") << "---" << false << 0 << false << 0;
}

// A record read back (by the record codec and by the stream operators) gives
// each file the count and flag its segments' states say, so a file whose
// every segment was done before a crash is decoded after the restart.
void TestModelRecords::finishedSegmentsSettleTheFile()
{
    QFETCH(QString, states);
    QFETCH(bool, storedDownloaded);
    QFETCH(int, storedCounted);
    QFETCH(bool, downloaded);
    QFETCH(int, counted);
    NzbFiles nzb;
    auto* f = new NzbFile();
    f->setSubject(QStringLiteral("s"));
    for (int i = 0; i < states.size(); ++i) {
        auto* s = new NzbSegment();
        s->setNumber(QString::number(i + 1));
        s->setBytes(QStringLiteral("10"));
        s->setMessageId(QStringLiteral("%1@x").arg(i));
        f->addSegment(s);
    }
    nzb.addFile(f);
    nzb.setTempPaths(QStringLiteral("/c"), 1);
    for (int i = 0; i < states.size(); ++i) {
        NzbSegment* s = f->getSegment(i + 1);
        if (states.at(i) == QLatin1Char('D'))
            s->setDownloaded();
        else if (states.at(i) == QLatin1Char('F'))
            s->setFailed();
        else if (states.at(i) == QLatin1Char('M'))
            s->setMissing();
    }
    f->downloaded = storedDownloaded;
    f->countedSegments = storedCounted;
    const QByteArray record = NzbRecordCodec::encode(nzb);

    NzbFiles decoded;
    QVERIFY(NzbRecordCodec::decode(record, &decoded));
    NzbFiles viaOperators;
    {
        QDataStream in(record);
        in.setVersion(QDataStream::Qt_4_8);
        in >> viaOperators;
    }
    for (NzbFiles* back : {&decoded, &viaOperators}) {
        NzbFile* file = back->files.value(0);
        QVERIFY(file);
        QCOMPARE(file->isDownloaded(), downloaded);
        QCOMPARE(file->countedSegments, counted);
        // A failed segment fetched again after the restart counts once.
        for (NzbSegment* s : file->segmentsByNumber()) {
            if (s->isFailed())
                s->setDownloaded();
        }
        QCOMPARE(file->countedSegments, counted);
    }
}

void TestModelRecords::directCodecMatchesStreamOperators_data()
{
    QTest::addColumn<int>("variant");
    QTest::newRow("sample") << 0;
    QTest::newRow("odd texts") << 1;
    QTest::newRow("no files, null texts") << 2;
    QTest::newRow("paths set by hand") << 3;
}

void TestModelRecords::directCodecMatchesStreamOperators()
{
    QFETCH(int, variant);
    NzbFiles* nzb = variant == 2 ? new NzbFiles() : sample();
    if (variant == 1) {
        NzbFile* f = nzb->files.first();
        auto* s = new NzbSegment();
        s->setNumber(QStringLiteral("0012"));
        s->setBytes(QStringLiteral(" 9"));
        s->setMessageId(QString::fromUtf8("\xe6\x97\xa5@x"));
        f->addSegment(s);
        auto* neg = new NzbSegment();
        neg->setNumber(QStringLiteral("-4"));
        neg->setBytes(QString(QLatin1String("")));
        f->addSegment(neg);
        f->groups << QString() << QString(QLatin1String(""));
        nzb->setTempPaths(QString::fromUtf8("/c/\xc3\xa9"), 2);
        nzb->spareText = QString(QLatin1String(""));
    }
    if (variant == 3) {
        NzbSegment* s = nzb->files.first()->getSegment(2);
        s->setTempFilePath(QStringLiteral("/elsewhere/2.tmp"));
        nzb->files.first()->getSegment(1)->setTempFolder(QString());
    }
    QByteArray viaStream;
    {
        QDataStream out(&viaStream, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << *nzb;
    }
    const QByteArray direct = NzbRecordCodec::encode(*nzb);
    QCOMPARE(direct, viaStream);

    NzbFiles viaOperators;
    {
        QDataStream in(viaStream);
        in.setVersion(QDataStream::Qt_4_8);
        in >> viaOperators;
    }
    NzbFiles decoded;
    QVERIFY(NzbRecordCodec::decode(direct, &decoded));
    QCOMPARE(NzbRecordCodec::encode(decoded), NzbRecordCodec::encode(viaOperators));
    QCOMPARE(NzbRecordCodec::encode(decoded), direct);
    if (variant == 1) {
        NzbSegment* s = decoded.files.first()->getSegment(12);
        QVERIFY(s);
        QCOMPARE(s->getNumber(), QStringLiteral("0012"));
        QCOMPARE(s->getBytes(), QStringLiteral(" 9"));
        QCOMPARE(s->getTempFilePath(), QString::fromUtf8("/c/\xc3\xa9/2-0/12.tmp"));
    }
    // A record cut inside a file is left to the stream operators.
    NzbFiles partial;
    QVERIFY(variant == 2 || !NzbRecordCodec::decode(direct.left(direct.size() / 2), &partial));
    delete nzb;
}

void TestModelRecords::damagedRecords_data()
{
    // 0 one byte flipped, 1 short, 2 missing, 3 a folder at its name, 4 a
    // file that cannot be read (an I/O error)
    QTest::addColumn<int>("record");
    QTest::addColumn<int>("backup");  // 0 none, 1 good, 2 damaged
    QTest::addColumn<bool>("loads");
    QTest::newRow("flipped byte, good backup") << 0 << 1 << true;
    QTest::newRow("flipped byte, no backup") << 0 << 0 << false;
    QTest::newRow("flipped byte, damaged backup") << 0 << 2 << false;
    QTest::newRow("short record, good backup") << 1 << 1 << true;
    QTest::newRow("short record, damaged backup") << 1 << 2 << false;
    QTest::newRow("missing record, good backup") << 2 << 1 << true;
    QTest::newRow("missing record, damaged backup") << 2 << 2 << false;
    QTest::newRow("folder at its name, good backup") << 3 << 1 << true;
    QTest::newRow("unreadable record, good backup") << 4 << 1 << true;
}

void TestModelRecords::damagedRecords()
{
    QFETCH(int, record);
    QFETCH(int, backup);
    QFETCH(bool, loads);
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* nzb = sample();
    QVERIFY(store.saveNzb(nzb));
    const QString path = store.recordPath(7);
    const QByteArray good = readFile(path);
    QCOMPARE(readFile(path + ".rec"), good);

    QByteArray bad = good;
    if (record == 1)
        bad = good.left(15);
    else
        bad[40] = char(bad[40] ^ 0x01);
    if (record >= 2)
        QVERIFY(QFile::remove(path));
    if (record == 3) {
        QVERIFY(QDir(d.path()).mkdir("Nzb_7"));
        QVERIFY(writeFile(path + "/inside", "not ours"));
    }
    if (record == 4) {
        // Reading this file fails in the kernel (EIO), as a bad sector would.
        QFile probe("/proc/self/mem");
        if (!probe.open(QIODevice::ReadOnly) || (probe.readAll(), probe.error() == QFileDevice::NoError))
            QSKIP("/proc/self/mem does not fail reads here");
        QVERIFY(QFile::link("/proc/self/mem", path));
    }
    if (record < 2)
        QVERIFY(writeFile(path, bad));
    if (backup == 0)
        QVERIFY(QFile::remove(path + ".rec"));
    if (backup == 2)
        QVERIFY(writeFile(path + ".rec", bad));

    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), loads ? 1 : -1);
    if (loads && record >= 3) {
        // The NZB lives on under another id; a folder at the old name is
        // not ours and stays, an unreadable record of ours goes.
        QCOMPARE(again.getUnloadedFiles(), QStringList());
        QCOMPARE(again.queuedNzbs.first()->title, nzb->title);
        if (record == 3)
            QCOMPARE(readFile(path + "/inside"), QByteArray("not ours"));
        else
            QVERIFY(!QFileInfo(path).isSymLink());
        const int moved = again.queuedNzbs.first()->id;
        QVERIFY(moved != 7);
        QVERIFY(QFileInfo(again.recordPath(moved)).isFile());
        QCOMPARE(readFile(again.recordPath(moved) + ".rec"), readFile(again.recordPath(moved)));
        QVERIFY(again.saveAllNzbs());
        NzbConfiguration third;
        third.setNzbFolder(d.path());
        QCOMPARE(third.loadNzbs(), 1);
        QCOMPARE(third.queuedNzbs.first()->title, nzb->title);
        QCOMPARE(third.getUnloadedFiles(), QStringList());
        qDeleteAll(third.queuedNzbs);
    } else if (loads) {
        QCOMPARE(again.queuedNzbs.first()->title, nzb->title);
        QCOMPARE(readFile(path), good);  // restored from the backup
        QCOMPARE(readFile(path + ".rec"), good);
    } else {
        // Nothing readable, nothing deleted: both stay as they were for a
        // later repair, and the folder counts as not loaded.
        QCOMPARE(again.getNbLoadedNzbs(), 0);
        QCOMPARE(again.getUnloadedFiles().size(), 1);
        QCOMPARE(QFile::exists(path), record != 2);
        if (record != 2)
            QCOMPARE(readFile(path), bad);
        if (backup != 0)
            QCOMPARE(readFile(path + ".rec"), bad);
        // A save of another NZB neither takes its id nor deletes it.
        NzbFiles* other = titled("other");
        other->id = 7;
        QVERIFY(again.addNzb(other));
        other->id = 7;  // as a renumbering would
        QVERIFY(again.saveAllNzbs());
        QVERIFY(other->id != 7);
        QCOMPARE(QFile::exists(path), record != 2);
        if (record != 2)
            QCOMPARE(readFile(path), bad);
        if (backup != 0)
            QCOMPARE(readFile(path + ".rec"), bad);
    }
    qDeleteAll(again.queuedNzbs);
    delete nzb;
}

void TestModelRecords::loadOrderAndIds()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    QList<NzbFiles*> made;
    for (int id : {2, 10, 1}) {
        NzbFiles* n = titled(QStringLiteral("n%1").arg(id));
        n->id = id;
        QVERIFY(store.saveNzb(n));
        made << n;
    }
    QVERIFY(writeFile(d.filePath("notes.txt"), "foreign"));
    // Writes of a record and of a backup cut short by a kill; and two names
    // that only look like them.
    QVERIFY(writeFile(d.filePath("Nzb_2.aB3dE9"), "half a record"));
    QVERIFY(writeFile(d.filePath("Nzb_10.rec.MIkRUm"), "half a backup"));
    QVERIFY(writeFile(d.filePath("Nzb_2.rec.toolong"), "foreign"));
    QVERIFY(writeFile(d.filePath("Nzb_2.a-b.cd"), "foreign"));
    NzbConfiguration again;
    again.setNzbFolder(d.path());
    // A file of unknown name is left alone and keeps the folder from
    // counting as loaded; the unfinished writes go.
    QCOMPARE(again.loadNzbs(), -1);
    QCOMPARE(again.getNbLoadedNzbs(), 3);
    QCOMPARE(titles(again.queuedNzbs), QStringList({"n1", "n2", "n10"}));
    QCOMPARE(again.getUnloadedFiles(), QStringList({"Nzb_2.a-b.cd", "Nzb_2.rec.toolong", "notes.txt"}));
    QCOMPARE(readFile(d.filePath("notes.txt")), QByteArray("foreign"));
    QVERIFY(!QFile::exists(d.filePath("Nzb_2.aB3dE9")));
    QVERIFY(!QFile::exists(d.filePath("Nzb_10.rec.MIkRUm")));
    qDeleteAll(again.queuedNzbs);
    qDeleteAll(made);
}

void TestModelRecords::duplicateIdsOnDisk()
{
    // Two records claiming one id (a copy left by hand) must not end as one
    // record overwriting the other.
    QTemporaryDir d;
    NzbFiles* a = titled(QStringLiteral("a"));
    NzbFiles* b = titled(QStringLiteral("b"));
    a->id = 1;
    b->id = 1;
    QVERIFY(writeFile(d.filePath("Nzb_1"), NzbConfiguration::encodeRecord(*a)));
    QVERIFY(writeFile(d.filePath("Nzb_5"), NzbConfiguration::encodeRecord(*b)));
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    QCOMPARE(store.loadNzbs(), 2);
    QVERIFY(store.saveAllNzbs());
    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 2);
    QStringList t = titles(again.queuedNzbs);
    t.sort();
    QCOMPARE(t, QStringList({"a", "b"}));
    qDeleteAll(store.queuedNzbs);
    qDeleteAll(again.queuedNzbs);
    delete a;
    delete b;
}

void TestModelRecords::addNzbIds()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    NzbFiles* b = titled("b");
    NzbFiles* c = titled("c");
    QVERIFY(!store.addNzb(nullptr));
    QVERIFY(store.addNzb(a));
    QCOMPARE(a->id, 0);
    QVERIFY(!store.addNzb(a));
    QCOMPARE(store.queuedNzbs.size(), 1);
    b->id = 3;
    store.queuedNzbs << b;
    QVERIFY(store.addNzb(c));
    QCOMPARE(c->id, 4);
    QVERIFY(QFile::exists(store.recordPath(4)));
    QVERIFY(QFile::exists(store.recordPath(4) + ".rec"));
    delete a;
    delete b;
    delete c;
}

void TestModelRecords::saveAllRemovesFinishedAndDeleted()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    NzbFiles* b = titled("b");
    NzbFiles* c = titled("c");
    NzbFiles* del = titled("d");
    for (NzbFiles* n : {a, b, c, del})
        QVERIFY(store.addNzb(n));
    QVERIFY(writeFile(d.filePath("x.txt"), "x"));
    // Ended with its end told.
    a->setFinished(true);
    a->cleaned = true;
    del->deleted = true;
    // Its end decided, not yet told (its clean-up may still run): it stays,
    // so that the next start ends it.
    c->setFinished(true);
    QVERIFY(store.saveAllNzbs());
    QCOMPARE(titles(store.queuedNzbs), QStringList({"b", "c"}));
    QStringList files = QDir(d.path()).entryList(QDir::Files, QDir::Name);
    // Only records of NZBs that left go; a file of another name stays.
    QCOMPARE(files, QStringList({"Nzb_1", "Nzb_1.rec", "Nzb_2", "Nzb_2.rec", "x.txt"}));
    QVERIFY(store.saveQueueOrder({c, b}));
    QCOMPARE(titles(store.queuedNzbs), QStringList({"c", "b"}));
    store.flushWrites();
    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), -1);  // x.txt is not ours
    QCOMPARE(titles(again.queuedNzbs), QStringList({"c", "b"}));
    qDeleteAll(again.queuedNzbs);
    for (NzbFiles* n : {a, b, c, del})
        delete n;
}

// A record stays until its job's end is told: one saved after the end was
// decided, by a run stopped before that, brings the job back unfinished, so
// that its end runs again; the rest is as saved.
void TestModelRecords::recordSavedFinishedLoadsUnfinished_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("whole record") << "record";
    QTest::newRow("change log") << "log";
    QTest::newRow("backup standing in") << "backup";
}

void TestModelRecords::recordSavedFinishedLoadsUnfinished()
{
    QFETCH(QString, how);
    QTemporaryDir d;
    std::unique_ptr<NzbFiles> nzb(titled(QStringLiteral("ending")));
    nzb->id = 3;
    nzb->allFilesFinished = true;
    nzb->postProcessOk = true;
    {
        NzbConfiguration store;
        store.setNzbFolder(d.path());
        if (how == "log") {
            QVERIFY(store.saveNzb(nzb.get()));
            nzb->setFinished(true);
            QVERIFY(store.saveFileState(nzb.get(), nzb->getFile(0)));
            store.flushWrites();
            QVERIFY(QFile::exists(d.filePath("Nzb_3.log")));
        } else {
            nzb->setFinished(true);
            QVERIFY(store.saveNzb(nzb.get()));
            if (how == "backup")
                QVERIFY(QFile::remove(d.filePath("Nzb_3")));
        }
    }
    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 1);
    QCOMPARE(titles(again.queuedNzbs), QStringList({"ending"}));
    const std::unique_ptr<NzbFiles> loaded(again.queuedNzbs.first());
    QVERIFY(!loaded->isFinished());
    QVERIFY(loaded->allFilesFinished);
    QVERIFY(loaded->postProcessOk);
    QCOMPARE(loaded->getFilesList().size(), 1);
}

// A kill between a write's naming of its file and the rename leaves that
// name beside the record or its backup; the next load removes it, whatever
// name the write drew, and the folder still counts as loaded.
void TestModelRecords::writesCutShortGoWhateverTheirName()
{
    QTemporaryDir d;
    std::unique_ptr<NzbFiles> nzb(titled(QStringLiteral("kept")));
    nzb->id = 3;
    {
        NzbConfiguration store;
        store.setNzbFolder(d.path());
        QVERIFY(store.saveNzb(nzb.get()));
    }
    QStringList left;
    for (int i = 0; i < 200; ++i)
        left << RecordFile::temporaryName(d.filePath("Nzb_3"))
             << RecordFile::temporaryName(d.filePath("Nzb_3.rec"));
    for (const QString& path : qAsConst(left))
        QVERIFY(writeFile(path, "half a record"));
    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 1);
    QCOMPARE(again.getUnloadedFiles(), QStringList());
    QCOMPARE(titles(again.queuedNzbs), QStringList({"kept"}));
    qDeleteAll(again.queuedNzbs);
    for (const QString& path : qAsConst(left))
        QVERIFY2(!QFile::exists(path), qPrintable(path));
}

void TestModelRecords::removeKeepsRecordOfSameIdListed()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    NzbFiles* b = titled("b");
    QVERIFY(store.addNzb(a));
    QVERIFY(store.addNzb(b));
    // a leaves the list; b is renumbered to 0 and saved; a keeps id 0.
    b->id = 0;
    QVERIFY(store.saveNzb(b));
    store.removeNzb(a);
    QCOMPARE(titles(store.queuedNzbs), QStringList({"b"}));
    NzbFiles* back = NzbConfiguration::decodeRecord(readFile(store.recordPath(0)));
    QVERIFY(back);
    QCOMPARE(back->title, QStringLiteral("b"));
    delete back;
    delete a;
    delete b;
}

// A finished NZB leaves the queue without waiting for the record writer (a
// job's end on the GUI thread): its log, backup and record go on the
// writer's thread, after what the writer holds, and the id is free at once.
void TestModelRecords::removeWaitsNotForTheWriter()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    NzbFiles* b = titled("b");
    QVERIFY(store.addNzb(a));
    QVERIFY(store.addNzb(b));
    QVERIFY(QFileInfo::exists(store.recordPath(a->id)));
    QSemaphore held;
    std::atomic<bool> ended{false};
    // Bounded: a removal that waits for the writer waits this long.
    store.performAfterWrites([&held, &ended] {
        held.tryAcquire(1, 3000);
        ended = true;
    });
    store.removeNzb(a);
    const bool waited = ended;
    held.release();
    QVERIFY(!waited);
    QCOMPARE(titles(store.queuedNzbs), QStringList({"b"}));
    store.flushWrites();
    QCOMPARE(QDir(d.path()).entryList(QDir::Files, QDir::Name),
             QStringList({QStringLiteral("Nzb_%1").arg(b->id), QStringLiteral("Nzb_%1.rec").arg(b->id)}));
    delete a;
    delete b;
}

void TestModelRecords::recordSetInvariants()
{
    // A seeded sequence of what the download list does: add, delete (with
    // the renumbering the manager does), reorder, finish, restart. After
    // every step the folder holds exactly one record and one backup per
    // queued NZB, and a restart gives back the same queue in the same order.
    QTemporaryDir d;
    auto store = std::make_unique<NzbConfiguration>();
    store->setNzbFolder(d.path());
    QList<NzbFiles*> owned;
    QList<NzbFiles*> list;  // the download list, in queue order
    QRandomGenerator rng(20240615);
    int made = 0;

    auto renumber = [&]() {
        for (int i = 0; i < list.size(); ++i)
            list[i]->id = i;
    };
    auto check = [&](const char* step) {
        QStringList expectedFiles;
        QList<NzbFiles*> byId = list;
        std::sort(byId.begin(), byId.end(), [](NzbFiles* x, NzbFiles* y) { return x->id < y->id; });
        for (NzbFiles* n : byId)
            expectedFiles << QStringLiteral("Nzb_%1").arg(n->id) << QStringLiteral("Nzb_%1.rec").arg(n->id);
        expectedFiles.sort();
        QStringList onDisk = QDir(d.path()).entryList(QDir::Files, QDir::Name);
        QVERIFY2(onDisk == expectedFiles, step);
        NzbConfiguration probe;
        probe.setNzbFolder(d.path());
        probe.loadNzbs();
        const QStringList loaded = titles(probe.queuedNzbs);
        qDeleteAll(probe.queuedNzbs);
        QVERIFY2(loaded == titles(byId), step);
    };

    for (int round = 0; round < 120; ++round) {
        const int op = rng.bounded(6);
        if (op == 0 || list.size() < 2) {
            NzbFiles* n = titled(QStringLiteral("nzb-%1").arg(made++));
            owned << n;
            QVERIFY(store->addNzb(n));
            list << n;
            check("add");
        } else if (op == 1) {
            NzbFiles* gone = list.takeAt(rng.bounded(list.size()));
            gone->deleted = true;
            renumber();
            QVERIFY(store->saveAllNzbs());
            check("delete");
        } else if (op == 2) {
            std::shuffle(list.begin(), list.end(), std::mt19937(rng.generate()));
            renumber();
            QVERIFY(store->saveAllNzbs());
            check("reorder");
        } else if (op == 3) {
            NzbFiles* done = list.takeAt(rng.bounded(list.size()));
            store->removeNzb(done);
            // Its records go on the writer, after what it holds.
            store->flushWrites();
            check("finish");
        } else if (op == 4) {
            // A reorder whose writes fail for one record name: nothing may
            // leave the queue, and once the disk is back all is as before.
            std::shuffle(list.begin(), list.end(), std::mt19937(rng.generate()));
            renumber();
            const QString blocked = store->recordPath(rng.bounded(list.size()));
            RecordFile::setWriteFault([blocked](const QString& p) { return p.startsWith(blocked); });
            store->saveAllNzbs();
            RecordFile::setWriteFault({});
            QCOMPARE(QSet<NzbFiles*>(store->queuedNzbs.begin(), store->queuedNzbs.end()),
                     QSet<NzbFiles*>(list.begin(), list.end()));
            {
                // A restart right now finds every queued NZB once.
                NzbConfiguration probe;
                probe.setNzbFolder(d.path());
                probe.loadNzbs();
                QStringList loaded = titles(probe.queuedNzbs);
                qDeleteAll(probe.queuedNzbs);
                QStringList expected = titles(list);
                loaded.sort();
                expected.sort();
                QCOMPARE(loaded, expected);
            }
            renumber();
            QVERIFY(store->saveAllNzbs());
            check("failed write");
        } else {
            store = std::make_unique<NzbConfiguration>();
            store->setNzbFolder(d.path());
            QCOMPARE(store->loadNzbs(), list.size());
            // The loaded objects replace ours, as at a real start.
            list = store->queuedNzbs;
            owned << list;
            check("restart");
        }
    }
    store.reset();
    qDeleteAll(QSet<NzbFiles*>(owned.begin(), owned.end()));
}

void TestModelRecords::failedWriteKeepsOldRecord()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    QVERIFY(store.addNzb(a));
    const QByteArray before = readFile(store.recordPath(0));
    a->title = QStringLiteral("changed");
    RecordFile::setWriteFault([](const QString&) { return true; });
    QVERIFY(!store.saveNzb(a));
    QVERIFY(!store.getLastError().isEmpty());
    QCOMPARE(readFile(store.recordPath(0)), before);
    QCOMPARE(readFile(store.recordPath(0) + ".rec"), before);
    QVERIFY(!store.saveAllNzbs());
    QCOMPARE(titles(store.queuedNzbs), QStringList({"changed"}));
    QCOMPARE(readFile(store.recordPath(0)), before);
    RecordFile::setWriteFault({});
    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 1);
    QCOMPARE(again.queuedNzbs.first()->title, QStringLiteral("a"));
    qDeleteAll(again.queuedNzbs);
    delete a;
}

// What a fresh store loads from folder: its titles, sorted, and the count
// loadNzbs returned.
static QStringList reloadedTitles(const QString& folder, int* loaded)
{
    NzbConfiguration again;
    again.setNzbFolder(folder);
    *loaded = again.loadNzbs();
    QStringList t = titles(again.queuedNzbs);
    t.sort();
    qDeleteAll(again.queuedNzbs);
    return t;
}

void TestModelRecords::failedWriteDuringRewrite()
{
    // After a swap, the write of the record for id 0 fails: neither NZB may
    // be lost, and no NZB may come back twice.
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    NzbFiles* b = titled("b");
    QVERIFY(store.addNzb(a));
    QVERIFY(store.addNzb(b));
    a->id = 1;
    b->id = 0;
    const QString blocked = store.recordPath(0);
    RecordFile::setWriteFault([blocked](const QString& p) { return p == blocked; });
    QVERIFY(!store.saveAllNzbs());
    RecordFile::setWriteFault({});
    QCOMPARE(store.queuedNzbs.size(), 2);
    int loaded = 0;
    QCOMPARE(reloadedTitles(d.path(), &loaded), QStringList({"a", "b"}));
    QCOMPARE(loaded, 2);
    delete a;
    delete b;
}

void TestModelRecords::recordFilesAreOwnerOnly()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    a->password = QStringLiteral("secret");
    QVERIFY(store.addNzb(a));
    for (const QString& p : QStringList({store.recordPath(0), store.recordPath(0) + ".rec"})) {
        const QFile::Permissions perms = QFile::permissions(p);
        QVERIFY(perms & QFile::ReadOwner);
        QVERIFY(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
    }
    delete a;
}

void TestModelRecords::swapNeverOverwritesTheOnlyRecord()
{
    // Two NZBs trade places and the disk fills after the first file written:
    // each still has a record on disk, so a restart finds both.
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    NzbFiles* a = titled("a");
    NzbFiles* b = titled("b");
    QVERIFY(store.addNzb(a));
    QVERIFY(store.addNzb(b));
    a->id = 1;
    b->id = 0;
    int writes = 0;
    RecordFile::setWriteFault([&writes](const QString& p) { return !p.endsWith(".rec") && ++writes > 1; });
    QVERIFY(!store.saveAllNzbs());
    RecordFile::setWriteFault({});
    int loaded = 0;
    QCOMPARE(reloadedTitles(d.path(), &loaded), QStringList({"a", "b"}));
    QCOMPARE(loaded, 2);

    // Without faults the swap ends with the records under the new ids.
    QVERIFY(store.saveAllNzbs());
    a->id = 1;
    b->id = 0;
    QVERIFY(store.saveAllNzbs());
    QCOMPARE(QDir(d.path()).entryList(QDir::Files, QDir::Name),
             QStringList({"Nzb_0", "Nzb_0.rec", "Nzb_1", "Nzb_1.rec"}));
    NzbConfiguration last;
    last.setNzbFolder(d.path());
    QCOMPARE(last.loadNzbs(), 2);
    QCOMPARE(titles(last.queuedNzbs), QStringList({"b", "a"}));
    qDeleteAll(last.queuedNzbs);
    delete a;
    delete b;
}

void TestModelRecords::startAndCloseKeepRecordsNotLoaded_data()
{
    QTest::addColumn<bool>("badConfiguration");
    QTest::addColumn<QList<int>>("damaged");     // records damaged with their copies
    QTest::addColumn<bool>("folderForRecord1");  // a folder where Nzb_1 should be
    QTest::newRow("configuration unreadable") << true << QList<int>() << false;
    QTest::newRow("one record and its copy damaged") << false << QList<int>({1}) << false;
    QTest::newRow("every record and copy damaged") << false << QList<int>({0, 1, 2}) << false;
    QTest::newRow("folder in place of a record") << false << QList<int>() << true;
}

void TestModelRecords::startAndCloseKeepRecordsNotLoaded()
{
    // The program's own start (configuration, queue, housekeeping) and
    // close, around a queue it can only partly read.
    QFETCH(bool, badConfiguration);
    QFETCH(QList<int>, damaged);
    QFETCH(bool, folderForRecord1);
    QTemporaryDir tmp;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp.path() + "/cache"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp.path() + "/config"));
    const QString program = tmp.path() + "/prog";
    auto start = [&](NzbConfiguration& queue) {
        std::unique_ptr<AppConfiguration> cfg = ProgramFolder::makeStore(program);
        queue.setNzbFolder(cfg->getNzbFolder());
        ServersConfiguration servers;
        servers.setServersFolder(cfg->getServersFolder());
        Startup(*cfg, servers, queue).initialize();
        return cfg;
    };

    QString nzbFolder;
    QList<NzbFiles*> made;
    {
        NzbConfiguration queue;
        auto cfg = start(queue);
        QVERIFY(cfg->isLoaded());
        nzbFolder = cfg->getNzbFolder();
        for (const char* t : {"a", "b", "c"}) {
            made << titled(QString::fromLatin1(t));
            QVERIFY(queue.addNzb(made.last()));
        }
        QVERIFY(queue.saveAllNzbs());
    }
    const QDir dir(nzbFolder);
    QHash<QString, QByteArray> good;
    for (const QString& name : dir.entryList(QDir::Files))
        good.insert(name, readFile(dir.filePath(name)));
    QCOMPARE(good.size(), 6);

    if (badConfiguration) {
        // A settings file that can be neither read nor moved aside (a
        // damaged one is replaced by its good copy or the defaults).
        QVERIFY(QFile::remove(ProgramFolder::configPathOf(program)));
        QFile::remove(ProgramFolder::configPathOf(program) + ".good");
        QVERIFY(QDir().mkpath(ProgramFolder::configPathOf(program) + "/inside"));
    }
    for (int id : damaged) {
        for (const QString& name : {QStringLiteral("Nzb_%1").arg(id), QStringLiteral("Nzb_%1.rec").arg(id)}) {
            QByteArray bad = good.value(name);
            bad[20] = char(bad[20] ^ 0x10);
            QVERIFY(writeFile(dir.filePath(name), bad));
        }
    }
    if (folderForRecord1) {
        QVERIFY(QFile::remove(dir.filePath("Nzb_1")));
        QVERIFY(dir.mkdir("Nzb_1"));
    }
    QHash<QString, QByteArray> before;
    for (const QString& name : dir.entryList(QDir::Files))
        before.insert(name, readFile(dir.filePath(name)));

    {
        // Start, add an NZB and finish it, move the queue around, close.
        NzbConfiguration queue;
        auto cfg = start(queue);
        QCOMPARE(cfg->isLoaded(), !badConfiguration);
        QList<NzbFiles*> list = queue.queuedNzbs;
        made << list;
        if (folderForRecord1)
            QCOMPARE(list.size(), 3);  // the folder's NZB from its backup
        NzbFiles* added = titled("added");
        made << added;
        QVERIFY(queue.addNzb(added));
        added->setFinished(true);
        queue.removeNzb(added);
        std::reverse(list.begin(), list.end());
        for (int i = 0; i < list.size(); ++i)
            list[i]->id = i;
        QVERIFY(queue.saveAllNzbs());
        QVERIFY(queue.saveAllNzbs());
    }
    // What this run did not load is on disk as it was.
    QStringList loadedNames;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const int id = it.key().section('.', 0, 0).mid(4).toInt();
        const bool unread = badConfiguration || damaged.contains(id);
        if (unread)
            QVERIFY2(readFile(dir.filePath(it.key())) == it.value(), qPrintable(it.key()));
    }

    // Repaired, the next start finds the three NZBs, and nothing else.
    for (int id : damaged)
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Nzb_%1").arg(id)),
                          good.value(QStringLiteral("Nzb_%1").arg(id))));
    if (folderForRecord1)
        QVERIFY(dir.rmdir("Nzb_1"));
    if (badConfiguration)
        QVERIFY(QDir(ProgramFolder::configPathOf(program)).removeRecursively());
    NzbConfiguration queue;
    auto cfg = start(queue);
    QVERIFY(cfg->isLoaded());
    QCOMPARE(queue.getUnloadedFiles(), QStringList());
    QCOMPARE(queue.getNbLoadedNzbs(), 3);
    QStringList t = titles(queue.queuedNzbs);
    t.sort();
    QCOMPARE(t, QStringList({"a", "b", "c"}));
    made << queue.queuedNzbs;
    qDeleteAll(QSet<NzbFiles*>(made.begin(), made.end()));
}

QTEST_GUILESS_MAIN(TestModelRecords)
#include "tst_modelrecords.moc"
