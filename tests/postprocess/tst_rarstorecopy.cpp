// Stored RAR sets unpacked by copies: the header reader against sets made by
// rar at test time and against crafted hostile volumes, and the early
// extraction that copies volumes in any order, checked against unrar.
#include <QtTest>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "SmallFileSystem.h"
#include "SpyWait.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/Crc32.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/RarStoreReader.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

// The 789 milliseconds make the time checks notice an archive or copy that keeps whole seconds
// only. The date is long past, so a file carrying it cannot be mistaken for one just written by
// something else.
const QDateTime kStamp(QDate(2020, 5, 1), QTime(12, 34, 56, 789), Qt::UTC);

// What a set holds: files by relative path; a path ending in "/" is a folder.
using Tree = QMap<QString, QByteArray>;

quint32 crcOf(const QByteArray& data)
{
    return Crc32::compute(0, data.constData(), size_t(data.size()));
}

// Writes tree under stage and stores entries with rar (arguments before the
// archive name) into folder as name.rar or name.partN.rar; volumes gets
// their names in order.
bool makeSet(const QString& stage, const QString& folder, const QString& name, const Tree& tree,
             const QStringList& arguments, const QStringList& entries, QStringList* volumes)
{
    // mkpath also succeeds for a folder that already exists, so stage and folder may be reused.
    if (!QDir().mkpath(stage) || !QDir().mkpath(folder))
        return false;
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        const QString path = stage + "/" + it.key();
        if (it.key().endsWith('/')) {
            if (!QDir().mkpath(path))
                return false;
            continue;
        }
        // The parent is made even if tree has no key for it. Folders that have one come first
        // anyway, since QMap sorts "show/" before "show/a.bin".
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // The time is set after the contents, because writing would move it again. setFileTime
        // needs an open file, and ReadWrite opens it without truncating what writeFile just put
        // there.
        if (!writeFile(path, it.value()) || !f.open(QIODevice::ReadWrite) ||
            !f.setFileTime(kStamp, QFileDevice::FileModificationTime))
            return false;
    }
    QString output;
    if (!runRar(QStringList{"a", "-idq"} + arguments + QStringList{folder + "/" + name + ".rar"} + entries,
                stage, &output)) {
        qWarning() << "rar failed:" << output;
        return false;
    }
    *volumes = QDir(folder).entryList({name + ".part*.rar"}, QDir::Files, QDir::Name);
    // A set that fits in one volume gets no part number, so the plain name is tried only after no
    // part was found. Finding neither counts as failure, so callers may use volumes.first() after
    // a true result. The name sort matches volume order as long as the part numbers have equally
    // many digits.
    if (volumes->isEmpty())
        *volumes = QDir(folder).entryList({name + ".rar"}, QDir::Files);
    return !volumes->isEmpty();
}

// Every file and folder under root, by relative path (folders end in "/").
Tree treeOf(const QString& root)
{
    Tree tree;
    // Hidden entries are listed too, so a stray dot file in an output makes the comparison of two
    // trees fail instead of going unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The trailing slash is what keeps an empty folder "x/" apart from an empty file "x", as
        // both map to no bytes.
        if (it.fileInfo().isDir())
            tree.insert(relative + "/", QByteArray());
        else
            tree.insert(relative, readFile(path));
    }
    return tree;
}

