#include "postprocess/Par2PacketReader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QVector>

#include <cstring>

namespace {

const char kMagic[8] = {'P', 'A', 'R', '2', '\0', 'P', 'K', 'T'};
const int kHeaderSize = 64;
const int kIdSize = 16;

const QByteArray kMainType("PAR 2.0\0Main\0\0\0\0", 16);
const QByteArray kFileDescType("PAR 2.0\0FileDesc", 16);
const QByteArray kSliceChecksumType("PAR 2.0\0IFSC\0\0\0\0", 16);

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
    int offset = 0;
    int length = 0;
    QByteArray setId;
    QByteArray type;
};

// Every packet whose length is plausible and whose MD5 matches, in file order.
QVector<Packet> soundPackets(const QByteArray& data, int* damaged)
{
    QVector<Packet> packets;
    const char* base = data.constData();
    const int size = data.size();
    int pos = 0;
    while (pos <= size - kHeaderSize) {
        const int at = data.indexOf(QByteArray::fromRawData(kMagic, sizeof kMagic), pos);
        if (at < 0 || at > size - kHeaderSize)
            break;
        const quint64 length = readLe64(base + at + 8);
        if (length < static_cast<quint64>(kHeaderSize) || length % 4 != 0 ||
            length > static_cast<quint64>(size - at)) {
            ++*damaged;
            pos = at + 1;
            continue;
        }
        const int len = static_cast<int>(length);
        const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromRawData(base + at + 32, len - 32),
                                                        QCryptographicHash::Md5);
        if (std::memcmp(md5.constData(), base + at + 16, kIdSize) != 0) {
            ++*damaged;
            pos = at + 1;
            continue;
        }
        Packet p;
        p.offset = at;
        p.length = len;
        p.setId = data.mid(at + 32, kIdSize);
        p.type = data.mid(at + 48, kIdSize);
        packets << p;
        pos = at + len;
    }
    return packets;
}

// The main packet's body names the set: its MD5 is the set id.
bool readMain(const QByteArray& body, const QByteArray& setId, Par2Set* set)
{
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
        file.slices[i].md5 = QByteArray(p, kIdSize);
        file.slices[i].crc32 = readLe32(p + kIdSize);
    }
    file.hasSlices = true;
    return true;
}

}  // namespace

Par2Set Par2PacketReader::parse(const QByteArray& data)
{
    Par2Set set;
    int damaged = 0;
    const QVector<Packet> packets = soundPackets(data, &damaged);

    for (const Packet& p : packets) {
        if (p.type != kMainType)
            continue;
        const QByteArray body = data.mid(p.offset + kHeaderSize, p.length - kHeaderSize);
        Par2Set candidate;
        if (readMain(body, p.setId, &candidate)) {
            set.setId = p.setId;
            set.sliceSize = candidate.sliceSize;
            set.recoveryFileIds = candidate.recoveryFileIds;
            set.otherFileIds = candidate.otherFileIds;
            set.hasMain = true;
            break;
        }
        ++damaged;
    }

    int skipped = 0;
    for (const Packet& p : packets) {
        if (!set.hasMain || p.setId != set.setId) {
            ++skipped;
            continue;
        }
        const QByteArray body = data.mid(p.offset + kHeaderSize, p.length - kHeaderSize);
        bool sound = true;
        if (p.type == kMainType)
            continue;
        if (p.type == kFileDescType)
            sound = readFileDescription(body, &set);
        else if (p.type == kSliceChecksumType)
            sound = readSliceChecksums(body, &set);
        else
            ++skipped;
        if (!sound)
            ++damaged;
    }
    set.damagedPackets = damaged;
    set.skippedPackets = skipped;
    return set;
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
