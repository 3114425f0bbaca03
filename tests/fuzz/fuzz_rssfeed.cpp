// Arbitrary bytes into the feed reader: it must end, report either items or
// an error text (never both, never neither), give every item the feed's id,
// and read exactly what the XML stream reader alone reads.
#include "rss/RssFeedReader.h"
#include "rss/RssResult.h"

#include <QByteArray>
#include <QDateTime>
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
    QList<RssResult*> streamed;
    const QString streamedError =
            RssFeedReader::readItemsStreamed(input, 7, QDateTime::currentDateTime(), &streamed);
    if (streamedError != error || streamed.size() != results.size())
        std::abort();
    for (int i = 0; i < results.size(); ++i) {
        const RssResult* a = results.at(i);
        const RssResult* b = streamed.at(i);
        if (a->title != b->title || a->link != b->link || a->pubDate != b->pubDate || a->guid != b->guid ||
            a->description != b->description || a->rssId != b->rssId)
            std::abort();
    }
    qDeleteAll(streamed);
    qDeleteAll(results);
    return 0;
}
