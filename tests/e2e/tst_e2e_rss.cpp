#include <QtTest>

#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>

#include "ProgramRun.h"
#include "RssFeedServer.h"
#include "app/AppConfiguration.h"
#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssStore.h"

// The real program polls a feed served on loopback: its items reach the
// RSS database and the page's tree, and a restart keeps them without
// storing them twice when the feed is fetched again.
class TestE2eRss : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-rss-XXXXXX")};
    ProgramRun run;
    RssFeedServer server;
    int feedId = 0;

    // A number from the database, read on this process's own connection.
    static int count(const QString& sql)
    {
        DatabaseRss db;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return -1;
        QSqlQuery q(db.database());
        return q.exec(sql) && q.next() ? q.value(0).toInt() : -1;
    }

    // Titles stored for the feed, read on this process's own connection
    // while the program may be writing.
    QStringList storedTitles() const
    {
        DatabaseRss db;
        QStringList titles;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return titles;
        QSqlQuery q(db.database());
        q.prepare(QStringLiteral("select title from rssresults where rssid = :id order by resultid"));
        q.bindValue(QStringLiteral(":id"), feedId);
        if (!q.exec())
            return titles;
        while (q.next())
            titles << q.value(0).toString();
        return titles;
    }

    QString storedName() const
    {
        DatabaseRss db;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return QString();
        QSqlQuery q(db.database());
        q.prepare(QStringLiteral("select name from rss where id = :id"));
        q.bindValue(QStringLiteral(":id"), feedId);
        return q.exec() && q.next() ? q.value(0).toString() : QString();
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        QVERIFY(server.start());
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoNotificationsEnabled(false);
        QVERIFY(config->saveConfiguration());

        // The feed as the page's add command leaves it: the placeholder
        // name, in the default folder, due at once. Written by the
        // program's own store into the program's data folder.
        QVERIFY(QDir().mkpath(run.dataDir()));
        DatabaseManager::setDataFolder(run.dataDir());
        {
            RssStore store(config);
            store.initRssDatabase();
            RssFeed* feed = store.addRss(QStringLiteral("..."), server.http(QStringLiteral("/feed.xml")), 1);
            QVERIFY(feed);
            feedId = feed->id;
            qDeleteAll(config->getRssFolders());
            config->getRssFolders().clear();
        }
        DatabaseManager::releaseAllConnections();
    }

    void cleanupTestCase() { run.stop(); }

    void polledItemsReachDatabaseAndPage()
    {
        QVERIFY(run.start({}));
        const QStringList items = {"Item 0", "Item 1", "Item 2"};
        QTRY_COMPARE_WITH_TIMEOUT(storedTitles(), items, 60000);
        QCOMPARE(storedName(), QStringLiteral("Loopback Feed"));
        // The feed's row in the tree: its channel title and three unread.
        QTRY_VERIFY_WITH_TIMEOUT(run.log().contains(QStringLiteral("New RSS items: Loopback Feed (3)")),
                                 20000);
        // The server writes its request line after the reply: the items can
        // be stored before it is read.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().count(QStringLiteral("/feed.xml")), 1, 10000);
        QVERIFY(run.terminate(30000));
        DatabaseManager::releaseAllConnections();
    }

    void restartKeepsItemsOnce()
    {
        const int before = run.log().count(QStringLiteral("New RSS items:"));
        QVERIFY(run.start({}));
        // Poll times live in memory: after a start the feed is fetched again,
        // and its items are already stored.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().count(QStringLiteral("/feed.xml")), 2, 60000);
        QTest::qWait(3000);
        QCOMPARE(storedTitles(), QStringList({"Item 0", "Item 1", "Item 2"}));
        QCOMPARE(storedName(), QStringLiteral("Loopback Feed"));
        QVERIFY(run.terminate(30000));
        QCOMPARE(run.log().count(QStringLiteral("New RSS items:")), before);
    }

    // The program killed while it stores a big feed: the next start shows
    // all of the feed's items or none, never a part as if complete, and
    // then stores them all, once.
    void killedWhileStoringKeepsAllOrNothing()
    {
        DatabaseManager::releaseAllConnections();
        int bigId = 0;
        {
            AppConfiguration* config = AppConfiguration::getInstance();
            RssStore store(config);
            store.initRssDatabase();
            RssFeed* feed = store.addRss(QStringLiteral("Big"),
                                         server.http(QStringLiteral("/items?n=60000&prefix=Big")), 1);
            QVERIFY(feed);
            bigId = feed->id;
            qDeleteAll(config->getRssFolders());
            config->getRssFolders().clear();
        }
        DatabaseManager::releaseAllConnections();
        const QString stored = QStringLiteral("select count(*) from rssresults where rssid = %1").arg(bigId);
        QVERIFY(run.start({}));
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().count(QStringLiteral("/items?n=60000&prefix=Big")) == 1,
                                 60000);
        // Into the reading or the storing of the feed, whichever it is at.
        QTest::qWait(400);
        run.stop();
        const int afterKill = count(stored);
        qInfo("items stored at the kill: %d", afterKill);
        QVERIFY2(afterKill == 0 || afterKill == 60000, qPrintable(QString::number(afterKill)));
        DatabaseManager::releaseAllConnections();

        QVERIFY(run.start({}));
        // Fetched again after the start (poll times live in memory), and
        // whatever the kill left, stored whole and once.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().count(QStringLiteral("/items?n=60000&prefix=Big")) == 2,
                                 60000);
        QTRY_COMPARE_WITH_TIMEOUT(count(stored), 60000, 60000);
        QCOMPARE(count(QStringLiteral("select count(distinct guid) from rssresults where rssid = %1")
                               .arg(bigId)),
                 60000);
        QCOMPARE(count(QStringLiteral("select count(*) from rss where id = %1 and name = 'Big'").arg(bigId)),
                 1);
        QVERIFY(run.terminate(30000));
        DatabaseManager::releaseAllConnections();
    }
};

QTEST_GUILESS_MAIN(TestE2eRss)
#include "tst_e2e_rss.moc"
