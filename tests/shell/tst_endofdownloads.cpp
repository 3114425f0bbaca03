/*
 * Ticks EndOfDownloads against a fake that plays both the window and the power layer, and checks
 * what happens once the queue is finished or a chosen moment has passed. A tick test sets the
 * queue marks and the fake's results, ticks once under a clock fixed at kNow, then releases the
 * power answers the fake has held back. Calls to the fake land in one log that is compared whole,
 * so a missing, extra or misplaced step fails. The rules for busy and finished queues and the
 * conversion to epoch seconds are static functions, checked directly.
 */
#include <QtTest>

#include <limits>

#include "shell/EndOfDownloads.h"

namespace {

// The 800 ms matter to the row "at the current second": 500 ms earlier is 23:30:00.300, which is
// before now and yet in the same whole second.
const QDateTime kNow(QDate(2024, 3, 9), QTime(23, 30, 0, 800));

// Window and power layer write into one log, so the order between them shows.
class FakeHost : public EndOfDownloadsHost, public Power
{
public:
    QVector<NzbMarks> nzbMarks() override { return marks; }
    void stopShutdownTimer() override { log << QStringLiteral("stop timer"); }
    void setCloseRequestedBySchedule() override { log << QStringLiteral("unattended"); }
    void closeWindow() override { log << QStringLiteral("close"); }
    bool saveEverything() override
    {
        log << QStringLiteral("save");
        return saveResult;
    }
    void showCritical(const QString& text) override { log << QStringLiteral("box: ") + text; }
    bool isAvailable() const override { return available; }
    // The power layer answers later, as the system bus does: the tick must
    // not count on the answer being there when it returns.
    void powerOff(const Done& done) override { ask(QStringLiteral("power off"), done); }
    void suspend(const Done& done) override { ask(QStringLiteral("suspend"), done); }
    void hibernate(const Done& done) override { ask(QStringLiteral("hibernate"), done); }
    // Answers at once and logs nothing, unlike the three requests above, so the sleep inhibitor
    // leaves no trace in the compared logs.
    void inhibitSleep(const QString& /*reason*/, const Done& done) override { done(true, QString()); }
    void releaseSleepInhibitor() override {}
    bool sleepInhibited() const override { return false; }
    bool sleepInhibitPending() const override { return false; }

    void ask(const QString& name, const Done& done)
    {
        log << name;
        pending << done;
    }
    void answer()
    {
        // The list is copied and emptied before the calls because a callback may make a new
        // request, which appends to pending. Such a request then waits for the next answer(). With
        // nothing pending this does nothing, so a test can call it for rows that ask for no power
        // action.
        const QList<Done> calls = pending;
        pending.clear();
        // The text goes along on success too. None of the expected boxes contains it, so a message
        // built from it would fail the comparison.
        for (const Done& done : calls)
            done(powerResult, QStringLiteral("refused by the test"));
    }

    QVector<NzbMarks> marks;
    bool saveResult = true;
    bool powerResult = true;
    bool available = true;
    QStringList log;
    QList<Done> pending;
};

// "c" cleaned, "d" deleted, "-" neither, "dc" both.
QVector<NzbMarks> marksOf(const QString& text)
{
    QVector<NzbMarks> marks;
    // Skipping empty parts makes "" an empty queue. Without it the split would give one empty
    // string, and so one NZB with neither mark, which counts as still downloading.
    for (const QString& m : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        NzbMarks n;
        n.deleted = m.contains(QLatin1Char('d'));
        n.cleaned = m.contains(QLatin1Char('c'));
        marks << n;
    }
    return marks;
}

const QString kPrivileges = QStringLiteral("box: Failed to adjust privileges in order to shutdown computer.");
const QString kSuspend = QStringLiteral("box: SetSuspendState call failed !");
const QString kNoPowerManagement = QStringLiteral("box: Failed to find powrprof.dll in System32 folder.");
const QString kSave =
        QStringLiteral("box: Failed to save the download queue; the computer was not shut down.");

}  // namespace

