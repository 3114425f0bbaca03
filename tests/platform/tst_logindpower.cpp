/*
 * Runs LogindPower against a mock login manager on a private bus, so the real machine is never
 * switched off or put to sleep. Qt Test runs the slots in the order they are declared, and that
 * order matters: withoutLoginManager needs a bus with no mock on it, startMock puts one there, and
 * the tests after it use it. Requests answer later through a callback, which Answer records and
 * waits for. What really reached the mock is then read from its call log and its list of
 * inhibitors, over the same m_connection that LogindPower uses.
 */
#include <QtTest>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

#include "PrivateBus.h"
#include "platform/LogindPower.h"

namespace {
const char kService[] = "org.freedesktop.login1";
const char kPath[] = "/org/freedesktop/login1";
const char kManager[] = "org.freedesktop.login1.Manager";
// The mock's own interface, on the same object as the manager's. Through it the tests read the
// call log and replace methods.
const char kMock[] = "org.freedesktop.DBus.Mock";
const char kPython[] = "/usr/bin/python3";

// One entry of the manager's list of holds, without the user and process ids that come with it.
struct Inhibitor
{
    QString what, who, why, mode;
};

// One call's answer, as the layer hands it to its callback.
struct Answer
{
    // ended tells a refusal from no answer at all: ok is false in both cases.
    bool ended = false;
    bool ok = false;
    QString error;
    // The function keeps a pointer to this object, so the Answer has to stay in place until the
    // call has ended.
    Power::Done callback()
    {
        return [this](bool done, const QString& text) {
            ended = true;
            ok = done;
            error = text;
        };
    }
    // Bounded wait for the answer; true when it came and was a success.
    bool waitOk()
    {
        // Turns the event loop, without which the reply would not be delivered. It returns at once
        // if the answer came during the call itself.
        QTest::qWaitFor([this]() { return ended; }, 15000);
        return ended && ok;
    }
    bool waitFailed()
    {
        // False also when nothing came within 15 seconds, so silence does not pass for a refusal.
        QTest::qWaitFor([this]() { return ended; }, 15000);
        return ended && !ok;
    }
};

// Asks for a hold and waits until it is granted or refused. The error text is copied only if the
// caller passes a place for it.
bool inhibitNow(LogindPower& power, const QString& reason, QString* error = nullptr)
{
    Answer a;
    power.inhibitSleep(reason, a.callback());
    const bool ok = a.waitOk();
    if (error)
        *error = a.error;
    return ok;
}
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
        // The mock goes before the bus it is connected to. It gets 5 seconds to end by itself
        // before it is killed, and if it was never started this step is skipped.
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
        // Known and available are two things: here the question gets its answer, and the answer is
        // no.
        QTRY_VERIFY_WITH_TIMEOUT(power.availabilityKnown(), 10000);
        QVERIFY(!power.isAvailable());
        Answer suspended;
        power.suspend(suspended.callback());
        QVERIFY(suspended.waitFailed());
        // This is the bus's own error for a name that nobody owns, so the request did go out and
        // its failure was passed on.
        QVERIFY2(suspended.error.contains(QLatin1String("ServiceUnknown")), qPrintable(suspended.error));
        Answer held;
        power.inhibitSleep(QStringLiteral("Downloading"), held.callback());
        QVERIFY(held.waitFailed());
        QVERIFY(!held.error.isEmpty());
        // A failed request must leave neither a hold nor a pending one, or later requests would
        // take the matter as settled.
        QVERIFY(!power.sleepInhibited());
        QVERIFY(!power.sleepInhibitPending());

