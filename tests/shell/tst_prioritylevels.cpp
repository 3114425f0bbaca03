/*
 * Passes a stored priority setting through the three conversions that end in a nice value and
 * compares the result of each with the row's columns. Stored numbers outside 0 to 3 must come out
 * as normal priority.
 */
#include <QtTest>

#include "platform/SystemPriority.h"
#include "shell/PriorityLevels.h"

class TestPriorityLevels : public QObject
{
    Q_OBJECT
private slots:
    // From the stored setting (or the menu entry that stores it) through the
    // checked entry and the posted priority to the nice value applied.
    void mapping_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("priority");
        QTest::addColumn<int>("nice");
        QTest::newRow("high") << 0 << int(PriorityLevels::Highest) << int(QThread::HighestPriority) << -10;
        QTest::newRow("above normal")
                << 1 << int(PriorityLevels::AboveNormal) << int(QThread::HighPriority) << -5;
        QTest::newRow("normal") << 2 << int(PriorityLevels::Normal) << int(QThread::NormalPriority) << 0;
        QTest::newRow("below normal")
                << 3 << int(PriorityLevels::BelowNormal) << int(QThread::LowPriority) << 10;
        QTest::newRow("edited to 7") << 7 << int(PriorityLevels::Normal) << int(QThread::NormalPriority) << 0;
        // The first number past the last entry, which catches a range check that is off by one.
        // The negative row catches a check of the upper end alone.
        QTest::newRow("edited to 4") << 4 << int(PriorityLevels::Normal) << int(QThread::NormalPriority) << 0;
        QTest::newRow("negative") << -1 << int(PriorityLevels::Normal) << int(QThread::NormalPriority) << 0;
    }
    void mapping()
    {
        QFETCH(int, stored);
        QFETCH(int, level);
        QFETCH(int, priority);
        QFETCH(int, nice);
        const PriorityLevels::Level checked = PriorityLevels::levelFor(stored);
        QCOMPARE(int(checked), level);
        const QThread::Priority posted = PriorityLevels::threadPriority(checked);
        QCOMPARE(int(posted), priority);
        // No row expects 12345, so a conversion that reports success without writing its result
        // fails the comparison below.
        int got = 12345;
        QVERIFY(SystemPriority::niceValueFor(posted, &got));
        QCOMPARE(got, nice);
        // A level, once stored, reads back as itself.
        QCOMPARE(PriorityLevels::levelFor(int(checked)), checked);
    }
};

QTEST_GUILESS_MAIN(TestPriorityLevels)
#include "tst_prioritylevels.moc"