class TestEndOfDownloads : public QObject
{
    Q_OBJECT
private slots:
    void tick_data()
    {
        // As the rows show, 1 closes the window, 2 powers off, 3 suspends and 4 hibernates once
        // the downloads are finished, while 5 powers off at a moment, whatever the downloads do.
        QTest::addColumn<int>("type");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("powerWorks");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("log");

        const QDateTime none;
        // Every row whose tick is taken starts with these two entries, before any save, power
        // request, box or close. A tick not taken must leave the log empty.
        const QStringList fired{"stop timer", "unattended"};
        QTest::newRow("close when all cleaned")
                << 1 << none << "c c" << true << true << true << fired + QStringList{"close"};
        QTest::newRow("close: empty list") << 1 << none << "" << true << true << false << QStringList{};
        QTest::newRow("close: all deleted") << 1 << none << "d d" << true << true << false << QStringList{};
        QTest::newRow("close: one still downloading")
                << 1 << none << "c -" << true << true << false << QStringList{};
        // Finished means that no undeleted NZB is still uncleaned and that at least one undeleted
        // NZB is cleaned. So "d c" fires, while "d d" and an empty queue do not.
        QTest::newRow("deleted unfinished NZB does not wait")
                << 1 << none << "d c" << true << true << true << fired + QStringList{"close"};
        QTest::newRow("power off saves first")
                << 2 << none << "c" << true << true << true << fired + QStringList{"save", "power off"};
        // After a refused power off the window still closes, with the queue already saved and the
        // user told first.
        QTest::newRow("power off refused") << 2 << none << "c" << true << false << true
                                           << fired + QStringList{"save", "power off", kPrivileges, "close"};
        // Power would work here, so the failed save alone holds it back. The window is not closed
        // either.
        QTest::newRow("save failed: no power off")
                << 2 << none << "c" << false << true << true << fired + QStringList{"save", kSave};
        QTest::newRow("power off: still downloading")
                << 2 << none << "-" << true << true << false << QStringList{};
        // Stand-by and hibernation expect neither save nor close, since the process is still there
        // after waking. A refusal adds a box and nothing more.
        QTest::newRow("stand-by") << 3 << none << "c" << true << true << true
                                  << fired + QStringList{"suspend"};
        QTest::newRow("stand-by refused")
                << 3 << none << "c" << true << false << true << fired + QStringList{"suspend", kSuspend};
        QTest::newRow("hibernate") << 4 << none << "c" << true << true << true
                                   << fired + QStringList{"hibernate"};
        QTest::newRow("hibernate refused")
                << 4 << none << "c" << true << false << true << fired + QStringList{"hibernate", kSuspend};
        QTest::newRow("nothing chosen, all cleaned") << 0 << none << "c" << true << true << true << fired;
        QTest::newRow("unknown type, all cleaned") << 9 << none << "c" << true << true << true << fired;
        QTest::newRow("unknown type, downloading")
                << 9 << none << "-" << true << true << false << QStringList{};
        QTest::newRow("at a moment passed, downloads busy")
                << 5 << kNow.addSecs(-1) << "- -" << true << true << true
                << fired + QStringList{"save", "power off"};
        QTest::newRow("at a moment passed, empty list") << 5 << kNow.addSecs(-3600) << "" << true << true
                                                        << true << fired + QStringList{"save", "power off"};
        QTest::newRow("at a moment passed, save failed") << 5 << kNow.addSecs(-1) << "-" << false << true
                                                         << true << fired + QStringList{"save", kSave};
        // Both times are cut to whole seconds and the moment must lie in an earlier one. Half a
        // second ago is therefore not yet passed, while the row with one full second is.
        QTest::newRow("at the current second")
                << 5 << kNow.addMSecs(-500) << "c" << true << true << false << QStringList{};
        QTest::newRow("at a moment to come")
                << 5 << kNow.addSecs(60) << "c" << true << true << false << QStringList{};
        QTest::newRow("at an invalid moment") << 5 << none << "c" << true << true << false << QStringList{};
        // Past 2106 the seconds no longer fit 32 bits: still a moment to come.
        QTest::newRow("at a moment past 2106") << 5 << QDateTime(QDate(2125, 1, 1), QTime(8, 0)) << "c"
                                               << true << true << false << QStringList{};
    }
    void tick()
    {
        QFETCH(int, type);
        QFETCH(QDateTime, moment);
        QFETCH(QString, marks);
        QFETCH(bool, saves);
        QFETCH(bool, powerWorks);
        QFETCH(bool, taken);
        QFETCH(QStringList, log);

        FakeHost host;
        host.marks = marksOf(marks);
        host.saveResult = saves;
        host.powerResult = powerWorks;
        // The same fake is passed as window and as power layer. It is declared first, so it is
        // destroyed after the object that was given it.
        EndOfDownloads end(host, host, [] { return kNow; });
        // The result is checked before any power answer is given: it says that the time had come,
        // not that the action worked.
        QCOMPARE(end.tick(type, moment), taken);
        host.answer();
        QCOMPARE(host.log, log);
    }

