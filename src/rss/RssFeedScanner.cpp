#include "rss/RssFeedScanner.h"

#include <QString>

#include <cstring>
#include <vector>

#include "app/XmlBytes.h"
#include "rss/RssItemCollector.h"

namespace {

using uchar = unsigned char;

using namespace XmlBytes;

class Scanner
{
public:
    Scanner(const QByteArray& body, RssItemCollector* items)
        : m_p(body.constData()), m_end(body.constData() + body.size()), m_items(items)
    {}

    bool run();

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
    bool cdata();
    bool comment();
    bool declared(const Span& prefix) const;
    void appendDecoded(const char* from, const char* to, bool hasReference, bool hasReturn);
    bool startsWith(const char* text) const
    {
        const int n = int(std::strlen(text));
        return m_end - m_p >= n && std::memcmp(m_p, text, n) == 0;
    }
    void skipSpace()
    {
        while (m_p < m_end && isSpace(uchar(*m_p)))
            ++m_p;
    }

    const char* m_p;
    const char* m_end;
    RssItemCollector* m_items;
    std::vector<QName> m_open;
    // Prefixes declared by the open elements, with the depth that declared them.
    std::vector<std::pair<Span, size_t>> m_prefixes;
    QByteArray m_decoded;
};

bool Scanner::run()
{
    if (!declaration())
        return false;
    if (!misc(false))
        return false;
    // The root element; a document type or an instruction is the stream
    // reader's.
    if (m_end - m_p < 2 || !isNameStart(uchar(m_p[1])))
        return false;
    if (!startTag())
        return false;
    if (!m_open.empty() && !content())
        return false;
    return misc(true) && m_p == m_end;
}

bool Scanner::declaration()
{
    if (!startsWith("<?xml"))
        return !startsWith("<?");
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
bool Scanner::misc(bool rootDone)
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

bool Scanner::content()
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
        } else if (next == '!') {
            if (startsWith("<!--")) {
                if (!comment())
                    return false;
            } else if (startsWith("<![CDATA[")) {
                if (!cdata())
                    return false;
            } else {
                return false;
            }
        } else if (isNameStart(uchar(next))) {
            if (!startTag())
                return false;
        } else {
            return false;
        }
    }
    return true;
}

bool Scanner::qname(QName* name)
{
    const char* start = m_p;
    const char* colon = nullptr;
    if (m_p >= m_end || !isNameStart(uchar(*m_p)))
        return false;
    ++m_p;
    while (m_p < m_end) {
        const uchar c = uchar(*m_p);
        if (c == ':') {
            if (colon || m_p + 1 >= m_end || !isNameStart(uchar(m_p[1])))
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

bool Scanner::declared(const Span& prefix) const
{
    for (auto it = m_prefixes.rbegin(); it != m_prefixes.rend(); ++it) {
        if (it->first == prefix)
            return true;
    }
    return false;
}

bool Scanner::attributeValue(Span* value)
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

bool Scanner::startTag()
{
    ++m_p;  // '<'
    QName element;
    if (!qname(&element))
        return false;
    struct Attribute
    {
        QName name;
        Span value;
    };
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
            if (value.contains("www.w3.org/XML/1998/namespace") || value.contains("www.w3.org/2000/xmlns"))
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
    const RssItemCollector::Name name = RssItemCollector::nameOf(element.local.p, element.local.size);
    m_items->startElement(name);
    if (empty) {
        m_items->endElement(name);
        m_prefixes.resize(prefixesBefore);
        return true;
    }
    m_open.push_back(element);
    return true;
}

bool Scanner::endTag()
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
    m_items->endElement(RssItemCollector::nameOf(name.local.p, name.local.size));
    return true;
}

// A reference at m_p ('&'): checked, and its character appended to out.
bool Scanner::reference(QByteArray* out)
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
            const uchar c = uchar(*p);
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

void Scanner::appendDecoded(const char* from, const char* to, bool hasReference, bool hasReturn)
{
    if (!hasReference && !hasReturn) {
        m_items->appendText(QString::fromUtf8(from, int(to - from)));
        return;
    }
    m_decoded.clear();
    const char* keep = m_p;
    for (m_p = from; m_p < to;) {
        const char c = *m_p;
        if (c == '&') {
            reference(&m_decoded);
        } else if (c == '\r') {
            // Line ends read as the stream reader reads them.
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
    m_items->appendText(QString::fromUtf8(m_decoded));
}

// Character data up to the next markup: one text as the stream reader gives
// it, white space only when it holds nothing but white space and no reference.
bool Scanner::text()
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
        else if (space && !isSpace(uchar(c)))
            space = false;
        ++m_p;
    }
    if (m_p >= m_end)
        return false;
    if (!space && m_items->wantsText())
        appendDecoded(start, m_p, hasReference, hasReturn);
    return true;
}

bool Scanner::cdata()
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
    if (m_items->wantsText()) {
        const bool hasReturn = std::memchr(start, '\r', end - start) != nullptr;
        const char* keep = m_p;
        if (hasReturn) {
            // No references in a CDATA section: a '&' is itself.
            m_decoded.clear();
            for (const char* p = start; p < end; ++p) {
                if (*p == '\r') {
                    m_decoded.append('\n');
                    if (p + 1 < end && p[1] == '\n')
                        ++p;
                } else {
                    m_decoded.append(*p);
                }
            }
            m_items->appendText(QString::fromUtf8(m_decoded));
        } else {
            m_items->appendText(QString::fromUtf8(start, int(end - start)));
        }
        m_p = keep;
    }
    return true;
}

bool Scanner::comment()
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

}  // namespace

bool RssFeedScanner::scan(const QByteArray& body, RssItemCollector* items)
{
    const auto* bytes = reinterpret_cast<const uchar*>(body.constData());
    if (!allowedBytes(bytes, bytes + body.size()))
        return false;
    Scanner scanner(body, items);
    return scanner.run();
}
