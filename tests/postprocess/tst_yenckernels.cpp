// The yEnc data kernels and the block CRC: every vector kernel must give the
// scalar kernel's bytes, and the scalar kernel must follow the line rules
// checked here against a plain line-by-line decoder.
#include <QtTest>

#include "YencEncoder.h"
#include "engine/Crc32.h"
#include "engine/YencDecoder.h"

#include <random>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Converting each char to uint8_t wraps negative values modulo 256, so the char '\xD3' becomes 211
// and compares equal to what the decoder writes.
Bytes toBytes(const QByteArray& a)
{
    return Bytes(a.begin(), a.end());
}

// Line by line: split at "\n", drop one trailing "\r", "=" escapes the next
// byte of the same line.
Bytes referenceDecode(const Bytes& in)
{
    // Deliberately plain and separate from YencDecoder: it has no stops, no carried state and no
    // look-ahead, and gives a "=y" line the same treatment as other data.
    Bytes out;
    size_t start = 0;
    while (start <= in.size()) {
        size_t end = start;
        while (end < in.size() && in[end] != '\n')
            ++end;
        size_t len = end - start;
        // Only one "\r" goes, and the last line loses it too even when no "\n" follows.
        if (len > 0 && in[start + len - 1] == '\r')
            --len;
        // A fresh flag for each line means that a "=" left open at the end of a line yields
        // nothing and does not touch the next line.
        bool esc = false;
        for (size_t i = start; i < start + len; ++i) {
            const uint8_t c = in[i];
            // The second "=" of a pair is data: "==" gives 61 - 106 = -45, stored as 211 (0xD3).
            if (c == '=' && !esc) {
                esc = true;
                continue;
            }
            out.push_back(static_cast<uint8_t>(c - (esc ? 106 : 42)));
            esc = false;
        }
        if (end >= in.size())
            break;
        start = end + 1;
    }
    return out;
}

// Feeds the input in pieces cut at the given positions, without look-ahead,
// going on after every stop.
Bytes decodeInPieces(YencDecoder::Kernel k, const Bytes& in, const std::vector<size_t>& cuts)
{
    // Each output byte uses up at least one input byte, so the input size is enough; the extra one
    // keeps the buffer non-empty for empty input.
    Bytes out(in.size() + 1);
    YencDecoder::State st;
    size_t pos = 0, w = 0, next = 0;
    while (pos < in.size()) {
        size_t end = in.size();
        // Cuts must be in ascending order and not beyond the input size, as next only moves
        // forward. A cut at or before pos is skipped, so 0 or a repeated cut makes no empty piece.
        while (next < cuts.size() && cuts[next] <= pos)
            ++next;
        if (next < cuts.size())
            end = cuts[next];
        // Passing the piece length twice hides what follows the cut, so an escape, "\r" or line
        // start at the edge has to be carried to the next call in st. After a stop, the next round
        // goes on from the same st at the first unconsumed byte.
        const YencDecoder::Result r =
                YencDecoder::decode(k, in.data() + pos, end - pos, end - pos, out.data() + w, st);
        if (r.consumed == 0 && r.written == 0 && end > pos && !r.stopped)
            break;  // cannot happen; keeps a broken kernel from looping
        pos += r.consumed;
        w += r.written;
    }
    // Called once, after the last piece. The output length w is already settled here, so an open
    // "=" or a final "\r" adds no byte.
    YencDecoder::finish(st);
    out.resize(w);
    return out;
}

// Byte streams dense in every special case: "=", "==", "=\r\n", lone "\r",
// "\n=y", dots and escapes at line starts.
Bytes hostileStream(std::mt19937& rng, size_t n)
{
    // "=" and "\n" are listed twice, so each is drawn about once in seven bytes and "\n=y" turns
    // up often even in short streams.
    static const uint8_t alphabet[] = {'=', '=',  '\r', '\n', '\n', 'y', '.',
                                       'a', 0xD6, 0x00, 0x2A, 0x7D, 'J', 'M'};
    Bytes b(n);
    for (auto& c : b)
        c = alphabet[rng() % sizeof(alphabet)];
    return b;
}

