// GF(2^16) arithmetic and the multiply-accumulate kernels.
#include <QtTest>

#include <random>
#include <vector>

#include "postprocess/Gf16.h"
#include "postprocess/Gf16Region.h"

namespace {

// Shift-and-add multiplication, independent of the log tables.
quint16 slowMul(quint16 a, quint16 b)
{
    quint32 r = 0;
    quint32 x = a;
    for (int bit = 0; bit < 16; ++bit) {
        if (b & (1u << bit))
            r ^= x;
        x <<= 1;
        // x holds a times 2^bit and stays within 16 bits: when bit 16 appears, the XOR with
        // 0x1100B clears it and folds the remainder back in. For a = 0x8000 the shift gives
        // 0x10000, which becomes 0x100B, the same value fieldArithmetic() expects of exp2(16).
        if (x & 0x10000)
            x ^= 0x1100B;
    }
    return static_cast<quint16>(r);
}

std::vector<quint8> randomBytes(size_t n, std::mt19937& rng)
{
    std::vector<quint8> out(n);
    for (quint8& b : out)
        b = static_cast<quint8>(rng());
    return out;
}

}  // namespace

// The checks build on each other: slowMul() is the reference for Gf16::mul and for the portable
// kernel, and the portable kernel is then the reference for the other kernels this CPU offers.
class TestGf16Region : public QObject
{
    Q_OBJECT
private slots:
    void fieldArithmetic();
    void inputConstants();
    void portableMatchesWordByWord();
    void kernelsMatchPortable_data();
    void kernelsMatchPortable();
};

void TestGf16Region::fieldArithmetic()
{
    std::mt19937 rng(5);
    for (int i = 0; i < 20000; ++i) {
        const quint16 a = static_cast<quint16>(rng());
        const quint16 b = static_cast<quint16>(rng());
        QCOMPARE(Gf16::mul(a, b), slowMul(a, b));
        if (a) {
            QCOMPARE(Gf16::mul(a, Gf16::inv(a)), quint16(1));
            QCOMPARE(Gf16::div(Gf16::mul(a, b), a), b);
        }
        // Only e % 40 is used, so the exponents run from 0 to 39 and the loop stays short.
        // Exponent 0 must give 1, even for a = 0.
        const quint32 e = rng() % 70000;
        quint16 p = 1;
        for (quint32 k = 0; k < e % 40; ++k)
            p = slowMul(p, a);
        QCOMPARE(Gf16::pow(a, e % 40), p);
    }
    // 2 generates the whole group: 2^65535 = 1 and no smaller power is.
    QCOMPARE(Gf16::exp2(65535), quint16(1));
    QCOMPARE(Gf16::exp2(1), quint16(2));
    QCOMPARE(Gf16::exp2(16), quint16(0x100B));
}

void TestGf16Region::inputConstants()
{
    // Exponents 1, 2, 4, 7, 8, 11: those sharing a factor with 65535 are passed by.
    const quint32 exponents[] = {1, 2, 4, 7, 8, 11, 13, 14, 16, 19};
    for (quint32 i = 0; i < 10; ++i)
        QCOMPARE(Gf16::inputConstant(i), Gf16::exp2(exponents[i]));
    // 65535 = 3 * 5 * 17 * 257 has 32768 smaller exponents that share no factor with it, so the
    // constants have the indexes 0 to 32767 and the next index answers 0.
    QVERIFY(Gf16::inputConstant(32767) != 0);
    QCOMPARE(Gf16::inputConstant(32768), quint16(0));
}

void TestGf16Region::portableMatchesWordByWord()
{
    std::mt19937 rng(11);
    const auto portable = Gf16Region::kernel(Gf16Region::Portable);
    QVERIFY(portable);
    for (quint16 factor :
         {quint16(0), quint16(1), quint16(2), quint16(0x8000), quint16(0xFFFF), quint16(0x1234)}) {
        const std::vector<quint8> src = randomBytes(1026, rng);
        std::vector<quint8> dst = randomBytes(1026, rng);
        // The kernel adds into dst in place, so the old words are kept to work out what each one
        // must become.
        const std::vector<quint8> before = dst;
        portable(dst.data(), src.data(), src.size(), factor);
        for (size_t i = 0; i < src.size(); i += 2) {
            // Words are put together low byte first, whatever the host: the bytes 34 12 stand for
            // 0x1234.
            const quint16 s = static_cast<quint16>(src[i] | (src[i + 1] << 8));
            const quint16 d = static_cast<quint16>(before[i] | (before[i + 1] << 8));
            const quint16 want = d ^ slowMul(s, factor);
            QCOMPARE(static_cast<quint16>(dst[i] | (dst[i + 1] << 8)), want);
        }
    }
}

void TestGf16Region::kernelsMatchPortable_data()
{
    QTest::addColumn<int>("kernel");
    for (Gf16Region::Kernel k : Gf16Region::available()) {
        if (k != Gf16Region::Portable)
            QTest::newRow(Gf16Region::name(k)) << int(k);
    }
    if (Gf16Region::available().size() == 1)
        QSKIP("this CPU runs only the portable kernel");
}

void TestGf16Region::kernelsMatchPortable()
{
    QFETCH(int, kernel);
    const auto simd = Gf16Region::kernel(Gf16Region::Kernel(kernel));
    const auto portable = Gf16Region::kernel(Gf16Region::Portable);
    QVERIFY(simd && portable);
    std::mt19937 rng(99 + kernel);
    // Lengths around every vector width, so that the tails are taken too;
    // offsets so that nothing is aligned.
    const size_t lengths[] = {0, 2, 30, 32, 34, 62, 64, 66, 126, 128, 130, 254, 256, 4094, 65536 + 18};
    for (size_t length : lengths) {
        for (int round = 0; round < 8; ++round) {
            const quint16 factor = round == 0 ? 0 : round == 1 ? 1 : static_cast<quint16>(rng());
            // The source is read from offset 3 up to its last byte. The target is written from
            // offset 1, which leaves one byte before and two after it, so comparing the whole
            // vectors also shows a write just outside the range.
            const std::vector<quint8> src = randomBytes(length + 3, rng);
            const std::vector<quint8> dst = randomBytes(length + 3, rng);
            std::vector<quint8> a = dst, b = dst;
            simd(a.data() + 1, src.data() + 3, length, factor);
            portable(b.data() + 1, src.data() + 3, length, factor);
            QVERIFY2(a == b, qPrintable(QString("length %1 factor %2").arg(length).arg(factor)));
        }
    }
    // The pick is one of the kernels this CPU runs.
    QVERIFY(Gf16Region::available().contains(Gf16Region::best()));
}

QTEST_GUILESS_MAIN(TestGf16Region)
#include "tst_gf16region.moc"
