// Qt's network-status watcher, asked to look once, stays asleep while a
// network access manager lives; an interval the user chose is kept.
#include "ThreadWakeups.h"
#include "platform/NetworkStatusPoll.h"

#include <QNetworkAccessManager>
#include <QtTest>

namespace {

const QByteArray kWatcher = QByteArrayLiteral("Qt bearer thread");

}  // namespace

class TestNetworkStatusPoll : public QObject
{
    Q_OBJECT

private slots:
    // Left alone, the watcher lists the interfaces every ten seconds.
    void watcherSleepsAfterItsFirstLook()
    {
        qunsetenv(NetworkStatusPoll::variable());
        NetworkStatusPoll::quiet();
        QNetworkAccessManager manager;
        QTRY_VERIFY_WITH_TIMEOUT(ThreadWakeups::ofThreadsNamed(kWatcher) >= 0, 5000);
        // Its first look, at start.
        QTest::qWait(2000);
        const qint64 before = ThreadWakeups::ofThreadsNamed(kWatcher);
        QTest::qWait(11000);
        const qint64 after = ThreadWakeups::ofThreadsNamed(kWatcher);
        QVERIFY2(after - before == 0, qPrintable(QStringLiteral("%1 wake-ups in 11 s").arg(after - before)));
    }

    void userIntervalKept_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unset") << false << QByteArray() << NetworkStatusPoll::quietInterval();
        QTest::newRow("user's") << true << QByteArrayLiteral("5000") << QByteArrayLiteral("5000");
        QTest::newRow("user's empty") << true << QByteArray() << QByteArray();
    }

    void userIntervalKept()
    {
        QFETCH(bool, set);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        qunsetenv(NetworkStatusPoll::variable());
        if (set)
            qputenv(NetworkStatusPoll::variable(), value);
        NetworkStatusPoll::quiet();
        QCOMPARE(qgetenv(NetworkStatusPoll::variable()), expected);
        qunsetenv(NetworkStatusPoll::variable());
    }
};

QTEST_GUILESS_MAIN(TestNetworkStatusPoll)
#include "tst_networkstatuspoll.moc"
