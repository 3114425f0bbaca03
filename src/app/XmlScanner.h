#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>
#include <utility>
#include <vector>

#include "app/XmlBytes.h"

// The checking XML scanner the fast feed and page readers share. It reads
// UTF-8 (or ASCII) without a document type, the five named entities and
// character references, comments outside the root, namespace prefixes
// declared on the elements, and refuses (run() returns false) anything
// outside that set or not well-formed, so that the caller reads it with the
// XML stream reader instead.
namespace XmlBytes {

struct Attribute
{
    QName name;
    Span value;  // as written, between the quotes
};

// Checks the document and hands its elements and texts to the handler:
// start(local name, attributes, count, scanner), end(local name),
// text(from, to, hasReference, hasReturn, scanner) for every text that is
// not white space only, and, for a handler whose kNodesInContent is true,
// cdata(from, to, scanner) for each CDATA section inside the
// root (comments there are passed over; for other handlers both refuse the
// document). Each returns false to refuse the document. A handler whose
// kReferencesInNamespaces is false refuses a namespace value holding a
// reference.
template <class Handler>
class Scanner
{
public:
    Scanner(const QByteArray& body, Handler* handler, bool declarationAllowed)
        : m_p(body.constData()), m_end(body.constData() + body.size()), m_handler(handler),
          m_declarationAllowed(declarationAllowed)
    {}

    bool run();

    // The text between from and to with its references read and its line
    // ends as the stream reader gives them, as UTF-8.
    const QByteArray& decoded(const char* from, const char* to, bool hasReference, bool hasReturn);
    // A CDATA section's text as the stream reader gives it: no references,
    // line ends read as it reads them.
    const QByteArray& cdataText(const char* from, const char* to);
    // An attribute's value as the stream reader gives it: references read,
    // each blank other than a space (a CR LF pair counting once) a space.
    QString attributeText(const Span& value);

private:
    bool declaration();
    bool misc(bool rootDone);
    bool content();
    bool startTag();
    bool endTag();
    bool qname(QName* name);
    bool attributeValue(Span* value);
    bool reference(QByteArray* out);
    bool text();
    bool comment();
    bool nodeInContent();
    bool cdata();
    bool declared(const Span& prefix) const;
    bool startsWith(const char* text) const
    {
        const int n = int(std::strlen(text));
        return m_end - m_p >= n && std::memcmp(m_p, text, n) == 0;
    }
    void skipSpace()
    {
        while (m_p < m_end && isSpace(static_cast<unsigned char>(*m_p)))
            ++m_p;
    }

    const char* m_p;
    const char* m_end;
    Handler* m_handler;
    bool m_declarationAllowed;
    std::vector<QName> m_open;
    // Prefixes declared by the open elements, with the depth that declared them.
    std::vector<std::pair<Span, size_t>> m_prefixes;
    QByteArray m_decoded;
};

template <class Handler>
bool Scanner<Handler>::run()
{
    if (!declaration())
        return false;
    if (!misc(false))
        return false;
    // The root element; a document type or an instruction is the stream
    // reader's.
    if (m_end - m_p < 2 || !isNameStart(static_cast<unsigned char>(m_p[1])))
        return false;
    if (!startTag())
        return false;
    if (!m_open.empty() && !content())
        return false;
    return misc(true) && m_p == m_end;
}

template <class Handler>
bool Scanner<Handler>::declaration()
{
    if (!startsWith("<?xml"))
        return !startsWith("<?");
    if (!m_declarationAllowed)
        return false;
    m_p += 5;
    auto pseudo = [this](const char* name, Span* value) {
        const char* start = m_p;
        skipSpace();
        if (m_p == start || !startsWith(name)) {
            m_p = start;
            return false;
        }
        m_p += std::strlen(name);
        skipSpace();
        if (m_p >= m_end || *m_p != '=')
            return false;
        ++m_p;
        skipSpace();
        if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
            return false;
        const char quote = *m_p++;
        value->p = m_p;
        while (m_p < m_end && *m_p != quote)
            ++m_p;
        if (m_p >= m_end)
            return false;
        value->size = int(m_p - value->p);
        ++m_p;
        return true;
    };
    Span version;
    if (!pseudo("version", &version) || !version.is("1.0"))
        return false;
    Span encoding;
    const char* before = m_p;
    if (pseudo("encoding", &encoding)) {
        if (QLatin1String(encoding.p, encoding.size).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) !=
            0)
            return false;
    } else if (m_p != before) {
        return false;
    }
    Span standalone;
    before = m_p;
    if (pseudo("standalone", &standalone)) {
        if (!standalone.is("yes") && !standalone.is("no"))
            return false;
    } else if (m_p != before) {
        return false;
    }
    skipSpace();
    if (!startsWith("?>"))
        return false;
    m_p += 2;
    return true;
}

