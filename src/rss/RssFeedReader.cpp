#include "rss/RssFeedReader.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDomDocument>
#include <QDomNode>
#include <QXmlStreamReader>

#include "rss/RssFeedEntry.h"
#include "rss/RssResult.h"

bool RssFeedReader::channelTitle(const QByteArray& body, QString* title)
{
    QDomDocument document(QStringLiteral("rsstitle"));
    if (!document.setContent(body, false))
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
            feed->name = title;
            *renamed = true;
        }
    }
    return readItems(body, feed->id, results);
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

namespace {

// The item fields a feed fills, by element name (any case, any prefix).
enum Field { kNoField = -1, kTitle, kLink, kPubDate, kGuid, kDescription, kFieldCount };

Field fieldNamed(const QStringRef& name)
{
    static const QLatin1String names[kFieldCount] = {QLatin1String("title"), QLatin1String("link"),
                                                     QLatin1String("pubdate"), QLatin1String("guid"),
                                                     QLatin1String("description")};
    for (int f = 0; f < kFieldCount; ++f) {
        if (name.compare(names[f], Qt::CaseInsensitive) == 0)
            return Field(f);
    }
    return kNoField;
}

}  // namespace

QString RssFeedReader::readItems(const QByteArray& body, int rssId, QList<RssResult*>* results)
{
    QList<RssResult*> read;
    QString fields[kFieldCount];
    // Text goes to the field of the last element opened, as long as no other
    // element opens.
    Field current = kNoField;
    // Every item of one fetch is received at the same time; reading the
    // clock (and the time zone) per item cost more than the parsing.
    const QDateTime received = QDateTime::currentDateTime();
    QXmlStreamReader reader(body);
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringRef name = reader.name();
            if (name.compare(QLatin1String("item"), Qt::CaseInsensitive) == 0) {
                for (QString& field : fields)
                    field.clear();
                current = kNoField;
            } else {
                current = fieldNamed(name);
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (current == kNoField || reader.isWhitespace())
                continue;
            fields[current] += reader.text();
        } else if (token == QXmlStreamReader::EndElement) {
            if (reader.name().compare(QLatin1String("item"), Qt::CaseInsensitive) == 0) {
                auto* result = new RssResult;
                result->rssId = rssId;
                result->title = fields[kTitle];
                result->link = fields[kLink];
                result->pubDate = fields[kPubDate];
                result->guid = fields[kGuid];
                result->description = fields[kDescription];
                result->dateReceived = received;
                read.append(result);
                for (QString& field : fields)
                    field.clear();
            }
        }
    }
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError) {
        qDeleteAll(read);
        return QCoreApplication::translate("DownloadNzbManager", "XML ERROR: ") +
               QString::number(reader.lineNumber()) + QStringLiteral(": ") + reader.errorString();
    }
    if (read.isEmpty())
        return bodyText(body);
    results->append(read);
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
        next.setQuery(feed.query());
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
