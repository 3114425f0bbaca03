#include "postprocess/Par2FileScan.h"

#include <QFile>

#include <algorithm>
#include <memory>

#include "postprocess/Par2PacketReader.h"
#include "postprocess/Par2StreamScan.h"

namespace {

// Sequential reads, mostly from the page cache: a quarter megabyte costs no
// more time than a whole one and holds less while a job runs.
const qint64 kReadBlock = 256 * 1024;

bool scanFile(const QString& path, quint64 sliceSize, bool whole, qint64 limit, Par2FileScan* out,
              QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        *error = f.errorString();
        return false;
    }
    // Slices are hashed several at once on a thread of the scan's own,
    // from the page cache, while this read takes their CRCs.
    const bool lanes = !whole && limit < 0 && Par2StreamScan::lanesFor(sliceSize) > 0;
    Par2StreamScan scanner(sliceSize, whole,
                           lanes ? Par2StreamScan::Hashing::Alongside : Par2StreamScan::Hashing::Inline);
    if (lanes)
        scanner.hashFromFile(path, f.handle());
    std::unique_ptr<char[]> buffer(new char[kReadBlock]);
    qint64 done = 0;
    while (limit < 0 || done < limit) {
        const qint64 want = limit < 0 ? kReadBlock : std::min(kReadBlock, limit - done);
        const qint64 got = f.read(buffer.get(), want);
        if (got < 0) {
            *error = f.errorString();
            return false;
        }
        if (got == 0)
            break;
        scanner.feed(buffer.get(), got);
        done += got;
    }
    *out = scanner.finish();
    if (scanner.broken()) {
        *error = QStringLiteral("the file changed while it was read");
        return false;
    }
    if (limit >= 0)
        out->length = static_cast<quint64>(f.size());
    return true;
}

}  // namespace

bool Par2FileScan::scanHead(const QString& path, Par2FileScan* scan, QString* error)
{
    return scanFile(path, 0, false, kFirstBytes, scan, error);
}

bool Par2FileScan::scan(const QString& path, quint64 sliceSize, Par2FileScan* scan, QString* error)
{
    if (sliceSize > Par2PacketReader::kMaxSliceSize) {
        *error = QStringLiteral("slice size out of range");
        return false;
    }
    return scanFile(path, sliceSize, sliceSize == 0, -1, scan, error);
}

Par2FileScan Par2FileScan::scanBytes(const QByteArray& data, quint64 sliceSize)
{
    Par2StreamScan scanner(std::min(sliceSize, Par2PacketReader::kMaxSliceSize), sliceSize == 0);
    scanner.feed(data.constData(), data.size());
    return scanner.finish();
}
