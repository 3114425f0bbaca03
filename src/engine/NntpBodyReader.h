#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "engine/NntpSegmentDecoder.h"

#include <atomic>

class ConnectionSpeed;
class NntpWire;
class PartOutput;
class QTcpSocket;

// Reads one article body after its 222 reply, straight from the stream into
// the connection's article buffer, undoing the dot-stuffing as it goes: kept
// whole, decoded as it arrives, or written raw to its file piece by piece.
// Holds no state of its own between articles: the buffer is the connection's.
class NntpBodyReader
{
public:
    enum Outcome { Done, Stopped, Lost, TimedOut, TooLarge };

    // One socket read takes at most this much, and a body decoded as it
    // arrives is handled in blocks of this size: big enough to keep system
    // calls out of the profile, small enough to stay in the core's cache
    // (256 KiB cost more CPU and memory, 64 KiB more CPU over TLS).
    static constexpr qint64 kReadBlock = 128 * 1024;
    // What the socket (and the TLS layer) may hold for us between two reads:
    // unbounded, it took whatever the kernel had, for every connection. One
    // read block is enough to keep the reads full; twice that only cost memory.
    static constexpr qint64 kSocketBuffer = kReadBlock;
    // The least a read asks for before the article buffer grows for it: a
    // TLS record.
    static constexpr qint64 kLeastRead = 16 * 1024;
    // Decoded bytes a connection keeps in its buffer while another
    // connection writes their file, before it waits for the file.
    static constexpr qint64 kHoldLimit = 128 * 1024;
    // Room kept for an article so most bodies need no reallocation.
    static constexpr int kArticleReserve = 1024 * 1024;
    // A raw body written out as it arrives goes to its file in pieces of at
    // least this much: a connection holds a read block and a piece, not the
    // whole article.
    static constexpr int kRawPiece = 64 * 1024;
    // A server that never ends a body must not exhaust the memory.
    static constexpr qint64 kMaxArticle = 256 * 1024 * 1024;
    // More than an article written out as it arrives needs: such a buffer
    // is let go before one.
    static constexpr int kStreamedCapacity = 512 * 1024;
    // Past this capacity the article buffer is freed after the body instead
    // of being kept: a rare big article must not pin its memory to the
    // connection.
    static constexpr int kKeptArticleCapacity = 4 * 1024 * 1024;

    // The most a body may take: far beyond its segment's declared size
    // (0: unknown) it is refused.
    static qint64 bodyLimit(quint64 declaredBytes);
    // The room reserved for an article held whole, from the size its NZB
    // declares (0: unknown).
    static int wholeArticleReserve(quint64 declaredBytes);

    // A raw body on its way to its file: what reached it, and the first
    // failure (the rest of the body is then read and dropped, so the
    // connection stays in step with its replies).
    struct RawSink
    {
        QFile* file = nullptr;
        qint64 offered = 0;
        qint64 written = 0;
        bool failed = false;
        QString error;

        void put(const char* data, int size)
        {
            offered += qMax(size, 0);
            if (failed || size <= 0)
                return;
            if (file->write(data, size) == size) {
                written += size;
                return;
            }
            failed = true;
            error = file->errorString();
        }
    };

    // Frees the article buffer on the way out of a transfer when one body
    // made it grow far beyond the usual size.
    struct BufferTrim
    {
        explicit BufferTrim(QByteArray& buffer) : article(buffer) {}
        ~BufferTrim()
        {
            if (article.capacity() > kKeptArticleCapacity)
                article = QByteArray();
        }
        QByteArray& article;
    };

    // The connection a body is read from. resumed(context) runs when the
    // first bytes after the speed sampler went to sleep arrive.
    struct Link
    {
        NntpWire* wire;
        QTcpSocket* socket;
        ConnectionSpeed* speed;
        const std::atomic<bool>* stop;
        int timeoutMs;
        void (*resumed)(void* context);
        void* context;
    };

    // Reads the body into article, up to and without the terminating line.
    // output: where a streamed body's pieces go; the bytes it holds stay at
    // the start of the article buffer. raw: where a raw body goes as it
    // arrives, instead of staying whole in the article buffer. streamed:
    // whether the stream decoded it as it arrived; received: the bytes read.
    // The stream is aborted on every outcome but Done and Lost.
    static Outcome receive(const Link& link, QByteArray& article, quint64 declaredBytes,
                           NntpSegmentDecoder::Stream* stream, PartOutput* output, RawSink* raw,
                           bool* streamed, qint64* received);
};
