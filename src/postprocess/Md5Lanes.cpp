/*
 * Advances up to 16 equally long MD5 messages together, holding each of the four state words as a
 * row with one column per message. One step table is expanded into three block functions, for 1, 8
 * or 16 messages at a time, which share that state layout, so any of them can continue what
 * another began. The constructor sets the start values and fixes the kernel from a process-wide
 * choice. After that update runs whole 64-byte blocks as often as needed, and finish pads the
 * remainders, sends them through update and writes the digests. finish comes last, because it
 * leaves the padding hashed into the state.
 */
#include "postprocess/Md5Lanes.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

// The 64 steps of an MD5 block: S(function, a, b, c, d, message word,
// constant, rotation) computes a = b + rotl(a + f(b, c, d) + k + m[g], s).
#define GW_MD5_STEPS(S)                                                                                      \
    S(F, a, b, c, d, 0, 0xd76aa478, 7)                                                                       \
    S(F, d, a, b, c, 1, 0xe8c7b756, 12)                                                                      \
    S(F, c, d, a, b, 2, 0x242070db, 17)                                                                      \
    S(F, b, c, d, a, 3, 0xc1bdceee, 22)                                                                      \
    S(F, a, b, c, d, 4, 0xf57c0faf, 7)                                                                       \
    S(F, d, a, b, c, 5, 0x4787c62a, 12)                                                                      \
    S(F, c, d, a, b, 6, 0xa8304613, 17)                                                                      \
    S(F, b, c, d, a, 7, 0xfd469501, 22)                                                                      \
    S(F, a, b, c, d, 8, 0x698098d8, 7)                                                                       \
    S(F, d, a, b, c, 9, 0x8b44f7af, 12)                                                                      \
    S(F, c, d, a, b, 10, 0xffff5bb1, 17)                                                                     \
    S(F, b, c, d, a, 11, 0x895cd7be, 22)                                                                     \
    S(F, a, b, c, d, 12, 0x6b901122, 7)                                                                      \
    S(F, d, a, b, c, 13, 0xfd987193, 12)                                                                     \
    S(F, c, d, a, b, 14, 0xa679438e, 17)                                                                     \
    S(F, b, c, d, a, 15, 0x49b40821, 22)                                                                     \
    S(G, a, b, c, d, 1, 0xf61e2562, 5)                                                                       \
    S(G, d, a, b, c, 6, 0xc040b340, 9)                                                                       \
    S(G, c, d, a, b, 11, 0x265e5a51, 14)                                                                     \
    S(G, b, c, d, a, 0, 0xe9b6c7aa, 20)                                                                      \
    S(G, a, b, c, d, 5, 0xd62f105d, 5)                                                                       \
    S(G, d, a, b, c, 10, 0x02441453, 9)                                                                      \
    S(G, c, d, a, b, 15, 0xd8a1e681, 14)                                                                     \
    S(G, b, c, d, a, 4, 0xe7d3fbc8, 20)                                                                      \
    S(G, a, b, c, d, 9, 0x21e1cde6, 5)                                                                       \
    S(G, d, a, b, c, 14, 0xc33707d6, 9)                                                                      \
    S(G, c, d, a, b, 3, 0xf4d50d87, 14)                                                                      \
    S(G, b, c, d, a, 8, 0x455a14ed, 20)                                                                      \
    S(G, a, b, c, d, 13, 0xa9e3e905, 5)                                                                      \
    S(G, d, a, b, c, 2, 0xfcefa3f8, 9)                                                                       \
    S(G, c, d, a, b, 7, 0x676f02d9, 14)                                                                      \
    S(G, b, c, d, a, 12, 0x8d2a4c8a, 20)                                                                     \
    S(H, a, b, c, d, 5, 0xfffa3942, 4)                                                                       \
    S(H, d, a, b, c, 8, 0x8771f681, 11)                                                                      \
    S(H, c, d, a, b, 11, 0x6d9d6122, 16)                                                                     \
    S(H, b, c, d, a, 14, 0xfde5380c, 23)                                                                     \
    S(H, a, b, c, d, 1, 0xa4beea44, 4)                                                                       \
    S(H, d, a, b, c, 4, 0x4bdecfa9, 11)                                                                      \
    S(H, c, d, a, b, 7, 0xf6bb4b60, 16)                                                                      \
    S(H, b, c, d, a, 10, 0xbebfbc70, 23)                                                                     \
    S(H, a, b, c, d, 13, 0x289b7ec6, 4)                                                                      \
    S(H, d, a, b, c, 0, 0xeaa127fa, 11)                                                                      \
    S(H, c, d, a, b, 3, 0xd4ef3085, 16)                                                                      \
    S(H, b, c, d, a, 6, 0x04881d05, 23)                                                                      \
    S(H, a, b, c, d, 9, 0xd9d4d039, 4)                                                                       \
    S(H, d, a, b, c, 12, 0xe6db99e5, 11)                                                                     \
    S(H, c, d, a, b, 15, 0x1fa27cf8, 16)                                                                     \
    S(H, b, c, d, a, 2, 0xc4ac5665, 23)                                                                      \
    S(I, a, b, c, d, 0, 0xf4292244, 6)                                                                       \
    S(I, d, a, b, c, 7, 0x432aff97, 10)                                                                      \
    S(I, c, d, a, b, 14, 0xab9423a7, 15)                                                                     \
    S(I, b, c, d, a, 5, 0xfc93a039, 21)                                                                      \
    S(I, a, b, c, d, 12, 0x655b59c3, 6)                                                                      \
    S(I, d, a, b, c, 3, 0x8f0ccc92, 10)                                                                      \
    S(I, c, d, a, b, 10, 0xffeff47d, 15)                                                                     \
    S(I, b, c, d, a, 1, 0x85845dd1, 21)                                                                      \
    S(I, a, b, c, d, 8, 0x6fa87e4f, 6)                                                                       \
    S(I, d, a, b, c, 15, 0xfe2ce6e0, 10)                                                                     \
    S(I, c, d, a, b, 6, 0xa3014314, 15)                                                                      \
    S(I, b, c, d, a, 13, 0x4e0811a1, 21)                                                                     \
    S(I, a, b, c, d, 4, 0xf7537e82, 6)                                                                       \
    S(I, d, a, b, c, 11, 0xbd3af235, 10)                                                                     \
    S(I, c, d, a, b, 2, 0x2ad7d2bb, 15)                                                                      \
    S(I, b, c, d, a, 9, 0xeb86d391, 21)

