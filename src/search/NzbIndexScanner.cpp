/*
 * Turns a search page, and later a description found in it, into Item and Cell lists in one pass
 * without building a tree. The Scanner walks the bytes and calls the handler's start, end and
 * text; the handler keeps just its depth and the value it waits for. Both entry points hand over a
 * list only after the whole input was read, and false sends the caller to NzbIndexStreamReader
 * with the same input. The handlers follow the rules of streamItems and cells there, so a change
 * to one side needs the same change on the other, or results would depend on which reader took the
 * page.
 */
#include "search/NzbIndexScanner.h"

#include <cstring>
#include <utility>
#include <vector>

#include "app/XmlScanner.h"

namespace {

using uchar = unsigned char;

using namespace XmlBytes;

// The result points into the caller's array. An attribute that is present but empty still gives a
// non-null pointer, which keeps hasUrl and hasColor apart from their values.
const Attribute* findAttribute(const Attribute* attributes, int count, const char* name)
{
    for (int i = 0; i < count; ++i) {
        if (attributes[i].name.whole.is(name))
            return &attributes[i];
    }
    return nullptr;
}

// The items of a page, read as the stream reader reads them: an item's
// first title, date, description and enclosure, a field's value its first
// text (an element first leaves it empty).
class ItemHandler
{
public:
    using Item = NzbIndexScanner::Item;
    static constexpr bool kNodesInContent = false;
    static constexpr bool kReferencesInNamespaces = false;
    enum Field { kNone, kTitle, kDate, kDescription };

    bool start(const Span& name, const Attribute* attributes, int count, Scanner<ItemHandler>* scanner)
    {
        ++m_depth;
        m_awaited = kNone;
        if (m_depth == 2)
            ++m_rootNodes;
        const bool isItem = name.is("item");
        if ((m_depth == 2 || m_depth == 3) && isItem) {
            m_found[m_depth - 2].append(Item());
            m_open[m_depth - 2] = true;
            return true;
        }
        // Fields lie one level below their item: in rss/channel/item/title the item has depth 3
        // and goes to m_found[1], and the title has depth 4, so 4 - 3 finds the same list. The
        // depth test must come first, as it keeps the index within 0 and 1.
        if ((m_depth != 3 && m_depth != 4) || !m_open[m_depth - 3])
            return true;
        Item& item = m_found[m_depth - 3].last();
        if (name.is("title") && !item.hasTitle) {
            item.hasTitle = true;
            m_awaited = kTitle;
        } else if (name.is("pubDate") && !item.hasDate) {
            item.hasDate = true;
            m_awaited = kDate;
        } else if (name.is("description") && !item.hasDescription) {
            // The value set here must be non-null, because NzbIndex::parseItems takes a null
            // descriptionUtf8 to mean that the text is in description.
            item.hasDescription = true;
            // Read from UTF-8 later: an empty description stays empty.
            item.descriptionUtf8 = QByteArray("");
            m_awaited = kDescription;
        } else if (name.is("enclosure") && !item.hasEnclosure) {
            item.hasEnclosure = true;
            const Attribute* url = findAttribute(attributes, count, "url");
            item.hasUrl = url != nullptr;
            if (url)
                item.url = scanner->attributeText(url->value);
        }
        return true;
    }

    bool end(const Span&)
    {
        m_awaited = kNone;
        // Closing the item here keeps fields under a later sibling that is no item from landing in
        // the last one found.
        if (m_depth == 2 || m_depth == 3)
            m_open[m_depth - 2] = false;
        --m_depth;
        return true;
    }

