#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

class RssResult;
struct RssFeedEntry;

// Reads a fetched feed. The bytes go to the XML readers as they came, so the
// encoding the document declares (ISO-8859-1, say) is honoured.
class RssFeedReader
{
public:
    // The text of the first channel's title, for a feed that still bears the
    // placeholder name; false when the document has none or does not parse.
    static bool channelTitle(const QByteArray& body, QString* title);
    // The longest name a feed takes from its channel.
    static constexpr int kMaxNameChars = 128;

    // Appends one record per item (the items of a document that ends early
    // count). Returns the error text: empty when items were read, "XML
    // ERROR: ..." for a malformed document, the whole text when it held no
    // item. On error the records read are deleted and results left as it was.
    static QString readItems(const QByteArray& body, int rssId, QList<RssResult*>* results);

    // readItems with the XML stream reader alone: what readItems falls back
    // on for anything its fast scanner does not take, and what that scanner
    // must match.
    static QString readItemsStreamed(const QByteArray& body, int rssId, const QDateTime& received,
                                     QList<RssResult*>* results);

    // Where a redirection of feedUrl to location leads: a bare path takes the
    // feed's address with that path (its query kept), anything else is
    // resolved against the feed. Empty when it must not be followed: no
    // location, not http or https, or the feed itself.
    static QUrl redirectTarget(const QString& feedUrl, const QString& location);

    // What a finished fetch of feed gave. failureText is the reply's error
    // (empty when it succeeded), tooLarge whether it passed maxBytes. Returns
    // the feed's error text, or reads the items into results; a feed still
    // bearing the placeholder name takes the channel's title (renamed set).
    static QString readReply(const QByteArray& body, const QString& failureText, bool tooLarge,
                             qint64 maxBytes, RssFeedEntry* feed, QList<RssResult*>* results, bool* renamed);

    // The charset parameter of a Content-Type header; empty when it has none.
    static QByteArray charsetOf(const QByteArray& contentType);
    // The body in UTF-8 when the server named a charset for a document that
    // names none of its own and is not UTF-8 (a feed served as ISO-8859-1
    // by its HTTP header alone); otherwise the body as it came.
    static QByteArray inCharset(const QByteArray& body, const QByteArray& charset);

    // A text shown as an error: the body as text.
    static QString bodyText(const QByteArray& body);
};
