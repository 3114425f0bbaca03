// Server records and byte histories: history bytes written out by hand,
// loading, ids and nicknames, locked servers, refusal of an image that does
// not fit, and the periodic history save (written on the store's writer
// thread, in order, never on the caller's). The record cipher is checked with
// the openssl command line in tst_modelservercipher.
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/RecordFile.h"
#include "engine/ServersConfiguration.h"
#include "engine/ThreadComputeServerNewBytes.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <ctime>
#include <functional>
#include <limits>
#include <memory>

#include "RecordBytes.h"
#include "ServerSample.h"
#include "TestFiles.h"

namespace {

using RecordBytes::Bytes;
using TestFiles::readFile;
using TestFiles::writeFile;

// The byte count a history file holds; -1 when it cannot be read.
qint64 histoCount(const QString& path)
{
    // Polling tests call this before the writer thread has made the file, so a missing file gives
    // -1 and can't be mistaken for a saved count of 0.
    if (!QFile::exists(path))
        return -1;
    NntpServerHistoNbBytes saved;
    const QByteArray bytes = readFile(path);
    QDataStream in(bytes);
    // The version must match the one the history was written with, since it decides how wide the
    // date and time fields are. A file that ends early leaves the stream status at ReadPastEnd,
    // which also gives -1.
    in.setVersion(QDataStream::Qt_4_8);
    in >> saved;
    return in.status() == QDataStream::Ok ? qint64(saved.nbBytes) : -1;
}

// Holds every history write at its start until the test lets it go, and
// notes which thread made it and for which file. Shared, so a writer thread
// that outlives a test body still finds it.
struct HeldWrites
{
    // Each release() lets one held write go on, so a test can step through the queue write by
    // write.
    QSemaphore go;
    QMutex lock;
    QStringList paths;
    QList<QThread*> threads;
    // Raised while a write is held and lowered once it is let go. Zero means that no write is
    // waiting here, not that the file is already on disk.
    QAtomicInt inside;

    // The returned function holds its own shared_ptr, so the semaphore and lists live as long as a
    // copy of it is installed or running. It returns false, which lets the write go ahead; true
    // would make it fail, as saveFailureReported uses it.
    static std::function<bool(const QString&)> fault(const std::shared_ptr<HeldWrites>& held)
    {
        return [held](const QString& path) {
            // Record files pass unheld. Tests that call saveServers() with this fault installed
            // would otherwise wait out the 5 s on their own thread.
            if (!path.contains(QStringLiteral("Histo")))
                return false;
            held->inside.ref();
            {
                // The lock is dropped before the wait below. If it were kept, count() would block
                // the test for as long as the write is held.
                QMutexLocker guard(&held->lock);
                held->paths << QFileInfo(path).fileName();
                held->threads << QThread::currentThread();
            }
            // Bounded: a writer that is never let go carries on after 5 s.
            held->go.tryAcquire(1, 5000);
            held->inside.deref();
            return false;
        };
    }
    // Counts writes that have begun, held ones included. A count of 1 therefore says that a write
    // has reached the fault, and its file may not exist yet.
    int count()
    {
        QMutexLocker guard(&lock);
        return paths.size();
    }
};

// Keeps the order of the list, so a comparison with the result checks the sorting as well as the
// set of servers.
QStringList nicknames(const QList<NntpServer*>& list)
{
    QStringList out;
    for (const NntpServer* s : list)
        out << s->nickname;
    return out;
}

}  // namespace

// The tests work on a temporary folder of their own, usually by saving with one
// ServersConfiguration and loading with a second one, so that what is compared has been through
// the disk. The history tests instead steer the writer thread through RecordFile's write fault.
class TestModelServers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this after each test function and data row, also after a failed one, so a fault
    // installed by one test can't reach the next.
    void cleanup() { RecordFile::setWriteFault({}); }
    void loadAnyNameExactSize();
    void copySortedFirstNeverReplacesTheRecord();
    void recordWithInvalidFieldsIsUnreadable_data();
    void recordWithInvalidFieldsIsUnreadable();
    void addServerNicknameAndId();
    void addServerSkipsIdsWithFiles();
    void lockedServersNeverWritten();
    void oversizeImageRefused();
    void saveFailureReported();
    void historyBytes();
    void damagedHistoryIsKeptAside_data();
    void damagedHistoryIsKeptAside();
    void historyFromAClockGapKeepsItsCount_data();
    void historyFromAClockGapKeepsItsCount();
    void histoSavedByThread();
    void handOverForRemovedServer();
    void handOverNeverLowersTheCounter_data();
    void handOverNeverLowersTheCounter();
    void histoSaveDoesNotWaitForTheDisk();
    void removedServersHistoStaysRemoved();
    void closeWaitsForHistoWritesWithABound();
    void failedHistoWriteReported();

