#pragma once

#include <QObject>
#include <cstddef>

// CRC-32 (reflected, polynomial 0xEDB88320) as yEnc, zlib and gzip use it.
// The byte-at-a-time update is kept for callers that feed single bytes;
// decoders feed whole blocks through update(data, length), which uses a
// folding implementation (ISA-L when built with it, else zlib).
class Crc32 : public QObject
{
    Q_OBJECT
public:
    Crc32() { reset(); }

    void reset() { m_register = 0xFFFFFFFFull; }
    void update(unsigned char b) { m_register = (m_register >> 8) ^ s_table[(m_register ^ b) & 0xFF]; }
    void update(const void* data, size_t length)
    {
        m_register = compute(static_cast<quint32>(m_register ^ 0xFFFFFFFFull), data, length) ^ 0xFFFFFFFFull;
    }
    quint64 value() const { return m_register ^ 0xFFFFFFFFull; }
    // Goes on over length bytes whose own CRC-32 is crc, without reading them.
    void append(quint32 crc, size_t length)
    {
        m_register = combine(static_cast<quint32>(value()), crc, length) ^ 0xFFFFFFFFull;
    }

    // Continues a finished CRC value over more bytes: compute(0, d, n) is
    // the CRC-32 of d, compute(compute(0, a, n), b, m) that of a followed by b.
    static quint32 compute(quint32 crc, const void* data, size_t length);
    // The CRC-32 of a followed by b, from the CRC-32 of each and b's length.
    static quint32 combine(quint32 first, quint32 second, size_t secondLength);

private:
    static const quint64 s_table[256];
    quint64 m_register;
};
