#include "engine/NntpSegmentDecoder.h"

#include "engine/ArticleDecoding.h"
#include "engine/SafeNames.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {

// Where the body of a stored raw segment starts: after the 32-bit count when
// the file is the stored form, else at 0 (the file taken as text). Only the
// first have bytes of the size bytes of the file are needed.
qint64 bodyOffsetOf(const char* first, qint64 have, qint64 size)
{
    if (have < 4 || size < 4)
        return 0;
    const uchar* p = reinterpret_cast<const uchar*>(first);
    const quint32 n = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
    return ((n == 0xFFFFFFFFu && size == 4) || static_cast<qint64>(n) == size - 4) ? 4 : 0;
}

qint64 bodyOffset(const char* data, qint64 size)
{
    return bodyOffsetOf(data, size, size);
}

// Reads a whole segment file into memory the caller provides: grow(size)
// returns room for size bytes, or null.
template <typename Grow>
bool readSegmentInto(const QString& segmentPath, Grow grow, qint64* size)
{
    // Unbuffered: one read straight into the destination, no copy on the way.
    QFile f(segmentPath);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    const qint64 n = f.size();
    if (n < 0 || n > std::numeric_limits<int>::max() - 16)
        return false;
    char* to = grow(n);
    if (!to)
        return false;
    qint64 done = 0;
    while (done < n) {
        const qint64 got = f.read(to + done, n - done);
        if (got <= 0)
            return false;
        done += got;
    }
    if (f.error() != QFileDevice::NoError)
        return false;
    *size = n;
    return true;
}

// A raw article read from disk goes through the decoder a block at a time;
// a line longer than a block (an article without encoding) grows it.
// Whole articles of about 700 KiB, one per decoder thread, added their
// size to a job's peak for each thread.
constexpr qint64 kFileBlock = 128 * 1024;

// The block a decoder thread reads raw articles into, kept from one article
// to the next: fresh memory for every article costs a page fault per page
// on reading it, more than its decoding. Grown room is not kept.
class ThreadReadBuffer
{
public:
    // Room for size bytes; the first keep bytes stay.
    char* reserve(qint64 size, qint64 keep = 0)
    {
        if (size > capacity || !data) {
            const qint64 rounded = std::max<qint64>((size + kStep - 1) / kStep * kStep, 1);
            std::unique_ptr<char[]> grown(new (std::nothrow) char[static_cast<size_t>(rounded)]);
            if (grown && keep > 0)
                std::memcpy(grown.get(), data.get(), static_cast<size_t>(std::min(keep, capacity)));
            data = std::move(grown);
            capacity = data ? rounded : 0;
            peak = std::max(peak, capacity);
        }
        return data.get();
    }
    void done()
    {
        if (capacity > kFileBlock) {
            data.reset();
            capacity = 0;
        }
    }
    qint64 capacity = 0;
    qint64 peak = 0;

private:
    static constexpr qint64 kStep = 64 * 1024;
    std::unique_ptr<char[]> data;
};

ThreadReadBuffer& threadReadBuffer()
{
    static thread_local ThreadReadBuffer buffer;
    return buffer;
}

}  // namespace

NntpSegmentDecoder::Result NntpSegmentDecoder::decodeSegmentFile(QString segmentPath, QString outputFolder,
                                                                 QString subject, QString& outputFileName,
                                                                 QString& partName, QString& errorText,
                                                                 QFile* output)
{
    return decodeSegmentFile(segmentPath, outputFolder, subject, outputFileName, partName, errorText, output,
                             nullptr);
}

