/*
 * Repairs the files of a PAR2 set inside one folder. Run does the work as a chain of steps: read
 * the packets, number the slices, look for a source of each slice, compute the missing ones from
 * recovery slices, then write the files and rename them into place. The steps share sources,
 * indexed by slice number, where a negative file marks a slice as missing. They run in turn on the
 * calling thread and give their heavy loops to the pool. A step that returns false has already put
 * the outcome in result, and the steps after it do not run.
 */
#include "postprocess/Par2Repairer.h"

#include <QDir>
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
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "postprocess/Gf16.h"
#include "postprocess/Par2PacketReader.h"
#include "postprocess/Par2ProgressThrottle.h"
#include "postprocess/Par2RepairBuffers.h"
#include "postprocess/Par2RepairFolder.h"
#include "postprocess/Par2SliceComputer.h"
#include "postprocess/Par2SliceFinder.h"
#include "postprocess/Par2Solver.h"
#include "postprocess/Par2WorkerPool.h"

// listFolder deletes the files of the folder whose names start with this, so nothing worth keeping
// may be given such a name.
const char* const Par2Repairer::kTemporaryPrefix = ".gwpar2-";

namespace {

using Buffer = Par2RepairBuffers::Buffer;

// Slices larger than this, or more slices to compute than fit in
// kMaxHeldBytes, are left to the par2 program.
const quint64 kMaxSliceSize = 64ull * 1024 * 1024;
const quint64 kMaxHeldBytes = 2ull * 1024 * 1024 * 1024;
const quint64 kMaxInputSlices = 32768;
// Each writing thread copies the present slices in reads of this much.
const quint64 kCopyBytes = 256 * 1024;
// Each checking thread reads about this much at a time.
const quint64 kCheckReadBytes = 2ull * 1024 * 1024;
const qint64 kVerifyItemBytes = 64ll * 1024 * 1024;

// Where the bytes of one slice can be read. file is an index into the folder list, and -1 means no
// copy has been found.
struct Source
{
    int file = -1;
    qint64 offset = 0;
    qint64 length = 0;  // bytes of data; the rest of the slice is zeros
};

// One file of the set, made in mapTargets; later steps fill in what they learn about it. A slice's
// number less first is its place within the file.
struct Target
{
    Par2FileDescription desc;
    QString name;
    QString path;
    int first = 0;  // its first slice in the set's numbering
    int count = 0;
    int file = -1;  // in the folder under its own name
    bool sizeRight = false;
    // Slices found under the file's own name by verifyInPlace. It stays 0 for a file of the wrong
    // size, which that step does not read.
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

// write may take fewer bytes than offered, so the loop goes on from where it stopped. After a
// false writeContents reads errno at once, so no other call may come in between.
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

// The name is joined to the folder's path, so separators, dot names and embedded zeros are refused
// to keep the target directly in that folder.
bool safeName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
           !name.contains('\0');
}

}  // namespace

// Each step returns true to go on; false once result holds the outcome.
class Par2Repairer::Run
{
public:
    explicit Run(const Par2Repairer& owner);
    Result execute();

private:
    bool refuse(const QString& why);
    bool cancel();
    bool stopped() const { return owner.stopped(); }
    qint64 sliceLength(int g) const;

    bool listFolder();
    bool loadSet();
    bool mapTargets();
    bool verifyInPlace();
    bool findElsewhere();
    void findWholeElsewhere();
    bool reportTargets();
    bool chooseWrites();
    bool chooseRecovery();
    bool computeMissing();
    bool checkComputed();
    bool openSources();
    bool writeTargets();
    // Writes target t anew (or renames it from where it is whole) and puts
    // it in place; a failure is kept in writeError.
    void writeTarget(const Target& t);
    bool renameWhole(const Target& t);
    // Copies and computes t's bytes into fd; errno of a failed write in writeErrno.
    bool writeContents(const Target& t, int fd, int* writeErrno);
    bool putInPlace(const Target& t, const QByteArray& temp, const QByteArray& to);
    void fail(const QString& why);
    void finish();

