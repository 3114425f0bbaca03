#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class AppConfiguration;

// The building blocks of the settings table: how one setting of the
// configuration file gets its default, reads the text of its element and
// gives the text a document holds for it.
namespace SettingCodecs {

// How date-times are written in the file.
constexpr char kDateTimeFormat[] = "dd.MM.yyyy hh:mm:ss";

// A decimal number of the member's type, 0 for a text that is not one. The
// unsigned members are read as unsigned: a negative text would wrap to a huge
// time-out, port or limit, and a value above the signed range would not
// survive its own save.
template <typename T>
T numberOf(const QString& text, bool* ok = nullptr);

template <>
int numberOf<int>(const QString& text, bool* ok);

template <>
quint32 numberOf<quint32>(const QString& text, bool* ok);

template <>
quint64 numberOf<quint64>(const QString& text, bool* ok);

template <typename T>
using Member = T AppConfiguration::*;

// Keeps T out of deduction, so a literal default or rule takes the member's type.
template <typename T>
struct Same
{
    using type = T;
};

// How one setting meets the file: its default, how the text of its element
// becomes the member, and the text a document holds for it.
struct Codec
{
    std::function<void(AppConfiguration&)> reset;
    // False when the text is not a value of the setting (or out of its
    // range): the reader then gives the setting its default.
    std::function<bool(AppConfiguration&, const QString&)> read;
    std::function<QString(const AppConfiguration&, bool firstFile)> write;
    // Run once the whole file is read (secrets need the key setting).
    std::function<void(AppConfiguration&)> resolve = nullptr;
    // Run on the save's thread before the file is written, without the
    // settings lock (a keyring call may wait seconds for its daemon); true
    // when what write gives has changed.
    std::function<bool(AppConfiguration&)> sync = nullptr;
};

// "1" or "0"; anything else ("yes", "true", a stray byte) is no flag at all.
Codec flag(Member<bool> m, bool byDefault);

// A decimal number within [low, high].
template <typename T>
Codec number(Member<T> m, typename Same<T>::type byDefault, typename Same<T>::type low,
             typename Same<T>::type high)
{
    return {[=](AppConfiguration& c) { c.*m = byDefault; },
            [=](AppConfiguration& c, const QString& t) {
                bool ok = false;
                const T v = numberOf<T>(t, &ok);
                if (!ok || v < low || v > high)
                    return false;
                c.*m = v;
                return true;
            },
            [=](const AppConfiguration& c, bool) { return QString::number(c.*m); }};
}

enum class TextRule {
    AsHeld,
    Trimmed,        // read without outer white space; the first file trims too, a save does not
    KeptWhenEmpty,  // an empty text keeps the value held
};

Codec textWithDefault(Member<QString> m, std::function<QString(const AppConfiguration&)> byDefault,
                      TextRule rule);

Codec text(Member<QString> m, const QString& byDefault = QString(), TextRule rule = TextRule::AsHeld);

// A folder whose default is the named sub-folder of the data folder.
Codec folder(Member<QString> m, const char* subFolder);

// Bytes written as hex; a text that is not exactly size bytes of hex keeps the value held.
Codec hex(Member<QByteArray> m, const char* byDefault, int size);

// Default: the moment the store is made. An invalid moment is written as "".
Codec dateTime(Member<QDateTime> m);

// Addresses joined by ";", each trimmed and followed by ";". Read back without
// duplicates; an empty list falls back to the login, which is read before it.
Codec recipients(Member<QStringList> m, Member<QString> login);

// The element is read only while the condition holds (on the values read so far).
Codec readOnlyWhen(std::function<bool(const AppConfiguration&)> condition, Codec codec);

}  // namespace SettingCodecs
