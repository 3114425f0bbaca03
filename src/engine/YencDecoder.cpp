#include "engine/YencDecoder.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define GW_YENC_X86 1
#include <immintrin.h>
#endif

namespace {

// The byte-at-a-time decoder; the vector kernels fall back to it for blocks
// they do not handle themselves, so it defines the behaviour.
inline size_t scalarRun(const uint8_t* src, size_t i, size_t end, size_t avail, uint8_t*& o, bool& esc,
                        bool& pendingCr, bool& stop)
{
    for (; i < end; ++i) {
        const uint8_t c = src[i];
        if (c == '\n') {
            esc = false;
            if (i + 2 < avail && src[i + 1] == '=' && src[i + 2] == 'y') {
                stop = true;
                return i + 1;
            }
            continue;
        }
        if (c == '\r') {
            if (i + 1 < avail) {
                if (src[i + 1] == '\n')
                    continue;
            } else {
                // Last byte of all: whether it ends a line is known only later.
                pendingCr = true;
                return i + 1;
            }
        }
        if (c == '=' && !esc) {
            esc = true;
            continue;
        }
        *o++ = static_cast<uint8_t>(c - (esc ? 106 : 42));
        esc = false;
    }
    return i;
}

// A "\r" that ended the previous call: it is data unless a line feed follows.
inline bool resolvePendingCr(const uint8_t* src, size_t len, uint8_t*& o, YencDecoder::State& st, bool& esc)
{
    if (!st.pendingCr)
        return true;
    if (len == 0)
        return false;
    st.pendingCr = false;
    if (src[0] != '\n') {
        *o++ = static_cast<uint8_t>('\r' - (esc ? 106 : 42));
        esc = false;
    }
    return true;
}

YencDecoder::Result decodeScalar(const uint8_t* src, size_t len, size_t avail, uint8_t* dst,
                                 YencDecoder::State& st)
{
    YencDecoder::Result r;
    uint8_t* o = dst;
    bool esc = st.escape;
    if (!resolvePendingCr(src, len, o, st, esc))
        return r;
    bool pcr = false, stop = false;
    r.consumed = scalarRun(src, 0, len, avail, o, esc, pcr, stop);
    r.written = static_cast<size_t>(o - dst);
    r.stopped = stop;
    st.escape = esc;
    st.pendingCr = pcr;
    return r;
}

#ifdef GW_YENC_X86

// How far ahead of the input the vector loops ask for cache lines.
const size_t kPrefetchAhead = 1024;

// For each 8-bit mask: 0xFF in the bytes whose bit is set.
struct SpreadTable
{
    uint64_t v[256];
    SpreadTable()
    {
        for (int m = 0; m < 256; ++m) {
            uint64_t x = 0;
            for (int b = 0; b < 8; ++b)
                if (m & (1 << b))
                    x |= uint64_t(0xFF) << (8 * b);
            v[m] = x;
        }
    }
};
const SpreadTable kSpread;

// 0xFF in the bytes below position p, for p = 0..15.
struct BelowTable
{
    alignas(16) uint8_t v[16][16];
    BelowTable()
    {
        for (int p = 0; p < 16; ++p)
            for (int b = 0; b < 16; ++b)
                v[p][b] = b < p ? 0xFF : 0x00;
    }
};
const BelowTable kBelow;

// Without a byte shuffle, each dropped byte is squeezed out with one fixed
// one-byte shift and a merge; blocks hold only one to three such bytes.
__attribute__((target("sse2"))) YencDecoder::Result decodeSse2(const uint8_t* src, size_t len, size_t avail,
                                                               uint8_t* dst, YencDecoder::State& st)
{
    YencDecoder::Result r;
    uint8_t* o = dst;
    bool esc = st.escape;
    if (!resolvePendingCr(src, len, o, st, esc))
        return r;
    bool pcr = false, stop = false;
    size_t i = 0;
    const __m128i vEq = _mm_set1_epi8('='), vLf = _mm_set1_epi8('\n'), vCr = _mm_set1_epi8('\r');
    const __m128i vY = _mm_set1_epi8('y'), v42 = _mm_set1_epi8(42), v64 = _mm_set1_epi8(64);
    while (i + 16 <= len && i + 18 <= avail) {
        if ((i & 63) == 0)
            _mm_prefetch(reinterpret_cast<const char*>(src + i) + kPrefetchAhead, _MM_HINT_T0);
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const uint32_t E = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vEq)));
        const uint32_t N = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vLf)));
        const uint32_t R = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vCr)));
        const uint32_t Y = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vY)));
        const uint8_t n0 = src[i + 16], n1 = src[i + 17];
        const uint32_t N1 = (N >> 1) | (static_cast<uint32_t>(n0 == '\n') << 15);
        const uint32_t E1 = (E >> 1) | (static_cast<uint32_t>(n0 == '=') << 15);
        const uint32_t Y2 = (Y >> 2) | (static_cast<uint32_t>(n0 == 'y') << 14) |
                            (static_cast<uint32_t>(n1 == 'y') << 15);
        const uint32_t escaped = ((E << 1) | (esc ? 1u : 0u)) & 0xFFFF;
        if (((N & E1 & Y2) | (E & escaped)) != 0) {
            i = scalarRun(src, i, i + 16, avail, o, esc, pcr, stop);
            if (stop)
                break;
            continue;
        }
        uint32_t remove = E | N | (R & N1);
        esc = (E >> 15) != 0;
        __m128i d = _mm_sub_epi8(v, v42);
        const __m128i m = _mm_set_epi64x(static_cast<long long>(kSpread.v[escaped >> 8]),
                                         static_cast<long long>(kSpread.v[escaped & 0xFF]));
        d = _mm_sub_epi8(d, _mm_and_si128(m, v64));
        const int kept = 16 - __builtin_popcount(remove);
        while (remove) {
            const int p = 31 - __builtin_clz(remove);  // highest first keeps lower positions valid
            const __m128i below = _mm_load_si128(reinterpret_cast<const __m128i*>(kBelow.v[p]));
            d = _mm_or_si128(_mm_and_si128(below, d), _mm_andnot_si128(below, _mm_srli_si128(d, 1)));
            remove &= ~(1u << p);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), d);
        o += kept;
        i += 16;
    }
    if (!stop)
        i = scalarRun(src, i, len, avail, o, esc, pcr, stop);
    r.consumed = i;
    r.written = static_cast<size_t>(o - dst);
    r.stopped = stop;
    st.escape = esc;
    st.pendingCr = pcr;
    return r;
}

