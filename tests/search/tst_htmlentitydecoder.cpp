// The two entity tables row by row, with the sites' own departures from
// the standard, and what the order of the rows does to escaped entities.
#include <QtTest>

#include "search/BinSearch.h"
#include "search/NzbCC.h"

class TestHtmlEntityDecoder : public QObject
{
    Q_OBJECT
private slots:
    void rows_data();
    void rows();
    void chain_data();
    void chain();
};

void TestHtmlEntityDecoder::rows_data()
{
    QTest::addColumn<QString>("entity");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("nzbCcOnly");
    auto row = [](const char* entity, const QString& expected, bool nzbCcOnly = false) {
        QTest::newRow(entity) << QString::fromLatin1(entity) << expected << nzbCcOnly;
    };
    auto c = [](ushort code) { return QString(QChar(code)); };
    row("&Quot;", "\"");
    row("&quot;", "\"");
    row("&quot", "\"", true);
    row("&Quot", "\"", true);
    row("&Amp;", "&");
    row("&amp;", "&");
    row("&Euro;", c(0x20AC));
    row("&euro;", c(0x20AC));
    row("&lt;", "<");
    row("&Lt;", "<");
    row("&Gt;", ">");
    row("&gt;", ">");
    row("&Oelig;", c(0x153));
    row("&oelig;", c(0x153));
    row("&Yuml;", "Y");
    row("&yuml;", "y");
    row("&#376;", "Y");
    row("&Nbsp;", " ");
    row("&nbsp;", " ");
    row("&Iexcl;", ";");
    row("&iexcl;", ";");
    const struct
    {
        const char* capital;
        const char* small;
        ushort code;
    } signs[] = {
            {"&Cent;", "&cent;", 0xA2},     {"&Pound;", "&pound;", 0xA3},   {"&Curren;", "&curren;", 0xA4},
            {"&Yen;", "&yen;", 0xA5},       {"&Brvbar;", "&brvbar;", 0xA6}, {"&Sect;", "&sect;", 0xA7},
            {"&Uml;", "&uml;", 0xA8},       {"&Copy;", "&copy;", 0xA9},     {"&Ordf;", "&ordf;", 0xAA},
            {"&Laquo;", "&laquo;", 0xAB},   {"&Not;", "&not;", 0xAC},       {"&Reg;", "&reg;", 0xAE},
            {"&Masr;", "&masr;", 0xAF},     {"&Deg;", "&deg;", 0xB0},       {"&Plusmn;", "&plusmn;", 0xB1},
            {"&Sup2;", "&sup2;", 0xB2},     {"&Sup3;", "&sup3;", 0xB3},     {"&Micro;", "&micro;", 0xB5},
            {"&Para;", "&para;", 0xB6},     {"&Middot;", "&middot;", 0xB7}, {"&Cedil;", "&cedil;", 0xB8},
            {"&Sup1;", "&sup1;", 0xB9},     {"&Ordm;", "&ordm;", 0xBA},     {"&Raquo;", "&raquo;", 0xBB},
            {"&Frac14;", "&frac14;", 0xBC}, {"&Frac12;", "&frac12;", 0xBD}, {"&Frac34;", "&frac34;", 0xBE},
            {"&Iquest;", "&iquest;", 0xBF}};
    for (const auto& sign : signs) {
        row(sign.capital, c(sign.code));
        row(sign.small, c(sign.code));
    }
    row("&Shy;", QString());
    row("&shy;", QString());
    row("&Acute;", "'");
    row("&acute;", "'");
    const struct
    {
        const char* capital;
        const char* small;
        ushort capitalCode;
        ushort smallCode;
    } letters[] = {{"&Agrave;", "&agrave;", 0xC0, 0xE0}, {"&Aacute;", "&aacute;", 0xC1, 0xE1},
                   {"&Acirc;", "&acirc;", 0xC2, 0xE2},   {"&Atilde;", "&atilde;", 0xC3, 0xE3},
                   {"&Auml;", "&auml;", 0xC4, 0xE4},     {"&Aring;", "&aring;", 0xC5, 0xE5},
                   {"&Aelig;", "&aelig;", 0xC6, 0xE6},   {"&Ccedil;", "&ccedil;", 0xC7, 0xE7},
                   {"&Egrave;", "&egrave;", 0xC8, 0xE8}, {"&Eacute;", "&eacute;", 0xC9, 0xE9},
                   {"&Ugrave;", "&ugrave;", 0xD9, 0xF9}, {"&Uuml;", "&uuml;", 0xDC, 0xFC},
                   {"&Ucirc;", "&ucirc;", 0xDB, 0xFB},   {"&Ecirc;", "&ecirc;", 0xCA, 0xEA},
                   {"&Euml;", "&euml;", 0xCB, 0xEB},     {"&Igrave;", "&igrave;", 0xCC, 0xEC},
                   {"&Iacute;", "&iacute;", 0xCD, 0xED}, {"&Icirc;", "&icirc;", 0xCE, 0xEE},
                   {"&Iuml;", "&iuml;", 0xCF, 0xEF},     {"&Ntilde;", "&ntilde;", 0xD1, 0xF1},
                   {"&Ograve;", "&ograve;", 0xD2, 0xF2}, {"&Oacute;", "&oacute;", 0xD3, 0xF3},
                   {"&Ocirc;", "&ocirc;", 0xD4, 0xF4},   {"&Otilde;", "&otilde;", 0xD5, 0xF5}};
    for (const auto& letter : letters) {
        row(letter.capital, c(letter.capitalCode));
        row(letter.small, c(letter.smallCode));
    }
    row("&eth;", c(0xF0));
    row("&Apos;", "quote");
    row("&apos;", "quote");
    row("&Ensp;", " ");
    row("&ensp;", " ");
    row("&Trade;", "trade");
    row("&trade;", "trade");
    row("&Macr;", QString());
    row("&macr;", QString());
}