    const Par2Repairer& owner;
    Result result;
    Par2ProgressThrottle progress;
    // Before every buffer of the repair, so it outlives them.
    Par2RepairBuffers held;
    // Declared before pool, whose constructor takes it: members are initialised in this order.
    const int threads;
    Par2WorkerPool pool;
    QFileInfo indexInfo;
    QDir folder;
    Par2RepairFolder files;
    Par2Set set;
    quint64 sliceSize = 0;
    // The files the set protects, their slices numbered in the main packet's order.
    QVector<Target> targets;
    QVector<int> sliceTarget;
    int total = 0;
    QVector<Source> sources;
    // Guards sources while findElsewhere scans several files at once; verifyInPlace does without
    // it, as its threads work on separate slices.
    QMutex sourceLock;
    QVector<int> missing;
    QVector<int> toWrite;
    // Recovery slices, one per exponent.
    QVector<quint32> exponents;
    // Runs parallel to exponents, so one index from the solver serves both.
    QVector<Par2RecoverySlice> recovery;
    Par2Solver solver;
    // Computed slices in the order of missing: repaired[k] holds slice missing[k], and repairedOf
    // maps the slice number back to k.
    std::vector<Buffer> repaired;
    QHash<int, int> repairedOf;
    QMutex errorLock;
    QString writeError;
    // Set by the writing threads; writeTargets asks for this first, then for full, and only then
    // for writeError.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> full{false};
};

Par2Repairer::Par2Repairer(const QString& indexFile, const QString& folder)
    : m_index(indexFile), m_folder(folder)
{}

Par2Repairer::Result Par2Repairer::run()
{
    return Run(*this).execute();
}

Par2Repairer::Run::Run(const Par2Repairer& owner)
    : owner(owner), progress(owner.m_progress),
      threads(owner.m_threads > 0 ? owner.m_threads
                                  : std::max(1, static_cast<int>(std::thread::hardware_concurrency()))),
      pool(threads), indexInfo(owner.m_index), folder(owner.m_folder)
{}

Par2Repairer::Result Par2Repairer::Run::execute()
{
    if (listFolder() && loadSet() && mapTargets() && verifyInPlace() && findElsewhere() && reportTargets() &&
        chooseWrites() && chooseRecovery() && computeMissing() && openSources() && writeTargets())
        finish();
    return result;
}

bool Par2Repairer::Run::refuse(const QString& why)
{
    result.outcome = Outcome::Refused;
    result.reason = why;
    return false;
}

bool Par2Repairer::Run::cancel()
{
    result.outcome = Outcome::Cancelled;
    return false;
}

// Bytes of slice g that come from the file: with slices of 1000 and a file of 2500, slice 2 starts
// at 2000 and has 500. The start must lie below the file's length, as the subtraction is unsigned
// and would wrap.
qint64 Par2Repairer::Run::sliceLength(int g) const
{
    const Target& t = targets[sliceTarget[g]];
    const quint64 start = static_cast<quint64>(g - t.first) * sliceSize;
    return static_cast<qint64>(std::min<quint64>(sliceSize, t.desc.length - start));
}

bool Par2Repairer::Run::listFolder()
{
    if (!indexInfo.isFile() || !folder.exists())
        return refuse(QStringLiteral("index file or folder missing"));

    // Files an interrupted repair left unfinished are ours and worthless.
    const QStringList stale = folder.entryList({QLatin1String(kTemporaryPrefix) + QLatin1Char('*')},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale)
        QFile::remove(folder.filePath(name));

    files.list(folder, indexInfo.absoluteFilePath());
    return true;
}

bool Par2Repairer::Run::loadSet()
{
    // Packets: the index first, then every volume of the folder.
    QVector<int> volumes;
    const int indexFile = files.indexFile();
    if (indexFile >= 0)
        volumes << indexFile;
    else
        return refuse(QStringLiteral("the index file is not in the folder"));
    for (int i = 0; i < files.count(); ++i) {
        if (files[i].isVolume && i != indexFile)
            volumes << i;
    }
    // Place in volumes of the first file after which the main packet was known; packets in the
    // files before it could only be skipped on the first reading.
    int mainFrom = -1;
    for (int v = 0; v < volumes.size(); ++v) {
        QString error;
        progress.say(QStringLiteral("Loading \"%1\".").arg(files[volumes[v]].name));
        // Only the index has to be readable; a volume that fails is passed over and whatever it
        // held is done without.
        if (!Par2PacketReader::readVolume(files[volumes[v]].path, volumes[v], &set, &error) && v == 0)
            return refuse(QStringLiteral("the index file cannot be read: ") + error);
        // The index names its set: another set's volumes in the folder
        // must not stand in for it.
        if (v == 0 && set.setId.isEmpty())
            return refuse(QStringLiteral("the index file holds no sound packet"));
        if (mainFrom < 0 && set.hasMain)
            mainFrom = v;
        if (stopped())
            return cancel();
    }
    // A main packet found in volumes[2] means volumes[0] and volumes[1] are read again, now that
    // their packets can be accepted. Nothing is repeated when the index had it, or when no file
    // did.
    for (int v = 0; v < mainFrom; ++v) {
        QString error;
        Par2PacketReader::readVolume(files[volumes[v]].path, volumes[v], &set, &error);
    }
    if (!set.isComplete())
        return refuse(QStringLiteral("the set's main, description or checksum packets are incomplete"));
    sliceSize = set.sliceSize;
    if (sliceSize > kMaxSliceSize)
        return refuse(QStringLiteral("slices too large"));
    return true;
}

