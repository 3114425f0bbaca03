/*
 * Keeps the RSS folders, feeds, fetched items and settings in SQLite tables, on the connection the
 * base class opened for the calling thread. Nothing is read or written while that connection is
 * closed, so a caller opens it first. A refused change leaves its reason through noted(), and
 * refusal() hands it on as text. Deleting a folder or feed takes two steps, a mark and a later
 * purge of the rows. Listings by feed, folder and favourite share page(), while the search has a
 * query of its own, and a fetch is stored in one transaction.
 */
#include "rss/DatabaseRss.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <sqlite3.h>
#include <unistd.h>

#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssResult.h"
#include "rss/RssSql.h"

using namespace RssSql;

DatabaseRss::DatabaseRss(QObject* parent) : DatabaseManager(parent) {}

DatabaseRss::~DatabaseRss()
{
    // The thread's connection outlives this object: its busy wait must not
    // call back into it.
    clearBusyWait();
}

QString DatabaseRss::storedTime(const QDateTime& time)
{
    // Written with ASCII digits whatever the user's language: the text is
    // read back as ISO 8601 and compared with SQLite's own times.
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

QString DatabaseRss::containsPattern(const QString& text)
{
    // The result goes into a LIKE with ESCAPE '\', so the user's own wildcards must match as plain
    // characters. A search for 50%_a becomes %50\%\_a%, where only the outer two percent signs
    // still act as wildcards.
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        // The backslash needs escaping too: left alone, it would take the character after it as
        // escaped and change what the pattern matches.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// ------------------------------------------------------------ schema, config

bool DatabaseRss::createDatabase()
{
    // Meant for a database without these tables: the statements have no "if not exists", so an
    // existing config table makes the first one fail. They run one by one outside a transaction,
    // and a failure part-way leaves the tables made so far.
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral(
                "create table config (key VARCHAR(64) NOT NULL PRIMARY KEY, value VARCHAR(128) NOT NULL)")))
        return false;
    // Numbers and switches are stored as text, the form in which getConfigValue returns them. A
    // caller that needs a number converts it.
    const QList<QPair<QString, QString>> rows = {{"polling", "60"},
                                                 {"histoDays", "180"},
                                                 {"maxLinesToDisplay", "1000"},
                                                 {"displayRecentNewsFirst", "1"},
                                                 {"displayOnlyUnreadNews", "0"}};
    for (const auto& row : rows) {
        if (!runBound(query, QStringLiteral("insert into config values (:key, :value)"),
                      {{QStringLiteral(":key"), row.first}, {QStringLiteral(":value"), row.second}}))
            return false;
    }
    if (!query.exec(
                QStringLiteral("create table folders (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, name "
                               "VARCHAR(128) NOT NULL, foldersorder INTEGER DEFAULT 0 NOT NULL, todelete "
                               "BOOLEAN DEFAULT 0 NOT NULL)")))
        return false;
    // The NULL lets SQLite choose the id, and the two zeros are the order and the deletion mark.
    // The translated name is stored as plain text, so a later change of language does not rename
    // the folder.
    if (!runBound(query, QStringLiteral("insert into folders values (NULL, :name, 0, 0)"),
                  {{QStringLiteral(":name"), tr("Default folder")}}))
        return false;
    if (!query.exec(QStringLiteral(
                "create table rss (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, folderid INTEGER NOT NULL, "
                "name VARCHAR(128) NOT NULL, url VARCHAR(2048) NOT NULL, rssorder INTEGER DEFAULT 0 NOT "
                "NULL, "
                "lastTimeUpdated TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, todelete BOOLEAN DEFAULT 0 "
                "NOT "
                "NULL, FOREIGN KEY(folderid) REFERENCES folders(id))")))
        return false;
    // The columns read and favourite default to 0, which insertRssResults relies on: it names
    // neither of them, so a new item starts unread and unmarked.
    if (!query.exec(QStringLiteral(
                "create table rssresults (resultid INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, rssid INTEGER "
                "NOT NULL, title VARCHAR(512) NOT NULL, link VARCHAR(2048) NULL, description VARCHAR(8192) "
                "NULL,guid VARCHAR(512) NULL, dateReceived TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, "
                "pubDate VARCHAR(128) NULL, read BOOLEAN DEFAULT 0 NOT NULL, favourite BOOLEAN DEFAULT 0 NOT "
                "NULL, FOREIGN KEY(rssid) REFERENCES rss(id))")))
        return false;
    return ensureIndexes();
}

bool DatabaseRss::holdsNoTable()
{
    // False also means that the question could not be answered (closed, or a failed query). Only
    // true is a proven empty database, so a damaged one is not mistaken for new.
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    return query.exec(QStringLiteral("select count(*) from sqlite_master where type = 'table'")) &&
           query.next() && query.value(0).toLongLong() == 0;
}