private:
    // A member rather than a local of initTestCase, because the environment variable points at
    // this folder until the last test is done.
    QTemporaryDir programDir;
};

void TestModelServers::initTestCase()
{
    QVERIFY(programDir.isValid());
    // Set ahead of the first getInstance() call in this class, so the configuration is not created
    // while the variable still names another folder.
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toLocal8Bit());
    QCOMPARE(AppConfiguration::getInstance()->getServerRecordKey().size(), 32);
    QCOMPARE(AppConfiguration::getInstance()->getServerRecordIv().size(), 16);
}

// Three records are written, then one is renamed, one copied and one cut by a byte. Loading must
// go by content and exact size: the renamed one counts, the copy adds no second server 10, and the
// short one is passed over.
void TestModelServers::loadAnyNameExactSize()
{
    QTemporaryDir d;
    {
        ServersConfiguration store;
        store.setServersFolder(d.path());
        // Neither this order nor the order of the file names (Server_1, Server_10, Server_2) is
        // the numeric one, so s1, s2, s10 after loading can only come from sorting by id.
        for (quint32 id : {1u, 10u, 2u})
            store.servers << makeServer(id, QStringLiteral("s%1").arg(id));
        // Index 1 is server 10 here; after loading, the same server sits at index 2.
        store.servers.at(1)->histoNbBytes.nbBytes = 12345;
        QVERIFY(store.saveServers());
        store.saveAllServersHisto();
    }
    QVERIFY(QFile::rename(d.filePath("Server_2"), d.filePath("renamed by hand")));
    QVERIFY(QFile::copy(d.filePath("Server_10"), d.filePath("Server_10 copy")));
    QByteArray shortRecord = readFile(d.filePath("Server_1"));
    shortRecord.chop(1);
    QVERIFY(writeFile(d.filePath("short"), shortRecord));

    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.loadServers();
    QCOMPARE(nicknames(store.servers), QStringList({"s1", "s2", "s10"}));
    NntpServer* ten = store.servers.at(2);
    QCOMPARE(ten->bytesDownloaded, quint64(12345));
    // Both counters start from the history's figure, so right after loading there are no unsaved
    // bytes.
    QCOMPARE(ten->bytesAtLastSave, quint64(12345));
    // The two UTF-8 bytes c3 a4 are one letter outside ASCII, which shows that the text fields
    // survive the trip through the record.
    QCOMPARE(ten->password, QString::fromUtf8("p\xc3\xa4ss"));
    QVERIFY(ten->color == ServerColor(0x12, 0x34, 0x56));
    QVERIFY(ten->isSsl && ten->isActive && !ten->isSupportServer && !ten->isLocked);
    // Server 1 was saved with an untouched history, so the 12345 of server 10 must not have spread
    // to it.
    QCOMPARE(store.servers.at(0)->bytesDownloaded, quint64(0));
}

void TestModelServers::copySortedFirstNeverReplacesTheRecord()
{
    // A copy the user kept of an older state of server 3, under a name that
    // sorts before its record: the record is what loads, and what the next
    // save writes back.
    QTemporaryDir d;
    {
        ServersConfiguration store;
        store.setServersFolder(d.path());
        store.servers << makeServer(3, QStringLiteral("older"));
        QVERIFY(store.saveServers());
        // With the file moved away, the next save has to create Server_3 anew, which leaves two
        // whole records with id 3 and different nicknames in the folder.
        QVERIFY(QFile::rename(d.filePath("Server_3"), d.filePath("Copy of Server_3")));
        store.servers.first()->nickname = QStringLiteral("current");
        QVERIFY(store.saveServers());
    }
    const QByteArray current = readFile(d.filePath("Server_3"));
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.loadServers();
    QCOMPARE(nicknames(store.servers), QStringList({"current"}));
    QVERIFY(store.saveServers());
    // Equal bytes are a fair test because an unchanged server enciphers to the same record each
    // time. Had the copy been loaded, the nickname "older" would change them.
    QCOMPARE(readFile(d.filePath("Server_3")), current);
    QVERIFY(QFile::exists(d.filePath("Copy of Server_3")));
}

void TestModelServers::recordWithInvalidFieldsIsUnreadable_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("id 0") << "id" << QVariant(0);
    QTest::newRow("port 0") << "port" << QVariant(0);
    // Just a range check would catch this only before narrowing: cut to 16 bits, 70000 becomes
    // 4464, which looks like a usable port.
    QTest::newRow("port 70000") << "port" << QVariant(70000);
    QTest::newRow("port negative") << "port" << QVariant(-119);
    // The hex escape ends at the dot. A hex digit straight after \x01 would be taken into the
    // escape and change the byte under test.
    QTest::newRow("host with a control byte") << "host" << QVariant(QStringLiteral("news\x01.example"));
    QTest::newRow("host with a line break") << "host" << QVariant(QStringLiteral("news.example\n"));
    QTest::newRow("host of 300 characters") << "host" << QVariant(QString(300, QLatin1Char('a')));
    // A started server opens one thread a connection at the next start.
    QTest::newRow("101 connections") << "connections" << QVariant(101u);
    // Fits the unsigned field, but read as a signed 32-bit number it is -294967296, so a limit
    // checked on a signed value would let it through.
    QTest::newRow("4000000000 connections") << "connections" << QVariant(4000000000u);
}