// For each 8-bit keep mask: the positions of the kept bytes, packed to the front.
struct CompressTable
{
    uint64_t idx[256];
    CompressTable()
    {
        for (int m = 0; m < 256; ++m) {
            uint64_t v = 0;
            int n = 0;
            for (int b = 0; b < 8; ++b)
                if (m & (1 << b))
                    v |= static_cast<uint64_t>(b) << (8 * n++);
            for (; n < 8; ++n)
                v |= static_cast<uint64_t>(0x80) << (8 * n);
            idx[m] = v;
        }
    }
};
const CompressTable kCompress;

#define GW_AVX2 __attribute__((target("avx2,popcnt,bmi"), always_inline)) inline

// Bit i set where byte i of a:b (64 bytes) equals c.
GW_AVX2 uint64_t avx2Mask(__m256i a, __m256i b, __m256i c)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, c)))) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, c))))
            << 32);
}

// Takes 64 more off every byte whose bit is set in escaped.
GW_AVX2 __m256i avx2ShiftEscapes(__m256i d, uint32_t escaped)
{
    const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                            2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
    const __m256i bits = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    __m256i m = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(escaped)), spread);
    m = _mm256_cmpeq_epi8(_mm256_and_si256(m, bits), bits);
    return _mm256_sub_epi8(d, _mm256_and_si256(m, _mm256_set1_epi8(64)));
}

// Stores the bytes of d whose bit is set in keep, packed; 8 bytes at a time,
// each store may write up to 8 bytes past what it keeps.
GW_AVX2 uint8_t* avx2Squeeze(uint8_t* o, __m256i d, uint32_t keep)
{
    const __m128i eight = _mm_set1_epi8(8);
    const __m128i lo = _mm256_castsi256_si128(d);
    const __m128i hi = _mm256_extracti128_si256(d, 1);
    const uint32_t k0 = keep & 0xFF, k1 = (keep >> 8) & 0xFF, k2 = (keep >> 16) & 0xFF, k3 = keep >> 24;
    const int c0 = __builtin_popcount(k0), c1 = __builtin_popcount(k1), c2 = __builtin_popcount(k2);
    const int c3 = __builtin_popcount(k3);
    __m128i ix = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCompress.idx[k0]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(lo, ix));
    ix = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCompress.idx[k1])), eight);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + c0), _mm_shuffle_epi8(lo, ix));
    ix = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCompress.idx[k2]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + c0 + c1), _mm_shuffle_epi8(hi, ix));
    ix = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kCompress.idx[k3])), eight);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + c0 + c1 + c2), _mm_shuffle_epi8(hi, ix));
    return o + c0 + c1 + c2 + c3;
}

