/*
 * Exercises RssStore edits and the DatabaseRss calls beneath them, then reads the outcome back,
 * mostly with raw SQL, so that a check does not rest on the code it checks. Most tests make an
 * RssTestStore, act on it and, where start-up behaviour matters, restart it so that the file is
 * read again. DatabaseManager's connections and data folder are shared by the whole process, so
 * tests that replace the file or move the folder release all connections first. The log recorder
 * is shared too, so tests that count its lines clear it or remember its length beforehand.
 */
#include <QSqlQuery>
#include <QStringList>
#include <QtTest>

#include "LineRecorder.h"
#include "RssOutsideLock.h"
#include "RssTestStore.h"
#include "SmallFileSystem.h"

// The RSS store on a real SQLite file: schema, settings, the folder and feed
// tree with its deferred deletions, items stored once, pages and searches.
class TestRssStore : public QObject
{
    Q_OBJECT

private:
    // The function-local static attaches the recorder at the first call and hands out the same one
    // afterwards. Lines from earlier tests are therefore still in it.
    static LineRecorder* log()
    {
        static LineRecorder* const destination = LineRecorder::attachedOnce();
        return destination;
    }

    // Keeps the list's order, so comparing the result checks the sorting as well. The items still
    // belong to the caller, who has to delete them.
    static QStringList titles(const QList<RssResult*>& list)
    {
        QStringList out;
        for (const RssResult* r : list)
            out << r->title;
        return out;
    }

