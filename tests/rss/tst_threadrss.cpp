/*
 * Runs a ThreadRss poller against loopback servers and checks each outcome from three sides: the
 * signals it emits, the RssFeed object in memory, and the rows in the database file. A test makes
 * its own RssTestStore, adds feeds whose URL picks how the server answers, starts a poller on that
 * store and waits for signalFetchDone. The certificates and the RssFeedServer are shared by the
 * whole run and set up once in initTestCase. Poller settings are assigned before start(), and most
 * tests let the store's pending edits finish before they compare names and rows.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FakeHttpServer.h"
#include "PeakMemory.h"
#include "RssFeedServer.h"
#include "RssFetchCases.h"
#include "RssTestStore.h"
#include "TestCertificates.h"
#include "rss/ThreadRss.h"
#include "rss/ThreadRssInsertResults.h"

// The poller that runs in its own thread, against real HTTP and HTTPS on
// loopback: the same outcomes as the manager's polling, which feeds it
// takes, and that it stops at once.
class TestThreadRss : public QObject
{
    Q_OBJECT

    QTemporaryDir certDir;
    // Declared after certDir and before server, so destruction runs server, certs, then the
    // directory: the certificate files outlast both of their users.
    TestCertificates certs;
    RssFeedServer server;

    // What one poller run emitted, each list in the order the signals came. newItems and done hold
    // feed ids, and a feed can stand in done and errors for the same fetch.
    struct Outcome
    {
        QStringList errors;
        QList<int> newItems;
        QList<int> done;
    };

    // Runs a poller until count fetches are over (or the bound passes).
    static Outcome run(RssStore* store, int count, int idleMs = 50)
    {
        Outcome out;
        // The spies are connected before start(), so even a fetch that ends at once is counted.
        ThreadRss poller(store);
        poller.idleMs = idleMs;
        QSignalSpy errors(&poller, &ThreadRss::signalError);
        QSignalSpy added(&poller, &ThreadRss::signalNewRssItems);
        QSignalSpy done(&poller, &ThreadRss::signalFetchDone);
        poller.start();
        // The loop looks again at least every 200 ms, so it gives up soon after 20 s. count is
        // only a lower limit: further fetches stay in done, and the callers' exact comparisons
        // then fail on them.
        QDeadlineTimer bound(20000);
        while (done.size() < count && !bound.hasExpired())
            done.wait(200);
        poller.requestStop();
        // The spies are read only once the thread has ended and can add nothing more. If it does
        // not end in 10 s, the empty Outcome makes the caller's check of done fail.
        if (!poller.wait(10000))
            return out;
        for (const QList<QVariant>& e : errors)
            out.errors << e.at(1).toString();
        for (const QList<QVariant>& a : added)
            out.newItems << a.at(0).toInt();
        for (const QList<QVariant>& d : done)
            out.done << d.at(0).toInt();
        return out;
    }

    // Reads the file through a connection of its own, so it sees what was really written and not
    // the store's memory. An empty list stands for no rows as well as for a file that did not
    // open.
    static QStringList storedTitles(int rssId)
    {
        DatabaseRss db;
        QStringList titles;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return titles;
        QSqlQuery q(db.database());
        q.prepare("select title from rssresults where rssid = :id order by resultid");
        q.bindValue(":id", rssId);
        q.exec();
        while (q.next())
            titles << q.value(0).toString();
        return titles;
    }

    static QString storedName(int rssId)
    {
        return RssTestStore::value(QString("select name from rss where id = %1").arg(rssId)).toString();
    }

private slots:
    // Each step needs the one before: a directory to write to, the files made in it, then a server
    // that loads them. A failure here makes Qt Test skip the test functions.
    void initTestCase()
    {
        QVERIFY(certDir.isValid());
        QVERIFY2(certs.generate(certDir.path()), qPrintable(certs.errorText));
        QVERIFY(certs.trustCa());
        QVERIFY(server.start({certs.serverCertFile, certs.serverKeyFile, certs.untrustedCertFile,
                              certs.untrustedKeyFile}));
    }

    // Qt Test calls this after initTestCase, so the server is already running when the rows build
    // their URLs from it.
    void fetchOutcomes_data() { addFetchOutcomeRows(server); }

    void fetchOutcomes()
    {
        QFETCH(QString, url);
        QFETCH(QString, error);
        QFETCH(QStringList, stored);
        QFETCH(QString, name);
        RssTestStore t;
        QVERIFY(t.make());
        // The last argument is the folder id. The name is a placeholder that a fetched channel
        // title may replace.
        RssFeed* feed = t.store->addRss("...", url, 1);
        QVERIFY(feed);
        const Outcome out = run(t.store.get(), 1);
        QVERIFY(t.store->waitForEdits(15000));
        QCOMPARE(out.done, QList<int>({feed->id}));
        // The error column has three forms. Empty means no error signal at all, a leading ~ asks
        // for the rest of the text anywhere in the message whatever its case, and anything else
        // must match exactly. So "~refused" accepts "Connection refused", while "refused" would
        // not.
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
        // Only a stored new item is announced, not a new name alone.
        QCOMPARE(out.newItems, stored.isEmpty() ? QList<int>() : QList<int>({feed->id}));
        QCOMPARE(feed->name, name);
        QCOMPARE(storedName(feed->id), name);
        QVERIFY(feed->lastTimeUpdated.secsTo(QDateTime::currentDateTime()) < 60);
    }

    void titleWithoutItemsRenamesAndStoresNothing()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("...", server.http("/items?n=0"), 1);
        QVERIFY(feed);
        const Outcome out = run(t.store.get(), 1);
        QVERIFY(t.store->waitForEdits(15000));
        QCOMPARE(out.done.size(), 1);
        QCOMPARE(storedName(feed->id), QString("Loopback Feed"));
        // A channel without items counts as an error although its title was taken over, and the
        // error text is the reply itself, from its XML declaration to the closing rss tag.
        QCOMPARE(out.errors.size(), 1);
        QVERIFY2(out.errors.first().startsWith("<?xml") && out.errors.first().contains("</rss>"),
                 qPrintable(out.errors.first()));
        QCOMPARE(storedTitles(feed->id), QStringList());
        QCOMPARE(out.newItems, QList<int>());
    }

    // The user names the feed while its first fetch is out: the channel's
    // title does not replace that name, in memory or in the file.
    void userNameOutlivesTheFirstFetch_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("name");
        QTest::newRow("named by the user meanwhile") << "My feed"
                                                     << "My feed";
        QTest::newRow("left as added") << QString() << "Loopback Feed";
    }
    void userNameOutlivesTheFirstFetch()
    {
        QFETCH(QString, userName);
        QFETCH(QString, name);
        RssTestStore t;
        QVERIFY(t.make());
        QTemporaryDir holdDir;
        QVERIFY(holdDir.isValid());
        const QString hold = holdDir.filePath("answer");
        // The path of the hold file is encoded, so its slashes or an ampersand cannot disturb the
        // query: /tmp/a/answer becomes %2Ftmp%2Fa%2Fanswer. The same string is later looked up
        // among the server's requests.
        const QString path = "/items?n=2&hold=" + QString::fromLatin1(QUrl::toPercentEncoding(hold));
        RssFeed* feed = t.store->addRss("...", server.http(path), 1);
        QVERIFY(feed);
        ThreadRss poller(t.store.get());
        // The first fetch must not wait for this pause, as the request is expected within 15 s.
        // Afterwards the minute keeps another round away from the checks.
        poller.idleMs = 60000;
        QSignalSpy added(&poller, &ThreadRss::signalNewRssItems);
        QSignalSpy done(&poller, &ThreadRss::signalFetchDone);
        poller.start();
        // The feed was taken, with its placeholder name, and asked for.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests().contains(path), 15000);
        if (!userName.isEmpty()) {
            QObject window;
            // A value the callback would not deliver: finding it empty afterwards proves that the
            // callback ran and reported no refusal. It is captured by reference, so the edit has
            // to finish inside this block, while refused and window still exist.
            QString refused = "not told";
            t.store->modifyRss(feed->id, userName, 1, &window, [&](const QString& e) { refused = e; });
            QVERIFY(t.store->waitForEdits(15000));
            QCOMPARE(refused, QString());
            QCOMPARE(feed->name, userName);
        }
        // Creating this file, empty as it is, lets the held answer go. It comes after the rename
        // is complete, so the channel title always arrives second.
        QFile answer(hold);
        QVERIFY(answer.open(QIODevice::WriteOnly));
        answer.close();
        // wait() returns true only for a signal that comes during the call. The second condition
        // accepts one that was already recorded.
        QVERIFY(done.wait(15000) || !done.isEmpty());
        QVERIFY(t.store->waitForEdits(15000));
        poller.requestStop();
        QVERIFY(poller.wait(10000));
        // Waits once more, for edits the poller may have handed over between the first wait and
        // its end.
        QVERIFY(t.store->waitForEdits(15000));
        QCOMPARE(feed->name, name);
        QCOMPARE(storedName(feed->id), name);
        QCOMPARE(storedTitles(feed->id), QStringList({"Item 0", "Item 1"}));
        QCOMPARE(added.size(), 1);
    }

    // Of five feeds only first and second remain to be fetched, in the order they were added. With
    // a pause of 60 s between them, run() would give up at 20 s with one id in done, and the
    // comparison would fail.
    void dueFeedsBackToBackDeletedOnesSkipped()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFolder* gone = t.store->addRssFolder("Gone");
        QVERIFY(gone);
        RssFeed* inGone = t.store->addRss("in gone", server.http("/items?n=2&prefix=InGone"), gone->id);
        RssFeed* first = t.store->addRss("first", server.http("/items?n=2&prefix=First"), 1);
        RssFeed* deleted = t.store->addRss("deleted", server.http("/items?n=2&prefix=Deleted"), 1);
        RssFeed* second = t.store->addRss("second", server.http("/items?n=2&prefix=Second"), 1);
        RssFeed* fresh = t.store->addRss("fresh", server.http("/items?n=2&prefix=Fresh"), 1);
        QVERIFY(inGone && first && deleted && second && fresh);
        t.store->deleteRssFolder(gone->id);
        t.store->deleteRss(deleted->id);
        t.store->setRssLastTimeUpdated(fresh->id);  // not due for a minute
        // A long idle pause: the second fetch can only come in time when it
        // follows the first without one.
        const Outcome out = run(t.store.get(), 2, 60000);
        QCOMPARE(out.done, QList<int>({first->id, second->id}));
        QCOMPARE(out.errors, QStringList());
        QCOMPARE(out.newItems, QList<int>({first->id, second->id}));
        QCOMPARE(storedTitles(first->id), QStringList({"First 0", "First 1"}));
        QCOMPARE(storedTitles(second->id), QStringList({"Second 0", "Second 1"}));
        QCOMPARE(storedTitles(inGone->id), QStringList());
        QCOMPARE(storedTitles(deleted->id), QStringList());
        QCOMPARE(storedTitles(fresh->id), QStringList());
    }

    // Both halves measure from requestStop() to the end of the thread and allow 5 s, far below the
    // ten minutes that the pause or the transfer time-out would take.
    void stopEndsAnIdleOrBusyPoller()
    {
        RssTestStore t;
        QVERIFY(t.make());
        // Idle: nothing due, a long pause.
        {
            ThreadRss poller(t.store.get());
            poller.idleMs = 600000;
            poller.start();
            // Gives the thread time to reach its pause, so that the stop has to interrupt it.
            QTest::qWait(100);
            QElapsedTimer clock;
            clock.start();
            poller.requestStop();
            QVERIFY(poller.wait(5000));
            QVERIFY(clock.elapsed() < 5000);
        }
        // Busy: a reply that stalls is cancelled, and reports nothing.
        FakeHttpServer slow;
        QVERIFY(slow.listen());
        FakeHttpServer::Response stall;
        stall.mode = FakeHttpServer::Response::Stall;
        stall.body = QByteArray(1000, 'x');
        // The reply stops after 10 of its 1000 bytes, which leaves the fetch waiting for the rest.
        stall.stallAfter = 10;
        slow.setResponse("/stall", stall);
        RssFeed* feed = t.store->addRss("slow", QString::fromLatin1(slow.baseUrl() + "/stall"), 1);
        QVERIFY(feed);
        ThreadRss poller(t.store.get());
        poller.transferTimeoutMs = 600000;
        QSignalSpy errors(&poller, &ThreadRss::signalError);
        QSignalSpy done(&poller, &ThreadRss::signalFetchDone);
        poller.start();
        // The stop must meet a fetch under way, so the request has to have reached the server
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(slow.requestCount("/stall"), 1, 15000);
        QElapsedTimer clock;
        clock.start();
        poller.requestStop();
        QVERIFY(poller.wait(5000));
        QVERIFY(clock.elapsed() < 5000);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(storedTitles(feed->id), QStringList());
    }

    // These rows hold paths only, and the test adds the server's address itself, so no server is
    // passed.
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
        QVERIFY(feed);
        ThreadRss poller(t.store.get());
        // With these values a silent server is given up after 1 s, while one that sends a byte
        // every half second keeps restarting that clock and runs into the 3 s bound. The error
        // column tells the two apart.
        poller.transferTimeoutMs = 1000;
        poller.fetchTimeoutMs = 3000;
        QSignalSpy errors(&poller, &ThreadRss::signalError);
        QSignalSpy done(&poller, &ThreadRss::signalFetchDone);
        poller.start();
        QVERIFY(done.wait(10000) || !done.isEmpty());
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.at(0).at(1).toString(), error);
        QCOMPARE(storedTitles(feed->id), QStringList());
    }

    void itemsNotStoredMarkTheFeed_data() { addItemStoreFaultRows(); }

    // A fetched feed whose items cannot be stored (the file deleted while
    // the program runs, a full or refusing database) is reported with the
    // reason instead of ending as if all went well.
    void itemsNotStoredMarkTheFeed()
    {
        QFETCH(QString, fault);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", server.http("/feed.xml"), 1);
        QVERIFY(feed);
        // Broken only after addRss, which needs a working store, and before the poller starts.
        QVERIFY(RssTestStore::breakItemStore(fault));
        const Outcome out = run(t.store.get(), 1);
        QVERIFY(t.store->waitForEdits(15000));
        QCOMPARE(out.done, QList<int>({feed->id}));
        // The fetch still ends with signalFetchDone, but with one error and no announcement of new
        // items.
        QCOMPARE(out.errors, QStringList({ThreadRssInsertResults::storeFailedText()}));
        QCOMPARE(out.newItems, QList<int>());
        if (fault == "refused")
            QCOMPARE(storedTitles(feed->id), QStringList());
    }

    void oversizedReplyIsAnError()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("big", server.http("/big?bytes=1000"), 1);
        QVERIFY(feed);
        ThreadRss poller(t.store.get());
        // A tenth of the 1000 bytes the server sends. The message is expected to name this limit.
        poller.maxReplyBytes = 100;
        QSignalSpy errors(&poller, &ThreadRss::signalError);
        QSignalSpy done(&poller, &ThreadRss::signalFetchDone);
        poller.start();
        QVERIFY(done.wait(15000) || !done.isEmpty());
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.at(0).at(1).toString().contains("larger than 100"),
                 qPrintable(errors.at(0).at(1).toString()));
        QCOMPARE(storedTitles(feed->id), QStringList());
    }

    // A feed sent packed (gzip) that unpacks to half a gigabyte is never
    // unpacked whole in memory; it ends as an error, nothing stored.
    void packedFeedStaysWithinItsBound()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("packed", server.http("/gzipbomb?mb=512"), 1);
        QVERIFY(feed);
        ThreadRss poller(t.store.get());
        poller.maxReplyBytes = 4 * 1024 * 1024;
        // The peak only ever rises, so without a reset an earlier test's higher peak could hide
        // the growth measured here.
        if (!PeakMemory::reset())
            QSKIP("the peak memory of the process cannot be reset here");
        const qint64 before = PeakMemory::kib();
        QSignalSpy errors(&poller, &ThreadRss::signalError);
        QSignalSpy done(&poller, &ThreadRss::signalFetchDone);
        poller.start();
        QVERIFY(done.wait(30000) || !done.isEmpty());
        const qint64 grown = PeakMemory::kib() - before;
        QCOMPARE(errors.size(), 1);
        QCOMPARE(storedTitles(feed->id), QStringList());
        // The values are in KiB, so the allowance is 64 MiB: ample for the 4 MiB limit and an
        // eighth of the 512 MB the feed unpacks to.
        QVERIFY2(grown < 64 * 1024, qPrintable(QString("the peak memory grew by %1 KiB").arg(grown)));
    }
};

// Gives the test a QCoreApplication, whose event loop the spies' waits need, without requiring a
// display. The moc file is included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestThreadRss)
#include "tst_threadrss.moc"
