#include "engine/ConnectGate.h"

#include <QTest>
#include <QThread>

#include <atomic>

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
    void otherServersDoNotWait();
};

void TestConnectGate::othersWaitForTheFirst_data()
{
    QTest::addColumn<QString>("ends");
    QTest::newRow("first set up") << QStringLiteral("leave");
    QTest::newRow("stopped") << QStringLiteral("stop");
}

// While the first connection to a server is set up the others wait; they go
// together when it is done (never one after another), or at once when
// they are stopped.
void TestConnectGate::othersWaitForTheFirst()
{
    QFETCH(QString, ends);
    const QString key = QStringLiteral("gate-%1:119").arg(ends);
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    Entering second(key, 60000);
    Entering third(key, 60000);
    second.start();
    third.start();
    QTest::qWait(100);
    QCOMPARE(second.result.load(), -1);
    QCOMPARE(third.result.load(), -1);
    if (ends == QLatin1String("leave")) {
        ConnectGate::leave(key);
    } else {
        second.stop = true;
        third.stop = true;
    }
    QVERIFY(second.wait(10000));
    QVERIFY(third.wait(10000));
    QCOMPARE(second.result.load(), 0);
    QCOMPARE(third.result.load(), 0);
    if (ends != QLatin1String("leave"))
        ConnectGate::leave(key);
    // Nobody is opening now: the next one opens first again, at once.
    QVERIFY(ConnectGate::enter(key, noStop, 60000));
    ConnectGate::leave(key);
}

void TestConnectGate::otherServersDoNotWait()
{
    const std::atomic<bool> noStop{false};
    QVERIFY(ConnectGate::enter(QStringLiteral("one:119"), noStop, 60000));
    Entering other(QStringLiteral("two:119"), 60000);
    other.start();
    QVERIFY(other.wait(10000));
    QCOMPARE(other.result.load(), 1);
    ConnectGate::leave(QStringLiteral("two:119"));
    ConnectGate::leave(QStringLiteral("one:119"));
}

QTEST_GUILESS_MAIN(TestConnectGate)
#include "tst_connectgate.moc"
