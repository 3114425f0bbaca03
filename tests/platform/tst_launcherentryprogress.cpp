/*
 * Checks the D-Bus signals that LauncherEntryProgress sends by catching them on a private bus. Two
 * connections share that bus: the object under test sends on m_sender, and m_dock hands each
 * matching signal to onUpdate, which appends it to m_received. The tests then read that list,
 * which init() empties before each of them. Signals come in only while the event loop runs, so
 * every check on a received signal first waits for it.
 */
#include <QtTest>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>

#include "PrivateBus.h"
#include "platform/LauncherEntryProgress.h"

// The taskbar progress as a dock sees it: the launcher-entry signal on a
// private session bus.
class TestLauncherEntryProgress : public QObject
{
    Q_OBJECT
public slots:
    // The string-based connect below needs a slot. It is public because Qt Test runs private slots
    // as tests.
    void onUpdate(const QDBusMessage& message) { m_received << message; }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        // Qt keeps connections by name. Two names give two separate connections to one bus, so the
        // signals really travel through the daemon, and cleanupTestCase() closes them by the same
        // names.
        m_sender = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("gw-sender"));
        m_dock = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("gw-dock"));
        QVERIFY(m_sender.isConnected());
        QVERIFY(m_dock.isConnected());
        // The dock listens to every sender, as a real one does.
        QVERIFY(m_dock.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                               QStringLiteral("Update"), this, SLOT(onUpdate(QDBusMessage))));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("gw-sender"));
        QDBusConnection::disconnectFromBus(QStringLiteral("gw-dock"));
        m_bus.stop();
    }

    // Runs before each data row as well as each test, so the counts below start from zero.
    void init() { m_received.clear(); }

    void progress_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("total");
        QTest::addColumn<double>("shown");
        QTest::addColumn<bool>("visible");
        // The share shown is value / total, held within 0 and 1: 50 of 100 gives 0.5, 150 of 100
        // gives 1.0 and -5 of 100 gives 0.0. A total of zero or less has no share, so the entry is
        // hidden.
        QTest::newRow("half") << 50 << 100 << 0.5 << true;
        QTest::newRow("start") << 0 << 100 << 0.0 << true;
        QTest::newRow("out of 99") << 50 << 99 << 50.0 / 99.0 << true;
        QTest::newRow("done") << 100 << 100 << 1.0 << true;
        QTest::newRow("above total") << 150 << 100 << 1.0 << true;
        QTest::newRow("below zero") << -5 << 100 << 0.0 << true;
        QTest::newRow("no total") << 10 << 0 << 0.0 << false;
        QTest::newRow("negative total") << 10 << -3 << 0.0 << false;
    }
    void progress()
    {
        QFETCH(int, value);
        QFETCH(int, total);
        QFETCH(double, shown);
        QFETCH(bool, visible);
        // A new object for each row, so what an earlier row showed cannot hold back this row's
        // signal.
        LauncherEntryProgress taskbar(m_sender);
        taskbar.setProgress(value, total);
        QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 1, 10000);
        checkUpdate(m_received.first(), shown, visible);
    }

    void clearHides()
    {
        // The second argument replaces the default application address, and it must come back as
        // the first argument of the signal.
        LauncherEntryProgress taskbar(m_sender, QStringLiteral("application://other.desktop"));
        taskbar.setProgress(30);
        taskbar.clear();
        // The progress comes first and the hiding second, so entry 1 is the one to look at.
        QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), 2, 10000);
        QCOMPARE(m_received.at(1).arguments().at(0).toString(),
                 QStringLiteral("application://other.desktop"));
        const QVariantMap properties = propertiesOf(m_received.at(1));
        QCOMPARE(properties.value(QStringLiteral("progress-visible")), QVariant(false));
    }

    // The refresh asks each second: a state shown already sends nothing,
    // a change sends at once (one sender's signals arrive in order, so the
    // last one's arrival means every earlier one has arrived).
    void sameStateIsSentOnce()
    {
        // Five of the nine calls change something: 30, clear, 30 again, 31 and 99. The repeated
        // 30, clear and 31 send nothing, and neither does setProgress(0, 0), because a total of
        // zero means hidden and the entry is hidden already.
        LauncherEntryProgress taskbar(m_sender);
        taskbar.setProgress(30);
        taskbar.setProgress(30);
        taskbar.clear();
        taskbar.clear();
        taskbar.setProgress(0, 0);
        taskbar.setProgress(30);
        taskbar.setProgress(31);
        taskbar.setProgress(31);
        taskbar.setProgress(99);
        // Waits for the last value, not for a count of five: the count could be reached for a
        // moment before a surplus signal came in.
        QTRY_VERIFY_WITH_TIMEOUT(!m_received.isEmpty() &&
                                         qAbs(propertiesOf(m_received.last())
                                                      .value(QStringLiteral("progress"))
                                                      .toDouble() -
                                              0.99) < 1e-9,
                                 10000);
        QCOMPARE(m_received.size(), 5);
        checkUpdate(m_received.at(0), 0.30, true);
        checkUpdate(m_received.at(1), 0.0, false);
        checkUpdate(m_received.at(2), 0.30, true);
        checkUpdate(m_received.at(3), 0.31, true);
    }

    // No session bus: the calls do nothing and do not fail.
    void withoutBus()
    {
        const QDBusConnection none = QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/gw-bus"), QStringLiteral("gw-none"));
        QVERIFY(!none.isConnected());
        LauncherEntryProgress taskbar(none);
        taskbar.setProgress(40);
        taskbar.clear();
        QDBusConnection::disconnectFromBus(QStringLiteral("gw-none"));
        // A signal sent by mistake would need time to arrive, so the empty list means something
        // only after this pause.
        QTest::qWait(100);
        QCOMPARE(m_received.size(), 0);
    }

private:
    // The second argument is a map that QtDBus may still hold in its wire form, which qdbus_cast
    // unpacks. If the argument is missing, value(1) gives an invalid variant and the map comes out
    // empty.
    static QVariantMap propertiesOf(const QDBusMessage& message)
    {
        return qdbus_cast<QVariantMap>(message.arguments().value(1));
    }

    // A failed check here leaves only this helper. The test is marked as failed, but its caller
    // goes on.
    static void checkUpdate(const QDBusMessage& message, double shown, bool visible)
    {
        QCOMPARE(message.path(), QStringLiteral("/com/canonical/unity/launcherentry/gravelwick_plus"));
        QCOMPARE(message.arguments().size(), 2);
        QCOMPARE(message.arguments().at(0).toString(),
                 QStringLiteral("application://gravelwick-plus.desktop"));
        const QVariantMap properties = propertiesOf(message);
        QCOMPARE(properties.value(QStringLiteral("progress-visible")), QVariant(visible));
        const QVariant progress = properties.value(QStringLiteral("progress"));
        // The property must travel as a double even when the entry is hidden. Its value matters
        // only when it is visible.
        QCOMPARE(progress.userType(), int(QMetaType::Double));
        if (visible)
            QVERIFY2(qAbs(progress.toDouble() - shown) < 1e-9, qPrintable(progress.toString()));
    }

    PrivateBus m_bus;
    // QDBusConnection has no default constructor, so both start as unconnected placeholders until
    // initTestCase() assigns the real ones.
    QDBusConnection m_sender{QString()};
    QDBusConnection m_dock{QString()};
    QList<QDBusMessage> m_received;
};

QTEST_GUILESS_MAIN(TestLauncherEntryProgress)
#include "tst_launcherentryprogress.moc"
