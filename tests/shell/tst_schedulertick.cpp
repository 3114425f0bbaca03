/*
 * Runs SchedulerTick with a fake host, a schedule written as strings and a clock variable that the
 * tests set by hand. It checks which calls reach the host and what the last check time becomes. A
 * tick carries out the block that starts in the current minute; switching on applies the state
 * already in force and sets the check time, which keeps the next tick in that minute from
 * repeating it. The clock is captured by reference, so assigning to it is how time passes.
 */
#include <QtTest>

#include "app/SchedulingBlock.h"
#include "shell/SchedulerTick.h"

namespace {

// Tuesday 2 January 2024; weekday 1 in the schedule's numbering.
const QDate kTuesday(2024, 1, 2);

// Needs the full hh:mm:ss form: from a text that does not parse, QDateTime would take midnight.
QDateTime at(const char* time)
{
    return QDateTime(kTuesday, QTime::fromString(QLatin1String(time), QStringLiteral("hh:mm:ss")));
}

class FakeHost : public SchedulerHost
{
public:
    bool connectionsPaused() const override { return paused; }
    // One call serves both directions, so the scheduler has to look at connectionsPaused() first:
    // a pause sent to a paused host would resume it.
    void pausePlayThreads() override
    {
        paused = !paused;
        calls << QStringLiteral("toggle");
    }
    void applySpeedLimit(quint64 kib) override { calls << QStringLiteral("limit %1").arg(kib); }
    void exitBySchedule() override { calls << QStringLiteral("exit"); }

    bool paused = false;
    QStringList calls;
};

// "day hh:mm action argument"; day 7 is every day.
struct Schedule
{
    // Needs four fields in each entry. "7 08:00 4 250" becomes day 7, hour 8, minute 0, action 4,
    // argument 250.
    explicit Schedule(const QStringList& entries)
    {
        for (const QString& e : entries) {
            const QStringList f = e.split(QLatin1Char(' '));
            auto* b = new SchedulingBlock;
            b->day = f.at(0).toInt();
            b->hour = f.at(1).section(QLatin1Char(':'), 0, 0).toInt();
            b->minutes = f.at(1).section(QLatin1Char(':'), 1, 1).toInt();
            b->action = f.at(2).toInt();
            b->argument = f.at(3).toULongLong();
            blocks.append(b);
        }
    }
    // The list holds plain pointers and this struct owns them. The tests declare it before the
    // SchedulerTick that uses the list, so the blocks outlive it.
    ~Schedule() { qDeleteAll(blocks); }
    QList<SchedulingBlock*> blocks;
    QMutex mutex;
};

}  // namespace

class TestSchedulerTick : public QObject
{
    Q_OBJECT
private slots:
    void tick_data()
    {
        // Going by the rows, action 1 pauses, 2 resumes, 3 exits and 4 sets the speed limit to the
        // argument; 0 and the unknown 9 call nothing.
        QTest::addColumn<QStringList>("schedule");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("previous");  // last evaluation, empty for none
        QTest::addColumn<QString>("now");
        QTest::addColumn<QStringList>("calls");
        // Whether the check time moves to now. This is separate from the calls: a pause while
        // paused calls nothing but still counts as an evaluation.
        QTest::addColumn<bool>("evaluated");

        const QStringList pause{"7 08:00 1 0"};
        QTest::newRow("pause while running") << pause << false << ""
                                             << "08:00:00" << QStringList{"toggle"} << true;
        QTest::newRow("pause while paused") << pause << true << ""
                                            << "08:00:00" << QStringList{} << true;
        QTest::newRow("resume while paused") << QStringList{"7 08:00 2 0"} << true << ""
                                             << "08:00:00" << QStringList{"toggle"} << true;
        QTest::newRow("resume while running") << QStringList{"7 08:00 2 0"} << false << ""
                                              << "08:00:00" << QStringList{} << true;
        QTest::newRow("exit") << QStringList{"7 08:00 3 0"} << false << ""
                              << "08:00:00" << QStringList{"exit"} << true;
        QTest::newRow("speed limit") << QStringList{"7 08:00 4 250"} << false << ""
                                     << "08:00:00" << QStringList{"limit 250"} << true;
        QTest::newRow("speed limit 0") << QStringList{"7 08:00 4 0"} << false << ""
                                       << "08:00:00" << QStringList{"limit 0"} << true;
        QTest::newRow("unknown action") << QStringList{"7 08:00 9 5"} << false << ""
                                        << "08:00:00" << QStringList{} << true;
        QTest::newRow("none action") << QStringList{"7 08:00 0 5"} << false << ""
                                     << "08:00:00" << QStringList{} << true;
        QTest::newRow("other minute") << pause << false << ""
                                      << "08:01:00" << QStringList{} << true;
        QTest::newRow("other weekday") << QStringList{"0 08:00 1 0"} << false << ""
                                       << "08:00:00" << QStringList{} << true;
        QTest::newRow("its weekday") << QStringList{"1 08:00 1 0"} << false << ""
                                     << "08:00:00" << QStringList{"toggle"} << true;
        QTest::newRow("seconds play no part") << pause << false << ""
                                              << "08:00:59" << QStringList{"toggle"} << true;
        // Both blocks match Tuesday 08:00, and the order in the list decides: the limit is applied
        // and the pause is not.
        QTest::newRow("first matching block only")
                << QStringList{"7 08:00 4 100", "1 08:00 1 0"} << false << ""
                << "08:00:00" << QStringList{"limit 100"} << true;
        QTest::newRow("same minute as the last evaluation") << pause << false << "08:00:05"
                                                            << "08:00:55" << QStringList{} << false;
        // The minute field alone is compared: 07:00:30 and 08:00:30 both have minute 0, so nothing
        // is evaluated.
        QTest::newRow("an hour later, same minute field") << pause << false << "07:00:30"
                                                          << "08:00:30" << QStringList{} << false;
        // Ten seconds are enough here, because the minute field goes from 59 to 0.
        QTest::newRow("a minute later") << pause << false << "07:59:50"
                                        << "08:00:00" << QStringList{"toggle"} << true;
        QTest::newRow("empty schedule") << QStringList{} << false << "07:59:00"
                                        << "08:00:00" << QStringList{} << true;
    }
    void tick()
    {
        QFETCH(QStringList, schedule);
        QFETCH(bool, paused);
        QFETCH(QString, previous);
        QFETCH(QString, now);
        QFETCH(QStringList, calls);
        QFETCH(bool, evaluated);

        Schedule s(schedule);
        FakeHost host;
        QDateTime clock;
        SchedulerTick tick(host, s.blocks, s.mutex, [&] { return clock; });
        if (!previous.isEmpty()) {
            // Switching on at the previous moment sets the check time; what it
            // applies is not under test here.
            clock = at(qPrintable(previous));
            tick.switchOn(SchedulerTick::SwitchOn::ByUser);
        }
        // Switching on may have changed the host: with "7 08:00 1 0" at 07:00:30, yesterday's
        // pause is in force and toggles it. Log and flag are therefore set anew before the tick
        // under test.
        host.calls.clear();
        host.paused = paused;
        const QDateTime before = tick.lastCheck();
        clock = at(qPrintable(now));
        tick.tick();
        QCOMPARE(host.calls, calls);
        // A skipped tick must leave the check time as it was, not just make no calls.
        QCOMPARE(tick.lastCheck(), evaluated ? clock : before);
    }