// What unrar itself extracts from the set.
bool unrarInto(const QString& firstVolume, const QString& destination)
{
    QDir().mkpath(destination);
    QProcess p;
    // The slash after destination tells unrar that it is a folder to extract into, not the name of
    // an entry to pick from the archive.
    p.start("unrar", {"x", "-idq", "-y", firstVolume, destination + "/"});
    // waitForFinished is also false when unrar could not be started. After a timeout the process
    // is killed and waited for, so that QProcess is not destroyed while its child still runs.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Lets the reader work on bytes in memory, through the callback it uses for its input. The result
// is the reader's error text, and callers take an empty one as success.
QString readVolume(const QByteArray& bytes, RarStoreReader::Volume* volume)
{
    return RarStoreReader::read(
            [&bytes](quint64 offset, void* buffer, size_t size) {
                // Offset is checked first so that the subtraction cannot wrap, and no sum is
                // formed that could overflow. With 1000 bytes, offset 990 and size 20, the test is
                // 20 > 10 and the read is refused.
                if (offset > quint64(bytes.size()) || size > quint64(bytes.size()) - offset)
                    return false;
                memcpy(buffer, bytes.constData() + offset, size);
                return true;
            },
            quint64(bytes.size()), volume);
}

QStringList earlyFolders(const QString& work)
{
    // QDir leaves out dot names unless Hidden is given, so without it a prefix starting with a dot
    // would make this list empty and the checks for leftovers meaningless.
    return QDir(work).entryList({QString(RarEarlyExtractor::kFolderPrefix) + "*"},
                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Puts a volume into the working folder as a decoder writes it, then says so.
bool arrive(RarEarlyExtractor& early, const QString& from, const QString& work, const QString& volume,
            const QByteArray* bytes = nullptr)
{
    // A caller that passes bytes has them arrive under the volume's name in place of the made
    // file, which is how a damaged volume is delivered. Empty data is a failure, so a volume that
    // could not be read is not announced.
    const QByteArray data = bytes ? *bytes : readFile(from + "/" + volume);
    if (data.isEmpty() || !writeFile(work + "/" + volume, data))
        return false;
    early.volumeReady(work, work + "/" + volume, QString());
    return true;
}

// A repair puts a new file in place of the volume, then says so.
bool repair(RarEarlyExtractor& early, const QString& from, const QString& work, const QString& volume)
{
    const QString path = work + "/" + volume;
    // The new file is written beside the old one, on the same file system, because rename cannot
    // cross file systems. The rename swaps it in whole: a reader sees the old bytes or the new
    // ones, not a mix, and one that has the old file open keeps the old bytes.
    if (!writeFile(path + ".new", readFile(from + "/" + volume)) ||
        ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()) != 0)
        return false;
    early.volumeRepaired(work, path);
    return true;
}

bool settled(RarEarlyExtractor& early, const QString& work)
{
    // isSettled alone is not enough: it is also true while the run has copied what it can and
    // waits for a volume. Only with nothing left to wait for is the set finished.
    return early.isSettled(work) && early.waitingFor(work).isEmpty();
}

RarEarlyExtractor::Output take(RarEarlyExtractor& early, const QString& work, const QStringList& volumes)
{
    // A stop flag that stays false, for tests that want the output handed over. The first name in
    // volumes must be the first of the set, not the first that arrived.
    std::atomic<bool> stop{false};
    return early.takeOutput(work, work + "/" + volumes.first(), volumes, stop);
}

// Crafted RAR 5.0 blocks, for volumes rar never writes.
QByteArray vint(quint64 v)
{
    // Seven bits go into each byte, lowest first, and the top bit says that more follow. 300
    // becomes AC 02: 0x2C with the top bit set, then 300 >> 7 = 2. The loop runs at least once, so
    // 0 still gives one byte.
    QByteArray out;
    do {
        char b = char(v & 0x7F);
        v >>= 7;
        if (v)
            b = char(b | 0x80);
        out += b;
    } while (v);
    return out;
}
QByteArray le32(quint32 v)
{
    // Lowest byte first: 0x12345678 becomes 78 56 34 12.
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xFF);
    return out;
}
// One header to be encoded by blockBytes. Nothing here is checked for consistency, so a test can
// state sizes that contradict the bytes it appends. The default type 2 is a file header.
struct Block
{
    // Flag bits 1 and 2 are left to blockBytes, which sets them from extra and dataSize. Other
    // bits, such as 4 for "skip if unknown", are set by the test.
    quint64 type = 2, flags = 0;
    QByteArray fields, extra;
    // The size the header claims; the data itself is appended by the caller. It is signed so that
    // -1 can mean no data area, which differs from an area of 0 bytes.
    qint64 dataSize = -1;  // none
    bool badCrc = false;
    QByteArray sizeField;  // replaces the header size when set
};
// Encodes the header only, without its data. The order is fixed by the format: CRC, header size,
// type, flags, extra size, data size, the type's own fields, extra area. The two sizes are present
// only when their flag bits are set.
QByteArray blockBytes(const Block& b)
{
    QByteArray body = vint(b.type) + vint(b.flags | (b.extra.isEmpty() ? 0 : 1) | (b.dataSize >= 0 ? 2 : 0));
    if (!b.extra.isEmpty())
        body += vint(quint64(b.extra.size()));
    if (b.dataSize >= 0)
        body += vint(quint64(b.dataSize));
    body += b.fields + b.extra;
    // The size counts the body alone, not the CRC or the size field itself. A replaced size field
    // goes in as raw bytes, so it may even be an invalid number.
    const QByteArray header = (b.sizeField.isEmpty() ? vint(quint64(body.size())) : b.sizeField) + body;
    // The CRC is taken over the size field as it finally stands, replaced or not. A bad CRC is the
    // right one with its lowest bit flipped, so it is sure to differ.
    return le32(crcOf(header) ^ (b.badCrc ? 1u : 0u)) + header;
}
// The length is given because the signature ends in a zero byte; measured as a C string it would
// come out as 7 bytes.
const QByteArray kSignature("Rar!\x1a\x07\x01\x00", 8);
QByteArray mainBlock(quint64 archiveFlags = 0)
{
    Block b;
    b.type = 1;
    b.fields = vint(archiveFlags);
    return blockBytes(b);
}
QByteArray endBlock(bool last = true)
{
    Block b;
    b.type = 5;
    // Flag 1 says that another volume follows, so the last volume carries 0.
    b.fields = vint(last ? 0 : 1);
    return blockBytes(b);
}
// A stored Unix file entry with its CRC; fields after the header's own.
QByteArray fileFields(const QByteArray& name, quint64 unpacked, quint32 crc, quint64 compression = 0)
{
    // In order: file flags, unpacked size, mode, CRC, compression, host system, name length and
    // name. Flag 4 announces the CRC; the flag for a time is not set, so no time field may appear.
    // Host 1 is Unix, which is why the mode is octal 0644. The unpacked size is separate from the
    // block's data size, so that tests can make them disagree.
    return vint(0x0004) + vint(unpacked) + vint(0644) + le32(crc) + vint(compression) + vint(1) +
           vint(quint64(name.size())) + name;
}
QByteArray storedFile(const QByteArray& name, const QByteArray& data)
{
    Block b;
    b.fields = fileFields(name, quint64(data.size()), crcOf(data));
    b.dataSize = data.size();
    return blockBytes(b) + data;
}

}  // namespace

