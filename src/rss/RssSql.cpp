/*
 * Helpers shared by the RSS queries: they bind and run statements, turn rows into records, number
 * new entries and close transactions. Statement failures come back as false or -1, while idColumn
 * reads a query that has already been executed.
 */
#include "rss/RssSql.h"

#include "rss/RssResult.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace RssSql {

// resultFromRow reads these columns by position, so a change of order here must be made there too.
const char* const kColumns =
        "resultid, rssid, title, link, description, guid, dateReceived, pubDate, read, favourite";

QString orEmpty(const QString& text)
{
    // A null QString binds as SQL NULL; the empty literal is stored as an empty string.
    return text.isNull() ? QStringLiteral("") : text;
}

RssResult* resultFromRow(const QSqlQuery& query, ReceivedTimes* times)
{
    // The record has no parent, so the caller must delete it.
    auto* result = new RssResult;
    result->resultId = query.value(0).toULongLong();
    result->rssId = query.value(1).toInt();
    result->title = query.value(2).toString();
    result->link = query.value(3).toString();
    result->description = query.value(4).toString();
    result->guid = query.value(5).toString();
    result->dateReceived = times->read(query.value(6).toString());
    result->pubDate = query.value(7).toString();
    result->read = query.value(8).toInt() != 0;
    result->favourite = query.value(9).toInt() != 0;
    return result;
}

void bindAll(QSqlQuery& query, const QVariantMap& values)
{
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        query.bindValue(it.key(), it.value());
}

bool runBound(QSqlQuery& query, const QString& sql, const QVariantMap& values)
{
    query.prepare(sql);
    bindAll(query, values);
    return query.exec();
}

bool runBound(const QSqlDatabase& db, const QString& sql, const QVariantMap& values)
{
    QSqlQuery query(db);
    return runBound(query, sql, values);
}

QList<int> idColumn(QSqlQuery& query)
{
    QList<int> ids;
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

int nextOrder(QSqlQuery& query, const QString& sql, const QVariantMap& values)
{
    if (!runBound(query, sql, values) || !query.next())
        return -1;
    // With no matching rows, max gives a NULL that reads as 0, so the first entry gets 1; a
    // highest order of 4 gives 5.
    return query.value(0).toInt() + 1;
}

int nextRssOrder(QSqlQuery& query, int folderId)
{
    return nextOrder(query, QStringLiteral("select max(rssorder) as max from rss where folderid = :folderid"),
                     {{QStringLiteral(":folderid"), folderId}});
}

bool endTransaction(QSqlQuery& query)
{
    if (query.exec(QStringLiteral("COMMIT TRANSACTION;")))
        return true;
    // A failed commit can leave the transaction open, which would make the next BEGIN on this
    // connection fail.
    query.exec(QStringLiteral("ROLLBACK TRANSACTION;"));
    return false;
}

}  // namespace RssSql
