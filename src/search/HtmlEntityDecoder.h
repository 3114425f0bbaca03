#pragma once

#include <QString>

// The fixed chain of literal replacements the search sites' texts go
// through. Not a general HTML decoder: one ordered table of entity texts,
// matched exactly and case-sensitively; a row sees what the rows before it
// left, so an escaped ampersand decodes twice for the later rows.
class HtmlEntityDecoder
{
public:
    enum Table {
        BinSearchTable,  // 136 rows
        NzbCcTable,      // the same plus "&quot" and "&Quot" without the semicolon
    };
    static QString decode(const QString& text, Table table);

private:
    HtmlEntityDecoder() = delete;
};
