#include "postprocess/Par2SliceComputer.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <fcntl.h>

#include "postprocess/Gf16.h"
#include "postprocess/Gf16Region.h"
#include "postprocess/Par2ProgressThrottle.h"
#include "postprocess/Par2RepairFolder.h"
#include "postprocess/Par2Solver.h"
#include "postprocess/Par2WorkerPool.h"

namespace {

using Buffer = Par2RepairBuffers::Buffer;

// The present slices are worked through in windows of about this many
// bytes; the next window is asked of the kernel ahead, into its page cache
// rather than the program's memory, while this one is computed.
const quint64 kWindowBytes = 16ull * 1024 * 1024;
// Each thread reads its byte range of a slice in reads of at most this much
// into a buffer of its own, and less the more sums the bytes go into, so the
// sums' part at hand stays in the cache.
const size_t kMaxChunk = 128 * 1024;
const size_t kChunkSumsBytes = 512 * 1024;
// Each thread works through its share in pieces that stay in the cache.
const size_t kPiece = 16 * 1024;

}  // namespace

Par2SliceComputer::Par2SliceComputer(Par2WorkerPool& pool, Par2RepairBuffers& buffers, int threads,
                                     quint64 sliceSize, const std::atomic<bool>* stop,
                                     Par2ProgressThrottle& progress)
    : pool(pool), buffers(buffers), stop(stop), progress(progress), sliceSize(sliceSize)
{
    // Each part is a byte range of every slice, taken by one thread at a
    // time, so no two write the same bytes; there are more parts than
    // threads and no step waits for all, so a thread the system holds
    // back does not hold up the others.
    const size_t minShare = std::min<size_t>(sliceSize, kPiece);
    share = std::max<size_t>(minShare, ((sliceSize + 2 * threads - 1) / (2 * threads) + 63) / 64 * 64);
    shares = static_cast<int>((sliceSize + share - 1) / share);
}

Par2SliceComputer::Status Par2SliceComputer::compute(std::vector<Buffer>& sums,
                                                     const std::vector<Present>& present,
                                                     const std::vector<quint16>& exponents,
                                                     const Par2Solver& solver)
{
    const Status status = subtractPresent(sums, present, exponents);
    if (status != Status::Done)
        return status;
    return applyInverse(sums, solver);
}

Par2SliceComputer::Status Par2SliceComputer::subtractPresent(std::vector<Buffer>& sums,
                                                             const std::vector<Present>& present,
                                                             const std::vector<quint16>& exponentOf)
{
    const quint64 m = sums.size();
    const int presentCount = static_cast<int>(present.size());
    const size_t chunk =
            std::min(kMaxChunk, std::max(kPiece, static_cast<size_t>(kChunkSumsBytes / m) / kPiece * kPiece));
    // The kernel is asked ahead, by whichever thread gets there first, for
    // the window after the one the threads are at: into its page cache,
    // not the program's memory.
    const int perWindow = static_cast<int>(std::max<quint64>(1, kWindowBytes / sliceSize));
    std::atomic<int> askedTo{0};
    auto readAhead = [&](int at) {
        const int want = std::min(presentCount, at + 2 * perWindow);
        int from = askedTo.load();
        while (from < want && !askedTo.compare_exchange_weak(from, want)) {
        }
        for (int q = from; q < want; ++q) {
            const Present& s = present[static_cast<size_t>(q)];
            ::posix_fadvise(s.fd, s.offset, s.length, POSIX_FADV_WILLNEED);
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
    const quint64 steps = std::max<quint64>(1, static_cast<quint64>(presentCount) * chunks);
    std::atomic<quint64> stepsDone{0};
    std::atomic<bool> readFailed{false};
    std::atomic<bool> halted{false};
    pool.forEach(shares, [&](int part) {
        Buffer buffer = buffers.allocate(std::min(chunk, share));
        std::vector<quint16> f(m);
        if (!buffer) {
            readFailed = true;
            return;
        }
        const size_t from = static_cast<size_t>(part) * share;
        const size_t to = std::min<size_t>(sliceSize, from + share);
        for (size_t at = from; at < to && !readFailed && !halted; at += chunk) {
            const size_t len = std::min(chunk, to - at);
            for (int q = 0; q < presentCount; ++q) {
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
                const Present& s = present[static_cast<size_t>(q)];
                const qint64 held = std::max<qint64>(0, s.length - static_cast<qint64>(at));
                const size_t have = static_cast<size_t>(std::min<qint64>(held, static_cast<qint64>(len)));
                if (have > 0 &&
                    !Par2RepairFolder::readAt(s.fd, buffer.get(), have, s.offset + static_cast<qint64>(at))) {
                    readFailed = true;
                    return;
                }
                std::memset(buffer.get() + have, 0, len - have);
                for (quint64 r = 0; r < m; ++r)
                    f[r] = Gf16::pow(s.constant, exponentOf[r]);
                for (size_t piece = 0; piece < len; piece += kPiece) {
                    const size_t pieceLen = std::min(kPiece, len - piece);
                    for (quint64 r = 0; r < m; ++r)
                        Gf16Region::mulAdd(sums[r].get() + at + piece, buffer.get() + piece, pieceLen, f[r]);
                }
                stepsDone.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    if (halted || stopped())
        return Status::Cancelled;
    if (readFailed)
        return Status::ReadFailed;
    return Status::Done;
}

Par2SliceComputer::Status Par2SliceComputer::applyInverse(std::vector<Buffer>& sums, const Par2Solver& solver)
{
    // The missing slices are computed over the sums, a piece at a time:
    // the sums' bytes of a piece are set aside, then the piece of every
    // missing slice is made from them in their place. A second set of
    // slices beside the sums made the repair's peak twice as high.
    const quint64 m = sums.size();
    std::atomic<bool> noMemory{false};
    pool.forEach(shares, [&](int part) {
        const size_t from = static_cast<size_t>(part) * share;
        const size_t to = std::min<size_t>(sliceSize, from + share);
        const size_t piece = std::min(kPiece, to - from);
        Buffer aside = buffers.allocate(static_cast<size_t>(m) * piece);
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
    return noMemory ? Status::NoMemory : Status::Done;
}
