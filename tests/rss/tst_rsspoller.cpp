#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeHttpProxy.h"
#include "PeakMemory.h"
#include "RssFeedServer.h"
#include "RssFetchCases.h"
#include "RssOutsideLock.h"
#include "RssTestStore.h"
#include "TestCertificates.h"
#include "rss/RssFeedPoller.h"
#include "rss/ThreadRssInsertResults.h"
#include "search/NetworkAccessManager.h"

// The feed polling against real HTTP and HTTPS on loopback: what a reply
// gives (items, a new name, an error text), the redirections, the bounds,
// and which feed a tick fetches.
class TestRssPoller : public QObject
{
    Q_OBJECT

    QTemporaryDir certDir;
    TestCertificates certs;
    RssFeedServer server;

    struct Outcome
    {
        QStringList errors;
        int newItemSignals = 0;
        bool done = false;
    };

    // One tick of a fresh poller and the end of the fetch it started.
    static Outcome fetchOnce(RssFeedPoller& poller)
    {
        Outcome out;
        QSignalSpy errors(&poller, &RssFeedPoller::signalRssThreadError);
        QSignalSpy added(&poller, &RssFeedPoller::signalNewRssItems);
        QSignalSpy done(&poller, &RssFeedPoller::signalFetchDone);
        poller.pollTick();
        out.done = done.wait(60000) || !done.isEmpty();
        for (const QList<QVariant>& e : errors)
            out.errors << e.at(1).toString();
        out.newItemSignals = added.size();
        return out;
    }

    static QStringList storedTitles(int rssId)
    {
        DatabaseRss db;
        QStringList titles;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return titles;
        QSqlQuery q(db.database());
        q.exec(QString("select title from rssresults where rssid = %1 order by resultid").arg(rssId));
        while (q.next())
            titles << q.value(0).toString();
        return titles;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(certDir.isValid());
        QVERIFY2(certs.generate(certDir.path()), qPrintable(certs.errorText));
        QVERIFY(certs.trustCa());
        QVERIFY(server.start({certs.serverCertFile, certs.serverKeyFile, certs.untrustedCertFile,
                              certs.untrustedKeyFile}));
    }

    void fetchOutcomes_data() { addFetchOutcomeRows(server); }

