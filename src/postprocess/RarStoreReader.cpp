/*
 * Walks the header blocks of a RAR 5 volume and lists the byte range that each file entry occupies
 * in it. read checks the signature, then takes one block after another: its size and CRC first,
 * its fields next, and a jump over its data to the following block. File blocks go through
 * readFileHeader, which leaves the extra area to readFileExtra and its time record to
 * readTimeRecord. These helpers return an empty text to go on; any other text ends the walk and
 * reaches the caller as the reason. Success comes at an end-of-archive block.
 */
#include "postprocess/RarStoreReader.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Crc32.h"

namespace {

// The two signatures part at the seventh byte, so read may test them in either order.
const unsigned char kSignature5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
const unsigned char kSignature4[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

enum HeaderType : quint64 { Main = 1, File = 2, Service = 3, Encryption = 4, End = 5 };

// Header flags common to every block.
const quint64 kHasExtra = 0x0001;
const quint64 kHasData = 0x0002;
// An unknown block is passed over when it carries this bit and ends the walk when it does not.
const quint64 kSkipIfUnknown = 0x0004;
const quint64 kSplitBefore = 0x0008;
const quint64 kSplitAfter = 0x0010;

// The longest name the format allows, in bytes.
const quint64 kMaxName = 2048;

// A cursor over one header's bytes; every read is checked against its end.
class Fields
{
public:
    // Keeps pointers into the caller's bytes, not a copy: they must outlive the cursor and every
    // pointer that bytes() hands out.
    Fields(const unsigned char* data, size_t size) : p(data), end(data + size) {}

    // Seven bits a byte, lowest group first, the top bit saying that more follow: 0x96 0x01 gives
    // 22 + (1 << 7) = 150. On failure value is left alone, but the cursor has moved.
    bool vint(quint64* value)
    {
        quint64 v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (p >= end)
                return false;
            const unsigned char b = *p++;
            // The tenth byte lands at shift 63, where a single bit still fits; 0x7E picks the six
            // that would be lost.
            if (shift == 63 && (b & 0x7E) != 0)
                return false;  // more than 64 bits
            v |= quint64(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                *value = v;
                return true;
            }
        }
        // Ten bytes, and the last still announced another.
        return false;
    }
    // Lowest byte first, put together by shifts, so neither the machine's byte order nor the
    // alignment of p matters.
    bool u32(quint32* value)
    {
        if (end - p < 4)
            return false;
        *value = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
        p += 4;
        return true;
    }
    bool u64(quint64* value)
    {
        quint32 low, high;
        if (!u32(&low) || !u32(&high))
            return false;
        *value = quint64(high) << 32 | low;
        return true;
    }
    bool bytes(quint64 n, const unsigned char** at)
    {
        // Compares against what is left before moving p, so a huge n cannot carry the pointer past
        // the end. Zero bytes is a valid request.
        if (quint64(end - p) < n)
            return false;
        *at = p;
        p += n;
        return true;
    }
    size_t left() const { return size_t(end - p); }

private:
    const unsigned char* p;
    const unsigned char* end;
};

// 100 ns steps since 1601 to nanoseconds since 1970; what the library gives
// keeps that precision, so this does too.
qint64 fromWindowsTime(quint64 fileTime)
{
    const quint64 unixEpoch = 116444736000000000ULL;
    // An earlier time would wrap in the unsigned subtraction and come out far in the future. One
    // second past the epoch is 10000000 steps, times 100 is 1000000000 ns.
    if (fileTime <= unixEpoch)
        return 0;
    return qint64((fileTime - unixEpoch) * 100);
}

// The time record of a file header: the modification time, when it has one.
QString readTimeRecord(Fields& f, RarStoreReader::Piece* piece)
{
    quint64 flags;
    if (!f.vint(&flags))
        return QStringLiteral("broken time record");
    const bool unixTime = flags & 0x0001;
    // Without a modification time the piece keeps what readFileHeader took from the header itself,
    // if anything.
    if (!(flags & 0x0002))
        return QString();
    if (unixTime) {
        quint32 seconds, nanoseconds = 0;
        if (!f.u32(&seconds))
            return QStringLiteral("broken time record");
        // With nanoseconds, they follow the times present; mtime is first.
        const int times = 1 + ((flags & 0x0004) ? 1 : 0) + ((flags & 0x0008) ? 1 : 0);
        // With all three times present, two more of 4 bytes each follow the one just read, so 8
        // bytes are skipped; with mtime alone, none.
        if (flags & 0x0010) {
            const unsigned char* skipped;
            if (!f.bytes(quint64(times - 1) * 4, &skipped) || !f.u32(&nanoseconds))
                return QStringLiteral("broken time record");
            if (nanoseconds >= 1000000000u)
                nanoseconds = 0;
        }
        piece->hasMtime = true;
        // Widened before multiplying, as the product does not fit 32 bits. The division cuts to
        // 100 ns steps: 123456789 becomes 123456700.
        piece->mtimeNs = qint64(seconds) * 1000000000 + (nanoseconds / 100) * 100;
        return QString();
    }
    quint64 fileTime;
    if (!f.u64(&fileTime))
        return QStringLiteral("broken time record");
    piece->hasMtime = true;
    piece->mtimeNs = fromWindowsTime(fileTime);
    return QString();
}

// The extra area of a file header: refuses what cannot be unpacked by a copy.
QString readFileExtra(Fields f, RarStoreReader::Piece* piece)
{
    while (f.left() > 0) {
        quint64 size, type;
        // The size counts the type too, so a record of zero bytes cannot exist. As the size is
        // checked against what is left here, the bytes() call below cannot fail.
        if (!f.vint(&size) || size == 0 || size > f.left())
            return QStringLiteral("broken extra record");
        const unsigned char* record;
        f.bytes(size, &record);
        // A cursor of its own keeps a short record from reading into the next one; bytes it leaves
        // unread are ignored.
        Fields r(record, size_t(size));
        if (!r.vint(&type))
            return QStringLiteral("broken extra record");
        switch (type) {
        case 0x01:
            return QStringLiteral("encrypted entry");
        case 0x02:
            return QStringLiteral("entry checked by a hash other than CRC-32");
        case 0x03: {
            const QString error = readTimeRecord(r, piece);
            if (!error.isEmpty())
                return error;
            break;
        }
        case 0x05:
            return QStringLiteral("link");
        default:
            break;  // version, owner and the like change no byte of the entry
        }
    }
    return QString();
}

// Expects f just behind the block's common fields and reads in stored order, the optional time and
// CRC included. The caller fills in dataOffset and size, which depend on the block's position.
QString readFileHeader(Fields& f, quint64 extraSize, quint64 headerFlags, RarStoreReader::Piece* piece)
{
    quint64 fileFlags, unpacked, attributes, compression, host, nameSize;
    quint32 mtime = 0, crc = 0;
    if (!f.vint(&fileFlags) || !f.vint(&unpacked) || !f.vint(&attributes))
        return QStringLiteral("broken file header");
    if ((fileFlags & 0x0002) && !f.u32(&mtime))
        return QStringLiteral("broken file header");
    if ((fileFlags & 0x0004) && !f.u32(&crc))
        return QStringLiteral("broken file header");
    if (!f.vint(&compression) || !f.vint(&host) || !f.vint(&nameSize))
        return QStringLiteral("broken file header");
    const unsigned char* name;
    if (nameSize == 0 || nameSize > kMaxName || !f.bytes(nameSize, &name))
        return QStringLiteral("broken file name");
    // Only the extra area may remain after the name; otherwise readFileExtra would start at the
    // wrong byte.
    if (extraSize != f.left())
        return QStringLiteral("broken file header");
    if (fileFlags & 0x0008)
        return QStringLiteral("entry of unknown size");
    if (compression & 0x0040)
        return QStringLiteral("solid entry");
    // Bits 7 to 9 hold the method, 0 for stored: a value of 0x0180 gives 3 and is refused.
    if (((compression >> 7) & 7) != 0)
        return QStringLiteral("compressed entry");
    if (host > 1)
        return QStringLiteral("unknown host system");
    const QByteArray rawName(reinterpret_cast<const char*>(name), int(nameSize));
    // A path handed to the system ends at the first NUL, so the file made would not bear the name
    // listed.
    if (rawName.contains('\0'))
        return QStringLiteral("broken file name");
    piece->name = QString::fromUtf8(rawName);
    piece->directory = fileFlags & 0x0001;
    piece->unpackedSize = unpacked;
    piece->splitBefore = headerFlags & kSplitBefore;
    piece->splitAfter = headerFlags & kSplitAfter;
    piece->hasCrc = fileFlags & 0x0004;
    piece->crc = crc;
    piece->unixHost = host == 1;
    piece->attributes = quint32(attributes);
    // Whole seconds for now; a time record in the extra area, read last, replaces them.
    if (fileFlags & 0x0002) {
        piece->hasMtime = true;
        piece->mtimeNs = qint64(mtime) * 1000000000;
    }
    // The top four mode bits give the file type: 0xA1FF masks to 0xA000, a symbolic link, while
    // 0x81A4 masks to 0x8000, a regular file.
    if (piece->unixHost && (attributes & 0xF000) == 0xA000)
        return QStringLiteral("link");
    if (!piece->unixHost && (attributes & 0x400))
        return QStringLiteral("link");  // a reparse point
    return readFileExtra(f, piece);
}

}  // namespace

