// The PAR2 packet reader and the slice checksums of a data file, against
// index files made by the par2 program.
#include <QtTest>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "Par2TestSets.h"
#include "postprocess/Par2FileScan.h"
#include "postprocess/Par2PacketReader.h"

namespace {

QByteArray md5(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5);
}

// Writes v over the 8 bytes starting at at, lowest byte first, so 4096 becomes 00 10 followed by
// six zeros. The bytes must already exist; callers reserve them before calling.
void putLe64(QByteArray& data, int at, quint64 v)
{
    for (int i = 0; i < 8; ++i)
        data[at + i] = char((v >> (8 * i)) & 0xFF);
}

// A packet of the given type and body with a correct header and MD5.
QByteArray packet(const QByteArray& setId, const QByteArray& type, const QByteArray& body)
{
    // The length 8 is passed because the magic holds a zero byte, at which a plain C string would
    // end.
    QByteArray p("PAR2\0PKT", 8);
    // Length and MD5 go in as zeros first, which fixes the offsets: length at 8, MD5 at 16, set id
    // at 32, type at 48, body at 64. This holds only if setId and type are 16 bytes each.
    p += QByteArray(8, '\0') + QByteArray(16, '\0') + setId + type + body;
    putLe64(p, 8, quint64(p.size()));
    // The sum covers the set id, type and body but not the length field, so a test can change the
    // length afterwards and the MD5 still matches.
    const QByteArray sum = md5(p.mid(32));
    p.replace(16, 16, sum);
    return p;
}

// Offset of the first packet of type in data, -1 when there is none.
int packetAt(const QByteArray& data, const QByteArray& type)
{
    // Searches for the magic instead of following the length fields. Near the end of data, mid()
    // returns fewer than 16 bytes, which can't equal a full type.
    for (int at = data.indexOf(QByteArray("PAR2\0PKT", 8)); at >= 0;
         at = data.indexOf(QByteArray("PAR2\0PKT", 8), at + 8)) {
        if (data.mid(at + 48, 16) == type)
            return at;
    }
    return -1;
}

const QByteArray kFileDesc("PAR 2.0\0FileDesc", 16);
const QByteArray kSliceChecksums("PAR 2.0\0IFSC\0\0\0\0", 16);

}  // namespace

// Qt Test runs initTestCase() first, then the other slots in order of declaration. A slot with a
// _data partner runs once per row of that table.
class TestPar2PacketReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void readsWhatPar2Wrote_data();
    void readsWhatPar2Wrote();
    void damagedPacketSkippedAndCopyUsed();
    void unknownPacketsAndJunkSkipped();
    void malformedInput_data();
    void malformedInput();
    void oversizedIndexRefused();
    void digestsCompareByTheirBytes_data();
    void digestsCompareByTheirBytes();

private:
    QByteArray makeIndex(const Par2TestSets::Files& files, int slice);
    // Holds the generated sets and the oversized file; the folder is deleted along with the test
    // object.
    QTemporaryDir dir;
};

void TestPar2PacketReader::initTestCase()
{
    QVERIFY(dir.isValid());
    // A failure here keeps the other tests from running, so a missing par2 is reported once and
    // not as a series of failed sets.
    QVERIFY2(!QStandardPaths::findExecutable("par2").isEmpty(), "par2 is required");
}

// Returns the bytes of the set's index file, or an empty array when the set could not be made.
// Callers must check for empty, since QVERIFY can't be used in a function that returns a value.
QByteArray TestPar2PacketReader::makeIndex(const Par2TestSets::Files& files, int slice)
{
    static int n = 0;
    // The counter gives each call its own folder, so table rows and repeated calls don't meet
    // files of an earlier set.
    const QString folder = dir.path() + "/set" + QString::number(++n);
    QString error;
    if (!Par2TestSets::make(folder, "set", files, slice, 2, &error)) {
        qWarning() << error;
        return QByteArray();
    }
    return TestFixtures::readFile(folder + "/set.par2");
}

