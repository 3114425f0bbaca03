/*
 * Checks JsonCodec in both directions, from text to QVariant through parse and from QVariant to
 * UTF-8 bytes through serialize. Qt Test first runs a slot ending in _data to fill a table, then
 * the slot of the same name once per row, where QFETCH picks up the columns by name. Both calls
 * report success through a bool reference, so the tests look at that flag as well as at the
 * returned value. Valid texts are also compared with what QJsonDocument makes of them, and written
 * text is read back. The slots share no state and may run alone.
 */
#include "movies/JsonCodec.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QLineF>
#include <QPoint>
#include <QUrl>
#include <QtTest>

#include <limits>

Q_DECLARE_METATYPE(QVariant::Type)

namespace {
// QVariantMap sorts by key, so the order of the pairs given here has no effect; a key given twice
// would keep the later value.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> pairs)
{
    QVariantMap m;
    for (const auto& p : pairs)
        m.insert(p.first, p.second);
    return m;
}
}  // namespace

class TestJsonCodec : public QObject
{
    Q_OBJECT
private slots:
    void lenientReading_data();
    void lenientReading();
    void nullTextIsNoFailure();
    void numberTypes_data();
    void numberTypes();
    void agreesWithQJsonDocument_data();
    void agreesWithQJsonDocument();
    void deepNestingFailsWithoutOverflow_data();
    void deepNestingFailsWithoutOverflow();
    void writing_data();
    void writing();
    void writtenTextReadsBack();
};

// The value column also fixes what a failed reading returns: an invalid QVariant for a failed
// plain value, but an empty list or map when a list or object had been opened. "[1," thus gives an
// empty list, not one holding 1.
void TestJsonCodec::lenientReading_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("value");
    // Whole numbers without a minus sign are read as qulonglong, so the expected values are built
    // with that type.
    const QVariantMap a1 = map({{"a", qulonglong(1)}});
    const QVariantList l12 = {qulonglong(1), qulonglong(2)};
    QTest::newRow("empty text") << "" << false << QVariant();
    QTest::newRow("white space only") << " \t\r\n" << false << QVariant();
    // Commas are passed over rather than required: trailing, leading, doubled or missing ones give
    // the same value as the correct text. A colon is not so optional, as the "missing colon" row
    // shows.
    QTest::newRow("trailing comma") << R"({"a":1,})" << true << QVariant(a1);
    QTest::newRow("leading comma") << R"({,"a":1})" << true << QVariant(a1);
    QTest::newRow("repeated commas in a list") << "[1,,2]" << true << QVariant(l12);
    QTest::newRow("missing comma in a list") << "[1 2]" << true << QVariant(l12);
    QTest::newRow("missing colon") << R"({"a" 1})" << false << QVariant(QVariantMap());
    QTest::newRow("list cut short") << "[1," << false << QVariant(QVariantList());
    QTest::newRow("object cut short") << R"({"a":[1,2)" << false << QVariant(QVariantMap());
    // Reading stops behind the first complete value, so the tail does not count as an error.
    QTest::newRow("text after the value") << R"({"a":1} tail)" << true << QVariant(a1);
    QTest::newRow("repeated key keeps the last")
            << R"({"a":1,"a":2})" << true << QVariant(map({{"a", qulonglong(2)}}));
    // The key's first character is skipped whatever it is, once it starts a token.
    QTest::newRow("key without an opening quote") << R"({1a":1})" << true << QVariant(a1);
    // Here x begins no token, so the key is refused before the skipping seen in the row above can
    // happen.
    QTest::newRow("key starting no token") << R"({xa":1})" << false << QVariant(QVariantMap());
    QTest::newRow("string never closed") << R"("abc)" << false << QVariant();
    QTest::newRow("unicode escape") << R"("caf\u00e9")" << true << QVariant(QString::fromUtf8("café"));
    // The two escapes are the UTF-16 halves D83D and DE00, which together make U+1F600, in UTF-8
    // the four bytes F0 9F 98 80.
    QTest::newRow("surrogate pair as two escapes")
            << R"("\ud83d\ude00")" << true << QVariant(QString::fromUtf8("\xF0\x9F\x98\x80"));
    // Backslash and x are both dropped and the digits behind them stay as plain text, hence "41"
    // and not the letter A.
    QTest::newRow("undefined escape dropped") << R"("\x41")" << true << QVariant(QStringLiteral("41"));
    QTest::newRow("short unicode escape") << R"("\u12)" << false << QVariant();
    QTest::newRow("non-hex unicode escape")
            << R"("a\uzzzzb")" << true
            << QVariant(QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"));
    QTest::newRow("backslash at the end") << "\"ab\\" << false << QVariant();
    QTest::newRow("control escapes") << R"("\b\f\n\r\t\/\\\"")" << true
                                     << QVariant(QStringLiteral("\b\f\n\r\t/\\\""));
    QTest::newRow("raw control character kept") << "\"a\tb\"" << true << QVariant(QStringLiteral("a\tb"));
    QTest::newRow("True is no keyword") << "True" << false << QVariant();
    QTest::newRow("null") << "null" << true << QVariant();
    // A keyword is recognised by its opening letters alone; the x counts as text after the value.
    QTest::newRow("true with a tail") << "truex" << true << QVariant(true);
    QTest::newRow("false") << " false " << true << QVariant(false);
    QTest::newRow("closing bracket first") << "]" << false << QVariant();
    QTest::newRow("nested value") << R"({"b":[true,null,{"c":"d"}],"a":-2})" << true
                                  << QVariant(
                                             map({{"a", qlonglong(-2)},
                                                  {"b", QVariantList{true, QVariant(), map({{"c", "d"}})}}}));
    // The brace inside the list breaks the innermost value, and nothing read up to there is handed
    // out: the result is an empty map without even the key "a".
    QTest::newRow("nested failure empties the whole")
            << R"({"a":{"b":[1,}})" << false << QVariant(QVariantMap());
}

