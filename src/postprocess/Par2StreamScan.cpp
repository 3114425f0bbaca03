#include "postprocess/Par2StreamScan.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <algorithm>

#include "engine/Crc32.h"

namespace {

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

const int kZeroBlock = 1024 * 1024;

}  // namespace

struct Par2StreamScan::Hashes
{
    Hashes(quint64 size, bool all) : sliceSize(size), whole(all) {}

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

Par2StreamScan::Par2StreamScan(quint64 sliceSize, bool whole) : h(new Hashes(sliceSize, whole)) {}

Par2StreamScan::~Par2StreamScan() = default;

quint64 Par2StreamScan::length() const
{
    return h->result.length;
}

quint64 Par2StreamScan::sliceSize() const
{
    return h->sliceSize;
}

void Par2StreamScan::written(quint64 offset, const char* data, qint64 size, const quint32* crc)
{
    if (m_broken || size <= 0)
        return;
    if (offset != h->result.length) {
        m_broken = true;
        return;
    }
    feed(data, size, crc);
}

void Par2StreamScan::feed(const char* data, qint64 size, const quint32* crc)
{
    if (size <= 0)
        return;
    Par2FileScan& result = h->result;
    if (result.length < Par2FileScan::kFirstBytes) {
        const qint64 n = std::min<qint64>(size, qint64(Par2FileScan::kFirstBytes) - qint64(result.length));
        h->first.update(data, static_cast<size_t>(n));
    }
    result.length += static_cast<quint64>(size);
    if (h->whole)
        h->all.update(data, static_cast<size_t>(size));
    while (h->sliceSize && size > 0) {
        const qint64 n =
                static_cast<qint64>(std::min<quint64>(static_cast<quint64>(size), h->sliceSize - h->filled));
        h->slice.update(data, static_cast<size_t>(n));
        // The bytes' own CRC serves when they all fall in this slice.
        if (crc && n == size)
            h->crc = Crc32::combine(h->crc, *crc, static_cast<size_t>(n));
        else
            h->crc = Crc32::compute(h->crc, data, static_cast<size_t>(n));
        crc = nullptr;
        h->filled += static_cast<quint64>(n);
        data += n;
        size -= n;
        if (h->filled == h->sliceSize)
            h->endSlice();
    }
}

Par2FileScan Par2StreamScan::finish()
{
    if (h->sliceSize && h->filled > 0) {
        // The last slice counts as padded with zeros.
        static const QByteArray zeros(kZeroBlock, '\0');
        while (h->filled < h->sliceSize) {
            const quint64 n = std::min<quint64>(h->sliceSize - h->filled, static_cast<quint64>(zeros.size()));
            h->slice.update(zeros.constData(), n);
            h->crc = Crc32::compute(h->crc, zeros.constData(), n);
            h->filled += n;
        }
        h->endSlice();
    }
    Par2FileScan& result = h->result;
    result.md5First = h->first.take();
    if (h->whole)
        result.md5 = h->all.take();
    result.sliceSize = h->sliceSize;
    return result;
}