// A record that deciphers but holds no server the program could have
// written (a changed key, bits gone bad) is left unloaded and named,
// beside the good one.
void TestModelServers::recordWithInvalidFieldsIsUnreadable()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QTemporaryDir d;
    // This server is not put into a store, so the test owns it and frees it here.
    std::unique_ptr<NntpServer> bad(makeServer(5, QStringLiteral("bad")));
    // The data column names the one member to spoil; a name other than the first three means the
    // host. A new kind of row needs its own branch, or its value ends up in the address.
    if (field == "id")
        bad->id = value.toUInt();
    else if (field == "port")
        bad->serverPort = value.toInt();
    else if (field == "connections")
        bad->serverNbConnections = value.toUInt();
    else
        bad->serverAddress = value.toString();
    QString error;
    // Enciphering with the program's own key and IV gives a record that deciphers properly, so the
    // spoiled field is the only ground for refusing it.
    const QByteArray record =
            ServersConfiguration::encodeRecord(*bad, AppConfiguration::getInstance()->getServerRecordKey(),
                                               AppConfiguration::getInstance()->getServerRecordIv(), &error);
    QVERIFY2(!record.isEmpty(), qPrintable(error));
    QVERIFY(writeFile(d.filePath("Server_5"), record));
    {
        ServersConfiguration store;
        store.setServersFolder(d.path());
        store.servers << makeServer(1, QStringLiteral("good"));
        // Together with the row of 101 this pins the limit from both sides: 100 must load, 101
        // must not.
        store.servers.at(0)->serverNbConnections = 100;  // the most the program offers
        QVERIFY(store.saveServers());
    }
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.loadServers();
    QCOMPARE(nicknames(store.servers), QStringList({"good"}));
    QCOMPARE(store.servers.at(0)->serverNbConnections, 100u);
    QCOMPARE(store.getUnloadedFiles(), QStringList({"Server_5"}));
    // The refused file must keep its bytes, since loading may not repair, move or replace it.
    QCOMPARE(readFile(d.filePath("Server_5")), record);
}

// Ids go one above the highest in the store: with 2 and 5 present the new one is 6, and the gaps
// at 1, 3 and 4 stay unused. The nickname is trimmed and then numbered until it is free without
// regard to case: News meets news, News1 meets NEWS1, News2 is free.
void TestModelServers::addServerNicknameAndId()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(2, QStringLiteral("news")) << makeServer(5, QStringLiteral("NEWS1"));
    NntpServer source;
    source.nickname = QStringLiteral("  News ");
    source.serverAddress = QStringLiteral("h");
    source.isLocked = true;
    source.bytesDownloaded = 99;
    const quint32 id = store.addServer(&source);
    QCOMPARE(id, 6u);
    // The caller's object gets the final nickname too, while the store keeps a separate server of
    // its own.
    QCOMPARE(source.nickname, QStringLiteral("News2"));
    NntpServer* added = store.servers.last();
    QCOMPARE(added->nickname, QStringLiteral("News2"));
    QCOMPARE(added->id, 6u);
    QVERIFY(added->isLocked);
    // The 99 bytes of the source belong to another server's count, so the new one starts from
    // zero.
    QCOMPARE(added->bytesDownloaded, quint64(0));
    QVERIFY(added != &source);
    QVERIFY(QDir(d.path()).entryList(QDir::Files).isEmpty());  // nothing written

    // With no servers and no files the first id is 1; 0 would make a record that loading refuses.
    ServersConfiguration empty;
    empty.setServersFolder(d.path());
    NntpServer first;
    QCOMPARE(empty.addServer(&first), 1u);
}

// An id is free only if no file in the folder or in Histo carries it. Server 1 suggests 2, the
// file Server_2 rules that out, the history Server_3 rules out 3, and 4 is left. Otherwise the new
// server would write over one file or take up the other's count.
void TestModelServers::addServerSkipsIdsWithFiles()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a"));
    // The text is no valid record, so it is the name that keeps the id taken, not the content.
    QVERIFY(writeFile(d.filePath("Server_2"), "left behind"));
    QVERIFY(QDir().mkpath(d.filePath("Histo")));
    QVERIFY(writeFile(d.filePath("Histo/Server_3"), "history left behind"));
    NntpServer source;
    source.nickname = QStringLiteral("b");
    QCOMPARE(store.addServer(&source), 4u);
}

