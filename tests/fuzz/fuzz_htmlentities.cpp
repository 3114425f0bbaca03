// Arbitrary text through both entity tables: a text without an ampersand
// comes back unchanged, and the two tables differ only where an entity
// without its semicolon stands.
#include "search/HtmlEntityDecoder.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString binSearch = HtmlEntityDecoder::decode(text, HtmlEntityDecoder::BinSearchTable);
    const QString nzbCc = HtmlEntityDecoder::decode(text, HtmlEntityDecoder::NzbCcTable);
    if (!text.contains(QLatin1Char('&')) && (binSearch != text || nzbCc != text))
        abort();
    if (!text.contains(QLatin1String("&quot"), Qt::CaseInsensitive) && binSearch != nzbCc)
        abort();
    // Every row shortens or keeps its entity's length but for "&apos;",
    // "&Apos;" (five letters for six) and never grows a text otherwise.
    if (binSearch.size() > text.size())
        abort();
    return 0;
}
