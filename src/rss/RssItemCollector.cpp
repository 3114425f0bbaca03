/*
 * Gathers element texts into one buffer per field and turns them into an RssResult when an item
 * closes. Readers must report elements and texts in document order and check wantsText before each
 * append.
 */
#include "rss/RssItemCollector.h"

#include <QLatin1String>

#include "rss/RssResult.h"

namespace {

// The order must follow enum Name, because the index found is cast to it: "guid" at 3 is kGuid,
// "item" at 5 is kItem.
const QLatin1String kNames[RssItemCollector::kFieldCount + 1] = {
        QLatin1String("title"), QLatin1String("link"),        QLatin1String("pubdate"),
        QLatin1String("guid"),  QLatin1String("description"), QLatin1String("item")};

}  // namespace

RssItemCollector::RssItemCollector(int rssId, const QDateTime& received)
    : m_rssId(rssId), m_received(received)
{}

RssItemCollector::~RssItemCollector()
{
    qDeleteAll(m_read);
}

RssItemCollector::Name RssItemCollector::nameOf(const QStringRef& localName)
{
    for (int n = 0; n <= kFieldCount; ++n) {
        if (localName.compare(kNames[n], Qt::CaseInsensitive) == 0)
            return Name(n);
    }
    return kOther;
}

RssItemCollector::Name RssItemCollector::nameOf(const char* localName, int size)
{
    for (int n = 0; n <= kFieldCount; ++n) {
        if (kNames[n].size() == size &&
            QLatin1String(localName, size).compare(kNames[n], Qt::CaseInsensitive) == 0)
            return Name(n);
    }
    return kOther;
}

void RssItemCollector::startElement(Name name)
{
    if (name == kItem) {
        // The channel's own title and link fill the same buffers and must not leak into the first
        // item.
        for (QString& field : m_fields)
            field.clear();
        // Keeping kItem here would let appendText index past m_fields, whose last index is 4.
        m_current = kOther;
    } else {
        m_current = name;
    }
}

void RssItemCollector::endElement(Name name)
{
    if (name != kItem)
        return;
    auto* result = new RssResult;
    result->rssId = m_rssId;
    result->title = m_fields[kTitle];
    result->link = m_fields[kLink];
    result->pubDate = m_fields[kPubDate];
    result->guid = m_fields[kGuid];
    result->description = m_fields[kDescription];
    result->dateReceived = m_received;
    m_read.append(result);
    for (QString& field : m_fields)
        field.clear();
}

QList<RssResult*> RssItemCollector::take()
{
    QList<RssResult*> read;
    // The swap empties m_read, so the destructor cannot delete records already handed over.
    read.swap(m_read);
    return read;
}
