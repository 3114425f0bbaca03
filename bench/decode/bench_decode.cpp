// One-core throughput of the yEnc kernels, of the whole article decoder and
// of CRC-32 on a stream of random data yEnc-encoded with 128-byte lines.
#include "YencEncoder.h"
#include "engine/Crc32.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/YencDecoder.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

#ifdef GW_HAVE_ISAL
// ISA-L's kernels behind crc32_gzip_refl, to see which one it picks here.
extern "C" {
// Each takes the CRC so far, the bytes and their count, as Fn in main expects. They are called
// directly, so the choice made behind crc32_gzip_refl plays no part in their figures.
uint32_t crc32_gzip_refl_base(uint32_t, const unsigned char*, uint64_t);
uint32_t crc32_gzip_refl_by8(uint32_t, const unsigned char*, uint64_t);
uint32_t crc32_gzip_refl_by8_02(uint32_t, const unsigned char*, uint64_t);
uint32_t crc32_gzip_refl_by16_10(uint32_t, const unsigned char*, uint64_t);
}
#endif

namespace {

// A fixed seed gives the same bytes on every run. Whole 8-byte words are filled and a rest stays
// zero: of 20 bytes, the first 16 are random and the last 4 are 0.
QByteArray randomData(qint64 n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    QByteArray a(static_cast<int>(n), '\0');
    auto* p = reinterpret_cast<quint64*>(a.data());
    for (qint64 i = 0; i < n / 8; ++i)
        p[i] = rng();
    return a;
}

// Best of a few runs, in GB/s of bytes.
template <typename F>
double bestRate(qint64 bytes, int runs, F f)
{
    // The fastest run counts, being the one least disturbed by other work: 100,000,000 bytes in
    // 0.05 s give 2 GB/s. A run too short for the clock to measure is skipped, as its time of 0
    // cannot be divided by.
    double best = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        const double s = t.nsecsElapsed() / 1e9;
        if (s > 0)
            best = std::max(best, bytes / s / 1e9);
    }
    return best;
}

// Results are stored here because the compiler may not drop a volatile write, nor then the work
// that leads to it.
volatile quint64 g_sink;

}  // namespace

