/*
 * Undoes NNTP dot-stuffing inside the receive buffer and spots the lone-dot line that closes a
 * body. A search for a line feed followed by a dot, chosen once by CPU features, feeds run(),
 * which looks at the bytes after the dot to decide what is kept; move() then slides kept bytes
 * down over dropped ones. Calls must pass the same buffer with size counted from its start,
 * because in and out carry over between them.
 */
#include "engine/DotUnstuffer.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The next "\n." at or after p, or null; checks many positions at a
// time: a generic substring search is the slowest part of a transfer
// otherwise.
const char* findLineDotScalar(const char* p, const char* end)
{
    for (; end - p >= 2; ++p)
        if (p[0] == '\n' && p[1] == '.')
            return p;
    return nullptr;
}

#if defined(__x86_64__)
__attribute__((target("avx512bw"))) const char* findLineDotAvx512(const char* p, const char* end)
{
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i dot = _mm512_set1_epi8('.');
    // 65 bytes, not 64: the second load starts at p + 1. It also sees a dot just past the block,
    // so stepping by 64 misses no pair.
    while (end - p >= 65) {
        const __mmask64 a = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), lf);
        const __mmask64 b = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + 1), dot);
        const unsigned long long mask = a & b;
        // The lowest set bit is the earliest match.
        if (mask)
            return p + __builtin_ctzll(mask);
        p += 64;
    }
    return findLineDotScalar(p, end);
}

__attribute__((target("avx2"))) const char* findLineDotAvx2(const char* p, const char* end)
{
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i dot = _mm256_set1_epi8('.');
    while (end - p >= 33) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const unsigned mask = unsigned(
                _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, lf), _mm256_cmpeq_epi8(b, dot))));
        if (mask)
            return p + __builtin_ctz(mask);
        p += 32;
    }
    return findLineDotScalar(p, end);
}
#endif

const char* findLineDotSse2(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i dot = _mm_set1_epi8('.');
    // Needs 16 bytes plus the one the shifted load reads; the tail goes to the scalar loop.
    while (end - p >= 17) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, lf), _mm_cmpeq_epi8(b, dot)));
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    return findLineDotScalar(p, end);
}

using FindLineDot = const char* (*)(const char*, const char*);

FindLineDot pickFindLineDot()
{
#if defined(__x86_64__)
    // Fills the feature data read below, as this runs during static initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw"))
        return findLineDotAvx512;
    if (__builtin_cpu_supports("avx2"))
        return findLineDotAvx2;
#endif
    return findLineDotSse2;
}

const FindLineDot findLineDot = pickFindLineDot();

}  // namespace

void DotUnstuffer::run(char* p, int size, bool final)
{
    if (end >= 0)
        return;
    if (!started) {
        // Three bytes are needed to recognise ".\r\n" at the start; started stays false, so the
        // next call tries again.
        if (size < 3 && !final)
            return;
        started = true;
        // The first line has no line feed before it, so the search below cannot find its dot.
        if (size >= 2 && p[0] == '.') {
            if (findEnd && size >= 3 && p[1] == '\r' && p[2] == '\n') {
                end = 3;
                in = 3;
                return;
            }
            if (p[1] == '.')
                in = 1;
        }
    }
    for (;;) {
        const char* hit = findLineDot(p + in, p + size);
        if (!hit) {
            // A line end at the very end may start a dot line with what comes next.
            move(p, !final && size > in && p[size - 1] == '\n' ? size - 1 : size);
            return;
        }
        const int h = int(hit - p);
        // The byte after the dot is not here yet: stopping before the line feed lets the next call
        // find the pair again.
        if (h + 2 >= size) {
            move(p, final ? size : h);
            return;
        }
        const char next = p[h + 2];
        if (next == '.') {
            // For "a\n..b", h is 1: "a\n." is kept, in becomes 4, and "b" later lands at offset 3.
            move(p, h + 2);
            in = h + 3;  // skip the doubled dot
            continue;
        }
        if (findEnd && next == '\r') {
            if (h + 3 >= size) {
                move(p, final ? size : h);
                return;
            }
            if (p[h + 3] == '\n') {
                // The line feed before the dot belongs to the body; the three bytes ".\r\n" do
                // not.
                move(p, h + 1);
                in = h + 4;
                end = h + 4;
                return;
            }
        }
        move(p, h + 2);  // a line that starts with a lone dot stays
    }
}

int DotUnstuffer::unstuffAll(char* p, int n)
{
    DotUnstuffer u;
    u.findEnd = false;
    // With final set nothing is held back, so out is the full new size.
    u.run(p, n, true);
    return u.out;
}
