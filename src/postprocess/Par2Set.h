#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <cstring>

// An MD5 digest kept in place, or none. A set and the scans of its files
// hold one per slice, thousands for every NZB in the queue: as a QByteArray
// each took a heap block of its own, three times the digest's size.
class Par2Md5
{
public:
    static constexpr int kSize = 16;

    Par2Md5() = default;
    // A digest as the hashes give it; anything but 16 bytes is none.
    Par2Md5(const QByteArray& digest)  // NOLINT: digests come as QByteArray
    {
        if (digest.size() == kSize) {
            std::memcpy(m_bytes, digest.constData(), kSize);
            m_set = true;
        }
    }
    explicit Par2Md5(const char* digest)  // 16 bytes
    {
        std::memcpy(m_bytes, digest, kSize);
        m_set = true;
    }

    bool isEmpty() const { return !m_set; }
    int size() const { return m_set ? kSize : 0; }
    QByteArray toByteArray() const
    {
        return m_set ? QByteArray(reinterpret_cast<const char*>(m_bytes), kSize) : QByteArray();
    }

    friend bool operator==(const Par2Md5& a, const Par2Md5& b)
    {
        return a.m_set == b.m_set && (!a.m_set || std::memcmp(a.m_bytes, b.m_bytes, kSize) == 0);
    }
    friend bool operator!=(const Par2Md5& a, const Par2Md5& b) { return !(a == b); }

private:
    unsigned char m_bytes[kSize] = {};
    bool m_set = false;
};
Q_DECLARE_TYPEINFO(Par2Md5, Q_MOVABLE_TYPE);

// The checksums of one slice of an input file: MD5 and CRC-32 of the slice,
// the last slice of a file padded with zero bytes to the slice size.
struct Par2SliceChecksum
{
    Par2Md5 md5;
    quint32 crc32 = 0;
};
Q_DECLARE_TYPEINFO(Par2SliceChecksum, Q_MOVABLE_TYPE);

// A recovery slice packet: its exponent, and where its slice data stands
// (the volume it was read from, as the caller numbered it, and the offset of
// the data in it). Its packet checksum matched.
struct Par2RecoverySlice
{
    quint32 exponent = 0;
    int volume = 0;
    qint64 offset = 0;
};

// One input file of a recovery set as its index describes it.
struct Par2FileDescription
{
    QByteArray fileId;    // 16 bytes
    QByteArray md5;       // of the whole file
    QByteArray md5First;  // of its first 16 KiB (the whole file when shorter)
    quint64 length = 0;
    QByteArray name;  // as stored: bytes, no trailing NULs
    bool hasDescription = false;
    QVector<Par2SliceChecksum> slices;  // empty until the slice checksum packet is read
    bool hasSlices = false;
};

// What the critical packets of a PAR2 2.0 recovery set say: the slice size,
// which files the set protects, and their descriptions and slice checksums.
struct Par2Set
{
    // The most input slices a set protects (the format's limit): a file of
    // more slices than this at a set's slice size is none of its files.
    static constexpr quint64 kMaxSlices = 32768;

    QByteArray setId;  // 16 bytes
    quint64 sliceSize = 0;
    bool hasMain = false;
    QVector<QByteArray> recoveryFileIds;
    QVector<QByteArray> otherFileIds;              // listed, but not protected by recovery data
    QHash<QByteArray, Par2FileDescription> files;  // by file id

    // Recovery slices of this set, in the order found; an exponent may
    // repeat (the same slice in several volumes).
    QVector<Par2RecoverySlice> recoverySlices;

    // Packets whose checksum did not match, and sound packets of a kind not
    // read here (creator, extensions) or of other sets, both skipped.
    int damagedPackets = 0;
    int skippedPackets = 0;

    // Slices a file of length bytes is cut into.
    quint64 sliceCount(quint64 length) const
    {
        return sliceSize == 0 ? 0 : length / sliceSize + (length % sliceSize ? 1 : 0);
    }

    // The main packet and, for every file it protects, a description and
    // slice checksums that agree with the description's length.
    bool isComplete() const
    {
        if (!hasMain || sliceSize == 0)
            return false;
        for (const QByteArray& id : recoveryFileIds) {
            const auto it = files.constFind(id);
            if (it == files.constEnd() || !it->hasDescription || !it->hasSlices)
                return false;
            if (static_cast<quint64>(it->slices.size()) != sliceCount(it->length))
                return false;
        }
        return true;
    }
};
