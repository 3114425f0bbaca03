#pragma once

#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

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

// A number (rounded), a text of digits, anything else 0.
inline int integer(const QVariant& v)
{
    const int type = v.userType();
    if (type == QMetaType::QVariantList || type == QMetaType::QVariantMap)
        return 0;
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
