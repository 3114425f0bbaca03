// An idle engine sleeps: fresh, after a job or paused, the manager's speed,
// byte, post-processing and feed timers and the connections wait until work
// (or play) comes, and work that comes later still gets its speed, its bytes
// and its end reported.
#include "FakeNntpServer.h"
#include "RowStandIn.h"
#include "ThreadWakeups.h"
#include "YencEncoder.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbFiles.h"
#include "engine/RssPolling.h"
#include "engine/ThreadNntp.h"
#include "postprocess/EngineWorkers.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Feeds polled by the manager's timer: none is due for an hour.
class FeedsNeverDue : public RssPolling
{
public:
    void startRssThreads() override {}
    int pollTick() override
    {
        ++ticks;
        return 3600 * 1000;
    }
    void stopRssThreads(int) override {}
    int ticks = 0;
};

// Posts a file of three articles to the fake server, writes its NZB and
// queues it.
bool queue(DownloadNzbManager* manager, FakeNntpServer& fake, const QTemporaryDir& work, const QString& name,
           QTreeWidgetItem* row)
{
    QByteArray data;
    quint32 seed = qHash(name);
    for (int i = 0; i < 3 * 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        data.append(char(seed >> 16));
    }
    const int parts = 3;
    const qint64 partSize = data.size() / parts;
    QByteArray segments;
    for (int p = 1; p <= parts; ++p) {
        const qint64 begin = (p - 1) * partSize + 1;
        const qint64 end = p == parts ? data.size() + 1 : p * partSize + 1;
        const QByteArray body = YencEncoder::multiPart(data, p, parts, begin, end, name + ".bin");
        const QByteArray id = (name + QStringLiteral(".%1@idle").arg(p)).toLatin1();
        fake.addArticle(id, body);
        segments += "<segment bytes=\"" + QByteArray::number(body.size()) + "\" number=\"" +
                    QByteArray::number(p) + "\">" + id + "</segment>\n";
    }
    const QString path = work.filePath(name + QStringLiteral(".nzb"));
    QFile nzbFile(path);
    if (!nzbFile.open(QIODevice::WriteOnly))
        return false;
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
                           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n"
                           "<file poster=\"p\" date=\"1\" subject=\"" +
                           name.toLatin1() + " &quot;" + name.toLatin1() +
                           ".bin&quot; yEnc (1/3)\">\n"
                           "<groups><group>alt.binaries.test</group></groups>\n<segments>\n" +
                           segments + "</segments>\n</file>\n</nzb>\n";
    if (nzbFile.write(xml) != xml.size() || !nzbFile.flush())
        return false;
    nzbFile.close();
    QString error;
    NzbFiles* nzb = manager->createNzbFiles(path, error, QString(), QString());
    if (!nzb)
        return false;
    nzb->treeItem = row;
    manager->addNzbFiles(nzb, error);
    return error.isEmpty();
}

}  // namespace

class TestEngineIdle : public QObject
{
    Q_OBJECT

    QTemporaryDir work;
    FakeNntpServer fake;
    std::unique_ptr<EngineWorkers> workers;
    FeedsNeverDue feeds;
    int queued = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(work.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", work.filePath(QStringLiteral("program")).toUtf8());
        QVERIFY(fake.listen());
        // Quick speed samples: the connections' samplers fall asleep soon.
        ThreadNntp::setSpeedSampleInterval(100);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        workers.reset(new EngineWorkers(manager));
        manager->setRssPolling(&feeds);
        manager->cacheFolder = work.filePath(QStringLiteral("cache"));
        manager->downloadFolder = work.filePath(QStringLiteral("download"));
        manager->destinationFolder = work.filePath(QStringLiteral("destination"));
        manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = false;
        manager->start(QThread::InheritPriority);
        // The first feed tick comes and says no feed is due for an hour.
        QTRY_VERIFY_WITH_TIMEOUT(feeds.ticks > 0, 10000);
    }

    void cleanupTestCase()
    {
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        manager->shutdown();
        manager->setRssPolling(nullptr);
        ThreadNntp::setSpeedSampleInterval(1000);
    }

    // A feed added or the interval set wakes the feed tick, which otherwise
    // sleeps until the next feed is due; it then sleeps again.
    void wokenFeedTickComesAtItsPace()
    {
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        const int before = feeds.ticks;
        QTest::qWait(2 * manager->rssTickMs);
        QCOMPARE(feeds.ticks, before);
        manager->wakeRssTick();
        QTRY_COMPARE_WITH_TIMEOUT(feeds.ticks, before + 1, 3 * manager->rssTickMs);
        QTest::qWait(2 * manager->rssTickMs);
        QCOMPARE(feeds.ticks, before + 1);
    }

