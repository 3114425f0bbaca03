/*
 * Checks the RssSql helpers against a throwaway table: bound statements, null texts made empty,
 * the next order number, the end of a transaction and the reading of an id column. init() opens a
 * named connection and creates the table before each test function and each data row, and
 * cleanup() closes and unregisters it, so no test sees rows left by another. The connection in db
 * is the one piece of state the tests share.
 */
#include "rss/RssSql.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using namespace RssSql;

// The SQL plumbing under the RSS store, on a real SQLite database in memory.
class TestRssSql : public QObject
{
    Q_OBJECT

private:
    QSqlDatabase db;

    // A table name cannot be bound as a value, so it is joined into the statement. A failed query
    // gives -1, which stays apart from the 0 of an empty table.
    int count(const QString& table)
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("select count(*) from ") + table) || !query.next())
            return -1;
        return query.value(0).toInt();
    }

private slots:
    void init()
    {
        // An in-memory database lives as long as its connection, so opening it anew here gives an
        // empty one.
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rsssql"));
        db.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("create table items (name text not null, pos integer)")));
    }

    void cleanup()
    {
        db.close();
        // removeDatabase() expects no QSqlDatabase to refer to the connection any more, so the
        // member is emptied first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("rsssql"));
    }

    // A null text would break the NOT NULL rule; the empty one it becomes
    // is stored and matched.
    void nullTextIsStoredEmpty()
    {
        QVERIFY(!runBound(db, QStringLiteral("insert into items values (:name, 0)"),
                          {{QStringLiteral(":name"), QString()}}));
        QVERIFY(runBound(db, QStringLiteral("insert into items values (:name, 0)"),
                         {{QStringLiteral(":name"), orEmpty(QString())}}));
        QSqlQuery query(db);
        QVERIFY(runBound(query, QStringLiteral("select count(*) from items where name = :name"),
                         {{QStringLiteral(":name"), orEmpty(QString())}}));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1);
        QCOMPARE(orEmpty(QStringLiteral("kept")), QStringLiteral("kept"));
    }

    // Bound values are stored as typed, never read as SQL.
    void boundValuesStayValues()
    {
        // Joined into the statement as text, the quote would end the literal and the drop would
        // run.
        const QString name = QStringLiteral("x'); drop table items; --");
        QVERIFY(runBound(db, QStringLiteral("insert into items values (:name, 1)"),
                         {{QStringLiteral(":name"), name}}));
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("select name from items")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), name);
    }

    void nextOrder_data()
    {
        QTest::addColumn<QList<int>>("stored");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("expected");
        const QString max = QStringLiteral("select max(pos) from items");
        // max() over no rows gives one row holding NULL, which has to count as 0 and not as a
        // failure.
        QTest::newRow("empty list") << QList<int>() << max << 1;
        // The highest stored position counts, not the last one inserted: 4 gives 5.
        QTest::newRow("after the last") << QList<int>{0, 4, 2} << max << 5;
        QTest::newRow("failed query")
                << QList<int>{3} << QStringLiteral("select max(pos) from nothing") << -1;
    }

    void nextOrder()
    {
        QFETCH(QList<int>, stored);
        QFETCH(QString, sql);
        QFETCH(int, expected);
        for (int pos : stored)
            QVERIFY(runBound(db, QStringLiteral("insert into items values ('a', :pos)"),
                             {{QStringLiteral(":pos"), pos}}));
        QSqlQuery query(db);
        // Inside this class the plain name finds the test slot first, so the helper needs its
        // namespace.
        QCOMPARE(RssSql::nextOrder(query, sql, {}), expected);
    }

    void endTransactionCommitsOrSaysNo()
    {
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("BEGIN TRANSACTION;")));
        QVERIFY(query.exec(QStringLiteral("insert into items values ('a', 1)")));
        QVERIFY(endTransaction(query));
        QCOMPARE(count(QStringLiteral("items")), 1);
        // Nothing begun: the commit fails and is told as failed.
        QVERIFY(!endTransaction(query));
    }

    void idColumnReadsEveryRow()
    {
        for (int pos : {7, 3, 9})
            QVERIFY(runBound(db, QStringLiteral("insert into items values ('a', :pos)"),
                             {{QStringLiteral(":pos"), pos}}));
        QSqlQuery query(db);
        // The query is run but not stepped, so idColumn() starts from before the first row.
        QVERIFY(query.exec(QStringLiteral("select pos from items order by pos")));
        QCOMPARE(idColumn(query), (QList<int>{3, 7, 9}));
    }
};

QTEST_GUILESS_MAIN(TestRssSql)
#include "tst_rsssql.moc"
