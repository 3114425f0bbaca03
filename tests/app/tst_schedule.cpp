/*
 * Tests how a store answers questions about its weekly schedule: which action is due at a minute,
 * which blocks of a day have come by a given time, and which state and speed limit are in force.
 * Blocks are written as short text, which fill() parses into the store's list, and the moments
 * come from at(), counted from a fixed Monday. No test reads the real clock, so the results do not
 * depend on when they run.
 */
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "ProgramFolder.h"
#include "app/AppConfiguration.h"

namespace {

// 2024-01-01 is a Monday.
QDateTime at(int dayOffset, int hour, int minute, int second = 0)
{
    // Offsets 0 to 6 are Monday to Sunday, matching the day numbers in the blocks. Offset 7 is the
    // next Monday, 2024-01-08, used where a moment needs a full week before it.
    return QDateTime(QDate(2024, 1, 1).addDays(dayOffset), QTime(hour, minute, second));
}

// "day hh:mm action argument" entries separated by ";".
void fill(AppConfiguration& cfg, const QString& entries)
{
    // Held for the whole fill, as the block list is guarded by this mutex.
    QMutexLocker locker(cfg.getSchedulingMutex());
    for (const QString& entry : entries.split(';', Qt::SkipEmptyParts)) {
        // For "0 08:30 4 250" this gives day 0, hour 8, minutes 30, action 4 and argument 250.
        // simplified() drops the space after a ";". All four fields must be present, because at()
        // does not accept a missing index.
        const QStringList f = entry.simplified().split(' ');
        auto* b = new SchedulingBlock(&cfg);
        b->day = f.at(0).toInt();
        b->hour = f.at(1).section(':', 0, 0).toInt();
        b->minutes = f.at(1).section(':', 1, 1).toInt();
        b->action = f.at(2).toInt();
        b->argument = f.at(3).toULongLong();
        cfg.getSchedulingBlocks().append(b);
    }
}

class Fixture
{
public:
    Fixture() { cfg = ProgramFolder::makeStore(tmp.path()); }
    // Declared before cfg so that the store is destroyed while its folder still exists.
    QTemporaryDir tmp;
    std::unique_ptr<AppConfiguration> cfg;
};

}  // namespace

class TestSchedule : public QObject
{
    Q_OBJECT
private slots:
    void actionAt_data();
    void actionAt();
    void blocksOfDay();
    void stateAt_data();
    void stateAt();
};

void TestSchedule::actionAt_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("action");
    QTest::addColumn<quint64>("argument");

    // Action 0 with argument 0 is the answer when no block matches.
    QTest::newRow("empty") << "" << at(0, 8, 30) << 0 << quint64(0);
    QTest::newRow("monday block, seconds ignored")
            << "0 08:30 4 250" << at(0, 8, 30, 59) << 4 << quint64(250);
    QTest::newRow("monday block, next minute") << "0 08:30 4 250" << at(0, 8, 31) << 0 << quint64(0);
    QTest::newRow("monday block, tuesday") << "0 08:30 4 250" << at(1, 8, 30) << 0 << quint64(0);
    QTest::newRow("sunday block") << "6 23:59 3 0" << at(6, 23, 59) << 3 << quint64(0);
    // Day 7 in a block means every day, so one block must match on all seven weekdays.
    for (int d = 0; d < 7; ++d)
        QTest::newRow(qPrintable(QString("every day, day %1").arg(d)))
                << "7 08:30 2 0" << at(d, 8, 30) << 2 << quint64(0);
    // When two blocks share a minute, their place in the list decides. A block for one weekday
    // does not take precedence over a daily one.
    QTest::newRow("first stored wins") << "7 08:30 1 0; 0 08:30 4 9" << at(0, 8, 30) << 1 << quint64(0);
    QTest::newRow("first stored wins, other order")
            << "0 08:30 4 9; 7 08:30 1 0" << at(0, 8, 30) << 4 << quint64(9);
    QTest::newRow("other day skipped") << "2 08:30 1 0; 0 08:30 2 0" << at(0, 8, 30) << 2 << quint64(0);
}

void TestSchedule::actionAt()
{
    QFETCH(QString, blocks);
    QFETCH(QDateTime, moment);
    QFETCH(int, action);
    QFETCH(quint64, argument);
    Fixture f;
    fill(*f.cfg, blocks);
    const ScheduledAction a = f.cfg->getScheduledActionAt(moment);
    QCOMPARE(a.action, action);
    QCOMPARE(a.argument, argument);
}

