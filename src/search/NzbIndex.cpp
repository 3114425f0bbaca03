#include "search/NzbIndex.h"

#include <QDomDocument>
#include <QNetworkReply>
#include <QXmlStreamReader>

#include "app/AppConfiguration.h"
#include "search/MergedNzbFetch.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

namespace {
QString firstChildValue(const QDomNode& node)
{
    return node.firstChild().nodeValue();
}

QString withoutLineBreaks(QString text)
{
    return text.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}
}  // namespace

NzbIndex::NzbIndex(QObject* parent)
    : SearchClient(parent), sortValues{QStringLiteral("agedesc"), QStringLiteral("age"),
                                       QStringLiteral("size"), QStringLiteral("sizedesc")},
      resultsPerPageValues{25, 50, 100, 250}
{
    // Days: 30, 60, then 100 to 700 by 50; the empty text means no limit.
    maxAgeValues << QStringLiteral("30") << QStringLiteral("60");
    for (int days = 100; days <= 700; days += 50)
        maxAgeValues.append(QString::number(days));
    maxAgeValues.append(QString());
    fetch = makeMergedFetch();
    baseUrl = SearchSite::baseUrl(AppConfiguration::getInstance()->getNzbIndexUrl());
}

NzbIndex::~NzbIndex()
{
    clearResults();
}

void NzbIndex::clearResults()
{
    qDeleteAll(results);
    results.clear();
}

void NzbIndex::searchNzb(const QString& text, int maxAgeIndex, int resultsPerPageIndex, int sortIndex,
                         quint32 minSize, quint32 maxSize)
{
    errorMessage.clear();
    const QString age = maxAgeValues.value(maxAgeIndex);
    const QString sort = sortValues.value(sortIndex, sortValues.first());
    const QString perPage =
            QString::number(resultsPerPageValues.value(resultsPerPageIndex, resultsPerPageValues.first()));
    query = text.trimmed();
    clearResults();

    SearchSite::QueryItems items;
    items.append({QStringLiteral("q"), searchWords(query)});
    items.append({QStringLiteral("sort"), sort});
    items.append({QStringLiteral("max"), perPage});
    if (!age.isEmpty())
        items.append({QStringLiteral("age"), age});
    if (minSize != 0)
        items.append({QStringLiteral("minsize"), QString::number(minSize)});
    if (maxSize != 0)
        items.append({QStringLiteral("maxsize"), QString::number(maxSize)});
    searchUrl = SearchSite::withQuery(baseUrl, items);

    sendSearch([this](QNetworkReply* reply) { slotSearchNzbFinished(reply); });
}

void NzbIndex::slotSearchNzbFinished(QNetworkReply* reply)
{
    QByteArray body;
    if (!takeSearchReply(reply, &body))
        return;
    body = SearchSite::beforeZero(body);
    if (body.isEmpty()) {
        emit signalSearchFinished(true);
        return;
    }
    emit signalSearchFinished(parseRss(body));
}

