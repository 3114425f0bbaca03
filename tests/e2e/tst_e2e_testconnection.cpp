// The connection test thread against a real INN (the "inn" CTest fixture):
// plain, TLS verified with the test CA, and with a login, right and wrong.
#include "InnTestbed.h"
#include "engine/NntpServer.h"
#include "servers/ThreadTestConnection.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Runs one connection test for each data row and checks what the thread reports. initTestCase()
// loads the testbed and installs trust in its CA, which the TLS row depends on. attempt() then
// fills a server record for the row's mode, runs the thread to its end and reads the recorded
// signals.
class TestE2eTestConnection : public QObject
{
    Q_OBJECT

    InnTestbed inn;
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", dir.path().toLocal8Bit());
        QVERIFY2(inn.load(), qPrintable(inn.errorText));
        QVERIFY(inn.trustCa());
    }

    // An empty password stands for the testbed's own; only the last row brings another. An empty
    // error goes with success.
    void attempt_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << "plain" << QString() << true << QString();
        QTest::newRow("tls") << "tls" << QString() << true << QString();
        QTest::newRow("login") << "auth" << QString() << true << QString();
        QTest::newRow("wrong password")
                << "auth"
                << "not-the-password" << false << "Error: Authentication failed/rejected (481)";
    }

    void attempt()
    {
        QFETCH(QString, mode);
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        NntpServer server;
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = inn.port;
        if (mode == QLatin1String("tls")) {
            // The certificate names localhost: the host name is checked too.
            server.serverAddress = QStringLiteral("localhost");
            server.serverPort = inn.tlsPort;
            server.isSsl = true;
        } else if (mode == QLatin1String("auth")) {
            server.serverPort = inn.authPort;
            server.login = inn.user;
            server.password = password.isEmpty() ? inn.password : password;
        }
        ThreadTestConnection thread;
        // Shorter than the 60000 given to wait() below, which leaves the thread time to report its
        // own timeout.
        thread.setTimeout(20000);
        thread.setServer(&server);
        // Both spies are connected before the start. QSignalSpy records directly in the emitting
        // thread, so the signals are there after wait() although no event loop ran here.
        QSignalSpy end(&thread, &ThreadTestConnection::signalEndOfThread);
        QSignalSpy untrusted(&thread, &ThreadTestConnection::signalUntrustedCertificate);
        thread.start();
        QVERIFY(thread.wait(60000));
        QCOMPARE(end.size(), 1);
        // The text is compared before the flag, so an unexpected failure shows its message.
        QCOMPARE(end.first().at(1).toString(), error);
        QCOMPARE(end.first().at(0).toBool(), ok);
        QVERIFY(untrusted.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestE2eTestConnection)
#include "tst_e2e_testconnection.moc"