    // Items "T0".."T<n-1>" of a feed, received one second apart (T0 oldest).
    static void storeItems(int rssId, int count, const QString& prefix = QStringLiteral("T"))
    {
        QList<RssResult*> items;
        // The start lies far enough back that no item is in the future: with a count of 4 it is 14
        // seconds ago, and T3 falls 11 seconds ago.
        const QDateTime start = QDateTime::currentDateTime().addSecs(-count - 10);
        // Guids begin again at g0 in each call, so items of two calls are told apart by feed or by
        // prefix. Repeating a call with the same feed, prefix and count would store nothing, and
        // the insert below would report false.
        for (int i = 0; i < count; ++i)
            items << makeItem(rssId, prefix + QString::number(i), QStringLiteral("g%1").arg(i),
                              start.addSecs(i));
        DatabaseRss db;
        // A failed QVERIFY leaves just this helper: the calling test is marked as failed but goes
        // on running.
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QVERIFY(db.insertRssResults(items));
        qDeleteAll(items);
    }

private slots:
    void freshDatabase()
    {
        RssTestStore t;
        QVERIFY(t.make());
        QStringList tables;
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QSqlQuery q(db.database());
        // sqlite_sequence is SQLite's own bookkeeping for AUTOINCREMENT columns and no part of the
        // store's schema, so it is left out of the comparison.
        QVERIFY(q.exec("select name from sqlite_master where type = 'table' and name != 'sqlite_sequence' "
                       "order by name"));
        while (q.next())
            tables << q.value(0).toString();
        QCOMPARE(tables, QStringList({"config", "folders", "rss", "rssresults"}));
        // Sorting by rowid gives the order the defaults were inserted in, so the comparison below
        // checks that order along with the values.
        QVERIFY(q.exec("select key, value from config order by rowid"));
        QStringList rows;
        while (q.next())
            rows << q.value(0).toString() + "=" + q.value(1).toString();
        QCOMPARE(rows, QStringList({"polling=60", "histoDays=180", "maxLinesToDisplay=1000",
                                    "displayRecentNewsFirst=1", "displayOnlyUnreadNews=0"}));
        QVERIFY(q.exec("select id, name, foldersorder, todelete from folders"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        QCOMPARE(q.value(1).toString(), QString("Default folder"));
        QCOMPARE(q.value(2).toInt(), 0);
        QCOMPARE(q.value(3).toInt(), 0);
        QVERIFY(!q.next());
        QCOMPARE(t.config->getRssFolders().size(), 1);
        QCOMPARE(t.config->getRssFolders().first()->id, 1);
        QCOMPARE(t.config->getRssHistoDays(), QString("180"));
        QCOMPARE(db.getConfigValue("polling"), QString("60"));
        // A second creation on the same file fails at once and changes nothing.
        QVERIFY(!db.createDatabase());
        // Still the five default rows: the refused creation did not insert them a second time.
        QCOMPARE(RssTestStore::value("select count(*) from config").toInt(), 5);
    }

    void unreadableFileSaysSoAndIsKept_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        // The first two kinds of damage do not begin with SQLite's file header, so the file is
        // refused as no database at all. The two shortened files keep a valid first page, and the
        // loss shows when a page that is gone is asked for.
        QTest::newRow("text") << "text"
                              << "file is not a database";
        QTest::newRow("zeros") << "zeros"
                               << "file is not a database";
        QTest::newRow("first page only") << "first page"
                                         << "malformed";
        QTest::newRow("half") << "half"
                              << "malformed";
    }

    // A database file the start-up cannot read is said so in the log, with
    // the file's path and SQLite's reason, and is never changed: the user's
    // feeds may still be saved from it.
    void unreadableFileSaysSoAndIsKept()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        RssTestStore t;
        QVERIFY(t.make());
        // Twenty feeds and 200 items make the file several pages long, so that cutting it really
        // takes content away.
        for (int f = 0; f < 20; ++f)
            QVERIFY(t.store->addRss(QString("Feed %1").arg(f), "http://127.0.0.1/feed", 1));
        storeItems(1, 200);
        const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
        // Recent changes may still sit in the write-ahead log. The checkpoint moves them into the
        // main file, so the bytes read below are the whole database.
        QVERIFY(RssTestStore::exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        // The file is about to be overwritten from outside SQLite, so no connection may keep it
        // open with pages or locks of the old content.
        DatabaseManager::releaseAllConnections();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        file.close();
        // More than three pages of 4096 bytes means that half the file is longer than one page,
        // which keeps the "half" case different from "first page only".
        QVERIFY(whole.size() > 3 * 4096);
        QByteArray bytes;
        if (damage == "text")
            bytes = QByteArray("my feeds, not a database\n").repeated(50);
        else if (damage == "zeros")
            bytes = QByteArray(4096, '\0');
        else if (damage == "first page")
            bytes = whole.left(4096);
        else
            bytes = whole.left(whole.size() / 2);
        // The damaged content is shorter than the file it replaces (the text is 25 bytes times 50,
        // or 1250), so without truncating, the old pages would remain behind it.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
        file.close();
        // A log left over from the old content could be replayed over the damaged file and hide
        // the damage. Either file may already be gone, so the results of the removals are not
        // checked.
        QFile::remove(path + "-wal");
        QFile::remove(path + "-shm");

        // Cleared right before the restart, so the lines filtered below come from this start-up
        // and not from an earlier test or data row.
        log()->lines.clear();
        t.restart();
        const QStringList failed =
                log()->lines.filter("Failed to open existing RSS database (" + path + ") : ");
        // One line exactly: the failure is reported, and not once more for each table that could
        // not be read.
        QVERIFY2(failed.size() == 1, qPrintable(log()->lines.join('\n')));
        QVERIFY2(failed.first().contains(reason), qPrintable(failed.first()));
        QVERIFY(t.config->getRssFolders().isEmpty());
        // Nothing is written into it afterwards either.
        QVERIFY(!t.store->addRssFolder("New"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Comparing after the refused edit covers both moments at which the file could have been
        // changed, the start-up and the edit.
        QCOMPARE(file.readAll(), bytes);
    }

    void fileWithoutTablesIsFilled_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("filled");
        QTest::newRow("empty file") << "empty" << true;
        QTest::newRow("database without a table") << "no table" << true;
        QTest::newRow("database with another table") << "other table" << false;
    }

    // A file the program made but stopped before filling holds nothing: the
    // next start fills it as a new one, so feeds can be kept again. A file
    // that holds any table is left as it is.
    void fileWithoutTablesIsFilled()
    {
        QFETCH(QString, left);
        QFETCH(bool, filled);
        RssTestStore t;
        QVERIFY(t.make());
        const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
        DatabaseManager::releaseAllConnections();
        // The file made by make() has to go completely, along with its log files, so that each
        // case starts from a file of its own making.
        QVERIFY(QFile::remove(path));
        QFile::remove(path + "-wal");
        QFile::remove(path + "-shm");
        if (left == "empty") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
        } else {
            // Opening without createDatabase() leaves a database that has no tables, as a start
            // stopped between the two steps would.
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            if (left == "other table")
                QVERIFY(RssTestStore::exec("create table notes (text VARCHAR(64))"));
            DatabaseManager::releaseAllConnections();
        }
        // The case is about a file that exists but holds nothing. Were it missing here, the
        // restart would be tested as a plain first start instead.
        QVERIFY(QFile::exists(path));

        t.restart();
        QVERIFY(QFile::exists(path));
        if (!filled) {
            QVERIFY(t.config->getRssFolders().isEmpty());
            // An empty folder list alone could also come from a failed read, so the schema is
            // asked too: no folders table was added next to the foreign one.
            QCOMPARE(RssTestStore::value("select count(*) from sqlite_master where name = 'folders'").toInt(),
                     0);
            return;
        }
        QCOMPARE(t.config->getRssFolders().size(), 1);
        QCOMPARE(t.config->getRssFolders().first()->name, QString("Default folder"));
        QCOMPARE(t.config->getRssHistoDays(), QString("180"));
        // Looking filled is not enough: a feed added now has to survive one more restart, which
        // shows that the new tables are usable and that the next start does not fill them again.
        QVERIFY(t.store->addRss("Kept", "http://127.0.0.1/feed", 1));
        t.restart();
        QCOMPARE(t.config->getRssFolders().size(), 1);
        QCOMPARE(t.config->getRssFolders().first()->feeds.size(), 1);
        QCOMPARE(t.config->getRssFolders().first()->feeds.first()->name, QString("Kept"));
    }

    // A feed stored on a full disk: nothing of it is kept and the store says
    // it stored nothing; once there is room, the whole feed goes in.
    void fullDiskStoresNothingOfAFeed()
    {
        // A small file system of its own gives a disk that can really be full. Where it cannot be
        // mounted, the test is skipped and not failed.
        SmallFileSystem fs(2 * 1024 * 1024);
        if (!fs.mounted())
            QSKIP(qPrintable(fs.skipReason()));
        // Connections opened on the former data folder are released before the folder changes, so
        // that the calls below open their file on the small file system.
        DatabaseManager::releaseAllConnections();
        DatabaseManager::setDataFolder(fs.path());
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QVERIFY(db.createDatabase());
        }
        QList<RssResult*> items;
        // The descriptions alone come to 3000 times 1000 characters, about 3 MB. That is more than
        // the 2 MiB file system holds, so the first insert has to run out of room, and it fits
        // easily once there are 16 MiB.
        for (int i = 0; i < 3000; ++i) {
            items << makeItem(1, QString("Item %1").arg(i), QString::number(i), QDateTime::currentDateTime());
            items.last()->description = QString(1000, QLatin1Char('d'));
        }
        QVERIFY(fs.fill(64 * 1024));
        bool stored = true;
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            stored = db.insertRssResults(items);
        }
        // Counted while the disk is still full, so that rows left by the failed insert cannot be
        // confused with those of the second one.
        const int kept = RssTestStore::value("select count(*) from rssresults").toInt();
        QVERIFY(fs.grow(16 * 1024 * 1024));
        bool later = false;
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            // The very same list is offered again. Had the first attempt left its items recorded
            // as stored, the duplicate test would now skip them.
            later = db.insertRssResults(items);
        }
        const int whole = RssTestStore::value("select count(*) from rssresults").toInt();
        // A failed check returns from the test at once, so the outcomes are gathered in variables,
        // and the items and connections are released before the first check that could fail.
        qDeleteAll(items);
        DatabaseManager::releaseAllConnections();
        QCOMPARE(kept, 0);
        QVERIFY(!stored);
        QVERIFY(later);
        QCOMPARE(whole, 3000);
    }

    // A database in a folder that became read-only cannot be read either
    // (its journal cannot be kept): the start-up says so with SQLite's
    // reason, and the file is left as it is.
    void readOnlyFolderSaysSo()
    {
        // Mounted for this test alone, since the whole folder is turned read-only further down.
        SmallFileSystem fs(4 * 1024 * 1024);
        if (!fs.mounted())
            QSKIP(qPrintable(fs.skipReason()));
        DatabaseManager::releaseAllConnections();
        DatabaseManager::setDataFolder(fs.path());
        const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
        {
            // The store is built by hand because its file has to lie in the mounted folder. The
            // configuration is declared first, so it outlives the store that keeps a pointer to
            // it.
            AppConfiguration config;
            RssStore store(&config);
            store.initRssDatabase();
            QVERIFY(store.addRss("Feed", "http://127.0.0.1/feed", 1));
            // The test deletes the folder objects itself, and the list is cleared so that it holds
            // no pointers to deleted ones.
            qDeleteAll(config.getRssFolders());
            config.getRssFolders().clear();
        }
        DatabaseManager::releaseAllConnections();
        QFile file(path);
        // Read once the connections are gone, so that no pending write of the first store can
        // alter the bytes the end of the test compares with.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        // A remount changes the flags of the mounted tmpfs in place: its files stay, and writing
        // to them fails from here on. Linux refuses the change while a file there is open for
        // writing, which is one more reason the connections were released above.
        QVERIFY(::mount("tmpfs", QFile::encodeName(fs.path()).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                        nullptr) == 0);
        log()->lines.clear();
        // A second configuration and store play the part of the next program start, with nothing
        // carried over in memory.
        AppConfiguration config;
        RssStore store(&config);
        store.initRssDatabase();
        const QStringList failed =
                log()->lines.filter("Failed to open existing RSS database (" + path + ") : ");
        // Noted before the clean-up empties the list. As in the test above, the checks that can
        // return early wait until everything is released.
        const bool loaded = !config.getRssFolders().isEmpty();
        qDeleteAll(config.getRssFolders());
        config.getRssFolders().clear();
        DatabaseManager::releaseAllConnections();
        QVERIFY2(failed.size() == 1, qPrintable(log()->lines.join('\n')));
        // SQLite's wording for this case is printed but not compared. What is checked is that
        // exactly one line with the path was logged.
        qInfo("%s", qPrintable(failed.first()));
        QVERIFY(!loaded);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }

    void storedSettingsAtStartup_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        // Flags: only "0" reads false. Empty texts keep the defaults, but for
        // histoDays, which always takes the stored text.
        QTest::newRow("recent false") << "displayRecentNewsFirst"
                                      << "false"
                                      << "true";
        QTest::newRow("recent 0") << "displayRecentNewsFirst"
                                  << "0"
                                  << "false";
        QTest::newRow("unread 1") << "displayOnlyUnreadNews"
                                  << "1"
                                  << "true";
        QTest::newRow("unread empty") << "displayOnlyUnreadNews"
                                      << ""
                                      << "false";
        QTest::newRow("polling") << "polling"
                                 << "15"
                                 << "15";
        QTest::newRow("polling empty") << "polling"
                                       << ""
                                       << "60";
        QTest::newRow("lines") << "maxLinesToDisplay"
                               << "250"
                               << "250";
        // A missing row reads as an empty text. Polling falls back to its default of 60 in such a
        // case, but the days do not fall back to 180: the setting ends up empty.
        QTest::newRow("histo missing") << "histoDays"
                                       << "<missing>"
                                       << "";
    }

    void storedSettingsAtStartup()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        RssTestStore t;
        QVERIFY(t.make());
        // The marker stands for no row at all, which is a different case from a row holding an
        // empty text.
        if (stored == "<missing>")
            QVERIFY(RssTestStore::exec(QString("delete from config where key = '%1'").arg(key)));
        else
            QVERIFY(RssTestStore::exec(
                    QString("update config set value = '%1' where key = '%2'").arg(stored, key)));
        t.restart();
        // All five settings are collected as texts, with the flags spelled out, so one comparison
        // serves every data row. A key that is not listed here would give an empty text.
        const QMap<QString, QString> actual = {
                {"displayRecentNewsFirst", t.config->getRssDisplayRecentNewsFirst() ? "true" : "false"},
                {"displayOnlyUnreadNews", t.config->getRssDisplayOnlyUnreadNews() ? "true" : "false"},
                {"polling", t.config->getRssPolling()},
                {"maxLinesToDisplay", t.config->getRssMaxLinesToDisplay()},
                {"histoDays", t.config->getRssHistoDays()}};
        QCOMPARE(actual.value(key), expected);
    }

    void configValuesAreBoundAndEmptyRowsUpdated()
    {
        RssTestStore t;
        QVERIFY(t.make());
        // A row holding the empty text is updated, not lost to a refused insert.
        QVERIFY(RssTestStore::exec("update config set value = '' where key = 'histoDays'"));
        t.store->setRssHistoDays("30");
        QCOMPARE(RssTestStore::value("select value from config where key = 'histoDays'").toString(),
                 QString("30"));
        // Quotes are stored as typed, not run.
        t.store->setRssPolling("6'0); delete from config; --");
        QCOMPARE(RssTestStore::value("select value from config where key = 'polling'").toString(),
                 QString("6'0); delete from config; --"));
        // Five rows as before: the settings were updated in place without adding rows, and the
        // delete inside the polling text did not run.
        QCOMPARE(RssTestStore::value("select count(*) from config").toInt(), 5);
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        // The quote sits in the key this time, which shows that the key is bound as well as the
        // value. The key is new, so this adds a sixth row and has to come after the count above.
        db.setConfigValue("new'key", "v");
        QCOMPARE(db.getConfigValue("new'key"), QString("v"));
        t.store->setRssDisplayOnlyUnreadNews(true);
        // A flag is written as "1", the same form the start-up reads, while the configuration
        // holds it as a bool.
        QCOMPARE(db.getConfigValue("displayOnlyUnreadNews"), QString("1"));
        QVERIFY(t.config->getRssDisplayOnlyUnreadNews());
    }

    void agePurgeAtStartup_data()
    {
        QTest::addColumn<QString>("days");
        QTest::addColumn<int>("left");
        // Of the three items, "edge" and "new" stay.
        QTest::newRow("180") << "180" << 2;
        // Zero turns the purge off. It does not mean that everything older than today goes.
        QTest::newRow("off") << "0" << 3;
        // A text that is no number deletes nothing, so a spoilt setting does not cost the user any
        // items.
        QTest::newRow("not a number") << "abc" << 3;
        // Pasted into the purge statement, this text would delete every item, so three remaining
        // items show that it was not run.
        QTest::newRow("injection") << "1 days'); delete from rssresults; --" << 3;
    }

    void agePurgeAtStartup()
    {
        QFETCH(QString, days);
        QFETCH(int, left);
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("f", "http://127.0.0.1/f", 1);
        QVERIFY(feed);
        // The cut-off day is today in UTC less 180 days: the day before it
        // goes, the day itself stays.
        const QDate cutoff = QDateTime::currentDateTimeUtc().date().addDays(-180);
        // The two old items lie on either side of midnight, 23:00 on the day before and one second
        // into the day itself. A purge that compared exact times, now less 180 days, would take
        // "edge" as well at nearly any hour.
        QList<RssResult*> items = {
                makeItem(feed->id, "old", "1", QDateTime(cutoff.addDays(-1), QTime(23, 0))),
                makeItem(feed->id, "edge", "2", QDateTime(cutoff, QTime(0, 0, 1))),
                makeItem(feed->id, "new", "3")};
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QVERIFY(db.insertRssResults(items));
        }
        qDeleteAll(items);
        // This statement is joined by the test itself, so the quotes are doubled to get the days
        // text into the table unchanged. It is the start-up that has to cope with it, not this
        // update.
        QVERIFY(RssTestStore::exec(QString("update config set value = '%1' where key = 'histoDays'")
                                           .arg(QString(days).replace("'", "''"))));
        t.restart();
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), left);
        // With two items left, the count does not say which one went, so the title is checked as
        // well.
        if (left == 2)
            QCOMPARE(RssTestStore::value("select count(*) from rssresults where title = 'old'").toInt(), 0);
    }

    void receivedTimesInAnyLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("C") << "C.UTF-8";
        QTest::newRow("Persian digits") << "fa_IR.UTF-8";
        QTest::newRow("Arabic digits") << "ar_EG.UTF-8";
    }

    // The times an item is stored with read back whatever the user's
    // language writes numbers with: the page shows them, the age purge
    // compares them. The user's locale is the process's, so the check runs
    // in a child started with it.
    void receivedTimesInAnyLocale()
    {
        QFETCH(QString, locale);
        // The variable tells the child from its parent. Without it, the child would start a child
        // of its own, and so on without end.
        if (qEnvironmentVariableIsEmpty("GW_RSS_LOCALE_CHILD")) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("GW_RSS_LOCALE_CHILD", "1");
            // LC_ALL outranks the other locale variables, so one inherited from the surrounding
            // shell cannot weaken the choice.
            env.insert("LC_ALL", locale);
            env.insert("LANG", locale);
            child.setProcessEnvironment(env);
            // The child's error output is joined to its normal output, so that a failure below
            // shows everything the child printed.
            child.setProcessChannelMode(QProcess::MergedChannels);
            // The test's own executable is run again with "function:tag", which limits the child
            // to this one data row.
            child.start(QCoreApplication::applicationFilePath(),
                        {QString("receivedTimesInAnyLocale:") + QTest::currentDataTag()});
            QVERIFY(child.waitForFinished(60000));
            const QByteArray out = child.readAll();
            // The exit code means something only after a normal exit, so both are checked. A Qt
            // test program returns 0 when nothing failed.
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
            return;
        }
        // From here on the code runs in the child, under the locale chosen for it.
        RssTestStore t;
        QVERIFY(t.make());
        const QDate cutoff = QDateTime::currentDateTimeUtc().date().addDays(-180);
        // Two full days beyond the cut-off at noon, so neither the time zone nor a midnight
        // passing during the test can bring this item back inside the limit.
        const QDateTime old(cutoff.addDays(-2), QTime(12, 0));
        const QDateTime recent = QDateTime::currentDateTime().addSecs(-3600);
        QList<RssResult*> items = {makeItem(1, "old", "1", old), makeItem(1, "recent", "2", recent)};
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QVERIFY(db.insertRssResults(items));
        }
        qDeleteAll(items);
        const QString stored =
                RssTestStore::value("select dateReceived from rssresults where title = 'recent'").toString();
        // The stored text holds whole seconds, so the expected time is rebuilt without its
        // milliseconds. Digits written in the locale's own script would not parse as an ISO date,
        // and the comparison would fail.
        QCOMPARE(QDateTime::fromString(stored, Qt::ISODate),
                 QDateTime(recent.date(), QTime(recent.time().hour(), recent.time().minute(),
                                                recent.time().second())));
        {
            DatabaseRss db;
            QVERIFY(db.openDatabase(DatabaseRss::fileName()));
            QList<RssResult*> page;
            quint64 total = 0;
            db.getRssResults(&page, &total, 1, 0, 10, true);
            QCOMPARE(page.size(), 2);
            // Validity is noted first and checked after the items are deleted, so that a failure
            // does not leak them.
            const bool valid = page.at(0)->dateReceived.isValid() && page.at(1)->dateReceived.isValid();
            qDeleteAll(page);
            QVERIFY(valid);
        }
        // The default keeps 180 days: the old item goes at the next start.
        t.restart();
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title = 'old'").toInt(), 0);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults where title = 'recent'").toInt(), 1);
    }

    void foldersAndFeeds()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFolder* a = t.store->addRssFolder("A");
        RssFolder* b = t.store->addRssFolder("B");
        QVERIFY(a && b);
        // The default folder holds order 0, so the first folder added gets 1 and the next one 2.
        QCOMPARE(a->order, 1);
        QCOMPARE(b->order, 2);
        QVERIFY(!t.store->addRssFolder(""));
        RssFeed* f1 = t.store->addRss("...", "http://127.0.0.1/1", a->id);
        RssFeed* f2 = t.store->addRss("two", "http://127.0.0.1/2", a->id);
        QVERIFY(f1 && f2);
        // Feeds are numbered within their folder, and the first feed of an empty folder gets 1.
        QCOMPARE(f1->order, 1);
        QCOMPARE(f2->order, 2);
        // A feed that has not been fetched yet carries this fixed old date in place of an empty
        // one.
        QCOMPARE(f1->lastTimeUpdated, QDateTime(QDate(2000, 1, 1), QTime(0, 0)));
        QVERIFY(!t.store->addRss("x", "http://127.0.0.1/x", 999));
        QVERIFY(!t.store->addRss("", "http://127.0.0.1/x", a->id));
        QVERIFY(!t.store->addRss("x", "", a->id));
        // Two rows for the two accepted feeds: the unknown folder, the empty name and the empty
        // address each left nothing in the file.
        QCOMPARE(RssTestStore::value("select count(*) from rss").toInt(), 2);

        // A move to a folder that does not exist changes nothing, not even the name.
        t.store->modifyRss(f1->id, "renamed", 999);
        QCOMPARE(f1->name, QString("..."));
        QCOMPARE(f1->folderId, a->id);
        // The feed object stays the same one and changes lists, so f1 remains usable. The tree and
        // the file are both checked, because the edit has to reach both.
        t.store->modifyRss(f1->id, "moved", b->id);
        QCOMPARE(f1->folderId, b->id);
        QVERIFY(b->feeds.contains(f1));
        QVERIFY(!a->feeds.contains(f1));
        QCOMPARE(RssTestStore::value(QString("select folderid from rss where id = %1").arg(f1->id)).toInt(),
                 b->id);
        QCOMPARE(RssTestStore::value(QString("select name from rss where id = %1").arg(f1->id)).toString(),
                 QString("moved"));
        t.store->renameRssFolder(b->id, "B'2");
        QCOMPARE(RssTestStore::value(QString("select name from folders where id = %1").arg(b->id)).toString(),
                 QString("B'2"));

        // Items counted unread; a feed marked for deletion no longer counts
        // in its folder, and is no longer polled.
        storeItems(f2->id, 4);
        storeItems(f1->id, 3);
        // storeItems() writes through DatabaseRss and not through the store, so the tree learns of
        // the items when it is asked to count again.
        t.store->updateRssUnreadCount(f2->id);
        t.store->updateRssUnreadCount(f1->id);
        QCOMPARE(a->unreadCount(), quint64(4));
        t.store->deleteRss(f2->id);
        // The mark leaves the feed's own count at 4. It is the folder's sum that passes over
        // marked feeds: f2 is the one feed left in A, so the sum drops to 0.
        QCOMPARE(f2->unreadCount, quint64(4));
        QCOMPARE(a->unreadCount(), quint64(0));
        QList<int> polled;
        // f2 is still in the tree at this point, marked but not removed, so the list of feeds to
        // poll has to leave it out.
        for (const RssFeedEntry& e : t.store->getRssFeedEntries())
            polled << e.id;
        QCOMPARE(polled, QList<int>({f1->id}));

        // Deleting a folder: gone with its feeds and items after a restart.
        const int folderB = b->id;
        t.store->deleteRssFolder(folderB);
        // The remaining feed, f1, was moved into B, so marking the folder stops its polling at
        // once, before any row is removed.
        QVERIFY(t.store->getRssFeedEntries().isEmpty());
        t.restart();
        // Both ways of deletion are covered: the four items of f2, deleted by itself, and the
        // three of f1, deleted along with its folder.
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 0);
        QCOMPARE(RssTestStore::value("select count(*) from rss").toInt(), 0);
        QStringList names;
        for (RssFolder* f : t.config->getRssFolders())
            names << f->name;
        QCOMPARE(names, QStringList({"Default folder", "A"}));
        // A itself was not deleted. It comes back without f2, which had been marked on its own.
        QCOMPARE(t.config->getRssFolders().at(1)->feeds.size(), 0);
    }

    // The window's edits go to the store's edit thread and land in the order
    // made: the file and the tree end as the last of them says, and each
    // edit's end is told in turn. An edit whose window is gone still lands,
    // in the file and in memory.
    // The poller's tick sleeps until the next feed is due: it is told of a
    // feed added (due at once) and of the interval set, once the tree and
    // the setting hold the change; edits that change neither tell nothing.
    void feedsChangedAreTold()
    {
        RssTestStore t;
        QVERIFY(t.make());
        QStringList told;
        // The listener writes down what the tree and the setting hold at the moment it is told.
        // Each entry thus shows whether the change was already in place by then.
        t.store->setFeedsChanged([&] {
            QStringList feeds;
            for (const RssFeedEntry& e : t.store->getRssFeedEntries())
                feeds << e.name;
            told << feeds.join(',') + " every " + t.config->getRssPolling();
        });
        QVERIFY(t.store->addRss("Direct", "http://127.0.0.1/direct", 1));
        QObject window;
        // The calls that take a window and a callback queue their edit and return. Their effects
        // are sure to be there only after waitForEdits().
        t.store->addRss("Queued", "http://127.0.0.1/queued", 1, &window, [](RssFeed*, const QString&) {});
        t.store->addRssFolder("Folder", &window, [](RssFolder*, const QString&) {});
        // Id 1 is the feed added first, "Direct". The rename itself tells nothing, and its new
        // name shows up in the next entry.
        t.store->renameRss(1, "Renamed", &window, [](const QString&) {});
        t.store->saveRssSettings({{"polling", "7"}}, &window, [](const QString&) {});
        t.store->saveRssSettings({{"histoDays", "3"}}, &window, [](const QString&) {});
        QVERIFY(t.store->waitForEdits(20000));
        // This setter is not queued, so waiting for the edits first makes certain that it comes
        // after the polling interval of 7.
        t.store->setRssPolling("9");
        // A feed the file refused tells nothing.
        t.store->addRss("", "http://127.0.0.1/none", 1, &window, [](RssFeed*, const QString&) {});
        QVERIFY(t.store->waitForEdits(20000));
        // Four entries come from two feeds added and two intervals set. The folder, the rename,
        // the days and the refused feed add none. The second entry still says "Direct", so it was
        // told before the rename reached the tree.
        QCOMPARE(told, QStringList({"Direct every 60", "Direct,Queued every 60", "Renamed,Queued every 7",
                                    "Renamed,Queued every 9"}));
    }

    void queuedEditsLandInOrder()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFolder* a = t.store->addRssFolder("A");
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(a && feed);
        storeItems(feed->id, 3);
        QObject window;
        QStringList told;
        // Builds a callback that records its label, followed by the error text if there is one, so
        // a refused edit would spoil the list compared below. The label is captured by value
        // because the parameter is gone by the time the callback runs.
        auto tell = [&told](const QString& what) {
            return [&told, what](const QString& error) {
                told << (error.isEmpty() ? what : what + ": " + error);
            };
        };
        // Two renames and a move that also renames touch the same feed, so any change of order
        // would leave a name other than "three".
        t.store->renameRss(feed->id, "one", &window, tell("rename one"));
        t.store->renameRss(feed->id, "two", &window, tell("rename two"));
        t.store->modifyRss(feed->id, "three", a->id, &window, tell("move"));
        t.store->renameRssFolder(a->id, "A2", &window, tell("rename folder"));
        t.store->saveRssSettings({{"polling", "20"}}, &window, tell("polling 20"));
        t.store->addRssFolder("Later", &window, [&told](RssFolder* folder, const QString&) {
            told << (folder ? "add " + folder->name : QString("add refused"));
        });
        // The count is queued ahead of the deletion and finds the three items stored above.
        t.store->updateRssUnreadCount(feed->id, &window, tell("count"));
        t.store->deleteRss(feed->id, &window, tell("delete"));
        {
            // This object is destroyed right after its edit is queued, before the test waits for
            // the edits, so the callback has no one left to speak for.
            QObject gone;
            t.store->saveRssSettings({{"polling", "25"}}, &gone, tell("polling 25"));
        }
        QVERIFY(t.store->waitForEdits(20000));
        // Eight entries for nine queued edits: the one belonging to the destroyed window is the
        // one left out.
        QCOMPARE(told, QStringList({"rename one", "rename two", "move", "rename folder", "polling 20",
                                    "add Later", "count", "delete"}));
        QCOMPARE(feed->name, QString("three"));
        QCOMPARE(feed->folderId, a->id);
        QVERIFY(a->feeds.contains(feed));
        // A deleted feed stays in the tree with its mark until the next start, which is why the
        // pointer can still be read here, unread count included.
        QVERIFY(feed->toDelete);
        QCOMPARE(feed->unreadCount, quint64(3));
        QCOMPARE(a->name, QString("A2"));
        QCOMPARE(t.config->getRssFolders().last()->name, QString("Later"));
        // The last one's window was gone: it was not told, but the file and
        // memory took the setting all the same.
        QCOMPARE(t.config->getRssPolling(), QString("25"));
        QCOMPARE(RssTestStore::value("select value from config where key = 'polling'").toString(),
                 QString("25"));
        QCOMPARE(RssTestStore::value(QString("select name || ':' || folderid || ':' || todelete from rss "
                                             "where id = %1")
                                             .arg(feed->id))
                         .toString(),
                 QString("three:%1:1").arg(a->id));
        // group_concat() does not sort by itself, so the inner select puts the folders in order
        // first.
        QCOMPARE(RssTestStore::value("select group_concat(name, ',') from (select name from folders order by "
                                     "foldersorder)")
                         .toString(),
                 QString("Default folder,A2,Later"));
    }

    // At close, edits that another program's lock keeps waiting give up
    // together once the close wait is over, not each after the busy time:
    // none of them is written, the file stays whole and the log names each.
    void closeBoundsEditsHeldByAnotherProgram()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("Feed", "http://127.0.0.1/feed", 1);
        QVERIFY(feed);
        // Copied now, so that the check after the store is gone does not have to read through the
        // feed pointer.
        const int feedId = feed->id;
        RssOutsideLock lock;
        // Taken once the feed is stored, so that the lock holds up the four edits below and not
        // the preparation.
        QVERIFY(lock.take(DatabaseManager::databasePath(DatabaseRss::fileName())));
        QObject window;
        int told = 0;
        // Three renames and the settings change after them make the four edits the log has to
        // name.
        for (int i = 0; i < 3; ++i)
            t.store->renameRss(feedId, QString("name %1").arg(i), &window,
                               [&told](const QString&) { ++told; });
        t.store->saveRssSettings({{"polling", "25"}}, &window, [&told](const QString&) { ++told; });
        // The log is not cleared here. Remembering its length lets mid() look at just the lines
        // added from this point on.
        const int before = log()->lines.size();
        // A short limit for the close, so that the test can tell waiting for this limit from
        // waiting for the lock.
        t.store->setCloseWait(300);
        QElapsedTimer clock;
        clock.start();
        // Destroying the store is the close being measured.
        t.store.reset();
        const qint64 took = clock.elapsed();
        // The other program still holds the file: the close did not sit
        // until it let go (it does after 15 s).
        QVERIFY(lock.holding());
        // The limit is generous for slow machines and still well under the 15 seconds the lock
        // lasts, so passing it means that the close did not wait for the lock.
        QVERIFY2(took < 10000, qPrintable(QString::number(took)));
        // The reads below come after the release, so that they do not run into the lock
        // themselves.
        QVERIFY(lock.release());
        // The callbacks report edits that ended. These four were given up, so the log alone tells
        // of them.
        QCOMPARE(told, 0);
        QCOMPARE(log()->lines.mid(before).filter("An RSS change was not written before closing").size(), 4);
        QCOMPARE(RssTestStore::value(QString("select name from rss where id = %1").arg(feedId)).toString(),
                 QString("Feed"));
        QVERIFY(RssTestStore::value("select value from config where key = 'polling'").toString() != "25");
        QCOMPARE(RssTestStore::value("pragma integrity_check").toString(), QString("ok"));
    }

    void itemsStoredOnce_data()
    {
        QTest::addColumn<int>("rssId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("guid");
        QTest::addColumn<bool>("isNew");
        // Each row is compared with the three items stored first. A repeat needs the feed, the
        // title and the guid all to match, so the next three rows differ in one of them each and
        // count as new.
        QTest::newRow("same item") << 1 << "A"
                                   << "g" << false;
        QTest::newRow("other feed") << 2 << "A"
                                    << "g" << true;
        QTest::newRow("other guid") << 1 << "A"
                                    << "h" << true;
        QTest::newRow("title case counts") << 1 << "a"
                                           << "g" << true;
        // The missing guid was stored as an empty text. Compared as NULL it would match nothing in
        // SQL, and each fetch would store the item again.
        QTest::newRow("no guid") << 1 << "NoGuid" << QString() << false;
        QTest::newRow("no title") << 1 << QString() << "onlyguid" << false;
    }

    void itemsStoredOnce()
    {
        QFETCH(int, rssId);
        QFETCH(QString, title);
        QFETCH(QString, guid);
        QFETCH(bool, isNew);
        RssTestStore t;
        QVERIFY(t.make());
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        // Absent texts (null) are stored as empty texts, so a second fetch
        // finds them; a missing title is no longer refused.
        QList<RssResult*> first = {makeItem(1, "A", "g"), makeItem(1, "NoGuid", QString()),
                                   makeItem(1, QString(), "onlyguid")};
        QVERIFY(db.insertRssResults(first));
        qDeleteAll(first);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 3);
        QList<RssResult*> second = {makeItem(rssId, title, guid)};
        // The result says whether anything was stored, so a list of known items gives false
        // although nothing went wrong.
        QCOMPARE(db.insertRssResults(second), isNew);
        qDeleteAll(second);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), isNew ? 4 : 3);
        QList<RssResult*> none;
        // An empty list stores nothing and gives false in the same way.
        QVERIFY(!db.insertRssResults(none));
    }

    void untitledItemsToldApart_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("isNew");
        // The items stored beforehand are link a with "Post A" and link b with "Post B". A change
        // in either the link or the description is enough to make the third one new.
        QTest::newRow("same link and description") << "http://127.0.0.1/a"
                                                   << "Post A" << false;
        QTest::newRow("other link") << "http://127.0.0.1/c"
                                    << "Post A" << true;
        QTest::newRow("other description") << "http://127.0.0.1/a"
                                           << "Post C" << true;
    }

    // Items with neither title nor guid (a feed of descriptions and links)
    // are each stored once: they all matched the first one stored.
    void untitledItemsToldApart()
    {
        QFETCH(QString, link);
        QFETCH(QString, description);
        QFETCH(bool, isNew);
        RssTestStore t;
        QVERIFY(t.make());
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        // makeItem() derives the link from the title, which would give all untitled items the same
        // one, so the link and description are set here. The caller deletes the item.
        const auto untitled = [](const QString& link, const QString& description) {
            RssResult* item = makeItem(1, QString(), QString());
            item->link = link;
            item->description = description;
            return item;
        };
        QList<RssResult*> first = {untitled("http://127.0.0.1/a", "Post A"),
                                   untitled("http://127.0.0.1/b", "Post B")};
        QVERIFY(db.insertRssResults(first));
        // Two rows show that the second item was not taken for the first, though both have an
        // empty title and an empty guid.
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 2);
        // The same fetch again stores nothing.
        QVERIFY(!db.insertRssResults(first));
        qDeleteAll(first);
        QList<RssResult*> second = {untitled(link, description)};
        QCOMPARE(db.insertRssResults(second), isNew);
        qDeleteAll(second);
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), isNew ? 3 : 2);
    }

    // Items of one list that repeat each other are stored once, the first
    // of them, in list order.
    void repeatsInOneListStoredOnce()
    {
        RssTestStore t;
        QVERIFY(t.make());
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        // Counted from 0, item 2 repeats item 0, item 5 repeats item 1 and item 6 repeats item 4.
        // That leaves items 0, 1, 3, 4 and 7, which are the five rows expected below.
        QList<RssResult*> items = {makeItem(1, "A", "g"),       makeItem(1, "B", QString()),
                                   makeItem(1, "A", "g"),       makeItem(2, "A", "g"),
                                   makeItem(1, QString(), "n"), makeItem(1, "B", QString()),
                                   makeItem(1, QString(), "n"), makeItem(1, "C", "g")};
        // The repeat gets a link of its own, so the stored row reveals which of the two was kept.
        // It also shows that a different link does not make an item new when the title and guid
        // match.
        items.at(2)->link = QStringLiteral("http://127.0.0.1/second");
        QVERIFY(db.insertRssResults(items));
        // The first pass had to recognise repeats within the list, and this one has to recognise
        // them in the table.
        QVERIFY(!db.insertRssResults(items));
        qDeleteAll(items);
        QSqlQuery q(db.database());
        QVERIFY(q.exec("select rssid, title, guid, link from rssresults order by resultid"));
        QStringList rows;
        while (q.next())
            rows << QStringList{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                q.value(3).toString()}
                            .join('|');
        QCOMPARE(rows, QStringList({"1|A|g|http://127.0.0.1/A", "1|B||http://127.0.0.1/B",
                                    "2|A|g|http://127.0.0.1/A", "1||n|http://127.0.0.1/",
                                    "1|C|g|http://127.0.0.1/C"}));
    }

    // Every text reaches the file whole, as read from another connection
    // once the feed is committed, and the duplicate test finds it again.
    void textsStoredWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QStringLiteral("Some.Release.1080p");
        QTest::newRow("latin-1") << QString::fromUtf8("Caf\xc3\xa9 cr\xc3\xa8me");
        QTest::newRow("cjk") << QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
        // Such characters take two UTF-16 units and four UTF-8 bytes each, so a length counted in
        // the wrong unit would cut the text.
        QTest::newRow("outside the basic plane") << QString::fromUtf8("x\xf0\x9f\x8e\xac\xf0\x9d\x84\x9ey");
        QTest::newRow("quotes and markup") << QStringLiteral("it's <b>\"%_\\\"</b>");
        QTest::newRow("one character") << QStringLiteral("z");
        // The last character takes two bytes in UTF-8, so 5001 characters become 5002 bytes, and a
        // length given in characters would lose the end.
        QTest::newRow("long") << QString(5000, QLatin1Char('w')) + QChar(0x00e9);
    }

    void textsStoredWhole()
    {
        QFETCH(QString, text);
        RssTestStore t;
        QVERIFY(t.make());
        auto* item = new RssResult;
        item->rssId = 3;
        // The title, guid, link and description each get a different text made from the same
        // sample, so a value bound to the wrong column would be noticed.
        item->title = text;
        item->guid = text + QLatin1Char('g');
        item->link = QLatin1Char('l') + text;
        item->description = text + text;
        item->pubDate = text.left(3);
        item->dateReceived = QDateTime(QDate(2026, 12, 5), QTime(7, 8, 9));
        QList<RssResult*> items = {item};
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QVERIFY(db.insertRssResults(items));
        // The duplicate test compares the stored texts with the same item again, so a text changed
        // on its way into the file would make the item look new.
        QVERIFY(!db.insertRssResults(items));
        {
            // A connection with a name of its own sees just what was committed, not what the
            // writing connection still holds open. The block ends the life of this handle and its
            // query before removeDatabase() is called.
            QSqlDatabase other =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reader"));
            other.setDatabaseName(DatabaseManager::databasePath(DatabaseRss::fileName()));
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(
                    "select rssid, title, guid, link, description, pubDate, dateReceived from rssresults"));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 3);
            QCOMPARE(q.value(1).toString(), item->title);
            QCOMPARE(q.value(2).toString(), item->guid);
            QCOMPARE(q.value(3).toString(), item->link);
            QCOMPARE(q.value(4).toString(), item->description);
            QCOMPARE(q.value(5).toString(), item->pubDate);
            // The time is stored as ISO text with whole seconds and no zone, so it says what the
            // item's clock read.
            QCOMPARE(q.value(6).toString(), QStringLiteral("2026-12-05T07:08:09"));
            QVERIFY(!q.next());
            // A statement still active could keep the connection from closing properly, so it is
            // ended first.
            q.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
        qDeleteAll(items);
    }

    // A file whose items table cannot be written stores nothing and says so.
    void unwritableItemsTableStoresNothing()
    {
        RssTestStore t;
        QVERIFY(t.make());
        // With the table gone, preparing or running the insert fails on a database that is
        // otherwise sound.
        QVERIFY(RssTestStore::exec("drop table rssresults"));
        QList<RssResult*> items = {makeItem(1, "A", "g")};
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QVERIFY(!db.insertRssResults(items));
        qDeleteAll(items);
        // The connection is left usable: no transaction is left open.
        QVERIFY(RssTestStore::exec("create table probe (x INTEGER)"));
        // SQLite refuses to begin a transaction inside another one. The table created above would
        // have succeeded even within a transaction left open, so this statement is the real proof.
        QVERIFY(RssTestStore::exec("begin immediate transaction"));
        QVERIFY(RssTestStore::exec("commit transaction"));
    }

    // A record made without a time is stored as received now, never with an
    // empty time that would sort before every other item.
    void itemWithoutTimeReceivedNow()
    {
        RssTestStore t;
        QVERIFY(t.make());
        // Built by hand with dateReceived left unset, which is the null time this test needs.
        auto* item = new RssResult;
        item->rssId = 1;
        item->title = QStringLiteral("untimed");
        QList<RssResult*> items = {item};
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QVERIFY(db.insertRssResults(items));
        qDeleteAll(items);
        const QDateTime stored = QDateTime::fromString(
                RssTestStore::value("select dateReceived from rssresults").toString(), Qt::ISODate);
        QVERIFY(stored.isValid());
        // The stored text has no zone and reads back as local time, so outside UTC this also
        // catches a time written in UTC by mistake. The minute leaves room for a slow run.
        QVERIFY(qAbs(stored.secsTo(QDateTime::currentDateTime())) < 60);
    }

    // Items of one feed with times of their own, one with none, in turns:
    // each stored with its own time.
    void itemsKeepTheirOwnTimes()
    {
        RssTestStore t;
        QVERIFY(t.make());
        const QDateTime first(QDate(2026, 12, 1), QTime(8, 0));
        const QDateTime second(QDate(2026, 12, 2), QTime(9, 30));
        // Next to each other: only the day differs, only the time of day,
        // only the second; the same clock reading in UTC and at an offset is
        // written as it reads.
        const QDateTime sameTimeOtherDay(QDate(2026, 12, 3), QTime(9, 30));
        const QDateTime sameDayOtherTime(QDate(2026, 12, 3), QTime(10, 30));
        const QDateTime nextSecond(QDate(2026, 12, 3), QTime(10, 30, 1));
        // nextSecond, utc and offset read the same on the clock, 10:30:01, and so have to give the
        // same stored text although they can be different instants.
        const QDateTime utc(QDate(2026, 12, 3), QTime(10, 30, 1), Qt::UTC);
        const QDateTime offset(QDate(2026, 12, 3), QTime(10, 30, 1), Qt::OffsetFromUTC, 3600);
        // The reverse case: this is the same instant as offset but reads 09:30:01. QDateTime's ==
        // compares instants and calls the two equal, so a test for "same time as the item before"
        // made with it would store the wrong text.
        const QDateTime sameInstantInUtc = offset.toUTC();
        // Neighbours repeat, change and change back, with a null time in the middle, so a value
        // carried over from the item before would appear in the wrong row.
        const QList<QDateTime> times = {first,
                                        first,
                                        second,
                                        QDateTime(),
                                        first,
                                        second,
                                        second,
                                        sameTimeOtherDay,
                                        sameDayOtherTime,
                                        nextSecond,
                                        utc,
                                        offset,
                                        sameInstantInUtc,
                                        first};
        QList<RssResult*> items;
        // The index serves as title and guid, so no two items count as repeats and each can be
        // looked up by title.
        for (int i = 0; i < times.size(); ++i)
            items << makeItem(1, QString("timed %1").arg(i), QString::number(i), times.at(i));
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QVERIFY(db.insertRssResults(items));
        qDeleteAll(items);
        for (int i = 0; i < times.size(); ++i) {
            const QDateTime stored = QDateTime::fromString(
                    RssTestStore::value(
                            QString("select dateReceived from rssresults where title = 'timed %1'").arg(i))
                            .toString(),
                    Qt::ISODate);
            if (times.at(i).isValid())
                QCOMPARE(stored, QDateTime(times.at(i).date(), times.at(i).time()));
            else
                QVERIFY(qAbs(stored.secsTo(QDateTime::currentDateTime())) < 60);
        }
    }

    void pagesOfAFeed()
    {
        RssTestStore t;
        QVERIFY(t.make());
        RssFeed* feed = t.store->addRss("f", "http://127.0.0.1/f", 1);
        storeItems(feed->id, 2500);
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QList<RssResult*> page;
        quint64 total = 0;
        // Asks for 1000 items after skipping 1000, newest first. The total reports the whole feed,
        // not the size of the page.
        db.getRssResults(&page, &total, feed->id, 1000, 1000, true);
        QCOMPARE(total, quint64(2500));
        QCOMPARE(page.size(), 1000);
        // Newest first: T2499 is the first, so the second page starts at T1499.
        QCOMPARE(page.first()->title, QString("T1499"));
        QCOMPARE(page.last()->title, QString("T500"));
        // The page's items belong to the caller. The list is cleared as well, so that it holds no
        // pointers to deleted items when it is used again.
        qDeleteAll(page);
        page.clear();
        // Oldest first, skipping 2000: the page starts at T2000 and holds the 500 items left, not
        // the 1000 asked for.
        db.getRssResults(&page, &total, feed->id, 2000, 1000, false);
        QCOMPARE(page.size(), 500);
        QCOMPARE(page.first()->title, QString("T2000"));
        qDeleteAll(page);
        page.clear();
        // Set back to 0, so that the 2500 checked below must come from this call, even though its
        // page is empty.
        total = 0;
        db.getRssResults(&page, &total, feed->id, 2500, 1000, true);
        QVERIFY(page.isEmpty());
        QCOMPARE(total, quint64(2500));

        // Unread only.
        QVERIFY(RssTestStore::exec("update rssresults set read = 1 where title != 'T7'"));
        db.getUnreadRssResults(&page, &total, feed->id, 0, 1000, true);
        QCOMPARE(titles(page), QStringList({"T7"}));
        QCOMPARE(total, quint64(1));
        qDeleteAll(page);
        page.clear();

        // A folder without feeds leaves the total as it was.
        RssFolder* empty = t.store->addRssFolder("empty");
        // A value no query here would produce, so finding it again shows that the total was not
        // written to.
        total = 77;
        db.getFolderRssResults(&page, &total, empty->id, 0, 1000, true);
        QCOMPARE(total, quint64(77));
        QVERIFY(page.isEmpty());
        // Folder 1 is the default one, which holds the feed. The total covers all its items, read
        // ones included, while the page stops at 10.
        db.getFolderRssResults(&page, &total, 1, 0, 10, true);
        QCOMPARE(total, quint64(2500));
        QCOMPARE(page.size(), 10);
        qDeleteAll(page);
    }

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("found");
        // Upper and lower case match each other, and the newer of the two items comes first.
        QTest::newRow("case") << "movie" << QStringList({"The MOVIE 100%", "The_Movie"});
        QTest::newRow("in description") << "hidden" << QStringList({"Plain"});
        QTest::newRow("percent literal") << "100%" << QStringList({"The MOVIE 100%"});
        // As a wildcard, the underscore would also match the space in "The MOVIE 100%" and list
        // two items.
        QTest::newRow("underscore literal") << "e_M" << QStringList({"The_Movie"});
        QTest::newRow("quote") << "o'clock" << QStringList({"Five o'clock"});
        QTest::newRow("backslash") << "a\\b" << QStringList({"Path a\\b"});
        // As a wildcard, this would list all five items. Taken literally, it finds the one title
        // with a percent sign.
        QTest::newRow("wildcard alone") << "%" << QStringList({"The MOVIE 100%"});
        QTest::newRow("nothing") << "zzz" << QStringList();
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, found);
        RssTestStore t;
        QVERIFY(t.make());
        // The items lie one second apart, which fixes the order in which the matches are listed.
        const QDateTime base = QDateTime::currentDateTime().addSecs(-100);
        QList<RssResult*> items = {makeItem(1, "The MOVIE 100%", "1", base.addSecs(5)),
                                   makeItem(1, "The_Movie", "2", base.addSecs(4)),
                                   makeItem(2, "Plain", "3", base.addSecs(3)),
                                   makeItem(2, "Five o'clock", "4", base.addSecs(2)),
                                   makeItem(2, "Path a\\b", "5", base.addSecs(1))};
        // The word searched for is part of a longer one, so the search has to match inside words.
        items[2]->description = "a word hiddenaway in it";
        // Matching in title and description: listed once.
        items[0]->description = "movie";
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QVERIFY(db.insertRssResults(items));
        qDeleteAll(items);
        QList<RssResult*> page;
        // Starts at a wrong value, so the row that finds nothing shows that a search sets the
        // total to 0 and does not leave it as it was.
        quint64 total = 99;
        db.searchRssResults(&page, &total, text, 0, 100);
        QCOMPARE(titles(page), found);
        QCOMPARE(total, quint64(found.size()));
        qDeleteAll(page);
    }

    // Pages of a search: each reports how many items match in all, the
    // one past the last match included.
    void searchPages_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("first page") << 0 << QStringList({"M2499", "M2498"});
        // Skipping 2498 of 2500 leaves the two oldest, and newest first puts M1 ahead of M0.
        QTest::newRow("last page") << 2498 << QStringList({"M1", "M0"});
        QTest::newRow("past the end") << 2500 << QStringList();
    }

    void searchPages()
    {
        QFETCH(int, offset);
        QFETCH(QStringList, found);
        RssTestStore t;
        QVERIFY(t.make());
        // The 300 items of the second feed have no "m" in their titles and must not raise the
        // total above 2500. The search itself is not given any feed.
        storeItems(1, 2500, QStringLiteral("M"));
        storeItems(2, 300, QStringLiteral("other "));
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        QList<RssResult*> page;
        quint64 total = 0;
        db.searchRssResults(&page, &total, QStringLiteral("m"), quint64(offset), 2);
        QCOMPARE(titles(page), found);
        QCOMPARE(total, quint64(2500));
        qDeleteAll(page);
    }

    void marksAndFavourites()
    {
        RssTestStore t;
        QVERIFY(t.make());
        storeItems(1, 3);
        storeItems(2, 2, "U");
        // An id above 2^32 survives every step.
        const quint64 big = 5000000000ULL;
        QVERIFY(RssTestStore::exec(
                QString("update rssresults set resultid = %1 where title = 'U1'").arg(big)));
        DatabaseRss db;
        QVERIFY(db.openDatabase(DatabaseRss::fileName()));
        // The second id belongs to no item: it must not keep the first one from being marked.
        db.setRssResultsRead({big, 424242}, true);
        db.setRssResultFavourite(big, true);
        QCOMPARE(RssTestStore::value(QString("select read from rssresults where resultid = %1").arg(big))
                         .toInt(),
                 1);
        const quint64 t0 =
                RssTestStore::value("select resultid from rssresults where title = 'T0'").toULongLong();
        db.setRssResultFavourite(t0, true);
        QList<RssResult*> page;
        quint64 total = 0;
        db.getFavouriteRssResults(&page, &total, 0, 10, true);
        // The two favourites come from different feeds, as the list of favourites covers them all.
        QCOMPARE(total, quint64(2));
        QCOMPARE(page.size(), 2);
        // U1 was stored as received 11 seconds ago and T0 as 13 seconds ago, so newest first puts
        // U1, which now has the large id, at the top.
        QCOMPARE(page.first()->resultId, big);
        QVERIFY(page.first()->read && page.first()->favourite);
        qDeleteAll(page);
        page.clear();
        db.getUnreadFavouriteRssResults(&page, &total, 0, 10, true);
        // U1 was marked as read above, so T0 is the one unread favourite.
        QCOMPARE(titles(page), QStringList({"T0"}));
        qDeleteAll(page);
        page.clear();
        db.setRssResultFavourite(t0, false);
        db.getFavouriteRssResults(&page, &total, 0, 10, true);
        QCOMPARE(total, quint64(1));
        qDeleteAll(page);
        // U1 is still a favourite at this point, and it goes with the rest: deleting all news does
        // not spare favourites.
        t.store->deleteAllRssNews();
        QCOMPARE(RssTestStore::value("select count(*) from rssresults").toInt(), 0);
    }
};

// No display is needed, but an application object is: the locale test asks it for the path of its
// own executable.
QTEST_GUILESS_MAIN(TestRssStore)
#include "tst_rssstore.moc"
