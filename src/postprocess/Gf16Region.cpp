/*
 * Adds factor times a source region into a destination region, with one kernel for each
 * instruction set. The kernels rest on multiplication by a fixed factor being linear over XOR: the
 * product of a word is the XOR of the products of its bits, which bitProducts supplies and the
 * lookup tables or bit matrices combine. A vector kernel handles whole blocks and passes the rest
 * to a narrower one, down to mulAddPortable. At start-up pickBest stores the chosen kernel in
 * s_best, through which mulAdd then calls.
 */
#include "postprocess/Gf16Region.h"

#include <QByteArray>

#include <immintrin.h>

#include <cstring>

#include "postprocess/Gf16.h"

namespace {

// factor times each of the 16 single bits of a word.
void bitProducts(quint16 factor, quint16 out[16])
{
    // Each step doubles the product and reduces it when bit 16 appears. For factor 0x8000, out[0]
    // is 0x8000 and out[1] is 0x10000 ^ 0x1100B = 0x100B.
    quint32 x = factor;
    for (int bit = 0; bit < 16; ++bit) {
        out[bit] = static_cast<quint16>(x);
        x <<= 1;
        if (x & 0x10000)
            x ^= Gf16::kGenerator;
    }
}

void mulAddPortable(quint8* dst, const quint8* src, size_t bytes, quint16 factor)
{
    // Adding zero times the source changes nothing, so dst is left as it is.
    if (factor == 0)
        return;
    quint16 bits[16];
    bitProducts(factor, bits);
    quint16 low[256], high[256];
    low[0] = high[0] = 0;
    // Fills the tables by doubling: the entries from n to 2n - 1 are the first n with one more
    // bit's product added. So low[5] is low[1] ^ bits[2], that is bits[0] ^ bits[2]. The two
    // tables replace one of 65536 entries per factor.
    for (int b = 0; b < 8; ++b) {
        const int n = 1 << b;
        for (int i = 0; i < n; ++i) {
            low[n + i] = low[i] ^ bits[b];
            high[n + i] = high[i] ^ bits[b + 8];
        }
    }
    // Words are read and written a byte at a time, low byte first, so alignment does not matter.
    // An odd last byte would be left untouched.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const quint16 p = low[src[i]] ^ high[src[i + 1]];
        dst[i] ^= static_cast<quint8>(p);
        dst[i + 1] ^= static_cast<quint8>(p >> 8);
    }
}

// The split tables of the shuffle kernels: for each nibble of a word (0..3)
// the product's low bytes, then its high bytes, by the nibble's value.
struct alignas(64) NibbleTables
{
    // Rows 0 to 3 hold the low product bytes for nibbles 0 to 3, rows 4 to 7 the high ones. A row
    // is 16 bytes, one shuffle table, and the struct's alignment is what permits the aligned loads
    // in the kernels.
    quint8 t[8][16];
    explicit NibbleTables(quint16 factor)
    {
        quint16 bits[16];
        bitProducts(factor, bits);
        for (int p = 0; p < 4; ++p) {
            quint16 v[16];
            v[0] = 0;
            // The same doubling within one nibble: v[6] is v[2] ^ bits[4 * p + 2], that is bits[4
            // * p + 1] ^ bits[4 * p + 2].
            for (int k = 0; k < 4; ++k) {
                const int n = 1 << k;
                for (int i = 0; i < n; ++i)
                    v[n + i] = v[i] ^ bits[4 * p + k];
            }
            for (int n = 0; n < 16; ++n) {
                t[p][n] = static_cast<quint8>(v[n]);
                t[4 + p][n] = static_cast<quint8>(v[n] >> 8);
            }
        }
    }
};