namespace {

// What the page holds for one item, before it is read into a record.
struct RssItem
{
    bool hasTitle = false;
    QString title;
    bool hasDate = false;
    QString date;
    bool hasEnclosure = false;
    bool hasUrl = false;
    QString url;
    bool hasDescription = false;
    QString description;
};

enum ItemField { kNoItemField, kItemTitle, kItemDate, kItemDescription };

// The items as a stream: those right under the root, or under the root's
// only child when it has one node. False when the stream reader cannot read
// the page.
bool streamItems(const QByteArray& body, QList<RssItem>* items)
{
    QXmlStreamReader reader(body);
    int depth = 0;
    int rootNodes = 0;
    // Index 0: items at depth 2, index 1: items at depth 3.
    QList<RssItem> found[2];
    bool open[2] = {false, false};
    // The field whose first child is awaited.
    QString* awaited = nullptr;
    auto takeValue = [&](const QString& value) {
        if (awaited)
            *awaited = value;
        awaited = nullptr;
    };
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            awaited = nullptr;
            if (depth == 2)
                ++rootNodes;
            const QStringRef name = reader.name();
            if ((depth == 2 || depth == 3) && name == QLatin1String("item")) {
                found[depth - 2].append(RssItem());
                open[depth - 2] = true;
                break;
            }
            if ((depth != 3 && depth != 4) || !open[depth - 3])
                break;
            RssItem& item = found[depth - 3].last();
            if (name == QLatin1String("title") && !item.hasTitle) {
                item.hasTitle = true;
                awaited = &item.title;
            } else if (name == QLatin1String("pubDate") && !item.hasDate) {
                item.hasDate = true;
                awaited = &item.date;
            } else if (name == QLatin1String("description") && !item.hasDescription) {
                item.hasDescription = true;
                awaited = &item.description;
            } else if (name == QLatin1String("enclosure") && !item.hasEnclosure) {
                item.hasEnclosure = true;
                const QXmlStreamAttributes attributes = reader.attributes();
                item.hasUrl = attributes.hasAttribute(QLatin1String("url"));
                item.url = attributes.value(QLatin1String("url")).toString();
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            awaited = nullptr;
            if (depth == 2 || depth == 3)
                open[depth - 2] = false;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Text of blanks only is no node (as in the DOM reader).
            if (reader.isWhitespace())
                break;
            if (depth == 1)
                ++rootNodes;
            takeValue(reader.text().toString());
            break;
        case QXmlStreamReader::Comment:
            if (depth == 1)
                ++rootNodes;
            takeValue(reader.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            if (depth == 1)
                ++rootNodes;
            takeValue(reader.processingInstructionData().toString());
            break;
        default:
            break;
        }
    }
    if (reader.hasError())
        return false;
    *items = found[rootNodes == 1 ? 1 : 0];
    return true;
}

// The same with the DOM reader, which takes what the stream reader refuses
// (an undeclared entity such as &nbsp;, say).
bool domItems(const QByteArray& body, QList<RssItem>* items)
{
    QDomDocument document;
    if (!document.setContent(body, false))
        return false;
    QDomNodeList nodes = document.documentElement().childNodes();
    if (nodes.count() == 1)
        nodes = nodes.at(0).childNodes();
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomNode node = nodes.at(i);
        if (node.nodeName() != QLatin1String("item"))
            continue;
        RssItem item;
        const QDomElement title = node.firstChildElement(QStringLiteral("title"));
        item.hasTitle = !title.isNull();
        item.title = firstChildValue(title);
        const QDomElement date = node.firstChildElement(QStringLiteral("pubDate"));
        item.hasDate = !date.isNull();
        item.date = firstChildValue(date);
        const QDomElement enclosure = node.firstChildElement(QStringLiteral("enclosure"));
        item.hasEnclosure = !enclosure.isNull();
        item.hasUrl = item.hasEnclosure && enclosure.hasAttribute(QStringLiteral("url"));
        item.url = enclosure.attribute(QStringLiteral("url"));
        const QDomElement description = node.firstChildElement(QStringLiteral("description"));
        item.hasDescription = !description.isNull();
        item.description = firstChildValue(description);
        items->append(item);
    }
    return true;
}

}  // namespace

