#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVarLengthArray>
#include <QVector>

class NzbFile;
class NzbSegment;

// A reader for the plain form nearly every NZB has, several times faster
// than the stream reader. It understands a strict subset of XML (ASCII names
// without prefixes, the five predefined entities and character references,
// comments, a DOCTYPE without internal subset, UTF-8 or Latin-1) and gives
// up (failed()) on anything else, malformed or not: the stream reader then
// reads the whole document again and has the last word.
class NzbFastReader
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

    // data is read in place: it must outlive the reader.
    NzbFastReader(const QByteArray& data, bool latin1);

    bool failed() const { return fail; }
    bool atEnd() const { return token == EndDocument || token == Invalid; }
    bool hasError() const { return fail; }
    bool isStartElement() const { return token == StartElement; }

    bool nameIs(const char* word) const { return spanIs(nameAt, nameLen, word); }

    void readNext();
    bool readNextStartElement();
    QString readElementText();
    void fileAttributes(NzbFile* f);
    void segmentAttributes(NzbSegment* s);

private:
    struct Attr
    {
        int nameAt, nameLen, at, len;
        bool plain;  // ASCII without references
    };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
    static bool isNameChar(char c);
    void setFailed();
    bool startsWith(const char* s) const;
    void checkBytes();
    void skipSpace();
    bool name(int* at, int* len);
    void startDocument();
    void comment();
    static bool isPubidChar(char c);
    bool literal();
    void doctype();
    int reference(int i, uint* code) const;
    bool checkText(int at, int len);
    static QString normaliseLineEnds(QString text);
    QString decodeRun(int at, int len) const;
    QString decode(int at, int len) const;

    bool attrNameIs(const Attr& a, const char* word) const { return spanIs(a.nameAt, a.nameLen, word); }

    bool spanIs(int at, int len, const char* word) const;
    void startTag();
    void endTag();
    void closeElement();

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
