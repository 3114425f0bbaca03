/*
 * Builds codecs, each a set of three functions for one member of AppConfiguration: apply the
 * default, read from text, write as text. In the codecs built here a read that refuses its text
 * returns false before it touches the member. text and folder build on textWithDefault, and
 * readOnlyWhen wraps the read of a finished codec. The lambdas copy their captures and so may
 * outlive the call, but a captured const char* must point to text that lasts as long.
 */
#include "app/SettingCodecs.h"

#include <QDir>

#include "app/AppConfiguration.h"

namespace {

QString sep()
{
    return QString(QDir::separator());
}

}  // namespace

namespace SettingCodecs {

// Text that is no decimal number or does not fit the type gives 0 with ok false, which tells it
// from a real "0"; ok may be null.
template <>
int numberOf<int>(const QString& text, bool* ok)
{
    bool read = false;
    const int v = text.trimmed().toInt(&read, 10);
    if (ok)
        *ok = read;
    return read ? v : 0;
}

template <>
quint32 numberOf<quint32>(const QString& text, bool* ok)
{
    bool read = false;
    const QString t = text.trimmed();
    // toUInt takes "-0"; no sign is a valid unsigned number here.
    const quint32 v = t.startsWith(QLatin1Char('-')) ? 0 : t.toUInt(&read, 10);
    if (ok)
        *ok = read;
    return read ? v : 0;
}

template <>
quint64 numberOf<quint64>(const QString& text, bool* ok)
{
    bool read = false;
    const QString t = text.trimmed();
    // A leading minus skips the conversion, so read stays false and the text is refused.
    const quint64 v = t.startsWith(QLatin1Char('-')) ? 0 : t.toULongLong(&read, 10);
    if (ok)
        *ok = read;
    return read ? v : 0;
}

Codec flag(Member<bool> m, bool byDefault)
{
    return {[=](AppConfiguration& c) { c.*m = byDefault; },
            [=](AppConfiguration& c, const QString& t) {
                // Only 0 and 1 are taken, blanks around them allowed; "true" or empty text is
                // refused and the member keeps its value.
                const QString v = t.trimmed();
                if (v != QLatin1String("1") && v != QLatin1String("0"))
                    return false;
                c.*m = v == QLatin1String("1");
                return true;
            },
            [=](const AppConfiguration& c, bool) {
                return c.*m ? QStringLiteral("1") : QStringLiteral("0");
            }};
}

Codec textWithDefault(Member<QString> m, std::function<QString(const AppConfiguration&)> byDefault,
                      TextRule rule)
{
    // Computed when the default is applied, from the configuration as it stands then, not when the
    // codec is built.
    return {[=](AppConfiguration& c) { c.*m = byDefault(c); },
            [=](AppConfiguration& c, const QString& t) {
                // AsHeld stores even empty text, blanks included. Under a rule other than these
                // two, empty text leaves the present value in place, and the read still succeeds.
                if (rule == TextRule::Trimmed)
                    c.*m = t.trimmed();
                else if (rule == TextRule::AsHeld || !t.isEmpty())
                    c.*m = t;
                return true;
            },
            [=](const AppConfiguration& c, bool firstFile) {
                // Only a Trimmed value written with firstFile set loses its outer blanks;
                // otherwise the member goes out unchanged.
                return firstFile && rule == TextRule::Trimmed ? (c.*m).trimmed() : c.*m;
            }};
}

Codec text(Member<QString> m, const QString& byDefault, TextRule rule)
{
    return textWithDefault(
            m, [byDefault](const AppConfiguration&) { return byDefault; }, rule);
}

Codec folder(Member<QString> m, const char* subFolder)
{
    return textWithDefault(
            m,
            [subFolder](const AppConfiguration& c) -> QString {
                // Needs the data folder to be known by the time defaults are applied.
                return c.getDataFolder() + sep() + QLatin1String(subFolder);
            },
            TextRule::AsHeld);
}

Codec hex(Member<QByteArray> m, const char* byDefault, int size)
{
    return {[=](AppConfiguration& c) { c.*m = QByteArray::fromHex(byDefault); },
            [=](AppConfiguration& c, const QString& t) {
                const QString text = t.trimmed();
                // Two digits make a byte, so a size of 32 takes exactly 64 characters.
                if (text.size() != size * 2)
                    return false;
                // fromHex skips characters that are not hex digits, so without this check a bad
                // one would give a shorter array instead of a refusal.
                for (const QChar ch : text) {
                    const ushort u = ch.unicode();
                    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
                        return false;
                }
                c.*m = QByteArray::fromHex(text.toLatin1());
                return true;
            },
            [=](const AppConfiguration& c, bool) { return QString::fromLatin1((c.*m).toHex()); }};
}

Codec dateTime(Member<QDateTime> m)
{
    return {[=](AppConfiguration& c) { c.*m = QDateTime::currentDateTime(); },
            [=](AppConfiguration& c, const QString& t) {
                // Text that does not fit the format, empty text included, leaves an invalid date,
                // which is written as empty text again.
                c.*m = QDateTime::fromString(t, QLatin1String(kDateTimeFormat));
                return true;
            },
            [=](const AppConfiguration& c, bool) {
                return (c.*m).isValid() ? (c.*m).toString(QLatin1String(kDateTimeFormat)) : QString();
            }};
}

Codec recipients(Member<QStringList> m, Member<QString> login)
{
    return {[=](AppConfiguration& c) { (c.*m).clear(); },
            [=](AppConfiguration& c, const QString& t) {
                QStringList& list = c.*m;
                list.clear();
                // "x; y;x" gives the list x, y, which is written back as "x;y;".
                const QStringList parts = t.split(QLatin1Char(';'), Qt::SkipEmptyParts);
                for (const QString& part : parts) {
                    const QString address = part.trimmed();
                    if (!list.contains(address))
                        list.append(address);
                }
                // The login stands in for an empty list, so its setting has to be read before this
                // one.
                if (list.isEmpty() && !(c.*login).isEmpty())
                    list.append((c.*login).trimmed());
                return true;
            },
            [=](const AppConfiguration& c, bool) {
                QString joined;
                for (const QString& r : c.*m)
                    joined += r.trimmed() + QLatin1Char(';');
                return joined;
            }};
}

Codec readOnlyWhen(std::function<bool(const AppConfiguration&)> condition, Codec codec)
{
    // Kept aside because codec.read is replaced next and the new function still has to call it.
    const auto read = codec.read;
    codec.read = [condition, read](AppConfiguration& c, const QString& t) {
        // The condition is tested at each read. While it is false the text is ignored and true is
        // returned, so a skipped setting does not count as a bad one.
        return condition(c) ? read(c, t) : true;
    };
    return codec;
}

}  // namespace SettingCodecs
