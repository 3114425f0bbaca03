/*
 * Runs the byte-level XML scanner over a feed body and passes its element, text and CDATA events
 * to an RssItemCollector. The bytes are checked first, then one pass drives a handler that
 * converts only the text the collector wants. A false result can leave items from the part already
 * read in the collector, so the caller must drop it and begin again with a fresh one, as readItems
 * does.
 */
#include "rss/RssFeedScanner.h"

#include <QString>

#include <cstring>

#include "app/XmlScanner.h"
#include "rss/RssItemCollector.h"

namespace {

using namespace XmlBytes;

// Feeds carry their texts in CDATA sections as often as not: those and
// comments inside the root are read, and each element and text goes to the
// collector as the stream reader gives it.
class CollectorHandler
{
public:
    static constexpr bool kNodesInContent = true;
    static constexpr bool kReferencesInNamespaces = true;

    explicit CollectorHandler(RssItemCollector* items) : m_items(items) {}

    bool start(const Span& name, const Attribute*, int, Scanner<CollectorHandler>*)
    {
        m_items->startElement(RssItemCollector::nameOf(name.p, name.size));
        return true;
    }

    bool end(const Span& name)
    {
        m_items->endElement(RssItemCollector::nameOf(name.p, name.size));
        return true;
    }

    bool text(const char* from, const char* to, bool hasReference, bool hasReturn,
              Scanner<CollectorHandler>* scanner)
    {
        if (!m_items->wantsText())
            return true;
        // Without references or carriage returns the raw bytes are already the final text, so
        // decoding is skipped.
        if (!hasReference && !hasReturn)
            m_items->appendText(QString::fromUtf8(from, int(to - from)));
        else
            m_items->appendText(QString::fromUtf8(scanner->decoded(from, to, hasReference, hasReturn)));
        return true;
    }

    bool cdata(const char* from, const char* to, Scanner<CollectorHandler>* scanner)
    {
        if (!m_items->wantsText())
            return true;
        // XML reads CR LF and a lone CR as one line feed even in CDATA, while references stay
        // literal there.
        if (std::memchr(from, '\r', to - from))
            m_items->appendText(QString::fromUtf8(scanner->cdataText(from, to)));
        else
            m_items->appendText(QString::fromUtf8(from, int(to - from)));
        return true;
    }

private:
    RssItemCollector* m_items;
};

}  // namespace

bool RssFeedScanner::scan(const QByteArray& body, RssItemCollector* items)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.constData());
    if (!allowedBytes(bytes, bytes + body.size()))
        return false;
    CollectorHandler handler(items);
    Scanner<CollectorHandler> scanner(body, &handler, true);
    return scanner.run();
}