        const QDBusConnection none = QDBusConnection::connectToBus(
                QStringLiteral("unix:path=/nonexistent/gw-bus"), QStringLiteral("gw-none"));
        LogindPower noBus(none, 5000);
        // Checked without waiting, unlike above: with no connection there is nobody to ask, so the
        // answer is known from the start.
        QVERIFY(noBus.availabilityKnown());
        QVERIFY(!noBus.isAvailable());
        Answer off;
        noBus.powerOff(off.callback());
        QVERIFY(off.waitFailed());
        QVERIFY(!off.error.isEmpty());
        Answer noHold;
        noBus.inhibitSleep(QStringLiteral("Downloading"), noHold.callback());
        QVERIFY(noHold.waitFailed());
        QVERIFY(!noHold.error.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("gw-none"));
    }

    void startMock()
    {
        QProcess probe;
        // Importing the module in a process of its own gives a clear failure when it is missing,
        // where the mock would just end and leave the wait below to time out.
        probe.start(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import dbusmock")});
        QVERIFY(probe.waitForFinished(20000));
        QVERIFY2(probe.exitCode() == 0, "python3-dbusmock is installed");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both addresses lead to the private bus, so the mock takes the login manager's name there
        // whichever of the two buses it picks.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        m_mock.setProcessEnvironment(env);
        m_mock.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_mock.start(QString::fromLatin1(kPython), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                    QStringLiteral("--template"), QStringLiteral("logind")});
        QVERIFY(m_mock.waitForStarted(10000));
        // A started process is not yet a ready one: Python still has to load and claim the name,
        // so the bus is asked until it appears.
        QTRY_VERIFY_WITH_TIMEOUT(
                m_connection.interface()->isServiceRegistered(QLatin1String(kService)).value(), 20000);
        LogindPower power(m_connection, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(power.isAvailable(), 10000);
        QVERIFY(power.availabilityKnown());
    }

    // A bus that does not answer (here: its daemon stopped) holds nobody up
    // when the layer is made and asked: the probe's answer comes later.
    void availabilityAskedWithoutWaiting()
    {
        const qint64 daemon = m_bus.processId();
        QVERIFY(daemon > 0);
        // A stopped daemon keeps its connections open but reads nothing, which is how a hung bus
        // looks from here. A closed one would give an error at once.
        QVERIFY(::kill(pid_t(daemon), SIGSTOP) == 0);
        QElapsedTimer clock;
        clock.start();
        // Both start as the opposite of what is expected, so a value that was never filled in
        // would fail the checks.
        bool availableAtOnce = true;
        bool knownAtOnce = true;
        {
            LogindPower power(m_connection, 20000);
            availableAtOnce = power.isAvailable();
            knownAtOnce = power.availabilityKnown();
            const qint64 returnedAfter = clock.elapsed();
            ::kill(pid_t(daemon), SIGCONT);
            // The results are checked only after the daemon runs again, because a failed check
            // leaves the test at once and would leave the bus stopped for all later ones.
            QVERIFY2(returnedAfter < 500, qPrintable(QString::number(returnedAfter)));
            QVERIFY(!availableAtOnce);
            QVERIFY(!knownAtOnce);
            // The question asked while the daemon stood still was not lost, and its answer arrives
            // now.
            QTRY_VERIFY_WITH_TIMEOUT(power.availabilityKnown(), 15000);
            QVERIFY(power.isAvailable());
        }
        ::kill(pid_t(daemon), SIGCONT);
    }

    void actions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("method");
        // The first column picks the call in act(), the second is the D-Bus method that has to
        // show up in the log.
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
        // The mock's log grows over the whole run. Clearing it lets the count of one below stand
        // for this row alone.
        QVERIFY(mockCall(QStringLiteral("ClearCalls"), {}).type() == QDBusMessage::ReplyMessage);
        LogindPower power(m_connection, 5000);
        // A hold has to exist first, otherwise its end below would prove nothing.
        QVERIFY(inhibitNow(power, QStringLiteral("Downloading")));
        QCOMPARE(inhibitors().size(), 1);

        Answer answer;
        act(power, action, answer.callback());
        // The hold goes before the call is sent, not when it is answered.
        QVERIFY(!power.sleepInhibited());
        QVERIFY2(answer.waitOk(), qPrintable(answer.error));
        QVERIFY(answer.error.isEmpty());
        // The mock learns a moment later that the hold was dropped, so its list is asked again
        // until it is empty.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);

        const QList<QVariantList> calls = methodCalls(method);
        QCOMPARE(calls.size(), 1);
        // The one argument is the interactive flag. False means that the login manager may not ask
        // the user for a password.
        QCOMPARE(calls.first(), QVariantList{false});
        // The methods that were not asked for must be absent from the log, and so must Reboot,
        // which no row asks for.
        for (const QString& other : {QStringLiteral("PowerOff"), QStringLiteral("Suspend"),
                                     QStringLiteral("Hibernate"), QStringLiteral("Reboot")}) {
            if (other != method)
                QCOMPARE(methodCalls(other).size(), 0);
        }
    }

    // A refusal from logind comes back as false with its error text.
    void refusedAction()
    {
        // AddMethod replaces the mock's method of that name. Its arguments are the interface, the
        // name, the input signature (one boolean), an empty output signature and the Python code
        // to run, which here raises the error.
        QVERIFY(mockCall(QStringLiteral("AddMethod"),
                         {QString::fromLatin1(kManager), QStringLiteral("Hibernate"), QStringLiteral("b"),
                          QString(),
                          QStringLiteral("raise dbus.exceptions.DBusException('Not enough swap space', "
                                         "name='org.freedesktop.login1.SleepVerbNotSupported')")})
                        .type() == QDBusMessage::ReplyMessage);
        LogindPower power(m_connection, 5000);
        Answer answer;
        power.hibernate(answer.callback());
        // No answer in time counts as done as well, and so fails the check below like a success
        // would.
        const bool done = !answer.waitFailed();
        const QString error = answer.error;
        // Put the plain method back before any check can leave this test.
        mockCall(QStringLiteral("AddMethod"), {QString::fromLatin1(kManager), QStringLiteral("Hibernate"),
                                               QStringLiteral("b"), QString(), QString()});
        QVERIFY(!done);
        // The text has to hold both the D-Bus error name and the message, as either alone says
        // less about the cause.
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
        QVERIFY2(inhibitNow(power, QStringLiteral("Downloading NZB files"), &error), qPrintable(error));
        // The second request is answered with success too, but the list below still has one entry,
        // so it took no hold of its own.
        QVERIFY(inhibitNow(power, QStringLiteral("Downloading NZB files")));
        QVERIFY(power.sleepInhibited());
        QList<Inhibitor> held = inhibitors();
        QCOMPARE(held.size(), 1);
        // Two kinds in one hold, parted by a colon: going to sleep and being taken for idle. The
        // mode "block" forbids sleep as long as the hold lasts, where "delay" would only put it
        // off.
        QCOMPARE(held.first().what, QStringLiteral("sleep:idle"));
        QCOMPARE(held.first().who, QStringLiteral("Gravelwick+"));
        QCOMPARE(held.first().why, QStringLiteral("Downloading NZB files"));
        QCOMPARE(held.first().mode, QStringLiteral("block"));

        power.releaseSleepInhibitor();
        QVERIFY(!power.sleepInhibited());
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
        // Releasing with nothing held does no harm, so callers need not check first.
        power.releaseSleepInhibitor();

        QVERIFY(inhibitNow(power, QStringLiteral("Downloading again")));
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 1, 10000);
        QCOMPARE(inhibitors().first().why, QStringLiteral("Downloading again"));
    }

    // Destroying the layer (the program ends) lets the computer sleep again.
    void inhibitorEndsWithLayer()
    {
        // The test before this one ends with a hold still taken. It goes with that test's object,
        // but the mock may notice a little later.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
        {
            LogindPower power(m_connection, 5000);
            QVERIFY(inhibitNow(power, QStringLiteral("Downloading")));
            QCOMPARE(inhibitors().size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
    }

    // A login manager slow to answer holds nobody up: the call returns at
    // once and its answer comes when logind gives it.
    void slowLoginManager()
    {
        // The mock's Suspend now takes two seconds to answer.
        QVERIFY(mockCall(QStringLiteral("AddMethod"),
                         {QString::fromLatin1(kManager), QStringLiteral("Suspend"), QStringLiteral("b"),
                          QString(), QStringLiteral("import time; time.sleep(2)")})
                        .type() == QDBusMessage::ReplyMessage);
        LogindPower power(m_connection, 10000);
        Answer answer;
        QElapsedTimer clock;
        clock.start();
        power.suspend(answer.callback());
        const qint64 returnedAfter = clock.elapsed();
        // The answer is awaited before the method is put back, and the checks come last, so a
        // failed one cannot leave the slow method behind.
        const bool ok = answer.waitOk();
        const qint64 answeredAfter = clock.elapsed();
        mockCall(QStringLiteral("AddMethod"), {QString::fromLatin1(kManager), QStringLiteral("Suspend"),
                                               QStringLiteral("b"), QString(), QString()});
        QVERIFY2(returnedAfter < 500, qPrintable(QString::number(returnedAfter)));
        QVERIFY2(ok, qPrintable(answer.error));
        // The lower bound is below the two seconds to allow for timing. It shows that the callback
        // came with the real answer and not when the call was sent.
        QVERIFY2(answeredAfter >= 1500, qPrintable(QString::number(answeredAfter)));
    }

    // A hold let go while logind is still granting it (the downloads ended,
    // or a power action came) does not stay behind when the grant arrives;
    // a request while one is on its way asks nothing more.
    void holdReleasedBeforeItsGrant()
    {
        // Waits for holds of earlier tests to go, as the counts below are for the whole bus.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
        LogindPower power(m_connection, 5000);
        Answer first;
        power.inhibitSleep(QStringLiteral("Downloading"), first.callback());
        // No event loop has run since the request, so its grant cannot have been handled yet and
        // the request is certainly still pending.
        QVERIFY(power.sleepInhibitPending());
        QVERIFY(!power.sleepInhibited());
        Answer second;
        power.inhibitSleep(QStringLiteral("Downloading"), second.callback());
        // Checked without waiting: the second request is answered within the call, because a hold
        // is already on its way.
        QVERIFY(second.ended && second.ok);
        power.releaseSleepInhibitor();
        QVERIFY(!power.sleepInhibitPending());
        // The one who asked first is told that the hold did not come about, so each request gets
        // its answer even when it is withdrawn.
        QVERIFY(first.waitFailed());
        QVERIFY(!power.sleepInhibited());
        // The hold was asked for on this same connection before the list is, so the mock handles
        // it first. An empty list therefore means that the late grant was given up again, not that
        // it is still to come.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);

        // The next request asks anew and is kept.
        QVERIFY(inhibitNow(power, QStringLiteral("Downloading again")));
        QCOMPARE(inhibitors().size(), 1);
        power.releaseSleepInhibitor();
        QTRY_COMPARE_WITH_TIMEOUT(inhibitors().size(), 0, 10000);
    }

private:
    // Turns the name from the data row into a call. Any name other than the first two means
    // hibernate.
    static void act(LogindPower& power, const QString& action, const Power::Done& done)
    {
        if (action == QLatin1String("powerOff"))
            power.powerOff(done);
        else if (action == QLatin1String("suspend"))
            power.suspend(done);
        else
            power.hibernate(done);
    }

    // Blocks for up to 10 seconds without running the event loop, so no callback of LogindPower
    // comes in between. A failure is returned as an error message, which is why callers that
    // depend on the call check the type.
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
        // It has to be const: the const versions of beginArray and beginStructure read, the others
        // write. Reading goes strictly forward, and each begin needs its end before the next
        // entry.
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            list.beginStructure();
            // Each entry is a time and then the list of arguments. The time is not used, but it
            // has to be read to get to what follows.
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
        // A failed call gives an empty list, just as no holds at all would.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return out;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Inhibitor inhibitor;
            uint uid = 0, pid = 0;
            list.beginStructure();
            // The order is fixed by the reply: four strings and then two numbers. The ids are read
            // to complete the structure and are then dropped.
            list >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
            list.endStructure();
            out << inhibitor;
        }
        list.endArray();
        return out;
    }

    // Members are destroyed in reverse order, so the mock process would go before the connection
    // and the bus that it uses.
    PrivateBus m_bus;
    // An unconnected placeholder until initTestCase() has the address of the bus.
    QDBusConnection m_connection{QString()};
    QProcess m_mock;
};

QTEST_GUILESS_MAIN(TestLogindPower)
#include "tst_logindpower.moc"