    void fetchOutcomes()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        QFETCH(QStringList, stored);
        QFETCH(QString, name);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("...", url, 1);
        QVERIFY(feed);
        RssFeedPoller poller(t.store.get());
        const Outcome out = fetchOnce(poller);
        QVERIFY(out.done);
        if (error.isEmpty()) {
            QCOMPARE(out.errors, QStringList());
        } else {
            QCOMPARE(out.errors.size(), 1);
            if (error.startsWith('~'))
                QVERIFY2(out.errors.first().contains(error.mid(1), Qt::CaseInsensitive),
                         qPrintable(out.errors.first()));
            else
                QCOMPARE(out.errors.first(), error);
        }
        QCOMPARE(storedTitles(feed->id), stored);
        QCOMPARE(out.newItemSignals, stored.isEmpty() && name == "..." ? 0 : 1);
        QCOMPARE(feed->name, name);
        QCOMPARE(RssTestStore::value(QString("select name from rss where id = %1").arg(feed->id)).toString(),
                 name);
        // Every outcome marks the feed updated: it waits for its interval.
        QVERIFY(feed->lastTimeUpdated.secsTo(QDateTime::currentDateTime()) < 60);
    }

    // A new feed takes its channel's title while another program holds the
    // database's write lock: the name is written off the window, whose timer
    // goes on ticking, and the feed keeps "..." until the file took it; then
    // the name, the items and the new-items event follow, in that order.
    void renameWaitsForAnotherProgramsLock()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("...", server.http("/feed.xml"), 1);
        QVERIFY(feed);
        DatabaseManager::releaseAllConnections();
        RssFeedPoller poller(t.store.get());
        QSignalSpy added(&poller, &RssFeedPoller::signalNewRssItems);
        QSignalSpy done(&poller, &RssFeedPoller::signalFetchDone);
        RssOutsideLock lock;
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));
        bool held = true;
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, [&] {
            if (held)
                ++ticks;
        });
        timer.start();
        QCOMPARE(poller.pollTick(), -1);
        // A loopback fetch of three items is read in far fewer ticks; a
        // window waiting for the lock counts none until it is let go.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 100, 20000);
        QVERIFY(lock.holding());
        QCOMPARE(feed->name, QString("..."));
        QVERIFY(done.isEmpty());
        held = false;
        QVERIFY(lock.release());

        QVERIFY(done.wait(15000) || !done.isEmpty());
        QCOMPARE(feed->name, QString("Loopback Feed"));
        QCOMPARE(RssTestStore::value(QString("select name from rss where id = %1").arg(feed->id)).toString(),
                 QString("Loopback Feed"));
        QCOMPARE(storedTitles(feed->id), QStringList({"Item 0", "Item 1", "Item 2"}));
        QCOMPARE(added.size(), 1);
    }

    // A new feed's first fetch takes the channel's title only while the
    // feed still bears "...": a name the user gave (the Modify dialog) while
    // the fetch was under way stays, in the tree and in the file.
    void userNameOutlivesTheFirstFetch_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("newItemSignals");
        QTest::newRow("named by the user meanwhile") << "My feed"
                                                     << "My feed" << 1;
        QTest::newRow("left as added") << QString() << "Loopback Feed" << 1;
    }

    void userNameOutlivesTheFirstFetch()
    {
        QFETCH(QString, userName);
        QFETCH(QString, name);
        QFETCH(int, newItemSignals);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("...", server.http("/items?n=2"), 1);
        QVERIFY(feed);
        RssFeedPoller poller(t.store.get());
        QSignalSpy added(&poller, &RssFeedPoller::signalNewRssItems);
        QSignalSpy done(&poller, &RssFeedPoller::signalFetchDone);
        QCOMPARE(poller.pollTick(), -1);
        // The request is out; its answer waits for the event loop, while the
        // user's edit lands first.
        if (!userName.isEmpty()) {
            QObject window;
            QString refused = "not told";
            t.store->modifyRss(feed->id, userName, 1, &window, [&](const QString& e) { refused = e; });
            QVERIFY(t.store->waitForEdits(15000));
            QCOMPARE(refused, QString());
            QCOMPARE(feed->name, userName);
        }
        QVERIFY(done.wait(15000) || !done.isEmpty());
        QVERIFY(t.store->waitForEdits(15000));
        QCOMPARE(feed->name, name);
        QCOMPARE(RssTestStore::value(QString("select name from rss where id = %1").arg(feed->id)).toString(),
                 name);
        QCOMPARE(storedTitles(feed->id), QStringList({"Item 0", "Item 1"}));
        QCOMPARE(added.size(), newItemSignals);
    }

    // Given the program's network access, feeds go through the configured
    // proxy and its login, whatever the rest of the process uses.
    void feedsGoThroughTheProgramsProxy()
    {
        RssTestStore t;
        QVERIFY(t.make());
        FakeHttpProxy proxy;
        proxy.setCredentials("user", "secret");
        QVERIFY(proxy.listen());
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setProxyEnabled(true);
        config->setProxyAutoDetect(false);
        config->setProxyType(int(QNetworkProxy::HttpProxy));
        config->setProxyName(QStringLiteral("127.0.0.1"));
        config->setProxyPort(proxy.port());
        config->setProxyLogin(QStringLiteral("user"));
        config->setProxyPassword(QStringLiteral("secret"));
        NetworkAccessManager manager;
        // Nothing else in the process names a proxy.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        config->setProxyEnabled(false);

        RssFeed* feed = t.store->addRss("...", server.https("/feed.xml"), 1);
        QVERIFY(feed);
        RssFeedPoller poller(t.store.get());
        poller.setNetworkAccessManager(&manager);
        QCOMPARE(poller.networkAccessManager(), static_cast<QNetworkAccessManager*>(&manager));
        const Outcome out = fetchOnce(poller);
        QVERIFY(out.done);
        QCOMPARE(out.errors, QStringList());
        QCOMPARE(storedTitles(feed->id), QStringList({"Item 0", "Item 1", "Item 2"}));
        QCOMPARE(proxy.tunnels().size(), 1);
        QVERIFY2(proxy.tunnels().first().contains(QByteArray::number(server.httpsPort)),
                 proxy.tunnels().first().constData());
    }

    void refetchStoresNothingNew()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Named", server.http("/feed.xml"), 1);
        RssFeedPoller poller(t.store.get());
        QCOMPARE(fetchOnce(poller).newItemSignals, 1);
        // Not due again before its interval.
        QSignalSpy started(&poller, &RssFeedPoller::signalFetchDone);
        poller.pollTick();
        QVERIFY(!poller.isBusy());
        feed->lastTimeUpdated = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
        const Outcome again = fetchOnce(poller);
        QVERIFY(again.done);
        QCOMPARE(again.newItemSignals, 0);
        QCOMPARE(storedTitles(feed->id).size(), 3);
        // A feed with another name keeps it.
        QCOMPARE(feed->name, QString("Named"));
    }

    void firstDueFeedOnlyAndDeletedFeedsSkipped()
    {
        RssTestStore t;
        QVERIFY(t.make());
        // An interval of 0 would refetch the first feed at every tick.
        t.store->setRssPolling("0");
        RssFeed* a = t.store->addRss("a", server.http("/items?n=2&prefix=A"), 1);
        RssFeed* gone = t.store->addRss("gone", server.http("/items?n=2&prefix=Gone"), 1);
        RssFeed* b = t.store->addRss("b", server.http("/items?n=2&prefix=B"), 1);
        t.store->deleteRss(gone->id);
        RssFeedPoller poller(t.store.get());
        QSignalSpy added(&poller, &RssFeedPoller::signalNewRssItems);
        QVERIFY(fetchOnce(poller).done);
        QCOMPARE(storedTitles(a->id).size(), 2);
        QCOMPARE(storedTitles(b->id).size(), 0);
        QVERIFY(fetchOnce(poller).done);
        QCOMPARE(storedTitles(b->id).size(), 2);
        QCOMPARE(storedTitles(gone->id).size(), 0);
        QCOMPARE(added.size(), 2);
        // Nothing is due within the minute: the next check is asked for
        // when the first feed is due again.
        const int dueInMs = poller.pollTick();
        QVERIFY(!poller.isBusy());
        QVERIFY2(dueInMs > 50 * 1000 && dueInMs <= 60 * 1000, qPrintable(QString::number(dueInMs)));
    }

    void oversizedReplyIsAnError()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("big", server.http("/big?bytes=200000"), 1);
        RssFeedPoller poller(t.store.get());
        poller.maxReplyBytes = 100000;
        const Outcome out = fetchOnce(poller);
        QVERIFY(out.done);
        QCOMPARE(out.errors, QStringList({"The feed is larger than 100000 bytes"}));
        QVERIFY(storedTitles(feed->id).isEmpty());
    }

    // A feed sent packed (gzip) that unpacks to half a gigabyte: it is
    // never unpacked whole in memory, and ends as an error, nothing stored.
    void packedFeedStaysWithinItsBound()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("packed", server.http("/gzipbomb?mb=512"), 1);
        RssFeedPoller poller(t.store.get());
        poller.maxReplyBytes = 4 * 1024 * 1024;
        if (!PeakMemory::reset())
            QSKIP("the peak memory of the process cannot be reset here");
        const qint64 before = PeakMemory::kib();
        const Outcome out = fetchOnce(poller);
        const qint64 grown = PeakMemory::kib() - before;
        QVERIFY(out.done);
        QCOMPARE(out.errors.size(), 1);
        QVERIFY(storedTitles(feed->id).isEmpty());
        QVERIFY2(grown < 64 * 1024, qPrintable(QString("the peak memory grew by %1 KiB").arg(grown)));
    }

    void slowFeedEndsAtItsBound_data() { addSlowFeedRows(); }

    // A feed that sends a byte now and then is never silent long enough for
    // the transfer time-out: the whole fetch has its own bound. Each says
    // which bound it met.
    void slowFeedEndsAtItsBound()
    {
        QFETCH(QString, path);
        QFETCH(QString, error);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("slow", server.http(path), 1);
        RssFeedPoller poller(t.store.get());
        poller.transferTimeoutMs = 1000;
        poller.fetchTimeoutMs = 3000;
        QElapsedTimer clock;
        clock.start();
        const Outcome out = fetchOnce(poller);
        QVERIFY(out.done);
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(out.errors, QStringList({error}));
        QVERIFY(storedTitles(feed->id).isEmpty());
        QVERIFY(!poller.isBusy());
    }

    void itemsNotStoredMarkTheFeed_data() { addItemStoreFaultRows(); }

    // A fetched feed whose items cannot be stored (the file deleted while
    // the program runs, a full or refusing database) is marked with the
    // reason instead of ending as if all went well.
    void itemsNotStoredMarkTheFeed()
    {
        QFETCH(QString, fault);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", server.http("/feed.xml"), 1);
        QVERIFY(feed);
        QVERIFY(RssTestStore::breakItemStore(fault));
        RssFeedPoller poller(t.store.get());
        const Outcome out = fetchOnce(poller);
        QVERIFY(out.done);
        QCOMPARE(out.errors, QStringList({ThreadRssInsertResults::storeFailedText()}));
        QVERIFY(out.errors.first().contains(DatabaseManager::databasePath(DatabaseRss::fileName())));
        QCOMPARE(out.newItemSignals, 0);
        if (fault == "refused")
            QCOMPARE(storedTitles(feed->id), QStringList());
        // It waits for its interval like any failed fetch: the next tick
        // fetches nothing.
        QVERIFY(feed->lastTimeUpdated.secsTo(QDateTime::currentDateTime()) < 60);
        QVERIFY(poller.pollTick() > 0);
    }

    // The window closes at any moment of a big feed's fetch, reading or
    // storing: the poller goes without a crash or a hang, and the feed is
    // stored whole or not at all; a later poller stores it whole.
    void closedMidFetchStoresAllOrNothing()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("...", server.http("/items?n=50000&prefix=Big"), 1);
        QVERIFY(feed);
        const QString stored = QString("select count(*) from rssresults where rssid = %1").arg(feed->id);
        for (int delay : {0, 50, 150, 300, 600, 1000}) {
            feed->lastTimeUpdated = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
            {
                RssFeedPoller poller(t.store.get());
                QCOMPARE(poller.pollTick(), -1);
                QTest::qWait(delay);
            }
            const int count = RssTestStore::value(stored).toInt();
            QVERIFY2(count == 0 || count == 50000,
                     qPrintable(QString("%1 after %2 ms").arg(count).arg(delay)));
        }
        feed->lastTimeUpdated = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
        RssFeedPoller poller(t.store.get());
        const Outcome out = fetchOnce(poller);
        QVERIFY(out.done);
        QCOMPARE(out.errors, QStringList());
        QCOMPARE(RssTestStore::value(stored).toInt(), 50000);
        QCOMPARE(feed->name, QString("Loopback Feed"));
    }

    void threadsStopAndJoin()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeedPoller poller(t.store.get());
        poller.startRssThreads();
        QVERIFY(poller.commandThread()->isRunning());
        QElapsedTimer clock;
        clock.start();
        poller.stopRssThreads(2000);
        QVERIFY(!poller.commandThread()->isRunning());
        QVERIFY(clock.elapsed() < 1500);
        // Stopped: no more fetches.
        t.store->addRss("late", server.http("/feed.xml"), 1);
        poller.pollTick();
        QVERIFY(!poller.isBusy());
    }
};

QTEST_GUILESS_MAIN(TestRssPoller)
#include "tst_rsspoller.moc"
