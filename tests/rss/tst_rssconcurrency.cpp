/*
 * Runs three writers against one database file: an insert thread storing twelve feeds one after
 * another, a command thread working through marks and pages, and the test's own thread editing
 * folders and settings. The insert chain and the page hand-over are driven by signals handled in
 * the test thread, so they move on only while its event loop runs, in the processEvents calls and
 * the timed waits. Row counts are compared after the queue has drained and the command thread has
 * stopped.
 */
#include <QSignalSpy>
#include <QtTest>

#include "RssTestStore.h"
#include "rss/ThreadCommandRss.h"
#include "rss/ThreadRssInsertResults.h"

// The GUI thread's edits, the command thread's pages and marks and the
// insertion of big feeds on one database file at the same time: every write
// lands (nothing lost to "database is locked"), every page arrives.
class TestRssConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void threeThreadsOnOneFile()
    {
        RssTestStore t;
        QVERIFY(t.make());
        const int feeds = 12;
        const int perFeed = 500;
        QList<int> feedIds;
        for (int i = 0; i < feeds; ++i)
            feedIds << t.store->addRss(QString("feed %1").arg(i), QString("http://127.0.0.1/%1").arg(i), 1)
                               ->id;
        // Items the marks go to, stored before the storm.
        {
            QList<RssResult*> items;
            for (int i = 0; i < 400; ++i)
                items << makeItem(feedIds.first(), QString("mark %1").arg(i), QString::number(i));
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QVERIFY(db.insertRssResults(items));
            qDeleteAll(items);
        }
        // The ids are read back from the table because the marks address rows by resultid.
        QList<quint64> markIds;
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QSqlQuery q(db.database());
            QVERIFY(q.exec("select resultid from rssresults order by resultid"));
            while (q.next())
                markIds << q.value(0).toULongLong();
        }
        QCOMPARE(markIds.size(), 400);

        ThreadCommandRss commands;
        int pages = 0;
        // The signal comes from the command thread, so with this as context the lambda runs in the
        // test thread. Pages have to be taken here: the command thread holds back the next command
        // until then, and the queue would not drain.
        connect(&commands, &ThreadCommandRss::signalRssResultsAvailable, this, [&]() {
            quint64 total = 0;
            bool several = false;
            QList<RssResult*>* page = commands.takeResults(&total, &several);
            if (page) {
                ++pages;
                qDeleteAll(*page);
                delete page;
            }
        });
        commands.start();

        ThreadRssInsertResults insert;
        int feedIndex = 0;
        int insertedRuns = 0;
        // Every batch reuses the guids b0 to b499, so the expected 12 * 500 = 6000 rows need equal
        // guids in different feeds to be stored separately.
        auto startNext = [&]() {
            QList<RssResult*> items;
            for (int i = 0; i < perFeed; ++i)
                items << makeItem(feedIds.at(feedIndex), QString("big %1").arg(i), QString("b%1").arg(i));
            insert.insert(items, false);
        };
        // Queued, so the next batch starts from the event loop and not inside the emission. A
        // failed batch still moves the chain on, and insertedRuns then falls short of feeds.
        connect(
                &insert, &ThreadRssInsertResults::signalResultsInserted, this,
                [&](bool inserted) {
                    if (inserted)
                        ++insertedRuns;
                    if (++feedIndex < feeds)
                        startNext();
                },
                Qt::QueuedConnection);
        startNext();

        // Meanwhile: marks (each its own command), pages, and the GUI
        // thread's own edits of the tree and settings.
        int guiEdits = 0;
        // 400 ids give 400 read marks, 200 favourites (even i) and 40 page commands, alternately
        // FolderPage and Search.
        for (int i = 0; i < markIds.size(); ++i) {
            RssCommand read;
            read.kind = SetRead;
            read.resultIds = {markIds.at(i)};
            read.value = true;
            commands.addCommand(read);
            if (i % 2 == 0) {
                RssCommand fav;
                fav.kind = SetFavourite;
                fav.resultIds = {markIds.at(i)};
                fav.value = true;
                commands.addCommand(fav);
            }
            if (i % 10 == 0) {
                RssCommand page;
                page.kind = i % 20 == 0 ? FolderPage : Search;
                page.folderId = 1;
                page.text = "big";
                page.rowCount = 1000;
                commands.addCommand(page);
                RssFolder* folder = t.store->addRssFolder(QString("gui %1").arg(i));
                QVERIFY(folder);
                t.store->renameRssFolder(folder->id, QString("gui renamed %1").arg(i));
                t.store->setRssPolling(QString::number(15 + i));
                guiEdits += 1;
            }
            if (i % 50 == 0)
                QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(feedIndex >= feeds, 120000);
        // An empty queue is not enough: the last page may still be waiting in results for the
        // lambda to take it.
        QTRY_VERIFY_WITH_TIMEOUT(commands.queuedCommands().isEmpty() && !commands.results.load(), 60000);
        QVERIFY(commands.stopAndWait(5000));

        QCOMPARE(insertedRuns, feeds);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title like 'big %'").toInt(),
                 feeds * perFeed);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title like 'mark %' and read = 1")
                         .toInt(),
                 400);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where favourite = 1").toInt(), 200);
        QCOMPARE(RssTestStore::value("select count(*) from folders where name like 'gui renamed %'").toInt(),
                 guiEdits);
        // The last i below 400 that divides by 10 is 390, so the setting must end at 405.
        QCOMPARE(RssTestStore::value("select value from config where key = 'polling'").toString(),
                 QString::number(15 + 390));
        QVERIFY(pages > 0);
    }
};

QTEST_GUILESS_MAIN(TestRssConcurrency)
#include "tst_rssconcurrency.moc"