    // With nothing queued, nothing being post-processed and no feed due, the
    // manager, its workers and the connections sleep: neither the speed and
    // byte counting, the post-processing and feed ticks nor a paused
    // connection wake them. Work that comes later still gets its speed, its
    // bytes and its end reported.
    void idleEngineDoesNotWake_data()
    {
        QTest::addColumn<bool>("job");
        QTest::addColumn<bool>("paused");
        QTest::newRow("fresh start") << false << false;
        QTest::newRow("after a finished job") << true << false;
        QTest::newRow("paused from the start") << false << true;
        QTest::newRow("paused after a job") << true << true;
    }
    void idleEngineDoesNotWake()
    {
        QFETCH(bool, job);
        QFETCH(bool, paused);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        NntpServer server;
        server.id = 1;
        server.nickname = QStringLiteral("idle");
        server.serverAddress = QStringLiteral("127.0.0.1");
        server.serverPort = fake.port();
        server.serverNbConnections = 2;
        // The threads stop before their NZBs go.
        QList<QTreeWidgetItem*> rows;
        auto dropRows = qScopeGuard([&]() {
            manager->deleteNzbList(rows);
            qDeleteAll(rows);
        });
        QSignalSpy pausedReports(manager, &DownloadNzbManager::signalPaused);
        const QList<quint32> ids = manager->startServer(&server, paused && !job);
        QCOMPARE(ids.size(), 2);
        auto stop = qScopeGuard([&]() {
            manager->setAllThreadsPaused(false);
            manager->slotStopThreads(ids, 0);
            QTRY_VERIFY_WITH_TIMEOUT(manager->runningThreadIds().isEmpty(), 10000);
        });

        QSignalSpy finished(manager, &DownloadNzbManager::signalNzbFinished);
        QSignalSpy bytes(manager, &DownloadNzbManager::signalNewBytesDownloaded);
        if (job) {
            rows << new QTreeWidgetItem;
            QVERIFY(queue(manager, fake, work, QStringLiteral("job%1").arg(++queued), rows.last()));
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
            if (paused)
                manager->setAllThreadsPaused(true);
        }
        // Settled: the speed back at zero, the samplers asleep, each timer
        // past the tick that found nothing to do, a connection paused after
        // work disconnected.
        QTRY_COMPARE_WITH_TIMEOUT(manager->getTotalSpeed(), quint64(0), 10000);
        if (paused)
            QTRY_VERIFY_WITH_TIMEOUT(pausedReports.count() >= ids.size(), 5000);
        QThread::msleep(3000);

        QCoreApplication::processEvents();
        const int ticks = feeds.ticks;
        const qint64 bytesReports = bytes.count();
        const int pausedBefore = pausedReports.count();
        const ThreadWakeups::Snapshot before = ThreadWakeups::Snapshot::ofOtherThreads();
        QThread::msleep(3000);
        QString busiest;
        const qint64 woken = ThreadWakeups::Snapshot::ofOtherThreads().since(before, &busiest);
        // Ticking timers woke the manager's thread five times in these three
        // seconds; a paused connection passed every half second.
        QVERIFY2(woken <= 2, qPrintable(QStringLiteral("%1 wake-ups in 3 s: %2").arg(woken).arg(busiest)));
        QCOMPARE(bytes.count(), bytesReports);
        QCoreApplication::processEvents();
        QCOMPARE(pausedReports.count(), pausedBefore);
        // Connections with nothing to fetch hold no article memory.
        for (quint32 id : ids)
            QCOMPARE(manager->threadArticleBufferBytes(id), 0);

        // Work arriving (after play) wakes every count at once: its bytes,
        // its speed and its end are reported.
        if (paused)
            manager->setAllThreadsPaused(false);
        rows << new QTreeWidgetItem;
        QVERIFY(queue(manager, fake, work, QStringLiteral("job%1").arg(++queued), rows.last()));
        // The speed shows as soon as a connection's sample has it, not at
        // the next tick of a sleeping timer.
        QTRY_VERIFY_WITH_TIMEOUT(manager->getTotalSpeed() > 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), job ? 2 : 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(bytes.count() > bytesReports, 5000);
        QCOMPARE(feeds.ticks, ticks);
    }
};

QTEST_GUILESS_MAIN(TestEngineIdle)
#include "tst_engineidle.moc"