// White space and comments outside the root element.
template <class Handler>
bool Scanner<Handler>::misc(bool rootDone)
{
    for (;;) {
        skipSpace();
        if (m_p >= m_end)
            return rootDone;
        if (startsWith("<!--")) {
            if (!comment())
                return false;
            continue;
        }
        return !rootDone && *m_p == '<';
    }
}

template <class Handler>
bool Scanner<Handler>::content()
{
    while (!m_open.empty()) {
        if (m_p >= m_end)
            return false;
        if (*m_p != '<') {
            if (!text())
                return false;
            continue;
        }
        if (m_end - m_p < 2)
            return false;
        const char next = m_p[1];
        if (next == '/') {
            if (!endTag())
                return false;
        } else if (isNameStart(static_cast<unsigned char>(next))) {
            if (!startTag())
                return false;
        } else if (!nodeInContent()) {
            return false;
        }
    }
    return true;
}

template <class Handler>
bool Scanner<Handler>::qname(QName* name)
{
    const char* start = m_p;
    const char* colon = nullptr;
    if (m_p >= m_end || !isNameStart(static_cast<unsigned char>(*m_p)))
        return false;
    ++m_p;
    while (m_p < m_end) {
        const auto c = static_cast<unsigned char>(*m_p);
        if (c == ':') {
            if (colon || m_p + 1 >= m_end || !isNameStart(static_cast<unsigned char>(m_p[1])))
                return false;
            colon = m_p;
        } else if (!isNameChar(c)) {
            // Names in other scripts are left to the stream reader.
            if (c >= 0x80)
                return false;
            break;
        }
        ++m_p;
    }
    name->whole = {start, int(m_p - start)};
    if (colon) {
        name->prefix = {start, int(colon - start)};
        name->local = {colon + 1, int(m_p - colon - 1)};
    } else {
        name->prefix = {};
        name->local = name->whole;
    }
    return true;
}

template <class Handler>
bool Scanner<Handler>::declared(const Span& prefix) const
{
    for (auto it = m_prefixes.rbegin(); it != m_prefixes.rend(); ++it) {
        if (it->first == prefix)
            return true;
    }
    return false;
}

template <class Handler>
bool Scanner<Handler>::attributeValue(Span* value)
{
    if (m_p >= m_end || (*m_p != '"' && *m_p != '\''))
        return false;
    const char quote = *m_p++;
    value->p = m_p;
    while (m_p < m_end && *m_p != quote) {
        if (*m_p == '<')
            return false;
        if (*m_p == '&') {
            if (!reference(nullptr))
                return false;
            continue;
        }
        ++m_p;
    }
    if (m_p >= m_end)
        return false;
    value->size = int(m_p - value->p);
    ++m_p;
    return true;
}

