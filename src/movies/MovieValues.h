#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

// The conversions the JSON clients apply to reply values.
namespace MovieValues {

// A value's text; an array or object gives an empty text.
inline QString text(const QVariant& v)
{
    const int type = v.userType();
    if (type == QMetaType::QVariantList || type == QMetaType::QVariantMap || type == QMetaType::QStringList)
        return QString();
    return v.toString();
}

// A number (rounded), a text of digits, anything else 0. A number beyond
// an int's range is no year or count either: 0, not its wrapped low bits.
inline int integer(const QVariant& v)
{
    const int type = v.userType();
    if (type == QMetaType::QVariantList || type == QMetaType::QVariantMap)
        return 0;
    if (type == QMetaType::Double) {
        const double d = v.toDouble();
        if (!(d > double(std::numeric_limits<int>::min()) - 0.5 &&
              d < double(std::numeric_limits<int>::max()) + 0.5))
            return 0;  // NaN too
        return int(qRound64(d));
    }
    if (type == QMetaType::LongLong) {
        const qlonglong n = v.toLongLong();
        return n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max() ? int(n) : 0;
    }
    if (type == QMetaType::ULongLong) {
        const qulonglong n = v.toULongLong();
        return n <= qulonglong(std::numeric_limits<int>::max()) ? int(n) : 0;
    }
    if (type == QMetaType::QString)
        return v.toString().toInt();
    return v.toInt();
}

// The text of each element of an array; anything else adds nothing.
inline QStringList list(const QVariant& v)
{
    QStringList out;
    if (v.userType() != QMetaType::QVariantList)
        return out;
    for (const QVariant& element : v.toList())
        out.append(text(element));
    return out;
}

inline QVariantMap object(const QVariant& v)
{
    return v.userType() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

inline QVariantList array(const QVariant& v)
{
    return v.userType() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

}  // namespace MovieValues
