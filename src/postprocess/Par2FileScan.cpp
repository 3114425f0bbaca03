#include "postprocess/Par2FileScan.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "engine/Crc32.h"
#include "postprocess/Par2PacketReader.h"

namespace {

const qint64 kReadBlock = 1024 * 1024;

class Md5
{
public:
    Md5() : ctx(EVP_MD_CTX_new()) { reset(); }
    ~Md5() { EVP_MD_CTX_free(ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void reset() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    void update(const char* data, size_t size) { EVP_DigestUpdate(ctx, data, size); }
    QByteArray take()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx, out, &size);
        reset();
        return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(size));
    }

private:
    EVP_MD_CTX* ctx;
};

// Feeds a file's bytes in order and keeps every checksum asked for.
class Scanner
{
public:
    Scanner(quint64 sliceSize, bool whole) : sliceSize(sliceSize), whole(whole) {}

    void feed(const char* data, qint64 size)
    {
        if (result.length < Par2FileScan::kFirstBytes) {
            const qint64 n = std::min<qint64>(size, Par2FileScan::kFirstBytes - result.length);
            first.update(data, static_cast<size_t>(n));
        }
        result.length += static_cast<quint64>(size);
        if (whole)
            all.update(data, static_cast<size_t>(size));
        while (sliceSize && size > 0) {
            const qint64 n =
                    static_cast<qint64>(std::min<quint64>(static_cast<quint64>(size), sliceSize - filled));
            slice.update(data, static_cast<size_t>(n));
            crc = Crc32::compute(crc, data, static_cast<size_t>(n));
            filled += static_cast<quint64>(n);
            data += n;
            size -= n;
            if (filled == sliceSize)
                endSlice();
        }
    }

    Par2FileScan finish()
    {
        if (sliceSize && filled > 0) {
            // The last slice counts as padded with zeros.
            static const QByteArray zeros(static_cast<int>(kReadBlock), '\0');
            while (filled < sliceSize) {
                const quint64 n = std::min<quint64>(sliceSize - filled, static_cast<quint64>(zeros.size()));
                slice.update(zeros.constData(), n);
                crc = Crc32::compute(crc, zeros.constData(), n);
                filled += n;
            }
            endSlice();
        }
        result.md5First = first.take();
        if (whole)
            result.md5 = all.take();
        result.sliceSize = sliceSize;
        return result;
    }

private:
    void endSlice()
    {
        Par2SliceChecksum c;
        c.md5 = slice.take();
        c.crc32 = crc;
        result.slices << c;
        crc = 0;
        filled = 0;
    }

    quint64 sliceSize;
    bool whole;
    Md5 first, all, slice;
    quint32 crc = 0;
    quint64 filled = 0;
    Par2FileScan result;
};

bool scanFile(const QString& path, quint64 sliceSize, bool whole, qint64 limit, Par2FileScan* out,
              QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = f.errorString();
        return false;
    }
    Scanner scanner(sliceSize, whole);
    std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    qint64 done = 0;
    while (limit < 0 || done < limit) {
        const qint64 want = limit < 0 ? kReadBlock : std::min(kReadBlock, limit - done);
        const qint64 got = f.read(buffer.get(), want);
        if (got < 0) {
            *error = f.errorString();
            return false;
        }
        if (got == 0)
            break;
        scanner.feed(buffer.get(), got);
        done += got;
    }
    *out = scanner.finish();
    if (limit >= 0)
        out->length = static_cast<quint64>(f.size());
    return true;
}

}  // namespace

bool Par2FileScan::scanHead(const QString& path, Par2FileScan* scan, QString* error)
{
    return scanFile(path, 0, false, kFirstBytes, scan, error);
}

bool Par2FileScan::scan(const QString& path, quint64 sliceSize, Par2FileScan* scan, QString* error)
{
    if (sliceSize > Par2PacketReader::kMaxSliceSize) {
        *error = QStringLiteral("slice size out of range");
        return false;
    }
    return scanFile(path, sliceSize, sliceSize == 0, -1, scan, error);
}

Par2FileScan Par2FileScan::scanBytes(const QByteArray& data, quint64 sliceSize)
{
    Scanner scanner(std::min(sliceSize, Par2PacketReader::kMaxSliceSize), sliceSize == 0);
    scanner.feed(data.constData(), data.size());
    return scanner.finish();
}