template <class Handler>
bool Scanner<Handler>::startTag()
{
    ++m_p;  // '<'
    QName element;
    if (!qname(&element))
        return false;
    Attribute attributes[16];
    int count = 0;
    const size_t depth = m_open.size() + 1;
    bool empty = false;
    for (;;) {
        const char* beforeSpace = m_p;
        skipSpace();
        if (m_p >= m_end)
            return false;
        if (*m_p == '>') {
            ++m_p;
            break;
        }
        if (*m_p == '/') {
            if (m_end - m_p < 2 || m_p[1] != '>')
                return false;
            m_p += 2;
            empty = true;
            break;
        }
        if (m_p == beforeSpace || count == 16)
            return false;
        Attribute& a = attributes[count++];
        if (!qname(&a.name))
            return false;
        skipSpace();
        if (m_p >= m_end || *m_p != '=')
            return false;
        ++m_p;
        skipSpace();
        if (!attributeValue(&a.value))
            return false;
    }
    const size_t prefixesBefore = m_prefixes.size();
    for (int i = 0; i < count; ++i) {
        const Attribute& a = attributes[i];
        for (int j = 0; j < i; ++j) {
            // The same name twice, or two names that could mean the same.
            if (a.name.whole == attributes[j].name.whole ||
                (a.name.prefix.size && attributes[j].name.prefix.size &&
                 a.name.local == attributes[j].name.local))
                return false;
        }
        const bool declaresDefault = a.name.whole.is("xmlns");
        const bool declaresPrefix = a.name.prefix.is("xmlns");
        if (declaresDefault || declaresPrefix) {
            // The reserved names and spaces have rules of their own.
            const QByteArray value(a.value.p, a.value.size);
            if (value.contains("www.w3.org/XML/1998/namespace") || value.contains("www.w3.org/2000/xmlns") ||
                (!Handler::kReferencesInNamespaces && value.contains('&')))
                return false;
            if (declaresPrefix) {
                if (a.value.size == 0 || a.name.local.is("xml") || a.name.local.is("xmlns"))
                    return false;
                m_prefixes.emplace_back(a.name.local, depth);
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        const QName& n = attributes[i].name;
        if (n.prefix.size && !n.prefix.is("xmlns") && !n.prefix.is("xml") && !declared(n.prefix))
            return false;
    }
    if (element.prefix.size && !declared(element.prefix))
        return false;
    if (!m_handler->start(element.local, attributes, count, this))
        return false;
    if (empty) {
        m_prefixes.resize(prefixesBefore);
        return m_handler->end(element.local);
    }
    m_open.push_back(element);
    return true;
}

template <class Handler>
bool Scanner<Handler>::endTag()
{
    m_p += 2;  // "</"
    QName name;
    if (!qname(&name))
        return false;
    skipSpace();
    if (m_p >= m_end || *m_p != '>' || !(name.whole == m_open.back().whole))
        return false;
    ++m_p;
    const size_t depth = m_open.size();
    m_open.pop_back();
    while (!m_prefixes.empty() && m_prefixes.back().second >= depth)
        m_prefixes.pop_back();
    return m_handler->end(name.local);
}

// A reference at m_p ('&'): checked, and its character appended to out.
template <class Handler>
bool Scanner<Handler>::reference(QByteArray* out)
{
    const char* p = m_p + 1;
    uint cp = 0;
    if (p < m_end && *p == '#') {
        ++p;
        const bool hex = p < m_end && *p == 'x';
        if (hex)
            ++p;
        const char* digits = p;
        while (p < m_end && *p != ';') {
            const auto c = static_cast<unsigned char>(*p);
            uint d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
                d = (c | 0x20) - 'a' + 10;
            else
                return false;
            if (p - digits >= 8)
                return false;
            cp = cp * (hex ? 16 : 10) + d;
            ++p;
        }
        if (p >= m_end || p == digits || !allowedCodePoint(cp))
            return false;
    } else {
        const char* name = p;
        while (p < m_end && *p != ';' && p - name < 5)
            ++p;
        if (p >= m_end || *p != ';')
            return false;
        const Span n{name, int(p - name)};
        if (n.is("lt"))
            cp = '<';
        else if (n.is("gt"))
            cp = '>';
        else if (n.is("amp"))
            cp = '&';
        else if (n.is("quot"))
            cp = '"';
        else if (n.is("apos"))
            cp = '\'';
        else
            return false;
    }
    if (out)
        appendUtf8(out, cp);
    m_p = p + 1;
    return true;
}

template <class Handler>
const QByteArray& Scanner<Handler>::decoded(const char* from, const char* to, bool hasReference,
                                            bool hasReturn)
{
    m_decoded.clear();
    if (!hasReference && !hasReturn) {
        m_decoded.append(from, int(to - from));
        return m_decoded;
    }
    const char* keep = m_p;
    for (m_p = from; m_p < to;) {
        const char c = *m_p;
        if (c == '&') {
            reference(&m_decoded);
        } else if (c == '\r') {
            m_decoded.append('\n');
            ++m_p;
            if (m_p < to && *m_p == '\n')
                ++m_p;
        } else {
            m_decoded.append(c);
            ++m_p;
        }
    }
    m_p = keep;
    return m_decoded;
}

template <class Handler>
QString Scanner<Handler>::attributeText(const Span& value)
{
    const char* from = value.p;
    const char* to = value.p + value.size;
    bool plain = true;
    for (const char* p = from; p < to && plain; ++p)
        plain = *p != '&' && *p != '\t' && *p != '\n' && *p != '\r';
    if (plain)
        return QString::fromUtf8(from, value.size);
    m_decoded.clear();
    const char* keep = m_p;
    for (m_p = from; m_p < to;) {
        const char c = *m_p;
        if (c == '&') {
            reference(&m_decoded);
        } else if (c == '\r' || c == '\n' || c == '\t') {
            m_decoded.append(' ');
            ++m_p;
            if (c == '\r' && m_p < to && *m_p == '\n')
                ++m_p;
        } else {
            m_decoded.append(c);
            ++m_p;
        }
    }
    m_p = keep;
    return QString::fromUtf8(m_decoded);
}

// Character data up to the next markup: one text as the stream reader gives
// it, white space only when it holds nothing but white space and no reference.
template <class Handler>
bool Scanner<Handler>::text()
{
    const char* start = m_p;
    bool space = true;
    bool hasReference = false;
    bool hasReturn = false;
    while (m_p < m_end) {
        const char c = *m_p;
        if (c == '<')
            break;
        if (c == '&') {
            if (!reference(nullptr))
                return false;
            hasReference = true;
            space = false;
            continue;
        }
        if (c == ']' && m_end - m_p >= 3 && m_p[1] == ']' && m_p[2] == '>')
            return false;
        if (c == '\r')
            hasReturn = true;
        else if (space && !isSpace(static_cast<unsigned char>(c)))
            space = false;
        ++m_p;
    }
    if (m_p >= m_end)
        return false;
    const char* end = m_p;
    return space || m_handler->text(start, end, hasReference, hasReturn, this);
}

template <class Handler>
bool Scanner<Handler>::comment()
{
    m_p += 4;  // "<!--"
    for (const char* p = m_p; p < m_end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '-', m_end - p));
        if (!p || m_end - p < 2)
            return false;
        if (p[1] == '-') {
            // "--" may only end the comment.
            if (m_end - p < 3 || p[2] != '>')
                return false;
            m_p = p + 3;
            return true;
        }
    }
    return false;
}