void TestPar2PacketReader::readsWhatPar2Wrote_data()
{
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("slice");
    QTest::newRow("one file, whole slices") << QList<int>{8 * 4096} << 4096;
    // 21714 bytes make five whole slices and a sixth holding only 1234 bytes.
    QTest::newRow("not a multiple of the slice size") << QList<int>{5 * 4096 + 1234} << 4096;
    QTest::newRow("shorter than 16 KiB and one slice") << QList<int>{3000} << 8192;
    // With slices of 65536 bytes, the files need 2, 1 and 1 slices.
    QTest::newRow("three files, large slices") << QList<int>{100000, 65536, 20001} << 65536;
}

void TestPar2PacketReader::readsWhatPar2Wrote()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, slice);
    Par2TestSets::Files files;
    for (int i = 0; i < sizes.size(); ++i)
        files << qMakePair(QString("file%1.bin").arg(i),
                           TestFixtures::randomBytes(sizes[i], quint32(10 + i)));
    const QByteArray index = makeIndex(files, slice);
    QVERIFY(!index.isEmpty());

    const Par2Set set = Par2PacketReader::parse(index);
    QVERIFY(set.hasMain);
    QVERIFY(set.isComplete());
    QCOMPARE(set.damagedPackets, 0);
    QCOMPARE(set.sliceSize, quint64(slice));
    QCOMPARE(set.setId.size(), 16);
    QCOMPARE(set.recoveryFileIds.size(), files.size());
    QSet<QByteArray> seen;
    for (const QByteArray& id : set.recoveryFileIds) {
        // An id without a description yields a default one, whose empty name matches no input file
        // and fails the lookup below.
        const Par2FileDescription& d = set.files.value(id);
        seen.insert(d.name);
        const auto it = std::find_if(files.begin(), files.end(), [&](const QPair<QString, QByteArray>& f) {
            return f.first.toUtf8() == d.name;
        });
        QVERIFY2(it != files.end(), d.name.constData());
        const QByteArray& data = it->second;
        QCOMPARE(d.length, quint64(data.size()));
        QCOMPARE(d.md5, md5(data));
        // For a file shorter than 16 KiB, left() returns all of it, so both MD5s are then the
        // same.
        QCOMPARE(d.md5First, md5(data.left(16 * 1024)));
        QCOMPARE(quint64(d.slices.size()), set.sliceCount(d.length));
        // Each digest is the slice's own, not just one the scan agrees with.
        if (data.size() >= slice)
            QCOMPARE(d.slices.first().md5.toByteArray(), md5(data.left(slice)));

        // Our own slice checksums agree with par2's, the padded last slice too.
        const Par2FileScan scan = Par2FileScan::scanBytes(data, set.sliceSize);
        QCOMPARE(scan.length, d.length);
        QCOMPARE(scan.md5First, d.md5First);
        // Must hold before the loop below, which indexes both lists by the same i.
        QCOMPARE(scan.slices.size(), d.slices.size());
        for (int i = 0; i < d.slices.size(); ++i) {
            QCOMPARE(scan.slices[i].md5, d.slices[i].md5);
            QCOMPARE(scan.slices[i].crc32, d.slices[i].crc32);
        }
        // The MD5 of the whole file is checked through a scan with slice size 0.
        QCOMPARE(Par2FileScan::scanBytes(data, 0).md5, d.md5);
    }
    // Names are gathered in a set, so two ids leading to the same file would leave it too small.
    QCOMPARE(seen.size(), files.size());
}

