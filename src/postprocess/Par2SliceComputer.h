#pragma once

#include <QtGlobal>

#include <atomic>
#include <vector>

#include "postprocess/Par2RepairBuffers.h"

class Par2ProgressThrottle;
class Par2Solver;
class Par2WorkerPool;

// Computes the missing slices of a PAR2 repair in place of the recovery
// slices read for them: first every chosen recovery slice with the present
// input slices taken out, then those sums combined by the solver's inverse.
// The present slices are read from their files in byte ranges shared out
// among the pool's threads.
class Par2SliceComputer
{
public:
    enum class Status { Done, Cancelled, ReadFailed, NoMemory };

    // A present input slice: where its data lies, and its input constant.
    struct Present
    {
        int fd = -1;
        qint64 offset = 0;
        qint64 length = 0;  // bytes of data; the rest of the slice is zeros
        quint16 constant = 0;
    };

    Par2SliceComputer(Par2WorkerPool& pool, Par2RepairBuffers& buffers, int threads, quint64 sliceSize,
                      const std::atomic<bool>* stop, Par2ProgressThrottle& progress);

    // sums: the chosen recovery slices, in the solver's order, each read
    // whole; exponents: theirs. On Done they hold the missing slices.
    Status compute(std::vector<Par2RepairBuffers::Buffer>& sums, const std::vector<Present>& present,
                   const std::vector<quint16>& exponents, const Par2Solver& solver);

private:
    bool stopped() const { return stop && stop->load(); }
    // The present slices taken out of the sums.
    Status subtractPresent(std::vector<Par2RepairBuffers::Buffer>& sums, const std::vector<Present>& present,
                           const std::vector<quint16>& exponents);
    // The sums turned into the missing slices by the inverse.
    Status applyInverse(std::vector<Par2RepairBuffers::Buffer>& sums, const Par2Solver& solver);

    Par2WorkerPool& pool;
    Par2RepairBuffers& buffers;
    const std::atomic<bool>* const stop;
    Par2ProgressThrottle& progress;
    const quint64 sliceSize;
    // Each part is a byte range of every slice, share bytes long.
    size_t share = 0;
    int shares = 0;
};
