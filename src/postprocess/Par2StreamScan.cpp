#include "postprocess/Par2StreamScan.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

// Kept for the life of the program: small, fed as often as needed.
const int kZeroBlock = 64 * 1024;

thread_local quint64 hashedHere = 0;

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

    void feed(const char* data, qint64 size, const quint32* crc);

    quint64 sliceSize;
    bool whole;
    Md5 first, all, slice;
    quint32 crc = 0;
    quint64 filled = 0;
    Par2FileScan result;
};

// The bytes waiting for the hashing thread, in blocks it hands back once
// hashed: two blocks bound the memory (512 KiB a file) and still let the
// decoder fill one while the other is hashed; a decoder that gets further
// ahead waits for the hashing to catch up. A block holds two of the
// decoder's 128 KiB pieces, so handing one over costs little.
struct Par2StreamScan::Alongside
{
    static constexpr qint64 kBlock = 256 * 1024;
    static constexpr int kBlocks = 2;

    struct Piece
    {
        qint64 size;
        quint32 crc;
        bool hasCrc;
    };
    struct Block
    {
        std::unique_ptr<char[]> bytes{new char[kBlock]};
        qint64 used = 0;
        std::vector<Piece> pieces;
    };

    explicit Alongside(Hashes* hashes) : h(hashes) {}
    ~Alongside() { stop(true); }

    void put(const char* data, qint64 size, const quint32* crc)
    {
        if (closing)
            return;  // let go: nothing more is hashed
        if (!thread.joinable())
            thread = std::thread([this] { run(); });
        while (size > 0) {
            // A piece that fits a block is never split, so its CRC still serves.
            if (current && current->used > 0 && current->used + size > kBlock)
                hand(std::move(current));
            if (!current)
                current = take();
            const qint64 n = std::min(size, kBlock - current->used);
            std::memcpy(current->bytes.get() + current->used, data, static_cast<size_t>(n));
            current->used += n;
            current->pieces.push_back({n, crc && n == size ? *crc : 0u, crc && n == size});
            data += n;
            size -= n;
        }
    }

    // Waits until every byte put is hashed (or, dropping, let go).
    void stop(bool drop)
    {
        if (!thread.joinable())
            return;
        if (current && current->used > 0 && !drop)
            hand(std::move(current));
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            dropping = drop;
        }
        moved.notify_all();
        thread.join();
    }

private:
    std::unique_ptr<Block> take()
    {
        std::unique_lock<std::mutex> lock(mutex);
        moved.wait(lock, [this] { return !spare.empty() || made < kBlocks; });
        if (spare.empty()) {
            ++made;
            return std::make_unique<Block>();
        }
        std::unique_ptr<Block> b = std::move(spare.front());
        spare.pop_front();
        return b;
    }

    void hand(std::unique_ptr<Block> b)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.push_back(std::move(b));
        }
        moved.notify_all();
    }

    void run()
    {
        // Named, so profiles and thread lists tell it from the decoder.
        pthread_setname_np(pthread_self(), "Par2StreamScan");
        for (;;) {
            std::unique_ptr<Block> b;
            {
                std::unique_lock<std::mutex> lock(mutex);
                moved.wait(lock, [this] { return !ready.empty() || closing; });
                if (dropping || ready.empty())
                    return;
                b = std::move(ready.front());
                ready.pop_front();
            }
            const char* at = b->bytes.get();
            for (const Piece& p : b->pieces) {
                h->feed(at, p.size, p.hasCrc ? &p.crc : nullptr);
                at += p.size;
            }
            b->used = 0;
            b->pieces.clear();
            {
                std::lock_guard<std::mutex> lock(mutex);
                spare.push_back(std::move(b));
            }
            moved.notify_all();
        }
    }

    Hashes* h;
    std::thread thread;
    std::unique_ptr<Block> current;  // the feeding thread's own
    std::mutex mutex;
    std::condition_variable moved;
    std::deque<std::unique_ptr<Block>> ready, spare;
    int made = 0;
    bool closing = false;
    bool dropping = false;
};

Par2StreamScan::Par2StreamScan(quint64 sliceSize, bool whole, Hashing hashing)
    : h(new Hashes(sliceSize, whole))
{
    if (hashing == Hashing::Alongside)
        a = std::make_unique<Alongside>(h.get());
}

Par2StreamScan::~Par2StreamScan()
{
    // The hashing thread goes before the hashes it writes to.
    a.reset();
}

quint64 Par2StreamScan::sliceSize() const
{
    return h->sliceSize;
}

quint64 Par2StreamScan::bytesHashedOnThisThread()
{
    return hashedHere;
}

void Par2StreamScan::breakOff()
{
    m_broken = true;
    if (a)
        a->stop(true);
}

void Par2StreamScan::written(quint64 offset, const char* data, qint64 size, const quint32* crc)
{
    if (m_broken || size <= 0)
        return;
    if (offset != m_fed) {
        breakOff();
        return;
    }
    feed(data, size, crc);
}

void Par2StreamScan::feed(const char* data, qint64 size, const quint32* crc)
{
    if (size <= 0)
        return;
    m_fed += static_cast<quint64>(size);
    if (a)
        a->put(data, size, crc);
    else
        h->feed(data, size, crc);
}

void Par2StreamScan::Hashes::feed(const char* data, qint64 size, const quint32* crc)
{
    if (result.length < Par2FileScan::kFirstBytes) {
        const qint64 n = std::min<qint64>(size, qint64(Par2FileScan::kFirstBytes) - qint64(result.length));
        first.update(data, static_cast<size_t>(n));
    }
    result.length += static_cast<quint64>(size);
    if (whole) {
        all.update(data, static_cast<size_t>(size));
        hashedHere += static_cast<quint64>(size);
    }
    while (sliceSize && size > 0) {
        const qint64 n =
                static_cast<qint64>(std::min<quint64>(static_cast<quint64>(size), sliceSize - filled));
        slice.update(data, static_cast<size_t>(n));
        hashedHere += static_cast<quint64>(n);
        // The bytes' own CRC serves when they all fall in this slice.
        if (crc && n == size)
            this->crc = Crc32::combine(this->crc, *crc, static_cast<size_t>(n));
        else
            this->crc = Crc32::compute(this->crc, data, static_cast<size_t>(n));
        crc = nullptr;
        filled += static_cast<quint64>(n);
        data += n;
        size -= n;
        if (filled == sliceSize)
            endSlice();
    }
}

Par2FileScan Par2StreamScan::finish()
{
    if (a)
        a->stop(false);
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
