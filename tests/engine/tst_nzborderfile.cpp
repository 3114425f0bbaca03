// The queue order file's bytes: what is written reads back, and a damaged
// file is refused whole rather than giving a wrong order.
#include "engine/NzbOrderFile.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QTest>

class TestNzbOrderFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void damaged_data();
    void damaged();
};

namespace {

// A file with a sound digest over whatever body is given.
QByteArray withDigest(const QByteArray& body)
{
    return body + QCryptographicHash::hash(body, QCryptographicHash::Md5);
}

QByteArray body(quint32 magic, quint32 count, const QVector<quint32>& ids)
{
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_4_8);
    s << magic << count;
    for (quint32 id : ids)
        s << id;
    return out;
}

const quint32 kMagic = 0x47574f31;

}  // namespace

void TestNzbOrderFile::roundTrip_data()
{
    QTest::addColumn<QVector<quint32>>("ids");
    QTest::newRow("none") << QVector<quint32>();
    QTest::newRow("one") << QVector<quint32>{7};
    QTest::newRow("out of order") << QVector<quint32>{5, 0, 4294967295u, 3};
}

void TestNzbOrderFile::roundTrip()
{
    QFETCH(QVector<quint32>, ids);
    const QByteArray bytes = NzbOrderFile::encode(ids);
    // The layout other runs read: magic and count big-endian, the ids, MD5.
    QCOMPARE(bytes, withDigest(body(kMagic, quint32(ids.size()), ids)));
    QVector<quint32> read;
    QVERIFY(NzbOrderFile::decode(bytes, &read));
    QCOMPARE(read, ids);
}

void TestNzbOrderFile::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = NzbOrderFile::encode({3, 1, 2});
    QByteArray flipped = good;
    flipped[9] = char(flipped[9] ^ 1);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("digest only") << good.right(16);
    QTest::newRow("a byte changed") << flipped;
    QTest::newRow("cut short") << good.left(good.size() - 1);
    QTest::newRow("another magic") << withDigest(body(kMagic + 1, 3, {3, 1, 2}));
    QTest::newRow("count above the ids") << withDigest(body(kMagic, 4, {3, 1, 2}));
    QTest::newRow("count below the ids") << withDigest(body(kMagic, 2, {3, 1, 2}));
    QTest::newRow("huge count") << withDigest(body(kMagic, 0x40000003u, {3, 1, 2}));
    QTest::newRow("header cut") << withDigest(QByteArray("\x47\x57\x4f", 3));
}

void TestNzbOrderFile::damaged()
{
    QFETCH(QByteArray, bytes);
    QVector<quint32> read;
    QVERIFY(!NzbOrderFile::decode(bytes, &read));
}

QTEST_GUILESS_MAIN(TestNzbOrderFile)
#include "tst_nzborderfile.moc"
