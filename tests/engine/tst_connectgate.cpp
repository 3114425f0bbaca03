#include "engine/ConnectGate.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {
// Enters the gate on a thread of its own and notes what it got.
class Entering : public QThread
{
public:
    Entering(const QString& key, int waitMs) : m_key(key), m_waitMs(waitMs) {}
    std::atomic<bool> stop{false};
    std::atomic<int> result{-1};  // -1 while waiting, then 0 or 1

protected:
    void run() override { result = ConnectGate::enter(m_key, stop, m_waitMs) ? 1 : 0; }

private:
    QString m_key;
    int m_waitMs;
};
}  // namespace

class TestConnectGate : public QObject
{
    Q_OBJECT

private slots:
    void othersWaitForTheFirst_data();
    void othersWaitForTheFirst();
    void wavesGrowWithEachSetUp_data();
    void wavesGrowWithEachSetUp();
    void otherServersDoNotWait();
    void openTogetherUntilSlowToGreet_data();
    void openTogetherUntilSlowToGreet();
};

namespace {
// A set-up that came up after a long greeting: the server is slow to greet
// from now on, and nobody is opening.
void makeSlow(const QString& key)
{
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    ConnectGate::leave(key, ConnectGate::Up, ConnectGate::kSlowGreetingMs + 1);
    QVERIFY(ConnectGate::isSlowToGreet(key));
}
}  // namespace

void TestConnectGate::othersWaitForTheFirst_data()
{
    QTest::addColumn<QString>("ends");
    QTest::newRow("first set up") << QStringLiteral("leave");
    QTest::newRow("stopped") << QStringLiteral("stop");
}

// On a server slow to greet, while the first connection is set up the
// others wait; two go together when it is done (never one after another),
// or all at once when they are stopped (without a turn to give back).
void TestConnectGate::othersWaitForTheFirst()
{
    QFETCH(QString, ends);
    const QString key = QStringLiteral("gate-%1:119").arg(ends);
    makeSlow(key);
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    Entering second(key, 60000);
    Entering third(key, 60000);
    second.start();
    third.start();
    QTest::qWait(100);
    QCOMPARE(second.result.load(), -1);
    QCOMPARE(third.result.load(), -1);
    const bool leave = ends == QLatin1String("leave");
    if (leave) {
        ConnectGate::leave(key);
    } else {
        second.stop = true;
        third.stop = true;
    }
    QVERIFY(second.wait(10000));
    QVERIFY(third.wait(10000));
    QCOMPARE(second.result.load(), leave ? 1 : 0);
    QCOMPARE(third.result.load(), leave ? 1 : 0);
    if (leave) {
        ConnectGate::leave(key);
        ConnectGate::leave(key);
    } else {
        ConnectGate::leave(key);
    }
    // Nobody is opening now: the next one opens first again, at once.
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    ConnectGate::leave(key);
}

void TestConnectGate::wavesGrowWithEachSetUp_data()
{
    // How the first set-up ends, and how many of the six waiting go then.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("released");
    QTest::newRow("up") << int(ConnectGate::Up) << 2;
    QTest::newRow("failed") << int(ConnectGate::Failed) << 6;
    QTest::newRow("abandoned") << int(ConnectGate::Abandoned) << 1;
}

