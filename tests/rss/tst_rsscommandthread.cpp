#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include "RssOutsideLock.h"
#include "RssTestStore.h"
#include "ThreadWakeups.h"
#include "rss/ThreadCommandRss.h"

// The command thread: which queued commands run, the page hand-over, and the
// marks written to the real database.
class TestRssCommandThread : public QObject
{
    Q_OBJECT

private:
    static RssCommand command(int kind, const QString& text = QString())
    {
        RssCommand c;
        c.kind = kind;
        c.text = text;
        c.firstRow = 0;
        c.rowCount = 100;
        return c;
    }

    // The spy records in the emitting thread: the signal may come before the wait.
    static bool arrived(QSignalSpy& spy) { return !spy.isEmpty() || spy.wait(5000) || !spy.isEmpty(); }

    static QList<RssResult*>* takePage(ThreadCommandRss& thread, QSignalSpy& spy, quint64* total,
                                       bool* several)
    {
        if (!arrived(spy))
            return nullptr;
        spy.takeFirst();
        return thread.takeResults(total, several);
    }

private slots:
    void queueRule_data()
    {
        QTest::addColumn<QList<int>>("queued");
        QTest::addColumn<QList<int>>("run");
        QTest::newRow("pages collapse")
                << QList<int>{FeedPage, FolderPage, FavouritesPage} << QList<int>{FavouritesPage};
        QTest::newRow("read first") << QList<int>{SetRead, FeedPage, FolderPage}
                                    << QList<int>{SetRead, FolderPage};
        QTest::newRow("read between")
                << QList<int>{FeedPage, SetRead, FolderPage} << QList<int>{FeedPage, SetRead, FolderPage};
        // A favourite mark is the user's write: it is never dropped.
        QTest::newRow("favourite kept")
                << QList<int>{SetFavourite, FeedPage} << QList<int>{SetFavourite, FeedPage};
        QTest::newRow("favourites in a row") << QList<int>{SetFavourite, SetFavourite, Search}
                                             << QList<int>{SetFavourite, SetFavourite, Search};
        QTest::newRow("page then mark") << QList<int>{Search, FeedPage, SetFavourite, Search, FolderPage}
                                        << QList<int>{FeedPage, SetFavourite, FolderPage};
    }

    void queueRule()
    {
        QFETCH(QList<int>, queued);
        QFETCH(QList<int>, run);
        QList<RssCommand> queue;
        for (int kind : queued)
            queue << command(kind);
        QList<int> ran;
        RssCommand next;
        while (ThreadCommandRss::takeNext(&queue, &next))
            ran << next.kind;
        QCOMPARE(ran, run);
    }

    void pagesAndMarksOnTheDatabase()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("f", "http://127.0.0.1/f", 1);
        const QList<quint64> ids = storeItems(feed->id, 5, QDateTime::currentDateTime().addSecs(-50));
        QCOMPARE(ids.size(), 5);
        const quint64 i3 = ids.at(3);

        ThreadCommandRss thread;
        QSignalSpy spy(&thread, &ThreadCommandRss::signalRssResultsAvailable);
        thread.start();
        RssCommand read = command(SetRead);
        read.resultIds = {i3};
        read.value = true;
        thread.addCommand(read);
        RssCommand page = command(FeedPage, "f >>");
        page.rssId = feed->id;
        page.onlyUnread = true;
        page.recentFirst = true;
        thread.addCommand(page);
        quint64 total = 0;
        bool several = true;
        QList<RssResult*>* list = takePage(thread, spy, &total, &several);
        QVERIFY(list);
        QStringList titles;
        for (RssResult* r : *list)
            titles << r->title;
        QCOMPARE(titles, QStringList({"I4", "I2", "I1", "I0"}));
        QCOMPARE(total, quint64(4));
        QVERIFY(!several);
        qDeleteAll(*list);
        delete list;