void TestSchedule::blocksOfDay()
{
    Fixture f;
    // The arguments 1 to 6 serve as labels, so the checks can tell which blocks came back and in
    // what order.
    fill(*f.cfg, "0 10:00 2 1; 7 09:00 4 2; 1 08:00 1 3; 0 10:01 1 4; 0 07:15 1 5; 7 07:15 2 6");
    // Day 7 is valid in a block but is not a weekday to ask about, so even the daily blocks are
    // not returned.
    QVERIFY(f.cfg->getSchedulingBlocksOfDay(7, QTime(23, 59)).isEmpty());

    // The end time is included: the 10:00 block comes back and the 10:01 block does not. Both
    // 07:15 blocks apply, label 5 being stored before label 6, then 09:00 and 10:00.
    const QList<ScheduledAction> monday = f.cfg->getSchedulingBlocksOfDay(0, QTime(10, 0));
    QList<quint64> args;
    for (const ScheduledAction& a : monday)
        args << a.argument;
    // Time order; equal times keep their stored order.
    QCOMPARE(args, QList<quint64>({5, 6, 2, 1}));
    QCOMPARE(monday.at(3).action, 2);

    // Seconds do not matter: 08:00 is included at 08:00:59. The daily 09:00 block is still to
    // come, which leaves labels 6 and 3.
    const QList<ScheduledAction> tuesday = f.cfg->getSchedulingBlocksOfDay(1, QTime(8, 0, 59));
    QCOMPARE(tuesday.size(), 2);
    QCOMPARE(tuesday.at(0).argument, quint64(6));
    QCOMPARE(tuesday.at(1).argument, quint64(3));
}

void TestSchedule::stateAt_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("limitSet");
    QTest::addColumn<quint64>("limit");

    // With no block to go by, the state is 2 and no limit is set.
    QTest::newRow("empty") << "" << at(2, 12, 0) << 2 << false << quint64(0);
    QTest::newRow("monday pause, tuesday") << "0 22:00 1 0" << at(1, 0, 0) << 1 << false << quint64(0);
    QTest::newRow("monday pause, sunday") << "0 22:00 1 0" << at(6, 23, 59) << 1 << false << quint64(0);
    // One minute before the block on its own weekday. The search goes back over the six preceding
    // days and does not reach last Monday's pause, so the default applies.
    QTest::newRow("monday pause, monday before")
            << "0 22:00 1 0" << at(7, 21, 59) << 2 << false << quint64(0);
    QTest::newRow("monday pause, monday at") << "0 22:00 1 0" << at(7, 22, 0) << 1 << false << quint64(0);
    // At 06:00 on Saturday the latest block is Friday's 23:00 pause, which overrides Friday's
    // 07:00 resume. An hour later Saturday's own resume takes over.
    QTest::newRow("resume daily, pause friday: sat 06:00")
            << "7 07:00 2 0; 4 23:00 1 0" << at(5, 6, 0) << 1 << false << quint64(0);
    QTest::newRow("resume daily, pause friday: sat 07:00")
            << "7 07:00 2 0; 4 23:00 1 0" << at(5, 7, 0) << 2 << false << quint64(0);
    // A limit of 0 still counts as set, which is why limitSet is a column of its own. At 07:00
    // Monday's block has not come yet and Sunday's 500 is in force.
    QTest::newRow("limits: monday 09:00")
            << "6 20:00 4 500; 0 08:00 4 0" << at(7, 9, 0) << 2 << true << quint64(0);
    QTest::newRow("limits: monday 07:00")
            << "6 20:00 4 500; 0 08:00 4 0" << at(7, 7, 0) << 2 << true << quint64(500);
    QTest::newRow("exit never changes state")
            << "0 10:00 1 0; 0 11:00 3 0" << at(0, 12, 0) << 1 << false << quint64(0);
    // On Wednesday the preceding days run Thursday..Tuesday: Tuesday's resume is the latest.
    QTest::newRow("wednesday: week order")
            << "3 10:00 1 0; 1 10:00 2 0" << at(2, 9, 0) << 2 << false << quint64(0);
    QTest::newRow("wednesday: week order, limit")
            << "1 10:00 4 7; 3 10:00 4 8" << at(2, 9, 0) << 2 << true << quint64(7);
    // State and limit are looked up separately, each from its own latest block: the limit 2 from
    // 03:00 and the state 2 from 04:00.
    QTest::newRow("both found, older ignored")
            << "0 01:00 4 1; 0 02:00 1 0; 0 03:00 4 2; 0 04:00 2 0" << at(0, 5, 0) << 2 << true << quint64(2);
    QTest::newRow("unknown action ignored")
            << "0 01:00 1 0; 0 02:00 9 0" << at(0, 5, 0) << 1 << false << quint64(0);
}

void TestSchedule::stateAt()
{
    QFETCH(QString, blocks);
    QFETCH(QDateTime, moment);
    QFETCH(int, state);
    QFETCH(bool, limitSet);
    QFETCH(quint64, limit);
    Fixture f;
    fill(*f.cfg, blocks);
    const ScheduledState s = f.cfg->getScheduledStateAt(moment);
    QCOMPARE(s.state, state);
    QCOMPARE(s.speedLimitSet, limitSet);
    QCOMPARE(s.speedLimit, limit);
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
