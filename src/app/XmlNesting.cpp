#include "app/XmlNesting.h"

#include <climits>

namespace {

template <typename Char>
bool startsWith(const Char* p, const Char* end, const char* text)
{
    for (; *text; ++text, ++p) {
        if (p >= end || *p != Char(*text))
            return false;
    }
    return true;
}

// The first character after text, searched from p; end when missing.
template <typename Char>
const Char* after(const Char* p, const Char* end, const char* text)
{
    for (; p < end; ++p) {
        if (startsWith(p, end, text)) {
            for (const char* t = text; *t; ++t)
                ++p;
            return p;
        }
    }
    return end;
}

// False past maxDepth; entities is set when an entity declaration is met.
template <typename Char>
bool nestedWithin(const Char* p, const Char* end, int maxDepth, bool* entities = nullptr)
{
    int depth = 0;
    while (p < end) {
        if (*p != Char('<')) {
            ++p;
            continue;
        }
        if (startsWith(p, end, "<!--")) {
            p = after(p + 4, end, "-->");
        } else if (startsWith(p, end, "<![CDATA[")) {
            p = after(p + 9, end, "]]>");
        } else if (startsWith(p, end, "<?")) {
            p = after(p + 2, end, "?>");
        } else if (startsWith(p, end, "<!ENTITY")) {
            if (entities)
                *entities = true;
            p = after(p + 8, end, ">");
        } else if (startsWith(p, end, "<!DOCTYPE")) {
            // An internal subset is read on as markup, so its declarations show.
            for (p += 9; p < end && *p != Char('[') && *p != Char('>'); ++p) {
            }
            if (p < end)
                ++p;
        } else if (startsWith(p, end, "<!")) {
            p = after(p + 2, end, ">");
        } else if (startsWith(p, end, "</")) {
            if (depth > 0)
                --depth;
            p = after(p + 2, end, ">");
        } else {
            // A start tag: its attribute values may hold '>' and '/'.
            bool quoted = false;
            Char quote = Char(0);
            const Char* last = p;
            for (++p; p < end; ++p) {
                if (quoted) {
                    quoted = *p != quote;
                } else if (*p == Char('"') || *p == Char('\'')) {
                    quoted = true;
                    quote = *p;
                } else if (*p == Char('>')) {
                    break;
                }
                last = p;
            }
            if (p >= end)
                return true;
            ++p;
            if (*last != Char('/') && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

}  // namespace

bool XmlNesting::withinBound(const QByteArray& xml, int maxDepth)
{
    return nestedWithin(xml.constData(), xml.constData() + xml.size(), maxDepth);
}

bool XmlNesting::withinBound(const QString& xml, int maxDepth)
{
    return nestedWithin(xml.constData(), xml.constData() + xml.size(), maxDepth);
}

bool XmlNesting::declaresEntities(const QByteArray& xml)
{
    bool entities = false;
    nestedWithin(xml.constData(), xml.constData() + xml.size(), INT_MAX, &entities);
    return entities;
}

bool XmlNesting::declaresEntities(const QString& xml)
{
    bool entities = false;
    nestedWithin(xml.constData(), xml.constData() + xml.size(), INT_MAX, &entities);
    return entities;
}