// The compiler's own headers leave a register undefined on purpose in the
// gathers and rotations, which it then warns about.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

using Kernel = Md5Lanes::Kernel;
using State = uint32_t (*)[Md5Lanes::kMaxLanes];

// ---- one message at a time ----

inline uint32_t rotl(uint32_t x, int s)
{
    // The step table rotates by 4 to 23 bits, so neither shift count reaches 0 or 32; a shift by
    // 32 would be undefined for a 32-bit value.
    return (x << s) | (x >> (32 - s));
}
// Bitwise choice: where a bit of b is 1 the result is c's bit, otherwise d's. With b = 1 it is d ^
// c ^ d = c, with b = 0 it is d. This form needs three operations where (b & c) | (~b & d) needs
// four.
inline uint32_t fF(uint32_t b, uint32_t c, uint32_t d)
{
    return d ^ (b & (c ^ d));
}
// The same choice with d as the selector: b's bit where d is 1, c's where it is 0.
inline uint32_t fG(uint32_t b, uint32_t c, uint32_t d)
{
    return c ^ (d & (b ^ c));
}
inline uint32_t fH(uint32_t b, uint32_t c, uint32_t d)
{
    return b ^ c ^ d;
}
inline uint32_t fI(uint32_t b, uint32_t c, uint32_t d)
{
    return c ^ (b | ~d);
}

#define GW_MD5_SCALAR(fn, a, b, c, d, g, k, s) a = b + rotl(a + f##fn(b, c, d) + uint32_t(k) + m[g], s);