// Scalar is always in the list, so the loops over it also check the scalar kernel against the
// reference. A vector kernel is added only when isSupported accepts it, which keeps the tests from
// calling one that can't run here.
QList<YencDecoder::Kernel> kernels()
{
    QList<YencDecoder::Kernel> list{YencDecoder::Kernel::Scalar};
    if (YencDecoder::isSupported(YencDecoder::Kernel::Sse2))
        list << YencDecoder::Kernel::Sse2;
    if (YencDecoder::isSupported(YencDecoder::Kernel::Avx2))
        list << YencDecoder::Kernel::Avx2;
    if (YencDecoder::isSupported(YencDecoder::Kernel::Vbmi2))
        list << YencDecoder::Kernel::Vbmi2;
    return list;
}

}  // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the rows for the slot of
// the same name and is not a test itself.
class TestYencKernels : public QObject
{
    Q_OBJECT
private slots:
    void crcEqualsZlib();
    void crcByteUpdateEqualsBlockUpdate();
    void scalarFollowsLineRules_data();
    void scalarFollowsLineRules();
    void kernelsRoundTripEncodedData_data();
    void kernelsRoundTripEncodedData();
    void kernelsEqualScalarOnHostileStreams();
    void everySplitPositionGivesTheSameBytes();
    void stopsBeforeControlLines();
    void decodesInPlace();
};

void TestYencKernels::crcEqualsZlib()
{
    std::mt19937 rng(7);
    // Large enough for the furthest read: offset 15 plus length 69000 ends at 69015.
    QByteArray pool(70000, '\0');
    for (char& c : pool)
        c = static_cast<char>(rng());
    for (int offset = 0; offset < 16; ++offset) {
        // Sixteen start offsets cover each alignment within 16 bytes, and the lengths sit on and
        // around powers of two, where block loops hand over to their tail code.
        for (int len : {0,   1,   2,   3,   7,   8,   15,  16,   17,   31,   32,   33,   63,    64,   65,
                        127, 128, 129, 255, 256, 257, 511, 1000, 1023, 1024, 4095, 4097, 65536, 69000}) {
            const auto* p = reinterpret_cast<const unsigned char*>(pool.constData() + offset);
            const uLong want = crc32(0L, p, static_cast<uInt>(len));
            Crc32 c;
            c.update(p, static_cast<size_t>(len));
            QCOMPARE(c.value(), static_cast<quint64>(want));
            QCOMPARE(Crc32::compute(0, p, static_cast<size_t>(len)), static_cast<quint32>(want));
            // The same bytes in two blocks.
            const int half = len / 3;
            // Length 1000 is split into 333 and 667. Lengths 0 to 2 give an empty first block,
            // which must leave the value as it was.
            Crc32 d;
            d.update(p, static_cast<size_t>(half));
            d.update(p + half, static_cast<size_t>(len - half));
            QCOMPARE(d.value(), static_cast<quint64>(want));
        }
    }
    Crc32 known;
    // The standard CRC-32 check value, a fixed point that does not depend on zlib.
    known.update("123456789", 9);
    QCOMPARE(known.value(), quint64(0xCBF43926));
}

void TestYencKernels::crcByteUpdateEqualsBlockUpdate()
{
    std::mt19937 rng(11);
    // Lengths run 0, 37, 74 up to 592; at 0 the byte loop does nothing and must match an empty
    // block.
    for (int len = 0; len < 600; len += 37) {
        QByteArray a(len, '\0');
        for (char& c : a)
            c = static_cast<char>(rng());
        Crc32 bytewise, block;
        for (char c : a)
            bytewise.update(static_cast<unsigned char>(c));
        block.update(a.constData(), static_cast<size_t>(a.size()));
        QCOMPARE(bytewise.value(), block.value());
        // value() is wider than 32 bits, so this catches stray bits above the CRC.
        QVERIFY(bytewise.value() <= 0xFFFFFFFFull);
        bytewise.reset();
        QCOMPARE(bytewise.value(), quint64(0));
    }
}

