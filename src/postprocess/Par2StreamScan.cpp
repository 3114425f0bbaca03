#include "postprocess/Par2StreamScan.h"

#include <QByteArray>

#include <QFile>

#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engine/Crc32.h"
#include "postprocess/Md5Lanes.h"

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

std::atomic<qint64> readBackHeld{0};
std::atomic<qint64> readBackPeak{0};

// Buffers of groups read back, kept for the next group: fresh memory for
// each costs a page fault per page, and freeing it a flush of every
// processor's address cache, more than the read itself on some machines.
// One stays for each of the three threads that decode a job's files, whose
// scans take them one after another.
class ReadBackSpares
{
public:
    static constexpr int kKept = 3;

    // A buffer of at least size bytes; null when there is no memory for it.
    static std::unique_ptr<char[]> take(size_t size, size_t* capacity)
    {
        const size_t standard = standardSize();
        if (size <= standard) {
            {
                std::lock_guard<std::mutex> lock(mutex());
                auto& spare = kept();
                if (!spare.empty()) {
                    std::unique_ptr<char[]> b = std::move(spare.back());
                    spare.pop_back();
                    *capacity = standard;
                    return b;
                }
            }
            size = standard;
        }
        std::unique_ptr<char[]> b(new (std::nothrow) char[size]);
        *capacity = b ? size : 0;
        return b;
    }

    static qint64 keptBytes()
    {
        std::lock_guard<std::mutex> lock(mutex());
        return qint64(kept().size() * standardSize());
    }

    static void drop()
    {
        std::vector<std::unique_ptr<char[]>> gone;
        std::lock_guard<std::mutex> lock(mutex());
        gone.swap(kept());
    }

    static void give(std::unique_ptr<char[]> b, size_t capacity)
    {
        if (!b || capacity != standardSize())
            return;
        std::lock_guard<std::mutex> lock(mutex());
        if (kept().size() < size_t(kKept))
            kept().push_back(std::move(b));
    }

private:
    // A chunk for every lane: the most any group takes.
    static size_t standardSize()
    {
        return size_t(std::max(1, Md5Lanes::width())) * size_t(Par2StreamScan::kReadBackChunk);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<char[]>>& kept()
    {
        static std::vector<std::unique_ptr<char[]>> v;
        return v;
    }
};

// The chunks of one group of slices read back, counted while they live.
class ReadBackBuffer
{
public:
    // Empty (get() null) when there is no memory for it.
    explicit ReadBackBuffer(size_t size) : bytes(ReadBackSpares::take(size, &capacity)), n(bytes ? qint64(size) : 0)
    {
        const qint64 now = readBackHeld.fetch_add(n) + n;
        qint64 peak = readBackPeak.load();
        while (now > peak && !readBackPeak.compare_exchange_weak(peak, now)) {
        }
    }
    ~ReadBackBuffer()
    {
        readBackHeld.fetch_sub(n);
        ReadBackSpares::give(std::move(bytes), capacity);
    }
    ReadBackBuffer(const ReadBackBuffer&) = delete;
    ReadBackBuffer& operator=(const ReadBackBuffer&) = delete;
    char* get() const { return bytes.get(); }

private:
    size_t capacity = 0;
    std::unique_ptr<char[]> bytes;
    qint64 n;
};

}  // namespace

struct Par2StreamScan::Hashes
{
    Hashes(quint64 size, bool all) : sliceSize(size), whole(all) {}

    void endSlice()
    {
        Par2SliceChecksum c;
        if (sliceMd5s)
            c.md5 = slice.take();
        c.crc32 = crc;
        result.slices << c;
        crc = 0;
        filled = 0;
    }

    void feed(const char* data, qint64 size, const quint32* crc);

    quint64 sliceSize;
    bool whole;
    bool sliceMd5s = true;  // false: taken from the file instead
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

// The slices' MD5s read back from the file being written, a group of slices
// at a time, hashed together in vector lanes. The group is read in chunks,
// one per slice side by side, so the memory stays that of a few chunks
// however large the slices are; and only while a group is hashed: a job
// decodes several files at once, and their scans mostly wait for bytes.
struct Par2StreamScan::FromFile
{
    // A multiple of the MD5 block. Smaller chunks slowed the hashing enough
    // for a job's last files to wait for it.
    static constexpr size_t kChunk = Par2StreamScan::kReadBackChunk;

