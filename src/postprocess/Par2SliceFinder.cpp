/*
 * Sorts the wanted slices into full ones, indexed by CRC-32 behind a bit filter, and short ones,
 * then searches a buffer for both. The scan tries short slices at the buffer's edges, slides a
 * window along for the full ones, and finally tries short slices directly behind a predecessor,
 * using the offsets recorded by the earlier passes. What has been found is known only through the
 * caller's callbacks, so isFound must turn true once found was called for a slice, or the slice
 * can be reported again.
 */
#include "postprocess/Par2SliceFinder.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "engine/Crc32.h"

namespace {

const int kFilterBits = 20;

}  // namespace

// length must not exceed sliceSize: the padding left is unsigned and would wrap to a huge count.
// With length 100000 and sliceSize 262144, 162144 zeros follow, fed as 65536, 65536 and 31072.
QByteArray Par2SliceFinder::paddedMd5(const uchar* data, quint64 length, quint64 sliceSize)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, data, length);
    static const QByteArray zeros(64 * 1024, '\0');
    for (quint64 left = sliceSize - length; left > 0;) {
        const quint64 n = std::min<quint64>(left, static_cast<quint64>(zeros.size()));
        EVP_DigestUpdate(ctx, zeros.constData(), n);
        left -= n;
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, out, &size);
    EVP_MD_CTX_free(ctx);
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(size));
}

quint32 Par2SliceFinder::paddedCrc(const uchar* data, quint64 length, quint64 sliceSize)
{
    quint32 crc = Crc32::compute(0, data, length);
    static const QByteArray zeros(64 * 1024, '\0');
    for (quint64 left = sliceSize - length; left > 0;) {
        const quint64 n = std::min<quint64>(left, static_cast<quint64>(zeros.size()));
        crc = Crc32::compute(crc, zeros.constData(), n);
        left -= n;
    }
    return crc;
}

Par2SliceFinder::Par2SliceFinder(quint64 sliceSize, const QVector<Wanted>& wanted)
    : m_sliceSize(sliceSize), m_wanted(wanted), m_filter((1 << kFilterBits) / 64, 0)
{
    // One table step appends a byte to the complemented CRC, so this must be the same CRC-32 that
    // Crc32::compute yields.
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        m_table[n] = c;
    }
    // What a byte leaving the window took part in: the CRC of a window is
    // that of the window one byte longer with this term for its first byte
    // taken out (CRC(a|b) = shift(CRC(a), |b|) ^ CRC(b)).
    for (quint32 n = 0; n < 256; ++n) {
        const unsigned char b = static_cast<unsigned char>(n);
        const uLong one = crc32(0, &b, 1);
        // Combining with a second CRC of 0 leaves just the shifted term; the shift is sliceSize
        // because that many bytes follow the leaving byte once the new one is in.
        m_out[n] = static_cast<quint32>(crc32_combine(one, 0, static_cast<z_off_t>(sliceSize)));
    }
    for (int i = 0; i < m_wanted.size(); ++i) {
        const Wanted& w = m_wanted[i];
        if (w.length == sliceSize) {
            m_fullAll.insert(w.crc32, i);
            // The low 20 bits pick the bit: CRC 0x12345678 gives 0x45678 = 284280, which is word
            // 4441, bit 56.
            const quint32 bit = w.crc32 & ((1u << kFilterBits) - 1);
            m_filter[bit / 64] |= quint64(1) << (bit % 64);
        } else {
            m_short << i;
            if (w.previous >= 0)
                m_byPrevious.insert(w.previous, i);
        }
    }
}

bool Par2SliceFinder::matches(const uchar* data, quint64 length, const Wanted& wanted) const
{
    // The cheaper tests come first, so the MD5 is computed only when length and CRC agree.
    return length == wanted.length && paddedCrc(data, length, m_sliceSize) == wanted.crc32 &&
           paddedMd5(data, length, m_sliceSize) == wanted.md5;
}

void Par2SliceFinder::scan(const uchar* data, qint64 size, const IsFound& isFound, const Found& found,
                           const std::atomic<bool>* stop) const
{
    const qint64 window = static_cast<qint64>(m_sliceSize);
    QHash<int, qint64> foundAt;  // caller's slice number -> offset, for the short slices after them
    auto take = [&](int index, qint64 offset) {
        const Wanted& w = m_wanted[index];
        if (isFound(w.slice))
            return false;
        found(w.slice, offset);
        foundAt.insert(w.slice, offset);
        return true;
    };
    // A short slice on its own: a file smaller than a slice, or the last
    // bytes of this one.
    for (int index : m_short) {
        const Wanted& w = m_wanted[index];
        if (static_cast<qint64>(w.length) > size)
            continue;
        if (w.previous < 0 && matches(data, w.length, w))
            take(index, 0);
        else if (matches(data + size - w.length, w.length, w))
            take(index, size - static_cast<qint64>(w.length));
    }
    if (size >= window && !m_fullAll.isEmpty()) {
        qint64 pos = 0;
        // Kept complemented, the form the table step works on; it is complemented back for each
        // lookup.
        quint32 reg = ~Crc32::compute(0, data, static_cast<size_t>(window));
        for (;;) {
            const quint32 crc = ~reg;
            const quint32 bit = crc & ((1u << kFilterBits) - 1);
            bool jumped = false;
            // A clear bit rules out every full slice, which spares most positions the hash lookup;
            // a set bit may still be a chance match.
            if (m_filter[bit / 64] & (quint64(1) << (bit % 64))) {
                auto it = m_fullAll.constFind(crc);
                for (; it != m_fullAll.constEnd() && it.key() == crc; ++it) {
                    const Wanted& w = m_wanted[it.value()];
                    if (isFound(w.slice) || paddedMd5(data + pos, m_sliceSize, m_sliceSize) != w.md5)
                        continue;
                    take(it.value(), pos);
                    jumped = true;
                    break;
                }
            }
            if (jumped) {
                // The window moves past the whole match, and its CRC is computed afresh since
                // rolling advances a single byte. With slice size 4 and 10 bytes, a match at 0
                // leads to 4, then positions 5 and 6 are rolled to.
                pos += window;
                if (pos + window > size)
                    break;
                reg = ~Crc32::compute(0, data + pos, static_cast<size_t>(window));
                if (stop && stop->load())
                    return;
                continue;
            }
            // Rolling reads the byte just after the window, so a window ending at the end of the
            // data is the last one.
            if (pos + window >= size)
                break;
            const uchar in = data[pos + window];
            const uchar out = data[pos];
            reg = ((reg >> 8) ^ m_table[(reg ^ in) & 0xff]) ^ m_out[out];
            ++pos;
            if ((pos & 0xFFFFF) == 0 && stop && stop->load())
                return;
        }
    }
    // A file's short last slice right after the slice before it.
    for (auto it = m_byPrevious.constBegin(); it != m_byPrevious.constEnd(); ++it) {
        // Holds this call's finds only: a predecessor located in another scan gives no offset
        // here.
        const auto before = foundAt.constFind(it.key());
        if (before == foundAt.constEnd())
            continue;
        const Wanted& w = m_wanted[it.value()];
        const qint64 at = before.value() + window;
        if (at + static_cast<qint64>(w.length) <= size && matches(data + at, w.length, w))
            take(it.value(), at);
    }
}