// Each step takes 16 words (32 bytes per 128-bit lane pair): the low and
// high bytes are gathered apart, each nibble looks up its share of the
// product's low and high bytes, and the bytes are woven back into words.
__attribute__((target("ssse3"))) void mulAddSsse3(quint8* dst, const quint8* src, size_t bytes,
                                                  quint16 factor)
{
    if (factor == 0)
        return;
    const NibbleTables tab(factor);
    __m128i tl[4], th[4];
    for (int p = 0; p < 4; ++p) {
        tl[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(tab.t[p]));
        th[p] = _mm_load_si128(reinterpret_cast<const __m128i*>(tab.t[4 + p]));
    }
    // The byte shuffle yields zero for an index with its top bit set, so the indexes must be cut
    // down to 0..15.
    const __m128i mask = _mm_set1_epi8(0x0f);
    // Moves the eight low bytes of the words to the lower half of the register and the eight high
    // bytes to the upper half.
    const __m128i apart = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), apart);
        const __m128i b =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16)), apart);
        // lo now holds the low bytes of all 16 words and hi their high bytes, both in word order.
        const __m128i lo = _mm_unpacklo_epi64(a, b);
        const __m128i hi = _mm_unpackhi_epi64(a, b);
        const __m128i n0 = _mm_and_si128(lo, mask);
        // There is no shift by bytes, so the 16-bit shift drags bits of the neighbouring byte in;
        // the mask removes them.
        const __m128i n1 = _mm_and_si128(_mm_srli_epi16(lo, 4), mask);
        const __m128i n2 = _mm_and_si128(hi, mask);
        const __m128i n3 = _mm_and_si128(_mm_srli_epi16(hi, 4), mask);
        const __m128i rl =
                _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(tl[0], n0), _mm_shuffle_epi8(tl[1], n1)),
                              _mm_xor_si128(_mm_shuffle_epi8(tl[2], n2), _mm_shuffle_epi8(tl[3], n3)));
        const __m128i rh =
                _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(th[0], n0), _mm_shuffle_epi8(th[1], n1)),
                              _mm_xor_si128(_mm_shuffle_epi8(th[2], n2), _mm_shuffle_epi8(th[3], n3)));
        __m128i* d = reinterpret_cast<__m128i*>(dst + i);
        // Interleaving rl and rh restores low byte first: the lower halves give words 0 to 7, the
        // upper halves words 8 to 15.
        _mm_storeu_si128(d, _mm_xor_si128(_mm_loadu_si128(d), _mm_unpacklo_epi8(rl, rh)));
        _mm_storeu_si128(d + 1, _mm_xor_si128(_mm_loadu_si128(d + 1), _mm_unpackhi_epi8(rl, rh)));
    }
    // Fewer than 32 bytes are left, possibly none.
    mulAddPortable(dst + i, src + i, bytes - i, factor);
}

// The same per 128-bit lane, two lanes at once.
__attribute__((target("avx2"))) void mulAddAvx2(quint8* dst, const quint8* src, size_t bytes, quint16 factor)
{
    if (factor == 0)
        return;
    const NibbleTables tab(factor);
    __m256i tl[4], th[4];
    for (int p = 0; p < 4; ++p) {
        tl[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tab.t[p])));
        th[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tab.t[4 + p])));
    }
    const __m256i mask = _mm256_set1_epi8(0x0f);
    const __m256i apart =
            _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m256i a =
                _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)), apart);
        const __m256i b = _mm256_shuffle_epi8(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32)), apart);
        // Unpacking stays within a lane, so lo holds words 0-7 and 16-23 in its first lane and
        // 8-15 and 24-31 in its second. The unpacking at the end works by lane as well and undoes
        // this, so the results land in source order without a permute across lanes.
        const __m256i lo = _mm256_unpacklo_epi64(a, b);
        const __m256i hi = _mm256_unpackhi_epi64(a, b);
        const __m256i n0 = _mm256_and_si256(lo, mask);
        const __m256i n1 = _mm256_and_si256(_mm256_srli_epi16(lo, 4), mask);
        const __m256i n2 = _mm256_and_si256(hi, mask);
        const __m256i n3 = _mm256_and_si256(_mm256_srli_epi16(hi, 4), mask);
        const __m256i rl = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_shuffle_epi8(tl[0], n0), _mm256_shuffle_epi8(tl[1], n1)),
                _mm256_xor_si256(_mm256_shuffle_epi8(tl[2], n2), _mm256_shuffle_epi8(tl[3], n3)));
        const __m256i rh = _mm256_xor_si256(
                _mm256_xor_si256(_mm256_shuffle_epi8(th[0], n0), _mm256_shuffle_epi8(th[1], n1)),
                _mm256_xor_si256(_mm256_shuffle_epi8(th[2], n2), _mm256_shuffle_epi8(th[3], n3)));
        __m256i* d = reinterpret_cast<__m256i*>(dst + i);
        _mm256_storeu_si256(d, _mm256_xor_si256(_mm256_loadu_si256(d), _mm256_unpacklo_epi8(rl, rh)));
        _mm256_storeu_si256(d + 1, _mm256_xor_si256(_mm256_loadu_si256(d + 1), _mm256_unpackhi_epi8(rl, rh)));
    }
    // The narrower kernel builds its own tables again, even for an empty rest, so very short
    // regions pay mostly for set-up.
    mulAddSsse3(dst + i, src + i, bytes - i, factor);
}

