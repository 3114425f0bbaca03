/*
 * Reads JSON by recursive descent and writes QVariant trees back as text. The reading functions
 * share one cursor, the index passed by reference: parseValue peeks at a token through a copy of
 * it, then lets the string, number, object or array reader start again from the unmoved cursor.
 * Errors travel up through a success flag that the readers only ever clear, so the caller sets it
 * to true first. Writing recurses through serialize, where a null QByteArray stands for failure.
 */
#include "movies/JsonCodec.h"

#include <QStringList>
#include <QtNumeric>

namespace JsonCodec {

namespace {

// Only delimits the run of characters; whether they form a number is decided by the conversions in
// parseNumber.
inline bool isNumberChar(ushort c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

inline int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Replies repeat the same keys (and often the same short values) in every
// object: handing out one shared copy saves an allocation and a free per
// occurrence, which is most of what reading a reply costs. A small
// direct-mapped table keeps it bounded whatever the reply holds.
class StringInterner
{
public:
    // The hash picks one slot and a different string landing there replaces its content. Copies
    // handed out earlier stay valid, because QString shares its data by reference count.
    QString intern(const QChar* text, int length)
    {
        if (length > kMaxLength)
            return QString(text, length);
        const QStringView view(text, length);
        QString& slot = m_slots[qHash(view) & (kSlots - 1)];
        // An unused slot has size 0 and never matches, since parseString returns before interning
        // an empty string.
        if (slot.size() != length || QStringView(slot) != view)
            slot = QString(text, length);
        return slot;
    }

private:
    // Must stay a power of two: the slot is found by masking the hash with kSlots - 1, here 1023.
    static constexpr int kSlots = 1024;
    static constexpr int kMaxLength = 24;
    QString m_slots[kSlots];
};

// Declared ahead because values, objects and arrays read each other recursively.
QVariant parseValue(const QString& json, int& index, bool& success, int depth, StringInterner* interner);
QVariant parseString(const QString& json, int& index, bool& success, StringInterner* interner);

// The type follows the spelling: "12" gives a qulonglong, "-12" a qlonglong, "1.5" and "1e3" a
// double. There is no failure flag; a run that converts to nothing reads as 0.
QVariant parseNumber(const QString& json, int& index)
{
    skipWhitespace(json, index);
    const QChar* data = json.constData();
    const int size = json.size();
    const int start = index;
    bool hasDot = false;
    while (index < size && isNumberChar(data[index].unicode())) {
        if (data[index].unicode() == '.')
            hasDot = true;
        ++index;
    }
    // Most numbers are short runs of digits: read them directly.
    const int length = index - start;
    const bool negative = length > 0 && data[start].unicode() == '-';
    // Eighteen digits stay below 10^18, which fits a signed 64-bit value, so the loop needs no
    // overflow check and the negation cannot overflow. Longer runs take the checked conversions
    // below.
    if (!hasDot && length - int(negative) > 0 && length - int(negative) <= 18) {
        qulonglong value = 0;
        int i = start + int(negative);
        for (; i < index; ++i) {
            const ushort c = data[i].unicode();
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
        }
        // Falls short of the end when the loop met an exponent or a stray sign; the run is then
        // converted again from its start.
        if (i == index)
            return negative ? QVariant(-qlonglong(value)) : QVariant(value);
    }
    const QStringRef run = json.midRef(start, length);
    if (hasDot)
        return run.toDouble();
    bool ok = false;
    if (run.startsWith(QLatin1Char('-'))) {
        const qlonglong value = run.toLongLong(&ok);
        if (ok)
            return value;
    } else {
        const qulonglong value = run.toULongLong(&ok);
        if (ok)
            return value;
    }
    // An exponent or a value beyond 64 bits is still a number: keep it as a
    // double rather than reading it as 0.
    const double asDouble = run.toDouble(&ok);
    // For example, 18446744073709551616 is one more than a qulonglong holds and arrives here as a
    // double.
    if (ok)
        return asDouble;
    // Reached by a run such as a lone "-"; the zero keeps the type its sign would have given.
    if (run.startsWith(QLatin1Char('-')))
        return qlonglong(0);
    return qulonglong(0);
}

// Keys go straight to parseString, which takes their first character as the opening quote. A
// repeated key replaces the earlier value, and any failure discards the pairs read so far.
QVariant parseObject(const QString& json, int& index, bool& success, int depth, StringInterner* interner)
{
    QVariantMap map;
    nextToken(json, index);  // the "{"
    forever
    {
        int peek = index;
        const int token = nextToken(json, peek);
        if (token == JsonTokenNone) {
            success = false;
            return QVariantMap();
        }
        if (token == JsonTokenComma) {
            // Commas are skipped wherever they stand between pairs, so leading, doubled and
            // trailing ones are accepted.
            index = peek;
            continue;
        }
        if (token == JsonTokenCurlyClose) {
            index = peek;
            return map;
        }
        const QVariant key = parseString(json, index, success, interner);
        if (!success)
            return QVariantMap();
        if (nextToken(json, index) != JsonTokenColon) {
            success = false;
            return QVariantMap();
        }
        const QVariant value = parseValue(json, index, success, depth + 1, interner);
        if (!success)
            return QVariantMap();
        map.insert(key.toString(), value);
    }
}

// Works like parseObject without the keys. Since commas are merely skipped, "[1,,2]" gives two
// elements, not three.
QVariant parseArray(const QString& json, int& index, bool& success, int depth, StringInterner* interner)
{
    QVariantList list;
    nextToken(json, index);  // the "["
    forever
    {
        int peek = index;
        const int token = nextToken(json, peek);
        if (token == JsonTokenNone) {
            success = false;
            return QVariantList();
        }
        if (token == JsonTokenComma) {
            index = peek;
            continue;
        }
        if (token == JsonTokenSquaredClose) {
            index = peek;
            return list;
        }
        const QVariant value = parseValue(json, index, success, depth + 1, interner);
        if (!success)
            return QVariantList();
        list.append(value);
    }
}

// Clears ok on failure but never sets it, and still returns the partial text; serialize
// initialises the flag and throws that text away.
QByteArray serializeList(const QVariantList& list, bool& ok)
{
    QList<QByteArray> values;
    values.reserve(list.size());
    for (const QVariant& v : list) {
        const QByteArray text = serialize(v);
        // Null, not empty, is the failure mark: even an empty string serializes to two quote
        // characters.
        if (text.isNull()) {
            ok = false;
            break;
        }
        values.append(text);
    }
    return "[ " + join(values, ", ") + " ]";
}

// One body serves both containers, as their iterators offer the same key() and value(). A map is
// written in key order, a hash in no particular order.
template <typename Container>
QByteArray serializePairs(const Container& container, bool& ok)
{
    QList<QByteArray> pairs;
    for (auto it = container.constBegin(); it != container.constEnd(); ++it) {
        const QByteArray value = serialize(it.value());
        if (value.isNull()) {
            ok = false;
            break;
        }
        pairs.append(escapeString(it.key()).toUtf8() + " : " + value);
    }
    return "{ " + join(pairs, ", ") + " }";
}

}  // namespace

QVariant parse(const QString& json)
{
    bool ok = true;
    return parse(json, ok);
}

// A null QString gives an invalid QVariant with ok still true, while an empty but non-null one
// fails for lack of a token. Reading stops after the first complete value, and text behind it is
// not examined.
QVariant parse(const QString& json, bool& ok)
{
    ok = true;
    if (json.isNull())
        return QVariant();
    int index = 0;
    // Lives for this one read; the strings in the result keep their shared data after the table is
    // gone.
    StringInterner interner;
    return parseValue(json, index, ok, 0, &interner);
}

void skipWhitespace(const QString& json, int& index)
{
    const QChar* data = json.constData();
    const int size = json.size();
    while (index < size) {
        const ushort c = data[index].unicode();
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        ++index;
    }
}

// Moves past one token, but for a string or number only past its first character, so callers peek
// with a copy of the index. At the end of the text or at an unknown character it returns
// JsonTokenNone and leaves the index there, after the whitespace.
int nextToken(const QString& json, int& index)
{
    skipWhitespace(json, index);
    const int size = json.size();
    if (index >= size)
        return JsonTokenNone;
    const ushort c = json.at(index).unicode();
    ++index;
    switch (c) {
    case '{':
        return JsonTokenCurlyOpen;
    case '}':
        return JsonTokenCurlyClose;
    case '[':
        return JsonTokenSquaredOpen;
    case ']':
        return JsonTokenSquaredClose;
    case ':':
        return JsonTokenColon;
    case ',':
        return JsonTokenComma;
    case '"':
        return JsonTokenString;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return JsonTokenNumber;
    default:
        break;
    }
    // Steps back so that the words below are compared from their first letter.
    --index;
    const int remaining = size - index;
    if (remaining < 4)
        return JsonTokenNone;
    const QStringRef four = json.midRef(index, 4);
    if (four == QLatin1String("true")) {
        index += 4;
        return JsonTokenTrue;
    }
    if (remaining >= 5 && json.midRef(index, 5) == QLatin1String("false")) {
        index += 5;
        return JsonTokenFalse;
    }
    if (four == QLatin1String("null")) {
        index += 4;
        return JsonTokenNull;
    }
    return JsonTokenNone;
}

QVariant parseValue(const QString& json, int& index, bool& success)
{
    return parseValue(json, index, success, 0);
}

// Without an interner, each string read gets its own copy.
QVariant parseValue(const QString& json, int& index, bool& success, int depth)
{
    return parseValue(json, index, success, depth, nullptr);
}

QVariant parseString(const QString& json, int& index, bool& success)
{
    return parseString(json, index, success, nullptr);
}

namespace {

QVariant parseValue(const QString& json, int& index, bool& success, int depth, StringInterner* interner)
{
    int peek = index;
    switch (nextToken(json, peek)) {
    case JsonTokenString:
        return parseString(json, index, success, interner);
    case JsonTokenNumber:
        return parseNumber(json, index);
    case JsonTokenCurlyOpen:
    case JsonTokenSquaredOpen: {
        // The bracket is the last character nextToken consumed, so it sits just before peek.
        const bool object = json.at(peek - 1) == QLatin1Char('{');
        // The outermost container has depth 0, so 512 nested levels are read and the 513th fails.
        if (depth >= kMaxDepth) {
            success = false;
            return object ? QVariant(QVariantMap()) : QVariant(QVariantList());
        }
        return object ? parseObject(json, index, success, depth, interner)
                      : parseArray(json, index, success, depth, interner);
    }
    case JsonTokenTrue:
        index = peek;
        return true;
    case JsonTokenFalse:
        index = peek;
        return false;
    case JsonTokenNull:
        index = peek;
        // Success stays true here, which is what tells a JSON null from a failed read.
        return QVariant();
    default:
        success = false;
        return QVariant();
    }
}

// runStart marks the start of the plain stretch not yet copied into text. Every escape first
// flushes that stretch, then appends its own character and restarts the run behind itself.
QVariant parseString(const QString& json, int& index, bool& success, StringInterner* interner)
{
    skipWhitespace(json, index);
    ++index;  // the opening quote, whatever it is
    const QChar* data = json.constData();
    const int size = json.size();
    QString text;
    int runStart = index;
    while (index < size) {
        const ushort c = data[index].unicode();
        if (c != '"' && c != '\\') {
            ++index;
            continue;
        }
        // A string without escapes is made in one go; with escapes, plain
        // stretches are copied whole.
        if (c == '"' && text.isNull()) {
            const int length = index - runStart;
            ++index;
            if (length == 0)
                return QString();
            if (interner)
                return interner->intern(data + runStart, length);
            return QString(data + runStart, length);
        }
        text.append(data + runStart, index - runStart);
        ++index;
        if (c == '"')
            return text;
        // A backslash was the last character: leave the loop and fail as unterminated.
        if (index >= size)
            break;
        const ushort e = data[index].unicode();
        ++index;
        switch (e) {
        case '"':
        case '\\':
        case '/':
            text.append(QChar(e));
            break;
        case 'b':
            text.append(QChar(0x08));
            break;
        case 'f':
            text.append(QChar(0x0c));
            break;
        case 'n':
            text.append(QChar(0x0a));
            break;
        case 'r':
            text.append(QChar(0x0d));
            break;
        case 't':
            text.append(QChar(0x09));
            break;
        case 'u': {
            if (size - index < 4) {
                success = false;
                return QVariant();
            }
            // Builds the code one hex digit at a time: 00e9 goes 0, 0, 14, then 14 * 16 + 9 = 233.
            // A bad digit makes the code 0, yet all four characters are still skipped.
            uint code = 0;
            for (int i = 0; i < 4; ++i) {
                const int h = hexValue(data[index + i].unicode());
                if (h < 0) {
                    code = 0;
                    break;
                }
                code = code * 16 + uint(h);
            }
            // Appends one UTF-16 unit, so the two escapes of a surrogate pair join into one
            // character by themselves.
            text.append(QChar(ushort(code)));
            index += 4;
            break;
        }
        default:
            break;  // an undefined escape drops both characters
        }
        runStart = index;
    }
    success = false;
    return QVariant();
}

}  // namespace

QString escapeString(const QString& text)
{
    QString escaped = text;
    // Backslashes go first; later, this would double the ones the other replacements insert.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
    escaped.replace(QChar(0x08), QLatin1String("\\b"));
    escaped.replace(QChar(0x0c), QLatin1String("\\f"));
    escaped.replace(QChar(0x0a), QLatin1String("\\n"));
    escaped.replace(QChar(0x0d), QLatin1String("\\r"));
    escaped.replace(QChar(0x09), QLatin1String("\\t"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QByteArray join(const QList<QByteArray>& list, const QByteArray& separator)
{
    QByteArray result;
    for (const QByteArray& part : list) {
        if (!result.isEmpty())
            result += separator;
        result += part;
    }
    return result;
}

QByteArray serializeObject(const QVariantMap& map, bool& ok)
{
    return serializePairs(map, ok);
}

QByteArray serializeObject(const QVariantHash& hash, bool& ok)
{
    return serializePairs(hash, ok);
}

QByteArray serialize(const QVariant& data)
{
    bool ok = true;
    return serialize(data, ok);
}

// The order of the tests matters: strings, doubles and booleans also convert to qlonglong, so they
// must be caught before the canConvert fallbacks. Unsigned 64-bit values come earlier too, as the
// upper half of their range does not fit a qlonglong.
QByteArray serialize(const QVariant& data, bool& ok)
{
    ok = true;
    QByteArray str;
    const int type = data.userType();
    if (!data.isValid()) {
        str = "null";
    } else if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        str = serializeList(data.toList(), ok);
    } else if (type == QMetaType::QVariantHash) {
        str = serializeObject(data.toHash(), ok);
    } else if (type == QMetaType::QVariantMap) {
        str = serializeObject(data.toMap(), ok);
    } else if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        str = escapeString(data.toString()).toUtf8();
    } else if (type == QMetaType::Double) {
        const double value = data.toDouble();
        if (qIsFinite(value)) {
            str = QByteArray::number(value, 'g', 20);
            // Keeps the type on a round trip: 3.0 prints as "3", which parseNumber would read back
            // as an integer.
            if (!str.contains('.') && !str.contains('e'))
                str += ".0";
        } else {
            ok = false;  // JSON has no infinity or NaN ("inf.0" is no number)
        }
    } else if (type == QMetaType::Bool) {
        str = data.toBool() ? "true" : "false";
    } else if (type == QMetaType::ULongLong) {
        str = QByteArray::number(data.value<qulonglong>());
    } else if (data.canConvert<qlonglong>()) {
        str = QByteArray::number(data.value<qlonglong>());
    } else if (data.canConvert<long>()) {
        str = QByteArray::number(qlonglong(data.value<long>()));
    } else if (data.canConvert<QString>()) {
        str = escapeString(data.toString()).toUtf8();
    } else {
        ok = false;
    }
    // On failure the partial text of a container is dropped, and the null result makes the
    // enclosing container fail as well.
    if (ok)
        return str;
    return QByteArray();
}

}  // namespace JsonCodec