__attribute__((target("avx2,popcnt,bmi"))) YencDecoder::Result
decodeAvx2(const uint8_t* src, size_t len, size_t avail, uint8_t* dst, YencDecoder::State& st)
{
    YencDecoder::Result r;
    uint8_t* o = dst;
    bool esc = st.escape;
    if (!resolvePendingCr(src, len, o, st, esc))
        return r;
    bool pcr = false, stop = false;
    size_t i = 0;
    const __m256i vEq = _mm256_set1_epi8('='), vLf = _mm256_set1_epi8('\n'), vCr = _mm256_set1_epi8('\r');
    const __m256i v42 = _mm256_set1_epi8(42), vY = _mm256_set1_epi8('y');
    // Every block takes the same path: with escapes every ~60 bytes and a
    // line end every ~130, a "no special byte" shortcut mispredicts too often.
    // Blocks of 64 bytes share the mask work of two vectors.
    while (i + 64 <= len && i + 66 <= avail) {
        // This loop has too many instructions in flight per byte for the CPU
        // to run far enough ahead on its own when the input comes from memory.
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + kPrefetchAhead, _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
        const uint64_t E = avx2Mask(a, b, vEq);
        const uint64_t N = avx2Mask(a, b, vLf);
        const uint64_t R = avx2Mask(a, b, vCr);
        const uint64_t Y = avx2Mask(a, b, vY);
        const uint8_t n0 = src[i + 64], n1 = src[i + 65];
        const uint64_t N1 = (N >> 1) | (static_cast<uint64_t>(n0 == '\n') << 63);
        const uint64_t E1 = (E >> 1) | (static_cast<uint64_t>(n0 == '=') << 63);
        const uint64_t Y2 = (Y >> 2) | (static_cast<uint64_t>(n0 == 'y') << 62) |
                            (static_cast<uint64_t>(n1 == 'y') << 63);
        const uint64_t escaped = (E << 1) | (esc ? 1u : 0u);
        // A control line starting here, or runs of "=" (only odd or hostile
        // posts have them): the scalar loop handles the block.
        if (((N & E1 & Y2) | (E & escaped)) != 0) {
            i = scalarRun(src, i, i + 64, avail, o, esc, pcr, stop);
            if (stop)
                break;
            continue;
        }
        const uint64_t keep = ~(E | N | (R & N1));
        esc = (E >> 63) != 0;
        o = avx2Squeeze(o, avx2ShiftEscapes(_mm256_sub_epi8(a, v42), static_cast<uint32_t>(escaped)),
                        static_cast<uint32_t>(keep));
        o = avx2Squeeze(o, avx2ShiftEscapes(_mm256_sub_epi8(b, v42), static_cast<uint32_t>(escaped >> 32)),
                        static_cast<uint32_t>(keep >> 32));
        i += 64;
    }
    if (!stop)
        i = scalarRun(src, i, len, avail, o, esc, pcr, stop);
    r.consumed = i;
    r.written = static_cast<size_t>(o - dst);
    r.stopped = stop;
    st.escape = esc;
    st.pendingCr = pcr;
    return r;
}