bool DatabaseRss::ensureIndexes()
{
    if (!db.isOpen())
        return false;
    // Without them every stored item is a full scan of the table: the
    // duplicate test of each fetched item and every page of a feed.
    QSqlQuery query(db);
    // Each index is made only when it is missing, so this can run again on a database that already
    // has some of them. The first one covers the three columns that the duplicate test in
    // insertRssResults compares.
    return query.exec(
                   QStringLiteral("create index if not exists rssresults_item on rssresults (rssid, title, "
                                  "guid)")) &&
           query.exec(QStringLiteral(
                   "create index if not exists rssresults_date on rssresults (rssid, dateReceived)")) &&
           query.exec(QStringLiteral("create index if not exists rssresults_received on rssresults "
                                     "(dateReceived)")) &&
           // A feed's unread count, taken on the window's thread whenever the
           // feed brings items, reads this index alone.
           query.exec(QStringLiteral(
                   "create index if not exists rssresults_unread on rssresults (rssid, read)"));
}

QString DatabaseRss::getConfigValue(const QString& key)
{
    // A missing key, a failed query and a stored empty text all come back as an empty string, so a
    // caller needs its own default for that case.
    if (!db.isOpen())
        return QString();
    QSqlQuery query(db);
    if (runBound(query, QStringLiteral("select value from config where key = :key"),
                 {{QStringLiteral(":key"), key}}) &&
        query.next())
        return query.value(0).toString();
    return QString();
}

bool DatabaseRss::setConfigValue(const QString& key, const QString& value)
{
    if (!db.isOpen())
        return false;
    // Updated when the row exists, whatever it holds: a value stored as an
    // empty text must not be lost to a refused insert.
    QSqlQuery query(db);
    // A count that fails reads as "no row" and leads to the insert. The primary key on key then
    // refuses a second row, so a key cannot end up stored twice.
    const bool exists = runBound(query, QStringLiteral("select count(*) from config where key = :key"),
                                 {{QStringLiteral(":key"), key}}) &&
                        query.next() && query.value(0).toLongLong() > 0;
    return runBound(query,
                    exists ? QStringLiteral("update config set value = :value where key = :key")
                           : QStringLiteral("insert into config values (:key, :value)"),
                    {{QStringLiteral(":key"), key}, {QStringLiteral(":value"), orEmpty(value)}}) ||
           noted(query);
}

bool DatabaseRss::noted(const QSqlQuery& query)
{
    // Returns false in every case, so that "runBound(...) || noted(query)" keeps the reason and
    // still yields the failure. The database's own words are preferred; the general text stands in
    // when there are none. Call it before the query object runs anything else, which would replace
    // the error.
    const QSqlError error = query.lastError();
    failure = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return false;
}

QString DatabaseRss::openForEdit(bool writes)
{
    // A read-only file is told before anything is tried: its refusal would
    // come only from the first statement, and SQLite's words for it name no
    // file.
    const QString path = databasePath(fileName());
    // Opening would create a missing file: SQLite makes an empty database where there is none. The
    // test therefore has to come before openDatabase. The method returns an empty text when the
    // database is ready, otherwise the message to show.
    if (!QFile::exists(path))
        return tr("the RSS database (%1) does not exist").arg(path);
    // A file or folder that cannot be written (a read-only mount refuses
    // even root) is named so rather than by what SQLite met first.
    const QByteArray file = QFile::encodeName(path);
    // The folder counts as well as the file: in WAL mode SQLite keeps its -wal and -shm files
    // beside the database, so a writable file in a read-only folder is not enough.
    const QByteArray folder = QFile::encodeName(dataFolder());
    const bool writable = ::access(file.constData(), W_OK) == 0 && ::access(folder.constData(), W_OK) == 0;
    if (!openDatabase(fileName())) {
        // The permissions were looked up before opening so that a failure can be put down to them
        // here. Other failures quote lastError(), because openDatabase does not go through
        // noted().
        if (!writable)
            return tr("the RSS database (%1) is read-only").arg(path);
        return tr("the RSS database (%1) cannot be opened : %2").arg(path, lastError().databaseText());
    }
    // A caller that only reads gets through with a read-only file, as long as it opened.
    // isReadOnly() asks SQLite itself and so covers a connection that was opened without write
    // access although the permissions looked fine.
    if (writes && (!writable || isReadOnly()))
        return tr("the RSS database (%1) is read-only").arg(path);
    return QString();
}

QString DatabaseRss::refusal() const
{
    // Gives the reason noted last, so it is to be asked right after a change returned false. The
    // general sentence covers a failure that noted nothing, such as a call on a closed connection.
    return failure.isEmpty() ? tr("the RSS database refused the change") : failure;
}

bool DatabaseRss::isReadOnly() const
{
    if (!db.isOpen())
        return false;
    const QVariant handle = db.driver()->handle();
    // The driver hands its native handle over in a variant. The type name is compared before the
    // cast, because a variant of another type would be read as a pointer it does not hold.
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    // constData() points at the variant's content, which is itself a pointer; hence the cast to a
    // pointer to a pointer and the extra dereference.
    sqlite3* const connection = *static_cast<sqlite3* const*>(handle.constData());
    // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, so only
    // an exact 1 counts.
    return connection && sqlite3_db_readonly(connection, "main") == 1;
}