// Four lanes at once. (GCC 12's own broadcast intrinsics start from an
// undefined register, which it then warns of.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) void mulAddAvx512(quint8* dst, const quint8* src, size_t bytes,
                                                              quint16 factor)
{
    if (factor == 0)
        return;
    const NibbleTables tab(factor);
    __m512i tl[4], th[4];
    for (int p = 0; p < 4; ++p) {
        tl[p] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(tab.t[p])));
        th[p] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(tab.t[4 + p])));
    }
    const __m512i mask = _mm512_set1_epi8(0x0f);
    const __m512i apart =
            _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    // The kernels hand down in turn: of 250 bytes, 128 are done here, 64 by mulAddAvx2, 32 by
    // mulAddSsse3 and the last 26 by mulAddPortable.
    size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(src + i), apart);
        const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(src + i + 64), apart);
        const __m512i lo = _mm512_unpacklo_epi64(a, b);
        const __m512i hi = _mm512_unpackhi_epi64(a, b);
        const __m512i n0 = _mm512_and_si512(lo, mask);
        const __m512i n1 = _mm512_and_si512(_mm512_srli_epi16(lo, 4), mask);
        const __m512i n2 = _mm512_and_si512(hi, mask);
        const __m512i n3 = _mm512_and_si512(_mm512_srli_epi16(hi, 4), mask);
        const __m512i rl = _mm512_xor_si512(
                _mm512_xor_si512(_mm512_shuffle_epi8(tl[0], n0), _mm512_shuffle_epi8(tl[1], n1)),
                _mm512_xor_si512(_mm512_shuffle_epi8(tl[2], n2), _mm512_shuffle_epi8(tl[3], n3)));
        const __m512i rh = _mm512_xor_si512(
                _mm512_xor_si512(_mm512_shuffle_epi8(th[0], n0), _mm512_shuffle_epi8(th[1], n1)),
                _mm512_xor_si512(_mm512_shuffle_epi8(th[2], n2), _mm512_shuffle_epi8(th[3], n3)));
        _mm512_storeu_si512(dst + i,
                            _mm512_xor_si512(_mm512_loadu_si512(dst + i), _mm512_unpacklo_epi8(rl, rh)));
        _mm512_storeu_si512(dst + i + 64,
                            _mm512_xor_si512(_mm512_loadu_si512(dst + i + 64), _mm512_unpackhi_epi8(rl, rh)));
    }
    mulAddAvx2(dst + i, src + i, bytes - i, factor);
}

// The product by a factor is linear over GF(2): with the bytes gathered
// apart as above, each result byte is two 8x8 bit matrices applied to the
// low and the high input byte, which GFNI's affine instruction does per byte.
quint64 affineMatrix(const quint16 bits[16], int fromByte, int toByte)
{
    // Builds the matrix that takes input byte fromByte of a word to its share of product byte
    // toByte. Row i collects the input bits j whose product has result bit i set. The instruction
    // takes the row for result bit 0 from the most significant byte, hence 7 - i. For factor 1,
    // the matrix from low byte to low byte is the identity, 0x0102040810204080, and the one from
    // high to low is zero.
    quint64 m = 0;
    for (int i = 0; i < 8; ++i) {
        quint64 row = 0;
        for (int j = 0; j < 8; ++j) {
            if (bits[8 * fromByte + j] & (1u << (8 * toByte + i)))
                row |= quint64(1) << j;
        }
        m |= row << (8 * (7 - i));
    }
    return m;
}