void TestJsonCodec::lenientReading()
{
    QFETCH(QString, json);
    QFETCH(bool, ok);
    QFETCH(QVariant, value);
    // Starts as the opposite of what is expected, so a parse that left the flag untouched would
    // fail the row.
    bool parsedOk = !ok;
    const QVariant parsed = JsonCodec::parse(json, parsedOk);
    QCOMPARE(parsedOk, ok);
    // The type is compared on its own because comparing two QVariants may convert numbers, which
    // would let 5 pass for 5.0.
    QCOMPARE(parsed.userType(), value.userType());
    QCOMPARE(parsed, value);
}

// A null QString is accepted and gives an invalid value, while the empty but non-null text in
// lenientReading_data is a failure.
void TestJsonCodec::nullTextIsNoFailure()
{
    bool ok = false;
    const QVariant v = JsonCodec::parse(QString(), ok);
    QVERIFY(ok);
    QVERIFY(!v.isValid());
}

// The text decides the type: a leading minus gives qlonglong, no minus gives qulonglong, a dot
// gives double. A malformed run still succeeds, as a zero of the type its text pointed to.
void TestJsonCodec::numberTypes_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("negative is signed") << "-5" << QVariant(qlonglong(-5));
    QTest::newRow("positive is unsigned") << "5" << QVariant(qulonglong(5));
    QTest::newRow("with a dot") << "5.0" << QVariant(5.0);
    QTest::newRow("dot and exponent") << "5.5e3" << QVariant(5500.0);
    QTest::newRow("leading zeros") << "007" << QVariant(qulonglong(7));
    QTest::newRow("largest unsigned")
            << "18446744073709551615" << QVariant(qulonglong(18446744073709551615ULL));
    // Taken from numeric_limits because C++ reads -9223372036854775808 as a minus before a literal
    // too large for the signed type.
    QTest::newRow("smallest signed") << "-9223372036854775808"
                                     << QVariant(qlonglong(std::numeric_limits<qlonglong>::min()));
    // Valid JSON the integer reading cannot hold: a double, not 0.
    QTest::newRow("exponent without a dot") << "1e5" << QVariant(100000.0);
    QTest::newRow("capital exponent") << "2E3" << QVariant(2000.0);
    QTest::newRow("negative exponent") << "-3e2" << QVariant(-300.0);
    QTest::newRow("beyond 64 bits") << "18446744073709551616" << QVariant(18446744073709551616.0);
    // As a double this rounds to -2^63, the same amount as the smallest signed number, so the type
    // check is what tells the two apart.
    QTest::newRow("negative beyond 64 bits") << "-9223372036854775809" << QVariant(-9223372036854775809.0);
    QTest::newRow("malformed run is 0") << "1-2" << QVariant(qulonglong(0));
    QTest::newRow("two minus signs") << "--5" << QVariant(qlonglong(0));
    QTest::newRow("trailing plus") << "5+" << QVariant(qulonglong(0));
    QTest::newRow("two dots") << "1.2.3" << QVariant(0.0);
}

void TestJsonCodec::numberTypes()
{
    QFETCH(QString, json);
    QFETCH(QVariant, value);
    bool ok = false;
    const QVariant parsed = JsonCodec::parse(json, ok);
    QVERIFY(ok);
    QCOMPARE(parsed.userType(), value.userType());
    QCOMPARE(parsed, value);
}