// Tests with a _data slot run once per row of it. Each makes its own temporary folder, archives
// and extractor where it needs them, so no state passes from one row or test to the next.
class TestRarStoreCopy : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readerFindsEveryByteOfStoredSets_data();
    void readerFindsEveryByteOfStoredSets();
    void readerRefusesWhatACopyCannotUnpack_data();
    void readerRefusesWhatACopyCannotUnpack();
    void hostileVolumesRefusedOrInsideTheFile_data();
    void hostileVolumesRefusedOrInsideTheFile();
    void volumesCopiedInAnyOrderAsUnrarExtracts_data();
    void volumesCopiedInAnyOrderAsUnrarExtracts();
    void damagedVolumeHoldsTheSetUntilRepaired_data();
    void damagedVolumeHoldsTheSetUntilRepaired();
    void unsafeNamesNeverLeaveTheFolder_data();
    void unsafeNamesNeverLeaveTheFolder();
    void stopEndsTheCopyAndLeavesNothing_data();
    void stopEndsTheCopyAndLeavesNothing();
    void fullDiskIsNoSuccess();
    void copiedEntriesLeaveThePageCache();
};

void TestRarStoreCopy::initTestCase()
{
    // Missing tools fail the whole run here rather than skip it, since Qt Test runs none of the
    // other tests after a failed initTestCase.
    QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
    QVERIFY2(!QStandardPaths::findExecutable("unrar").isEmpty(), "unrar is needed as the reference");
}

namespace {

// The sets the copy tests share.
enum SetKind { OneBigFile, FilesAndFolder, FilesFlat, ExactMultiple, EmptyAndUnicode, UnevenVolumes };

// Builds one kind of set under root: the files in "stage", the volumes in "made", which is where
// the tests look for them. tree receives the expected contents for later comparison.
bool makeKind(SetKind kind, const QString& root, QStringList* volumes, Tree* tree)
{
    QStringList entries;
    // -m0 stores without compressing and -v64k splits into volumes of 65536 bytes. The volume size
    // stays at index 1, where one kind below takes it out.
    QStringList args{"-m0", "-v64k"};
    switch (kind) {
    case OneBigFile:
        *tree = {{"big.bin", randomBytes(300000, 1)}};
        args << "-ep";
        entries << "big.bin";
        break;
    case FilesAndFolder:
        *tree = {{"show/", {}},
                 {"show/a.bin", randomBytes(100000, 2)},
                 {"show/sub/", {}},
                 {"show/sub/b.txt", "notes\n"},
                 {"show/sub/c.bin", randomBytes(150000, 3)},
                 {"show/empty/", {}}};
        // Naming only the folder makes rar take all that is below it, with "show/" in the names
        // and the empty folder as an entry of its own.
        entries << "show";
        break;
    case FilesFlat:
        *tree = {
                {"one.bin", randomBytes(90000, 4)}, {"two.bin", randomBytes(90000, 5)}, {"three.txt", "3\n"}};
        args << "-ep";
        entries << "one.bin"
                << "two.bin"
                << "three.txt";
        break;
    case ExactMultiple:
        *tree = {{"exact.bin", randomBytes(4 * 65536, 6)}};
        // The data is exactly four times 65536 bytes, but headers take room in each volume too, so
        // it runs on past the fourth one.
        args << "-ep";
        entries << "exact.bin";
        break;
    case UnevenVolumes:
        // The third volume smaller than the others: a place guessed from
        // the volumes around it is wrong while it is missing.
        *tree = {{"uneven.bin", randomBytes(400000, 11)}};
        args << "-v64k"
             << "-v64k"
             << "-v24k"
             << "-v64k"
             << "-ep";
        // Drops the -v64k given at the top. The list then reads 64k, 64k, 24k, 64k, so the third
        // volume is the small one and rar keeps using the last size after that. Left in, it would
        // push the small volume to fourth place, and the rows that hold back the third would miss
        // it.
        args.removeAt(1);
        entries << "uneven.bin";
        break;
    case EmptyAndUnicode:
        *tree = {{"empty", {}},
                 {QString::fromUtf8("n\xc3\xa4me with spaces \xe2\x9c\x93.bin"), randomBytes(140000, 7)}};
        args << "-ep";
        entries = tree->keys();
        break;
    }
    return makeSet(root + "/stage", root + "/made", "set", *tree, args, entries, volumes);
}

}  // namespace

void TestRarStoreCopy::readerFindsEveryByteOfStoredSets_data()
{
    QTest::addColumn<int>("kind");
    // A lower bound that shows the set really was split. 300000 bytes at 65536 a volume come to
    // 4.6, so at least five volumes are needed; headers can only add to that.
    QTest::addColumn<int>("minVolumes");
    QTest::newRow("one big file in many volumes") << int(OneBigFile) << 5;
    QTest::newRow("files in folders, paths kept") << int(FilesAndFolder) << 4;
    QTest::newRow("several files, no paths") << int(FilesFlat) << 3;
    QTest::newRow("a file of an exact multiple of the volume size") << int(ExactMultiple) << 4;
    QTest::newRow("an empty file and a name with spaces and unicode") << int(EmptyAndUnicode) << 2;
    QTest::newRow("volumes of different sizes") << int(UnevenVolumes) << 6;
}