// Hashes the messages one after the other, each through all its blocks. first is a column of
// state, while data already points at the message of that column; hence l - first in the address
// and plain l in the state.
void portableBlocks(State state, int first, int count, const char* data, size_t stride, size_t blocks)
{
    for (int l = first; l < first + count; ++l) {
        const char* p = data + size_t(l - first) * stride;
        uint32_t a = state[0][l], b = state[1][l], c = state[2][l], d = state[3][l];
        for (size_t n = 0; n < blocks; ++n, p += 64) {
            uint32_t m[16];
            for (int j = 0; j < 16; ++j) {
                const auto* q = reinterpret_cast<const unsigned char*>(p + 4 * j);
                // Putting the word together byte by byte gives MD5's little-endian order on any
                // processor and asks no alignment of data. The bytes 01 02 03 04 become
                // 0x04030201.
                m[j] = uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
            }
            // MD5 adds the state from before the block to the result of its 64 steps, so the old
            // values are kept until the steps are done.
            const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
            GW_MD5_STEPS(GW_MD5_SCALAR)
            a += a0;
            b += b0;
            c += c0;
            d += d0;
        }
        state[0][l] = a;
        state[1][l] = b;
        state[2][l] = c;
        state[3][l] = d;
    }
}

// ---- 8 messages in AVX2 registers ----

#define GW_MD5_AVX2_FN __attribute__((target("avx2")))

// AVX2 has no rotate instruction for 32-bit elements, so two shifts are joined. x is evaluated
// twice, which is why the step macro stores the sum in t first.
#define GW_V8_ROTL(x, s) _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - (s)))
#define GW_V8_F(b, c, d) _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)))
#define GW_V8_G(b, c, d) _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)))
#define GW_V8_H(b, c, d) _mm256_xor_si256(_mm256_xor_si256(b, c), d)
// Relies on a register named ones, all bits set, in the expanding function: the exclusive or with
// it stands for ~d.
#define GW_V8_I(b, c, d) _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)))
// The same step as the scalar one, on eight columns at once. The braces give each of the 64
// expansions its own t.
#define GW_MD5_V8(f, a, b, c, d, g, k, s)                                                                    \
    {                                                                                                        \
        const __m256i t = _mm256_add_epi32(_mm256_add_epi32(a, GW_V8_##f(b, c, d)),                          \
                                           _mm256_add_epi32(m[g], _mm256_set1_epi32(int(k))));               \
        a = _mm256_add_epi32(b, GW_V8_ROTL(t, s));                                                           \
    }

// Hashes up to 8 messages, those of the columns from first on. It loads and stores 8 full columns
// whatever count is, so first + 8 must not pass kMaxLanes; update passes only 0 or 8.
GW_MD5_AVX2_FN void avx2Blocks(State state, int first, int count, const char* data, size_t stride,
                               size_t blocks)
{
    // Byte distance of each message from data. A column past count gets offset 0 and hashes the
    // first message's bytes again, so nothing outside the given messages is read; its state
    // becomes meaningless, but finish reads only the first lanes columns. With count 3 and stride
    // 128 the offsets are 0, 128, 256, 0, 0, 0, 0, 0.
    alignas(32) int32_t offsets[8];
    for (int l = 0; l < 8; ++l)
        offsets[l] = int32_t((l < count ? size_t(l) : 0) * stride);
    const __m256i index = _mm256_load_si256(reinterpret_cast<const __m256i*>(offsets));
    const __m256i ones = _mm256_set1_epi32(-1);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[0][first]));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[1][first]));
    __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[2][first]));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&state[3][first]));
    // Moving data on by one block moves all the messages at once, since the offsets between them
    // stay the same.
    for (size_t n = 0; n < blocks; ++n, data += 64) {
        __m256i m[16];
        // Each gather collects word j of the eight messages into one register. The scale of 1
        // makes the offsets count bytes. x86 loads are little-endian already, so the words need no
        // swapping as in the portable code.
        for (int j = 0; j < 16; ++j)
            m[j] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(data + 4 * j), index, 1);
        const __m256i a0 = a, b0 = b, c0 = c, d0 = d;
        GW_MD5_STEPS(GW_MD5_V8)
        a = _mm256_add_epi32(a, a0);
        b = _mm256_add_epi32(b, b0);
        c = _mm256_add_epi32(c, c0);
        d = _mm256_add_epi32(d, d0);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[0][first]), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[1][first]), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[2][first]), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&state[3][first]), d);
}

// ---- 16 messages in AVX-512 registers ----

