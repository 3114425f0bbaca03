#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <sqlite3.h>

class QSqlDatabase;
class QSqlQuery;
class RssResult;

// The SQL plumbing under the RSS store's statements: values always bound,
// rows read into items, the next order of a list, transactions ended, and
// SQLite's own statements for the insert of a fetch's items.
namespace RssSql {

extern const char* const kColumns;

// A text never reaches the store as NULL: NULL equals nothing in SQL, so an
// item without guid would be stored again at every fetch, and one without a
// title refused by the NOT NULL rule.
QString orEmpty(const QString& text);

// The items of one fetch share their time: reading a local time costs a
// look at the time zone, so the last one read is kept.
struct ReceivedTimes
{
    QString text;
    QDateTime time;

    QDateTime read(const QString& stored)
    {
        if (stored != text) {
            text = stored;
            time = QDateTime::fromString(stored, Qt::ISODate);
        }
        return time;
    }
};

RssResult* resultFromRow(const QSqlQuery& query, ReceivedTimes* times);

void bindAll(QSqlQuery& query, const QVariantMap& values);

// One statement with its bound values.
bool runBound(QSqlQuery& query, const QString& sql, const QVariantMap& values);
bool runBound(const QSqlDatabase& db, const QString& sql, const QVariantMap& values);

// The first column of every row of an executed query.
QList<int> idColumn(QSqlQuery& query);

// The order after the last one of a "select max(...)" query; -1 when the
// query fails.
int nextOrder(QSqlQuery& query, const QString& sql, const QVariantMap& values);
int nextRssOrder(QSqlQuery& query, int folderId);

// One statement on a connection, by SQLite's own calls; finalized when it
// goes.
struct Statement
{
    sqlite3_stmt* stmt = nullptr;

    Statement(sqlite3* connection, const char* sql)
    {
        if (sqlite3_prepare_v2(connection, sql, -1, &stmt, nullptr) != SQLITE_OK)
            close();
    }
    ~Statement() { close(); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void close()
    {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }

    void bind(int index, int value) { sqlite3_bind_int(stmt, index, value); }

    // A text never goes in as NULL (see orEmpty). The text must stay as it
    // is until the statement has run: SQLite reads it in place.
    void bind(int index, const QString& text)
    {
        if (text.isEmpty())
            sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC);
        else
            sqlite3_bind_text16(stmt, index, text.utf16(), text.size() * int(sizeof(QChar)), SQLITE_STATIC);
    }
};

// Commits a transaction the query began, or rolls it back; true when
// committed.
bool endTransaction(QSqlQuery& query);

}  // namespace RssSql
