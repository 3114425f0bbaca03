// The servers page of the window against the real download engine and the
// private INN: two servers of 3 and 2 connections start from their buttons,
// their rows show "Downloading" while an NZB downloads, and stopping the
// first moves the second's rows up to the first two connection rows.
#include <QtTest>
#include <QtWidgets>

#include "FakePower.h"
#include "FakeSoundPlayer.h"
#include "FakeTaskbarProgress.h"
#include "InnTestbed.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbFiles.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "postprocess/EngineWorkers.h"
#include "servers/ui/ServersPanel.h"
#include "uicommon/MessageBoxSeam.h"

#include <memory>

// Runs the window in this process and follows its connection table from the first start button to
// the last stop. initTestCase() points the program at a temporary folder, posts a random payload
// and keeps its NZB path. The test method then links two views of the same connections: thread ids
// come from the download manager, and the panel says which row each id has. Those ids are
// collected while the servers start and are used again after the first stop to check that rows
// moved. Servers, configuration and manager are process-wide singletons, so the steps depend on
// their order.
class TestE2eServers : public QObject
{
    Q_OBJECT

    InnTestbed inn;
    QTemporaryDir work{QStringLiteral("/tmp/gw-e2e-servers-XXXXXX")};
    QString nzbPath;
    FakePower power;
    FakeTaskbarProgress taskbar;
    FakeSoundPlayer sound;
    std::unique_ptr<EngineWorkers> workers;

