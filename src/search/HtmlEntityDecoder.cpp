/*
 * Decodes the entities in text taken from search pages by running an ordered table of plain
 * replacements over it. The table is built once, on first use, and each row works on what the rows
 * before it left, so the order of the rows is part of the result. Entities that have no row stay
 * in the text as they are.
 */
#include "search/HtmlEntityDecoder.h"

#include <QVector>

namespace {

struct Row
{
    QString entity;
    QString replacement;
    // Set for the quotation mark forms without a semicolon, which are replaced for one of the two
    // tables only.
    bool nzbCcOnly;
};

// The code is a single UTF-16 unit, so it has to fit in 16 bits.
QString ch(ushort code)
{
    return QString(QChar(code));
}

// The order matters: the quotation mark rows come before the ampersand rows,
// and "&masr;" (as the sites' pages have it) before the two rows that drop
// "&macr;".
QVector<Row> buildTable()
{
    // The forms with a semicolon precede those without, which would otherwise leave the semicolon
    // behind. As the ampersand comes before the angle brackets, "&amp;lt;" ends as "<", while
    // "&amp;quot;" stops at "&quot;" because the quotation marks are already done.
    QVector<Row> rows = {
            {"&Quot;", ch(0x22), false},   {"&quot;", ch(0x22), false},   {"&quot", ch(0x22), true},
            {"&Quot", ch(0x22), true},     {"&Amp;", ch(0x26), false},    {"&amp;", ch(0x26), false},
            {"&Euro;", ch(0x20AC), false}, {"&euro;", ch(0x20AC), false}, {"&lt;", ch(0x3C), false},
            {"&Lt;", ch(0x3C), false},     {"&Gt;", ch(0x3E), false},     {"&gt;", ch(0x3E), false},
            {"&Oelig;", ch(0x153), false}, {"&oelig;", ch(0x153), false}, {"&Yuml;", ch('Y'), false},
            {"&yuml;", ch('y'), false},    {"&#376;", ch('Y'), false},    {"&Nbsp;", ch(' '), false},
            {"&nbsp;", ch(' '), false},    {"&Iexcl;", ch(';'), false},   {"&iexcl;", ch(';'), false},
    };
    // Signs whose name appears capitalised and as the standard has it, both
    // giving the same Latin-1 character.
    const struct
    {
        const char* name;
        ushort code;
    } pairs[] = {{"cent", 0xA2},   {"pound", 0xA3},  {"curren", 0xA4}, {"yen", 0xA5},    {"brvbar", 0xA6},
                 {"sect", 0xA7},   {"uml", 0xA8},    {"copy", 0xA9},   {"ordf", 0xAA},   {"laquo", 0xAB},
                 {"not", 0xAC},    {"shy", 0},       {"reg", 0xAE},    {"masr", 0xAF},   {"deg", 0xB0},
                 {"plusmn", 0xB1}, {"sup2", 0xB2},   {"sup3", 0xB3},   {"acute", '\''},  {"micro", 0xB5},
                 {"para", 0xB6},   {"middot", 0xB7}, {"cedil", 0xB8},  {"sup1", 0xB9},   {"ordm", 0xBA},
                 {"raquo", 0xBB},  {"frac14", 0xBC}, {"frac12", 0xBD}, {"frac34", 0xBE}, {"iquest", 0xBF}};
    for (const auto& pair : pairs) {
        const QString name = QLatin1String(pair.name);
        // A code of 0 means the entity is dropped, as for "shy".
        const QString replacement = pair.code ? ch(pair.code) : QString();
        // "cent" becomes "&Cent;" here and "&cent;" in the next row.
        rows.append({QLatin1Char('&') + name.left(1).toUpper() + name.mid(1) + QLatin1Char(';'), replacement,
                     false});
        rows.append({QLatin1Char('&') + name + QLatin1Char(';'), replacement, false});
    }
    // Accented letters: the capital and the small entity of the standard.
    const struct
    {
        const char* capital;
        const char* small;
        ushort capitalCode;
        ushort smallCode;
    } accents[] = {{"&Agrave;", "&agrave;", 0xC0, 0xE0}, {"&Aacute;", "&aacute;", 0xC1, 0xE1},
                   {"&Acirc;", "&acirc;", 0xC2, 0xE2},   {"&Atilde;", "&atilde;", 0xC3, 0xE3},
                   {"&Auml;", "&auml;", 0xC4, 0xE4},     {"&Aring;", "&aring;", 0xC5, 0xE5},
                   {"&Aelig;", "&aelig;", 0xC6, 0xE6},   {"&Apos;", "&apos;", 0, 0},
                   {"&Ccedil;", "&ccedil;", 0xC7, 0xE7}, {"&Egrave;", "&egrave;", 0xC8, 0xE8},
                   {"&Eacute;", "&eacute;", 0xC9, 0xE9}, {"&Ugrave;", "&ugrave;", 0xD9, 0xF9},
                   {"&Uuml;", "&uuml;", 0xDC, 0xFC},     {"&Ucirc;", "&ucirc;", 0xDB, 0xFB},
                   {"&Ecirc;", "&ecirc;", 0xCA, 0xEA},   {"&Euml;", "&euml;", 0xCB, 0xEB},
                   {"&Igrave;", "&igrave;", 0xCC, 0xEC}, {"&Iacute;", "&iacute;", 0xCD, 0xED},
                   {"&Icirc;", "&icirc;", 0xCE, 0xEE},   {"&Iuml;", "&iuml;", 0xCF, 0xEF}};
    for (const auto& accent : accents) {
        // The sites write an apostrophe as "&apos;" and mean the word.
        const QString capital = accent.capitalCode ? ch(accent.capitalCode) : QStringLiteral("quote");
        const QString small = accent.smallCode ? ch(accent.smallCode) : QStringLiteral("quote");
        rows.append({QLatin1String(accent.capital), capital, false});
        rows.append({QLatin1String(accent.small), small, false});
    }
    rows.append({QStringLiteral("&eth;"), ch(0xF0), false});
    // These need no test for 0, as each of them has a real character code.
    const struct
    {
        const char* capital;
        const char* small;
        ushort capitalCode;
        ushort smallCode;
    } more[] = {{"&Ntilde;", "&ntilde;", 0xD1, 0xF1},
                {"&Ograve;", "&ograve;", 0xD2, 0xF2},
                {"&Oacute;", "&oacute;", 0xD3, 0xF3},
                {"&Ocirc;", "&ocirc;", 0xD4, 0xF4},
                {"&Otilde;", "&otilde;", 0xD5, 0xF5}};
    for (const auto& letter : more) {
        rows.append({QLatin1String(letter.capital), ch(letter.capitalCode), false});
        rows.append({QLatin1String(letter.small), ch(letter.smallCode), false});
    }
    rows.append({QStringLiteral("&Ensp;"), ch(' '), false});
    rows.append({QStringLiteral("&ensp;"), ch(' '), false});
    // The trade mark sign is written out as a word, while the macron below is removed.
    rows.append({QStringLiteral("&Trade;"), QStringLiteral("trade"), false});
    rows.append({QStringLiteral("&trade;"), QStringLiteral("trade"), false});
    rows.append({QStringLiteral("&Macr;"), QString(), false});
    rows.append({QStringLiteral("&macr;"), QString(), false});
    return rows;
}

const QVector<Row>& table()
{
    // The language guarantees that this is built once even if several threads ask first together;
    // afterwards it is only read.
    static const QVector<Row> rows = buildTable();
    return rows;
}

}  // namespace

QString HtmlEntityDecoder::decode(const QString& text, Table which)
{
    QString out = text;
    // Every entity in the table starts with an ampersand, so text without one can skip the whole
    // walk.
    if (!out.contains(QLatin1Char('&')))
        return out;
    for (const Row& row : table()) {
        // For the other table a "&quot" without its semicolon stays in the text.
        if (row.nzbCcOnly && which != NzbCcTable)
            continue;
        // Case matters because "&Agrave;" and "&agrave;" stand for different letters; spellings
        // that give the same character have a row each.
        out.replace(row.entity, row.replacement, Qt::CaseSensitive);
    }
    return out;
}