// Each set-up that succeeds lets two more open: one, then two, then four.
// A failure lets every waiting one go; one stopped midway only gives back
// its own turn.
void TestConnectGate::wavesGrowWithEachSetUp()
{
    QFETCH(int, outcome);
    QFETCH(int, released);
    const QString key = QStringLiteral("waves-%1:119").arg(outcome);
    makeSlow(key);
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    std::vector<std::unique_ptr<Entering>> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.emplace_back(new Entering(key, 60000));
        waiting.back()->start();
    }
    const auto inside = [&waiting] {
        int n = 0;
        for (const auto& e : waiting)
            n += e->result.load() == 1 ? 1 : 0;
        return n;
    };
    // Those inside now leave; the ones their leaving lets in stay.
    const auto leaveAll = [&waiting, &key](ConnectGate::Outcome how) {
        std::vector<Entering*> leaving;
        for (const auto& e : waiting)
            if (e->result.load() == 1 && e->property("left").isNull())
                leaving.push_back(e.get());
        for (Entering* e : leaving) {
            e->setProperty("left", true);
            ConnectGate::leave(key, how);
        }
    };
    QTest::qWait(100);
    QCOMPARE(inside(), 0);

    ConnectGate::leave(key, ConnectGate::Outcome(outcome));
    QTRY_COMPARE_WITH_TIMEOUT(inside(), released, 5000);
    QTest::qWait(150);
    QCOMPARE(inside(), released);
    if (outcome == ConnectGate::Up) {
        // The two are set up: four more go, which is all that waits.
        leaveAll(ConnectGate::Up);
        QTRY_COMPARE_WITH_TIMEOUT(inside(), 6, 5000);
    } else if (outcome == ConnectGate::Abandoned) {
        // The next one opens alone too, as the first did.
        leaveAll(ConnectGate::Up);
        QTRY_COMPARE_WITH_TIMEOUT(inside(), 3, 5000);
        QTest::qWait(150);
        QCOMPARE(inside(), 3);
        leaveAll(ConnectGate::Up);
        QTRY_COMPARE_WITH_TIMEOUT(inside(), 6, 5000);
    }
    for (const auto& e : waiting)
        QVERIFY(e->wait(10000));
    leaveAll(ConnectGate::Up);
    // Nobody opening or waiting: the next one opens at once, alone.
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    Entering later(key, 60000);
    later.start();
    QTest::qWait(100);
    QCOMPARE(later.result.load(), -1);
    ConnectGate::leave(key);
    QVERIFY(later.wait(10000));
    QCOMPARE(later.result.load(), 1);
    ConnectGate::leave(key);
}

void TestConnectGate::otherServersDoNotWait()
{
    makeSlow(QStringLiteral("one:119"));
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(QStringLiteral("one:119"), noStop, 60000));
    Entering other(QStringLiteral("two:119"), 60000);
    other.start();
    QVERIFY(other.wait(10000));
    QCOMPARE(other.result.load(), 1);
    ConnectGate::leave(QStringLiteral("two:119"));
    ConnectGate::leave(QStringLiteral("one:119"));
}

void TestConnectGate::openTogetherUntilSlowToGreet_data()
{
    // The greetings of the set-ups that come up, and whether the next ones
    // then wait for each other.
    QTest::addColumn<QList<int>>("greetings");
    QTest::addColumn<bool>("slow");
    QTest::newRow("quick") << QList<int>{40, 120, 300} << false;
    QTest::newRow("unknown") << QList<int>{-1, -1, -1} << false;
    QTest::newRow("at the bound") << QList<int>{int(ConnectGate::kSlowGreetingMs), 10, 10} << false;
    QTest::newRow("one slow") << QList<int>{40, int(ConnectGate::kSlowGreetingMs) + 1, 40} << true;
    QTest::newRow("all slow") << QList<int>{2500, 1800, 3000} << true;
}

// Set-ups to a server that greets quickly all go at once, however many;
// once a greeting took too long, the set-ups after it go in waves again.
void TestConnectGate::openTogetherUntilSlowToGreet()
{
    QFETCH(QList<int>, greetings);
    QFETCH(bool, slow);
    const QString key = QStringLiteral("together-%1:119").arg(QTest::currentDataTag());
    const std::atomic<bool> noStop{false};
    std::vector<std::unique_ptr<Entering>> first;
    for (int i = 0; i < 6; ++i) {
        first.emplace_back(new Entering(key, 60000));
        first.back()->start();
    }
    for (const auto& e : first) {
        QVERIFY(e->wait(10000));
        QCOMPARE(e->result.load(), 1);
    }
    for (int i = 0; i < 6; ++i)
        ConnectGate::leave(key, ConnectGate::Up, greetings.value(i, -1));
    QCOMPARE(ConnectGate::isSlowToGreet(key), slow);

    // A later set-up: the next one waits for it only on a slow server.
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    Entering next(key, 60000);
    next.start();
    if (slow) {
        QTest::qWait(150);
        QCOMPARE(next.result.load(), -1);
        ConnectGate::leave(key);
        QVERIFY(next.wait(10000));
    } else {
        QVERIFY(next.wait(10000));
        ConnectGate::leave(key);
    }
    QCOMPARE(next.result.load(), 1);
    ConnectGate::leave(key);
    // The other servers are not slow because this one is.
    QVERIFY(!ConnectGate::isSlowToGreet(key + QStringLiteral("-other")));
}

QTEST_GUILESS_MAIN(TestConnectGate)
#include "tst_connectgate.moc"