// These texts have to be strictly valid JSON, since QJsonDocument serves as the reference and
// takes none of the lenient forms above.
void TestJsonCodec::agreesWithQJsonDocument_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("empty list") << QByteArray("[ ]");
    QTest::newRow("service answer") << QByteArray(
            R"([{"title":"Heat","year":1995,"rating":8.3,"actors":["Al Pacino","Robert De Niro"],)"
            R"("poster":{"imdb":"http://x/p.jpg"},"episodes":[],"type":"M","adult":false,"n":null}])");
    QTest::newRow("escapes and unicode")
            << QByteArray(R"({"s":"tab\there \"q\" \\ \/ \u00e9\u4e2d\ud834\udd1e","raw":"日本語"})");
    QTest::newRow("numbers") << QByteArray(R"([0,-0,1.5,-2.25e-3,1E+2,123456789012,-98765,3.0e10])");
    QTest::newRow("deep but fine") << QByteArray(R"({"a":{"b":{"c":[[[{"d":[1,[2,[3,{"e":"f"}]]]}]]]}}})");
    // Keys and short values repeat from object to object and are shared
    // between them: same-length texts that differ, more distinct texts than
    // the sharing keeps, empty, escaped and long ones must all stay apart.
    QByteArray repeated = "[";
    // The remainder brings each number back once: i = 7 and i = 1507 both give n = 7, so 1500
    // distinct texts occur in two objects apiece.
    for (int i = 0; i < 3000; ++i) {
        const QByteArray n = QByteArray::number(i % 1500);
        // For n = 7 the object holds "ab":"ba7" and "ba":"ab7", equal in length and different in
        // letters. The long value runs from 30 to 32 characters, so neighbouring objects differ in
        // length too.
        repeated += (i ? "," : "") + QByteArray("{\"ab\":\"ba") + n + "\",\"ba\":\"ab" + n + "\",\"k" + n +
                    "\":\"\",\"\":" + n + ",\"e\\u00e9\":\"x\\ny\",\"long\":\"" +
                    QByteArray(30 + i % 3, 'a' + char(i % 26)) + "\",\"t\":\"" + n + "\"}";
    }
    QTest::newRow("repeated keys and values") << repeated + "]";
    QTest::newRow("white space everywhere") << QByteArray(" \n{ \"a\" :\t[ 1 , 2 ] ,\r\n \"b\" : { } } ");
}

void TestJsonCodec::agreesWithQJsonDocument()
{
    QFETCH(QByteArray, json);
    QJsonParseError error;
    const QJsonDocument oracle = QJsonDocument::fromJson(json, &error);
    // Guards the table itself: a row the reference cannot read would prove nothing about
    // JsonCodec.
    QCOMPARE(error.error, QJsonParseError::NoError);
    bool ok = false;
    const QVariant parsed = JsonCodec::parse(QString::fromUtf8(json), ok);
    QVERIFY(ok);
    // Converting to QJsonValue puts both sides in one form, where the signed, unsigned and double
    // types of the QVariant no longer matter.
    const QJsonValue ours = QJsonValue::fromVariant(parsed);
    const QJsonValue theirs = oracle.isObject() ? QJsonValue(oracle.object()) : QJsonValue(oracle.array());
    QCOMPARE(ours, theirs);
}

// The brackets are left open, so these rows fail either way; what counts is that parse returns at
// all, with the type of the outermost container.
void TestJsonCodec::deepNestingFailsWithoutOverflow_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("type");
    const int deep = 200000;
    QTest::newRow("lists") << QString(deep, QLatin1Char('[')) << int(QMetaType::QVariantList);
    QString objects;
    for (int i = 0; i < deep; ++i)
        objects += QStringLiteral("{\"a\":");
    QTest::newRow("objects") << objects << int(QMetaType::QVariantMap);
}

void TestJsonCodec::deepNestingFailsWithoutOverflow()
{
    QFETCH(QString, json);
    QFETCH(int, type);
    bool ok = true;
    const QVariant v = JsonCodec::parse(json, ok);
    QVERIFY(!ok);
    QCOMPARE(v.userType(), type);

    // Right at the bound is still read.
    QString atBound =
            QString(JsonCodec::kMaxDepth, QLatin1Char('[')) + QString(JsonCodec::kMaxDepth, QLatin1Char(']'));
    // The flag is still false from the failed reading above, so the check below shows that this
    // call set it.
    JsonCodec::parse(atBound, ok);
    QVERIFY(ok);
    // One more pair of brackets makes kMaxDepth + 1 levels, the first depth that is refused.
    atBound = QLatin1Char('[') + atBound + QLatin1Char(']');
    JsonCodec::parse(atBound, ok);
    QVERIFY(!ok);
}