// Rebuilding every entry from the pieces the reader gives, in volume order,
// gives back what was stored; each piece's CRC is of the piece when the
// entry goes on, of the whole entry at its last piece.
void TestRarStoreCopy::readerFindsEveryByteOfStoredSets()
{
    QFETCH(int, kind);
    QFETCH(int, minVolumes);
    QTemporaryDir tmp;
    QStringList volumes;
    Tree tree;
    QVERIFY(makeKind(SetKind(kind), tmp.path(), &volumes, &tree));
    QVERIFY2(volumes.size() >= minVolumes, qPrintable(volumes.join(' ')));

    Tree rebuilt;
    QMap<QString, int> piecesOf;
    for (int i = 0; i < volumes.size(); ++i) {
        const QByteArray bytes = readFile(tmp.path() + "/made/" + volumes[i]);
        RarStoreReader::Volume volume;
        QCOMPARE(readVolume(bytes, &volume), QString());
        QCOMPARE(volume.number, quint64(i));
        // Volume numbers count from 0, and the first volume's header leaves the number out, so it
        // reads as 0 without being marked as numbered.
        QCOMPARE(volume.numbered, i > 0);
        QCOMPARE(volume.last, i == volumes.size() - 1);
        QCOMPARE(volume.multiVolume, volumes.size() > 1);
        for (const RarStoreReader::Piece& piece : volume.pieces) {
            QVERIFY(piece.dataOffset + piece.size <= quint64(bytes.size()));
            // Folders have no data to collect. The slash is added to give the key the form Tree
            // uses.
            if (piece.directory) {
                rebuilt.insert(piece.name + "/", QByteArray());
                continue;
            }
            const QByteArray data = bytes.mid(int(piece.dataOffset), int(piece.size));
            // A piece continues an entry exactly when an earlier volume already gave part of it.
            // This has to be checked before the append below, which creates the key.
            QCOMPARE(piece.splitBefore, rebuilt.contains(piece.name));
            rebuilt[piece.name] += data;
            ++piecesOf[piece.name];
            QVERIFY(piece.hasCrc);
            // The append came first, so at the last piece rebuilt holds the whole entry, which is
            // what that CRC covers. An entry with a single piece takes the same branch.
            QCOMPARE(piece.crc, crcOf(piece.splitAfter ? data : rebuilt.value(piece.name)));
            // Each piece states the size of the whole entry, not its own share of it.
            QCOMPARE(piece.unpackedSize, quint64(tree.value(piece.name).size()));
            QVERIFY(piece.unixHost);
            QVERIFY(piece.hasMtime);
            // Nanoseconds are cut to milliseconds, the finest step kStamp has.
            QCOMPARE(piece.mtimeNs / 1000000, kStamp.toMSecsSinceEpoch());
        }
    }
    QCOMPARE(rebuilt, tree);
    // With one file filling the set, each volume must give exactly one piece of it: none
    // empty-handed, none with two.
    if (SetKind(kind) == OneBigFile || SetKind(kind) == ExactMultiple)
        QCOMPARE(piecesOf.value(tree.firstKey()), volumes.size());
}

void TestRarStoreCopy::readerRefusesWhatACopyCannotUnpack_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("taken");
    QTest::newRow("stored") << QStringList{"-m0"} << true;
    QTest::newRow("compressed") << QStringList{"-m3"} << false;
    QTest::newRow("encrypted data") << QStringList{"-m0", "-psecret"} << false;
    QTest::newRow("encrypted headers") << QStringList{"-m0", "-hpsecret"} << false;
    // This set is compressed as well as solid, so either can be the ground for refusing it. The
    // crafted "solid archive" row sets the solid flag on stored data alone.
    QTest::newRow("solid") << QStringList{"-m3", "-s"} << false;
    // -htb makes rar write BLAKE2 hashes in place of the CRC32 values that the copy is checked
    // with.
    QTest::newRow("BLAKE2 hashes") << QStringList{"-m0", "-htb"} << false;
}

void TestRarStoreCopy::readerRefusesWhatACopyCannotUnpack()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, taken);
    QTemporaryDir tmp;
    // Repetitive text, so that the rows with -m3 give entries that really are compressed. Two
    // files are stored because solid packing only matters with more than one.
    QByteArray text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + QByteArray::number(i % 17) + " of a text that packs well\n";
    const Tree tree{{"a.txt", text}, {"b.txt", text.left(5000)}};
    QStringList volumes;
    QVERIFY(makeSet(tmp.path() + "/stage", tmp.path() + "/made", "set", tree, arguments << "-ep",
                    {"a.txt", "b.txt"}, &volumes));
    RarStoreReader::Volume volume;
    const QString error = readVolume(readFile(tmp.path() + "/made/" + volumes.first()), &volume);
    QCOMPARE(error.isEmpty(), taken);
}

