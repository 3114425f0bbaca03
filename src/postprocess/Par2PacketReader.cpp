/*
 * Scans a byte range for PAR 2.0 packets, checks their MD5 and merges what they hold into a
 * Par2Set. All entry points end in parseInto: parse and readFile give it bytes in memory,
 * readVolume a mapped file. parseInto collects the sound packets, settles from a main packet which
 * set is read, then reads that set's packets. The main packet has to come first because its slice
 * size is needed to check recovery slices. Several calls may add to one Par2Set, and the set id
 * and main packet found by one steer the next.
 */
#include "postprocess/Par2PacketReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QVector>

#include <openssl/evp.h>

#include <cstring>

namespace {

const char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
const int kHeaderSize = 64;
const int kIdSize = 16;

const QByteArray kMainType("PAR 2.0\0Main\0\0\0\0", 16);
const QByteArray kFileDescType("PAR 2.0\0FileDesc", 16);
const QByteArray kSliceChecksumType("PAR 2.0\0IFSC\0\0\0\0", 16);
const QByteArray kRecoverySliceType("PAR 2.0\0RecvSlic", 16);

// Builds the number from the highest byte down, whatever the host's byte order: bytes 44 04 (hex)
// and six zeros give 0x0444, which is 1092. The unsigned cast stops bytes above 127 from spreading
// their sign bit.
quint64 readLe64(const char* p)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

quint32 readLe32(const char* p)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

struct Packet
{
    qint64 offset = 0;
    qint64 length = 0;
    QByteArray setId;
    QByteArray type;
};

const char* findMagic(const char* from, const char* end)
{
    // memchr jumps from one P to the next, so only possible starts are compared. Fewer than eight
    // bytes cannot hold the magic, and stopping there keeps memcmp inside the range.
    while (end - from >= static_cast<qint64>(sizeof kMagic)) {
        const void* hit = std::memchr(from, 'P', static_cast<size_t>(end - from));
        if (!hit)
            return nullptr;
        const char* at = static_cast<const char*>(hit);
        if (end - at < static_cast<qint64>(sizeof kMagic))
            return nullptr;
        if (std::memcmp(at, kMagic, sizeof kMagic) == 0)
            return at;
        from = at + 1;
    }
    return nullptr;
}

// Every packet whose length is plausible and whose MD5 matches, in file order.
QVector<Packet> soundPackets(const char* base, qint64 size, int* damaged)
{
    QVector<Packet> packets;
    qint64 pos = 0;
    // The subtraction is signed: a range shorter than a header gives a negative limit and the loop
    // does not run.
    while (pos <= size - kHeaderSize) {
        const char* hit = findMagic(base + pos, base + size);
        if (!hit)
            break;
        const qint64 at = hit - base;
        if (at > size - kHeaderSize)
            break;
        const quint64 length = readLe64(base + at + 8);
        // The length counts the header too and is a multiple of 4. It is compared while still
        // unsigned, so a value too big for qint64 is refused before the cast below.
        if (length < static_cast<quint64>(kHeaderSize) || length % 4 != 0 ||
            length > static_cast<quint64>(size - at)) {
            ++*damaged;
            // A bad length cannot tell where the next packet starts, so the search resumes one
            // byte on.
            pos = at + 1;
            continue;
        }
        const qint64 len = static_cast<qint64>(length);
        unsigned char md5[EVP_MAX_MD_SIZE];
        unsigned int md5Size = 0;
        // The digest covers the packet from the set id at byte 32 to its end; the magic, length
        // and digest in front are left out.
        if (!EVP_Digest(base + at + 32, static_cast<size_t>(len - 32), md5, &md5Size, EVP_md5(), nullptr) ||
            std::memcmp(md5, base + at + 16, kIdSize) != 0) {
            ++*damaged;
            pos = at + 1;
            continue;
        }
        Packet p;
        p.offset = at;
        p.length = len;
        p.setId = QByteArray(base + at + 32, kIdSize);
        p.type = QByteArray(base + at + 48, kIdSize);
        packets << p;
        // A sound packet is stepped over whole, so magic bytes inside its body are not taken for a
        // packet.
        pos = at + len;
    }
    return packets;
}

// The main packet's body names the set: its MD5 is the set id.
bool readMain(const QByteArray& body, const QByteArray& setId, Par2Set* set)
{
    // Eight bytes of slice size, four of recovery file count, then 16 per file id: a 44-byte body
    // lists (44 - 12) / 16 = 2 files. set is changed only once all checks have passed.
    if (body.size() < 12 || (body.size() - 12) % kIdSize != 0)
        return false;
    if (QCryptographicHash::hash(body, QCryptographicHash::Md5) != setId)
        return false;
    const quint64 sliceSize = readLe64(body.constData());
    const quint32 recoveryCount = readLe32(body.constData() + 8);
    const int ids = (body.size() - 12) / kIdSize;
    if (sliceSize == 0 || sliceSize % 4 != 0 || sliceSize > Par2PacketReader::kMaxSliceSize ||
        recoveryCount > static_cast<quint32>(ids))
        return false;
    set->sliceSize = sliceSize;
    for (int i = 0; i < ids; ++i) {
        const QByteArray id = body.mid(12 + i * kIdSize, kIdSize);
        if (static_cast<quint32>(i) < recoveryCount)
            set->recoveryFileIds << id;
        else
            set->otherFileIds << id;
    }
    set->hasMain = true;
    return true;
}

bool readFileDescription(const QByteArray& body, Par2Set* set)
{
    if (body.size() < 56)
        return false;
    const QByteArray id = body.left(kIdSize);
    // Creates the entry when the checksum packet has not come yet; both packets fill the same
    // entry in either order.
    Par2FileDescription& file = set->files[id];
    if (file.hasDescription)
        return true;  // index and volumes repeat the same packets
    file.fileId = id;
    file.md5 = body.mid(16, kIdSize);
    file.md5First = body.mid(32, kIdSize);
    file.length = readLe64(body.constData() + 48);
    QByteArray name = body.mid(56);
    while (name.endsWith('\0'))
        name.chop(1);
    file.name = name;
    file.hasDescription = true;
    return true;
}

bool readSliceChecksums(const QByteArray& body, Par2Set* set)
{
    // A 16-byte file id, then 20 bytes a slice, MD5 before CRC-32: a 56-byte body holds two
    // slices.
    if (body.size() < kIdSize || (body.size() - kIdSize) % 20 != 0)
        return false;
    const QByteArray id = body.left(kIdSize);
    Par2FileDescription& file = set->files[id];
    if (file.hasSlices)
        return true;
    file.fileId = id;
    const int count = (body.size() - kIdSize) / 20;
    file.slices.resize(count);
    for (int i = 0; i < count; ++i) {
        const char* p = body.constData() + kIdSize + i * 20;
        file.slices[i].md5 = Par2Md5(p);
        file.slices[i].crc32 = readLe32(p + kIdSize);
    }
    file.hasSlices = true;
    return true;
}

}  // namespace