    // The caller gets the entry looked up in the store, not the local `s`, which ends with this
    // call. The test compares this pointer with the panel's and reads isActive through it.
    NntpServer* addServer(const QString& nick, quint32 connections)
    {
        NntpServer s;
        s.nickname = nick;
        s.serverAddress = QStringLiteral("127.0.0.1");
        s.serverPort = inn.port;
        s.serverNbConnections = connections;
        ServersConfiguration* store = ServersConfiguration::getInstance();
        return store->findLast(store->addServer(&s));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(inn.load(), qPrintable(inn.errorText));
        QVERIFY(work.isValid());
        QDir(work.path()).mkpath(QStringLiteral("program"));
        // Set before the first use of the configuration below, so that its folders are looked for
        // under the temporary folder.
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(work.filePath(QStringLiteral("program"))));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->loadConfiguration();
        QVERIFY(config->isLoaded());
        config->setAutoSmartDownload(false);
        config->setAutoPar2(false);
        config->setAutoUnrar(false);
        config->setAutoUnsplit(false);
        config->setSoundTestInternetConnection(false);
        config->setSocketTimeToReconnect(1);
        // No one is there to close a modal box, so its text goes to the test output and the run
        // continues. Questions are answered with no.
        MessageBoxSeam::setBoxHandler([](QWidget*, MessageBoxSeam::Kind, const QString&,
                                         const QString& text) { qWarning("box: %s", qPrintable(text)); });
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return false; });

        // Enough articles to keep five connections busy for a while.
        QByteArray data(1536 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same payload in each run.
        QRandomGenerator generator(4242);
        for (int i = 0; i < data.size(); ++i)
            data[i] = char(generator.generate() & 0xff);
        const QString path = work.filePath(QStringLiteral("servers-payload.bin"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), qint64(data.size()));
        // Closing flushes what QFile still buffers; the posting below needs the whole file on
        // disk.
        f.close();
        nzbPath = work.filePath(QStringLiteral("servers.nzb"));
        QVERIFY2(inn.post({path}, nzbPath, 32000, 4), qPrintable(inn.errorText));
        workers.reset(new EngineWorkers(DownloadNzbManager::getInstance()));
    }

    void cleanupTestCase() { workers.reset(); }

    void startDownloadStop()
    {
        NntpServer* a = addServer(QStringLiteral("INN-A"), 3);
        NntpServer* b = addServer(QStringLiteral("INN-B"), 2);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();

        MainWindowOptions options;
        // The fakes are members and therefore outlive the window, a local of this method.
        options.power = &power;
        options.taskbar = &taskbar;
        options.sound = &sound;
        MainWindow window(nullptr, options);
        window.resize(1100, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ServersPanel* panel = window.getServersPanel();
        QVERIFY(panel);
        auto* threads = window.findChild<QTableWidget*>(QStringLiteral("tableWidgetServerThreads"));
        QVERIFY(threads);
        // Rows the table has before any connection exists. Connection row i is table row reserved
        // + i, and all checks below count from there.
        const int reserved = threads->rowCount();

        QStringList downloading;
        // Records each matching status as it is set, since a short one could come and go between
        // two polls. Column 0 holds the server name and column 2 the status, joined as " INN-A " +
        // " Downloading ...", which is why the filters further down have two spaces in the middle.
        connect(threads, &QTableWidget::itemChanged, this, [&](QTableWidgetItem* item) {
            if (item->column() == 2 && item->text().startsWith(QLatin1String(" Downloading ")))
                downloading << threads->item(item->row(), 0)->text() + item->text();
        });

        QCOMPARE(panel->serverAtRow(0), a);
        panel->buttonAtRow(0)->click();
        // Read before the second button is clicked, so these three ids can only be the first
        // server's. After that click the manager lists five, and taking these away leaves the
        // second server's two.
        const QList<quint32> idsA = manager->runningThreadIds();
        QCOMPARE(idsA.size(), 3);
        panel->buttonAtRow(1)->click();
        QList<quint32> idsB = manager->runningThreadIds();
        for (quint32 id : idsA)
            idsB.removeAll(id);
        QCOMPARE(idsB.size(), 2);
        QCOMPARE(panel->connectionCount(), 5);
        QCOMPARE(threads->rowCount(), reserved + 5);
        // Rows follow the order of starting: 0 to 2 for the first server, 3 and 4 for the second.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(panel->connectionRow(idsA.at(i)), i);
        QCOMPARE(panel->connectionRow(idsB.at(0)), 3);
        QCOMPARE(panel->connectionRow(idsB.at(1)), 4);
        QVERIFY(a->isActive && b->isActive);

        // Slow enough to see the rows at work, and to take their picture.
        manager->setBandwidthLimit(384 * 1024);
        QString error;
        NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
        QVERIFY2(nzb, qPrintable(error));
        QTreeWidgetItem row;
        // This item belongs to no tree widget and lives on the stack, so the NZB has to be deleted
        // before the method returns normally, as the last line does.
        nzb->treeItem = &row;
        // Connected before the NZB is added, so that its end cannot be missed.
        QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
        manager->addNzbFiles(nzb, error);
        QVERIFY(error.isEmpty());

        auto rowsDownloading = [&] {
            int n = 0;
            for (int r = reserved; r < threads->rowCount(); ++r)
                n += threads->item(r, 2)->text().startsWith(QLatin1String(" Downloading ")) ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rowsDownloading() >= 2, 30000);
        // The speed column fills from the engine's per-thread figures.
        auto speedShown = [&] {
            for (int r = reserved; r < threads->rowCount(); ++r)
                if (threads->item(r, 1)->text().endsWith(QLatin1String("/s")))
                    return true;
            return false;
        };
        // The download may end before a speed is seen, so its end is accepted as well.
        QTRY_VERIFY_WITH_TIMEOUT(speedShown() || finished.count() > 0, 10000);
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (!out.isEmpty()) {
            QDir().mkpath(out);
            QVERIFY(window.grab().save(out + QStringLiteral("/page-servers-running.png")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        // Both servers took part, each row showing its own server's name.
        QVERIFY(!downloading.filter(QStringLiteral(" INN-A  Downloading ")).isEmpty());
        QVERIFY(!downloading.filter(QStringLiteral(" INN-B  Downloading ")).isEmpty());
        manager->setBandwidthLimit(0);

        // Stop the first: its rows go once its threads have ended, and the
        // second's rows become the first two connection rows.
        panel->buttonAtRow(0)->click();
        // The threads may still be ending or may be gone already: either the button is disabled
        // meanwhile or the server is inactive.
        QVERIFY(!panel->buttonAtRow(0)->isEnabled() || !a->isActive);
        QTRY_COMPARE_WITH_TIMEOUT(panel->connectionCount(), 2, 20000);
        // The second server's ids move from rows 3 and 4 to 0 and 1, while an id that has ended
        // gives -1.
        QCOMPARE(panel->connectionRow(idsB.at(0)), 0);
        QCOMPARE(panel->connectionRow(idsB.at(1)), 1);
        QCOMPARE(panel->connectionRow(idsA.at(0)), -1);
        QCOMPARE(threads->rowCount(), reserved + 2);
        QCOMPARE(threads->item(reserved, 0)->text(), QStringLiteral(" INN-B "));
        QCOMPARE(threads->item(reserved + 1, 0)->text(), QStringLiteral(" INN-B "));
        QVERIFY(!a->isActive);
        QVERIFY(b->isActive);
        QCOMPARE(panel->buttonAtRow(0)->text(), QStringLiteral("Start"));
        QVERIFY(panel->buttonAtRow(0)->isEnabled());
        QCOMPARE(manager->runningThreadIds().size(), 2);
        // A status of the second server lands in its new row.
        panel->slotThreadIdle(idsB.at(1));
        QCOMPARE(threads->item(reserved + 1, 2)->text(), QStringLiteral(" Idle"));

        panel->buttonAtRow(1)->click();
        QTRY_COMPARE_WITH_TIMEOUT(panel->connectionCount(), 0, 20000);
        QVERIFY(manager->runningThreadIds().isEmpty());
        QCOMPARE(threads->rowCount(), reserved);
        // The NZB is named by its tree item, while `row` still exists.
        manager->deleteNzbList({&row});
    }
};

QTEST_MAIN(TestE2eServers)
#include "tst_e2e_servers.moc"