// A null QByteArray in the text column marks a value that cannot be written.
void TestJsonCodec::writing_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("null") << QVariant() << QByteArray("null");
    // Brackets carry a space on their inner side, so an empty list shows two spaces between them.
    QTest::newRow("empty list") << QVariant(QVariantList()) << QByteArray("[  ]");
    QTest::newRow("empty object") << QVariant(QVariantMap()) << QByteArray("{  }");
    QTest::newRow("keys in order") << QVariant(map({{"b", QVariantList{true, QVariant()}}, {"a", 2}}))
                                   << QByteArray(R"({ "a" : 2, "b" : [ true, null ] })");
    QTest::newRow("hash") << QVariant(QVariantHash{{"k", false}}) << QByteArray(R"({ "k" : false })");
    QTest::newRow("string list") << QVariant(QStringList{"x", "y"}) << QByteArray(R"([ "x", "y" ])");
    // A whole double keeps its ".0"; written as "2" it would read back as an integer.
    QTest::newRow("double two") << QVariant(2.0) << QByteArray("2.0");
    // Doubles are written with up to 20 significant digits, which shows that 0.1 is stored as
    // slightly more than a tenth.
    QTest::newRow("double tenth") << QVariant(0.1) << QByteArray("0.10000000000000000555");
    QTest::newRow("double large") << QVariant(1e21) << QByteArray("1e+21");
    QTest::newRow("quote and slash") << QVariant(QStringLiteral("a\"b/c")) << QByteArray(R"("a\"b/c")");
    // The value is a backslash, an n and a line feed. Backslashes have to be escaped before the
    // line feed, or the backslash of its own escape would be doubled as well.
    QTest::newRow("backslash first") << QVariant(QStringLiteral("\\n\n")) << QByteArray(R"("\\n\n")");
    QTest::newRow("controls") << QVariant(QStringLiteral("\b\f\r\t")) << QByteArray(R"("\b\f\r\t")");
    QTest::newRow("utf-8") << QVariant(QString::fromUtf8("é中")) << QByteArray("\"\xC3\xA9\xE4\xB8\xAD\"");
    QTest::newRow("bytes") << QVariant(QByteArray("raw")) << QByteArray(R"("raw")");
    QTest::newRow("unsigned") << QVariant(qulonglong(18446744073709551615ULL))
                              << QByteArray("18446744073709551615");
    QTest::newRow("signed") << QVariant(qlonglong(-7)) << QByteArray("-7");
    QTest::newRow("int") << QVariant(42) << QByteArray("42");
    QTest::newRow("url") << QVariant(QUrl("http://h/p")) << QByteArray(R"("http://h/p")");
    // Types without a JSON form are written as their text where they have one, a date in ISO form.
    // QPoint and QLineF have none and fail below.
    QTest::newRow("date") << QVariant(QDate(2010, 7, 16)) << QByteArray(R"("2010-07-16")");
    // JSON has no infinity or NaN: such a number is no JSON text at all.
    QTest::newRow("infinity fails") << QVariant(std::numeric_limits<double>::infinity()) << QByteArray();
    QTest::newRow("minus infinity fails")
            << QVariant(-std::numeric_limits<double>::infinity()) << QByteArray();
    QTest::newRow("NaN in a list fails")
            << QVariant(QVariantList{1, std::numeric_limits<double>::quiet_NaN()}) << QByteArray();
    QTest::newRow("point fails") << QVariant(QPoint(1, 2)) << QByteArray();
    QTest::newRow("list with a point fails") << QVariant(QVariantList{1, QPoint(1, 2)}) << QByteArray();
    QTest::newRow("deep point fails")
            << QVariant(map({{"a", QVariantList{map({{"b", QLineF()}})}}})) << QByteArray();
}

void TestJsonCodec::writing()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, text);
    bool ok = text.isNull();
    const QByteArray written = JsonCodec::serialize(value, ok);
    QCOMPARE(ok, !text.isNull());
    // Compared separately because a null and an empty QByteArray count as equal, and here null
    // means failure.
    QCOMPARE(written.isNull(), text.isNull());
    QCOMPARE(written, text);
}

void TestJsonCodec::writtenTextReadsBack()
{
    // The numbers already have the types parse would give them, 1 unsigned, -1 signed and 2.5
    // double, so the round trip can be compared directly.
    const QVariant value = map({{"list", QVariantList{qulonglong(1), qlonglong(-1), 2.5, "t\"\\\n", true}},
                                {"nested", map({{"empty", QVariantList()}, {"n", QVariant()}})}});
    bool ok = false;
    const QByteArray text = JsonCodec::serialize(value, ok);
    QVERIFY(ok);
    QJsonParseError error;
    QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(JsonCodec::parse(QString::fromUtf8(text), ok), value);
    QVERIFY(ok);
}

// Runs without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestJsonCodec)
#include "tst_jsoncodec.moc"
