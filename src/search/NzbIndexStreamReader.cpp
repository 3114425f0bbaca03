#include "search/NzbIndexStreamReader.h"

#include <QDomDocument>
#include <QXmlStreamReader>

#include "app/XmlNesting.h"

namespace {

using RssItem = NzbIndexScanner::Item;
using DescriptionCell = NzbIndexScanner::Cell;

QString firstChildValue(const QDomNode& node)
{
    return node.firstChild().nodeValue();
}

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
    if (!XmlNesting::withinBound(body) || !document.setContent(body, false))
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

bool NzbIndexStreamReader::items(const QByteArray& body, QList<NzbIndexScanner::Item>* items)
{
    // Both readers bound each declared entity, not how often it is used.
    if (XmlNesting::declaresEntities(body))
        return false;
    return streamItems(body, items) || domItems(body, items);
}

QList<NzbIndexScanner::Cell> NzbIndexStreamReader::cells(const QString& html, int count)
{
    // A stream reader instead of a document per item: building a thousand
    // small documents was most of the time a page of hits took.
    QList<DescriptionCell> cells;
    if (XmlNesting::declaresEntities(html))
        return {};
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
    if (!XmlNesting::withinBound(html) || !document.setContent(html, false))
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