// Where the CPU can squeeze bytes out of a vector itself (AVX-512 VBMI2),
// 64 bytes go through per step without tables.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt,bmi"))) YencDecoder::Result
decodeVbmi2(const uint8_t* src, size_t len, size_t avail, uint8_t* dst, YencDecoder::State& st)
{
    YencDecoder::Result r;
    uint8_t* o = dst;
    bool esc = st.escape;
    if (!resolvePendingCr(src, len, o, st, esc))
        return r;
    bool pcr = false, stop = false;
    size_t i = 0;
    const __m512i vEq = _mm512_set1_epi8('='), vLf = _mm512_set1_epi8('\n'), vCr = _mm512_set1_epi8('\r');
    const __m512i v42 = _mm512_set1_epi8(42), v64 = _mm512_set1_epi8(64), vY = _mm512_set1_epi8('y');
    while (i + 64 <= len && i + 66 <= avail) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + kPrefetchAhead, _MM_HINT_T0);
        const __m512i v = _mm512_loadu_si512(src + i);
        const __m512i v1 = _mm512_loadu_si512(src + i + 1);
        const __m512i v2 = _mm512_loadu_si512(src + i + 2);
        const uint64_t E = _mm512_cmpeq_epi8_mask(v, vEq);
        const uint64_t N = _mm512_cmpeq_epi8_mask(v, vLf);
        const uint64_t R = _mm512_cmpeq_epi8_mask(v, vCr);
        const uint64_t N1 = _mm512_cmpeq_epi8_mask(v1, vLf);
        const uint64_t E1 = _mm512_cmpeq_epi8_mask(v1, vEq);
        const uint64_t Y2 = _mm512_cmpeq_epi8_mask(v2, vY);
        const uint64_t escaped = (E << 1) | (esc ? 1u : 0u);
        if (((N & E1 & Y2) | (E & escaped)) != 0) {
            i = scalarRun(src, i, i + 64, avail, o, esc, pcr, stop);
            if (stop)
                break;
            continue;
        }
        const uint64_t keep = ~(E | N | (R & N1));
        esc = (E >> 63) != 0;
        __m512i d = _mm512_sub_epi8(v, v42);
        d = _mm512_mask_sub_epi8(d, escaped, d, v64);
        // A full store: o never runs ahead of the input read so far.
        _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, d));
        o += __builtin_popcountll(keep);
        i += 64;
    }
    if (!stop)
        i = scalarRun(src, i, len, avail, o, esc, pcr, stop);
    r.consumed = i;
    r.written = static_cast<size_t>(o - dst);
    r.stopped = stop;
    st.escape = esc;
    st.pendingCr = pcr;
    return r;
}

#endif  // GW_YENC_X86

YencDecoder::Kernel detectKernel()
{
#ifdef GW_YENC_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") &&
        __builtin_cpu_supports("bmi"))
        return YencDecoder::Kernel::Vbmi2;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
        return YencDecoder::Kernel::Avx2;
    if (__builtin_cpu_supports("sse2"))
        return YencDecoder::Kernel::Sse2;
#endif
    return YencDecoder::Kernel::Scalar;
}

}  // namespace

YencDecoder::Kernel YencDecoder::bestKernel()
{
    static const Kernel k = detectKernel();
    return k;
}

bool YencDecoder::isSupported(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Scalar:
        return true;
    case Kernel::Sse2:
        return bestKernel() != Kernel::Scalar;
    case Kernel::Avx2:
        return bestKernel() == Kernel::Avx2 || bestKernel() == Kernel::Vbmi2;
    case Kernel::Vbmi2:
        return bestKernel() == Kernel::Vbmi2;
    }
    return false;
}

const char* YencDecoder::name(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Scalar:
        return "scalar";
    case Kernel::Sse2:
        return "sse2";
    case Kernel::Avx2:
        return "avx2";
    case Kernel::Vbmi2:
        return "avx512vbmi2";
    }
    return "?";
}

YencDecoder::Result YencDecoder::decode(Kernel kernel, const uint8_t* src, size_t len, size_t avail,
                                        uint8_t* dst, State& st)
{
    if (avail < len)
        avail = len;
#ifdef GW_YENC_X86
    if (kernel == Kernel::Vbmi2 && isSupported(Kernel::Vbmi2))
        return decodeVbmi2(src, len, avail, dst, st);
    if (kernel == Kernel::Avx2 && isSupported(Kernel::Avx2))
        return decodeAvx2(src, len, avail, dst, st);
    if (kernel != Kernel::Scalar && isSupported(Kernel::Sse2))
        return decodeSse2(src, len, avail, dst, st);
#else
    (void)kernel;
#endif
    return decodeScalar(src, len, avail, dst, st);
}

YencDecoder::Result YencDecoder::decode(const uint8_t* src, size_t len, size_t avail, uint8_t* dst, State& st)
{
    return decode(bestKernel(), src, len, avail, dst, st);
}