namespace {

sqlite3* connectionOf(const QSqlDatabase& db)
{
    // Null stands for a closed connection or a driver that is not SQLite; callers test for it
    // before they pass the handle to SQLite. The pointer still belongs to the Qt driver and must
    // not be closed here.
    if (!db.isOpen())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

}  // namespace

bool DatabaseRss::setBusyWait(const std::function<bool()>& giveUp)
{
    // The database must be open already, since the handler belongs to the connection and not to
    // this object. giveUp is asked again and again while a statement waits for a lock, on the
    // thread that runs the statement, so it should return quickly.
    sqlite3* const connection = connectionOf(db);
    if (!connection)
        return false;
    // Stored before the handler is registered, because busyWait reads it through the object
    // pointer given to SQLite. That pointer is also why this object must not go away with the
    // handler still in place.
    busyGiveUp = giveUp;
    // Replaces the driver's busy time-out on this connection until cleared.
    return sqlite3_busy_handler(connection, &DatabaseRss::busyWait, this) == SQLITE_OK;
}

void DatabaseRss::clearBusyWait()
{
    sqlite3* const connection = connectionOf(db);
    // The time-out is put back only when a wait had been set, so the destructor can call this
    // without touching a connection that was never changed. A connection holds one busy handler at
    // a time: setting the time-out removes busyWait.
    if (connection && busyGiveUp)
        sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    busyGiveUp = nullptr;
}

int DatabaseRss::busyWait(void* self, int count)
{
    auto* me = static_cast<DatabaseRss*>(self);
    // SQLite passes how often it has already called for the same lock. Zero means a new wait, so
    // the clock starts afresh and earlier waits do not use up the limit.
    if (count == 0)
        me->busyClock.start();
    // Returning 0 makes SQLite stop waiting and fail the statement as busy; any other value makes
    // it try again. The limit matches the ordinary time-out of 30000 ms, so the handler adds an
    // early way out without a longer wait.
    if (me->busyClock.elapsed() >= kBusyTimeoutMs || (me->busyGiveUp && me->busyGiveUp()))
        return 0;
    // The pause keeps the loop from spinning and sets how soon giveUp is noticed, about every 5
    // ms.
    QThread::msleep(5);
    return 1;
}

// ----------------------------------------------------------- folders, feeds

void DatabaseRss::loadRssTree(QList<RssFolder*>* folders)
{
    // Expects an empty list: the feeds are read for each folder in it, not just for those added
    // here, so a folder already filled would get its feeds twice. Rows marked for deletion are not
    // filtered out and stay in the tree until they are purged.
    if (!folders || !db.isOpen())
        return;
    QSqlQuery query(db);
    if (query.exec(QStringLiteral("select id, name, foldersorder from folders order by foldersorder asc"))) {
        while (query.next()) {
            // Folders and feeds are made with new and handed over through the lists; nothing here
            // deletes them.
            auto* folder = new RssFolder;
            folder->id = query.value(0).toInt();
            folder->name = query.value(1).toString();
            folder->order = query.value(2).toInt();
            folders->append(folder);
        }
    }
    for (RssFolder* folder : *folders) {
        QSqlQuery feeds(db);
        feeds.prepare(
                QStringLiteral("select id, name, url, rssorder, lastTimeUpdated from rss where folderid = "
                               ":folderid order by rssorder asc"));
        feeds.bindValue(QStringLiteral(":folderid"), folder->id);
        // A failed query leaves this one folder without feeds and goes on with the next, so the
        // tree can be incomplete without any sign to the caller.
        if (!feeds.exec())
            continue;
        while (feeds.next()) {
            auto* feed = new RssFeed;
            feed->id = feeds.value(0).toInt();
            feed->name = feeds.value(1).toString();
            feed->url = feeds.value(2).toString();
            feed->order = feeds.value(3).toInt();
            feed->lastTimeUpdated = QDateTime::fromString(feeds.value(4).toString(), Qt::ISODate);
            feed->folderId = folder->id;
            folder->feeds.append(feed);
        }
    }
    for (RssFolder* folder : *folders) {
        for (RssFeed* feed : folder->feeds)
            updateRssUnreadCount(feed);
    }
}

bool DatabaseRss::updateRssUnreadCount(RssFeed* feed)
{
    if (!feed || !db.isOpen())
        return false;
    QSqlQuery query(db);
    if (runBound(query,
                 QStringLiteral("SELECT COUNT(*) AS NBUNREAD FROM rssresults WHERE (rssid = :rssid) AND "
                                "(read = 0)"),
                 {{QStringLiteral(":rssid"), feed->id}}) &&
        query.next()) {
        // Written only on success: after a failed query the feed keeps the count it had.
        feed->unreadCount = query.value(0).toULongLong();
        return true;
    }
    return noted(query);
}

bool DatabaseRss::addFolder(RssFolder* folder)
{
    if (!folder || !db.isOpen())
        return false;
    QSqlQuery query(db);
    // The order is worked out from the highest one in the table, and a negative result means that
    // the query failed. It must be known before the insert, since the new row is found again by
    // it.
    const int order = nextOrder(query, QStringLiteral("select max(foldersorder) as max from folders"), {});
    if (order < 0)
        return noted(query);
    folder->order = order;
    if (!runBound(query, QStringLiteral("insert into folders values (NULL, :name, :folderorder, 0)"),
                  {{QStringLiteral(":name"), orEmpty(folder->name)},
                   {QStringLiteral(":folderorder"), folder->order}}))
        return noted(query);
    // The insert lets SQLite choose the id, and the caller's object gets it by reading the row
    // back.
    readFolderByOrder(folder);
    return true;
}

void DatabaseRss::readFolderByOrder(RssFolder* folder)
{
    if (!folder || !db.isOpen())
        return;
    QSqlQuery query(db);
    // Relies on the order belonging to one folder, as only the first row is taken. When no row
    // matches, the object stays as it was.
    if (runBound(query,
                 QStringLiteral("select id, name, foldersorder from folders where foldersorder = :order"),
                 {{QStringLiteral(":order"), folder->order}}) &&
        query.next()) {
        folder->id = query.value(0).toInt();
        folder->name = query.value(1).toString();
        folder->order = query.value(2).toInt();
    }
}

bool DatabaseRss::addRss(RssFeed* feed)
{
    if (!feed || !db.isOpen())
        return false;
    QSqlQuery query(db);
    // Feeds are ordered within their folder, so folderId must be set before the call.
    const int order = nextRssOrder(query, feed->folderId);
    if (order < 0)
        return noted(query);
    feed->order = order;
    // The time of the last update is given as a date long past. The column's default is the
    // current time, which would make a feed that was never fetched look freshly updated.
    if (!runBound(query,
                  QStringLiteral("insert into rss (id, folderid, name, url, rssorder, lastTimeUpdated, "
                                 "todelete) values (NULL, :folderid, :name, :url, :rssorder, "
                                 "'2000-01-01 00:00:00', 0)"),
                  {{QStringLiteral(":folderid"), feed->folderId},
                   {QStringLiteral(":name"), orEmpty(feed->name)},
                   {QStringLiteral(":url"), orEmpty(feed->url)},
                   {QStringLiteral(":rssorder"), feed->order}}))
        return noted(query);
    readRssByOrder(feed);
    return true;
}

void DatabaseRss::readRssByOrder(RssFeed* feed)
{
    if (!feed || !db.isOpen())
        return;
    QSqlQuery query(db);
    // Both values are needed to find the feed: the same rssorder can occur in several folders, for
    // instance once in folder 1 and once in folder 2.
    if (runBound(query,
                 QStringLiteral("select id, name, url, lastTimeUpdated from rss where folderid = :folderid "
                                "and rssorder = :rssorder"),
                 {{QStringLiteral(":folderid"), feed->folderId},
                  {QStringLiteral(":rssorder"), feed->order}}) &&
        query.next()) {
        feed->id = query.value(0).toInt();
        feed->name = query.value(1).toString();
        feed->url = query.value(2).toString();
        feed->lastTimeUpdated = QDateTime::fromString(query.value(3).toString(), Qt::ISODate);
    }
}

bool DatabaseRss::modifyRss(RssFeed* feed, bool move)
{
    if (!feed || !db.isOpen())
        return false;
    QSqlQuery query(db);
    // The name is written first and on its own, also when the feed moves. The two updates share no
    // transaction, so a move that fails returns false with the new name already stored.
    const bool renamed =
            runBound(query, QStringLiteral("update rss set name = :name where id = :rssid"),
                     {{QStringLiteral(":name"), orEmpty(feed->name)}, {QStringLiteral(":rssid"), feed->id}});
    if (!renamed)
        return noted(query);
    if (!move)
        return true;
    // For a move, folderId already names the target folder. The order is taken anew there, because
    // the old one counts positions in the folder the feed leaves and could clash with a feed of
    // the new one.
    const int order = nextRssOrder(query, feed->folderId);
    if (order < 0)
        return noted(query);
    return runBound(query,
                    QStringLiteral("update rss set folderid = :folderid, rssorder = :rssorder where id = "
                                   ":rssid"),
                    {{QStringLiteral(":folderid"), feed->folderId},
                     {QStringLiteral(":rssorder"), order},
                     {QStringLiteral(":rssid"), feed->id}}) ||
           noted(query);
}

bool DatabaseRss::folderKept(int folderId, bool* kept)
{
    *kept = false;
    // The return value tells whether the question could be answered, and kept holds the answer. A
    // folder that is marked for deletion counts as gone even while its row still exists.
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    if (!runBound(query, QStringLiteral("select count(*) from folders where id = :id and todelete = 0"),
                  {{QStringLiteral(":id"), folderId}}) ||
        !query.next())
        return noted(query);
    *kept = query.value(0).toLongLong() > 0;
    return true;
}

bool DatabaseRss::renamePlaceholder(int feedId, const QString& placeholder, const QString& name,
                                    bool* renamed)
{
    *renamed = false;
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // The old name is part of the condition, so test and change are one statement. A feed that was
    // given another name in the meantime no longer matches and keeps it; that is a success with
    // renamed left false.
    if (!runBound(query,
                  QStringLiteral("update rss set name = :name where id = :rssid and name = :placeholder"),
                  {{QStringLiteral(":name"), orEmpty(name)},
                   {QStringLiteral(":rssid"), feedId},
                   {QStringLiteral(":placeholder"), placeholder}}))
        return noted(query);
    *renamed = query.numRowsAffected() > 0;
    return true;
}

bool DatabaseRss::modifyFolder(RssFolder* folder)
{
    if (!folder || !db.isOpen())
        return false;
    QSqlQuery query(db);
    // Only the name is written. An id without a row changes nothing and still counts as success,
    // since SQLite reports no error for an update that matches no row.
    return runBound(query, QStringLiteral("update folders set name = :name where id = :folderid"),
                    {{QStringLiteral(":name"), orEmpty(folder->name)},
                     {QStringLiteral(":folderid"), folder->id}}) ||
           noted(query);
}

void DatabaseRss::setRssUpdated(int rssId)
{
    if (!db.isOpen())
        return;
    // The outcome is dropped: a refused update neither reaches the caller nor changes what
    // refusal() says.
    runBound(db, QStringLiteral("update rss set lastTimeUpdated = :time where id = :rssid"),
             {{QStringLiteral(":time"), storedTime(QDateTime::currentDateTime())},
              {QStringLiteral(":rssid"), rssId}});
}

bool DatabaseRss::markRssDeleted(RssFeed* feed)
{
    if (!feed || !db.isOpen())
        return false;
    QSqlQuery query(db);
    // Sets a mark and nothing else: the feed's row and items stay until purgeDeletedItems()
    // removes them.
    return runBound(query, QStringLiteral("update rss set todelete = 1 where id = :id"),
                    {{QStringLiteral(":id"), feed->id}}) ||
           noted(query);
}

bool DatabaseRss::markFolderDeleted(RssFolder* folder)
{
    if (!folder || !db.isOpen())
        return false;
    QSqlQuery query(db);
    // The feeds inside are not marked with the folder. They need no mark, because
    // deleteFolderNow() looks them up by their folder id.
    return runBound(query, QStringLiteral("update folders set todelete = 1 where id = :id"),
                    {{QStringLiteral(":id"), folder->id}}) ||
           noted(query);
}

void DatabaseRss::purgeDeletedItems()
{
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    // Folders go first and take their feeds along, so the second query finds only marked feeds
    // whose folder stays. The ids are gathered into a list before the first delete, so no row is
    // removed while the select is still being read.
    if (query.exec(QStringLiteral("select id from folders where todelete = 1"))) {
        for (int id : idColumn(query))
            deleteFolderNow(id);
    }
    if (query.exec(QStringLiteral("select id from rss where todelete = 1"))) {
        for (int id : idColumn(query))
            deleteRssNow(id);
    }
}

bool DatabaseRss::deleteFolderNow(int folderId)
{
    if (!db.isOpen())
        return false;
    // Works from the bottom up, items, then feeds, then the folder, because items refer to feeds
    // and feeds to folders. The ids are copied out first since the same query object runs the
    // deletes.
    QSqlQuery query(db);
    QList<int> feeds;
    if (runBound(query, QStringLiteral("select id from rss where folderid = :folderid"),
                 {{QStringLiteral(":folderid"), folderId}}))
        feeds = idColumn(query);
    for (int id : feeds)
        runBound(query, QStringLiteral("delete from rssresults where rssid = :id"),
                 {{QStringLiteral(":id"), id}});
    for (int id : feeds)
        runBound(query, QStringLiteral("delete from rss where id = :id"), {{QStringLiteral(":id"), id}});
    // The result speaks for the folder's row alone; a failed delete of items or feeds before it
    // does not show.
    return runBound(query, QStringLiteral("delete from folders where id = :id"),
                    {{QStringLiteral(":id"), folderId}});
}

bool DatabaseRss::deleteRssNow(int rssId)
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // Items go before the feed they refer to, and the returned value covers only the feed's row.
    runBound(query, QStringLiteral("delete from rssresults where rssid = :id"),
             {{QStringLiteral(":id"), rssId}});
    return runBound(query, QStringLiteral("delete from rss where id = :id"),
                    {{QStringLiteral(":id"), rssId}});
}