void TestRarStoreCopy::hostileVolumesRefusedOrInsideTheFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");
    const QByteArray data = randomBytes(1000, 9);
    const QByteArray good = kSignature + mainBlock() + storedFile("a.bin", data) + endBlock();
    QTest::newRow("a well-formed volume") << good << true;

    Block b;
    // Both sizes agree on 5000, but only 1000 bytes and the end block follow, so the stated range
    // runs past the end of the volume.
    b.fields = fileFields("a.bin", 5000, crcOf(data));
    b.dataSize = 5000;
    QTest::newRow("data past the end")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    b.fields = fileFields("a.bin", ~0ull, 0);
    // The largest value dataSize can hold, 2^63 - 1. Added to any offset above zero it no longer
    // fits a signed 64-bit number, so a careless bounds check would wrap and pass.
    b.dataSize = qint64(~0ull >> 1);
    QTest::newRow("data size that overflows an offset")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    b = Block();
    // Here all 1000 bytes lie inside the volume, but the entry says it unpacks to 10. Copying the
    // data would write more than the entry holds.
    b.fields = fileFields("a.bin", 10, 0);
    b.dataSize = 1000;
    QTest::newRow("more data than the entry holds")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    b = Block();
    b.fields = fileFields("a.bin", 1000, crcOf(data));
    b.dataSize = 1000;
    // Only the size field lies, claiming about 2 GiB for a header of a few dozen bytes.
    b.sizeField = vint(0x7FFFFFFF);
    QTest::newRow("huge header size")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    // Eleven bytes that each say another follows, then a last one. Ten bytes of seven bits already
    // cover 64 bits, so reading on would shift past the width of the number.
    b.sizeField = QByteArray(11, char(0xFF)) + QByteArray(1, 0x01);
    QTest::newRow("header size longer than 64 bits")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    // The block is reused from the row before, so its size field must be made normal again; the
    // CRC is then the only thing wrong with it.
    b.sizeField.clear();
    b.badCrc = true;
    QTest::newRow("header CRC wrong")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    b = Block();
    // The method sits from bit 7 up, so 3 << 7 is method 3 where a stored entry has 0.
    b.fields = fileFields("a.bin", 1000, crcOf(data), 3 << 7);
    b.dataSize = 1000;
    QTest::newRow("compressed entry")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    b = Block();
    b.fields = fileFields("a.bin", 1000, crcOf(data));
    // An extra record is its size, its type and its data. Size 2 counts the type byte 5, which
    // marks a link, and the one byte after it.
    b.extra = vint(2) + vint(0x05) + vint(0);
    b.dataSize = 1000;
    QTest::newRow("link") << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    // The first record takes 3 bytes: 7F, 00 and 'x'. The 'y' left over is then read as the size
    // of a second record, 0x79 = 121 bytes, with none left in the area.
    b.extra = vint(3) + vint(0x7F) + vint(0) + QByteArray(1, 'x') + QByteArray(1, 'y');
    QTest::newRow("extra record longer than its area")
            << kSignature + mainBlock() + blockBytes(b) + data + endBlock() << false;
    b = Block();
    // Type 4 is the header that says all later headers are encrypted. It comes straight after the
    // signature, followed by the otherwise valid volume.
    b.type = 4;
    b.fields = vint(0);
    QTest::newRow("encrypted headers") << kSignature + blockBytes(b) + good.mid(kSignature.size()) << false;
    b = Block();
    b.type = 9;
    QTest::newRow("unknown header, not to be skipped")
            << kSignature + mainBlock() + blockBytes(b) + storedFile("a.bin", data) + endBlock() << false;
    // Flag 4 allows a reader to skip a type it does not know. The block also gets three data
    // bytes, so skipping must pass over "xyz" as well as the header to find the file behind it.
    b.flags = 0x0004;
    b.dataSize = 3;
    QTest::newRow("unknown header to be skipped")
            << kSignature + mainBlock() + blockBytes(b) + "xyz" + storedFile("a.bin", data) + endBlock()
            << true;
    QTest::newRow("solid archive") << kSignature + mainBlock(0x0004) + storedFile("a.bin", data) + endBlock()
                                   << false;
    QTest::newRow("no end of archive") << kSignature + mainBlock() + storedFile("a.bin", data) << false;
    // The end block takes 8 bytes, so the cut also removes 592 of the file's 1000, leaving 408.
    QTest::newRow("truncated in the data") << good.left(good.size() - 600) << false;
    QTest::newRow("file before the main header")
            << kSignature + storedFile("a.bin", data) + mainBlock() + endBlock() << false;
    // The older signature is one byte shorter; mid(8) removes the whole RAR 5.0 one before it is
    // put in front.
    QTest::newRow("RAR 4 signature") << QByteArray("Rar!\x1a\x07\x00", 7) + good.mid(8) << false;
    QTest::newRow("empty name") << kSignature + mainBlock() + storedFile("", data) + endBlock() << false;
    QTest::newRow("a name with \"..\" is read; writing it is refused later")
            << kSignature + mainBlock() + storedFile("../a.bin", data) + endBlock() << true;
}

// Whatever a volume says, the reader refuses it or gives pieces that lie
// inside the file.
void TestRarStoreCopy::hostileVolumesRefusedOrInsideTheFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    RarStoreReader::Volume volume;
    const QString error = readVolume(bytes, &volume);
    QCOMPARE(error.isEmpty(), taken);
    if (taken) {
        // Rows that are taken hold exactly one file, so a skipped unknown header must not turn up
        // as a piece. Its data is checked against the CRC to show that the offset is right, not
        // merely inside the volume.
        QCOMPARE(volume.pieces.size(), 1);
        const RarStoreReader::Piece& piece = volume.pieces.first();
        QVERIFY(piece.dataOffset + piece.size <= quint64(bytes.size()));
        QCOMPARE(crcOf(bytes.mid(int(piece.dataOffset), int(piece.size))), piece.crc);
    }
}

void TestRarStoreCopy::volumesCopiedInAnyOrderAsUnrarExtracts_data()
{
    QTest::addColumn<int>("kind");
    // "last" and "r" only change the order of arrival. "middle", "third" and "third,last" hold
    // volumes back until the extractor has settled and asks for them.
    QTest::addColumn<QString>("order");  // volume indexes; "r": reversed
    QTest::newRow("one big file, in order") << int(OneBigFile) << "";
    QTest::newRow("one big file, last first") << int(OneBigFile) << "last";
    QTest::newRow("one big file, a middle one late") << int(OneBigFile) << "middle";
    QTest::newRow("one big file, reversed") << int(OneBigFile) << "r";
    QTest::newRow("files in folders, reversed") << int(FilesAndFolder) << "r";
    QTest::newRow("files in folders, a middle one late") << int(FilesAndFolder) << "middle";
    QTest::newRow("several files, last first") << int(FilesFlat) << "last";
    QTest::newRow("exact multiple, reversed") << int(ExactMultiple) << "r";
    QTest::newRow("empty file and unicode name, reversed") << int(EmptyAndUnicode) << "r";
    QTest::newRow("uneven volumes, the small one late") << int(UnevenVolumes) << "third";
    QTest::newRow("uneven volumes, the small one and the last late") << int(UnevenVolumes) << "third,last";
}