    // A refused scheduled exit (clean-up running) is not tried again.
    void exitIsTriedOncePerMinute()
    {
        Schedule s({"7 10:00 3 0"});
        FakeHost host;
        QDateTime clock;
        SchedulerTick tick(host, s.blocks, s.mutex, [&] { return clock; });
        // The first three ticks share minute 0, so only the first may ask for the exit. At 10:01
        // no block matches. The fake's exit does nothing, so the ticks go on as they would after a
        // refusal.
        for (const char* t : {"10:00:00", "10:00:10", "10:00:50", "10:01:00", "10:01:10"}) {
            clock = at(t);
            tick.tick();
        }
        QCOMPARE(host.calls, QStringList{"exit"});
    }

    void switchOn_data()
    {
        QTest::addColumn<QStringList>("schedule");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("byUser");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("pause in force")
                << QStringList{"7 10:00 1 0"} << false << false << QStringList{"toggle"};
        QTest::newRow("pause in force, already paused")
                << QStringList{"7 10:00 1 0"} << true << true << QStringList{};
        // The later block wins: the 10:00 resume replaces the 09:00 pause, which leaves one toggle
        // for a paused host.
        QTest::newRow("resume in force, paused")
                << QStringList{"7 09:00 1 0", "7 10:00 2 0"} << true << true << QStringList{"toggle"};
        // Day 0 is Monday, so the 22:00 pause of the evening before still holds on Tuesday at
        // 10:00:30.
        QTest::newRow("yesterday's pause")
                << QStringList{"0 22:00 1 0"} << false << true << QStringList{"toggle"};
        // The search does not go back a full week either, or last Tuesday's 11:00 pause would be
        // applied.
        QTest::newRow("today's later block not yet in force")
                << QStringList{"1 11:00 1 0"} << false << true << QStringList{};
        QTest::newRow("limit at start")
                << QStringList{"7 10:00 4 300"} << false << false << QStringList{"limit 300"};
        // A limit of 0 is passed on when the user switches the scheduler on, but not at program
        // start; the next row is the same schedule switched on by the user.
        QTest::newRow("limit 0 at start") << QStringList{"7 10:00 4 0"} << false << false << QStringList{};
        QTest::newRow("limit 0 by the user")
                << QStringList{"7 10:00 4 0"} << false << true << QStringList{"limit 0"};
        // Pause state and speed limit are looked up separately, so the later pause does not hide
        // the 09:00 limit. The toggle comes first although its block is the later one.
        QTest::newRow("pause and limit") << QStringList{"7 09:00 4 80", "7 10:00 1 0"} << false << true
                                         << QStringList{"toggle", "limit 80"};
    }
    // Switched on at 10:00:30: the state in force is applied at once, and the
    // 10:00 block is not carried out again by the next tick.
    void switchOn()
    {
        QFETCH(QStringList, schedule);
        QFETCH(bool, paused);
        QFETCH(bool, byUser);
        QFETCH(QStringList, calls);
        Schedule s(schedule);
        FakeHost host;
        host.paused = paused;
        QDateTime clock = at("10:00:30");
        SchedulerTick tick(host, s.blocks, s.mutex, [&] { return clock; });
        tick.switchOn(byUser ? SchedulerTick::SwitchOn::ByUser : SchedulerTick::SwitchOn::AtStart);
        QCOMPARE(host.calls, calls);
        QCOMPARE(tick.lastCheck(), clock);
        // Still minute 0, so the log must be unchanged: a second toggle or limit would make it
        // longer than the row's list.
        clock = at("10:00:40");
        tick.tick();
        QCOMPARE(host.calls, calls);
    }
};

QTEST_GUILESS_MAIN(TestSchedulerTick)
#include "tst_schedulertick.moc"
