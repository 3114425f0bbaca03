#include <QByteArray>

#include <algorithm>
#include <cstdlib>

#include "postprocess/Par2FileScan.h"
#include "postprocess/Par2PacketReader.h"
#include "postprocess/Par2SliceFinder.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

// The reader takes any bytes; what it calls a complete set must hold
// together, so the verifier can rely on it without checking again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    const Par2Set set = Par2PacketReader::parse(bytes);
    check(set.damagedPackets >= 0 && set.skippedPackets >= 0);
    if (!set.hasMain) {
        check(!set.isComplete());
        return 0;
    }
    check(set.setId.size() == 16);
    check(set.sliceSize > 0 && set.sliceSize % 4 == 0 && set.sliceSize <= Par2PacketReader::kMaxSliceSize);
    for (const QByteArray& id : set.recoveryFileIds)
        check(id.size() == 16);
    // Recovery slice data lies whole inside the input, after its exponent.
    for (const Par2RecoverySlice& r : set.recoverySlices) {
        check(r.volume == 0);
        check(r.offset >= 68 && quint64(r.offset) + set.sliceSize <= size);
    }
    // Read a second time into the same set, as the volumes of one set are:
    // nothing is taken twice but the recovery slices, each once more.
    {
        Par2Set twice = set;
        Par2PacketReader::parseInto(bytes.constData(), bytes.size(), 1, &twice);
        check(twice.setId == set.setId && twice.files.size() == set.files.size());
        check(twice.recoverySlices.size() == 2 * set.recoverySlices.size());
    }
    if (!set.isComplete())
        return 0;
    for (const QByteArray& id : set.recoveryFileIds) {
        const Par2FileDescription& file = set.files.value(id);
        check(file.md5.size() == 16 && file.md5First.size() == 16);
        check(quint64(file.slices.size()) == set.sliceCount(file.length));
        for (const Par2SliceChecksum& slice : file.slices)
            check(slice.md5.size() == 16);
    }
    // Checksumming the input itself with the set's slice size, when small,
    // and looking for the set's slices in it: every find lies inside it.
    if (set.sliceSize <= 64 * 1024) {
        QVector<Par2SliceFinder::Wanted> wanted;
        for (const QByteArray& id : set.recoveryFileIds) {
            const Par2FileDescription& file = set.files.value(id);
            for (int j = 0; j < file.slices.size(); ++j) {
                Par2SliceFinder::Wanted w;
                w.slice = wanted.size();
                w.length = std::min<quint64>(set.sliceSize, file.length - quint64(j) * set.sliceSize);
                w.md5 = file.slices[j].md5.toByteArray();
                w.crc32 = file.slices[j].crc32;
                w.previous = j > 0 ? w.slice - 1 : -1;
                wanted << w;
            }
        }
        const Par2SliceFinder finder(set.sliceSize, wanted);
        QVector<bool> found(wanted.size(), false);
        finder.scan(
                data, qint64(size), [&found](int slice) { return found[slice]; },
                [&](int slice, qint64 offset) {
                    check(!found[slice]);
                    found[slice] = true;
                    check(offset >= 0 && quint64(offset) + wanted[slice].length <= size);
                },
                nullptr);
        const Par2FileScan scan = Par2FileScan::scanBytes(bytes, set.sliceSize);
        check(scan.length == size);
        check(quint64(scan.slices.size()) == set.sliceCount(size));
    }
    return 0;
}