        // The next command waits for the page to be taken.
        RssCommand folder = command(FolderPage, "Default folder");
        folder.folderId = 1;
        thread.addCommand(folder);
        QVERIFY(arrived(spy));
        spy.clear();
        RssCommand fav = command(SetFavourite);
        fav.resultIds = {i3};
        fav.value = true;
        thread.addCommand(fav);
        QTest::qWait(150);
        QCOMPARE(RssTestStore::value("select favourite from rssresults where title = 'I3'").toInt(), 0);
        list = thread.takeResults(&total, &several);
        QVERIFY(list);
        QCOMPARE(list->size(), 5);
        QVERIFY(several);
        qDeleteAll(*list);
        delete list;
        QTRY_COMPARE_WITH_TIMEOUT(
                RssTestStore::value("select favourite from rssresults where title = 'I3'").toInt(), 1, 5000);
        QCOMPARE(RssTestStore::value("select read from rssresults where title = 'I3'").toInt(), 1);

        // An empty page is still announced.
        RssCommand search = command(Search, "nothing like this");
        thread.addCommand(search);
        list = takePage(thread, spy, &total, &several);
        QVERIFY(list);
        QVERIFY(list->isEmpty());
        QCOMPARE(total, quint64(0));
        delete list;

        // A page nobody takes does not keep the thread from stopping.
        thread.addCommand(folder);
        QVERIFY(arrived(spy));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(thread.stopAndWait(2000));
        QVERIFY(clock.elapsed() < 1000);
    }

    // The program closes right after the user marked items: the marks still
    // in the queue are written, so a restart shows them; pages are not read.
    // The thread is held in the hand-over of a page nobody takes, so the
    // marks are surely still queued when the stop comes.
    void marksQueuedAtCloseAreWritten()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("f", "http://127.0.0.1/f", 1);
        const QList<quint64> ids = storeItems(feed->id, 3);
        QCOMPARE(ids.size(), 3);
        const quint64 i0 = ids.at(0);
        const quint64 i1 = ids.at(1);

        ThreadCommandRss thread;
        QSignalSpy spy(&thread, &ThreadCommandRss::signalRssResultsAvailable);
        RssCommand page = command(FeedPage, "f >>");
        page.rssId = feed->id;
        thread.start();
        thread.addCommand(page);
        QVERIFY(arrived(spy));
        spy.clear();
        RssCommand read = command(SetRead);
        read.resultIds = {i0, i1};
        read.value = true;
        thread.addCommand(read);
        RssCommand fav = command(SetFavourite);
        fav.resultIds = {i1};
        fav.value = true;
        thread.addCommand(fav);
        thread.addCommand(page);
        QVERIFY(thread.stopAndWait(5000));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where read = 1").toInt(), 2);
        QCOMPARE(RssTestStore::value("select favourite from rssresults where title = 'I1'").toInt(), 1);
        QCOMPARE(spy.size(), 0);
    }

    // The program closes while another program holds the database's write
    // lock: the mark kept waiting gives up once the stop's wait is over, the
    // marks still queued do not wait at all, and the thread ends instead of
    // outliving the close. Each mark is told as refused, none is written.
    void stopEndsWhileAnotherProgramHoldsTheFile()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("f", "http://127.0.0.1/f", 1);
        const QList<quint64> ids = storeItems(feed->id, 2);
        QCOMPARE(ids.size(), 2);
        const quint64 i0 = ids.at(0);
        const quint64 i1 = ids.at(1);
        RssOutsideLock lock;
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));

        ThreadCommandRss thread;
        QSignalSpy refused(&thread, &ThreadCommandRss::signalRssMarkRefused);
        thread.start();
        RssCommand read = command(SetRead);
        read.resultIds = {i0, i1};
        read.value = true;
        thread.addCommand(read);
        RssCommand fav = command(SetFavourite);
        fav.resultIds = {i1};
        fav.value = true;
        thread.addCommand(fav);
        // The read mark is taken and waits for the lock; the favourite waits
        // in the queue behind it.
        QTRY_COMPARE_WITH_TIMEOUT(thread.queuedCommands().size(), 1, 5000);
        QElapsedTimer clock;
        clock.start();
        thread.stopAndWait(500);
        if (!thread.wait(4000)) {
            // Let it go, so the thread ends before it is destroyed.
            lock.release();
            thread.wait();
            QFAIL(qPrintable(QString("the thread still ran %1 ms after the stop").arg(clock.elapsed())));
        }
        QVERIFY(lock.holding());
        QVERIFY(lock.release());
        QCOMPARE(refused.size(), 2);
        QCOMPARE(refused.at(0).at(0).toInt(), int(SetRead));
        QCOMPARE(refused.at(1).at(0).toInt(), int(SetFavourite));
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where read = 1 or favourite = 1").toInt(),
                 0);
    }

    // The thread object goes (the program's end) while a mark waits for
    // another program's lock: it is joined once the mark gives up, never
    // destroyed while it runs (which aborts the program).
    void destroyedWhileAnotherProgramHoldsTheFile()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("f", "http://127.0.0.1/f", 1);
        QCOMPARE(storeItems(feed->id, 1).size(), 1);
        RssOutsideLock lock;
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));
        auto* thread = new ThreadCommandRss;
        thread->start();
        RssCommand read = command(SetRead);
        read.resultIds = {RssTestStore::value("select resultid from rssresults").toULongLong()};
        read.value = true;
        thread->addCommand(read);
        QTRY_VERIFY_WITH_TIMEOUT(thread->queuedCommands().isEmpty(), 5000);
        QElapsedTimer clock;
        clock.start();
        delete thread;
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(lock.holding());
        QVERIFY(lock.release());
        QCOMPARE(RssTestStore::value("select read from rssresults").toInt(), 0);
    }

    // With nothing to do, and with a page waiting to be taken, the thread
    // sleeps until a command, the taken page or a stop wakes it.
    void idleThreadSleeps()
    {
        RssTestStore t;
        QVERIFY(t.make());
        ThreadCommandRss thread;
        QSignalSpy spy(&thread, &ThreadCommandRss::signalRssResultsAvailable);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(ThreadWakeups::ofThreadsNamed("ThreadCommandRss") >= 0, 5000);
        QThread::msleep(100);  // let it reach its wait
        qint64 before = ThreadWakeups::ofThreadsNamed("ThreadCommandRss");
        QThread::msleep(1500);
        // Asking again every 250 ms made 6 wake-ups here.
        QVERIFY2(ThreadWakeups::ofThreadsNamed("ThreadCommandRss") - before <= 1,
                 qPrintable(QStringLiteral("%1 wake-ups")
                                    .arg(ThreadWakeups::ofThreadsNamed("ThreadCommandRss") - before)));

        // A command still runs at once; its page, not taken, keeps the
        // thread waiting without asking every 100 ms.
        RssCommand search = command(Search, "nothing");
        thread.addCommand(search);
        QVERIFY(arrived(spy));
        QThread::msleep(100);
        before = ThreadWakeups::ofThreadsNamed("ThreadCommandRss");
        QThread::msleep(1500);
        QVERIFY2(ThreadWakeups::ofThreadsNamed("ThreadCommandRss") - before <= 1,
                 qPrintable(QStringLiteral("%1 wake-ups")
                                    .arg(ThreadWakeups::ofThreadsNamed("ThreadCommandRss") - before)));
        quint64 total = 0;
        bool several = false;
        QList<RssResult*>* list = thread.takeResults(&total, &several);
        QVERIFY(list);
        delete list;

        QElapsedTimer clock;
        clock.start();
        QVERIFY(thread.stopAndWait(2000));
        QVERIFY(clock.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(TestRssCommandThread)
#include "tst_rsscommandthread.moc"