void TestModelServers::lockedServersNeverWritten()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    NntpServer* locked = makeServer(1, QStringLiteral("locked"));
    locked->isLocked = true;
    store.servers << locked << makeServer(2, QStringLiteral("open"));
    QVERIFY(store.saveServers());
    store.saveAllServersHisto();
    // QDir::Files leaves out the Histo folder itself, so the list holds records alone.
    QCOMPARE(QDir(d.path()).entryList(QDir::Files), QStringList({"Server_2"}));
    QCOMPARE(QDir(d.filePath("Histo")).entryList(QDir::Files), QStringList({"Server_2"}));
    // A file that happens to carry the locked server's name stays.
    QVERIFY(writeFile(d.filePath("Server_1"), "not ours"));
    store.removeServer(1);
    QVERIFY(QFile::exists(d.filePath("Server_1")));
    // For an unlocked server both files go. They are gone as soon as the call returns because no
    // history write is waiting; removedServersHistoStaysRemoved covers the other case.
    store.removeServer(2);
    QVERIFY(!QFile::exists(d.filePath("Server_2")));
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_2")));
    QVERIFY(store.servers.isEmpty());
    store.removeServer(42);  // nothing happens
}

// A record that is too large must leave its old file as it was, and must not keep the other
// servers from being saved: the call returns false, yet the new login of server 2 is on disk.
void TestModelServers::oversizeImageRefused()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("big")) << makeServer(2, QStringLiteral("small"));
    QVERIFY(store.saveServers());
    const QByteArray before = readFile(d.filePath("Server_1"));
    store.servers.first()->password = QString(2100, 'x');
    store.servers.last()->login = QStringLiteral("changed");
    QVERIFY(!store.saveServers());
    // The message has to carry the nickname, so the user can tell which server was not saved.
    QVERIFY(store.getLastError().contains(QStringLiteral("big")));
    QCOMPARE(readFile(d.filePath("Server_1")), before);  // not cut, not replaced
    ServersConfiguration again;
    again.setServersFolder(d.path());
    again.loadServers();
    QCOMPARE(again.servers.size(), 2);
    QCOMPARE(again.servers.first()->password, QString::fromUtf8("p\xc3\xa4ss"));
    QCOMPARE(again.servers.last()->login, QStringLiteral("changed"));

    // 43 bytes of fixed fields leave 2026 code units for the four texts:
    // one more is refused, the largest image that fits is written whole.
    store.servers.first()->password = QString(2026 - 20 - 4 - 3 + 1, 'y');
    QVERIFY(!store.saveServers());
    store.servers.first()->password = QString(2026 - 20 - 4 - 3, 'y');
    // The same store saves again after a refusal, so an earlier failure does not stick to it.
    QVERIFY(store.saveServers());
    ServersConfiguration third;
    third.setServersFolder(d.path());
    third.loadServers();
    QCOMPARE(third.servers.first()->password, store.servers.first()->password);
}

void TestModelServers::saveFailureReported()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a"));
    QVERIFY(store.saveServers());
    const QByteArray before = readFile(d.filePath("Server_1"));
    // The login is changed so that a write that got through would alter the bytes; with an
    // unchanged server the comparison below would prove nothing.
    store.servers.first()->login = QStringLiteral("other");
    // Returning true for each path makes every write fail, as a full disk would.
    RecordFile::setWriteFault([](const QString&) { return true; });
    QVERIFY(!store.saveServers());
    QVERIFY(!store.getLastError().isEmpty());
    QCOMPARE(readFile(d.filePath("Server_1")), before);
}

void TestModelServers::historyBytes()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    NntpServer* s = makeServer(7, QStringLiteral("h"));
    // Eight different byte values, so that a wrong byte order or a cut to 32 bits shows up in the
    // comparison.
    s->histoNbBytes.nbBytes = 0x0102030405060708ULL;
    s->histoNbBytes.sinceDate = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    store.servers << s;
    store.saveServerHisto(7);
    // Written on the store's writer thread; the file appears whole.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(d.filePath("Histo/Server_7")), 5000);
    const QByteArray bytes = readFile(d.filePath("Histo/Server_7"));
    Bytes e;
    // The expected image: the count, the Julian day (2460312 is 2 January 2024), the milliseconds
    // since midnight (11045006) and the zone byte. 8 + 4 + 4 + 1 gives the 17 bytes checked below.
    e.u64(0x0102030405060708ULL)
            .u32(2460312)
            .u32(3 * 3600000 + 4 * 60000 + 5 * 1000 + 6)
            .u8(2);  // 2: UTC in the version-12 time-zone byte
    QCOMPARE(bytes, e.b);
    QCOMPARE(bytes.size(), 17);

    NntpServerHistoNbBytes back;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    in >> back;
    QCOMPARE(back.nbBytes, s->histoNbBytes.nbBytes);
    QCOMPARE(back.sinceDate, s->histoNbBytes.sinceDate);
    s->histoNbBytes.reset();
    QCOMPARE(s->histoNbBytes.nbBytes, quint64(0));
    // A reset starts a new count, so its start moves to the present; the few seconds allow for a
    // slow machine.
    QVERIFY(qAbs(s->histoNbBytes.sinceDate.secsTo(QDateTime::currentDateTime())) < 5);
}