bool Par2Repairer::Run::mapTargets()
{
    QSet<QString> names;
    // Numbers the slices through all files in the order of the ids: files of 3 and 2 slices get
    // first 0 and 3, and sliceTarget becomes 0 0 0 1 1. Gf16::inputConstant is later asked by this
    // number, so another order would give wrong results.
    for (const QByteArray& id : set.recoveryFileIds) {
        Target t;
        t.desc = set.files.value(id);
        if (!safeName(t.desc.name))
            return refuse(QStringLiteral("a file name of the set is not a plain name"));
        t.name = QFile::decodeName(t.desc.name);
        // Two targets of one name would share a path, and the second to be written would meet the
        // first.
        if (names.contains(t.name))
            return refuse(QStringLiteral("a file name of the set appears twice"));
        names.insert(t.name);
        t.path = folder.absoluteFilePath(t.name);
        t.first = sliceTarget.size();
        t.count = t.desc.slices.size();
        t.file = files.find(t.name);
        if (t.file >= 0)
            t.sizeRight = static_cast<quint64>(files[t.file].size) == t.desc.length;
        for (int j = 0; j < t.count; ++j)
            sliceTarget << targets.size();
        targets << t;
        if (static_cast<quint64>(sliceTarget.size()) > kMaxInputSlices)
            return refuse(QStringLiteral("too many slices"));
    }
    total = sliceTarget.size();
    sources.resize(total);
    return true;
}

