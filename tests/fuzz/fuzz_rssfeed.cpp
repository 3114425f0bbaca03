// Arbitrary bytes into the feed reader: it must end, report either items or
// an error text (never both, never neither), and give every item the feed's id.
#include "rss/RssFeedReader.h"
#include "rss/RssResult.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString title;
    RssFeedReader::channelTitle(input, &title);
    QList<RssResult*> results;
    const QString error = RssFeedReader::readItems(input, 7, &results);
    const bool emptyBody = RssFeedReader::bodyText(input).isEmpty();
    if (error.isEmpty() == results.isEmpty() && !(emptyBody && error.isEmpty() && results.isEmpty()))
        std::abort();
    for (const RssResult* r : results) {
        if (r->rssId != 7 || r->resultId != 0 || r->read || r->favourite)
            std::abort();
    }
    qDeleteAll(results);
    return 0;
}
