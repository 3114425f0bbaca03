#include <QByteArray>

#include <cstdlib>
#include <cstring>

#include "postprocess/RarStoreReader.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Every read the reader asks for must lie inside the volume.
    const auto read = [data, size](quint64 offset, void* buffer, size_t length) {
        check(offset <= size && length <= size - offset);
        memcpy(buffer, data + offset, length);
        return true;
    };
    RarStoreReader::Volume volume;
    if (!RarStoreReader::read(read, size, &volume).isEmpty())
        return 0;
    check(volume.pieces.size() <= RarStoreReader::kMaxPieces);
    quint64 previousEnd = 8;
    for (const RarStoreReader::Piece& piece : volume.pieces) {
        // Inside the file, after the piece before it, and no larger than the entry.
        check(piece.dataOffset <= size && piece.size <= size - piece.dataOffset);
        check(piece.dataOffset >= previousEnd);
        previousEnd = piece.dataOffset + piece.size;
        check(piece.size <= piece.unpackedSize);
        check(!piece.name.isEmpty());
        check(!piece.directory || piece.size == 0);
        check(piece.splitAfter || piece.splitBefore || piece.size == piece.unpackedSize);
    }
    return 0;
}