// -------------------------------------------------------------------- items

bool DatabaseRss::insertRssResults(const QList<RssResult*>& results, bool* failed)
{
    // Returns true when at least one item was new, which is not the same as success: a fetch of
    // known items gives false with failed unset. A caller that must tell "nothing new" from "not
    // stored" passes the flag.
    bool localFailed = false;
    // The reference stands for the caller's flag or for the local one, so the code below needs no
    // null test. It starts as true so that the early returns report a failure without setting it
    // each time.
    bool& broken = failed ? *failed : localFailed;
    broken = true;
    if (!db.isOpen())
        return false;
    // The items go through SQLite's own calls on the driver's connection:
    // binding through the driver costs more than the statements themselves
    // (a value object and a name for every bound value).
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* const connection = *static_cast<sqlite3* const*>(handle.constData());
    if (!connection)
        return false;
    QSqlQuery query(db);
    // Immediate: the write lock is taken at the start, so another thread's
    // transaction cannot leave this one holding a read lock it can never
    // upgrade. Without the transaction each item would be stored on its
    // own, and a failure half-way would leave part of the feed.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE TRANSACTION;")))
        return false;
    // The statements are prepared once for the feed.
    Statement check(connection, "select count(*) from rssresults where rssid = ? and title = ? and guid = ?");
    // An item with neither title nor guid is told apart by its link and
    // description: every such item of a feed matched the first one stored,
    // so a feed of untitled items kept one item for good.
    Statement checkUntitled(
            connection, "select count(*) from rssresults where rssid = ? and title = '' and guid = '' and "
                        "link = ? and description = ?");
    // Parameters are numbered from 1 in the order of the question marks, so the column list, the
    // marks and the bind calls in the loop must change together.
    Statement insert(connection,
                     "insert into rssresults (rssid, title, link, description, guid, pubDate, dateReceived) "
                     "values (?, ?, ?, ?, ?, ?, ?)");
    bool inserted = false;
    // If a statement could not be prepared, the loop skips each item and the rollback below ends
    // the transaction.
    broken = !check.stmt || !checkUntitled.stmt || !insert.stmt;
    const QString now = storedTime(QDateTime::currentDateTime());
    // The items of a fetch share their time: it is written out once. The
    // text depends on the date and the time of day alone, which are read
    // without a look at the time zone (comparing two local times is not).
    QDate lastDate;
    QTime lastTime;
    QString lastStored;
    for (const RssResult* result : results) {
        if (!result || broken)
            continue;
        // Only an item that lacks both title and guid takes the second test. With an empty title
        // and the guid "x" it still goes through the first, which compares the guid.
        Statement& test = result->title.isEmpty() && result->guid.isEmpty() ? checkUntitled : check;
        test.bind(1, result->rssId);
        if (&test == &check) {
            check.bind(2, result->title);
            check.bind(3, result->guid);
        } else {
            checkUntitled.bind(2, result->link);
            checkUntitled.bind(3, result->description);
        }
        // A count gives exactly one row, even when nothing matches. The test also sees rows added
        // earlier in this transaction, so an item listed twice in one fetch is stored once.
        const bool counted = sqlite3_step(test.stmt) == SQLITE_ROW;
        const bool stored = counted && sqlite3_column_int64(test.stmt, 0) != 0;
        // The count has been read by now. The reset ends the read and makes the statement ready
        // for the next item's values.
        sqlite3_reset(test.stmt);
        if (!counted || stored)
            continue;
        insert.bind(1, result->rssId);
        insert.bind(2, result->title);
        insert.bind(3, result->link);
        insert.bind(4, result->description);
        insert.bind(5, result->guid);
        insert.bind(6, result->pubDate);
        // An item made without a time is received now.
        const QDateTime& received = result->dateReceived;
        if (!received.isValid()) {
            insert.bind(7, now);
        } else {
            const QDate date = received.date();
            const QTime time = received.time();
            // The null text marks that nothing has been written out yet. With fifty items of one
            // time, the first formats it and the other forty-nine reuse lastStored; an item with
            // another time replaces it.
            if (lastStored.isNull() || date != lastDate || time != lastTime) {
                lastDate = date;
                lastTime = time;
                lastStored = storedTime(received);
            }
            insert.bind(7, lastStored);
        }
        // Only a stored item is new. A failed one (a full disk, an I/O
        // error) fails the feed: SQLite may already have rolled the
        // transaction back, and the items after it would go in one by one.
        const bool done = sqlite3_step(insert.stmt) == SQLITE_DONE;
        // The result of the step is already kept in done, so the statement can be reset on both
        // paths before the loop goes on or ends.
        sqlite3_reset(insert.stmt);
        if (!done) {
            broken = true;
            break;
        }
        inserted = true;
    }
    // A statement left open would hold the transaction.
    check.close();
    checkUntitled.close();
    insert.close();
    if (broken) {
        // The outcome is not looked at: after some errors SQLite has rolled back by itself, and
        // this statement then merely fails.
        query.exec(QStringLiteral("ROLLBACK TRANSACTION;"));
        return false;
    }
    // Until the transaction has ended well, nothing counts as stored. A failure here is reported
    // as one although items had gone in.
    if (!endTransaction(query)) {
        broken = true;
        return false;
    }
    return inserted;
}