    // Stand-by and hibernation on a system where nothing answers for power
    // management say so; the program goes on running.
    void suspendWithoutPowerManagement_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QStringList>("log");
        const QStringList fired{"stop timer", "unattended"};
        QTest::newRow("stand-by, none") << 3 << false << fired + QStringList{"suspend", kNoPowerManagement};
        QTest::newRow("hibernate, none")
                << 4 << false << fired + QStringList{"hibernate", kNoPowerManagement};
        // The counterpart to the first row: the same refusal, but with power management available,
        // must give the other message.
        QTest::newRow("stand-by, refused") << 3 << true << fired + QStringList{"suspend", kSuspend};
    }
    void suspendWithoutPowerManagement()
    {
        QFETCH(int, type);
        QFETCH(bool, available);
        QFETCH(QStringList, log);

        FakeHost host;
        host.marks = marksOf(QStringLiteral("c"));
        host.powerResult = false;
        host.available = available;
        EndOfDownloads end(host, host, [] { return kNow; });
        QVERIFY(end.tick(type, QDateTime()));
        host.answer();
        QCOMPARE(host.log, log);
    }

    // The keep-awake tick's notion of busy: an unfinished NZB that is not
    // deleted; an empty list is not busy.
    void busy_data()
    {
        QTest::addColumn<QString>("marks");
        QTest::addColumn<bool>("busy");
        // Not the opposite of busy: an empty queue and one with only deleted NZBs are neither busy
        // nor finished.
        QTest::addColumn<bool>("finished");
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("one downloading") << "-" << true << false;
        QTest::newRow("one cleaned") << "c" << false << true;
        QTest::newRow("cleaned and downloading") << "c -" << true << false;
        QTest::newRow("only deleted") << "d dc" << false << false;
        QTest::newRow("deleted and cleaned") << "d c" << false << true;
    }
    void busy()
    {
        QFETCH(QString, marks);
        QFETCH(bool, busy);
        QFETCH(bool, finished);
        QCOMPARE(EndOfDownloads::downloadsBusy(marksOf(marks)), busy);
        QCOMPARE(EndOfDownloads::downloadsFinished(marksOf(marks)), finished);
    }

    // Seconds since 1970, milliseconds dropped; an invalid moment never comes.
    void epochSeconds()
    {
        // The largest value makes an invalid moment later than any clock reading, so a plain
        // comparison of seconds is enough to keep it from firing.
        QCOMPARE(EndOfDownloads::epochSeconds(QDateTime()), std::numeric_limits<qint64>::max());
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000999LL);
        QCOMPARE(EndOfDownloads::epochSeconds(t), qint64(1700000000));
        // 4900000000 is above 4294967295; cut to 32 bits it would become 605032704, a moment in
        // 1989.
        const QDateTime late = QDateTime::fromMSecsSinceEpoch(4900000000500LL);
        QCOMPARE(EndOfDownloads::epochSeconds(late), qint64(4900000000));
    }
};

QTEST_GUILESS_MAIN(TestEndOfDownloads)
#include "tst_endofdownloads.moc"