NntpSegmentDecoder::Result NntpSegmentDecoder::decodeSegmentFile(QString segmentPath, QString outputFolder,
                                                                 QString subject, QString& outputFileName,
                                                                 QString& partName, QString& errorText,
                                                                 QFile* output, Carry* carry)
{
    outputFileName.clear();
    partName.clear();
    errorText.clear();
    if (carry) {
        carry->notice.clear();
        carry->openedPath.clear();
        carry->yencFileSize = carry->yencBegin = carry->yencBytes = 0;
    }
    QByteArray* fresh = carry && carry->fresh && !carry->fresh->isEmpty() ? carry->fresh : nullptr;
    if (!fresh && !QFileInfo::exists(segmentPath))
        return SegmentMissing;
    ThreadReadBuffer& buffer = threadReadBuffer();
    struct Release
    {
        ThreadReadBuffer& buffer;
        ~Release() { buffer.done(); }
    } release{buffer};
    // From disk: the first block now, the rest as the decoding goes.
    QFile segmentFile(segmentPath);
    char* block = nullptr;
    qint64 fileSize = 0;  // the whole article, or the fresh bytes
    qint64 have = 0;      // bytes in block
    qint64 readSoFar = 0;
    const auto readMore = [&]() -> bool {
        const qint64 room = buffer.capacity;
        while (have < room && readSoFar < fileSize) {
            const qint64 got = segmentFile.read(block + have, std::min(room - have, fileSize - readSoFar));
            if (got <= 0)
                return false;
            have += got;
            readSoFar += got;
        }
        return segmentFile.error() == QFileDevice::NoError;
    };
    if (fresh) {
        block = fresh->data();
        fileSize = have = readSoFar = fresh->size();
    } else {
        // Unbuffered: reads go straight into the block, no copy on the way.
        fileSize = segmentFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? segmentFile.size() : -1;
        block = fileSize >= 0 && fileSize <= std::numeric_limits<int>::max() - 16
                        ? buffer.reserve(std::min(fileSize, kFileBlock))
                        : nullptr;
        if (!block || !readMore()) {
            errorText = tr("Failed to open segment file");
            return Failed;
        }
    }
    if (!output) {
        errorText = tr("No output file");
        return Failed;
    }
    // The length in front of a stored article lies in the first block.
    const qint64 bodyStart = fresh ? 0 : bodyOffsetOf(block, have, fileSize);

    ArticleDecoding d;
    d.subject = subject;
    d.originalSubject = subject;
    d.facts = carry;
    d.fileVariant = true;
    d.outputFolder = outputFolder;
    d.output = output;
    d.outputFileName = &outputFileName;
    d.headerName = &partName;
    d.errorText = &errorText;
    if (carry && !carry->mode.isEmpty() && output->isOpen()) {
        d.mode = carry->mode == QLatin1String("mime") ? ArticleDecoding::Mode::Mime
                                                      : ArticleDecoding::Mode::Uudecode;
        d.transferEncoding = carry->transferEncoding;
        d.currentName = carry->name;
        d.continuing = true;
        outputFileName = carry->name;
        partName = carry->name;
    }
    d.begin();
    qint64 from = bodyStart;
    for (;;) {
        // The article is ours alone: yEnc data is decoded over itself, while
        // the bytes are in cache, with no second buffer.
        d.data = d.writable = block + from;
        d.size = have - from;
        d.pos = 0;
        d.final = readSoFar >= fileSize;
        d.advance();
        if (d.final || d.ended())
            break;
        // What the decoder left (a line not complete yet) goes to the front,
        // and the block is filled up after it.
        const qint64 left = d.size - d.pos;
        std::memmove(block, block + from + d.pos, static_cast<size_t>(left));
        have = left;
        from = 0;
        if (have == buffer.capacity) {
            block = buffer.reserve(std::min(fileSize - readSoFar + have, 2 * buffer.capacity), have);
            if (!block) {
                errorText = tr("Failed to open segment file");
                return Failed;
            }
        }
        if (!readMore()) {
            errorText = tr("Failed to open segment file");
            return Failed;
        }
    }
    const Result result = d.finalResult();
    if (result == NoEncoding)
        outputFileName = segmentPath;
    if (carry) {
        const bool open =
                (result == Decoded || result == CrcMismatch) &&
                (d.mode == ArticleDecoding::Mode::Uudecode || d.mode == ArticleDecoding::Mode::Mime);
        carry->mode = open ? ArticleDecoding::modeName(d.mode) : QString();
        carry->transferEncoding = open ? d.transferEncoding : QByteArray();
        carry->name = open ? d.currentName : QString();
    }
    return result;
}

NntpSegmentDecoder::Result NntpSegmentDecoder::decodeSegmentInMemory(QByteArray body, QByteArray* buffer,
                                                                     QString subject, QString& fileName,
                                                                     quint64* partOffset, QString& errorText)
{
    return decodeSegmentInMemory(body, buffer, subject, fileName, partOffset, errorText, nullptr);
}