void TestYencKernels::scalarFollowsLineRules_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");  // before the -42 shift is undone: see below
    // Shifts without escaping, so it suits only text whose shifted bytes are not "=", "\r" or
    // "\n": 'a' (97) becomes 139, but a byte of 19 would become 61, a "=".
    auto enc = [](const QByteArray& plain) {
        QByteArray e;
        for (char c : plain)
            e.append(static_cast<char>(static_cast<unsigned char>(c) + 42));
        return e;
    };
    QTest::newRow("plain") << enc("abc") << QByteArray("abc");
    QTest::newRow("double equals is 0xD3") << QByteArray("==") << QByteArray("\xD3");
    QTest::newRow("trailing equals dropped") << (enc("ab") + "=") << QByteArray("ab");
    QTest::newRow("equals before crlf dropped") << (enc("ab") + "=\r\n" + enc("c")) << QByteArray("abc");
    QTest::newRow("equals before lf dropped") << (enc("ab") + "=\n" + enc("c")) << QByteArray("abc");
    QTest::newRow("escape does not cross lines") << (QByteArray("=\n") + enc("q")) << QByteArray("q");
    QTest::newRow("lone cr is data") << QByteArray("\r") + enc("x") << (QByteArray(1, char('\r' - 42)) + "x");
    QTest::newRow("escaped lone cr") << QByteArray("=\rx")
                                     << (QByteArray(1, char('\r' - 106)) + char('x' - 42));
    // Only the "\r" next to the "\n" belongs to the line end; the first is data, 13 - 42 = -29,
    // stored as 227.
    QTest::newRow("double cr keeps one") << (enc("a") + "\r\r\n") << (QByteArray("a") + char('\r' - 42));
    QTest::newRow("final cr ends the line") << (enc("a") + "\r") << QByteArray("a");
    QTest::newRow("escaped dot at line start")
            << (QByteArray("=n") + enc("z")) << (QByteArray(1, char('n' - 106)) + "z");
    // The first two make 0xD3; the third opens an escape that the end of input leaves without a
    // byte.
    QTest::newRow("triple equals") << QByteArray("===") << QByteArray("\xD3");
}

void TestYencKernels::scalarFollowsLineRules()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const Bytes in = toBytes(input);
    // Checks the reference decoder against the hand-written rows first, since the random tests
    // below take its output as the truth.
    QCOMPARE(referenceDecode(in), toBytes(expected));
    for (YencDecoder::Kernel k : kernels())
        QCOMPARE(decodeInPieces(k, in, {}), toBytes(expected));
}

void TestYencKernels::kernelsRoundTripEncodedData_data()
{
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("crlf");
    QTest::addColumn<bool>("escapeAll");
    for (int line : {1, 2, 31, 32, 33, 128, 997}) {
        for (bool crlf : {true, false}) {
            for (bool all : {false, true}) {
                QTest::addRow("line %d %s%s", line, crlf ? "crlf" : "lf", all ? " escape-all" : "")
                        << line << crlf << all;
            }
        }
    }
}

void TestYencKernels::kernelsRoundTripEncodedData()
{
    QFETCH(int, lineLength);
    QFETCH(bool, crlf);
    QFETCH(bool, escapeAll);
    std::mt19937 rng(static_cast<unsigned>(lineLength * 4 + crlf * 2 + escapeAll));
    QByteArray data(5000 + static_cast<int>(rng() % 3000), '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    YencEncoder::Options o;
    o.lineLength = lineLength;
    o.crlf = crlf;
    o.escapeAll = escapeAll;
    const Bytes enc = toBytes(YencEncoder::encodeLines(data, o));
    for (YencDecoder::Kernel k : kernels()) {
        // Escaped data lines may start with "=y": the kernel stops there and is resumed.
        QVERIFY2(decodeInPieces(k, enc, {}) == toBytes(data), YencDecoder::name(k));
        // The second cut comes one byte after the first, so a piece of a single byte must take
        // over the state and pass it on.
        QVERIFY2(decodeInPieces(k, enc, {enc.size() / 2, enc.size() / 2 + 1}) == toBytes(data),
                 YencDecoder::name(k));
    }
}

void TestYencKernels::kernelsEqualScalarOnHostileStreams()
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const Bytes in = hostileStream(rng, 1 + rng() % 700);
        const Bytes want = referenceDecode(in);
        for (YencDecoder::Kernel k : kernels()) {
            const Bytes got = decodeInPieces(k, in, {});
            // The seed is fixed, so the round number in the message is enough to reproduce a
            // failing stream.
            QVERIFY2(got == want,
                     qPrintable(QStringLiteral("%1 round %2").arg(YencDecoder::name(k)).arg(round)));
        }
    }
    // Mostly ordinary data with rare specials: exercises the vector paths.
    for (int round = 0; round < 200; ++round) {
        Bytes in(200 + rng() % 2000);
        for (auto& c : in) {
            const unsigned r = rng() % 100;
            // About 96 of 100 bytes lie between 'A' and 'r'. 'y' is outside that range, so no "=y"
            // arises and no stop breaks up the long runs.
            c = r < 2 ? '=' : r < 3 ? '\n' : r < 4 ? '\r' : static_cast<uint8_t>('A' + rng() % 50);
        }
        const Bytes want = referenceDecode(in);
        for (YencDecoder::Kernel k : kernels())
            QVERIFY2(decodeInPieces(k, in, {}) == want, YencDecoder::name(k));
    }
}