int main(int argc, char** argv)
{
    const qint64 size = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100ll * 1000 * 1000;
    const QByteArray data = randomData(size, 42);
    YencEncoder::Options o;
    o.lineLength = 128;
    const QByteArray encoded = YencEncoder::encodeLines(data, o);
    std::fprintf(stderr, "data %lld bytes, encoded %d bytes (%.2f%% overhead), kernel %s\n",
                 static_cast<long long>(size), encoded.size(), 100.0 * (encoded.size() - size) / size,
                 YencDecoder::name(YencDecoder::bestKernel()));

    const auto* src = reinterpret_cast<const uint8_t*>(encoded.constData());
    const size_t n = static_cast<size_t>(encoded.size());
    const auto* d = reinterpret_cast<const unsigned char*>(data.constData());
    // The reference value comes from zlib, so the checks against it do not rest on Crc32 itself.
    const quint32 want = static_cast<quint32>(crc32(0L, d, static_cast<uInt>(size)));

    // As the article decoder works: the stream is read from memory, decoded
    // in pieces of 128 KiB into a buffer that stays in cache, each piece
    // checked right after it was made.
    const size_t chunk = 128 * 1024;
    // Decoding drops escape characters and line ends, so a piece yields no more bytes than it
    // takes in, and one buffer of that size serves each piece in turn.
    std::vector<uint8_t> out(chunk);
    auto decodeAll = [&](YencDecoder::Kernel k, bool withCrc) {
        // Kept across the pieces of one pass, since a cut may fall between an escape character and
        // the byte it belongs to. A new pass starts with a fresh state.
        YencDecoder::State st;
        size_t pos = 0, w = 0;
        quint32 crc = 0;
        while (pos < n) {
            const size_t len = std::min(chunk, n - pos);
            const YencDecoder::Result r = YencDecoder::decode(k, src + pos, len, n - pos, out.data(), st);
            if (withCrc)
                crc = Crc32::compute(crc, out.data(), r.written);
            // The input position moves by what was consumed and w by what was written; the two
            // drift apart as the encoding overhead is removed.
            pos += r.consumed;
            w += r.written;
        }
        // The length is compared in timed passes too; the CRC only where it was computed.
        if (w != static_cast<size_t>(size) || (withCrc && crc != want)) {
            std::fprintf(stderr, "decode mismatch with kernel %s\n", YencDecoder::name(k));
            std::exit(1);
        }
        g_sink = crc + w;
    };
    // Every kernel gives the original data (checked once, outside the timing).
    for (YencDecoder::Kernel k : {YencDecoder::Kernel::Scalar, YencDecoder::Kernel::Sse2,
                                  YencDecoder::Kernel::Avx2, YencDecoder::Kernel::Vbmi2})
        if (YencDecoder::isSupported(k))
            decodeAll(k, true);

    for (YencDecoder::Kernel k : {YencDecoder::Kernel::Scalar, YencDecoder::Kernel::Sse2,
                                  YencDecoder::Kernel::Avx2, YencDecoder::Kernel::Vbmi2}) {
        if (!YencDecoder::isSupported(k))
            continue;
        // The rate is counted in decoded bytes, not in the longer encoded stream. Kernels this CPU
        // lacks print no line.
        const double r = bestRate(size, 3, [&] { decodeAll(k, false); });
        std::printf("BENCH yenc-decode-%s-gbps %.2f GB/s\n", YencDecoder::name(k), r);
    }
    const YencDecoder::Kernel best = YencDecoder::bestKernel();
    std::printf("BENCH yenc-decode-gbps %.2f GB/s\n", bestRate(size, 5, [&] { decodeAll(best, false); }));
    std::printf("BENCH yenc-decode-crc-gbps %.2f GB/s\n", bestRate(size, 5, [&] { decodeAll(best, true); }));

    // The whole article decoder on articles of 750 000 bytes.
    const int articleBytes = 750000;
    QList<QByteArray> articles;
    // The default 100,000,000 bytes make 134 articles: 133 full ones and a last one of 250,000
    // bytes, where mid stops at the end of the data. They are encoded here, before the clock
    // starts.
    for (qint64 at = 0; at < size; at += articleBytes) {
        const QByteArray piece = data.mid(static_cast<int>(at), articleBytes);
        articles << YencEncoder::singlePart(piece, "bench.bin", o);
    }
    // Lives outside the timed function, so all articles and runs decode into the same object.
    QByteArray buffer;
    std::printf("BENCH yenc-article-decode-gbps %.2f GB/s\n", bestRate(size, 3, [&] {
                    QString name, err;
                    quint64 offset = 0;
                    for (const QByteArray& a : articles) {
                        // Only the return value is tested here; the decoded bytes are not compared
                        // with the original.
                        if (NntpSegmentDecoder::decodeSegmentInMemory(a, &buffer, QString(), name, &offset,
                                                                      err) != 0) {
                            std::fprintf(stderr, "article decode failed\n");
                            std::exit(1);
                        }
                    }
                }));

    // The decoder checks each piece right after making it, while it is in
    // cache: CRC-32 over a 128 KiB piece, again and again.
    {
        // Whole pieces only: 100,000,000 / 131,072 gives 762, and the rate is taken over those
        // 99,876,864 bytes rather than over size.
        const qint64 reps = size / static_cast<qint64>(chunk);
        std::printf("BENCH crc32-gbps %.2f GB/s\n", bestRate(reps * static_cast<qint64>(chunk), 5, [&] {
                        quint32 c = 0;
                        // Each result feeds the next call, so the calls form one chain. The start
                        // moves through the offsets 0, 16, up to 112 and then begins again. A
                        // second round needs at least 262,144 bytes of data, so the shifted piece
                        // stays inside it.
                        for (qint64 r = 0; r < reps; ++r)
                            c = Crc32::compute(c, d + (r & 7) * 16, chunk);
                        g_sink = c;
                    }));
    }
#ifdef GW_HAVE_ISAL
    {
        using Fn = uint32_t (*)(uint32_t, const unsigned char*, uint64_t);
        struct Variant
        {
            const char* name;
            Fn fn;
            // Whether this CPU has the instructions that fn uses; calling it without them would
            // end the program with an illegal instruction.
            bool ok;
        };
        // Fills in the CPU data that the __builtin_cpu_supports calls below read.
        __builtin_cpu_init();
        const bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
        const bool avx = __builtin_cpu_supports("avx");
        const bool vpclmul = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
        const Variant variants[] = {{"base", crc32_gzip_refl_base, true},
                                    {"by8", crc32_gzip_refl_by8, pclmul},
                                    {"by8-02", crc32_gzip_refl_by8_02, pclmul && avx},
                                    {"by16-10", crc32_gzip_refl_by16_10, vpclmul}};
        const qint64 reps = size / static_cast<qint64>(chunk);
        for (const Variant& v : variants) {
            if (!v.ok)
                continue;
            // Compared once with Crc32 on the first piece, outside the timing, so that a variant
            // with a different result gets no figure.
            if (v.fn(0, d, chunk) != Crc32::compute(0, d, chunk)) {
                std::fprintf(stderr, "isa-l %s disagrees\n", v.name);
                std::exit(1);
            }
            std::printf("BENCH crc32-isal-%s-gbps %.2f GB/s\n", v.name,
                        bestRate(reps * static_cast<qint64>(chunk), 3, [&] {
                            quint32 c = 0;
                            // Same pieces, offsets and chaining as for crc32-gbps, so the figures
                            // can be set side by side.
                            for (qint64 r = 0; r < reps; ++r)
                                c = v.fn(c, d + (r & 7) * 16, chunk);
                            g_sink = c;
                        }));
        }
    }
#endif
    // One pass over the whole stream in memory.
    std::printf("BENCH crc32-stream-gbps %.2f GB/s\n", bestRate(size, 5, [&] {
                    // A single call over all the data, which at the default size is read from
                    // memory rather than from cache, unlike the repeated piece above. Each run is
                    // checked against zlib's value.
                    const quint32 c = Crc32::compute(0, d, static_cast<size_t>(size));
                    if (c != want) {
                        std::fprintf(stderr, "crc mismatch\n");
                        std::exit(1);
                    }
                    g_sink = c;
                }));
    // The same zlib call that gave the reference value, timed as a baseline for the stream figure.
    std::printf("BENCH crc32-zlib-gbps %.2f GB/s\n",
                bestRate(size, 3, [&] { g_sink = crc32(0L, d, static_cast<uInt>(size)); }));
    return 0;
}