    FromFile(int file, quint64 size, int width) : fd(file), sliceSize(size), lanes(width) {}
    ~FromFile()
    {
        stop(true);
        ::close(fd);
    }

    // The feeding thread: total bytes fed so far.
    void fed(quint64 total)
    {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            fedBytes = total;
            wake = total > waitBeyond;
        }
        if (!thread.joinable()) {
            thread = std::thread([this] {
                pthread_setname_np(pthread_self(), "Par2StreamScan");
                run();
            });
        }
        if (wake)
            moved.notify_all();
    }

    // Every slice of length bytes hashed, in order; false when the file
    // did not hold them.
    bool finish(quint64 length, std::vector<Par2Md5>* out)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finalLength = length;
            closing = true;
        }
        moved.notify_all();
        if (thread.joinable())
            thread.join();
        else
            run();
        if (failed)
            return false;
        *out = std::move(md5s);
        return true;
    }

    void stop(bool drop)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            closing = true;
            dropping = drop;
        }
        moved.notify_all();
        if (thread.joinable())
            thread.join();
    }

private:
    void run()
    {
        quint64 lag = 0;  // fed, but not yet in the file when last looked
        for (;;) {
            quint64 available = 0, length = 0;
            bool last = false;
            {
                std::unique_lock<std::mutex> lock(mutex);
                waitBeyond = std::max((done + quint64(lanes)) * sliceSize - 1, lag);
                moved.wait(lock, [this] { return closing || fedBytes > waitBeyond; });
                if (dropping)
                    return;
                available = fedBytes;
                last = closing;
                length = finalLength;
            }
            if (last) {
                const quint64 count = sliceSize ? (length + sliceSize - 1) / sliceSize : 0;
                while (done < count && !failed) {
                    const int n = int(std::min<quint64>(quint64(lanes), count - done));
                    failed = !hashGroup(done, n, length);
                    done += quint64(n);
                }
                return;
            }
            // Only what the file holds already: the writer may keep a
            // little in its own buffer for a while.
            struct stat st;
            if (::fstat(fd, &st) != 0) {
                failed = true;
                return;
            }
            const quint64 inFile = std::min(available, quint64(st.st_size));
            if (inFile / sliceSize >= done + quint64(lanes)) {
                if (!hashGroup(done, lanes, 0)) {
                    failed = true;
                    return;
                }
                done += quint64(lanes);
                continue;
            }
            lag = available;
        }
    }

    // count slices from first; length 0: every byte must be in the file,
    // else the file's length at the end (beyond it, zeros).
    bool hashGroup(quint64 first, int count, quint64 length)
    {
        const ReadBackBuffer buffer(size_t(count) * kChunk);
        if (!buffer.get())
            return false;  // the scan breaks off: the file is read back whole instead
        Md5Lanes md5(count);
        QByteArray digests;
        for (quint64 at = 0; at < sliceSize; at += kChunk) {
            const size_t n = size_t(std::min<quint64>(kChunk, sliceSize - at));
            for (int l = 0; l < count; ++l) {
                char* to = buffer.get() + size_t(l) * kChunk;
                const quint64 from = (first + quint64(l)) * sliceSize + at;
                size_t want = n;
                if (length > 0)
                    want = from >= length ? 0 : size_t(std::min<quint64>(n, length - from));
                size_t got = 0;
                while (got < want) {
                    const ssize_t r = ::pread(fd, to + got, want - got, off_t(from + got));
                    if (r < 0 && errno == EINTR)
                        continue;
                    if (r <= 0)
                        return false;
                    got += size_t(r);
                }
                std::memset(to + want, 0, n - want);
            }
            const size_t blocks = n / 64;
            md5.update(buffer.get(), kChunk, blocks);
            if (at + n == sliceSize)
                md5.finish(buffer.get() + blocks * 64, kChunk, n % 64, sliceSize, &digests);
        }
        if (digests.size() < Par2Md5::kSize * count)
            return false;
        for (int l = 0; l < count; ++l)
            md5s.push_back(Par2Md5(digests.constData() + Par2Md5::kSize * l));
        return true;
    }

    const int fd;
    const quint64 sliceSize;
    const int lanes;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable moved;
    quint64 fedBytes = 0;     // mutex
    quint64 waitBeyond = 0;   // mutex: the hashing thread sleeps until more is fed
    quint64 finalLength = 0;  // mutex
    bool closing = false;     // mutex
    bool dropping = false;    // mutex
    // The hashing thread's own (the caller's once it ended):
    quint64 done = 0;
    bool failed = false;
    std::vector<Par2Md5> md5s;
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
    f.reset();
}