bool DatabaseRss::setRssResultsRead(const QList<quint64>& ids, bool read)
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // Taking the write lock at the start puts the wait for other writers here, before the first
    // mark, instead of in the middle of the page.
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE TRANSACTION;")))
        return noted(query);
    // A second query object is needed: the statement stays prepared over the loop and only gets
    // new values, while the first object handles the transaction.
    QSqlQuery update(db);
    update.prepare(QStringLiteral("update rssresults set read = :read where resultid = :resultid"));
    bool written = true;
    for (quint64 id : ids) {
        update.bindValue(QStringLiteral(":read"), read ? 1 : 0);
        update.bindValue(QStringLiteral(":resultid"), id);
        if (!update.exec()) {
            // The reason is noted before the rollback, so refusal() names the update that failed.
            written = noted(update);
            break;
        }
    }
    // The statement is released before the transaction ends, on success and failure alike.
    update.finish();
    if (!written) {
        // All the marks of the page or none.
        query.exec(QStringLiteral("ROLLBACK TRANSACTION;"));
        return false;
    }
    return endTransaction(query) || noted(query);
}

bool DatabaseRss::setRssResultFavourite(quint64 id, bool favourite)
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // The flag is bound as 1 or 0, the numbers that the favourite listings compare with.
    return runBound(query,
                    QStringLiteral("update rssresults set favourite = :favourite where resultid = :resultid"),
                    {{QStringLiteral(":favourite"), favourite ? 1 : 0}, {QStringLiteral(":resultid"), id}}) ||
           noted(query);
}

