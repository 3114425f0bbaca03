#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantHash>
#include <QVariantMap>

// The lenient JSON reader and writer the movie-service clients read their
// replies with: objects become QVariantMap, arrays QVariantList, numbers
// double, qlonglong or qulonglong, null an invalid QVariant.
namespace JsonCodec {

enum JsonTokenKind {
    JsonTokenNone = 0,
    JsonTokenCurlyOpen = 1,
    JsonTokenCurlyClose = 2,
    JsonTokenSquaredOpen = 3,
    JsonTokenSquaredClose = 4,
    JsonTokenColon = 5,
    JsonTokenComma = 6,
    JsonTokenString = 7,
    JsonTokenNumber = 8,
    JsonTokenTrue = 9,
    JsonTokenFalse = 10,
    JsonTokenNull = 11,
};

// Nesting deeper than this fails the read instead of exhausting the stack.
constexpr int kMaxDepth = 512;

QVariant parse(const QString& json);
QVariant parse(const QString& json, bool& ok);
QByteArray serialize(const QVariant& data);
QByteArray serialize(const QVariant& data, bool& ok);

// The pieces, public for the tests.
void skipWhitespace(const QString& json, int& index);
int nextToken(const QString& json, int& index);
QVariant parseValue(const QString& json, int& index, bool& success);
QVariant parseValue(const QString& json, int& index, bool& success, int depth);
QVariant parseString(const QString& json, int& index, bool& success);
QString escapeString(const QString& text);
QByteArray join(const QList<QByteArray>& list, const QByteArray& separator);
QByteArray serializeObject(const QVariantMap& map, bool& ok);
QByteArray serializeObject(const QVariantHash& hash, bool& ok);

}  // namespace JsonCodec
