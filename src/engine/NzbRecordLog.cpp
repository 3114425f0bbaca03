/*
 * Builds and replays the change log of a record: an 8-byte mark and a 16-byte digest, then entries
 * framed as length, change image and CRC-32. Replay walks the frames from byte 24 and stops at the
 * first one that is incomplete or fails its check, so the changes returned are an unbroken run
 * from the start.
 */
#include "engine/NzbRecordLog.h"

#include "engine/Crc32.h"

namespace {

const char kMagic[8] = {'G', 'W', 'Q', 'L', 'O', 'G', '0', '1'};

void putU32(QByteArray& out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

quint32 getU32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

}  // namespace

QByteArray NzbRecordLog::header(const QByteArray& recordDigest)
{
    QByteArray out(kMagic, sizeof kMagic);
    out += recordDigest.left(kDigestSize);
    return out;
}

// The frame adds 8 bytes: a 10-byte change gives 18, so a log holding only that entry has 42 valid
// bytes. The CRC covers the image, not the length.
QByteArray NzbRecordLog::entry(const QByteArray& change)
{
    QByteArray out;
    out.reserve(change.size() + 8);
    putU32(out, quint32(change.size()));
    out += change;
    putU32(out, Crc32::compute(0, change.constData(), size_t(change.size())));
    return out;
}

bool NzbRecordLog::names(const QByteArray& logStart, const QByteArray& recordDigest)
{
    return logStart.size() >= kHeaderSize && recordDigest.size() == kDigestSize &&
           QByteArray::fromRawData(logStart.constData() + 8, kDigestSize) == recordDigest;
}

NzbRecordLog::Replay NzbRecordLog::read(const QByteArray& log, const QByteArray& recordDigest)
{
    Replay replay;
    if (log.size() < kHeaderSize || recordDigest.size() != kDigestSize)
        return replay;
    if (!names(log, recordDigest)) {
        // With our mark it follows an older record, which took it in.
        replay.damaged = !log.startsWith(QByteArray(kMagic, 8));
        return replay;
    }
    replay.belongs = true;
    qint64 at = kHeaderSize;
    const qint64 size = log.size();
    while (size - at >= 8) {
        const quint32 length = getU32(log.constData() + at);
        // A length beyond the bytes left ends the replay as cut short, not damaged. Compared in 64
        // bits, a huge length can't turn negative.
        if (qint64(length) > size - at - 8)
            break;
        const char* data = log.constData() + at + 4;
        if (getU32(data + length) != Crc32::compute(0, data, length)) {
            replay.damaged = true;
            break;
        }
        replay.changes.append(QByteArray(data, int(length)));
        at += 8 + qint64(length);
    }
    replay.validBytes = at;
    replay.cutShort = at < size;
    return replay;
}
