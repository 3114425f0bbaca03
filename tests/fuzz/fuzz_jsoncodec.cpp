// Arbitrary bytes into the lenient JSON reader: it must never crash or read
// past the text, and whatever it accepts is written out and must read back
// to the same text.
#include "movies/JsonCodec.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtNumeric>

#include <cstdint>
#include <cstdlib>

namespace {

// Infinite and undefined doubles have no JSON form: the writer refuses them.
bool holdsNonFinite(const QVariant& value)
{
    switch (value.userType()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return !qIsFinite(value.toDouble());
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            if (holdsNonFinite(item))
                return true;
        return false;
    case QMetaType::QVariantMap:
        for (const QVariant& item : value.toMap())
            if (holdsNonFinite(item))
                return true;
        return false;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    bool ok = false;
    const QVariant value = JsonCodec::parse(text, ok);
    if (!ok)
        return 0;
    // Lone surrogates from \u escapes have no UTF-8 form: two keys can meet.
    const bool surrogates = text.contains(QLatin1String("\\ud"), Qt::CaseInsensitive);
    bool written = false;
    const QByteArray once = JsonCodec::serialize(value, written);
    if (written == holdsNonFinite(value))
        abort();
    if (!written || surrogates)
        return 0;
    // Sized: the text may hold NUL characters.
    const QVariant again = JsonCodec::parse(QString::fromUtf8(once.constData(), once.size()), ok);
    if (!ok)
        abort();
    if (JsonCodec::serialize(again) != once)
        abort();
    return 0;
}