Par2Set Par2PacketReader::parse(const QByteArray& data)
{
    Par2Set set;
    parseInto(data.constData(), data.size(), 0, &set);
    return set;
}

void Par2PacketReader::parseInto(const char* data, qint64 size, int volume, Par2Set* set)
{
    int damaged = 0;
    const QVector<Packet> packets = soundPackets(data, size, &damaged);
    // Wraps the body without copying it, so the result is valid only while data is. The int cast
    // holds because both passes compare the length with kMaxIndexBytes first.
    auto body = [data](const Packet& p) {
        return QByteArray::fromRawData(data + p.offset + kHeaderSize,
                                       static_cast<int>(p.length - kHeaderSize));
    };

    for (const Packet& p : packets) {
        if (set->hasMain)
            break;
        if (p.type != kMainType || (!set->setId.isEmpty() && p.setId != set->setId))
            continue;
        Par2Set candidate;
        if (p.length - kHeaderSize <= kMaxIndexBytes && readMain(body(p), p.setId, &candidate)) {
            set->setId = p.setId;
            set->sliceSize = candidate.sliceSize;
            set->recoveryFileIds = candidate.recoveryFileIds;
            set->otherFileIds = candidate.otherFileIds;
            set->hasMain = true;
            break;
        }
        ++damaged;
    }
    // A file whose main packet was lost still says which set it is of:
    // only that set's main packet may complete it.
    if (!set->hasMain && set->setId.isEmpty() && !packets.isEmpty())
        set->setId = packets.first().setId;

    int skipped = 0;
    for (const Packet& p : packets) {
        // Without a main packet no contents are read and all packets count as skipped; the caller
        // has to pass the same data again once the main packet is known.
        if (!set->hasMain || p.setId != set->setId) {
            ++skipped;
            continue;
        }
        bool sound = true;
        if (p.type == kMainType)
            continue;
        // Exponent and data must fill the body exactly: with slices of 1000 bytes the body is 1004
        // long and the packet 1068.
        if (p.type == kRecoverySliceType) {
            // Its data is read where it stands; only the exponent is kept.
            if (static_cast<quint64>(p.length - kHeaderSize) != 4 + set->sliceSize) {
                sound = false;
            } else {
                Par2RecoverySlice slice;
                slice.exponent = readLe32(data + p.offset + kHeaderSize);
                slice.volume = volume;
                slice.offset = p.offset + kHeaderSize + 4;
                set->recoverySlices << slice;
            }
        } else if (p.length - kHeaderSize > kMaxIndexBytes) {
            ++skipped;
        } else if (p.type == kFileDescType) {
            sound = readFileDescription(body(p), set);
        } else if (p.type == kSliceChecksumType) {
            sound = readSliceChecksums(body(p), set);
        } else {
            ++skipped;  // creator and packets of later versions
        }
        if (!sound)
            ++damaged;
    }
    set->damagedPackets += damaged;
    set->skippedPackets += skipped;
}

bool Par2PacketReader::readFile(const QString& path, Par2Set* set, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    if (f.size() > kMaxIndexBytes) {
        *error = QStringLiteral("too large for an index file");
        return false;
    }
    const QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError || data.size() != f.size()) {
        *error = f.errorString();
        return false;
    }
    *set = parse(data);
    return true;
}

bool Par2PacketReader::readVolume(const QString& path, int volume, Par2Set* set, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    // An empty file cannot be mapped and adds nothing, which is no error.
    if (f.size() == 0)
        return true;
    // Volumes can be large: mapped, their recovery data is only read to
    // check its packet's MD5 and stays out of the heap.
    uchar* map = f.map(0, f.size());
    if (!map) {
        *error = f.errorString();
        return false;
    }
    parseInto(reinterpret_cast<const char*>(map), f.size(), volume, set);
    f.unmap(map);
    return true;
}
