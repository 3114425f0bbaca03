#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class RssResult;

// Reads a fetched feed. The bytes go to the XML readers as they came, so the
// encoding the document declares (ISO-8859-1, say) is honoured.
class RssFeedReader
{
public:
    // The text of the first channel's title, for a feed that still bears the
    // placeholder name; false when the document has none or does not parse.
    static bool channelTitle(const QByteArray& body, QString* title);

    // Appends one record per item (the items of a document that ends early
    // count). Returns the error text: empty when items were read, "XML
    // ERROR: ..." for a malformed document, the whole text when it held no
    // item. On error the records read are deleted and results left as it was.
    static QString readItems(const QByteArray& body, int rssId, QList<RssResult*>* results);

    // A text shown as an error: the body as text.
    static QString bodyText(const QByteArray& body);
};