QString RarStoreReader::read(const ReadAt& read, quint64 fileSize, Volume* volume)
{
    *volume = Volume();
    unsigned char signature[8];
    if (fileSize < sizeof(signature) || !read(0, signature, sizeof(signature)))
        return QStringLiteral("too short for a RAR volume");
    if (memcmp(signature, kSignature4, sizeof(kSignature4)) == 0)
        return QStringLiteral("RAR 4 format");
    if (memcmp(signature, kSignature5, sizeof(kSignature5)) != 0)
        return QStringLiteral("not a RAR volume");

    // Reused by each block, so a Fields over it is good for one pass only; what a piece keeps is
    // copied out.
    QByteArray header;
    quint64 at = sizeof(signature);
    bool sawMain = false;
    // Every block moves at forward by its header at least, so the walk ends;
    // the count bounds the reads a volume of tiny headers costs.
    for (int headers = 0;; ++headers) {
        if (headers > kMaxHeaders)
            return QStringLiteral("too many headers");
        // CRC-32, then the header's size as a variable-length number.
        unsigned char start[4 + 10];
        // Up to 14 bytes are read at once, fewer near the end of the volume. Five is the least a
        // block can start with: the CRC and one size byte.
        const quint64 startSize = qMin<quint64>(sizeof(start), fileSize - at);
        if (fileSize - at < 5 || !read(at, start, size_t(startSize)))
            return QStringLiteral("truncated volume: no end of archive");
        Fields lead(start + 4, size_t(startSize - 4));
        quint64 size;
        // The upper bound also keeps the sum for headerEnd from wrapping and the buffer size
        // within an int.
        if (!lead.vint(&size) || size == 0 || size > kMaxHeaderSize)
            return QStringLiteral("broken header size");
        // How many bytes the size itself took: with 14 read and 8 left over, 14 - 4 - 8 = 2. A
        // block at 8 with size 150 then ends at 8 + 4 + 2 + 150 = 164.
        const quint64 sizeBytes = startSize - 4 - lead.left();
        const quint64 headerEnd = at + 4 + sizeBytes + size;
        if (headerEnd > fileSize)
            return QStringLiteral("header past the end of the volume");
        header.resize(int(sizeBytes + size));
        // Starts at the size field, since the CRC covers that as well; the field cursor below
        // steps over it again.
        if (!read(at + 4, header.data(), size_t(header.size())))
            return QStringLiteral("cannot read a header");
        const quint32 wantCrc = quint32(start[0]) | quint32(start[1]) << 8 | quint32(start[2]) << 16 |
                                quint32(start[3]) << 24;
        if (Crc32::compute(0, header.constData(), size_t(header.size())) != wantCrc)
            return QStringLiteral("header CRC mismatch");

        Fields f(reinterpret_cast<const unsigned char*>(header.constData()) + sizeBytes, size_t(size));
        quint64 type, flags, extraSize = 0, dataSize = 0;
        if (!f.vint(&type) || !f.vint(&flags))
            return QStringLiteral("broken header");
        if ((flags & kHasExtra) && !f.vint(&extraSize))
            return QStringLiteral("broken header");
        if ((flags & kHasData) && !f.vint(&dataSize))
            return QStringLiteral("broken header");
        if (extraSize > f.left())
            return QStringLiteral("broken header");
        // Written as a subtraction because headerEnd + dataSize could wrap. It also keeps at
        // within fileSize for the next pass.
        if (dataSize > fileSize - headerEnd)
            return QStringLiteral("data past the end of the volume");
        if (!sawMain && type != Main)
            return type == Encryption ? QStringLiteral("encrypted headers")
                                      : QStringLiteral("no main header");

        switch (type) {
        case Main: {
            if (sawMain)
                return QStringLiteral("second main header");
            sawMain = true;
            quint64 archiveFlags;
            if (!f.vint(&archiveFlags))
                return QStringLiteral("broken main header");
            if (archiveFlags & 0x0004)
                return QStringLiteral("solid archive");
            volume->multiVolume = archiveFlags & 0x0001;
            // Without this flag number stays 0 and numbered false, which tells an absent number
            // from a stored one.
            if (archiveFlags & 0x0002) {
                if (!f.vint(&volume->number))
                    return QStringLiteral("broken main header");
                volume->numbered = true;
            }
            break;
        }
        case File: {
            if (volume->pieces.size() >= kMaxPieces)
                return QStringLiteral("too many entries");
            Piece piece;
            const QString error = readFileHeader(f, extraSize, flags, &piece);
            if (!error.isEmpty())
                return error;
            piece.dataOffset = headerEnd;
            piece.size = dataSize;
            if (piece.directory && (dataSize != 0 || piece.splitBefore || piece.splitAfter))
                return QStringLiteral("broken folder entry");
            // A 700-byte entry split as 300 and 400 passes in both volumes, but a 300-byte piece
            // with no split flag does not. Whether the pieces add up cannot be told from one
            // volume.
            if (piece.size > piece.unpackedSize ||
                (!piece.splitBefore && !piece.splitAfter && piece.size != piece.unpackedSize))
                return QStringLiteral("entry sizes do not match");
            volume->pieces << piece;
            break;
        }
        case Service:
            break;  // comments, quick-open data, ACLs: never part of an entry's bytes
        case End: {
            quint64 endFlags;
            if (!f.vint(&endFlags))
                return QStringLiteral("broken end of archive");
            // The bit says that another volume follows, which an archive outside a set cannot
            // claim.
            volume->last = !(endFlags & 0x0001);
            if (!volume->multiVolume && !volume->last)
                return QStringLiteral("broken end of archive");
            return QString();
        }
        // Reached when such a block comes after the main header; one in first place is caught
        // above.
        case Encryption:
            return QStringLiteral("encrypted headers");
        default:
            if (!(flags & kSkipIfUnknown))
                return QStringLiteral("unknown header");
            break;
        }
        at = headerEnd + dataSize;
    }
}

QString RarStoreReader::readFile(int fd, Volume* volume)
{
    struct stat st;
    // The size must be a real bound for the checks in read, which st_size gives for a regular
    // file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("cannot read the volume");
    return read(
            [fd](quint64 offset, void* buffer, size_t size) {
                auto* out = static_cast<char*>(buffer);
                while (size > 0) {
                    const ssize_t n = ::pread(fd, out, size, off_t(offset));
                    if (n < 0 && errno == EINTR)
                        continue;
                    // Zero means the file ends before its stated size; failing here keeps a partly
                    // filled buffer from being parsed.
                    if (n <= 0)
                        return false;
                    out += n;
                    offset += quint64(n);
                    size -= size_t(n);
                }
                return true;
            },
            quint64(st.st_size), volume);
}