bool Par2Repairer::Run::verifyInPlace()
{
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
        // A file of the wrong size is not checked slice by slice here; findElsewhere scans it like
        // the folder's other files.
        if (t.file < 0 || !t.sizeRight)
            continue;
        // Opened here on the calling thread, since the pool's threads below only read fd.
        if (!files.open(t.file))
            return refuse(QStringLiteral("cannot open ") + t.name);
        // Slices checked while the file was written are not read again.
        QVector<bool> good;
        // An answer counts only with one entry per slice; otherwise the file is read as usual.
        // Slices reported as not good keep no source and are looked for elsewhere or computed.
        if (owner.m_known && owner.m_known(files[t.file].path, t.desc, sliceSize, &good) &&
            good.size() == t.count) {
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
    {
        // Par2ProgressThrottle has no lock, so only the calling thread reports.
        std::thread::id caller = std::this_thread::get_id();
        pool.forEach(items.size(), [&](int i) {
            if (stopped() || readFailed)
                return;
            const Item& item = items[i];
            const Target& t = targets[item.target];
            const int fd = files[t.file].fd;
            // At least one slice a read: slices of 300 KiB give 2048 / 300 = 6 per read, slices of
            // 4 MiB give one.
            const int readSlices = static_cast<int>(std::max<quint64>(1, kCheckReadBytes / sliceSize));
            Buffer buffer = held.allocate(static_cast<size_t>(readSlices) * sliceSize);
            for (int j = item.from; j < item.to && !readFailed; j += readSlices) {
                const int n = std::min(readSlices, item.to - j);
                const qint64 offset = static_cast<qint64>(j) * static_cast<qint64>(sliceSize);
                // The last read ends with the file: three slices of 1000 in a file of 2500 read
                // 2500 bytes, not 3000.
                const qint64 bytes = std::min<qint64>(static_cast<qint64>(n) * sliceSize,
                                                      static_cast<qint64>(t.desc.length) - offset);
                if (!buffer ||
                    !Par2RepairFolder::readAt(fd, buffer.get(), static_cast<size_t>(bytes), offset)) {
                    readFailed = true;
                    return;
                }
                checkedBytes.fetch_add(static_cast<quint64>(bytes));
                for (int k = 0; k < n; ++k) {
                    const int g = t.first + j + k;
                    const qint64 length = sliceLength(g);
                    const uchar* data = buffer.get() + static_cast<size_t>(k) * sliceSize;
                    const Par2SliceChecksum& want = t.desc.slices[j + k];
                    // The MD5 is worked out only when the CRC-32 already agrees. Both are taken
                    // over the slice padded with zeros to its full size.
                    if (Par2SliceFinder::paddedCrc(data, length, sliceSize) != want.crc32 ||
                        Par2SliceFinder::paddedMd5(data, length, sliceSize) != want.md5)
                        continue;
                    // No lock is needed: an item covers its own range of slices, so no two threads
                    // write one entry.
                    sources[g] = Source{
                            t.file, offset + static_cast<qint64>(k) * static_cast<qint64>(sliceSize), length};
                }
            }
            itemsDone.fetch_add(1);
            if (std::this_thread::get_id() == caller)
                progress.percent("Verifying", double(itemsDone) / items.size());
        });
    }
    if (stopped())
        return cancel();
    if (readFailed)
        return refuse(QStringLiteral("a data file could not be read"));
    result.checkedBytes = checkedBytes.load();
    for (Target& t : targets) {
        for (int j = 0; j < t.count; ++j) {
            if (sources[t.first + j].file == t.file && t.file >= 0)
                ++t.goodInPlace;
        }
    }
    return true;
}

bool Par2Repairer::Run::findElsewhere()
{
    // The slices still missing, looked for in the folder's other files.
    const bool anyMissing =
            std::any_of(sources.begin(), sources.end(), [](const Source& s) { return s.file < 0; });
    if (!anyMissing)
        return true;
    QVector<Par2SliceFinder::Wanted> wanted;
    for (int g = 0; g < total; ++g) {
        const Target& t = targets[sliceTarget[g]];
        const int j = g - t.first;
        // A short last slice is asked for even when a source is known; the callbacks below keep
        // the known source.
        const bool shortLast = static_cast<quint64>(sliceLength(g)) != sliceSize;
        if (sources[g].file >= 0 && !shortLast)
            continue;
        Par2SliceFinder::Wanted w;
        w.slice = g;
        w.length = static_cast<quint64>(sliceLength(g));
        w.md5 = t.desc.slices[j].md5.toByteArray();
        w.crc32 = t.desc.slices[j].crc32;
        // The slice before it in the same file; a first slice has none, even though another file's
        // slice may carry the number before.
        w.previous = j > 0 ? g - 1 : -1;
        wanted << w;
    }
    const Par2SliceFinder finder(sliceSize, wanted);
    QVector<int> candidates;
    for (int i = 0; i < files.count(); ++i) {
        // Volumes and the index are not searched for data, and an empty file cannot be mapped.
        if (files[i].isVolume || files[i].size == 0)
            continue;
        bool inPlaceTarget = false;
        for (const Target& t : targets)
            inPlaceTarget = inPlaceTarget || (t.file == i && t.sizeRight);
        // Targets of the right size were dealt with by verifyInPlace; a target of the wrong size
        // is still searched.
        if (!inPlaceTarget)
            candidates << i;
    }
    pool.forEach(candidates.size(), [&](int c) {
        const int i = candidates[c];
        // Uses a descriptor of its own, as files.open would change a shared entry from a pool
        // thread. The mapping outlives the close, and a file that cannot be opened or mapped is
        // passed over.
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
                    // Two threads may find the same slice; testing and setting under one lock lets
                    // the first find stay.
                    QMutexLocker lock(&sourceLock);
                    if (sources[g].file < 0)
                        sources[g] = Source{i, offset, sliceLength(g)};
                },
                owner.m_stop);
        ::munmap(map, static_cast<size_t>(files[i].size));
    });
    if (stopped())
        return cancel();
    findWholeElsewhere();
    return true;
}

