#include <QtTest>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

#include "PrivateBus.h"
#include "platform/LogindPower.h"

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";
const char kMock[] = "org.freedesktop.DBus.Mock";
const char kPython[] = "/usr/bin/python3";

struct Inhibitor
{
    QString what, who, why, mode;
};
}  // namespace

// The power layer against python-dbusmock's logind on a private bus that
// stands in for the system bus.
class TestLogindPower : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        m_connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("gw-test-system"));
        QVERIFY2(m_connection.isConnected(), qPrintable(m_connection.lastError().message()));
    }

    void cleanupTestCase()
    {
        if (m_mock.state() != QProcess::NotRunning) {
            m_mock.terminate();
            if (!m_mock.waitForFinished(5000)) {
                m_mock.kill();
                m_mock.waitForFinished(5000);
            }
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("gw-test-system"));
        m_bus.stop();
    }

    // Runs before the mock exists: a bus without logind, and no bus at all.
    void withoutLoginManager()
    {
        LogindPower power(m_connection, 5000);
        QVERIFY(!power.isAvailable());
        QString error;
        QVERIFY(!power.suspend(&error));
        QVERIFY2(error.contains(QLatin1String("ServiceUnknown")), qPrintable(error));
        error.clear();
        QVERIFY(!power.inhibitSleep(QStringLiteral("Downloading"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!power.sleepInhibited());

        const QDBusConnection none = QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/gw-bus"), QStringLiteral("gw-none"));
        LogindPower noBus(none, 5000);
        QVERIFY(!noBus.isAvailable());
        error.clear();
        QVERIFY(!noBus.powerOff(&error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!noBus.inhibitSleep(QStringLiteral("Downloading"), &error));
        QVERIFY(!error.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("gw-none"));
    }

    void startMock()
    {
        QProcess probe;
        probe.start(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        QVERIFY(probe.waitForFinished(20000));
        QVERIFY2(probe.exitCode() == 0, "python3-dbusmock is installed");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        m_mock.setProcessEnvironment(env);
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mock.start(QString::fromLatin1(kPython), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                    QStringLiteral("--template"), QStringLiteral("logind")});
        QVERIFY(m_mock.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(
                m_connection.interface()->isServiceRegistered(QLatin1String(kService)).value(), 20000);
        LogindPower power(m_connection, 5000);
        QVERIFY(power.isAvailable());
    }

    void actions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("method");
        QTest::newRow("power off") << QStringLiteral("powerOff") << QStringLiteral("PowerOff");
        QTest::newRow("suspend") << QStringLiteral("suspend") << QStringLiteral("Suspend");
        QTest::newRow("hibernate") << QStringLiteral("hibernate") << QStringLiteral("Hibernate");
    }

    // Each action is one non-interactive call of its own method, and it ends
    // our keep-awake hold first: logind refuses to sleep past a blocking one.
    void actions()
    {
        QFETCH(QString, action);
        QFETCH(QString, method);
        QVERIFY(mockCall(QStringLiteral("ClearCalls"), {}).type() == QDBusMessage::ReplyMessage);
        LogindPower power(m_connection, 5000);
        QVERIFY(power.inhibitSleep(QStringLiteral("Downloading")));
        QCOMPARE(inhibitors().size(), 1);

        QString error = QStringLiteral("untouched");
        QVERIFY(act(power, action, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QVERIFY(!power.sleepInhibited());
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);

        const QList<QVariantList> calls = methodCalls(method);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first(), QVariantList{false});
        for (const QString& other : {QStringLiteral("PowerOff"), QStringLiteral("Suspend"),
                                     QStringLiteral("Hibernate"), QStringLiteral("Reboot")}) {
            if (other != method)
                QCOMPARE(methodCalls(other).size(), 0);
        }
    }

    // A refusal from logind comes back as false with its error text.
    void refusedAction()
    {
        QVERIFY(mockCall(QStringLiteral("AddMethod"),
                         {QString::fromLatin1(kManager), QStringLiteral("Hibernate"), QStringLiteral("b"),
                          QString(),
                          QStringLiteral("raise dbus.exceptions.DBusException('Not enough swap space', "
                                         "name='org.freedesktop.login1.SleepVerbNotSupported')")})
                        .type() == QDBusMessage::ReplyMessage);
        LogindPower power(m_connection, 5000);
        QString error;
        const bool done = power.hibernate(&error);
        // Put the plain method back before any check can leave this test.
        mockCall(QStringLiteral("AddMethod"), {QString::fromLatin1(kManager), QStringLiteral("Hibernate"),
                                               QStringLiteral("b"), QString(), QString()});
        QVERIFY(!done);
        QVERIFY2(error.contains(QLatin1String("SleepVerbNotSupported")), qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("Not enough swap space")), qPrintable(error));
    }

    // One hold while downloads run, whatever the number of requests; it ends
    // when released, and a later request takes a new one.
    void sleepInhibitor()
    {
        LogindPower power(m_connection, 5000);
        QVERIFY(!power.sleepInhibited());
        QString error;
        QVERIFY2(power.inhibitSleep(QStringLiteral("Downloading NZB files"), &error), qPrintable(error));
        QVERIFY(power.inhibitSleep(QStringLiteral("Downloading NZB files")));
        QVERIFY(power.sleepInhibited());
        QList<Inhibitor> held = inhibitors();
        QCOMPARE(held.size(), 1);
        QCOMPARE(held.first().what, QStringLiteral("sleep:idle"));
        QCOMPARE(held.first().who, QStringLiteral("Gravelwick+"));
        QCOMPARE(held.first().why, QStringLiteral("Downloading NZB files"));
        QCOMPARE(held.first().mode, QStringLiteral("block"));

        power.releaseSleepInhibitor();
        QVERIFY(!power.sleepInhibited());
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
        power.releaseSleepInhibitor();

        QVERIFY(power.inhibitSleep(QStringLiteral("Downloading again")));
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 1, 10000);
        QCOMPARE(inhibitors().first().why, QStringLiteral("Downloading again"));
    }

    // Destroying the layer (the program ends) lets the computer sleep again.
    void inhibitorEndsWithLayer()
    {
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
        {
            LogindPower power(m_connection, 5000);
            QVERIFY(power.inhibitSleep(QStringLiteral("Downloading")));
            QCOMPARE(inhibitors().size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
    }

private:
    static bool act(LogindPower& power, const QString& action, QString* error)
    {
        if (action == QLatin1String("powerOff"))
            return power.powerOff(error);
        if (action == QLatin1String("suspend"))
            return power.suspend(error);
        return power.hibernate(error);
    }

    QDBusMessage mockCall(const QString& method, const QVariantList& args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                                           QLatin1String(kMock), method);
        call.setArguments(args);
        return m_connection.call(call, QDBus::Block, 10000);
    }

    // Arguments of each call of a method, from the mock's call log.
    QList<QVariantList> methodCalls(const QString& method)
    {
        const QDBusMessage reply = mockCall(QStringLiteral("GetMethodCalls"), {method});
        QList<QVariantList> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            list.beginStructure();
            qulonglong when = 0;
            list >> when;
            QVariantList args;
            list.beginArray();
            while (!list.atEnd()) {
                QDBusVariant value;
                list >> value;
                args << value.variant();
            }
            list.endArray();
            list.endStructure();
            out << args;
        }
        list.endArray();
        return out;
    }

    QList<Inhibitor> inhibitors()
    {
        QDBusMessage call =
                QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                               QLatin1String(kManager), QStringLiteral("ListInhibitors"));
        const QDBusMessage reply = m_connection.call(call, QDBus::Block, 10000);
        QList<Inhibitor> out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Inhibitor inhibitor;
            uint uid = 0, pid = 0;
            list.beginStructure();
            list >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
            list.endStructure();
            out << inhibitor;
        }
        list.endArray();
        return out;
    }

    PrivateBus m_bus;
    QDBusConnection m_connection{QString()};
    QProcess m_mock;
};

QTEST_GUILESS_MAIN(TestLogindPower)
#include "tst_logindpower.moc"