void TestModelServers::damagedHistoryIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::newRow("empty") << QByteArray();
    // Ten bytes: the whole count of 12345, but only half of the day. The count alone must not be
    // accepted.
    QTest::newRow("cut short") << QByteArray::fromHex("00000000000030390025");
    // The first 17 of these 18 bytes are a complete history, so a stream reads them without error.
    // Only a check of the exact size turns the file away.
    QTest::newRow("a byte too many") << QByteArray::fromHex("0000000000003039002589d8000000000200");
    // The right size, but no date a stream writes (day 0, time past midnight).
    QTest::newRow("garbage") << QByteArray::fromHex("a5a5a5a5a5a5a5a500000000ffffff0003");
    // Not content but a marker: the test makes a folder where the history file should be.
    QTest::newRow("a folder") << QByteArray("folder");
}

// A history that does not read is kept under a telling name and said so;
// the count starts again, and the next save never writes over the old file.
void TestModelServers::damagedHistoryIsKeptAside()
{
    QFETCH(QByteArray, damage);
    QTemporaryDir d;
    {
        ServersConfiguration store;
        store.setServersFolder(d.path());
        store.servers << makeServer(1, QStringLiteral("one")) << makeServer(2, QStringLiteral("two"));
        // The second server's history stays whole, to show that one damaged file does not cost
        // another server its count.
        store.servers.at(1)->histoNbBytes.nbBytes = 777;
        QVERIFY(store.saveServers());
        QVERIFY(store.saveAllServersHisto(5000));
    }
    const QString histo = d.filePath("Histo/Server_1");
    QVERIFY(QFile::remove(histo));
    if (damage == "folder")
        QVERIFY(QDir().mkpath(histo));
    else
        QVERIFY(writeFile(histo, damage));

    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.loadServers();
    QCOMPARE(nicknames(store.servers), QStringList({"one", "two"}));
    // The server's record itself is good, so a bad history must not list it among the files that
    // were not loaded.
    QVERIFY(store.getUnloadedFiles().isEmpty());
    QCOMPARE(store.servers.at(0)->bytesDownloaded, quint64(0));
    QCOMPARE(store.servers.at(0)->histoNbBytes.nbBytes, quint64(0));
    QVERIFY(qAbs(store.servers.at(0)->histoNbBytes.sinceDate.secsTo(QDateTime::currentDateTime())) < 60);
    QCOMPARE(store.servers.at(1)->bytesDownloaded, quint64(777));
    // AllEntries is needed for the folder row, where the thing set aside is a folder and
    // QDir::Files would miss it.
    const QStringList aside =
            QDir(d.filePath("Histo")).entryList({QStringLiteral("Server_1.bad-*")}, QDir::AllEntries);
    QCOMPARE(aside.size(), 1);
    if (damage != "folder")
        QCOMPARE(readFile(d.filePath("Histo/" + aside.first())), damage);

    store.servers.at(0)->bytesDownloaded = 5;
    store.servers.at(0)->histoNbBytes.nbBytes = 5;
    // True means that the writes are done, so the new file can be read without polling.
    QVERIFY(store.saveAllServersHisto(5000));
    QCOMPARE(histoCount(histo), qint64(5));
    QVERIFY(QFileInfo::exists(d.filePath("Histo/" + aside.first())));
}

void TestModelServers::historyFromAClockGapKeepsItsCount_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    // On this day Berlin goes from 2:00 straight to 3:00, so 2:30 has no moment of its own in
    // local time.
    QTest::newRow("clocks go forward in spring")
            << QByteArray("Europe/Berlin") << QDate(2021, 3, 28) << QTime(2, 30);
    QTest::newRow("clocks go forward, other zone")
            << QByteArray("America/New_York") << QDate(2022, 3, 13) << QTime(2, 15, 10, 500);
    // Samoa crossed the date line and left out 30 December 2011 altogether, so even noon is
    // skipped and the nearest real time lies on a neighbouring day.
    QTest::newRow("a day skipped at the year's end")
            << QByteArray("Pacific/Apia") << QDate(2011, 12, 30) << QTime(12, 0);
}