void TestPar2PacketReader::damagedPacketSkippedAndCopyUsed()
{
    const Par2TestSets::Files files{qMakePair(QString("a.bin"), TestFixtures::randomBytes(20000, 3))};
    const QByteArray index = makeIndex(files, 4096);
    QVERIFY(!index.isEmpty());
    for (const QByteArray& type : {kFileDesc, kSliceChecksums}) {
        QByteArray bad = index;
        const int at = packetAt(bad, type);
        QVERIFY(at >= 0);
        // Offset 70 is 6 bytes into the body, past the 64-byte header. Magic, length and type stay
        // readable while the stored MD5 no longer fits, and XOR with a nonzero value is sure to
        // change the byte.
        bad[at + 70] = char(bad[at + 70] ^ 0x5A);

        // Alone, the set lacks what that packet held.
        const Par2Set broken = Par2PacketReader::parse(bad);
        QVERIFY(broken.hasMain);
        QVERIFY(!broken.isComplete());
        QCOMPARE(broken.damagedPackets, 1);

        // A sound copy later on (as volumes repeat the packets) is taken.
        const Par2Set mended = Par2PacketReader::parse(bad + index);
        QVERIFY(mended.isComplete());
        // The damaged packet still counts, even though its copy filled the gap.
        QCOMPARE(mended.damagedPackets, 1);
        const Par2FileDescription& d = mended.files.value(mended.recoveryFileIds.value(0));
        QCOMPARE(d.md5, md5(files[0].second));
    }
}

void TestPar2PacketReader::unknownPacketsAndJunkSkipped()
{
    const Par2TestSets::Files files{qMakePair(QString("a.bin"), TestFixtures::randomBytes(9000, 4))};
    const QByteArray index = makeIndex(files, 4096);
    QVERIFY(!index.isEmpty());
    const Par2Set plain = Par2PacketReader::parse(index);
    QVERIFY(plain.isComplete());

    // Correct MD5 and the right set id, so only the type is unfamiliar.
    const QByteArray unknown =
            packet(plain.setId, QByteArray("PAR 2.0\0Future\0\0", 16), QByteArray(40, 'u'));
    // A sound file description of another set must not be mixed in.
    const QByteArray otherSet =
            packet(QByteArray(16, 'x'), kFileDesc, QByteArray(56, 'o') + QByteArray("other.bin\0\0\0", 12));
    const int at = packetAt(index, kFileDesc);
    QVERIFY(at > 0);
    // The junk ends in half a magic directly before the real one, the 7 zeros shift what follows
    // off a multiple of 4, and the tail is a magic with too few bytes for a header.
    QByteArray mixed = QByteArray("leading junk PAR2") + index.left(at) + unknown + QByteArray(7, '\0') +
                       otherSet + index.mid(at) + QByteArray("PAR2\0PKT", 8) + QByteArray(10, 'z');
    const Par2Set set = Par2PacketReader::parse(mixed);
    QVERIFY(set.isComplete());
    QCOMPARE(set.setId, plain.setId);
    QCOMPARE(set.files.size(), plain.files.size());
    // A minimum, for the two packets inserted above; skipped packets of the index itself don't
    // fail it.
    QVERIFY(set.skippedPackets >= 2);
    // The name comes back without the zeros that pad it to a multiple of 4 in the packet.
    QCOMPARE(set.files.value(set.recoveryFileIds.value(0)).name, QByteArray("a.bin"));
}

void TestPar2PacketReader::malformedInput_data()
{
    QTest::addColumn<QByteArray>("data");
    QByteArray huge("PAR2\0PKT", 8);
    huge += QByteArray(56, '\0');
    // The largest 64-bit value, which would wrap around if added to an offset.
    putLe64(huge, 8, ~0ull);
    QByteArray odd = packet(QByteArray(16, 's'), QByteArray(16, 't'), QByteArray(8, 'b'));
    // Changes the length from 72 to 70 after the packet is built.
    putLe64(odd, 8, quint64(odd.size() - 2));
    // A main packet whose MD5 is right but whose slice size is 0.
    QByteArray mainBody(12, '\0');
    // The set id is the MD5 of the body, so the packet passes that check and the slice size is
    // what remains to refuse it.
    const QByteArray zeroSlice = packet(md5(mainBody), QByteArray("PAR 2.0\0Main\0\0\0\0", 16), mainBody);
    // A main packet that names more protected files than it lists.
    QByteArray manyBody(12 + 16, '\0');
    putLe64(manyBody, 0, 4096);
    manyBody[8] = char(5);
    const QByteArray tooMany = packet(md5(manyBody), QByteArray("PAR 2.0\0Main\0\0\0\0", 16), manyBody);
    // A main packet whose set id is not its body's MD5.
    QByteArray goodBody(12, '\0');
    putLe64(goodBody, 0, 4096);
    const QByteArray wrongId = packet(QByteArray(16, 'w'), QByteArray("PAR 2.0\0Main\0\0\0\0", 16), goodBody);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("magic alone") << QByteArray("PAR2\0PKT", 8);
    QTest::newRow("length past the end") << huge;
    QTest::newRow("length not a multiple of 4") << odd;
    QTest::newRow("slice size 0") << zeroSlice;
    QTest::newRow("more protected files than listed") << tooMany;
    QTest::newRow("set id not the main packet's MD5") << wrongId;
    QTest::newRow("noise") << TestFixtures::randomBytes(5000, 9);
}

