// yEnc articles: the decoder must not crash or read out of bounds, what it
// writes never exceeds the body, and every data kernel gives the scalar
// kernel's bytes, stops and state, however the input is cut.
#include "engine/NntpSegmentDecoder.h"
#include "engine/YencDecoder.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Run
{
    std::vector<uint8_t> out;
    std::vector<size_t> stops;
    YencDecoder::State end;
};

Run decodeWith(YencDecoder::Kernel k, const uint8_t* data, size_t size, size_t cut)
{
    Run r;
    r.out.resize(size + 1);
    YencDecoder::State st;
    size_t pos = 0, w = 0;
    while (pos < size) {
        // Up to the cut without looking past it, then the rest with look-ahead.
        const bool first = pos < cut;
        const size_t len = first ? cut - pos : size - pos;
        const YencDecoder::Result res = YencDecoder::decode(k, data + pos, len, len, r.out.data() + w, st);
        if (res.written > len + 1)  // a held "\r" may come out first
            std::abort();
        pos += res.consumed;
        w += res.written;
        if (res.stopped)
            r.stops.push_back(pos);
        else if (res.consumed != len)
            std::abort();
    }
    r.end = st;
    r.out.resize(w);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t cut = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) % (size - 1);
    const uint8_t* body = data + 2;
    const size_t n = size - 2;

    const Run want = decodeWith(YencDecoder::Kernel::Scalar, body, n, cut < n ? cut : n);
    for (YencDecoder::Kernel k :
         {YencDecoder::Kernel::Sse2, YencDecoder::Kernel::Avx2, YencDecoder::Kernel::Vbmi2}) {
        if (!YencDecoder::isSupported(k))
            continue;
        const Run got = decodeWith(k, body, n, cut < n ? cut : n);
        if (got.out != want.out || got.stops != want.stops || got.end.escape != want.end.escape ||
            got.end.pendingCr != want.end.pendingCr)
            std::abort();
    }

    // The whole article decoder, with and without a header of its own.
    const QByteArray raw(reinterpret_cast<const char*>(body), static_cast<int>(n));
    for (const QByteArray& article :
         {raw, QByteArray(QByteArray("=ybegin part=1 line=128 size=9 name=f.bin\r\n") + raw)}) {
        QByteArray buffer;
        QString name, error;
        quint64 offset = 0;
        const int result = NntpSegmentDecoder::decodeSegmentInMemory(article, &buffer, QStringLiteral("s"),
                                                                     name, &offset, error);
        if (result < 0 || result > 5 || buffer.size() > article.size())
            std::abort();
    }
    return 0;
}
