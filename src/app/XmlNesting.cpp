#include "app/XmlNesting.h"

#include <QTextCodec>
#include <QVector>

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

// The first character after a declaration's closing '>' (or, with
// subsetToo, after the '[' that opens a document type's subset). Quoted
// literals are passed over whole: a system id or a default value may hold
// '>', '[' or "<!--", which would otherwise hide the markup after them.
template <typename Char>
const Char* afterDeclaration(const Char* p, const Char* end, bool subsetToo)
{
    Char quote = Char(0);
    for (; p < end; ++p) {
        if (quote != Char(0)) {
            if (*p == quote)
                quote = Char(0);
        } else if (*p == Char('"') || *p == Char('\'')) {
            quote = *p;
        } else if (*p == Char('>') || (subsetToo && *p == Char('['))) {
            return p + 1;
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
            p = afterDeclaration(p + 8, end, false);
        } else if (startsWith(p, end, "<!DOCTYPE")) {
            // An internal subset is read on as markup, so its declarations show.
            p = afterDeclaration(p + 9, end, true);
        } else if (startsWith(p, end, "<!")) {
            p = afterDeclaration(p + 2, end, false);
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

// The document reader also takes UTF-16 and UTF-32, with or without a
// byte-order mark. Such bytes (told by their NULs, which 8-bit XML never
// holds) are looked at as the text the reader makes of them: the encoding
// its first bytes name, or, when they name none, each of the four besides
// the bytes themselves (bytesToo).
QVector<const char*> wideEncodings(const QByteArray& xml, bool* bytesToo)
{
    *bytesToo = true;
    if (!xml.contains('\0'))
        return {};
    const auto startsWith = [&xml](std::initializer_list<int> bytes) {
        int i = 0;
        for (const int b : bytes) {
            if (i >= xml.size() || (b >= 0 && uchar(xml.at(i)) != b) || (b < 0 && xml.at(i) == '\0'))
                return false;
            ++i;
        }
        return true;
    };
    // -1: any byte but NUL (the first character, '<' or a blank).
    const char* name = nullptr;
    if (startsWith({0x00, 0x00, 0xFE, 0xFF}) || startsWith({0x00, 0x00, 0x00, -1}))
        name = "UTF-32BE";
    else if (startsWith({0xFF, 0xFE, 0x00, 0x00}) || startsWith({-1, 0x00, 0x00, 0x00}))
        name = "UTF-32LE";
    else if (startsWith({0xFE, 0xFF}) || startsWith({0x00, -1}))
        name = "UTF-16BE";
    else if (startsWith({0xFF, 0xFE}) || startsWith({-1, 0x00}))
        name = "UTF-16LE";
    if (!name)
        return {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
    *bytesToo = false;
    return {name};
}

// Whether found holds for some way the reader may read the bytes: as they
// stand, or decoded (one reading at a time: a document near its size bound
// is not held four times over).
template <typename Found>
bool foundInAnyReading(const QByteArray& xml, Found found)
{
    bool bytesToo = true;
    const QVector<const char*> encodings = wideEncodings(xml, &bytesToo);
    if (bytesToo && found(xml.constData(), xml.constData() + xml.size()))
        return true;
    for (const char* name : encodings) {
        if (QTextCodec* codec = QTextCodec::codecForName(name)) {
            const QString text = codec->toUnicode(xml);
            if (found(text.constData(), text.constData() + text.size()))
                return true;
        }
    }
    return false;
}

}  // namespace

bool XmlNesting::withinBound(const QByteArray& xml, int maxDepth)
{
    return !foundInAnyReading(
            xml, [maxDepth](auto begin, auto end) { return !nestedWithin(begin, end, maxDepth); });
}

bool XmlNesting::withinBound(const QString& xml, int maxDepth)
{
    return nestedWithin(xml.constData(), xml.constData() + xml.size(), maxDepth);
}

bool XmlNesting::declaresEntities(const QByteArray& xml)
{
    return foundInAnyReading(xml, [](auto begin, auto end) {
        bool entities = false;
        nestedWithin(begin, end, INT_MAX, &entities);
        return entities;
    });
}

bool XmlNesting::declaresEntities(const QString& xml)
{
    bool entities = false;
    nestedWithin(xml.constData(), xml.constData() + xml.size(), INT_MAX, &entities);
    return entities;
}
