// MIME base64 articles: no crash, no out-of-bounds read, never more output than input.
#include "engine/NntpSegmentDecoder.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QByteArray header = "Content-Type: application/octet-stream; name=\"f.bin\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\n";
    // The bare bytes have to bring headers of their own; behind the ready header the same bytes
    // stand where the base64 body begins.
    for (const QByteArray& article : {raw, QByteArray(header + raw)}) {
        QByteArray buffer;
        QString name, error;
        quint64 offset = 0;
        const int result =
                NntpSegmentDecoder::decodeSegmentInMemory(article, &buffer, QString(), name, &offset, error);
        // The limit is the size of the whole article, so in the second pass the header counts
        // towards it.
        if (result < 0 || result > 5 || buffer.size() > article.size())
            std::abort();
    }
    return 0;
}