    bool text(const char* from, const char* to, bool hasReference, bool hasReturn,
              Scanner<ItemHandler>* scanner)
    {
        if (m_depth == 1)
            ++m_rootNodes;
        if (m_awaited == kNone)
            return true;
        // A field is awaited only between its own start tag and the next tag, so the depth is
        // still 3 or 4 here and the list holds its item.
        Item& item = m_found[m_depth - 3].last();
        const QByteArray& text = scanner->decoded(from, to, hasReference, hasReturn);
        switch (m_awaited) {
        case kTitle:
            item.title = QString::fromUtf8(text);
            break;
        case kDate:
            item.date = QString::fromUtf8(text);
            break;
        case kDescription:
            item.descriptionUtf8 = text;
            // decoded() returns a reference, so the item takes its own copy of the bytes instead
            // of sharing them.
            item.descriptionUtf8.detach();
            break;
        case kNone:
            break;
        }
        m_awaited = kNone;
        return true;
    }

    // Both depths are collected because the number of root nodes is known only at the end. A root
    // holding just a channel counts 1 and yields the items at depth 3.
    QList<Item> take() { return m_found[m_rootNodes == 1 ? 1 : 0]; }

private:
    int m_depth = 0;
    int m_rootNodes = 0;
    // Index 0: items at depth 2, index 1: items at depth 3.
    QList<Item> m_found[2];
    // True while the last item of the list with the same index is open, which also guarantees that
    // last() has an item to return.
    bool m_open[2] = {false, false};
    Field m_awaited = kNone;
};

// A description's cells: each element right under the root, with its first
// text as value, and each text right under the root, without one.
class CellHandler
{
public:
    using Cell = NzbIndexScanner::Cell;
    static constexpr bool kNodesInContent = false;
    static constexpr bool kReferencesInNamespaces = false;

    CellHandler(int count, QList<Cell>* cells) : m_count(count), m_cells(cells) {}

    bool start(const Span&, const Attribute* attributes, int count, Scanner<CellHandler>* scanner)
    {
        ++m_depth;
        m_awaited = -1;
        // Past m_count nodes nothing is added, but the scan goes on, so an error further down
        // still refuses the description.
        if (m_depth == 2 && m_cells->size() < m_count) {
            Cell cell;
            if (const Attribute* color = findAttribute(attributes, count, "color")) {
                cell.hasColor = true;
                cell.color = scanner->attributeText(color->value);
            }
            m_cells->append(cell);
            m_awaited = m_cells->size() - 1;
        }
        return true;
    }

    bool end(const Span&)
    {
        --m_depth;
        m_awaited = -1;
        return true;
    }

    bool text(const char* from, const char* to, bool hasReference, bool hasReturn,
              Scanner<CellHandler>* scanner)
    {
        if (m_awaited >= 0) {
            (*m_cells)[m_awaited].value =
                    QString::fromUtf8(scanner->decoded(from, to, hasReference, hasReturn));
            m_awaited = -1;
        } else if (m_depth == 1 && m_cells->size() < m_count) {
            // The empty cell holds a place: parseItems picks cells by position. With
            // "<p><b>x</b>tail</p>", "x" is the value of cell 0 and "tail" becomes cell 1 without
            // a value.
            m_cells->append(Cell());
        }
        return true;
    }

private:
    int m_count;
    QList<Cell>* m_cells;
    int m_depth = 0;
    // The cell whose first child is awaited, if any.
    int m_awaited = -1;
};

}  // namespace

bool NzbIndexScanner::scanItems(const QByteArray& body, QList<Item>* items)
{
    const auto* bytes = reinterpret_cast<const uchar*>(body.constData());
    if (!allowedBytes(bytes, bytes + body.size()))
        return false;
    ItemHandler handler;
    Scanner<ItemHandler> scanner(body, &handler, true);
    // On failure the caller's list stays untouched. This matters because domItems appends to that
    // same list.
    if (!scanner.run())
        return false;
    *items = handler.take();
    return true;
}

bool NzbIndexScanner::scanCells(const QByteArray& html, int count, QList<Cell>* cells)
{
    const auto* bytes = reinterpret_cast<const uchar*>(html.constData());
    if (!allowedBytes(bytes, bytes + html.size()))
        return false;
    QList<Cell> read;
    CellHandler handler(count, &read);
    Scanner<CellHandler> scanner(html, &handler, false);
    if (!scanner.run())
        return false;
    *cells = read;
    return true;
}
