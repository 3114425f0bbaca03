#include "engine/NzbParser.h"

#include "app/XmlBytes.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVarLengthArray>
#include <QVector>
#include <QXmlStreamReader>

#include <cstring>

NzbParser::NzbParser(QObject* parent) : QObject(parent) {}

NzbParser::~NzbParser() = default;

namespace {

// name (a local name) turned to lower case equals the lower-case ASCII word.
bool nameIs(const QStringRef& name, const char* word)
{
    const int n = name.size();
    const QChar* c = name.constData();
    int i = 0;
    for (; i < n; ++i) {
        if (!word[i])
            return false;
        ushort u = c[i].unicode();
        if (u >= 'A' && u <= 'Z')
            u = static_cast<ushort>(u + ('a' - 'A'));
        else if (u >= 0x80)
            u = c[i].toLower().unicode();
        if (u != static_cast<uchar>(word[i]))
            return false;
    }
    return word[i] == 0;
}

bool isValidUtf8(const QByteArray& data)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* end = p + data.size();
    while (p < end) {
        // Plain ASCII runs dominate NZB files: check eight bytes at a time.
        while (end - p >= 8) {
            quint64 w;
            memcpy(&w, p, 8);
            if (w & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        quint32 cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else
            return false;
        if (end - p <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// True when the document's bytes are to be read as UTF-8: no declaration or
// one that names UTF-8, and no byte-order mark of another encoding.
bool declaresUtf8(const QByteArray& data)
{
    if (data.size() >= 2) {
        const uchar a = uchar(data[0]), b = uchar(data[1]);
        if ((a == 0xFE && b == 0xFF) || (a == 0xFF && b == 0xFE) || a == 0 || b == 0)
            return false;
    }
    const QByteArray head = data.left(256);
    if (!head.contains("<?xml") && !head.startsWith("\xEF\xBB\xBF<?xml"))
        return true;
    const int declEnd = head.indexOf("?>");
    const QByteArray decl = declEnd > 0 ? head.left(declEnd).toLower() : head.toLower();
    const int enc = decl.indexOf("encoding");
    if (enc < 0)
        return true;
    QByteArray value = decl.mid(enc + 8);
    value = value.mid(value.indexOf('=') + 1).trimmed();
    if (value.isEmpty())
        return true;
    const char quote = value.at(0);
    value = value.mid(1);
    value = value.left(value.indexOf(quote));
    return value == "utf-8" || value == "utf8";
}

// XML 1.0 does not allow these characters, yet the stream reader lets some
// through; they are dropped so the model only holds what the writer can write.
bool isXmlChar(const QChar* c, int i, int n)
{
    const ushort u = c[i].unicode();
    if (u < 0x20)
        return u == '\t' || u == '\n' || u == '\r';
    if (u == 0xFFFE || u == 0xFFFF)
        return false;
    if (QChar::isHighSurrogate(u))
        return i + 1 < n && c[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(u))
        return i > 0 && c[i - 1].isHighSurrogate();
    return true;
}

QString xmlText(const QString& text)
{
    const int n = text.size();
    const QChar* c = text.constData();
    int i = 0;
    while (i < n && isXmlChar(c, i, n))
        ++i;
    if (i == n)
        return text;
    QString out = text.left(i);
    for (; i < n; ++i) {
        if (isXmlChar(c, i, n))
            out.append(c[i]);
    }
    return out;
}

QString xmlText(const QStringRef& ref)
{
    return xmlText(ref.toString());
}

void readSegmentAttributes(const QXmlStreamAttributes& attrs, NzbSegment* s)
{
    for (const QXmlStreamAttribute& a : attrs) {
        const QStringRef n = a.name();
        if (nameIs(n, "bytes"))
            s->setBytes(xmlText(a.value()));
        else if (nameIs(n, "number"))
            s->setNumber(xmlText(a.value()));
    }
}

void readFileAttributes(const QXmlStreamAttributes& attrs, NzbFile* f)
{
    for (const QXmlStreamAttribute& a : attrs) {
        const QStringRef n = a.name();
        if (nameIs(n, "poster"))
            f->setPoster(xmlText(a.value()));
        else if (nameIs(n, "date"))
            f->setDate(xmlText(a.value()));
        else if (nameIs(n, "subject"))
            f->setSubject(xmlText(a.value()));
    }
}

// The stream reader, as the model builder below sees it.
class QtReader
{
public:
    explicit QtReader(QXmlStreamReader& reader) : x(reader) {}
    void readNext() { x.readNext(); }
    bool atEnd() const { return x.atEnd(); }
    bool hasError() const { return x.hasError(); }
    bool isStartElement() const { return x.isStartElement(); }
    bool nameIs(const char* word) const { return ::nameIs(x.name(), word); }
    bool readNextStartElement() { return x.readNextStartElement(); }
    QString readElementText() { return xmlText(x.readElementText()); }
    void fileAttributes(NzbFile* f) { readFileAttributes(x.attributes(), f); }
    void segmentAttributes(NzbSegment* s) { readSegmentAttributes(x.attributes(), s); }

private:
    QXmlStreamReader& x;
};

// A reader for the plain form nearly every NZB has, several times faster
// than the stream reader. It understands a strict subset of XML (ASCII names
// without prefixes, the five predefined entities and character references,
// comments, a DOCTYPE without internal subset, UTF-8 or Latin-1) and gives
// up (failed()) on anything else, malformed or not: the stream reader then
// reads the whole document again and has the last word.
class FastReader
{
public:
    enum Token {
        NoToken,
        StartDocument,
        EndDocument,
        StartElement,
        EndElement,
        Characters,
        Comment,
        Dtd,
        Invalid
    };

    FastReader(const QByteArray& data, bool latin1) : d(data.constData()), n(data.size()), latin(latin1)
    {
        checkBytes();
    }

    bool failed() const { return fail; }
    bool atEnd() const { return token == EndDocument || token == Invalid; }
    bool hasError() const { return fail; }
    bool isStartElement() const { return token == StartElement; }

    bool nameIs(const char* word) const { return spanIs(nameAt, nameLen, word); }

    void readNext()
    {
        if (fail || token == Invalid) {
            token = Invalid;
            return;
        }
        if (token == EndDocument) {
            token = Invalid;
            return;
        }
        if (token == NoToken) {
            startDocument();
            return;
        }
        if (pendingEnd) {
            pendingEnd = false;
            closeElement();
            return;
        }
        for (;;) {
            if (pos >= n) {
                if (!stack.isEmpty() || !rootSeen)
                    return setFailed();
                token = EndDocument;
                return;
            }
            if (d[pos] != '<') {
                const int textAt = pos;
                while (pos < n && d[pos] != '<')
                    ++pos;
                textStart = textAt;
                textLen = pos - textAt;
                if (stack.isEmpty()) {
                    for (int i = textAt; i < pos; ++i) {
                        if (!isSpace(d[i]))
                            return setFailed();
                    }
                    continue;  // white space around the root
                }
                if (!checkText(textStart, textLen))
                    return setFailed();
                token = Characters;
                return;
            }
            if (pos + 1 >= n)
                return setFailed();
            const char c = d[pos + 1];
            if (c == '/') {
                endTag();
                return;
            }
            if (c == '!') {
                if (startsWith("<!--")) {
                    comment();
                    if (fail)
                        return;
                    token = Comment;
                    return;
                }
                if (startsWith("<!DOCTYPE") && !rootSeen && !dtdSeen) {
                    doctype();
                    if (fail)
                        return;
                    token = Dtd;
                    return;
                }
                return setFailed();
            }
            if (c == '?')
                return setFailed();  // processing instructions: not here
            startTag();
            return;
        }
    }

    bool readNextStartElement()
    {
        for (;;) {
            readNext();
            if (token == Invalid || fail)
                return false;
            if (token == EndElement)
                return false;
            if (token == StartElement)
                return true;
        }
    }

    QString readElementText()
    {
        if (token != StartElement)
            return QString();
        QString result;
        bool first = true;
        for (;;) {
            readNext();
            switch (token) {
            case Characters:
                if (first)
                    result = decode(textStart, textLen);
                else
                    result += decode(textStart, textLen);
                first = false;
                break;
            case EndElement:
                return result;  // null when there was no text, as the stream reader gives
            case Comment:
                break;
            default:
                setFailed();
                return result;
            }
        }
    }

    void fileAttributes(NzbFile* f)
    {
        for (const Attr& a : attrs) {
            if (attrNameIs(a, "poster"))
                f->setPoster(decode(a.at, a.len));
            else if (attrNameIs(a, "date"))
                f->setDate(decode(a.at, a.len));
            else if (attrNameIs(a, "subject"))
                f->setSubject(decode(a.at, a.len));
        }
    }

    void segmentAttributes(NzbSegment* s)
    {
        for (const Attr& a : attrs) {
            if (attrNameIs(a, "bytes")) {
                if (a.plain)
                    s->setBytesAscii(d + a.at, a.len);
                else
                    s->setBytes(decode(a.at, a.len));
            } else if (attrNameIs(a, "number")) {
                if (a.plain)
                    s->setNumberAscii(d + a.at, a.len);
                else
                    s->setNumber(decode(a.at, a.len));
            }
        }
    }

private:
    struct Attr
    {
        int nameAt, nameLen, at, len;
        bool plain;  // ASCII without references
    };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool isNameChar(char c)
    {
        return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    void setFailed()
    {
        fail = true;
        token = Invalid;
    }

    bool startsWith(const char* s) const
    {
        const int len = int(std::strlen(s));
        return n - pos >= len && std::memcmp(d + pos, s, size_t(len)) == 0;
    }

    // Control characters (and, in UTF-8, U+FFFE and U+FFFF) anywhere: the
    // stream reader decides what such a document is.
    void checkBytes()
    {
        for (int i = 0; i < n; ++i) {
            const uchar c = uchar(d[i]);
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                fail = true;
                return;
            }
            if (!latin && c == 0xEF && i + 2 < n && uchar(d[i + 1]) == 0xBF &&
                (uchar(d[i + 2]) == 0xBE || uchar(d[i + 2]) == 0xBF)) {
                fail = true;
                return;
            }
        }
    }

    void skipSpace()
    {
        while (pos < n && isSpace(d[pos]))
            ++pos;
    }

    bool name(int* at, int* len)
    {
        if (pos >= n || !isNameStart(d[pos]))
            return false;
        *at = pos;
        while (pos < n && isNameChar(d[pos]))
            ++pos;
        *len = pos - *at;
        return pos < n && d[pos] != ':';
    }

    void startDocument()
    {
        token = StartDocument;
        if (!latin && n >= 3 && uchar(d[0]) == 0xEF && uchar(d[1]) == 0xBB && uchar(d[2]) == 0xBF)
            pos = 3;
        if (!startsWith("<?xml"))
            return;
        pos += 5;
        if (pos >= n || !isSpace(d[pos]))
            return setFailed();
        // version="1.0", then optionally encoding and standalone.
        bool versionSeen = false;
        bool encodingSeen = false;
        bool standaloneSeen = false;
        for (;;) {
            skipSpace();
            if (startsWith("?>")) {
                pos += 2;
                if (!versionSeen)
                    return setFailed();
                return;
            }
            int at, len;
            if (!name(&at, &len))
                return setFailed();
            const QByteArray key(d + at, len);
            skipSpace();
            if (pos >= n || d[pos] != '=')
                return setFailed();
            ++pos;
            skipSpace();
            if (pos >= n || (d[pos] != '"' && d[pos] != '\''))
                return setFailed();
            const char q = d[pos++];
            const int valueAt = pos;
            while (pos < n && d[pos] != q)
                ++pos;
            if (pos >= n)
                return setFailed();
            const QByteArray value = QByteArray(d + valueAt, pos - valueAt).toLower();
            ++pos;
            if (key == "version" && !versionSeen && value == "1.0") {
                versionSeen = true;
            } else if (key == "encoding" && versionSeen && !encodingSeen && !standaloneSeen &&
                       (latin ? (value == "iso-8859-1" || value == "latin1" || value == "utf-8" ||
                                 value == "utf8")
                              : (value == "utf-8" || value == "utf8"))) {
                encodingSeen = true;
            } else if (key == "standalone" && versionSeen && !standaloneSeen &&
                       (value == "yes" || value == "no")) {
                standaloneSeen = true;
            } else {
                return setFailed();
            }
            if (pos < n && !isSpace(d[pos]) && !startsWith("?>"))
                return setFailed();
        }
    }

    void comment()
    {
        const int from = pos + 4;
        for (int i = from; i + 1 < n; ++i) {
            if (d[i] == '-' && d[i + 1] == '-') {
                if (i + 2 < n && d[i + 2] == '>') {
                    pos = i + 3;
                    return;
                }
                return setFailed();
            }
        }
        setFailed();
    }

    static bool isPubidChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
               c == '\r' || c == '\n' || std::strchr("-'()+,./:=?;!*#@$_%", c);
    }

    // Public and system identifiers: only the plain characters of public
    // identifiers are taken here, in both (anything else: stream reader).
    bool literal()
    {
        if (pos >= n || (d[pos] != '"' && d[pos] != '\''))
            return false;
        const char q = d[pos++];
        while (pos < n && d[pos] != q) {
            if (!isPubidChar(d[pos]))
                return false;
            ++pos;
        }
        if (pos >= n)
            return false;
        ++pos;
        return true;
    }

    void doctype()
    {
        pos += 9;
        if (pos >= n || !isSpace(d[pos]))
            return setFailed();
        skipSpace();
        int at, len;
        if (!name(&at, &len))
            return setFailed();
        skipSpace();
        if (startsWith("PUBLIC")) {
            pos += 6;
            if (pos >= n || !isSpace(d[pos]))
                return setFailed();
            skipSpace();
            if (!literal())
                return setFailed();
            if (pos >= n || !isSpace(d[pos]))
                return setFailed();
            skipSpace();
            if (!literal())
                return setFailed();
        } else if (startsWith("SYSTEM")) {
            pos += 6;
            if (pos >= n || !isSpace(d[pos]))
                return setFailed();
            skipSpace();
            if (!literal())
                return setFailed();
        }
        skipSpace();
        if (pos >= n || d[pos] != '>')
            return setFailed();
        ++pos;
        dtdSeen = true;
    }

    // A reference at i (d[i] == '&'): its length, 0 when not one we take.
    int reference(int i, uint* code) const
    {
        static const struct
        {
            const char* text;
            uint code;
        } named[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& e : named) {
            const int len = int(std::strlen(e.text));
            if (n - i >= len && std::memcmp(d + i, e.text, size_t(len)) == 0) {
                *code = e.code;
                return len;
            }
        }
        if (i + 2 >= n || d[i + 1] != '#')
            return 0;
        int j = i + 2;
        const bool hex = d[j] == 'x';
        if (hex)
            ++j;
        const int digitsAt = j;
        quint64 v = 0;
        while (j < n && j - digitsAt < 8) {
            const char c = d[j];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            v = v * (hex ? 16 : 10) + quint64(digit);
            ++j;
        }
        if (j == digitsAt || j >= n || d[j] != ';')
            return 0;
        const bool valid = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
        if (!valid)
            return 0;
        *code = uint(v);
        return j + 1 - i;
    }

    bool checkText(int at, int len)
    {
        for (int i = at; i < at + len; ++i) {
            const char c = d[i];
            if (c == '&') {
                uint code;
                const int r = reference(i, &code);
                if (!r)
                    return false;
                i += r - 1;
            } else if (c == ']' && i + 2 < at + len && d[i + 1] == ']' && d[i + 2] == '>') {
                return false;
            }
        }
        return true;
    }

    // Line ends in text read as LF, CR LF and lone CR alike.
    static QString normaliseLineEnds(QString text)
    {
        if (!text.contains(QLatin1Char('\r')))
            return text;
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return text;
    }

    QString decodeRun(int at, int len) const
    {
        return normaliseLineEnds(latin ? QString::fromLatin1(d + at, len) : XmlBytes::utf8Text(d + at, len));
    }

    QString decode(int at, int len) const
    {
        bool simple = true;
        for (int i = at; i < at + len; ++i) {
            if (d[i] == '&' || uchar(d[i]) >= 0x80) {
                simple = false;
                break;
            }
        }
        if (simple)
            return normaliseLineEnds(QString::fromLatin1(d + at, len));
        QString out;
        int run = at;
        for (int i = at; i < at + len; ++i) {
            if (d[i] != '&')
                continue;
            uint code = 0;
            const int r = reference(i, &code);
            out += decodeRun(run, i - run);
            if (code > 0xFFFF) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(ushort(code));
            }
            i += r - 1;
            run = i + 1;
        }
        out += decodeRun(run, at + len - run);
        return out;
    }

    bool attrNameIs(const Attr& a, const char* word) const { return spanIs(a.nameAt, a.nameLen, word); }

    // The len bytes at at, turned to lower case, equal the lower-case ASCII word.
    bool spanIs(int at, int len, const char* word) const
    {
        int i = 0;
        for (; i < len; ++i) {
            char c = d[at + i];
            if (c >= 'A' && c <= 'Z')
                c = char(c + ('a' - 'A'));
            if (word[i] != c)
                return false;
        }
        return word[i] == 0;
    }

    void startTag()
    {
        if (rootClosed)
            return setFailed();
        ++pos;
        int at, len;
        if (!name(&at, &len))
            return setFailed();
        attrs.clear();
        for (;;) {
            const int before = pos;
            skipSpace();
            if (pos >= n)
                return setFailed();
            if (d[pos] == '>') {
                ++pos;
                break;
            }
            if (d[pos] == '/') {
                if (pos + 1 >= n || d[pos + 1] != '>')
                    return setFailed();
                pos += 2;
                pendingEnd = true;
                break;
            }
            if (pos == before)
                return setFailed();  // attributes need white space before them
            Attr a;
            if (!name(&a.nameAt, &a.nameLen))
                return setFailed();
            skipSpace();
            if (pos >= n || d[pos] != '=')
                return setFailed();
            ++pos;
            skipSpace();
            if (pos >= n || (d[pos] != '"' && d[pos] != '\''))
                return setFailed();
            const char q = d[pos++];
            a.at = pos;
            a.plain = true;
            while (pos < n && d[pos] != q) {
                const char c = d[pos];
                if (c == '<' || c == '\t' || c == '\n' || c == '\r')
                    return setFailed();
                if (c == '&') {
                    uint code;
                    const int r = reference(pos, &code);
                    if (!r)
                        return setFailed();
                    a.plain = false;
                    pos += r;
                    continue;
                }
                if (uchar(c) >= 0x80)
                    a.plain = false;
                ++pos;
            }
            if (pos >= n)
                return setFailed();
            a.len = pos - a.at;
            ++pos;
            for (const Attr& b : attrs) {
                if (b.nameLen == a.nameLen && std::memcmp(d + b.nameAt, d + a.nameAt, size_t(a.nameLen)) == 0)
                    return setFailed();
            }
            attrs.append(a);
        }
        rootSeen = true;
        stack.append(qMakePair(at, len));
        nameAt = at;
        nameLen = len;
        token = StartElement;
    }

    void endTag()
    {
        pos += 2;
        int at, len;
        if (!name(&at, &len))
            return setFailed();
        skipSpace();
        if (pos >= n || d[pos] != '>')
            return setFailed();
        ++pos;
        if (stack.isEmpty())
            return setFailed();
        const QPair<int, int> open = stack.constLast();
        if (open.second != len || std::memcmp(d + open.first, d + at, size_t(len)) != 0)
            return setFailed();
        nameAt = at;
        nameLen = len;
        closeElement();
    }

    void closeElement()
    {
        const QPair<int, int> open = stack.takeLast();
        nameAt = open.first;
        nameLen = open.second;
        if (stack.isEmpty())
            rootClosed = true;
        token = EndElement;
    }

    const char* d;
    int n;
    bool latin;
    int pos = 0;
    Token token = NoToken;
    bool fail = false;
    bool pendingEnd = false;
    bool rootSeen = false;
    bool rootClosed = false;
    bool dtdSeen = false;
    int nameAt = 0;
    int nameLen = 0;
    int textStart = 0;
    int textLen = 0;
    QVarLengthArray<Attr, 8> attrs;
    QVector<QPair<int, int>> stack;
};

// The model from a reader; null when the reader reports an error.
// fileElements counts the file elements met, dropped ones included.
template <class Reader>
NzbFiles* build(Reader& xml, int& fileElements)
{
    fileElements = 0;
    auto* nzb = new NzbFiles();
    xml.readNext();
    while (!xml.atEnd()) {
        if (!(xml.isStartElement() && xml.nameIs("file"))) {
            xml.readNext();
            continue;
        }
        ++fileElements;
        auto* file = new NzbFile();
        xml.fileAttributes(file);

        if (!xml.readNextStartElement() || !xml.nameIs("groups")) {
            delete file;
            continue;
        }
        while (xml.readNextStartElement() && xml.nameIs("group"))
            file->addGroup(xml.readElementText());

        if (!xml.readNextStartElement() || !xml.nameIs("segments")) {
            delete file;
            continue;
        }
        while (xml.readNextStartElement() && xml.nameIs("segment")) {
            auto* s = new NzbSegment();
            xml.segmentAttributes(s);
            s->setMessageId(xml.readElementText());
            file->addSegment(s);
        }
        nzb->addFile(file);
        xml.readNext();
    }
    if (xml.hasError()) {
        delete nzb;
        return nullptr;
    }
    return nzb;
}

// A document whose every file was dropped has nothing to download; it is
// refused with the reason rather than taken as an empty NZB.
NzbFiles* refuseWhenAllDropped(NzbFiles* nzb, int fileElements, QString& error)
{
    if (nzb && fileElements > 0 && nzb->files.isEmpty()) {
        delete nzb;
        error = NzbParser::tr("No file of the NZB has its groups followed by its segments");
        return nullptr;
    }
    return nzb;
}

}  // namespace

NzbFiles* NzbParser::parse(const QByteArray& data, QString& error, QString* detail)
{
    // Real NZB files often carry Latin-1 bytes without saying so. Reading
    // them as UTF-8 would replace those bytes; reading them as Latin-1 keeps
    // every byte as one character, so the writer gives the same bytes back.
    const bool utf8 = declaresUtf8(data);
    const bool latin1 = !utf8 || !isValidUtf8(data);
    {
        FastReader fast(data, latin1);
        int fileElements = 0;
        NzbFiles* nzb = build(fast, fileElements);
        if (nzb && !fast.failed())
            return refuseWhenAllDropped(nzb, fileElements, error);
        delete nzb;
    }
    return parseWithStreamReader(data, error, detail);
}

NzbFiles* NzbParser::parseWithStreamReader(const QByteArray& data, QString& error, QString* detail)
{
    NzbFiles* nzb;
    int fileElements = 0;
    const auto where = [detail](const QXmlStreamReader& xml) {
        if (detail && xml.hasError())
            *detail = tr("Line %1, column %2: %3")
                              .arg(xml.lineNumber())
                              .arg(xml.columnNumber())
                              .arg(xml.errorString());
    };
    if (declaresUtf8(data) && !isValidUtf8(data)) {
        const QString text = QString::fromLatin1(data);
        QXmlStreamReader xml(text);
        QtReader reader(xml);
        nzb = build(reader, fileElements);
        where(xml);
    } else {
        QXmlStreamReader xml(data);
        QtReader reader(xml);
        nzb = build(reader, fileElements);
        where(xml);
    }
    if (!nzb) {
        error = tr("NZB contains error(s)");
        return nullptr;
    }
    return refuseWhenAllDropped(nzb, fileElements, error);
}

bool NzbParser::passwordFromFileName(const QString& fileName, QString* title, QString* password)
{
    static const QRegularExpression braces(QStringLiteral("\\A(?:.+\\{\\{.+\\}\\}\\.nzb)\\z"),
                                           QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression keyword(QStringLiteral("\\A(?:.+password=.+\\.nzb)\\z"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::DotMatchesEverythingOption);

    if (braces.match(fileName).hasMatch()) {
        const int open = fileName.lastIndexOf(QLatin1String("{{"));
        const int close = fileName.lastIndexOf(QLatin1String("}}"));
        *title = fileName.left(open).trimmed();
        *password = close > open ? fileName.mid(open + 2, close - open - 2) : QString();
        return true;
    }
    if (keyword.match(fileName).hasMatch()) {
        // The markers are searched with case; a name that only matched when
        // case was ignored gives empty texts, but still counts as carrying one.
        const int key = fileName.lastIndexOf(QLatin1String("password="));
        const int ext = fileName.lastIndexOf(QLatin1String(".nzb"));
        if (key < 0 || ext < 0 || ext < key + 9) {
            *title = QString();
            *password = QString();
            return true;
        }
        *title = fileName.left(key).trimmed();
        *password = fileName.mid(key + 9, ext - key - 9);
        return true;
    }
    return false;
}

NzbFiles* NzbParser::parseFile(const QString& path, QString& error, QString* detail)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("File does not exist");
        return nullptr;
    }
    const QByteArray data = file.readAll();
    const bool readOk = file.error() == QFileDevice::NoError;
    file.close();
    if (!readOk) {
        error = tr("File does not exist");
        return nullptr;
    }
    NzbFiles* nzb = parse(data, error, detail);
    if (!nzb)
        return nullptr;

    QString title;
    QString password;
    if (passwordFromFileName(QFileInfo(path).fileName(), &title, &password)) {
        nzb->title = title;
        nzb->password = password;
        nzb->encrypted = true;
        nzb->titleFromFileName = true;
    }
    return nzb;
}
