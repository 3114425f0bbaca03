/*
 * Pulls tokens from an NZB held in memory by walking an offset over its bytes, keeping names,
 * texts and attributes as spans into them until a QString is asked for. The constructor first
 * scans the whole document for bytes it won't take; after that each readNext reports one token
 * through token and the span fields. The stack of open names makes end tags match, while rootSeen,
 * rootClosed and dtdSeen keep the parts of the document in order. A failure is final, as fail is
 * never cleared, so failed() must be checked before the gathered data is used. Attributes can be
 * fetched only until the next start tag is read.
 */
#include "engine/NzbFastReader.h"

#include "app/XmlBytes.h"
#include "engine/NzbFile.h"
#include "engine/NzbSegment.h"

#include <cstring>

NzbFastReader::NzbFastReader(const QByteArray& data, bool latin1)
    : d(data.constData()), n(data.size()), latin(latin1)
{
    checkBytes();
}

// The order of the tests matters: an earlier failure or end wins, then comes the declaration on
// the first call, then the end owed to an empty element, and only then the bytes at pos. A call
// after EndDocument gives Invalid without setting fail, so reading on too far doesn't spoil a good
// result.
void NzbFastReader::readNext()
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
    // An element such as <a/> gives two tokens: startTag reported the start, and this call
    // supplies the end without moving pos.
    if (pendingEnd) {
        pendingEnd = false;
        closeElement();
        return;
    }
    for (;;) {
        // The data may end only after a root was seen and its elements were closed, so an empty
        // document fails here.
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
        // CDATA sections are refused below, as is a second DOCTYPE or one after the root has
        // started.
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

// Returns false at the first EndElement, which is the parent's if the children before it were read
// to their ends. At the end of the document the loop reads once more, gets Invalid and returns
// false with failed() still false.
bool NzbFastReader::readNextStartElement()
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

// Must be called on a StartElement and leaves the reader on its EndElement. Texts around a comment
// are joined, so "ab<!--x-->cd" gives "abcd"; a child element is a failure.
QString NzbFastReader::readElementText()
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

// An attribute that isn't there leaves its field alone. Names match in any case here, but the
// duplicate test in startTag is exact, so with both "Date" and "date" the later one wins.
void NzbFastReader::fileAttributes(NzbFile* f)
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

void NzbFastReader::segmentAttributes(NzbSegment* s)
{
    for (const Attr& a : attrs) {
        if (attrNameIs(a, "bytes")) {
            // A plain value has one byte per character and nothing to replace, so its bytes are
            // passed as they lie in the document. Others are decoded first: "&#49;2" becomes "12".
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

bool NzbFastReader::isNameChar(char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

void NzbFastReader::setFailed()
{
    fail = true;
    token = Invalid;
}

bool NzbFastReader::startsWith(const char* s) const
{
    const int len = int(std::strlen(s));
    return n - pos >= len && std::memcmp(d + pos, s, size_t(len)) == 0;
}

// Control characters (and, in UTF-8, U+FFFE and U+FFFF) anywhere: the
// stream reader decides what such a document is.
void NzbFastReader::checkBytes()
{
    // Done before any parsing, so later steps can count on there being no NUL, which the strchr in
    // isPubidChar would otherwise match.
    for (int i = 0; i < n; ++i) {
        const uchar c = uchar(d[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            fail = true;
            return;
        }
        // U+FFFE is EF BF BE in UTF-8 and U+FFFF is EF BF BF. In Latin-1 the same bytes are three
        // ordinary characters, so they pass.
        if (!latin && c == 0xEF && i + 2 < n && uchar(d[i + 1]) == 0xBF &&
            (uchar(d[i + 2]) == 0xBE || uchar(d[i + 2]) == 0xBF)) {
            fail = true;
            return;
        }
    }
}

void NzbFastReader::skipSpace()
{
    while (pos < n && isSpace(d[pos]))
        ++pos;
}

// Leaves pos behind the name. It is also false when the name touches the end of the data, where no
// tag or declaration may stop, or when a ':' follows, which keeps out prefixed names such as
// "x:file".
bool NzbFastReader::name(int* at, int* len)
{
    if (pos >= n || !isNameStart(d[pos]))
        return false;
    *at = pos;
    while (pos < n && isNameChar(d[pos]))
        ++pos;
    *len = pos - *at;
    return pos < n && d[pos] != ':';
}

void NzbFastReader::startDocument()
{
    token = StartDocument;
    // In Latin-1 the byte order mark isn't skipped: its bytes count as text before the root and
    // fail in readNext.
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
        // version must come first, encoding may follow and standalone comes last; the flags send a
        // repeat or a wrong order to the failure branch. A Latin-1 reader also accepts a declared
        // UTF-8, but a UTF-8 reader takes no declared Latin-1.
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

// XML allows "--" in a comment only as part of its end, so the first pair decides: "-->" closes
// it, while "a--b" or "--->" fails. The search starts behind "<!--", so the opening dashes can't
// also close "<!-->".
void NzbFastReader::comment()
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

bool NzbFastReader::isPubidChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '\r' || c == '\n' || std::strchr("-'()+,./:=?;!*#@$_%", c);
}

// Public and system identifiers: only the plain characters of public
// identifiers are taken here, in both (anything else: stream reader).
bool NzbFastReader::literal()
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

// Takes a name alone, with PUBLIC and two literals, or with SYSTEM and one; the name isn't
// compared with the root's. An internal subset puts '[' where '>' is expected and so fails.
void NzbFastReader::doctype()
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
int NzbFastReader::reference(int i, uint* code) const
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
    // With at most eight digits v can't overflow, the largest being FFFFFFFF. A longer number,
    // even one padded with zeros, has a digit where ';' is expected and is refused.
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
    // Surrogates, U+FFFE, U+FFFF and most control characters are refused even as numbers.
    // "&#x1F600;" passes with the value 128512 and the length 9.
    const bool valid = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                       (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
    if (!valid)
        return 0;
    *code = uint(v);
    return j + 1 - i;
}

// Runs before a text becomes a token, so decode can rely on each '&' in it starting a valid
// reference.
bool NzbFastReader::checkText(int at, int len)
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
QString NzbFastReader::normaliseLineEnds(QString text)
{
    if (!text.contains(QLatin1Char('\r')))
        return text;
    // The pair must go first: "\r\n\r" becomes two line feeds this way, but three if each CR were
    // replaced on its own.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString NzbFastReader::decodeRun(int at, int len) const
{
    return normaliseLineEnds(latin ? QString::fromLatin1(d + at, len) : XmlBytes::utf8Text(d + at, len));
}

// Only for spans that checkText or startTag has accepted: a reference of length 0 would set i back
// to the same '&' for ever.
QString NzbFastReader::decode(int at, int len) const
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
    // For "a&amp;b" the reference is at 1 with length 5: "a" and '&' go out, i moves to 5 and run
    // to 6, and "b" follows after the loop. Line ends are normalised in the runs alone, so a CR
    // written as "&#13;" stays.
    for (int i = at; i < at + len; ++i) {
        if (d[i] != '&')
            continue;
        uint code = 0;
        const int r = reference(i, &code);
        out += decodeRun(run, i - run);
        // QString holds UTF-16, so 0x1F600 goes out as the pair D83D, DE00.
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

// The len bytes at at, turned to lower case, equal the lower-case ASCII word.
bool NzbFastReader::spanIs(int at, int len, const char* word) const
{
    // A word shorter than the span mismatches at its terminating zero, so it isn't read past its
    // end; the last test refuses a span that is only the beginning of the word.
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

void NzbFastReader::startTag()
{
    if (rootClosed)
        return setFailed();
    ++pos;
    int at, len;
    if (!name(&at, &len))
        return setFailed();
    attrs.clear();
    for (;;) {
        // Tells whether skipSpace moved: a="1"b="2" fails because the second name starts right
        // where the first value ended.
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
            // XML turns tabs and line ends in attribute values into spaces. They are refused here,
            // so decode needs no special case for attributes.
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

void NzbFastReader::endTag()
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

// Needs an open element on the stack, which endTag checks and startTag has pushed for an empty
// one. Once the stack runs empty, only white space and comments may follow.
void NzbFastReader::closeElement()
{
    const QPair<int, int> open = stack.takeLast();
    nameAt = open.first;
    nameLen = open.second;
    if (stack.isEmpty())
        rootClosed = true;
    token = EndElement;
}
