// Arbitrary bytes as a BinSearch result page: the scraper must end, never
// read outside the page, and keep at most one record per check-box name.
#include "search/BinSearch.h"
#include "search/SearchResult.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {
QCoreApplication* application = nullptr;
BinSearch* client = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    application = new QCoreApplication(*argc, *argv);
    client = new BinSearch;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the page and the options the marker uses.
    client->page = 1 + data[0] % 5;
    client->resultsPerPageIndex = data[1] % 4;
    client->maxAgeIndex = (data[1] >> 2) % 12;
    client->otherGroups = (data[1] >> 6) & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
    const QString page = QString::fromLatin1(bytes);
    client->errorMessage.clear();
    const bool failed = client->parseResultsPage(page);
    const int names = page.count(QStringLiteral("name=\""));
    if (client->results.size() > names)
        abort();
    if (failed && client->errorMessage.isEmpty())
        abort();
    for (const SearchResult* record : client->results)
        if (record->size != QLatin1String("?") || !record->nzbUrl.isEmpty())
            abort();
    return 0;
}