void DatabaseRss::deleteOldRssResults(const QString& days)
{
    if (!db.isOpen())
        return;
    bool ok = false;
    // The number of days comes as text: "180" becomes the modifier "-180 days". Text that is no
    // number, zero and negative values delete nothing, so a damaged setting cannot empty the
    // store.
    const int count = days.trimmed().toInt(&ok, 10);
    if (!ok || count <= 0)
        return;
    runBound(db, QStringLiteral("delete from rssresults where dateReceived < DATETIME('now', :modifier)"),
             {{QStringLiteral(":modifier"), QStringLiteral("-%1 days").arg(count)}});
}

bool DatabaseRss::deleteAllRssResults()
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // Empties the items only; folders, feeds and settings stay.
    return query.exec(QStringLiteral("delete from rssresults")) || noted(query);
}

bool DatabaseRss::vacuumDatabase()
{
    if (!db.isOpen())
        return false;
    QSqlQuery query(db);
    // Deleted rows leave free pages inside the file, and this rebuilds it without them. SQLite
    // refuses VACUUM inside a transaction, so it must not be called between a begin and its end.
    return query.exec(QStringLiteral("VACUUM")) || noted(query);
}

// -------------------------------------------------------------------- pages

void DatabaseRss::page(QList<RssResult*>* results, quint64* total, const QString& where,
                       const QVariantMap& values, quint64 offset, quint64 count, bool descending)
{
    // The condition becomes part of the SQL text, so it may hold only fixed words, placeholders
    // and numbers; anything else belongs in values. Both queries get the same condition and
    // values, so total fits the listing. If the count fails, total keeps its former value.
    QSqlQuery query(db);
    if (runBound(query, QStringLiteral("select count(*) from rssresults where ") + where, values) &&
        query.next() && total)
        *total = query.value(0).toULongLong();
    const QString order = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
    // Items of one fetch can share their time, and resultid settles their order; without it an
    // item could show on two pages or on none. An offset of 100 with a count of 50 gives "LIMIT
    // 100,50", which skips 100 rows and returns the next 50.
    if (!runBound(query,
                  QStringLiteral("select %1 from rssresults where %2 order by dateReceived %3, resultid %3 "
                                 "LIMIT %4,%5")
                          .arg(QLatin1String(kColumns), where, order, QString::number(offset),
                               QString::number(count)),
                  values))
        return;
    ReceivedTimes times;
    while (query.next())
        results->append(resultFromRow(query, &times));
}