void Par2Repairer::Run::findWholeElsewhere()
{
    // A file that is a target whole under another name is renamed, not copied.
    for (Target& t : targets) {
        if (t.file >= 0 && t.sizeRight)
            continue;
        int from = -1;
        bool whole = t.count > 0;
        for (int j = 0; j < t.count && whole; ++j) {
            const Source& s = sources[t.first + j];
            // All slices must lie in one file at the offsets they have in the target: with slices
            // of 1000 these are 0, 1000, 2000. One slice from another file or another offset ends
            // the match.
            whole = s.file >= 0 && s.offset == static_cast<qint64>(j) * static_cast<qint64>(sliceSize) &&
                    (from < 0 || s.file == from);
            from = s.file;
        }
        // Equal size rules out a file that goes on after the target's last byte.
        if (whole && from >= 0 && static_cast<quint64>(files[from].size) == t.desc.length) {
            // A file that stands at another target's name is not taken away from there.
            bool isTarget = false;
            for (const Target& other : targets)
                isTarget = isTarget || other.file == from;
            if (!isTarget)
                t.wholeElsewhere = from;
        }
    }
}

bool Par2Repairer::Run::reportTargets()
{
    // missing lists the slices in rising order, and the solver, the computed buffers and
    // repairedOf all go by that order, so it must not change after this.
    for (int g = 0; g < total; ++g) {
        if (sources[g].file < 0)
            missing << g;
    }
    bool allWhole = true;
    for (const Target& t : targets) {
        // An empty target counts as whole when a file of length 0 is there, since 0 of 0 slices
        // are good.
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
        return false;
    }
    return true;
}

bool Par2Repairer::Run::chooseWrites()
{
    // Each file that is not whole in place: renamed when it is whole under
    // another name, else written anew and renamed over the damaged one.
    for (int ti = 0; ti < targets.size(); ++ti) {
        const Target& t = targets[ti];
        if (t.file >= 0 && t.sizeRight && t.goodInPlace == t.count)
            continue;
        // A file at a target's name is replaced only when it holds some of
        // the target's slices itself: a damaged copy, not somebody's other
        // file that happens to carry the name.
        if (t.file >= 0) {
            bool own = false;
            // The slices may have been found by verifyInPlace or, when the size is wrong, by the
            // scan of findElsewhere.
            for (int j = 0; j < t.count && !own; ++j)
                own = sources[t.first + j].file == t.file;
            if (!own)
                return refuse(QStringLiteral("%1 holds none of its slices").arg(t.name));
        }
        toWrite << ti;
    }
    return true;
}

bool Par2Repairer::Run::chooseRecovery()
{
    QSet<quint32> seen;
    for (const Par2RecoverySlice& r : set.recoverySlices) {
        // Exponents that agree modulo Gf16::kOrder stand for the same equation and count once, so
        // volumes repeating a slice do not raise the number available. The first one met is kept.
        const quint32 e = r.exponent % Gf16::kOrder;
        if (seen.contains(e))
            continue;
        seen.insert(e);
        exponents << r.exponent;
        recovery << r;
    }
    progress.say(QStringLiteral("Repair is required."));
    progress.say(QStringLiteral("You have %1 out of %2 data blocks available.")
                         .arg(total - missing.size())
                         .arg(total));
    progress.say(QStringLiteral("You have %1 recovery blocks available.").arg(exponents.size()));
    // Each missing slice needs one recovery slice: 5 missing with 3 at hand report 2 more needed.
    if (missing.size() > exponents.size()) {
        progress.say(QStringLiteral("Repair is not possible."));
        progress.say(QStringLiteral("You need %1 more recovery blocks to be able to repair.")
                             .arg(missing.size() - exponents.size()));
        result.outcome = Outcome::NeedMore;
        result.missingBlocks = static_cast<quint64>(missing.size() - exponents.size());
        return false;
    }
    const quint64 m = static_cast<quint64>(missing.size());
    // Room for twice the missing slices is counted: with slices of 64 MiB, 16 missing come to
    // exactly 2 GiB and pass, 17 are refused. The product cannot overflow, as both factors were
    // limited before.
    if (m * sliceSize * 2 > kMaxHeldBytes)
        return refuse(QStringLiteral("too much data to compute in memory"));
    if (!solver.solve(missing, exponents))
        return refuse(QStringLiteral("the recovery slices at hand give no solvable system"));
    progress.say(QStringLiteral("Repair is possible."));
    return true;
}