#define GW_MD5_AVX512_FN __attribute__((target("avx512f")))

// The round functions as three-input truth tables.
#define GW_V16_F 0xCA
// Bit (b << 2 | c << 1 | d) of a table is the result for those three input bits. G picks b where d
// is 1 and c where it is 0, which is true for the indexes 2, 5, 6 and 7: 4 + 32 + 64 + 128 = 0xE4.
#define GW_V16_G 0xE4
#define GW_V16_H 0x96
#define GW_V16_I 0x39
// One ternary logic instruction replaces the two or three operations of a round function, and
// AVX-512 rotates directly. Both take their table or count as an immediate, so these must stay
// compile-time constants.
#define GW_MD5_V16(f, a, b, c, d, g, k, s)                                                                   \
    {                                                                                                        \
        const __m512i t =                                                                                    \
                _mm512_add_epi32(_mm512_add_epi32(a, _mm512_ternarylogic_epi32(b, c, d, GW_V16_##f)),        \
                                 _mm512_add_epi32(m[g], _mm512_set1_epi32(int(k))));                         \
        a = _mm512_add_epi32(b, _mm512_rol_epi32(t, s));                                                     \
    }

// Fills the whole row of 16 columns, so first has to be 0. Columns past count work as in
// avx2Blocks: they repeat the first message and their state is not read.
GW_MD5_AVX512_FN void avx512Blocks(State state, int first, int count, const char* data, size_t stride,
                                   size_t blocks)
{
    // The offsets are signed 32-bit numbers, which is what bounds the stride: at 64 MiB the last
    // one is 15 * 67108864 = 1006632960, still below 2^31.
    alignas(64) int32_t offsets[16];
    for (int l = 0; l < 16; ++l)
        offsets[l] = int32_t((l < count ? size_t(l) : 0) * stride);
    const __m512i index = _mm512_load_si512(offsets);
    __m512i a = _mm512_loadu_si512(&state[0][first]);
    __m512i b = _mm512_loadu_si512(&state[1][first]);
    __m512i c = _mm512_loadu_si512(&state[2][first]);
    __m512i d = _mm512_loadu_si512(&state[3][first]);
    for (size_t n = 0; n < blocks; ++n, data += 64) {
        __m512i m[16];
        for (int j = 0; j < 16; ++j)
            m[j] = _mm512_i32gather_epi32(index, data + 4 * j, 1);
        const __m512i a0 = a, b0 = b, c0 = c, d0 = d;
        GW_MD5_STEPS(GW_MD5_V16)
        a = _mm512_add_epi32(a, a0);
        b = _mm512_add_epi32(b, b0);
        c = _mm512_add_epi32(c, c0);
        d = _mm512_add_epi32(d, d0);
    }
    _mm512_storeu_si512(&state[0][first], a);
    _mm512_storeu_si512(&state[1][first], b);
    _mm512_storeu_si512(&state[2][first], c);
    _mm512_storeu_si512(&state[3][first], d);
}

// The features asked for match the target attributes of the block functions. Running one of these
// on a processor without the feature would end in an illegal instruction, so a kernel has to pass
// here before it is used.
bool supported(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Avx512:
        return __builtin_cpu_supports("avx512f");
    case Kernel::Avx2:
        return __builtin_cpu_supports("avx2");
    case Kernel::Portable:
    case Kernel::Auto:
        return true;
    }
    return false;
}

Kernel best()
{
    // Worked out on the first call and kept, since the processor's features do not change while
    // the program runs; the initialisation of a local static is thread-safe.
    static const Kernel k = supported(Kernel::Avx512) ? Kernel::Avx512
                            : supported(Kernel::Avx2) ? Kernel::Avx2
                                                      : Kernel::Portable;
    return k;
}

// Shared by all threads and read when an instance is made or width is asked. Auto stands for no
// forced kernel.
std::atomic<Kernel> chosen{Kernel::Auto};

Kernel current()
{
    // Loaded once, so that the test and the returned value agree even when another thread changes
    // the choice in between. The result is a concrete kernel, not Auto.
    const Kernel k = chosen.load();
    return k == Kernel::Auto ? best() : k;
}

}  // namespace