void TestPar2PacketReader::malformedInput()
{
    QFETCH(QByteArray, data);
    const Par2Set set = Par2PacketReader::parse(data);
    QVERIFY(!set.hasMain);
    QVERIFY(!set.isComplete());
}

void TestPar2PacketReader::oversizedIndexRefused()
{
    const QString path = dir.path() + "/big.par2";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // One byte over the limit, reached by resizing so that the test needn't build the content in
    // memory.
    QVERIFY(f.resize(Par2PacketReader::kMaxIndexBytes + 1));
    f.close();
    Par2Set set;
    QString error;
    QVERIFY(!Par2PacketReader::readFile(path, &set, &error));
    QVERIFY(!error.isEmpty());
    // error still holds the message from the call before, so only the return value is checked
    // here.
    QVERIFY(!Par2PacketReader::readFile(dir.path() + "/absent.par2", &set, &error));
}

QTEST_GUILESS_MAIN(TestPar2PacketReader)
// A slice's MD5 is kept in place; one that was never set is none, and
// matches nothing but none.
void TestPar2PacketReader::digestsCompareByTheirBytes_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");

    const QByteArray x = md5("x");
    // Changing the copy detaches it, so x keeps its bytes for the other rows.
    QByteArray lastByte = x;
    lastByte[15] = char(lastByte[15] ^ 1);
    QByteArray firstByte = x;
    firstByte[0] = char(firstByte[0] ^ 0x80);
    // Built from the raw bytes, so the two arrays don't share one buffer and equality can't come
    // from that.
    QTest::newRow("same bytes") << x << QByteArray(x.constData(), 16) << true;
    QTest::newRow("last byte differs") << x << lastByte << false;
    QTest::newRow("first byte differs") << x << firstByte << false;
    // An all-zero digest is still a digest, so zeros can't serve as the mark for none.
    QTest::newRow("zeros against none") << QByteArray(16, '\0') << QByteArray() << false;
    QTest::newRow("none against none") << QByteArray() << QByteArray() << true;
    // Not a digest: none.
    QTest::newRow("short against none") << x.left(15) << QByteArray() << true;
    // 17 bytes are not cut down to 16; they count as none, which differs from x.
    QTest::newRow("long against its first 16") << x + "!" << x << false;
}

void TestPar2PacketReader::digestsCompareByTheirBytes()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);

    const Par2Md5 da(a), db(b);
    QCOMPARE(da == db, equal);
    QCOMPARE(da != db, !equal);
    // Checked both ways round, so that a none on either side gives the same answer.
    QCOMPARE(db == da, equal);
    for (const QByteArray& bytes : {a, b}) {
        const Par2Md5 d(bytes);
        const bool digest = bytes.size() == Par2Md5::kSize;
        QCOMPARE(d.isEmpty(), !digest);
        QCOMPARE(d.size(), digest ? 16 : 0);
        QCOMPARE(d.toByteArray(), digest ? bytes : QByteArray());
    }
    // In a slice's checksum it costs no block of its own.
    QVERIFY(sizeof(Par2SliceChecksum) <= 24);
}

#include "tst_par2packetreader.moc"