void TestHtmlEntityDecoder::rows()
{
    QFETCH(QString, entity);
    QFETCH(QString, expected);
    QFETCH(bool, nzbCcOnly);
    // Between letters, so a row that matched too much or too little shows.
    const QString text = QStringLiteral("a") + entity + QStringLiteral("b");
    QCOMPARE(NzbCC::decodeHtmlEntities(text), QStringLiteral("a") + expected + QStringLiteral("b"));
    QCOMPARE(BinSearch::decodeHtmlEntities(text),
             nzbCcOnly ? text : QStringLiteral("a") + expected + QStringLiteral("b"));
}

void TestHtmlEntityDecoder::chain_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("binSearch");
    QTest::addColumn<QString>("nzbCc");
    const QString same;
    QTest::newRow("empty") << QString() << QString() << QString();
    QTest::newRow("no ampersand") << "plain text; ok"
                                  << "plain text; ok"
                                  << "plain text; ok";
    QTest::newRow("capitals only stay") << "&AMP; &QUOT; &EACUTE;"
                                        << "&AMP; &QUOT; &EACUTE;"
                                        << "&AMP; &QUOT; &EACUTE;";
    QTest::newRow("double escaped lt") << "&amp;lt;"
                                       << "<"
                                       << "<";
    QTest::newRow("double escaped eacute") << "&amp;eacute;" << QString(QChar(0xE9)) << QString(QChar(0xE9));
    QTest::newRow("double escaped numeric") << "&amp;#376;"
                                            << "Y"
                                            << "Y";
    QTest::newRow("double escaped quot stays once") << "&amp;quot;"
                                                    << "&quot;"
                                                    << "&quot;";
    QTest::newRow("double escaped amp once") << "&amp;amp;"
                                             << "&amp;"
                                             << "&amp;";
    QTest::newRow("quot starting a word") << "&quotes"
                                          << "&quotes"
                                          << "\"es";
    QTest::newRow("not in the table") << "&#233; &ouml; &szlig; &ndash; &mdash; &ETH; &times;"
                                      << "&#233; &ouml; &szlig; &ndash; &mdash; &ETH; &times;"
                                      << "&#233; &ouml; &szlig; &ndash; &mdash; &ETH; &times;";
    QTest::newRow("macr removed, masr kept as the sign")
            << "x&macr;y&masr;z" << QStringLiteral("xy") + QChar(0xAF) + "z"
            << QStringLiteral("xy") + QChar(0xAF) + "z";
    QTest::newRow("words joined") << "it&apos;s&trade;"
                                  << "itquotestrade"
                                  << "itquotestrade";
}

void TestHtmlEntityDecoder::chain()
{
    QFETCH(QString, text);
    QFETCH(QString, binSearch);
    QFETCH(QString, nzbCc);
    QCOMPARE(BinSearch::decodeHtmlEntities(text), binSearch);
    QCOMPARE(NzbCC::decodeHtmlEntities(text), nzbCc);
}

QTEST_GUILESS_MAIN(TestHtmlEntityDecoder)
#include "tst_htmlentitydecoder.moc"