bool NzbIndex::parseRss(const QByteArray& body)
{
    clearResults();
    // The bytes go to the XML reader, which follows the document's own
    // encoding: titles keep their accents. A stream reader first: building
    // the page's document took most of the time a page of hits took.
    QList<RssItem> items;
    if (!streamItems(body, &items) && !domItems(body, &items)) {
        errorMessage = tr("Failed to parse NzbIndex Rss results");
        return true;
    }
    for (const RssItem& item : items) {
        auto* record = new SearchResult;
        if (item.hasTitle)
            record->subject = item.title;
        if (item.hasDate)
            record->age = item.date;
        if (item.hasUrl) {
            // Only an http or https address, taken relative to the search.
            const QUrl url =
                    NetworkAccessManager::siteUrl(searchUrl.isEmpty() ? baseUrl : searchUrl, item.url);
            record->nzbUrl = url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
        }
        if (item.hasDescription) {
            const QList<DescriptionCell> cells = descriptionCells(item.description, 10);
            for (int position = 0; position < cells.size(); ++position) {
                const DescriptionCell& cell = cells.at(position);
                switch (position) {
                case 0:
                    record->groups = cell.value;
                    break;
                case 2:
                    record->size = cell.value;
                    break;
                case 6:
                    record->parts += withoutLineBreaks(cell.value) + QStringLiteral(" - ");
                    if (cell.hasColor)
                        record->color = cell.color;
                    break;
                case 7:
                    record->poster = cell.value;
                    break;
                case 9:
                    record->parts += withoutLineBreaks(cell.value);
                    break;
                default:
                    break;
                }
            }
        }
        if (record->parts.size() > 3 && record->parts.endsWith(QLatin1String(" - ")))
            record->parts.chop(3);
        results.append(record);
    }
    return false;
}

void NzbIndex::getNzb(const QStringList& nzbUrls, const QString& folder, const QString& fileName)
{
    errorMessage.clear();
    if (!checkNzbFolder(folder))
        return;
    QList<QUrl> addresses;
    for (const QString& address : nzbUrls)
        addresses.append(NetworkAccessManager::siteUrl(baseUrl, address));
    fetch->start(addresses, folder, fileName, query);
}

QList<NzbIndex::DescriptionCell> NzbIndex::descriptionCells(const QString& html, int count)
{
    // A stream reader instead of a document per item: building a thousand
    // small documents was most of the time a page of hits took.
    QList<DescriptionCell> cells;
    QXmlStreamReader reader(html);
    int depth = 0;
    // The cell whose first child is awaited, if any.
    int open = -1;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::StartElement:
            ++depth;
            // An element as first child: the cell has no value.
            open = -1;
            if (depth == 2 && cells.size() < count) {
                DescriptionCell cell;
                const QXmlStreamAttributes attributes = reader.attributes();
                cell.hasColor = attributes.hasAttribute(QLatin1String("color"));
                cell.color = attributes.value(QLatin1String("color")).toString();
                cells.append(cell);
                open = cells.size() - 1;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            open = -1;
            break;
        case QXmlStreamReader::Characters:
            if (reader.isWhitespace())
                break;
            if (open >= 0) {
                cells[open].value = reader.text().toString();
                open = -1;
            } else if (depth == 1 && cells.size() < count) {
                // A text under the root is a cell of its own, without a value.
                cells.append(DescriptionCell());
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            if (open >= 0) {
                cells[open].value = token == QXmlStreamReader::Comment
                                            ? reader.text().toString()
                                            : reader.processingInstructionData().toString();
                open = -1;
            } else if (depth == 1 && cells.size() < count) {
                cells.append(DescriptionCell());
            }
            break;
        default:
            break;
        }
    }
    if (!reader.hasError())
        return cells;
    // The DOM reader is more lenient (an undeclared entity such as &nbsp;
    // is a node of its own there, an error here): it reads what this one
    // cannot.
    cells.clear();
    QDomDocument document;
    if (!document.setContent(html, false))
        return cells;
    const QDomNodeList nodes = document.documentElement().childNodes();
    for (int i = 0; i < nodes.count() && i < count; ++i) {
        const QDomNode node = nodes.at(i);
        DescriptionCell cell;
        cell.value = firstChildValue(node);
        cell.hasColor = node.isElement() && node.toElement().hasAttribute(QStringLiteral("color"));
        if (cell.hasColor)
            cell.color = node.toElement().attribute(QStringLiteral("color"));
        cells.append(cell);
    }
    return cells;
}
