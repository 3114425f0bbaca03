#include "postprocess/Par2Repairer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <QVector>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/Crc32.h"
#include "postprocess/Gf16.h"
#include "postprocess/Gf16Region.h"
#include "postprocess/Par2PacketReader.h"
#include "postprocess/Par2RepairBuffers.h"
#include "postprocess/Par2SliceFinder.h"
#include "postprocess/Par2Solver.h"
#include "postprocess/Par2WorkerPool.h"

const char* const Par2Repairer::kTemporaryPrefix = ".gwpar2-";

namespace {

using Buffer = Par2RepairBuffers::Buffer;

// Slices larger than this, or more slices to compute than fit in
// kMaxHeldBytes, are left to the par2 program.
const quint64 kMaxSliceSize = 64ull * 1024 * 1024;
const quint64 kMaxHeldBytes = 2ull * 1024 * 1024 * 1024;
const quint64 kMaxInputSlices = 32768;
// The present slices are worked through in windows of about this many
// bytes; the next window is asked of the kernel ahead, into its page cache
// rather than the program's memory, while this one is computed.
const quint64 kWindowBytes = 16ull * 1024 * 1024;
// Each thread reads its byte range of a slice in reads of at most this much
// into a buffer of its own, and less the more sums the bytes go into, so the
// sums' part at hand stays in the cache.
const size_t kMaxChunk = 128 * 1024;
const size_t kChunkSumsBytes = 512 * 1024;
// Each writing thread copies the present slices in reads of this much.
const quint64 kCopyBytes = 256 * 1024;
// Each checking thread reads about this much at a time.
const quint64 kCheckReadBytes = 2ull * 1024 * 1024;
// Each thread works through its share in pieces that stay in the cache.
const size_t kPiece = 16 * 1024;
const qint64 kVerifyItemBytes = 64ll * 1024 * 1024;
const int kProgressIntervalMs = 200;

struct DataFile
{
    QString path;
    QString name;
    qint64 size = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;
    bool isVolume = false;
};

struct Source
{
    int file = -1;
    qint64 offset = 0;
    qint64 length = 0;  // bytes of data; the rest of the slice is zeros
};

struct Target
{
    Par2FileDescription desc;
    QString name;
    QString path;
    int first = 0;  // its first slice in the set's numbering
    int count = 0;
    int file = -1;  // in the folder under its own name
    bool sizeRight = false;
    int goodInPlace = 0;
    int wholeElsewhere = -1;  // a file of the folder that is this one, whole, under another name
};

class Md5
{
public:
    Md5() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(const void* data, size_t size) { EVP_DigestUpdate(ctx, data, size); }
    QByteArray take()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx, out, &size);
        return QByteArray(reinterpret_cast<const char*>(out), static_cast<int>(size));
    }

private:
    EVP_MD_CTX* ctx;
};

bool readAt(int fd, void* buffer, size_t size, qint64 offset)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

bool writeAll(int fd, const void* buffer, size_t size)
{
    auto* p = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t put = ::write(fd, p, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool safeName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains('\0');
}

bool isVolumeName(const QString& name)
{
    return name.endsWith(QLatin1String(".par2"), Qt::CaseInsensitive);
}

class Throttle
{
public:
    explicit Throttle(const std::function<void(const QString&)>& out) : out(out) {}
    void say(const QString& text)
    {
        if (out)
            out(text);
    }
    void percent(const char* phase, double done)
    {
        // A new phase is told at once, then at most one step an interval.
        if (!out || (phase == lastPhase && clock.isValid() && clock.elapsed() < kProgressIntervalMs))
            return;
        lastPhase = phase;
        clock.start();
        out(QStringLiteral("%1: %2%").arg(QLatin1String(phase)).arg(done * 100.0, 0, 'f', 1));
    }

private:
    const std::function<void(const QString&)>& out;
    QElapsedTimer clock;
    const char* lastPhase = nullptr;
};

}  // namespace

