/*
 * Checks how a request to close is settled and what the user is shown on the way. Each row of
 * decide_data() describes a request and the host's scripted answers; decide() builds both, runs
 * CloseDecision::decide() and compares the verdict and the host's call log. The log is compared as
 * a whole list, so an extra, missing or reordered call fails a row even when the verdict is right.
 */
#include <QtTest>

#include "shell/CloseDecision.h"

namespace {

class FakeHost : public CloseHost
{
public:
    void bringToFront() override { calls << QStringLiteral("front"); }
    bool confirmExit() override
    {
        // Logged before the answer is given, so a refused exit still shows that the question was
        // put.
        calls << QStringLiteral("ask");
        return answerYes;
    }
    bool cleaningPending() override
    {
        calls << QStringLiteral("cleaning?");
        return cleaning;
    }
    void showCleaningWait() override { calls << QStringLiteral("wait box"); }

    bool answerYes = true;
    bool cleaning = false;
    QStringList calls;
};

}  // namespace

class TestCloseDecision : public QObject
{
    Q_OBJECT
private slots:
    void decide_data()
    {
        // What asked for the close: "button", "menu", "schedule", "menu+schedule", "signal".
        QTest::addColumn<QString>("by");
        QTest::addColumn<bool>("minimize");
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("cleaning");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<QStringList>("calls");

        const int go = CloseDecision::Proceed, tray = CloseDecision::HideToTray, no = CloseDecision::Refuse;
        QTest::newRow("button") << "button" << false << false << true << false << go
                                << QStringList{"cleaning?"};
        QTest::newRow("button, minimize")
                << "button" << true << false << true << false << tray << QStringList{};
        // Hiding to the tray comes before the other checks: prompt and cleaning are both set here,
        // yet the host is not called at all.
        QTest::newRow("button, minimize and prompt")
                << "button" << true << true << true << true << tray << QStringList{};
        QTest::newRow("button, prompt, yes")
                << "button" << false << true << true << false << go << QStringList{"ask", "cleaning?"};
        QTest::newRow("button, prompt, no")
                << "button" << false << true << false << false << no << QStringList{"ask"};
        QTest::newRow("button, cleaning")
                << "button" << false << false << true << true << no << QStringList{"cleaning?", "wait box"};
        QTest::newRow("menu") << "menu" << false << false << true << false << go
                              << QStringList{"front", "cleaning?"};
        // Minimize applies to the close button only: from the menu the same setting is passed over
        // and the exit goes ahead.
        QTest::newRow("menu, minimize and prompt, yes")
                << "menu" << true << true << true << false << go << QStringList{"front", "ask", "cleaning?"};
        QTest::newRow("menu, prompt, no")
                << "menu" << false << true << false << false << no << QStringList{"front", "ask"};
        QTest::newRow("menu, yes, cleaning") << "menu" << false << true << true << true << no
                                             << QStringList{"front", "ask", "cleaning?", "wait box"};
        QTest::newRow("schedule: no question, no tray")
                << "schedule" << true << true << false << false << go << QStringList{"cleaning?"};
        QTest::newRow("schedule, cleaning")
                << "schedule" << true << true << false << true << no << QStringList{"cleaning?", "wait box"};
        // With both flags set the schedule wins: no "front" and no "ask", although prompt is on
        // and the scripted answer is no.
        QTest::newRow("menu after a refused scheduled exit")
                << "menu+schedule" << false << true << false << false << go << QStringList{"cleaning?"};
        // The answer is no and cleaning is on, so consulting the host about either would show up
        // in the log or the verdict.
        QTest::newRow("signal: never refused")
                << "signal" << true << true << false << true << go << QStringList{};
    }
    void decide()
    {
        QFETCH(QString, by);
        QFETCH(bool, minimize);
        QFETCH(bool, prompt);
        QFETCH(bool, yes);
        QFETCH(bool, cleaning);
        QFETCH(int, verdict);
        QFETCH(QStringList, calls);

        CloseRequest request;
        // contains() lets "menu+schedule" set two flags at once; "button" matches none of the
        // three and leaves them false.
        request.fromMenu = by.contains(QLatin1String("menu"));
        request.bySchedule = by.contains(QLatin1String("schedule"));
        request.bySignal = by == QLatin1String("signal");
        request.minimizeOnCloseButton = minimize;
        request.promptBeforeExiting = prompt;
        FakeHost host;
        host.answerYes = yes;
        host.cleaning = cleaning;
        // The cast matches the int column, since QCOMPARE wants the same type on both sides.
        QCOMPARE(int(CloseDecision::decide(request, host)), verdict);
        QCOMPARE(host.calls, calls);
    }
};

QTEST_GUILESS_MAIN(TestCloseDecision)
#include "tst_closedecision.moc"
