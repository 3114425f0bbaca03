#include <QtTest>

#include <csignal>

#include "platform/TerminationSignals.h"

class TestTerminationSignals : public QObject
{
    Q_OBJECT
private slots:
    void eachSignalArrivesInTheLoop_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void eachSignalArrivesInTheLoop()
    {
        QFETCH(int, number);
        TerminationSignals handler;
        QVERIFY2(handler.isInstalled(), qPrintable(handler.errorText()));
        QSignalSpy spy(&handler, &TerminationSignals::terminationRequested);
        // Raised twice: each one is reported, none kills the process.
        QCOMPARE(::raise(number), 0);
        QCOMPARE(::raise(number), 0);
        QCOMPARE(spy.count(), 0);  // nothing runs inside the handler
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 5000);
        QCOMPARE(spy.at(0).at(0).toInt(), number);
    }

    // Received while an event loop ran before anything listened (the
    // start-up): kept, and delivered once, when a receiver connects.
    void signalBeforeAnyReceiverIsKept()
    {
        TerminationSignals handler;
        QVERIFY2(handler.isInstalled(), qPrintable(handler.errorText()));
        QCOMPARE(::raise(SIGTERM), 0);
        // The pipe is read meanwhile.
        QTest::qWait(200);
        QList<int> received;
        connect(&handler, &TerminationSignals::terminationRequested, this,
                [&received](int number) { received << number; });
        QVERIFY(received.isEmpty());  // not inside connect
        QTRY_COMPARE_WITH_TIMEOUT(received, QList<int>{SIGTERM}, 5000);
        // Once only, also for a second receiver.
        QSignalSpy later(&handler, &TerminationSignals::terminationRequested);
        QTest::qWait(100);
        QCOMPARE(later.count(), 0);
        QCOMPARE(received, QList<int>{SIGTERM});
    }

    // Installed before any Qt object (the first line of main): a signal
    // then does not end the process and reaches the object made later.
    void earlyInstallKeepsSignalForTheObject()
    {
        QString error;
        QVERIFY2(TerminationSignals::installEarly(&error), qPrintable(error));
        QVERIFY(TerminationSignals::installEarly());  // again: nothing changes
        QCOMPARE(::raise(SIGTERM), 0);
        QCOMPARE(::raise(SIGHUP), 0);
        TerminationSignals handler;
        QVERIFY2(handler.isInstalled(), qPrintable(handler.errorText()));
        QList<int> received;
        connect(&handler, &TerminationSignals::terminationRequested, this,
                [&received](int number) { received << number; });
        QTRY_COMPARE_WITH_TIMEOUT(received, (QList<int>{SIGTERM, SIGHUP}), 5000);
    }

    void oneHandlerPerProcessAndRestored()
    {
        struct sigaction before;
        QCOMPARE(::sigaction(SIGTERM, nullptr, &before), 0);
        {
            TerminationSignals first;
            QVERIFY(first.isInstalled());
            TerminationSignals second;
            QVERIFY(!second.isInstalled());
            QVERIFY(!second.errorText().isEmpty());
        }
        struct sigaction after;
        QCOMPARE(::sigaction(SIGTERM, nullptr, &after), 0);
        QVERIFY(after.sa_handler == before.sa_handler);
        // Free again for the next one.
        TerminationSignals again;
        QVERIFY(again.isInstalled());
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