__attribute__((target("gfni,avx512f,avx512bw"))) void mulAddGfni(quint8* dst, const quint8* src, size_t bytes,
                                                                 quint16 factor)
{
    if (factor == 0)
        return;
    quint16 bits[16];
    bitProducts(factor, bits);
    // The first letter is the input byte, the second the product byte: hl is what the high input
    // byte adds to the low product byte.
    const __m512i ll = _mm512_set1_epi64(static_cast<long long>(affineMatrix(bits, 0, 0)));
    const __m512i hl = _mm512_set1_epi64(static_cast<long long>(affineMatrix(bits, 1, 0)));
    const __m512i lh = _mm512_set1_epi64(static_cast<long long>(affineMatrix(bits, 0, 1)));
    const __m512i hh = _mm512_set1_epi64(static_cast<long long>(affineMatrix(bits, 1, 1)));
    const __m512i apart =
            _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        const __m512i a = _mm512_shuffle_epi8(_mm512_loadu_si512(src + i), apart);
        const __m512i b = _mm512_shuffle_epi8(_mm512_loadu_si512(src + i + 64), apart);
        const __m512i lo = _mm512_unpacklo_epi64(a, b);
        const __m512i hi = _mm512_unpackhi_epi64(a, b);
        // The affine product takes whole bytes, so no nibbles are split off and two products
        // replace four shuffles for each result byte.
        const __m512i rl = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(lo, ll, 0),
                                            _mm512_gf2p8affine_epi64_epi8(hi, hl, 0));
        const __m512i rh = _mm512_xor_si512(_mm512_gf2p8affine_epi64_epi8(lo, lh, 0),
                                            _mm512_gf2p8affine_epi64_epi8(hi, hh, 0));
        _mm512_storeu_si512(dst + i,
                            _mm512_xor_si512(_mm512_loadu_si512(dst + i), _mm512_unpacklo_epi8(rl, rh)));
        _mm512_storeu_si512(dst + i + 64,
                            _mm512_xor_si512(_mm512_loadu_si512(dst + i + 64), _mm512_unpackhi_epi8(rl, rh)));
    }
    mulAddAvx2(dst + i, src + i, bytes - i, factor);
}
#pragma GCC diagnostic pop

bool cpuHas(Gf16Region::Kernel which)
{
    // Needed because the first call comes from the initialiser of s_best, which may run before the
    // compiler's own CPU detection has.
    __builtin_cpu_init();
    switch (which) {
    case Gf16Region::Portable:
        return true;
    case Gf16Region::Ssse3:
        return __builtin_cpu_supports("ssse3");
    case Gf16Region::Avx2:
        // A kernel counts as usable only if those it passes its tail to are usable too, so the
        // narrower sets are tested along with its own.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
    case Gf16Region::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx2") && __builtin_cpu_supports("ssse3");
    case Gf16Region::Gfni:
        return __builtin_cpu_supports("gfni") && cpuHas(Gf16Region::Avx512);
    }
    return false;
}

Gf16Region::MulAdd pickBest()
{
    return Gf16Region::kernel(Gf16Region::best());
}

}  // namespace

// Set during static initialisation and null before that, so initialisers in other source files
// must not call mulAdd. A later change of the environment variable does not alter it.
Gf16Region::MulAdd Gf16Region::s_best = pickBest();

Gf16Region::MulAdd Gf16Region::kernel(Kernel which)
{
    // Checked before the pointer is given out, as running a kernel on a CPU without its
    // instructions would end the process.
    if (!cpuHas(which))
        return nullptr;
    switch (which) {
    case Portable:
        return mulAddPortable;
    case Ssse3:
        return mulAddSsse3;
    case Avx2:
        return mulAddAvx2;
    case Avx512:
        return mulAddAvx512;
    case Gfni:
        return mulAddGfni;
    }
    return nullptr;
}

Gf16Region::Kernel Gf16Region::best()
{
    // GW_GF16_KERNEL lets a benchmark or a test hold the choice to a narrower one.
    const QByteArray wanted = qgetenv("GW_GF16_KERNEL");
    const QList<Kernel> all = available();
    // Only kernels this CPU can run are compared, so a name that is unknown or not runnable here
    // falls through to the widest one.
    for (Kernel k : all) {
        if (wanted == name(k))
            return k;
    }
    // The list is never empty, as Portable always passes.
    return all.last();
}

const char* Gf16Region::name(Kernel which)
{
    switch (which) {
    case Portable:
        return "portable";
    case Ssse3:
        return "ssse3";
    case Avx2:
        return "avx2";
    case Avx512:
        return "avx512";
    case Gfni:
        return "gfni";
    }
    return "";
}

QList<Gf16Region::Kernel> Gf16Region::available()
{
    QList<Kernel> out;
    // The order matters: best() takes the last entry as the fastest.
    for (Kernel k : {Portable, Ssse3, Avx2, Avx512, Gfni}) {
        if (cpuHas(k))
            out << k;
    }
    return out;
}
