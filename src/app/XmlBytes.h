#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstring>

// The byte-level pieces the hand-written XML scanners share: which bytes
// they take as they are (plain UTF-8 of allowed characters, checked eight
// ASCII bytes at a time), names, and spans of the document.
namespace XmlBytes {

inline bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool isNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool isNameChar(unsigned char c)
{
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Characters taken as they are; the stream reader decides about the rest
// (C0 and C1 controls, non-characters, anything not UTF-8).
inline bool allowedCodePoint(uint cp)
{
    if (cp < 0x20)
        return cp == '\t' || cp == '\n' || cp == '\r';
    if (cp < 0x7f)
        return true;
    if (cp < 0xa0)
        return false;
    if (cp >= 0xd800 && cp <= 0xdfff)
        return false;
    if (cp >= 0xfdd0 && cp <= 0xfdef)
        return false;
    if ((cp & 0xfffe) == 0xfffe || cp == 0xfeff)
        return false;
    return cp <= 0x10ffff;
}

inline bool allowedBytes(const unsigned char* p, const unsigned char* end)
{
    while (p < end) {
        // Eight plain printable ASCII bytes at a time.
        if (end - p >= 8) {
            quint64 w;
            std::memcpy(&w, p, 8);
            const quint64 high = 0x8080808080808080ULL;
            const quint64 low = (w - 0x2020202020202020ULL) & ~w & high;
            const quint64 del = ((w ^ 0x7f7f7f7f7f7f7f7fULL) - 0x0101010101010101ULL) &
                                ~(w ^ 0x7f7f7f7f7f7f7f7fULL) & high;
            if (((w & high) | low | del) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        uint cp;
        int length;
        if (c < 0x80) {
            cp = c;
            length = 1;
        } else if (c >= 0xc2 && c < 0xe0) {
            cp = c & 0x1f;
            length = 2;
        } else if (c >= 0xe0 && c < 0xf0) {
            cp = c & 0x0f;
            length = 3;
        } else if (c >= 0xf0 && c < 0xf5) {
            cp = c & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3f);
        }
        // Shortest forms only.
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000))
            return false;
        if (!allowedCodePoint(cp))
            return false;
        p += length;
    }
    return true;
}

inline void appendUtf8(QByteArray* out, uint cp)
{
    if (cp < 0x80) {
        out->append(char(cp));
    } else if (cp < 0x800) {
        out->append(char(0xc0 | (cp >> 6)));
        out->append(char(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        out->append(char(0xe0 | (cp >> 12)));
        out->append(char(0x80 | ((cp >> 6) & 0x3f)));
        out->append(char(0x80 | (cp & 0x3f)));
    } else {
        out->append(char(0xf0 | (cp >> 18)));
        out->append(char(0x80 | ((cp >> 12) & 0x3f)));
        out->append(char(0x80 | ((cp >> 6) & 0x3f)));
        out->append(char(0x80 | (cp & 0x3f)));
    }
}

struct Span
{
    const char* p = nullptr;
    int size = 0;
    bool operator==(const Span& o) const { return size == o.size && std::memcmp(p, o.p, size) == 0; }
    bool is(const char* text) const
    {
        return size == int(std::strlen(text)) && std::memcmp(p, text, size) == 0;
    }
};

// A qualified name split at its colon.
struct QName
{
    Span whole;
    Span prefix;  // empty without one
    Span local;
};

// UTF-8 text as the stream reader gives it. QString::fromUtf8 drops a
// byte-order mark at the start of what it is given, but inside a document
// U+FEFF is an ordinary character of the text or value.
inline QString utf8Text(const char* p, int n)
{
    int marks = 0;
    while (n - 3 * marks >= 3 && std::memcmp(p + 3 * marks, "\xEF\xBB\xBF", 3) == 0)
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(p, n);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(p + 3 * marks, n - 3 * marks);
}

inline QString utf8Text(const QByteArray& bytes)
{
    return utf8Text(bytes.constData(), bytes.size());
}

}  // namespace XmlBytes