// A count started at a wall time the local clock now skips (the time zone
// changed since, or its rules did) is still the server's count.
void TestModelServers::historyFromAClockGapKeepsItsCount()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    const QByteArray oldZone = qgetenv("TZ");
    // qgetenv() gives an empty array both for an unset variable and for an empty one, so whether
    // TZ existed has to be noted separately.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    // Makes the C library take up the new zone; a changed environment variable alone need not
    // reach local time conversions.
    tzset();
    // Done in a destructor because a failed QVERIFY returns from the middle of the test, and the
    // zone must still be put back for the tests that follow.
    struct Restore
    {
        QByteArray zone;
        bool had;
        ~Restore()
        {
            if (had)
                qputenv("TZ", zone);
            else
                qunsetenv("TZ");
            tzset();
        }
    } restore{oldZone, hadZone};
    // Checks the setup: if this zone's rules did not skip the time, the rest would pass without
    // testing anything.
    QVERIFY(!QDateTime(date, time).isValid());

    QTemporaryDir d;
    {
        ServersConfiguration store;
        store.setServersFolder(d.path());
        store.servers << makeServer(1, QStringLiteral("one"));
        QVERIFY(store.saveServers());
    }
    // The fields are streamed one by one because a QDateTime at a skipped time is invalid and
    // could not be written as this wall time. At this version the parts take 8, 4, 4 and 1 bytes,
    // the layout historyBytes spells out.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << qint64(123456789) << date << time << qint8(-1);  // a local time
    }
    QCOMPARE(bytes.size(), 17);
    QVERIFY(QDir().mkpath(d.filePath("Histo")));
    QVERIFY(writeFile(d.filePath("Histo/Server_1"), bytes));

    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.loadServers();
    QCOMPARE(store.servers.size(), 1);
    NntpServer* server = store.servers.first();
    QCOMPARE(server->bytesDownloaded, quint64(123456789));
    QCOMPARE(server->bytesAtLastSave, quint64(123456789));
    QCOMPARE(server->histoNbBytes.nbBytes, quint64(123456789));
    QVERIFY(server->histoNbBytes.sinceDate.isValid());
    // The moment the skipped wall time stands for, not the time of loading.
    QVERIFY(qAbs(server->histoNbBytes.sinceDate.date().daysTo(date)) <= 1);
    // An invalid local time alone must not make the history count as damaged, so nothing may have
    // been set aside.
    QVERIFY(QDir(d.filePath("Histo")).entryList({QStringLiteral("Server_1.bad-*")}, QDir::Files).isEmpty());

    // Written back, it reads again as the same count and start.
    QVERIFY(store.saveAllServersHisto(5000));
    ServersConfiguration again;
    again.setServersFolder(d.path());
    again.loadServers();
    QCOMPARE(again.servers.size(), 1);
    QCOMPARE(again.servers.first()->bytesDownloaded, quint64(123456789));
    // The start was moved to a real moment at the first load, so saving and loading again must not
    // shift it further.
    QCOMPARE(again.servers.first()->histoNbBytes.sinceDate, server->histoNbBytes.sinceDate);
}

void TestModelServers::histoSavedByThread()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a")) << makeServer(2, QStringLiteral("b"));
    ThreadComputeServerNewBytes thread;
    thread.setServersConfiguration(&store);
    // A short interval lets the running thread come round to its periodic save well within the 5 s
    // waits below.
    thread.setSaveInterval(50);

    // Nothing handed over: a save writes nothing.
    thread.slotSaveServersNewBytes();
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_1")));

    // Ids and amounts are paired by position. Server 1 gets 100 and then 50, which makes 150; 99
    // is not in the store, but its id is noted as changed all the same, and server 1 is noted
    // once.
    thread.slotNewBytesDownloaded({1}, {100});
    thread.slotNewBytesDownloaded({1, 99}, {50, 7});
    QCOMPARE(thread.getChangedServerIds(), QList<quint32>({1, 99}));
    NntpServer* a = store.servers.first();
    QCOMPARE(a->bytesDownloaded, quint64(150));
    QCOMPARE(a->histoNbBytes.nbBytes, quint64(150));
    // Handing over moves the counters alone; this figure waits for the next save.
    QCOMPARE(a->bytesAtLastSave, quint64(0));

    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(d.filePath("Histo/Server_1")), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(thread.getChangedServerIds().isEmpty(), 5000);
    thread.quit();
    // The thread must have ended before the test reads the server's figures directly, or both
    // could touch them at once.
    QVERIFY(thread.wait(5000));
    QCOMPARE(a->bytesAtLastSave, quint64(150));
    // Only servers with newly handed over bytes are saved, and server 2 got none.
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_2")));
    NntpServerHistoNbBytes saved;
    QByteArray bytes = readFile(d.filePath("Histo/Server_1"));
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    in >> saved;
    QCOMPARE(saved.nbBytes, quint64(150));
}

