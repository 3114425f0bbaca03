#include <QByteArray>

#include <cstdlib>

#include "postprocess/Par2FileScan.h"
#include "postprocess/Par2PacketReader.h"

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
    if (!set.isComplete())
        return 0;
    for (const QByteArray& id : set.recoveryFileIds) {
        const Par2FileDescription& file = set.files.value(id);
        check(file.md5.size() == 16 && file.md5First.size() == 16);
        check(quint64(file.slices.size()) == set.sliceCount(file.length));
        for (const Par2SliceChecksum& slice : file.slices)
            check(slice.md5.size() == 16);
    }
    // Checksumming the input itself with the set's slice size, when small.
    if (set.sliceSize <= 64 * 1024) {
        const Par2FileScan scan = Par2FileScan::scanBytes(bytes, set.sliceSize);
        check(scan.length == size);
        check(quint64(scan.slices.size()) == set.sliceCount(size));
    }
    return 0;
}