// Whatever order the volumes come in, the early output is what unrar
// extracts, with the archive's modes and times.
void TestRarStoreCopy::volumesCopiedInAnyOrderAsUnrarExtracts()
{
    QFETCH(int, kind);
    QFETCH(QString, order);
    QTemporaryDir tmp;
    QStringList volumes;
    Tree tree;
    QVERIFY(makeKind(SetKind(kind), tmp.path(), &volumes, &tree));
    const QString made = tmp.path() + "/made";
    QVERIFY(unrarInto(made + "/" + volumes.first(), tmp.path() + "/reference"));
    const Tree reference = treeOf(tmp.path() + "/reference");
    // The reference is itself checked against the files that were stored, so a bad archive or
    // unrar run shows here and is not blamed on the extractor.
    QCOMPARE(reference, tree);

    // Volumes held back come only once the run copied the others and waits.
    QStringList arrival = volumes, late;
    // The take calls remove what they return, so a volume is in arrival or in late, not in both.
    // With five volumes "middle" takes index 5 / 2 = 2, the third.
    if (order == "r")
        std::reverse(arrival.begin(), arrival.end());
    else if (order == "last")
        arrival.prepend(arrival.takeLast());
    else if (order == "middle")
        late << arrival.takeAt(arrival.size() / 2);
    else if (order == "third")
        late << arrival.takeAt(2);
    else if (order == "third,last")
        late << arrival.takeAt(2) << arrival.takeLast();
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    RarEarlyExtractor early;
    for (const QString& volume : arrival)
        QVERIFY(arrive(early, made, work, volume));
    if (!late.isEmpty()) {
        // When two volumes are missing, the extractor names the earlier one. Waiting for that
        // state proves the late volumes join a run that had already copied the rest.
        QVERIFY(waitUntil([&] { return early.isSettled(work) && early.waitingFor(work) == late.first(); }));
        for (const QString& volume : late)
            QVERIFY(arrive(early, made, work, volume));
    }
    QVERIFY(waitUntil([&] { return settled(early, work); }));
    const RarEarlyExtractor::Output out = take(early, work, volumes);
    QVERIFY(out.isValid());
    // The volumes come back in set order, however they arrived.
    QCOMPARE(out.volumes, volumes);
    QCOMPARE(treeOf(out.files), reference);
    // Files only: the times and modes of folders are not compared. The yardstick is what unrar
    // wrote, so both sides come from the same archive values.
    for (auto it = reference.constBegin(); it != reference.constEnd(); ++it) {
        if (it.key().endsWith('/'))
            continue;
        const QFileInfo copied(out.files + "/" + it.key());
        const QFileInfo unpacked(tmp.path() + "/reference/" + it.key());
        QCOMPARE(copied.lastModified(), unpacked.lastModified());
        QCOMPARE(copied.permissions(), unpacked.permissions());
    }
    // Once taken, the folder belongs to the caller, who also has to remove it.
    QVERIFY(QDir(out.earlyFolder).removeRecursively());
}

void TestRarStoreCopy::damagedVolumeHoldsTheSetUntilRepaired_data()
{
    QTest::addColumn<int>("damaged");  // -1: the last volume
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<bool>("repaired");
    QTest::newRow("first volume, a byte changed, repaired") << 0 << false << true;
    QTest::newRow("middle volume, a byte changed, repaired") << 2 << false << true;
    QTest::newRow("last volume, a byte changed, repaired") << -1 << false << true;
    QTest::newRow("middle volume, a byte changed, never repaired") << 2 << false << false;
    QTest::newRow("last volume, a byte changed, never repaired") << -1 << false << false;
    QTest::newRow("middle volume truncated, repaired") << 1 << true << true;
    QTest::newRow("middle volume truncated, never repaired") << 1 << true << false;
}