// Bytes can still arrive for a server that has just been removed. They must not bring its history
// file back, and its id must leave the changed list, or it would come up again at each save.
void TestModelServers::handOverForRemovedServer()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a"));
    QVERIFY(store.saveServers());
    store.saveAllServersHisto();
    store.removeServer(1);
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_1")));
    ThreadComputeServerNewBytes thread;
    thread.setServersConfiguration(&store);
    thread.slotNewBytesDownloaded({1}, {10});
    thread.slotSaveServersNewBytes();
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_1")));
    QVERIFY(thread.getChangedServerIds().isEmpty());
}

void TestModelServers::handOverNeverLowersTheCounter_data()
{
    QTest::addColumn<quint64>("start");
    QTest::addColumn<QList<quint64>>("handOvers");
    QTest::addColumn<quint64>("expected");
    const quint64 max = std::numeric_limits<quint64>::max();
    // 0xFFFFFFF0 + 0x20 is 0x100000010, and another 0x100000000 makes 0x200000010. A 32-bit sum
    // would end at 0x10.
    QTest::newRow("past 4 GiB") << quint64(0xFFFFFFF0u) << QList<quint64>{0x20, 0x100000000ull}
                                << quint64(0x200000010ull);
    // An NZB may state any article size; the sum stops at the top.
    QTest::newRow("near the top") << max - 10 << QList<quint64>{100} << max;
    // Each amount is 2^63, so the plain 64-bit sum would wrap to exactly 0 and the count would
    // seem never to have begun. In the row above, the wrapped sum would be 89.
    QTest::newRow("two huge articles") << quint64(0) << QList<quint64>{max / 2 + 1, max / 2 + 1} << max;
}

void TestModelServers::handOverNeverLowersTheCounter()
{
    QFETCH(quint64, start);
    QFETCH(QList<quint64>, handOvers);
    QFETCH(quint64, expected);
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a"));
    NntpServer* a = store.servers.at(0);
    a->bytesDownloaded = start;
    ThreadComputeServerNewBytes thread;
    thread.setServersConfiguration(&store);
    for (const quint64 bytes : handOvers)
        thread.slotNewBytesDownloaded({1}, {bytes});
    QCOMPARE(a->bytesDownloaded, expected);
    // Only bytesDownloaded was given a start value, so equal figures show that the history takes
    // over the counter's total instead of adding up its own.
    QCOMPARE(a->histoNbBytes.nbBytes, expected);
    thread.slotSaveServersNewBytes();
    // The save only queues the write, so the file may be read once the queue has drained.
    QVERIFY(store.waitForWrites(5000));
    NntpServerHistoNbBytes saved;
    const QByteArray bytes = readFile(d.filePath("Histo/Server_1"));
    QCOMPARE(bytes.size(), ServersConfiguration::HistoSize);
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    in >> saved;
    QCOMPARE(saved.nbBytes, expected);
}