void DatabaseRss::getRssResults(QList<RssResult*>* results, quint64* total, quint32 rssId, quint64 offset,
                                quint64 count, bool descending)
{
    // A closed database leaves total untouched, here and in the listings below, so a caller sets
    // it to 0 beforehand. New rows are appended to what results already holds.
    if (!results || !db.isOpen())
        return;
    page(results, total, QStringLiteral("rssid = :rssid"), {{QStringLiteral(":rssid"), rssId}}, offset, count,
         descending);
}

void DatabaseRss::getUnreadRssResults(QList<RssResult*>* results, quint64* total, quint32 rssId,
                                      quint64 offset, quint64 count, bool descending)
{
    if (!results || !db.isOpen())
        return;
    // The offset counts unread items only. Once the 50 items of a first page are marked read, the
    // next unread ones start at 0 again, and asking for offset 50 would pass over 50 of them.
    page(results, total, QStringLiteral("rssid = :rssid and read = 0"), {{QStringLiteral(":rssid"), rssId}},
         offset, count, descending);
}

QString DatabaseRss::folderFeedIds(quint32 folderId)
{
    // Builds a list such as "3, 7, 12" for an "in (...)" condition. A placeholder stands for a
    // single value, so a list of varying length cannot be bound as one. A failed query gives an
    // empty text, just like a folder without feeds.
    QSqlQuery query(db);
    QStringList ids;
    if (runBound(query, QStringLiteral("select id from rss where folderid = :folderid"),
                 {{QStringLiteral(":folderid"), folderId}})) {
        while (query.next())
            ids.append(QString::number(query.value(0).toUInt()));
    }
    return ids.join(QStringLiteral(", "));
}

