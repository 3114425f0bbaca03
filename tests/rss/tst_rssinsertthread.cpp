#include <QSignalSpy>
#include <QSqlDatabase>
#include <QtTest>

#include "RssOutsideLock.h"
#include "RssTestStore.h"
#include "rss/ThreadRssInsertResults.h"

// The insertion thread on a real database file: feeds stored in the order
// handed over on one connection kept open between them, a file made anew
// under the same name, and a stop that drops what waits.
class TestRssInsertThread : public QObject
{
    Q_OBJECT

    static QList<RssResult*> feed(int rssId, const QString& prefix, int count)
    {
        QList<RssResult*> items;
        for (int i = 0; i < count; ++i)
            items << makeItem(rssId, QString("%1 %2").arg(prefix).arg(i),
                              QString("%1-%2").arg(prefix).arg(i));
        return items;
    }

    static QStringList threadConnections()
    {
        QStringList names = QSqlDatabase::connectionNames();
        const QString own = [] {
            DatabaseRss db;
            db.openDatabase(DatabaseRss::fileName());
            return db.database().connectionName();
        }();
        names.removeAll(own);
        return names;
    }

private slots:
    void feedsStoredInOrderOnOneConnection()
    {
        RssTestStore t;
        QVERIFY(t.make());
        const int rssId = t.store->addRss("feed", "http://127.0.0.1/f", 1)->id;
        ThreadRssInsertResults thread;
        QSignalSpy stored(&thread, &ThreadRssInsertResults::signalResultsInserted);
        // Handed over back to back; the second feed repeats the first, so it
        // stores nothing new.
        thread.insert(feed(rssId, "a", 300), false);
        thread.insert(feed(rssId, "a", 300), true);
        thread.insert(feed(rssId, "b", 200), false);
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 3, 30000);
        QCOMPARE(stored.at(0), QVariantList({true, false}));
        QCOMPARE(stored.at(1), QVariantList({false, true}));
        QCOMPARE(stored.at(2), QVariantList({true, false}));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 500);
        QCOMPARE(RssTestStore::value("select min(resultid) from rssresults where title like 'b %'")
                         .toLongLong(),
                 RssTestStore::value("select max(resultid) from rssresults where title like 'a %'")
                                 .toLongLong() +
                         1);

        // The thread's connection outlives each feed: the same one stores the next.
        const QStringList during = threadConnections();
        QCOMPARE(during.size(), 1);
        thread.insert(feed(rssId, "c", 10), false);
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 4, 30000);
        QCOMPARE(threadConnections(), during);
        QVERIFY(thread.isRunning());

        // Stopped: joined, its connection released.
        thread.stop();
        QVERIFY(thread.wait(5000));
        QCOMPARE(threadConnections(), QStringList());
    }

    // A database deleted and made again under the same name between two
    // feeds: the later feed lands in the new file, not in the deleted one
    // the open connection still points to.
    void fileMadeAnewGetsTheLaterFeed()
    {
        RssTestStore t;
        QVERIFY(t.make());
        const int rssId = t.store->addRss("feed", "http://127.0.0.1/f", 1)->id;
        ThreadRssInsertResults thread;
        QSignalSpy stored(&thread, &ThreadRssInsertResults::signalResultsInserted);
        thread.insert(feed(rssId, "old", 5), false);
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 1, 30000);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 5);

        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QVERIFY(db.deleteDatabase(DatabaseRss::fileName()));
        }
        t.store->initRssDatabase();
        QVERIFY(QFile::exists(DatabaseManager::databasePath(DatabaseRss::fileName())));
        const int newId = t.store->addRss("again", "http://127.0.0.1/g", 1)->id;

        thread.insert(feed(newId, "new", 7), false);
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 2, 30000);
        QCOMPARE(stored.at(1).at(0).toBool(), true);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title like 'new %'").toInt(), 7);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title like 'old %'").toInt(), 0);
    }

    // The program closes while another program holds the database's write
    // lock: the feed being stored is given up (told as not stored) and the
    // thread ends, instead of keeping the closed program alive until the
    // other program lets go.
    void stopEndsWhileAnotherProgramHoldsTheFile()
    {
        RssTestStore t;
        QVERIFY(t.make());
        const int rssId = t.store->addRss("feed", "http://127.0.0.1/f", 1)->id;
        RssOutsideLock lock;
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));
        ThreadRssInsertResults thread;
        QSignalSpy stored(&thread, &ThreadRssInsertResults::signalResultsInserted);
        QSignalSpy failed(&thread, &ThreadRssInsertResults::signalStoreFailed);
        thread.insert(feed(rssId, "held", 5), false);
        // The thread has opened the file for the feed: it stores it next.
        QTRY_COMPARE_WITH_TIMEOUT(threadConnections().size(), 1, 5000);
        QElapsedTimer clock;
        clock.start();
        thread.stop();
        if (!thread.wait(4000)) {
            lock.release();
            thread.wait();
            QFAIL(qPrintable(QString("the thread still ran %1 ms after the stop").arg(clock.elapsed())));
        }
        QVERIFY(lock.holding());
        QVERIFY(lock.release());
        QCOMPARE(failed.size(), 1);
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.at(0), QVariantList({false, false}));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 0);
    }

    void stopDropsWaitingFeedsAndStartsAgain()
    {
        RssTestStore t;
        QVERIFY(t.make());
        const int rssId = t.store->addRss("feed", "http://127.0.0.1/f", 1)->id;
        ThreadRssInsertResults thread;
        QSignalSpy stored(&thread, &ThreadRssInsertResults::signalResultsInserted);
        // Made first and handed over together, so they wait when the stop
        // is asked for, however fast the storing is.
        const int feeds = 40;
        QList<QList<RssResult*>> waiting;
        for (int f = 0; f < feeds; ++f)
            waiting << feed(rssId, QString("f%1").arg(f), 500);
        for (const QList<RssResult*>& results : qAsConst(waiting))
            thread.insert(results, false);
        thread.stop();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(thread.wait(10000));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCoreApplication::processEvents();
        const int storedBefore = stored.size();
        QVERIFY2(storedBefore < feeds, qPrintable(QString::number(storedBefore)));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), storedBefore * 500);

        // Handed a feed again, it runs again.
        thread.insert(feed(rssId, "later", 3), false);
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), storedBefore + 1, 30000);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title like 'later %'").toInt(),
                 3);
    }
};

QTEST_GUILESS_MAIN(TestRssInsertThread)
#include "tst_rssinsertthread.moc"