void TestModelServers::histoSaveDoesNotWaitForTheDisk()
{
    auto held = std::make_shared<HeldWrites>();
    RecordFile::setWriteFault(HeldWrites::fault(held));
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a")) << makeServer(2, QStringLiteral("b"));
    NntpServer* a = store.servers.first();
    ThreadComputeServerNewBytes thread;
    thread.setServersConfiguration(&store);

    QElapsedTimer clock;
    clock.start();
    thread.slotNewBytesDownloaded({1}, {100});
    thread.slotSaveServersNewBytes();
    // The figures are taken at the save, whatever the disk does.
    QCOMPARE(a->bytesAtLastSave, quint64(100));
    thread.slotNewBytesDownloaded({1, 2}, {50, 7});
    thread.slotSaveServersNewBytes();
    // The first write is held for up to 5 s, so a save that waited for it would go well past 2 s.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(a->bytesAtLastSave, quint64(150));
    QVERIFY(thread.getChangedServerIds().isEmpty());

    // The first write is held; nothing is on disk yet.
    QTRY_COMPARE_WITH_TIMEOUT(held->count(), 1, 5000);
    QCOMPARE(histoCount(d.filePath("Histo/Server_1")), qint64(-1));
    // One permit for one write. The file then shows 100 although the counter is at 150 by now, so
    // the image was taken when the save was asked for and not when it was written.
    held->go.release();
    QTRY_COMPARE_WITH_TIMEOUT(histoCount(d.filePath("Histo/Server_1")), qint64(100), 5000);
    // Then the second save, in the order asked for.
    QTRY_COMPARE_WITH_TIMEOUT(held->count(), 2, 5000);
    QCOMPARE(histoCount(d.filePath("Histo/Server_1")), qint64(100));
    // Two permits, for the second save's Server_1 and Server_2. Server_2 comes last, so once its
    // file is there, the 150 of Server_1 must be too.
    held->go.release(2);
    QTRY_COMPARE_WITH_TIMEOUT(held->count(), 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(histoCount(d.filePath("Histo/Server_2")), qint64(7), 5000);
    QCOMPARE(histoCount(d.filePath("Histo/Server_1")), qint64(150));
    // The writer thread fills these lists, so they are read under its lock. The guard is declared
    // last and is therefore released before the store is destroyed.
    QMutexLocker guard(&held->lock);
    QCOMPARE(held->paths, QStringList({"Server_1", "Server_1", "Server_2"}));
    for (QThread* writer : qAsConst(held->threads))
        QVERIFY(writer != QThread::currentThread());
}

void TestModelServers::removedServersHistoStaysRemoved()
{
    // Guard: a server removed while its history write waits for the disk
    // keeps no history file once the write is done.
    auto held = std::make_shared<HeldWrites>();
    RecordFile::setWriteFault(HeldWrites::fault(held));
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a")) << makeServer(2, QStringLiteral("b"));
    QVERIFY(store.saveServers());
    ThreadComputeServerNewBytes thread;
    thread.setServersConfiguration(&store);
    thread.slotNewBytesDownloaded({1, 2}, {10, 20});
    thread.slotSaveServersNewBytes();
    // Wait until the write of Server_1 has really begun; a removal before that would test a queue
    // that has not started.
    QTRY_COMPARE_WITH_TIMEOUT(held->count(), 1, 5000);
    store.removeServer(1);
    // More permits than there are writes, so that none of the later ones is held.
    held->go.release(10);
    // Its own writes go behind those already queued, so a true result means that the held write
    // and what the removal left to do are finished as well.
    QVERIFY(store.saveAllServersHisto(5000));
    // Its record goes after the writes queued before it, as its history does.
    QVERIFY(!QFile::exists(d.filePath("Server_1")));
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_1")));
    QCOMPARE(histoCount(d.filePath("Histo/Server_2")), qint64(20));
    // With nothing waiting, a removal takes the file at once.
    store.removeServer(2);
    QVERIFY(!QFile::exists(d.filePath("Histo/Server_2")));
}

void TestModelServers::closeWaitsForHistoWritesWithABound()
{
    auto held = std::make_shared<HeldWrites>();
    RecordFile::setWriteFault(HeldWrites::fault(held));
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a"));
    store.servers.first()->histoNbBytes.nbBytes = 5;

    // A disk that never answers: the close gives up after its bound.
    QElapsedTimer clock;
    clock.start();
    // The write is held for up to 5 s and the bound is 300 ms, so false has to come from giving
    // up. The 3 s checked next tell that apart from waiting for the write.
    QVERIFY(!store.saveAllServersHisto(300));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!store.getLastError().isEmpty());
    // Let the writer left behind finish before the fault goes away.
    held->go.release(10);
    QTRY_VERIFY_WITH_TIMEOUT(held->inside.loadAcquire() == 0, 10000);
    // Giving up ends the wait, not the write: the figure 5 still reaches the disk once the writer
    // is let go.
    QTRY_COMPARE_WITH_TIMEOUT(histoCount(d.filePath("Histo/Server_1")), qint64(5), 5000);
    RecordFile::setWriteFault({});

    // A disk that answers: the close's figures are on disk when it returns.
    ServersConfiguration again;
    again.setServersFolder(d.path());
    again.servers << makeServer(1, QStringLiteral("a"));
    again.servers.first()->histoNbBytes.nbBytes = 9;
    QVERIFY(again.saveAllServersHisto(5000));
    QCOMPARE(histoCount(d.filePath("Histo/Server_1")), qint64(9));
}

void TestModelServers::failedHistoWriteReported()
{
    QTemporaryDir d;
    ServersConfiguration store;
    store.setServersFolder(d.path());
    store.servers << makeServer(1, QStringLiteral("a")) << makeServer(2, QStringLiteral("b"));
    // Fails a single file, so the test can tell a reported error from a writer that stops at its
    // first failure: server 2 must still be saved.
    RecordFile::setWriteFault(
            [](const QString& path) { return path.endsWith(QStringLiteral("Histo/Server_1")); });
    ThreadComputeServerNewBytes thread;
    thread.setServersConfiguration(&store);
    thread.slotNewBytesDownloaded({1, 2}, {10, 20});
    thread.slotSaveServersNewBytes();
    QVERIFY(!store.saveAllServersHisto(5000));
    QVERIFY2(store.getLastError().contains(QStringLiteral("no space left")),
             qPrintable(store.getLastError()));
    QCOMPARE(histoCount(d.filePath("Histo/Server_1")), qint64(-1));
    QCOMPARE(histoCount(d.filePath("Histo/Server_2")), qint64(20));
}

// Runs with a QCoreApplication, so the tests need no display, and the waiting macros still have an
// event loop to process.
QTEST_GUILESS_MAIN(TestModelServers)
#include "tst_modelservers.moc"