Par2Repairer::Par2Repairer(const QString& indexFile, const QString& folder)
    : m_index(indexFile), m_folder(folder)
{}

Par2Repairer::Result Par2Repairer::run()
{
    Result result;
    auto refuse = [&result](const QString& why) {
        result.outcome = Outcome::Refused;
        result.reason = why;
        return result;
    };
    Throttle progress(m_progress);
    // Before every buffer of the repair, so it outlives them.
    Par2RepairBuffers held;
    const auto allocate = [&held](size_t bytes) { return held.allocate(bytes); };
    const int threads =
            m_threads > 0 ? m_threads : std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    Par2WorkerPool pool(threads);

    const QFileInfo indexInfo(m_index);
    const QDir folder(m_folder);
    if (!indexInfo.isFile() || !folder.exists())
        return refuse(QStringLiteral("index file or folder missing"));

    // Files an interrupted repair left unfinished are ours and worthless.
    const QStringList stale = folder.entryList({QLatin1String(kTemporaryPrefix) + QLatin1Char('*')},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        QFile::remove(folder.filePath(name));

    // The folder's regular files, never through a link.
    std::vector<DataFile> files;
    QHash<QString, int> byName;
    int indexFile = -1;
    const QString indexPath = indexInfo.absoluteFilePath();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        DataFile f;
        f.name = name;
        f.path = folder.absoluteFilePath(name);
        struct stat st;
        if (::lstat(QFile::encodeName(f.path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        f.size = st.st_size;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.isVolume = isVolumeName(name);
        if (f.path == indexPath) {
            indexFile = static_cast<int>(files.size());
            f.isVolume = true;
        }
        byName.insert(name, static_cast<int>(files.size()));
        files.push_back(f);
    }
    struct Closer
    {
        std::vector<DataFile>& files;
        ~Closer()
        {
            for (DataFile& f : files) {
                if (f.fd >= 0)
                    ::close(f.fd);
            }
        }
    } closer{files};
    auto openFile = [&files](int i) {
        if (files[i].fd < 0)
            files[i].fd =
                    ::open(QFile::encodeName(files[i].path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        return files[i].fd >= 0;
    };

    // Packets: the index first, then every volume of the folder.
    QVector<int> volumes;
    if (indexFile >= 0)
        volumes << indexFile;
    else
        return refuse(QStringLiteral("the index file is not in the folder"));
    for (int i = 0; i < static_cast<int>(files.size()); ++i) {
        if (files[i].isVolume && i != indexFile)
            volumes << i;
    }
    Par2Set set;
    int mainFrom = -1;
    for (int v = 0; v < volumes.size(); ++v) {
        QString error;
        progress.say(QStringLiteral("Loading \"%1\".").arg(files[volumes[v]].name));
        if (!Par2PacketReader::readVolume(files[volumes[v]].path, volumes[v], &set, &error) && v == 0)
            return refuse(QStringLiteral("the index file cannot be read: ") + error);
        if (mainFrom < 0 && set.hasMain)
            mainFrom = v;
        if (stopped()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
    }
    for (int v = 0; v < mainFrom; ++v) {
        QString error;
        Par2PacketReader::readVolume(files[volumes[v]].path, volumes[v], &set, &error);
    }
    if (!set.isComplete())
        return refuse(QStringLiteral("the set's main, description or checksum packets are incomplete"));
    const quint64 sliceSize = set.sliceSize;
    if (sliceSize > kMaxSliceSize)
        return refuse(QStringLiteral("slices too large"));

    // The files the set protects, their slices numbered in the main packet's order.
    QVector<Target> targets;
    QVector<int> sliceTarget;
    QSet<QString> names;
    for (const QByteArray& id : set.recoveryFileIds) {
        Target t;
        t.desc = set.files.value(id);
        if (!safeName(t.desc.name))
            return refuse(QStringLiteral("a file name of the set is not a plain name"));
        t.name = QFile::decodeName(t.desc.name);
        if (names.contains(t.name))
            return refuse(QStringLiteral("a file name of the set appears twice"));
        names.insert(t.name);
        t.path = folder.absoluteFilePath(t.name);
        t.first = sliceTarget.size();
        t.count = t.desc.slices.size();
        const auto it = byName.constFind(t.name);
        if (it != byName.constEnd()) {
            t.file = it.value();
            t.sizeRight = static_cast<quint64>(files[t.file].size) == t.desc.length;
        }
        for (int j = 0; j < t.count; ++j)
            sliceTarget << targets.size();
        targets << t;
        if (static_cast<quint64>(sliceTarget.size()) > kMaxInputSlices)
            return refuse(QStringLiteral("too many slices"));
    }
    const int total = sliceTarget.size();
    QVector<Source> sources(total);
    auto sliceLength = [&](int g) {
        const Target& t = targets[sliceTarget[g]];
        const quint64 start = static_cast<quint64>(g - t.first) * sliceSize;
        return static_cast<qint64>(std::min<quint64>(sliceSize, t.desc.length - start));
    };

    // Slices in place, checked in large pieces on every thread.
    struct Item
    {
        int target;
        int from;
        int to;
    };
    QVector<Item> items;
    const int perItem =
            static_cast<int>(std::max<qint64>(1, kVerifyItemBytes / static_cast<qint64>(sliceSize)));
    for (int ti = 0; ti < targets.size(); ++ti) {
        Target& t = targets[ti];
        if (t.file < 0 || !t.sizeRight)
            continue;
        if (!openFile(t.file))
            return refuse(QStringLiteral("cannot open ") + t.name);
        // Slices checked while the file was written are not read again.
        QVector<bool> good;
        if (m_known && m_known(files[t.file].path, t.desc, sliceSize, &good) && good.size() == t.count) {
            for (int j = 0; j < t.count; ++j) {
                const int g = t.first + j;
                if (good[j])
                    sources[g] = Source{t.file, static_cast<qint64>(j) * static_cast<qint64>(sliceSize),
                                        sliceLength(g)};
            }
            continue;
        }
        for (int j = 0; j < t.count; j += perItem)
            items << Item{ti, j, std::min(t.count, j + perItem)};
    }
    std::atomic<bool> readFailed{false};
    std::atomic<quint64> checkedBytes{0};
    std::atomic<int> itemsDone{0};
    QMutex sourceLock;
    {
        std::thread::id caller = std::this_thread::get_id();
        pool.forEach(items.size(), [&](int i) {
            if (stopped() || readFailed)
                return;
            const Item& item = items[i];
            const Target& t = targets[item.target];
            const int fd = files[t.file].fd;
            const int readSlices = static_cast<int>(std::max<quint64>(1, kCheckReadBytes / sliceSize));
            Buffer buffer = allocate(static_cast<size_t>(readSlices) * sliceSize);
            for (int j = item.from; j < item.to && !readFailed; j += readSlices) {
                const int n = std::min(readSlices, item.to - j);
                const qint64 offset = static_cast<qint64>(j) * static_cast<qint64>(sliceSize);
                const qint64 bytes = std::min<qint64>(static_cast<qint64>(n) * sliceSize,
                                                      static_cast<qint64>(t.desc.length) - offset);
                if (!buffer || !readAt(fd, buffer.get(), static_cast<size_t>(bytes), offset)) {
                    readFailed = true;
                    return;
                }
                checkedBytes.fetch_add(static_cast<quint64>(bytes));
                for (int k = 0; k < n; ++k) {
                    const int g = t.first + j + k;
                    const qint64 length = sliceLength(g);
                    const uchar* data = buffer.get() + static_cast<size_t>(k) * sliceSize;
                    const Par2SliceChecksum& want = t.desc.slices[j + k];
                    if (Par2SliceFinder::paddedCrc(data, length, sliceSize) != want.crc32 ||
                        Par2SliceFinder::paddedMd5(data, length, sliceSize) != want.md5)
                        continue;
                    sources[g] = Source{
                            t.file, offset + static_cast<qint64>(k) * static_cast<qint64>(sliceSize), length};
                }
            }
            itemsDone.fetch_add(1);
            if (std::this_thread::get_id() == caller)
                progress.percent("Verifying", double(itemsDone) / items.size());
        });
    }
    if (stopped()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (readFailed)
        return refuse(QStringLiteral("a data file could not be read"));
    result.checkedBytes = checkedBytes.load();
    for (Target& t : targets) {
        for (int j = 0; j < t.count; ++j) {
            if (sources[t.first + j].file == t.file && t.file >= 0)
                ++t.goodInPlace;
        }
    }

    // The slices still missing, looked for in the folder's other files.
    auto missingCount = [&]() {
        return static_cast<int>(
                std::count_if(sources.begin(), sources.end(), [](const Source& s) { return s.file < 0; }));
    };
    if (missingCount() > 0) {
        QVector<Par2SliceFinder::Wanted> wanted;
        for (int g = 0; g < total; ++g) {
            const Target& t = targets[sliceTarget[g]];
            const int j = g - t.first;
            const bool shortLast = static_cast<quint64>(sliceLength(g)) != sliceSize;
            if (sources[g].file >= 0 && !shortLast)
                continue;
            Par2SliceFinder::Wanted w;
            w.slice = g;
            w.length = static_cast<quint64>(sliceLength(g));
            w.md5 = t.desc.slices[j].md5;
            w.crc32 = t.desc.slices[j].crc32;
            w.previous = j > 0 ? g - 1 : -1;
            wanted << w;
        }
        const Par2SliceFinder finder(sliceSize, wanted);
        QVector<int> candidates;
        for (int i = 0; i < static_cast<int>(files.size()); ++i) {
            if (files[i].isVolume || files[i].size == 0)
                continue;
            bool inPlaceTarget = false;
            for (const Target& t : targets)
                inPlaceTarget = inPlaceTarget || (t.file == i && t.sizeRight);
            if (!inPlaceTarget)
                candidates << i;
        }
        pool.forEach(candidates.size(), [&](int c) {
            const int i = candidates[c];
            const int fd =
                    ::open(QFile::encodeName(files[i].path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                return;
            void* map = ::mmap(nullptr, static_cast<size_t>(files[i].size), PROT_READ, MAP_PRIVATE, fd, 0);
            ::close(fd);
            if (map == MAP_FAILED)
                return;
            ::madvise(map, static_cast<size_t>(files[i].size), MADV_SEQUENTIAL);
            finder.scan(
                    static_cast<const uchar*>(map), files[i].size,
                    [&](int g) {
                        QMutexLocker lock(&sourceLock);
                        return sources[g].file >= 0;
                    },
                    [&](int g, qint64 offset) {
                        QMutexLocker lock(&sourceLock);
                        if (sources[g].file < 0)
                            sources[g] = Source{i, offset, sliceLength(g)};
                    },
                    m_stop);
            ::munmap(map, static_cast<size_t>(files[i].size));
        });
        if (stopped()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        // A file that is a target whole under another name is renamed, not copied.
        for (Target& t : targets) {
            if (t.file >= 0 && t.sizeRight)
                continue;
            int from = -1;
            bool whole = t.count > 0;
            for (int j = 0; j < t.count && whole; ++j) {
                const Source& s = sources[t.first + j];
                whole = s.file >= 0 && s.offset == static_cast<qint64>(j) * static_cast<qint64>(sliceSize) &&
                        (from < 0 || s.file == from);
                from = s.file;
            }
            if (whole && from >= 0 && static_cast<quint64>(files[from].size) == t.desc.length) {
                bool isTarget = false;
                for (const Target& other : targets)
                    isTarget = isTarget || other.file == from;
                if (!isTarget)
                    t.wholeElsewhere = from;
            }
        }
    }

    QVector<int> missing;
    for (int g = 0; g < total; ++g) {
        if (sources[g].file < 0)
            missing << g;
    }
    bool allWhole = true;
    for (const Target& t : targets) {
        const bool whole = t.file >= 0 && t.sizeRight && t.goodInPlace == t.count;
        allWhole = allWhole && whole;
        if (whole)
            progress.say(QStringLiteral("Target: \"%1\" - found.").arg(t.name));
        else if (t.file < 0)
            progress.say(QStringLiteral("Target: \"%1\" - missing.").arg(t.name));
        else
            progress.say(QStringLiteral("Target: \"%1\" - damaged. Found %2 of %3 data blocks.")
                                 .arg(t.name)
                                 .arg(t.goodInPlace)
                                 .arg(t.count));
    }
    if (allWhole) {
        progress.say(QStringLiteral("All files are correct, repair is not required."));
        result.outcome = Outcome::Intact;
        return result;
    }

    // Each file that is not whole in place: renamed when it is whole under
    // another name, else written anew and renamed over the damaged one.
    QVector<int> toWrite;
    for (int ti = 0; ti < targets.size(); ++ti) {
        const Target& t = targets[ti];
        if (t.file >= 0 && t.sizeRight && t.goodInPlace == t.count)
            continue;
        // A file at a target's name is replaced only when it holds some of
        // the target's slices itself: a damaged copy, not somebody's other
        // file that happens to carry the name.
        if (t.file >= 0) {
            bool own = false;
            for (int j = 0; j < t.count && !own; ++j)
                own = sources[t.first + j].file == t.file;
            if (!own)
                return refuse(QStringLiteral("%1 holds none of its slices").arg(t.name));
        }
        toWrite << ti;
    }
    // Recovery slices, one per exponent.
    QVector<quint32> exponents;
    QVector<Par2RecoverySlice> recovery;
    {
        QSet<quint32> seen;
        for (const Par2RecoverySlice& r : set.recoverySlices) {
            const quint32 e = r.exponent % Gf16::kOrder;
            if (seen.contains(e))
                continue;
            seen.insert(e);
            exponents << r.exponent;
            recovery << r;
        }
    }
    progress.say(QStringLiteral("Repair is required."));
    progress.say(QStringLiteral("You have %1 out of %2 data blocks available.")
                         .arg(total - missing.size())
                         .arg(total));
    progress.say(QStringLiteral("You have %1 recovery blocks available.").arg(exponents.size()));
    if (missing.size() > exponents.size()) {
        progress.say(QStringLiteral("Repair is not possible."));
        progress.say(QStringLiteral("You need %1 more recovery blocks to be able to repair.")
                             .arg(missing.size() - exponents.size()));
        result.outcome = Outcome::NeedMore;
        result.missingBlocks = static_cast<quint64>(missing.size() - exponents.size());
        return result;
    }
    const quint64 m = static_cast<quint64>(missing.size());
    if (m * sliceSize * 2 > kMaxHeldBytes)
        return refuse(QStringLiteral("too much data to compute in memory"));
    Par2Solver solver;
    if (!solver.solve(missing, exponents))
        return refuse(QStringLiteral("the recovery slices at hand give no solvable system"));
    progress.say(QStringLiteral("Repair is possible."));

    // The missing slices: first every chosen recovery slice with the present
    // input slices taken out, then those sums combined by the inverse.
    std::vector<Buffer> repaired;
    if (m > 0) {
        std::vector<Buffer> sums;
        for (quint64 r = 0; r < m; ++r) {
            sums.push_back(allocate(sliceSize));
            if (!sums.back())
                return refuse(QStringLiteral("out of memory"));
            const Par2RecoverySlice& rs = recovery[solver.chosen()[static_cast<int>(r)]];
            if (!openFile(rs.volume) || !readAt(files[rs.volume].fd, sums.back().get(), sliceSize, rs.offset))
                return refuse(QStringLiteral("a recovery volume could not be read"));
        }
        QVector<int> present;
        for (int g = 0; g < total; ++g) {
            if (sources[g].file >= 0) {
                if (!openFile(sources[g].file))
                    return refuse(QStringLiteral("a data file could not be opened"));
                present << g;
            }
        }
        // Each part is a byte range of every slice, taken by one thread at a
        // time, so no two write the same bytes; there are more parts than
        // threads and no step waits for all, so a thread the system holds
        // back does not hold up the others.
        const size_t minShare = std::min<size_t>(sliceSize, kPiece);
        const size_t share =
                std::max<size_t>(minShare, ((sliceSize + 2 * threads - 1) / (2 * threads) + 63) / 64 * 64);
        const int shares = static_cast<int>((sliceSize + share - 1) / share);
        const size_t chunk = std::min(
                kMaxChunk, std::max(kPiece, static_cast<size_t>(kChunkSumsBytes / m) / kPiece * kPiece));
        std::vector<quint16> exponentOf(m);
        for (quint64 r = 0; r < m; ++r)
            exponentOf[r] =
                    static_cast<quint16>(exponents[solver.chosen()[static_cast<int>(r)]] % Gf16::kOrder);
        std::vector<quint16> constantOf(static_cast<size_t>(present.size()));
        for (int q = 0; q < present.size(); ++q)
            constantOf[static_cast<size_t>(q)] = Gf16::inputConstant(static_cast<quint32>(present[q]));
        // The kernel is asked ahead, by whichever thread gets there first, for
        // the window after the one the threads are at: into its page cache,
        // not the program's memory.
        const int perWindow = static_cast<int>(std::max<quint64>(1, kWindowBytes / sliceSize));
        std::atomic<int> askedTo{0};
        auto readAhead = [&](int at) {
            const int want = std::min(present.size(), at + 2 * perWindow);
            int from = askedTo.load();
            while (from < want && !askedTo.compare_exchange_weak(from, want)) {
            }
            for (int q = from; q < want; ++q) {
                const Source& s = sources[present[q]];
                ::posix_fadvise(files[s.file].fd, s.offset, s.length, POSIX_FADV_WILLNEED);
            }
        };
        readAhead(0);
        progress.percent("Repairing", 0.0);
        const std::thread::id caller = std::this_thread::get_id();
        quint64 chunks = 0;
        for (int part = 0; part < shares; ++part) {
            const size_t from = static_cast<size_t>(part) * share;
            chunks += (std::min<size_t>(sliceSize, from + share) - from + chunk - 1) / chunk;
        }
        const quint64 steps = std::max<quint64>(1, static_cast<quint64>(present.size()) * chunks);
        std::atomic<quint64> stepsDone{0};
        std::atomic<bool> readFailed{false};
        std::atomic<bool> halted{false};
        pool.forEach(shares, [&](int part) {
            Buffer buffer = allocate(std::min(chunk, share));
            std::vector<quint16> f(m);
            if (!buffer) {
                readFailed = true;
                return;
            }
            const size_t from = static_cast<size_t>(part) * share;
            const size_t to = std::min<size_t>(sliceSize, from + share);
            for (size_t at = from; at < to && !readFailed && !halted; at += chunk) {
                const size_t len = std::min(chunk, to - at);
                for (int q = 0; q < present.size(); ++q) {
                    if (q % perWindow == 0) {
                        if (stopped()) {
                            halted = true;
                            return;
                        }
                        if (readFailed)
                            return;
                        if (at == from)
                            readAhead(q);
                        if (std::this_thread::get_id() == caller)
                            progress.percent("Repairing", double(stepsDone.load()) / steps);
                    }
                    // The slice's bytes past its data are zeros.
                    const Source& s = sources[present[q]];
                    const qint64 held = std::max<qint64>(0, s.length - static_cast<qint64>(at));
                    const size_t have = static_cast<size_t>(std::min<qint64>(held, static_cast<qint64>(len)));
                    if (have > 0 &&
                        !readAt(files[s.file].fd, buffer.get(), have, s.offset + static_cast<qint64>(at))) {
                        readFailed = true;
                        return;
                    }
                    std::memset(buffer.get() + have, 0, len - have);
                    for (quint64 r = 0; r < m; ++r)
                        f[r] = Gf16::pow(constantOf[static_cast<size_t>(q)], exponentOf[r]);
                    for (size_t piece = 0; piece < len; piece += kPiece) {
                        const size_t pieceLen = std::min(kPiece, len - piece);
                        for (quint64 r = 0; r < m; ++r)
                            Gf16Region::mulAdd(sums[r].get() + at + piece, buffer.get() + piece, pieceLen,
                                               f[r]);
                    }
                    stepsDone.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
        if (halted || stopped()) {
            result.outcome = Outcome::Cancelled;
            return result;
        }
        if (readFailed)
            return refuse(QStringLiteral("a data file could not be read"));
        // The missing slices are computed over the sums, a piece at a time:
        // the sums' bytes of a piece are set aside, then the piece of every
        // missing slice is made from them in their place. A second set of
        // slices beside the sums made the repair's peak twice as high.
        std::atomic<bool> noMemory{false};
        pool.forEach(shares, [&](int part) {
            const size_t from = static_cast<size_t>(part) * share;
            const size_t to = std::min<size_t>(sliceSize, from + share);
            const size_t piece = std::min(kPiece, to - from);
            Buffer aside = allocate(static_cast<size_t>(m) * piece);
            if (!aside) {
                noMemory = true;
                return;
            }
            for (size_t at = from; at < to; at += piece) {
                const size_t len = std::min(piece, to - at);
                for (quint64 r = 0; r < m; ++r) {
                    quint8* sum = sums[r].get() + at;
                    std::memcpy(aside.get() + r * piece, sum, len);
                    std::memset(sum, 0, len);
                }
                for (quint64 k = 0; k < m; ++k) {
                    for (quint64 r = 0; r < m; ++r)
                        Gf16Region::mulAdd(sums[k].get() + at, aside.get() + r * piece, len,
                                           solver.factor(static_cast<int>(k), static_cast<int>(r)));
                }
            }
        });
        if (noMemory)
            return refuse(QStringLiteral("out of memory"));
        repaired = std::move(sums);
        // Every computed slice must carry its own checksums.
        std::atomic<bool> wrong{false};
        pool.forEach(static_cast<int>(m), [&](int k) {
            const int g = missing[k];
            const Target& t = targets[sliceTarget[g]];
            const Par2SliceChecksum& want = t.desc.slices[g - t.first];
            const quint8* data = repaired[k].get();
            if (Par2SliceFinder::paddedCrc(data, sliceSize, sliceSize) != want.crc32 ||
                Par2SliceFinder::paddedMd5(data, sliceSize, sliceSize) != want.md5)
                wrong = true;
        });
        if (wrong)
            return refuse(QStringLiteral("a computed slice does not match its checksums"));
    }
    for (int g = 0; g < total; ++g) {
        if (sources[g].file >= 0 && !openFile(sources[g].file))
            return refuse(QStringLiteral("a data file could not be opened"));
    }
    QHash<int, int> repairedOf;
    for (int k = 0; k < missing.size(); ++k)
        repairedOf.insert(missing[k], k);

    QMutex errorLock;
    QString writeError;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> full{false};
    pool.forEach(toWrite.size(), [&](int w) {
        const Target& t = targets[toWrite[w]];
        auto fail = [&](const QString& why) {
            QMutexLocker lock(&errorLock);
            if (writeError.isEmpty())
                writeError = why;
        };
        const QByteArray to = QFile::encodeName(t.path);
        if (t.wholeElsewhere >= 0 && t.file < 0) {
            const QByteArray from = QFile::encodeName(files[t.wholeElsewhere].path);
            if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
                fail(QStringLiteral("cannot rename %1: %2")
                             .arg(files[t.wholeElsewhere].name,
                                  QString::fromLocal8Bit(std::strerror(errno))));
            else if (m_placed)
                m_placed(t.path);
            return;
        }
        QByteArray temp;
        int fd = -1;
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            temp = QFile::encodeName(folder.absoluteFilePath(
                    QLatin1String(kTemporaryPrefix) +
                    QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part")));
            fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0 && errno != EEXIST)
                break;
        }
        if (fd < 0) {
            fail(QStringLiteral("cannot create a file for %1").arg(t.name));
            return;
        }
        Md5 md5;
        // Present slices are copied in reads of a few hundred KiB, not a
        // slice each: every writing thread holds one such buffer.
        const size_t copyBytes = static_cast<size_t>(std::min<quint64>(sliceSize, kCopyBytes));
        Buffer buffer = allocate(copyBytes);
        bool ok = static_cast<bool>(buffer);
        int writeErrno = 0;
        for (int j = 0; ok && j < t.count; ++j) {
            if (stopped()) {
                cancelled = true;
                ok = false;
                break;
            }
            const int g = t.first + j;
            const size_t length = static_cast<size_t>(sliceLength(g));
            const Source& s = sources[g];
            for (size_t at = 0; ok && at < length;) {
                const quint8* data = nullptr;
                size_t n = length - at;
                if (s.file >= 0) {
                    n = std::min(n, copyBytes);
                    ok = readAt(files[s.file].fd, buffer.get(), n, s.offset + static_cast<qint64>(at));
                    data = buffer.get();
                } else {
                    data = repaired[static_cast<size_t>(repairedOf.value(g))].get() + at;
                }
                if (ok) {
                    md5.update(data, n);
                    ok = writeAll(fd, data, n);
                    if (!ok)
                        writeErrno = errno;
                }
                at += n;
            }
        }
        ok = ok && md5.take() == t.desc.md5;
        if (ok && ::fdatasync(fd) != 0) {
            writeErrno = errno;
            ok = false;
        }
        if (::close(fd) != 0) {
            if (ok)
                writeErrno = errno;
            ok = false;
        }
        if (!ok) {
            ::unlink(temp.constData());
            if (cancelled)
                return;
            if (writeErrno == ENOSPC || writeErrno == EDQUOT) {
                full = true;
                fail(QStringLiteral("cannot write %1 (%2) in %3: %4")
                             .arg(t.name, QLocale::c().formattedDataSize(qint64(t.desc.length)),
                                  folder.absolutePath(), QString::fromLocal8Bit(std::strerror(writeErrno))));
            } else {
                fail(QStringLiteral("cannot write %1").arg(t.name));
            }
            return;
        }
        int placed;
        if (t.file >= 0) {
            // Only over the very file that was checked.
            struct stat st;
            placed = (::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_dev == files[t.file].dev && st.st_ino == files[t.file].ino)
                             ? ::rename(temp.constData(), to.constData())
                             : -1;
        } else {
            placed = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        }
        if (placed != 0) {
            ::unlink(temp.constData());
            fail(QStringLiteral("cannot put %1 in place").arg(t.name));
        } else if (m_placed) {
            m_placed(t.path);
        }
    });
    if (cancelled) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (full) {
        // The par2 program would find the same disk full: the job waits for room.
        result.outcome = Outcome::NoSpace;
        result.reason = writeError;
        return result;
    }
    if (!writeError.isEmpty())
        return refuse(writeError);
    const int dir =
            ::open(QFile::encodeName(folder.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    for (int ti : toWrite) {
        progress.say(QStringLiteral("Target: \"%1\" - found.").arg(targets[ti].name));
        result.placed << targets[ti].path;
    }
    progress.say(QStringLiteral("Repair complete."));
    result.heldBytesPeak = held.peak();
    result.outcome = Outcome::Repaired;
    return result;
}