int Md5Lanes::width()
{
    switch (current()) {
    case Kernel::Avx512:
        return 16;
    case Kernel::Avx2:
        return 8;
    default:
        return 1;
    }
}

bool Md5Lanes::useKernel(Kernel kernel)
{
    if (!supported(kernel))
        return false;
    // Stored only after the check, so current() cannot return a kernel the processor lacks.
    // Instances already made keep the one they copied.
    chosen = kernel;
    return true;
}

// A count outside the range is clamped: 0 becomes 1 and 20 becomes 16, and count() tells the
// number really used. It may exceed width(); update then works through the lanes in groups or
// singly.
Md5Lanes::Md5Lanes(int count) : lanes(std::max(1, std::min(count, kMaxLanes))), kernel(current())
{
    // The start values MD5 prescribes. All 16 columns get them, the unused ones too, so that the
    // vector loads read no uninitialised memory.
    static const uint32_t start[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (int w = 0; w < 4; ++w)
        std::fill(state[w], state[w] + kMaxLanes, start[w]);
}

void Md5Lanes::update(const char* data, size_t stride, size_t blocks)
{
    if (blocks == 0)
        return;
    switch (kernel) {
    case Kernel::Avx512:
        // Half the lanes or fewer go faster in the narrower registers.
        if (lanes > 8) {
            // One pass serves 9 to 16 lanes. The unused columns cost nothing extra, as the
            // registers are processed whole anyway.
            avx512Blocks(state, 0, lanes, data, stride, blocks);
            break;
        }
        avx2Blocks(state, 0, lanes, data, stride, blocks);
        break;
    case Kernel::Avx2:
        // Groups of eight columns: 12 lanes run as columns 0 to 7, then 8 to 11 with a count of 4.
        // data is moved on to the group's first message, because the block function counts its
        // offsets from there.
        for (int first = 0; first < lanes; first += 8)
            avx2Blocks(state, first, std::min(8, lanes - first), data + size_t(first) * stride, stride,
                       blocks);
        break;
    default:
        portableBlocks(state, 0, lanes, data, stride, blocks);
        break;
    }
}

void Md5Lanes::finish(const char* data, size_t stride, size_t rest, quint64 length, QByteArray* digests)
{
    // The padding: 0x80, zeros, the length in bits; one block, or two when
    // the rest leaves no room for the length.
    const size_t blocks = rest < 56 ? 1 : 2;
    // Each lane gets room for two blocks, as the rest and its padding can take up to 128 bytes.
    // The 0x80 and the 8 length bytes fit in one block up to a rest of 55: 55 + 1 + 8 = 64. A rest
    // of 56 moves the length to bytes 120 to 127 of a second block.
    alignas(64) char tail[kMaxLanes][128];
    // length covers the whole message, with the blocks already given to update, not just rest. The
    // product wraps at 2^64, which agrees with MD5 keeping only the low 64 bits of the bit count.
    const quint64 bits = length * 8;
    for (int l = 0; l < lanes; ++l) {
        char* t = tail[l];
        std::memset(t, 0, sizeof tail[l]);
        std::memcpy(t, data + size_t(l) * stride, rest);
        t[rest] = char(0x80);
        // The length goes into the last 8 bytes of the final block, lowest byte first. A message
        // of 3 bytes has 24 bits, so byte 56 is 0x18 and the seven after it are 0.
        for (int i = 0; i < 8; ++i)
            t[blocks * 64 - 8 + size_t(i)] = char((bits >> (8 * i)) & 0xff);
    }
    // All messages have the same length and so the same number of padded blocks, which lets them
    // go through together. The stride is the size of one tail, 128 bytes.
    update(tail[0], sizeof tail[0], blocks);
    digests->resize(16 * lanes);
    char* out = digests->data();
    for (int l = 0; l < lanes; ++l) {
        for (int w = 0; w < 4; ++w) {
            // The digest is the four state words in order, each lowest byte first: 0x67452301
            // would be written as 01 23 45 67. Reading down a column undoes the layout by rows, so
            // each message's 16 bytes lie together.
            const uint32_t v = state[w][l];
            for (int i = 0; i < 4; ++i)
                *out++ = char((v >> (8 * i)) & 0xff);
        }
    }
}