bool Par2Repairer::Run::computeMissing()
{
    // The missing slices: first every chosen recovery slice with the present
    // input slices taken out, then those sums combined by the inverse.
    const quint64 m = static_cast<quint64>(missing.size());
    // All slices may have been found in files of the folder; the targets are then only copied or
    // renamed.
    if (m == 0)
        return true;
    std::vector<Buffer> sums;
    for (quint64 r = 0; r < m; ++r) {
        sums.push_back(held.allocate(sliceSize));
        if (!sums.back())
            return refuse(QStringLiteral("out of memory"));
        // chosen()[r] is an index into recovery and exponents, not an exponent.
        const Par2RecoverySlice& rs = recovery[solver.chosen()[static_cast<int>(r)]];
        // rs.volume is the index in the folder list that loadSet passed to readVolume, so it
        // selects the right descriptor.
        if (!files.open(rs.volume) ||
            !Par2RepairFolder::readAt(files[rs.volume].fd, sums.back().get(), sliceSize, rs.offset))
            return refuse(QStringLiteral("a recovery volume could not be read"));
    }
    std::vector<Par2SliceComputer::Present> present;
    for (int g = 0; g < total; ++g) {
        if (sources[g].file >= 0) {
            if (!files.open(sources[g].file))
                return refuse(QStringLiteral("a data file could not be opened"));
            // Only the bytes that exist are described; the zeros that pad a last slice would add
            // nothing to the sums.
            const Source& s = sources[g];
            present.push_back(
                    {files[s.file].fd, s.offset, s.length, Gf16::inputConstant(static_cast<quint32>(g))});
        }
    }
    // In the order of sums: sums[r] and exponentOf[r] must belong to the same recovery slice.
    std::vector<quint16> exponentOf(m);
    for (quint64 r = 0; r < m; ++r)
        exponentOf[r] = static_cast<quint16>(exponents[solver.chosen()[static_cast<int>(r)]] % Gf16::kOrder);
    Par2SliceComputer computer(pool, held, threads, sliceSize, owner.m_stop, progress);
    switch (computer.compute(sums, present, exponentOf, solver)) {
    case Par2SliceComputer::Status::Done:
        break;
    case Par2SliceComputer::Status::Cancelled:
        return cancel();
    case Par2SliceComputer::Status::ReadFailed:
        return refuse(QStringLiteral("a data file could not be read"));
    case Par2SliceComputer::Status::NoMemory:
        return refuse(QStringLiteral("out of memory"));
    }
    // From here the same buffers are taken as the missing slices, in the order of missing.
    repaired = std::move(sums);
    return checkComputed();
}

bool Par2Repairer::Run::checkComputed()
{
    // Every computed slice must carry its own checksums.
    std::atomic<bool> wrong{false};
    pool.forEach(missing.size(), [&](int k) {
        const int g = missing[k];
        const Target& t = targets[sliceTarget[g]];
        const Par2SliceChecksum& want = t.desc.slices[g - t.first];
        const quint8* data = repaired[static_cast<size_t>(k)].get();
        // The whole buffer is checked, padding included, so a last slice computed with anything
        // but zeros after its end fails.
        if (Par2SliceFinder::paddedCrc(data, sliceSize, sliceSize) != want.crc32 ||
            Par2SliceFinder::paddedMd5(data, sliceSize, sliceSize) != want.md5)
            wrong = true;
    });
    if (wrong)
        return refuse(QStringLiteral("a computed slice does not match its checksums"));
    return true;
}

bool Par2Repairer::Run::openSources()
{
    // Writing threads use fd directly, so all sources have to be open before they start. An open
    // descriptor also keeps its file readable when a repaired one is renamed over its path.
    for (int g = 0; g < total; ++g) {
        if (sources[g].file >= 0 && !files.open(sources[g].file))
            return refuse(QStringLiteral("a data file could not be opened"));
    }
    for (int k = 0; k < missing.size(); ++k)
        repairedOf.insert(missing[k], k);
    return true;
}

bool Par2Repairer::Run::writeTargets()
{
    pool.forEach(toWrite.size(), [&](int w) { writeTarget(targets[toWrite[w]]); });
    if (cancelled)
        return cancel();
    if (full) {
        // The par2 program would find the same disk full: the job waits for room.
        result.outcome = Outcome::NoSpace;
        result.reason = writeError;
        return false;
    }
    if (!writeError.isEmpty())
        return refuse(writeError);
    return true;
}

