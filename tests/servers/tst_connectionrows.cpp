// The connection rows' bookkeeping (which thread shows in which row, and how
// rows move up when a server stops) and the speed and pause texts.
#include <QtTest>

#include "servers/ConnectionRows.h"
#include "servers/ConnectionStatus.h"

class TestConnectionRows : public QObject
{
    Q_OBJECT

private slots:
    void speedText_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("below a KiB") << quint64(1023) << "0 KiB/s";
        QTest::newRow("zero") << quint64(0) << "0 KiB/s";
        QTest::newRow("KiB, remainder dropped") << quint64(1024 * 512 + 1023) << "512 KiB/s";
        QTest::newRow("last KiB") << quint64(1023 * 1024) << "1023 KiB/s";
        QTest::newRow("first MiB") << quint64(1024 * 1024) << "1 MiB/s";
        QTest::newRow("1.5 MiB") << quint64(1572864) << "1.5 MiB/s";
        QTest::newRow("rounded to two decimals") << quint64(2000000) << "1.91 MiB/s";
        QTest::newRow("half rounds away from zero") << quint64(1152 * 1024) << "1.13 MiB/s";
        QTest::newRow("2 GiB") << (quint64(1) << 31) << "2 GiB/s";
        QTest::newRow("no unit above GiB") << (quint64(1) << 50) << "1.04858e+06 GiB/s";
    }
    void speedText()
    {
        QFETCH(quint64, bytes);
        QTEST(ConnectionStatus::speedText(bytes), "text");
    }

    void pausedText()
    {
        QCOMPARE(ConnectionStatus::pausedText(QString()), QStringLiteral(" Paused"));
        QCOMPARE(ConnectionStatus::pausedText(QStringLiteral("00:04:59")),
                 QStringLiteral(" Paused - Delay before thread starts: 00:04:59"));
    }

    // A (3 connections) then B (2): stopping A moves B's rows to 0 and 1.
    void stoppingFirstServerMovesTheOthersUp()
    {
        ConnectionRows rows;
        QCOMPARE(rows.add(1, {10, 11, 12}), 0);
        QCOMPARE(rows.add(2, {13, 14}), 3);
        QCOMPARE(rows.count(), 5);
        const QList<int> removed = rows.remove(rows.threadsOf(1));
        QCOMPARE(removed, (QList<int>{2, 1, 0}));
        rows.forgetServer(1);
        QCOMPARE(rows.rowOf(13), 0);
        QCOMPARE(rows.rowOf(14), 1);
        QCOMPARE(rows.rowOf(10), -1);
        QCOMPARE(rows.count(), 2);
        QVERIFY(!rows.hasServer(1));
        QCOMPARE(rows.add(3, {15}), 2);
    }

    // The middle server of three: the one above keeps its rows.
    void stoppingMiddleServer()
    {
        ConnectionRows rows;
        rows.add(1, {1, 2});
        rows.add(2, {3, 4, 5});
        rows.add(3, {6});
        QCOMPARE(rows.remove({3, 4, 5}), (QList<int>{4, 3, 2}));
        QCOMPARE(rows.rowOf(1), 0);
        QCOMPARE(rows.rowOf(2), 1);
        QCOMPARE(rows.rowOf(6), 2);
        QCOMPARE(rows.count(), 3);
    }

    // A second answer to one stop, or ids never recorded, move nothing.
    void unknownIdsChangeNothing()
    {
        ConnectionRows rows;
        rows.add(1, {1, 2});
        rows.add(2, {3, 4});
        QVERIFY(rows.remove({1, 2}).size() == 2);
        QVERIFY(rows.remove({1, 2}).isEmpty());
        QVERIFY(rows.remove({99}).isEmpty());
        QCOMPARE(rows.rowOf(3), 0);
        QCOMPARE(rows.rowOf(4), 1);
        QCOMPARE(rows.count(), 2);
    }

    // Rows that are not one block still close up, each by the rows above it.
    void scatteredRemoval()
    {
        ConnectionRows rows;
        rows.add(1, {1, 2, 3, 4, 5});
        QCOMPARE(rows.remove({2, 4, 77}), (QList<int>{3, 1}));
        QCOMPARE(rows.rowOf(1), 0);
        QCOMPARE(rows.rowOf(3), 1);
        QCOMPARE(rows.rowOf(5), 2);
        QCOMPARE(rows.count(), 3);
    }

    void emptyStartRecordsNothing()
    {
        ConnectionRows rows;
        QCOMPARE(rows.add(1, {}), 0);
        QVERIFY(!rows.hasServer(1));
        QCOMPARE(rows.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConnectionRows)
#include "tst_connectionrows.moc"