NntpSegmentDecoder::Result NntpSegmentDecoder::decodeSegmentInMemory(QByteArray body, QByteArray* buffer,
                                                                     QString subject, QString& fileName,
                                                                     quint64* partOffset, QString& errorText,
                                                                     Carry* carry)
{
    if (carry) {
        carry->mode.clear();
        carry->transferEncoding.clear();
        carry->name.clear();
        carry->notice.clear();
        carry->openedPath.clear();
        carry->yencFileSize = carry->yencBegin = carry->yencBytes = 0;
    }
    errorText.clear();
    fileName.clear();
    quint64 unusedOffset = 0;
    if (!partOffset)
        partOffset = &unusedOffset;
    *partOffset = 0;
    if (!buffer) {
        errorText = tr("No output buffer");
        return Failed;
    }
    buffer->clear();

    ArticleDecoding d;
    d.data = body.constData();
    d.size = body.size();
    d.subject = subject;
    d.originalSubject = subject;
    d.facts = carry;
    d.buffer = buffer;
    d.headerName = &fileName;
    d.errorText = &errorText;
    d.partOffset = partOffset;
    const Result result = d.run();
    if (result == NoEncoding)
        *buffer = body;  // nothing to decode: the body as it is
    if (carry && (result == Decoded || result == CrcMismatch) &&
        (d.mode == ArticleDecoding::Mode::Uudecode || d.mode == ArticleDecoding::Mode::Mime)) {
        carry->mode = ArticleDecoding::modeName(d.mode);
        carry->transferEncoding = d.transferEncoding;
        carry->name = d.currentName;
    }
    return result;
}

struct NntpSegmentDecoder::Stream::Private
{
    ArticleDecoding decoding;
};

NntpSegmentDecoder::Stream::Stream(const QString& subject, Carry* carry, QString* fileName,
                                   quint64* partOffset, QString* errorText, Sink sink)
    : d(new Private)
{
    if (carry) {
        carry->mode.clear();
        carry->transferEncoding.clear();
        carry->name.clear();
        carry->notice.clear();
        carry->openedPath.clear();
        carry->yencFileSize = carry->yencBegin = carry->yencBytes = 0;
    }
    errorText->clear();
    fileName->clear();
    *partOffset = 0;
    ArticleDecoding& dec = d->decoding;
    dec.subject = subject;
    dec.originalSubject = subject;
    dec.facts = carry;
    dec.sink = std::move(sink);
    dec.headerName = fileName;
    dec.errorText = errorText;
    dec.partOffset = partOffset;
    dec.final = false;
}

NntpSegmentDecoder::Stream::~Stream() = default;

qint64 NntpSegmentDecoder::Stream::feed(char* data, qint64 size, bool final)
{
    d->decoding.writable = data;
    const qint64 used = feed(static_cast<const char*>(data), size, final);
    d->decoding.writable = nullptr;
    return used;
}

qint64 NntpSegmentDecoder::Stream::feed(const char* data, qint64 size, bool final)
{
    ArticleDecoding& dec = d->decoding;
    if (dec.ended() || gaveUp())
        return size;
    dec.data = data;
    dec.size = size;
    dec.pos = 0;
    dec.final = final;
    dec.advance();
    // What is left after the end of the decoding is not looked at.
    return dec.ended() ? size : dec.pos;
}

bool NntpSegmentDecoder::Stream::streaming() const
{
    return d->decoding.sawYenc && !d->decoding.sawOtherEncoding;
}

bool NntpSegmentDecoder::Stream::gaveUp() const
{
    const ArticleDecoding& dec = d->decoding;
    return !dec.sawYenc && (dec.sawOtherEncoding || dec.ended() || dec.final);
}

NntpSegmentDecoder::Result NntpSegmentDecoder::Stream::result()
{
    return d->decoding.finalResult();
}

quint64 NntpSegmentDecoder::Stream::statedSize() const
{
    return d->decoding.statedSize();
}

qint64 NntpSegmentDecoder::readBlockOnThisThread()
{
    return threadReadBuffer().capacity;
}

qint64 NntpSegmentDecoder::takeReadBlockPeakOnThisThread()
{
    ThreadReadBuffer& buffer = threadReadBuffer();
    const qint64 peak = buffer.peak;
    buffer.peak = buffer.capacity;
    return peak;
}

QString NntpSegmentDecoder::cleanFileName(const QString& name)
{
    return SafeNames::cleanFileName(name);
}

bool NntpSegmentDecoder::readRawSegment(const QString& segmentPath, QByteArray* body)
{
    QByteArray all;
    qint64 size = 0;
    if (!readSegmentInto(
                segmentPath,
                [&all](qint64 n) {
                    all.resize(static_cast<int>(n));
                    return all.data();
                },
                &size))
        return false;
    const qint64 offset = bodyOffset(all.constData(), size);
    *body = offset == 0 ? all : all.mid(static_cast<int>(offset));
    return true;
}

bool NntpSegmentDecoder::writeRawSegment(const QString& segmentPath, const QByteArray& body)
{
    QSaveFile f(segmentPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&f);
    out.setVersion(QDataStream::Qt_4_8);
    out << body;
    if (out.status() != QDataStream::Ok) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}
