/*
 * Computes CRC-32 values over whole blocks through ISA-L or zlib, and joins the values of two
 * neighbouring blocks without their data. It also defines the lookup table that the header's
 * single-byte update reads. Both paths work on the same polynomial, so a caller may mix them on
 * one object.
 */
#include "engine/Crc32.h"

#ifdef GW_HAVE_ISAL
#include <isa-l/crc.h>
#endif
#include <climits>
#include <zlib.h>

namespace {

// Entry n is byte n pushed through eight steps of the reflected polynomial. For n = 128, seven
// plain shifts bring it down to 1, and the eighth finds the low bit set and leaves 0xEDB88320.
struct Table
{
    quint64 v[256];
    constexpr Table() : v()
    {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            v[n] = c;
        }
    }
};

constexpr Table kTable;

}  // namespace

// The macros spell out the 256 entries as constants, four runs of 64, so the table is filled
// before any code runs.
const quint64 Crc32::s_table[256] = {
#define GW_T(i) kTable.v[i]
#define GW_T8(i)                                                                                             \
    GW_T(i), GW_T(i + 1), GW_T(i + 2), GW_T(i + 3), GW_T(i + 4), GW_T(i + 5), GW_T(i + 6), GW_T(i + 7)
#define GW_T64(i)                                                                                            \
    GW_T8(i), GW_T8(i + 8), GW_T8(i + 16), GW_T8(i + 24), GW_T8(i + 32), GW_T8(i + 40), GW_T8(i + 48),       \
            GW_T8(i + 56)
        GW_T64(0), GW_T64(64), GW_T64(128), GW_T64(192)
#undef GW_T64
#undef GW_T8
#undef GW_T
};

quint32 Crc32::compute(quint32 crc, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (length == 0)
        return crc;  // zlib answers a null buffer with its initial value
#ifdef GW_HAVE_ISAL
    // ISA-L takes a 64-bit length, so one call covers any block.
    return crc32_gzip_refl(crc, p, length);
#else
    // zlib's length is a uInt: feed huge blocks in pieces.
    while (length > 0) {
        // A block of 5368709120 bytes goes in as 4294967295 and then 1073741825, the CRC of the
        // first piece being carried into the second.
        const uInt n = length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length);
        crc = static_cast<quint32>(crc32(crc, p, n));
        p += n;
        length -= n;
    }
    return crc;
#endif
}

quint32 Crc32::combine(quint32 first, quint32 second, size_t secondLength)
{
    if (secondLength == 0)
        return first;
    return static_cast<quint32>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}
