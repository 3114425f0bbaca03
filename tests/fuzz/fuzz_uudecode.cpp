// uuencoded articles: no crash, no out-of-bounds read, never more output than input.
#include "engine/NntpSegmentDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // The begin line puts the same bytes where uuencoded data is expected, so inputs without such
    // a line of their own are tried as data too.
    for (const QByteArray& article : {raw, QByteArray(QByteArray("begin 644 f.bin\r\n") + raw)}) {
        QByteArray buffer;
        QString name, error;
        quint64 offset = 0;
        const int result =
                NntpSegmentDecoder::decodeSegmentInMemory(article, &buffer, QString(), name, &offset, error);
        if (result < 0 || result > 5 || buffer.size() > article.size())
            std::abort();
        // Result 5 must come with an error text; 0 to 4 may leave it empty.
        if (result == 5 && error.isEmpty())
            std::abort();
    }
    return 0;
}
