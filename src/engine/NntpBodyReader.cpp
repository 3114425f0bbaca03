#include "engine/NntpBodyReader.h"

#include "engine/ConnectionSpeed.h"
#include "engine/DotUnstuffer.h"
#include "engine/NntpLineReader.h"
#include "engine/NntpWire.h"
#include "engine/OutputFileWriter.h"
#include "engine/PartOutput.h"

#include <QElapsedTimer>
#include <QThread>

#include <cstring>

namespace {

// A body may pass its segment's declared size by this factor plus a fixed
// slack (dot-stuffing, line ends, posters' rounding) before it is refused.
constexpr qint64 kDeclaredFactor = 2;
constexpr qint64 kDeclaredSlack = 1024 * 1024;

}  // namespace

qint64 NntpBodyReader::bodyLimit(quint64 declaredBytes)
{
    if (declaredBytes == 0 || declaredBytes >= quint64(kMaxArticle))
        return kMaxArticle;
    return qMin(kMaxArticle, qint64(declaredBytes) * kDeclaredFactor + kDeclaredSlack);
}

int NntpBodyReader::wholeArticleReserve(quint64 declaredBytes)
{
    // The NZB's size of an article is its body or more (with headers); the
    // slack covers dot-stuffing, a last read and the start of the next
    // reply, so the body nearly always fits; one that does not grows the
    // buffer. A flat megabyte, held by every connection and decoder that
    // keeps a whole article, left a quarter of it unused for the usual
    // 700 KiB posts.
    if (declaredBytes == 0 || declaredBytes > quint64(kArticleReserve))
        return kArticleReserve;
    return int(declaredBytes + declaredBytes / 64 + kLeastRead + 4096);
}

NntpBodyReader::Outcome NntpBodyReader::receive(const Link& link, QByteArray& article, quint64 declaredBytes,
                                                NntpSegmentDecoder::Stream* stream, PartOutput* output,
                                                RawSink* raw, bool* streamed, qint64* receivedBytes)
{
    NntpWire* const wire = link.wire;
    ConnectionSpeed& speed = *link.speed;
    const int timeout = link.timeoutMs;
    const qint64 limit = bodyLimit(declaredBytes);
    // Decoded as it arrives, a body needs room for one read, what is left
    // of a line and the decoded bytes held for a busy file; written out
    // raw, for a piece and the least read: a piece too small to write yet
    // shortens the next read instead of growing the buffer of every
    // connection (a whole read block each held twice what a piece needs).
    const int reserve = stream ? int(kReadBlock + kHoldLimit) + 4096
                        : raw  ? kRawPiece + int(kLeastRead) + 4096
                               : wholeArticleReserve(declaredBytes);
    // A whole article's room, kept from an article held for a decoder,
    // would stay resident for nothing.
    if (raw && article.capacity() > kStreamedCapacity)
        article = QByteArray();
    if (article.capacity() < reserve)
        article.reserve(reserve);
    article.resize(0);
    // Kept in locals in the loop, handed out on the way out.
    bool isStreamed = false;
    qint64 received = 0;
    const auto leave = [&](Outcome outcome) {
        *streamed = isStreamed;
        *receivedBytes = received;
        return outcome;
    };
    int used = 0;  // bytes at the start of the article the stream has taken
    DotUnstuffer unstuffer;
    // Decoded and written: only the bytes held for a busy file and the
    // rest of a line stay.
    const auto compact = [&] {
        const int keep = output ? output->held() : 0;
        if ((!isStreamed && !raw) || used <= keep)
            return;
        const int drop = used - keep;
        int n = article.size();
        char* const data = article.data();
        // The doubled dots taken out leave a gap before the bytes not
        // looked at yet: closed too, or it eats the room of the next reads.
        const int gap = unstuffer.in - unstuffer.out;
        if (gap > 0) {
            std::memmove(data + unstuffer.out, data + unstuffer.in, size_t(n - unstuffer.in));
            n -= gap;
            unstuffer.in = unstuffer.out;
        }
        std::memmove(data + keep, data + used, size_t(n - used));
        article.resize(n - drop);
        unstuffer.in -= drop;
        unstuffer.out -= drop;
        used = keep;
    };
    QElapsedTimer idle;
    idle.start();

    for (;;) {
        if (link.stop->load()) {
            wire->abort();
            return leave(Stopped);
        }
        qint64 want = kReadBlock;
        const quint64 speedLimit = speed.limit();
        if (speedLimit) {
            qint64 waitMs = 0;
            want = speed.allowance(speedLimit, want, wire->bytesAvailable(), &waitMs);
            if (want == 0) {
                QThread::msleep(ulong(qBound<qint64>(1, waitMs, NntpLineReader::kPollMs)));
                idle.restart();
                continue;
            }
        }

        // Straight from the socket (or the TLS layer) into the article.
        const int old = article.size();
        // A read that would pass the room reserved takes what fits: the end
        // of an article held whole then needs no bigger buffer.
        const qint64 room = qint64(article.capacity()) - old;
        if (room >= kLeastRead)
            want = qMin(want, room);
        article.resize(old + int(want));
        char* const data = article.data();
        // A TLS read gives one record at most: the block is filled from
        // what is there before it is handled, so pieces stay big.
        qint64 got = wire->readSome(data + old, want);
        while (got > 0 && got < want) {
            const qint64 more = wire->readSome(data + old + got, want - got);
            if (more <= 0)
                break;
            got += more;
        }
        article.resize(old + int(qMax<qint64>(got, 0)));
        if (got < 0 || (got == 0 && !wire->isOpen()))
            return leave(Lost);
        if (got == 0) {
            if (idle.elapsed() >= timeout) {
                wire->abort();
                return leave(TimedOut);
            }
            // About to wait: a good moment to write what is held, if its
            // file is free now.
            if (output && output->held() > 0 && output->tryFlush(nullptr) != OutputFileWriter::Busy)
                compact();
            NntpLineReader::armQuickAck(link.socket);
            wire->waitForMore(int(qBound<qint64>(1, timeout - idle.elapsed(), NntpLineReader::kPollMs)));
            continue;
        }
        const int n = article.size();
        unstuffer.run(data, n, false);
        const bool done = unstuffer.end >= 0;
        if (done && unstuffer.end < n) {
            // The start of the next reply: read again for its own request.
            wire->unread(data + unstuffer.end, n - unstuffer.end);
            got -= n - unstuffer.end;
        }
        if (received + got > limit) {
            // The rest of this body would desynchronise the connection.
            wire->abort();
            return leave(TooLarge);
        }
        received += got;
        if (speed.count(speedLimit, got))
            link.resumed(link.context);
        idle.restart();

        if (stream && !stream->gaveUp()) {
            // The terminating line is no part of the body.
            used += int(stream->feed(data + used, unstuffer.out - used, done));
            isStreamed = isStreamed || stream->streaming();
            compact();
        }
        if (raw) {
            const int ready = unstuffer.out - used;
            if (ready > 0 && (done || ready >= kRawPiece)) {
                raw->put(data + used, ready);
                used = unstuffer.out;
                compact();
            }
        }
        if (done) {
            // The terminating line is no part of the body.
            article.resize(unstuffer.out);
            return leave(Done);
        }
    }
}
