#include "rss/RssFeedReader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDomDocument>
#include <QDomNode>
#include <QTextCodec>
#include <QXmlStreamReader>

#include "app/XmlNesting.h"
#include "rss/RssFeedEntry.h"
#include "rss/RssFeedScanner.h"
#include "rss/RssItemCollector.h"
#include "rss/RssResult.h"

namespace {

// Each declared entity is bounded by the reader, not how often it is used: a
// small feed could grow past the memory while it is read. Empty when fine.
QString refusedEntities(const QByteArray& body)
{
    if (!XmlNesting::declaresEntities(body))
        return QString();
    return QCoreApplication::translate("DownloadNzbManager", "XML ERROR: ") +
           QStringLiteral("entity declarations are not read");
}

}  // namespace

bool RssFeedReader::channelTitle(const QByteArray& body, QString* title)
{
    QDomDocument document(QStringLiteral("rsstitle"));
    if (!XmlNesting::withinBound(body) || XmlNesting::declaresEntities(body) ||
        !document.setContent(body, false))
        return false;
    for (QDomNode node = document.documentElement().firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.nodeName().toLower() != QLatin1String("channel"))
            continue;
        const QDomNode titleNode = node.namedItem(QStringLiteral("title"));
        if (titleNode.isNull())
            continue;
        *title = titleNode.firstChild().nodeValue();
        return true;
    }
    return false;
}

QString RssFeedReader::readReply(const QByteArray& body, const QString& failureText, bool tooLarge,
                                 qint64 maxBytes, RssFeedEntry* feed, QList<RssResult*>* results,
                                 bool* renamed)
{
    *renamed = false;
    if (tooLarge)
        return QCoreApplication::translate("RssFeedPoller", "The feed is larger than %1 bytes").arg(maxBytes);
    if (!failureText.isEmpty())
        return failureText;
    if (body.isEmpty())
        return QString();
    if (feed->name == QCoreApplication::translate("RssFeedPoller", "...")) {
        QString title;
        if (channelTitle(body, &title)) {
            // Cut to the width of the name in the database, as a new
            // folder's name is: the tree draws it whole at every paint.
            feed->name = title.left(kMaxNameChars);
            *renamed = true;
        }
    }
    return readItems(body, feed->id, results);
}

QByteArray RssFeedReader::charsetOf(const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray part = parts.at(i).trimmed();
        const int equals = part.indexOf('=');
        if (equals < 0 || part.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = part.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).trimmed();
        return value;
    }
    return QByteArray();
}

QByteArray RssFeedReader::inCharset(const QByteArray& body, const QByteArray& charset)
{
    if (body.isEmpty() || charset.isEmpty())
        return body;
    // A byte order mark or an encoding in the declaration is the document's
    // own word, which the XML readers follow.
    if (body.startsWith("\xef\xbb\xbf") || body.startsWith("\xfe\xff") || body.startsWith("\xff\xfe"))
        return body;
    if (body.startsWith("<?xml")) {
        const int end = body.indexOf("?>");
        if (end < 0 || body.left(end).contains("encoding"))
            return body;
    }
    QTextCodec* codec = QTextCodec::codecForName(charset);
    if (!codec || codec->mibEnum() == 106)
        return body;
    // A UTF-8 feed whose server names another charset by default reads as
    // it always did: only a body that is not UTF-8 takes the server's word.
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(body.constData(), body.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return body;
    return codec->toUnicode(body).toUtf8();
}

QString RssFeedReader::bodyText(const QByteArray& body)
{
    // The text as the document declares it when it is one, else UTF-8.
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartDocument() || reader.hasError())
            break;
    }
    if (!reader.hasError() && !reader.documentEncoding().isEmpty() &&
        reader.documentEncoding().compare(QLatin1String("ISO-8859-1"), Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(body);
    return QString::fromUtf8(body);
}

QString RssFeedReader::readItems(const QByteArray& body, int rssId, QList<RssResult*>* results)
{
    // Every item of one fetch is received at the same time; reading the
    // clock (and the time zone) per item cost more than the parsing.
    const QDateTime received = QDateTime::currentDateTime();
    const QString refused = refusedEntities(body);
    if (!refused.isEmpty())
        return refused;
    {
        RssItemCollector items(rssId, received);
        if (RssFeedScanner::scan(body, &items)) {
            if (items.isEmpty())
                return bodyText(body);
            results->append(items.take());
            return QString();
        }
    }
    return readItemsStreamed(body, rssId, received, results);
}

QString RssFeedReader::readItemsStreamed(const QByteArray& body, int rssId, const QDateTime& received,
                                         QList<RssResult*>* results)
{
    const QString refused = refusedEntities(body);
    if (!refused.isEmpty())
        return refused;
    RssItemCollector items(rssId, received);
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            items.startElement(RssItemCollector::nameOf(reader.name()));
        } else if (token == QXmlStreamReader::Characters) {
            if (items.wantsText() && !reader.isWhitespace())
                items.appendText(reader.text());
        } else if (token == QXmlStreamReader::EndElement) {
            items.endElement(RssItemCollector::nameOf(reader.name()));
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        return QCoreApplication::translate("DownloadNzbManager", "XML ERROR: ") +
               QString::number(reader.lineNumber()) + QStringLiteral(": ") + reader.errorString();
    }
    if (items.isEmpty())
        return bodyText(body);
    results->append(items.take());
    return QString();
}

QUrl RssFeedReader::redirectTarget(const QString& feedUrl, const QString& location)
{
    if (location.isEmpty() || location == feedUrl)
        return QUrl();
    const QUrl feed(feedUrl);
    const QUrl target(location);
    QUrl next;
    if (target.host().isEmpty() && target.scheme().isEmpty()) {
        next = feed.resolved(QUrl(target.path()));
        // A bare path keeps the feed's query; a location that names its own
        // query is asked for with it (the feed's own one sent it here again).
        next.setQuery(target.hasQuery() ? target.query() : feed.query());
    } else {
        next = feed.resolved(target);
    }
    // Only http and https are followed: never file: or anything else.
    const QString scheme = next.scheme().toLower();
    if (!next.isValid() || next.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || next.toString() == feedUrl)
        return QUrl();
    return next;
}