int Par2StreamScan::lanesFor(quint64 sliceSize)
{
    // A group of slices is left to hash when the writer is done: a few
    // large slices are hashed one at a time as they come instead, and
    // fewer than four at once gain nothing.
    const quint64 groupBytes = 32 * 1024 * 1024;
    const int width =
            sliceSize == 0 ? 0 : int(std::min<quint64>(quint64(Md5Lanes::width()), groupBytes / sliceSize));
    return width >= 4 ? width : 0;
}

bool Par2StreamScan::hashFromFile(const QString& path, int writer)
{
    const int width = lanesFor(h->sliceSize);
    if (!a || f || m_fed > 0 || m_broken || h->whole || width == 0)
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat mine, theirs;
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) ||
        (writer >= 0 &&
         (::fstat(writer, &theirs) != 0 || mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino))) {
        ::close(fd);
        return false;
    }
    f = std::make_unique<FromFile>(fd, h->sliceSize, width);
    h->sliceMd5s = false;
    return true;
}

quint64 Par2StreamScan::sliceSize() const
{
    return h->sliceSize;
}

quint64 Par2StreamScan::bytesHashedOnThisThread()
{
    return hashedHere;
}

qint64 Par2StreamScan::readBackBytesHeld()
{
    return readBackHeld.load();
}

qint64 Par2StreamScan::takeReadBackPeak()
{
    return readBackPeak.exchange(readBackHeld.load());
}

qint64 Par2StreamScan::spareReadBackBytes()
{
    return ReadBackSpares::keptBytes();
}

void Par2StreamScan::dropSpareReadBackBuffers()
{
    ReadBackSpares::drop();
}

void Par2StreamScan::breakOff()
{
    m_broken = true;
    if (a)
        a->stop(true);
    if (f)
        f->stop(true);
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
    if (size <= 0 || m_broken)
        return;
    if (h->sliceSize && m_fed + static_cast<quint64>(size) > Par2Set::kMaxSlices * h->sliceSize) {
        breakOff();
        return;
    }
    m_fed += static_cast<quint64>(size);
    if (f) {
        // The CRCs here, from the pieces' own where they fit a slice; the
        // MD5s from the file.
        h->feed(data, size, crc);
        f->fed(m_fed);
    } else if (a) {
        a->put(data, size, crc);
    } else {
        h->feed(data, size, crc);
    }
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
        if (sliceMd5s) {
            slice.update(data, static_cast<size_t>(n));
            hashedHere += static_cast<quint64>(n);
        }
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
            if (h->sliceMd5s)
                h->slice.update(zeros.constData(), n);
            h->crc = Crc32::compute(h->crc, zeros.constData(), n);
            h->filled += n;
        }
        h->endSlice();
    }
    Par2FileScan& result = h->result;
    if (f) {
        std::vector<Par2Md5> md5s;
        if (!m_broken && f->finish(result.length, &md5s) && md5s.size() == size_t(result.slices.size())) {
            for (int i = 0; i < result.slices.size(); ++i)
                result.slices[i].md5 = md5s[size_t(i)];
        } else {
            m_broken = true;
        }
    }
    result.md5First = h->first.take();
    if (h->whole)
        result.md5 = h->all.take();
    result.sliceSize = h->sliceSize;
    return result;
}
