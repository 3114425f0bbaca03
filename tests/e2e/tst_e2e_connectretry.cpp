// The real program started as a process against a loopback server that
// rejects its login: each try is one TCP connection, and the waits between
// tries grow.
#include "FakeNntpServer.h"
#include "ProgramRun.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

#include <QTemporaryDir>
#include <QTest>

// The test saves settings, a server record and a one-article NZB to disk, then starts the program
// with that NZB as its argument. The program is a separate process, so both the settings and the
// server must be saved before run.start(). What happened is then judged from outside: from the
// times of the accept events the fake server recorded, and from the program's log.
class TestE2eConnectRetry : public QObject
{
    Q_OBJECT
private:
    // Declared before run, so it is destroyed after it.
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-retry-XXXXXX")};
    ProgramRun run;

private slots:
    // Also reached when a failed QVERIFY left the test early with the process still up.
    void cleanupTestCase() { run.stop(); }

    void rejectedLoginOneConnectionPerTry()
    {
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        fake.setCredentials("user", "secret");
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(config->saveConfiguration());
        NntpServer server;
        server.nickname = QStringLiteral("refusing");
        // As users write it: a name to resolve, not an address.
        server.serverAddress = QStringLiteral("localhost");
        server.serverPort = fake.port();
        // With more than one, parallel connections would add accepts and the gaps would no longer
        // be the waits.
        server.serverNbConnections = 1;
        server.login = QStringLiteral("user");
        // Differs from the password the fake server was given, so the login is refused.
        server.password = QStringLiteral("wrong");
        server.isActive = true;
        ServersConfiguration* servers = ServersConfiguration::getInstance();
        servers->addServer(&server);
        QVERIFY2(servers->saveServers(), qPrintable(servers->getLastError()));

        const QString nzbPath = root.filePath(QStringLiteral("one.nzb"));
        QVERIFY(TestFiles::writeFile(
                nzbPath, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                         "<file poster=\"p\" date=\"1\" subject=\"&quot;one.bin&quot; yEnc (1/1)\">\n"
                         "<groups><group>alt.test</group></groups>\n"
                         "<segments><segment bytes=\"100\" number=\"1\">one.1@retry</segment></segments>\n"
                         "</file></nzb>\n"));
        QVERIFY(run.start({nzbPath}));

        const auto accepts = [&fake] {
            QList<qint64> at;
            for (const FakeNntpServer::Event& e : fake.events())
                if (e.kind == "accept")
                    at << e.atMs;
            return at;
        };
        // Tries after 5 s, then 10 s: three in about 15 s.
        QTRY_VERIFY2_WITH_TIMEOUT(accepts().size() >= 3, qPrintable(run.log().right(2000)), 60000);
        // At least three entries here, so the indexes 0 to 2 below are valid.
        const QList<qint64> at = accepts();
        QVERIFY(run.terminate(15000));
        // Only lower bounds, with some slack: accepts at 0, 5000 and 15000 ms give 5000 and 10000.
        // A constant 5 s wait would fail the second check.
        QVERIFY2(at.at(1) - at.at(0) >= 4500,
                 qPrintable(QString("first wait %1 ms").arg(at.at(1) - at.at(0))));
        QVERIFY2(at.at(2) - at.at(1) >= 9000,
                 qPrintable(QString("second wait %1 ms").arg(at.at(2) - at.at(1))));
        // 481 is the NNTP reply to a rejected login.
        QVERIFY2(run.log().contains(QStringLiteral("481")), qPrintable(run.log().right(2000)));
    }
};

QTEST_GUILESS_MAIN(TestE2eConnectRetry)
#include "tst_e2e_connectretry.moc"