// A volume whose bytes fail their CRC (or that ends early) is waited for:
// the others are copied meanwhile, and once it is repaired only it is
// copied again. Never repaired, the output is thrown away at the stage.
void TestRarStoreCopy::damagedVolumeHoldsTheSetUntilRepaired()
{
    QFETCH(int, damaged);
    QFETCH(bool, truncated);
    QFETCH(bool, repaired);
    QTemporaryDir tmp;
    QStringList volumes;
    Tree tree;
    QVERIFY(makeKind(OneBigFile, tmp.path(), &volumes, &tree));
    const QString made = tmp.path() + "/made";
    if (damaged < 0)
        damaged = volumes.size() - 1;
    const QString name = volumes.at(damaged);
    QByteArray bad = readFile(made + "/" + name);
    // The volume is read while still intact, to learn where its data lies before it is damaged.
    RarStoreReader::Volume volume;
    QCOMPARE(readVolume(bad, &volume), QString());
    if (truncated) {
        // Cutting off the last third takes the end of the archive with it, so the volume can no
        // longer be read as complete.
        bad.chop(bad.size() / 3);
    } else {
        // The middle of the data is hit, well away from the headers. They still read correctly,
        // and only the data's CRC can show the change. The exclusive or always alters the byte.
        const int at = int(volume.pieces.first().dataOffset + volume.pieces.first().size / 2);
        bad[at] = char(bad[at] ^ 0x40);
    }

    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    RarEarlyExtractor early;
    for (const QString& v : volumes)
        QVERIFY(arrive(early, made, work, v, v == name ? &bad : nullptr));
    // A damaged volume is reported just like a missing one: the run settles and names it.
    QVERIFY(waitUntil([&] { return early.isSettled(work) && early.waitingFor(work) == name; }));
    if (repaired) {
        QVERIFY(repair(early, made, work, name));
        QVERIFY(waitUntil([&] { return settled(early, work); }));
    }
    // In the rows without a repair this is asked while the run still waits. It must then give
    // nothing and leave no early folder behind.
    const RarEarlyExtractor::Output out = take(early, work, volumes);
    QCOMPARE(out.isValid(), repaired);
    if (repaired)
        QCOMPARE(treeOf(out.files), tree);
    else
        QCOMPARE(earlyFolders(work), QStringList());
}

void TestRarStoreCopy::unsafeNamesNeverLeaveTheFolder_data()
{
    QTest::addColumn<QByteArray>("patched");
    // Both names are nine bytes, like "abcde.bin", so they can be put in its place without
    // changing any size in the headers.
    QTest::newRow("parent folder") << QByteArray("../x9.bin");
    QTest::newRow("absolute") << QByteArray("/tmp/.bin");
}

// An entry whose name leaves the folder is never written: the copy run
// gives up, and the stage extracts (and refuses) as usual.
void TestRarStoreCopy::unsafeNamesNeverLeaveTheFolder()
{
    QFETCH(QByteArray, patched);
    QTemporaryDir tmp;
    QStringList volumes;
    const Tree tree{{"abcde.bin", randomBytes(150000, 8)}};
    QVERIFY(makeSet(tmp.path() + "/stage", tmp.path() + "/made", "set", tree, {"-m0", "-ep", "-v64k"},
                    {"abcde.bin"}, &volumes));
    // Each volume repeats the entry's name in its own header, so all of them are patched, and each
    // must report at least one change.
    for (const QString& v : volumes)
        QVERIFY(patchRar5EntryName(tmp.path() + "/made/" + v, "abcde.bin", patched) > 0);
    // The extra level "a" keeps a possible escape inside the temporary folder: seen from work,
    // "../x9.bin" is a/x9.bin, which is looked for below.
    const QString work = tmp.path() + "/a/work";
    QVERIFY(QDir().mkpath(work));
    // Every volume is in place before the first is announced: the copy is
    // what meets the full disk, not a volume still being written.
    for (const QString& v : volumes)
        QVERIFY(writeFile(work + "/" + v, readFile(tmp.path() + "/made/" + v)));
    RarEarlyExtractor early;
    for (const QString& v : volumes)
        early.volumeReady(work, work + "/" + v, QString());
    // Settled here means the run gave up, so what it might still wait for is not asked.
    QVERIFY(waitUntil([&] { return early.isSettled(work); }));
    QVERIFY(!take(early, work, volumes).isValid());
    QVERIFY(!QFileInfo::exists(tmp.path() + "/a/x9.bin"));
    // /tmp is shared, and a file of this name may exist for other reasons. Only one bearing the
    // stored time would have come from this archive.
    QVERIFY(!QFileInfo::exists("/tmp/.bin") || QFileInfo("/tmp/.bin").lastModified() != kStamp);
    QCOMPARE(earlyFolders(work), QStringList());
}

void TestRarStoreCopy::stopEndsTheCopyAndLeavesNothing_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("the download removed") << 0;
    QTest::newRow("the program ends") << 1;
    QTest::newRow("the stage stopped while the copy runs") << 2;
}

// A stop ends a copy in the middle of a large set; nothing is left behind.
void TestRarStoreCopy::stopEndsTheCopyAndLeavesNothing()
{
    QFETCH(int, how);
    QTemporaryDir tmp;
    QStringList volumes;
    // 48 MiB in volumes of 4 MiB gives at least twelve, which makes the copy long enough for a
    // stop to fall inside it.
    const Tree tree{{"large.bin", randomBytes(48 * 1024 * 1024, 10)}};
    QVERIFY(makeSet(tmp.path() + "/stage", tmp.path() + "/made", "set", tree, {"-m0", "-ep", "-v4m"},
                    {"large.bin"}, &volumes));
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    for (const QString& v : volumes)
        QVERIFY(QFile::copy(tmp.path() + "/made/" + v, work + "/" + v));
    auto early = std::make_unique<RarEarlyExtractor>();
    for (const QString& v : volumes)
        early->volumeReady(work, work + "/" + v, QString());
    // The early folder appearing is the sign that the run has started; stopping before that would
    // test nothing.
    QVERIFY(waitUntil([&] { return !earlyFolders(work).isEmpty(); }));
    // There is no waiting after any of the three ways, so forget and the destructor must have
    // ended the run and removed its folder by the time they return.
    if (how == 0) {
        early->forget(work);
    } else if (how == 1) {
        early.reset();
    } else {
        // The flag is set before the call, so takeOutput must come back without output although
        // the copy is unfinished. Cleaning up is then left to forget.
        std::atomic<bool> stop{true};
        QVERIFY(!early->takeOutput(work, work + "/" + volumes.first(), volumes, stop).isValid());
        early->forget(work);
    }
    QCOMPARE(earlyFolders(work), QStringList());
    QCOMPARE(QDir(work).entryList(QDir::Files).size(), volumes.size());
}