// A comment or CDATA section inside the root, at m_p.
template <class Handler>
bool Scanner<Handler>::nodeInContent()
{
    if constexpr (Handler::kNodesInContent) {
        if (startsWith("<!--"))
            return comment();
        if (startsWith("<![CDATA["))
            return cdata();
    }
    // Otherwise comments, CDATA and instructions inside the root are nodes
    // of their own: the stream reader reads those documents.
    return false;
}

template <class Handler>
bool Scanner<Handler>::cdata()
{
    m_p += 9;  // "<![CDATA["
    const char* start = m_p;
    const char* end = nullptr;
    for (const char* p = start; m_end - p >= 3; ++p) {
        p = static_cast<const char*>(std::memchr(p, ']', m_end - p));
        if (!p || m_end - p < 3)
            break;
        if (p[1] == ']' && p[2] == '>') {
            end = p;
            break;
        }
    }
    if (!end)
        return false;
    m_p = end + 3;
    return m_handler->cdata(start, end, this);
}

template <class Handler>
const QByteArray& Scanner<Handler>::cdataText(const char* from, const char* to)
{
    // No references in a CDATA section: a '&' is itself.
    m_decoded.clear();
    for (const char* p = from; p < to; ++p) {
        if (*p == '\r') {
            m_decoded.append('\n');
            if (p + 1 < to && p[1] == '\n')
                ++p;
        } else {
            m_decoded.append(*p);
        }
    }
    return m_decoded;
}

}  // namespace XmlBytes