void DatabaseRss::getFolderRssResults(QList<RssResult*>* results, quint64* total, quint32 folderId,
                                      quint64 offset, quint64 count, bool descending)
{
    if (!results || !db.isOpen())
        return;
    // The ids are numbers read from the store itself.
    const QString ids = folderFeedIds(folderId);
    // Without feeds there are no items to list: results and total stay as they are.
    if (ids.isEmpty())
        return;
    page(results, total, QStringLiteral("rssid in (%1)").arg(ids), {}, offset, count, descending);
}

void DatabaseRss::getUnreadFolderRssResults(QList<RssResult*>* results, quint64* total, quint32 folderId,
                                            quint64 offset, quint64 count, bool descending)
{
    if (!results || !db.isOpen())
        return;
    // The feeds are looked up anew on each call, so a feed moved into the folder is included from
    // the next page on.
    const QString ids = folderFeedIds(folderId);
    if (ids.isEmpty())
        return;
    page(results, total, QStringLiteral("rssid in (%1) and read = 0").arg(ids), {}, offset, count,
         descending);
}

void DatabaseRss::getFavouriteRssResults(QList<RssResult*>* results, quint64* total, quint64 offset,
                                         quint64 count, bool descending)
{
    if (!results || !db.isOpen())
        return;
    // No feed is named here, so favourites from different feeds are mixed into one list by time.
    page(results, total, QStringLiteral("favourite = 1"), {}, offset, count, descending);
}

void DatabaseRss::getUnreadFavouriteRssResults(QList<RssResult*>* results, quint64* total, quint64 offset,
                                               quint64 count, bool descending)
{
    if (!results || !db.isOpen())
        return;
    page(results, total, QStringLiteral("favourite = 1 and read = 0"), {}, offset, count, descending);
}

void DatabaseRss::searchRssResults(QList<RssResult*>* results, quint64* total, const QString& text,
                                   quint64 offset, quint64 count)
{
    if (!results || !db.isOpen())
        return;
    // One pass over the table gives the page and the number of matches: the
    // count and a union of two scans made a search of a big store last a
    // second.
    const QString pattern = containsPattern(text);
    // The doubled backslash is one character in the SQL text and must be the one that
    // containsPattern() puts before wildcards. SQLite's LIKE ignores case for ASCII letters only,
    // unless set up otherwise.
    const QString matches = QStringLiteral(
            "from rssresults where title like :p1 ESCAPE '\\' or description like :p2 ESCAPE '\\'");
    const QVariantMap values = {{QStringLiteral(":p1"), pattern}, {QStringLiteral(":p2"), pattern}};
    QSqlQuery query(db);
    // The window count is taken before LIMIT cuts the rows. With 120 matches, an offset of 100 and
    // a count of 50, twenty rows come back and each carries 120.
    if (!runBound(query,
                  QStringLiteral("select %1, count(*) over () %2 order by dateReceived DESC, resultid DESC "
                                 "LIMIT %3,%4")
                          .arg(QLatin1String(kColumns), matches, QString::number(offset),
                               QString::number(count)),
                  values))
        return;
    ReceivedTimes times;
    // Has two uses: the count is read from the first row only, and if it is still true after the
    // loop, no row came and the count needs a query of its own.
    bool first = true;
    while (query.next()) {
        if (first && total)
            *total = query.value(10).toULongLong();
        first = false;
        // The index 10 read above is the place right behind the columns of kColumns, numbered 0 to
        // 9. A column added there moves the count, and that index must follow.
        results->append(resultFromRow(query, &times));
    }
    // A page past the last match holds no row to read the count from.
    if (first && total)
        *total = runBound(query, QStringLiteral("select count(*) ") + matches, values) && query.next()
                         ? query.value(0).toULongLong()
                         : 0;
}