// No room for the copies: the run fails and hands nothing over; the
// volumes stay as they were for the stage.
void TestRarStoreCopy::fullDiskIsNoSuccess()
{
    QTemporaryDir tmp;
    QStringList volumes;
    Tree tree;
    QVERIFY(makeKind(OneBigFile, tmp.path(), &volumes, &tree));
    qint64 total = 0;
    for (const QString& v : volumes)
        total += QFileInfo(tmp.path() + "/made/" + v).size();
    // The volumes fit, with at most 96 KiB to spare, while the copy needs 300000 bytes. The disk
    // therefore fills up during the copy.
    SmallFileSystem small(total + 96 * 1024);
    if (!small.mounted())
        QSKIP(qPrintable(small.skipReason()));
    const QString work = small.filePath("work");
    QVERIFY(QDir().mkpath(work));
    // Every volume is in place before the first is announced: the copy is
    // what meets the full disk, not a volume still being written.
    for (const QString& v : volumes)
        QVERIFY(writeFile(work + "/" + v, readFile(tmp.path() + "/made/" + v)));
    RarEarlyExtractor early;
    for (const QString& v : volumes)
        early.volumeReady(work, work + "/" + v, QString());
    QVERIFY(waitUntil([&] { return early.isSettled(work); }));
    QVERIFY(!take(early, work, volumes).isValid());
    QCOMPARE(earlyFolders(work), QStringList());
    for (const QString& v : volumes)
        QCOMPARE(readFile(work + "/" + v), readFile(tmp.path() + "/made/" + v));
}

namespace {

#ifndef RWF_DONTCACHE
// Older system headers lack this Linux flag. Defining it lets the test build there, and the probe
// below finds out whether the running kernel accepts it.
#define RWF_DONTCACHE 0x00000080
#endif

// Whether the file system of folder takes writes that leave no cached pages.
bool takesUncachedWrites(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + "/probe");
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char byte = 'x';
    struct iovec v = {&byte, 1};
    // A kernel or file system that does not support the flag fails the call instead of ignoring
    // it, so one byte written means it is supported.
    const bool ok = ::pwritev2(fd, &v, 1, 0, RWF_DONTCACHE) == 1;
    ::close(fd);
    ::unlink(path.constData());
    return ok;
}

// Pages of the file at path in the page cache now; -1 when it cannot be told.
int cachedPages(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // An empty file is turned away because mmap refuses a length of 0. The descriptor is closed on
    // this path only if open succeeded.
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // Mapping a file does not read it, so the count is not disturbed as long as the memory is not
    // touched. The mapping stays valid after the descriptor is closed.
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    // mincore fills one byte per page, and a partly used last page counts too: 300000 bytes in
    // pages of 4096 give 74.
    std::vector<unsigned char> in(size_t((st.st_size + page - 1) / page));
    const bool ok = ::mincore(map, size_t(st.st_size), in.data()) == 0;
    ::munmap(map, size_t(st.st_size));
    // Only the lowest bit of each byte says whether the page is in memory; the others are not
    // defined for use.
    return ok ? int(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; })) : -1;
}

}  // namespace

// An entry copied out of its volumes is left on disk, not in the page cache:
// nothing of the job reads it again, and the pages it would hold are what
// the job's next writes take instead of fresh ones.
void TestRarStoreCopy::copiedEntriesLeaveThePageCache()
{
    QTemporaryDir tmp;
    if (!takesUncachedWrites(tmp.path()))
        QSKIP("the file system of the temporary folder keeps every write cached");
    QStringList volumes;
    Tree tree;
    QVERIFY(makeKind(OneBigFile, tmp.path(), &volumes, &tree));
    const QString made = tmp.path() + "/made";
    const QString work = tmp.path() + "/work";
    QVERIFY(QDir().mkpath(work));
    RarEarlyExtractor early;
    for (const QString& volume : qAsConst(volumes))
        QVERIFY(arrive(early, made, work, volume));
    QVERIFY(waitUntil([&] { return settled(early, work); }));
    const RarEarlyExtractor::Output out = take(early, work, volumes);
    QVERIFY(out.isValid());
    const QString copied = out.files + "/big.bin";
    // Dropped once written back (read before that, it would be cached anew).
    const int fd = ::open(QFile::encodeName(copied).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // Pages not yet written to disk cannot be dropped, so writing them out is forced here rather
    // than left to the kernel's own timing.
    QCOMPARE(::fdatasync(fd), 0);
    ::close(fd);
    const int pages =
            int((tree.value("big.bin").size() + ::sysconf(_SC_PAGESIZE) - 1) / ::sysconf(_SC_PAGESIZE));
    // The pages two volumes' pieces share may stay: a handful, not the file.
    QVERIFY(waitUntil([&] { return cachedPages(copied) >= 0 && cachedPages(copied) <= 8; }, 10000));
    // The limit of 8 proves something only for a larger file. With pages of 4096 bytes this one
    // has 74, so a fully cached copy could not pass.
    QVERIFY(pages > 8);
    // This comparison reads the file and brings its pages back into the cache, so it has to come
    // after the count.
    QCOMPARE(treeOf(out.files), tree);
    QVERIFY(QDir(out.earlyFolder).removeRecursively());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRarStoreCopy)
#include "tst_rarstorecopy.moc"
