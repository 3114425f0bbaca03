#include <QtTest>

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <memory>
#include <sys/types.h>

#include "ProgramEnvironment.h"
#include "ProgramFolder.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

using TestFiles::readFile;
using TestFiles::writeFile;

// The real program on a program folder of its own, started, closed with
// kill -TERM (as a log-out closes it), its files damaged, and started again.
class TestE2eDamaged : public QObject
{
    Q_OBJECT
private:
    QString program;

    struct Run
    {
        QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-damaged-XXXXXX")};
        QString programDir() const { return root.filePath(QStringLiteral("program")); }
        QString runtimeDir() const { return root.filePath(QStringLiteral("rt")); }
        QString dataDir() const { return ProgramFolder::dataFolderOf(programDir()); }
        QString configPath() const { return ProgramFolder::configPathOf(programDir()); }
        QString log() const { return ProgramEnvironment::log(dataDir()); }
    };

    // The user's settings and one server, written by the program's own stores.
    bool prepare(Run& run, const std::function<void(AppConfiguration&)>& more = nullptr)
    {
        if (!run.root.isValid() || !QDir().mkpath(run.programDir()) || !QDir().mkpath(run.runtimeDir()) ||
            !QFile::setPermissions(run.runtimeDir(),
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return false;
        auto config = ProgramFolder::makeStore(run.programDir());
        config->loadConfiguration();
        if (!config->isLoaded())
            return false;
        config->setAutoServersStoppedWhenAppStarts(true);
        config->setDownload(run.root.filePath(QStringLiteral("my downloads")));
        if (!QDir().mkpath(config->getDownload()))
            return false;
        config->setAutoSpeedLimit(640);
        config->setAutoNotificationsEnabled(false);
        config->getWatchedFolders() = QStringList{run.root.filePath(QStringLiteral("watch"))};
        config->getWatchedFoldersDestinations() = QStringList{QString()};
        if (more)
            more(*config);
        if (!config->saveConfiguration())
            return false;
        NntpServer server;
        server.nickname = QStringLiteral("mine");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = 9;
        server.serverNbConnections = 1;
        server.isActive = true;
        ServersConfiguration servers;
        servers.setServersFolder(config->getServersFolder());
        servers.addServer(&server);
        return servers.saveServers();
    }

    // Starts the program, waits until the log holds waitFor, then closes it
    // with kill -TERM; true when it ended by itself, normally.
    bool runOnce(const Run& run, const QString& waitFor)
    {
        // Seen in this run's log: an earlier run may have written it too.
        const int before = run.log().count(waitFor);
        QProcess process;
        if (!ProgramEnvironment::start(process, program, {}, run.programDir(), run.runtimeDir(),
                                       run.root.path()))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (run.log().count(waitFor) <= before && clock.elapsed() < 20000 &&
               process.state() == QProcess::Running)
            QTest::qWait(100);
        const bool seen = run.log().count(waitFor) > before;
        // The window is up once the loop has run for a moment.
        QTest::qWait(1500);
        ::kill(pid_t(process.processId()), SIGTERM);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        return seen && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    static QString started() { return QStringLiteral("Starting with the data folder"); }

private slots:
    void initTestCase()
    {
        program = qEnvironmentVariable("GW_BINARY_DIR") + QStringLiteral("/bin/gravelwick_plus");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    }

    void damagedSettingsComeBackFromTheirGoodCopy_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("emptied") << "emptied";
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("flipped byte") << "flipped";
    }

    void damagedSettingsComeBackFromTheirGoodCopy()
    {
        QFETCH(QString, damage);
        Run run;
        QVERIFY(prepare(run));
        // A first run writes the files as the program writes them.
        QVERIFY(runOnce(run, started()));
        const QByteArray written = readFile(run.configPath());
        QVERIFY(written.contains("<AutoServersStoppedWhenAppStarts>1<"));

        QByteArray damaged;
        if (damage == "truncated")
            damaged = written.left(written.size() * 2 / 3);
        else if (damage == "garbage")
            damaged = QByteArray(512, '\xa5');
        else if (damage == "flipped") {
            damaged = written;
            const int at = damaged.indexOf("</Folders>") + 2;
            damaged[at] = char(damaged.at(at) ^ 0x01);
        }
        QVERIFY(writeFile(run.configPath(), damaged));

        QVERIFY(runOnce(run, QStringLiteral("restored from their last good copy")));
        const QString log = run.log();
        // Told which file was damaged and where it was kept.
        QVERIFY2(log.contains(QStringLiteral("The settings file %1 could not be read").arg(run.configPath())),
                 qPrintable(log));
        const QStringList aside =
                QDir(run.dataDir()).entryList({QStringLiteral("Gravelwick_Plus.cfg.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(QDir(run.dataDir()).filePath(aside.first())), damaged);
        // The user's settings are back, and what the close saved holds them.
        const QByteArray after = readFile(run.configPath());
        QVERIFY2(after.contains("<AutoServersStoppedWhenAppStarts>1<"), after.constData());
        QVERIFY(after.contains("<AutoSpeedLimit>640<"));
        QVERIFY(after.contains(QFile::encodeName(run.root.filePath(QStringLiteral("my downloads")))));
        QVERIFY(after.contains(QFile::encodeName(run.root.filePath(QStringLiteral("watch")))));
        // Servers stayed stopped at start, as the user had set.
        QVERIFY(!log.contains(QStringLiteral("Server \"mine\" started")));
    }

    // Bad values take their default with one log line each; a garbled server
    // record is named and kept, never shown as a server.
    void badValuesAndUnreadableRecordsAreTold()
    {
        Run run;
        QVERIFY(prepare(run));
        QByteArray config = readFile(run.configPath());
        QVERIFY(config.contains("<SocketTimeout>30</SocketTimeout>"));
        config.replace("<SocketTimeout>30</SocketTimeout>", "<SocketTimeout>abc</SocketTimeout>");
        config.replace("<Mail_Port>25</Mail_Port>", "<Mail_Port>99999</Mail_Port>");
        QVERIFY(writeFile(run.configPath(), config));
        QByteArray noise(ServersConfiguration::RecordSize, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 7) & 0xff);
        const QString garbled = run.dataDir() + QStringLiteral("/Servers/Server_4");
        QVERIFY(writeFile(garbled, noise));

        QVERIFY(runOnce(run, QStringLiteral("These server records could not be read")));
        const QString log = run.log();
        QCOMPARE(log.count(QStringLiteral("Setting Auto/SocketTimeout")), 1);
        QCOMPARE(log.count(QStringLiteral("Setting Mail/Mail_Port")), 1);
        QVERIFY2(log.contains(QStringLiteral("Server_4")), qPrintable(log));
        QCOMPARE(readFile(garbled), noise);
        QCOMPARE(QDir(run.dataDir() + QStringLiteral("/Servers")).entryList(QDir::Files),
                 QStringList({QStringLiteral("Server_1"), QStringLiteral("Server_4")}));
        QVERIFY(!QDir(run.dataDir() + QStringLiteral("/Servers/Histo")).exists() ||
                QDir(run.dataDir() + QStringLiteral("/Servers/Histo")).entryList(QDir::Files) ==
                        QStringList{QStringLiteral("Server_1")});
        const QByteArray after = readFile(run.configPath());
        QVERIFY(after.contains("<SocketTimeout>30</SocketTimeout>"));
        QVERIFY(after.contains("<Mail_Port>25</Mail_Port>"));
        // The next start finds the settings sound; the record is still there,
        // still named.
        QVERIFY(runOnce(run, started()));
        QCOMPARE(run.log().count(QStringLiteral("Setting Auto/SocketTimeout")), 1);
        QCOMPARE(run.log().count(QStringLiteral("These server records could not be read")), 2);
        QCOMPARE(readFile(garbled), noise);
    }

    // A server's byte count that does not read is kept under a telling name
    // and said so; the close writes a fresh count beside it.
    void damagedByteCountIsKeptAside()
    {
        Run run;
        QVERIFY(prepare(run));
        QVERIFY(runOnce(run, started()));
        const QString histo = run.dataDir() + QStringLiteral("/Servers/Histo/Server_1");
        QCOMPARE(readFile(histo).size(), 17);
        const QByteArray damaged = readFile(histo).left(9);
        QVERIFY(writeFile(histo, damaged));

        QVERIFY(runOnce(run, QStringLiteral("The byte count of server \"mine\"")));
        const QStringList aside = QDir(run.dataDir() + QStringLiteral("/Servers/Histo"))
                                          .entryList({QStringLiteral("Server_1.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY2(run.log().contains(QStringLiteral("it was kept as %1").arg(histo + aside.first().mid(8))),
                 qPrintable(run.log()));
        QCOMPARE(readFile(QFileInfo(histo).absolutePath() + QLatin1Char('/') + aside.first()), damaged);
        QCOMPARE(readFile(histo).size(), 17);
        // The server itself is the user's as before.
        QVERIFY(!run.log().contains(QStringLiteral("These server records could not be read")));
    }

    // Every NZB of the command line is queued at start, while the success
    // box of the first waits for the user.
    void everyCommandLineNzbIsQueuedAtStart()
    {
        Run run;
        QVERIFY(prepare(run, [](AppConfiguration& c) {
            c.setAutoDownloadNzb(true);
            c.setAutoNotificationsEnabled(true);
        }));
        QStringList nzbs;
        for (const char* name : {"first", "second", "third"}) {
            const QString path = run.root.filePath(QLatin1String(name) + QStringLiteral(".nzb"));
            QVERIFY(writeFile(path, "<nzb><file poster=\"p\" date=\"1\" subject=\"" + QByteArray(name) +
                                            " &quot;" + QByteArray(name) +
                                            ".bin&quot; yEnc (1/1)\"><groups><group>g</group></groups>"
                                            "<segments><segment bytes=\"10\" number=\"1\">" +
                                            QByteArray(name) + "@test</segment></segments></file></nzb>"));
            nzbs << path;
        }
        QProcess process;
        QVERIFY(ProgramEnvironment::start(process, program, nzbs, run.programDir(), run.runtimeDir(),
                                          run.root.path()));
        for (const char* name : {"first", "second", "third"})
            QTRY_VERIFY2_WITH_TIMEOUT(
                    run.log().contains(QStringLiteral("NZB %1 added to download list").arg(name)),
                    qPrintable(run.log()), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(ProgramEnvironment::queueRecords(run.dataDir()).size(), 3, 10000);
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 0);
    }

    // Two programs never run on one data folder, even when their runtime
    // folders differ; a killed program leaves no lock behind.
    void oneProgramPerDataFolder()
    {
        Run run;
        QVERIFY(prepare(run));
        QProcess first;
        QVERIFY(ProgramEnvironment::start(first, program, {}, run.programDir(), run.runtimeDir(),
                                          run.root.path()));
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(started()), 20000);
        const QStringList logsBefore = QDir(run.dataDir() + "/Logs").entryList(QDir::Files);

        const QString otherRuntime = run.root.filePath(QStringLiteral("rt2"));
        QVERIFY(QDir().mkpath(otherRuntime));
        QVERIFY(QFile::setPermissions(otherRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        QProcess second;
        second.setProcessEnvironment(
                ProgramEnvironment::make(run.programDir(), otherRuntime, run.root.path()));
        second.setWorkingDirectory(run.root.path());
        second.start(program, QStringList());
        QVERIFY(second.waitForStarted(10000));
        QVERIFY(second.waitForFinished(40000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains("already running on the data folder"), "told why");
        // It wrote nothing: no log of its own, the first one still running.
        QCOMPARE(QDir(run.dataDir() + "/Logs").entryList(QDir::Files), logsBefore);
        QCOMPARE(first.state(), QProcess::Running);

        // Killed, the first leaves the folder free at once.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QProcess third;
        QVERIFY(ProgramEnvironment::start(third, program, {}, run.programDir(), otherRuntime,
                                          run.root.path()));
        QTRY_COMPARE_WITH_TIMEOUT(run.log().count(started()), 2, 20000);
        QTest::qWait(1000);
        ::kill(pid_t(third.processId()), SIGTERM);
        QVERIFY(third.waitForFinished(20000));
        QCOMPARE(third.exitCode(), 0);
    }

    // A start that found the data folder in use and only tells so takes no
    // hand-over from a later start: it would drop the NZB while the later
    // start ended as if it had been handed on. The later start tells too.
    void startThatEndsTakesNoHandOver()
    {
        Run run;
        QVERIFY(prepare(run));
        QProcess first;
        QVERIFY(ProgramEnvironment::start(first, program, {}, run.programDir(), run.runtimeDir(),
                                          run.root.path()));
        auto stopFirst = qScopeGuard([&first] {
            first.kill();
            first.waitForFinished(10000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(started()), 20000);

        const QString otherRuntime = run.root.filePath(QStringLiteral("rt2"));
        QVERIFY(QDir().mkpath(otherRuntime));
        QVERIFY(QFile::setPermissions(otherRuntime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        const QProcessEnvironment environment =
                ProgramEnvironment::make(run.programDir(), otherRuntime, run.root.path());
        QProcess ending;
        ending.setProcessEnvironment(environment);
        ending.setWorkingDirectory(run.root.path());
        ending.start(program, QStringList());
        auto stopEnding = qScopeGuard([&ending] {
            ending.kill();
            ending.waitForFinished(10000);
        });
        QVERIFY(ending.waitForStarted(10000));
        QByteArray endingErrors;
        QTRY_VERIFY_WITH_TIMEOUT((endingErrors += ending.readAllStandardError())
                                         .contains("already running on the data folder"),
                                 20000);
        QCOMPARE(ending.state(), QProcess::Running);

        const QString nzb = run.root.filePath(QStringLiteral("late.nzb"));
        QVERIFY(writeFile(nzb, "<nzb><file poster=\"p\" date=\"1\" subject=\"late\"><groups><group>g"
                               "</group></groups><segments><segment bytes=\"10\" number=\"1\">late@test"
                               "</segment></segments></file></nzb>"));
        QProcess later;
        later.setProcessEnvironment(environment);
        later.setWorkingDirectory(run.root.path());
        later.start(program, {nzb});
        QVERIFY(later.waitForStarted(10000));
        QVERIFY(later.waitForFinished(40000));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 1);
        QVERIFY2(later.readAllStandardError().contains("already running on the data folder"), "told why");
        QCOMPARE(first.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestE2eDamaged)
#include "tst_e2e_damaged.moc"