void TestYencKernels::everySplitPositionGivesTheSameBytes()
{
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        const Bytes in = hostileStream(rng, 90 + rng() % 60);
        const Bytes want = referenceDecode(in);
        for (YencDecoder::Kernel k : kernels()) {
            // Cuts at 0 and at in.size() leave the input whole; those between fall inside each "="
            // pair, "\r\n" and "\n=y" of the stream.
            for (size_t a = 0; a <= in.size(); ++a) {
                QVERIFY2(decodeInPieces(k, in, {a}) == want,
                         qPrintable(QStringLiteral("%1 cut %2").arg(YencDecoder::name(k)).arg(a)));
                // A second cut a little further on: state carried twice.
                const size_t b = std::min(in.size(), a + 1 + rng() % 40);
                QVERIFY(decodeInPieces(k, in, {a, b}) == want);
            }
        }
    }
}

void TestYencKernels::stopsBeforeControlLines()
{
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const Bytes in = hostileStream(rng, 40 + rng() % 400);
        // Where the scalar kernel, given the whole input, stops each time.
        auto stops = [&](YencDecoder::Kernel k) {
            std::vector<size_t> at;
            // Each call writes from the start of this buffer again, as only the stop positions are
            // compared.
            Bytes out(in.size());
            YencDecoder::State st;
            size_t pos = 0;
            while (pos < in.size()) {
                const YencDecoder::Result r = YencDecoder::decode(k, in.data() + pos, in.size() - pos,
                                                                  in.size() - pos, out.data(), st);
                // After a stop the next call begins right on the "=y" and, with the same st, has
                // to get past it; otherwise this loop would record one position without end.
                pos += r.consumed;
                if (r.stopped)
                    at.push_back(pos);
                else
                    break;
            }
            return at;
        };
        const std::vector<size_t> want = stops(YencDecoder::Kernel::Scalar);
        for (size_t p : want) {
            // A "=y" at the very start of the stream is no stop: a "\n" must have been consumed
            // just before it.
            QVERIFY(p >= 1 && in[p - 1] == '\n');
            QVERIFY(p + 1 < in.size() && in[p] == '=' && in[p + 1] == 'y');
        }
        for (YencDecoder::Kernel k : kernels())
            QVERIFY2(stops(k) == want, YencDecoder::name(k));
    }
    // A line feed in the last piece that looks ahead into bytes it must not consume.
    const QByteArray text = "ab\r\n=yend size=1\r\n";
    Bytes out(text.size());
    for (YencDecoder::Kernel k : kernels()) {
        YencDecoder::State st;
        // Only 4 bytes may be consumed, but all 18 may be read. The "=y" after the "\n" is
        // therefore seen at once: "ab" is written, "\r\n" is consumed without output, and the call
        // reports a stop.
        const YencDecoder::Result r =
                YencDecoder::decode(k, reinterpret_cast<const uint8_t*>(text.constData()), 4,
                                    static_cast<size_t>(text.size()), out.data(), st);
        QVERIFY(r.stopped);
        QCOMPARE(r.consumed, size_t(4));
        QCOMPARE(r.written, size_t(2));
    }
}

void TestYencKernels::decodesInPlace()
{
    std::mt19937 rng(3);
    QByteArray data(100000, '\0');
    for (char& c : data)
        c = static_cast<char>(rng());
    const QByteArray enc = YencEncoder::encodeLines(data);
    for (YencDecoder::Kernel k : kernels()) {
        // data() detaches this copy, so decoding over it leaves enc intact for the next kernel.
        QByteArray buf = enc;
        YencDecoder::State st;
        auto* p = reinterpret_cast<uint8_t*>(buf.data());
        // Source and target are the same memory. Output never gets ahead of input, but a kernel
        // that stores whole vectors must not overwrite bytes it has yet to read. A single call has
        // to decode everything, as an early stop would leave the result short.
        const YencDecoder::Result r = YencDecoder::decode(k, p, static_cast<size_t>(buf.size()),
                                                          static_cast<size_t>(buf.size()), p, st);
        QCOMPARE(buf.left(static_cast<int>(r.written)), data);
    }
}

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestYencKernels)
#include "tst_yenckernels.moc"