void Par2Repairer::Run::fail(const QString& why)
{
    QMutexLocker lock(&errorLock);
    if (writeError.isEmpty())
        writeError = why;
}

bool Par2Repairer::Run::renameWhole(const Target& t)
{
    const QByteArray from = QFile::encodeName(files[t.wholeElsewhere].path);
    const QByteArray to = QFile::encodeName(t.path);
    // RENAME_NOREPLACE makes this fail when something has appeared at the target's name since the
    // folder was listed.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
        fail(QStringLiteral("cannot rename %1: %2")
                     .arg(files[t.wholeElsewhere].name, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    return true;
}

void Par2Repairer::Run::writeTarget(const Target& t)
{
    // A damaged file at the target's name rules out the plain rename, and the contents are then
    // copied from the whole one.
    if (t.wholeElsewhere >= 0 && t.file < 0) {
        if (renameWhole(t) && owner.m_placed)
            owner.m_placed(t.path);
        return;
    }
    QByteArray temp;
    int fd = -1;
    // O_EXCL refuses an existing name, so a new random one is tried, up to 16 times; any other
    // error ends the attempts.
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
    int writeErrno = 0;
    bool ok = writeContents(t, fd, &writeErrno);
    // The data must be on disk before the rename, or a crash could leave the target's name on a
    // file without its contents.
    if (ok && ::fdatasync(fd) != 0) {
        writeErrno = errno;
        ok = false;
    }
    // close can report a write error that came late; the errno of an earlier failure is kept.
    if (::close(fd) != 0) {
        if (ok)
            writeErrno = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.constData());
        if (cancelled)
            return;
        // writeErrno is still 0 when, for example, a read failed or the MD5 was wrong, which leads
        // to the plain message below.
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
    if (!putInPlace(t, temp, QFile::encodeName(t.path))) {
        ::unlink(temp.constData());
        fail(QStringLiteral("cannot put %1 in place").arg(t.name));
    } else if (owner.m_placed) {
        owner.m_placed(t.path);
    }
}

bool Par2Repairer::Run::writeContents(const Target& t, int fd, int* writeErrno)
{
    Md5 md5;
    // Present slices are copied in reads of a few hundred KiB, not a
    // slice each: every writing thread holds one such buffer.
    const size_t copyBytes = static_cast<size_t>(std::min<quint64>(sliceSize, kCopyBytes));
    Buffer buffer = held.allocate(copyBytes);
    bool ok = static_cast<bool>(buffer);
    for (int j = 0; ok && j < t.count; ++j) {
        // Asked once per slice, so a stop takes effect after the slice being written.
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
                // A present slice of 600 KiB is copied as 256, 256 and 88 KiB; a computed one goes
                // out in one piece, because n stays the whole length.
                n = std::min(n, copyBytes);
                ok = Par2RepairFolder::readAt(files[s.file].fd, buffer.get(), n,
                                              s.offset + static_cast<qint64>(at));
                data = buffer.get();
            } else {
                // A slice without a source was in missing, so repairedOf has its entry. length
                // leaves out the padding at the end of the buffer.
                data = repaired[static_cast<size_t>(repairedOf.value(g))].get() + at;
            }
            if (ok) {
                md5.update(data, n);
                ok = writeAll(fd, data, n);
                if (!ok)
                    *writeErrno = errno;
            }
            at += n;
        }
    }
    // The last check before the file may take the target's name: slices that pass one by one still
    // have to add up to the file's own MD5. A target of no slices yields an empty file.
    return ok && md5.take() == t.desc.md5;
}

bool Par2Repairer::Run::putInPlace(const Target& t, const QByteArray& temp, const QByteArray& to)
{
    if (t.file >= 0) {
        // Only over the very file that was checked.
        struct stat st;
        // Device and inode are compared with those noted by list(), so when another file is found
        // there the rename is not tried and this target fails.
        return ::lstat(to.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == files[t.file].dev &&
               st.st_ino == files[t.file].ino && ::rename(temp.constData(), to.constData()) == 0;
    }
    // No file was there when the folder was listed; one that came since is not replaced.
    return ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
}

void Par2Repairer::Run::finish()
{
    // Syncing the folder makes the renames last through a crash. A folder that cannot be opened
    // for this is not treated as a failure.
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
}
