/*
 * Keeps the folder tree and RSS settings held by the configuration in step with the RSS database.
 * A plain edit opens the database on the caller's thread, takes the tree mutex and leaves a change
 * in memory only if the database accepted it. A queued edit is split in two: its work half runs on
 * the edit thread with objects of its own, and its apply half is posted back to the GUI thread,
 * where it looks the item up again by id. Deleting only sets a mark, in the file and in the tree;
 * the rows are purged by the next initRssDatabase, before it loads the tree.
 */
#include "rss/RssStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QMutexLocker>
#include <QPointer>

#include <chrono>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/OrderedWorker.h"
#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"

namespace {

// The database of one operation: opened when the file exists.
bool openExisting(DatabaseRss& db)
{
    // initRssDatabase makes a new file through the same openDatabase call, so the existence test
    // has to come first: an edit must not be what creates the database.
    const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
    return QFile::exists(path) && db.openDatabase(DatabaseRss::fileName());
}

// An RSS setting's row in the database; false when there is no database or
// it refused the row, so memory never holds a value the next start would not
// read back.
bool saveSetting(const QString& key, const QString& text)
{
    DatabaseRss db;
    return openExisting(db) && db.setConfigValue(key, text);
}

// The readers compare the stored text with "0", so any other non-empty text counts as on.
QString flagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

// What the edit thread hands back of a row it wrote.
struct WrittenRow
{
    // The edit thread fills the row before it posts its result, and the GUI thread reads it only
    // when that result arrives. The two never use it at the same time, so it needs no lock.
    int id = 0;
    int folderId = 0;
    int order = 0;
    QString name;
    QString url;
    QDateTime lastTimeUpdated;
    quint64 unreadCount = 0;
};

// done, called only while context is there: the window that asked may be
// gone by the time the file took the edit.
template <typename... Args>
std::function<void(Args...)> whileThere(QObject* context, std::function<void(Args...)> done)
{
    // The QPointer turns null when the object is destroyed, and the test is made at the time of
    // the call. A null context therefore means that done is not called at all.
    const QPointer<QObject> target(context);
    return [target, done](Args... args) {
        if (target)
            done(args...);
    };
}

// The steady clock does not jump when the system time is set, so a deadline taken from it can be
// compared with later readings. Its values mean nothing outside this run.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

}  // namespace

// The deadline sits in a shared atomic because each job queued by queueEdit keeps its own copy of
// the pointer and reads it from the edit thread. Zero means that no close has begun.
RssStore::RssStore(AppConfiguration* config)
    : config(config), results(std::make_unique<QObject>()), edits(std::make_unique<OrderedWorker>()),
      closeDeadline(std::make_shared<std::atomic<qint64>>(0))
{}

// The deadline is stored before anything else, so that a job already waiting for the lock sees it
// too. It is one point in time for the whole queue: with a wait of 20000 ms begun at 5000, every
// edit gives up from 25000 on, however many are left. A negative wait counts as zero.
RssStore::~RssStore()
{
    // Each queued edit could wait the whole busy time for another program's
    // lock: the close waits for them all no longer than the close wait.
    closeDeadline->store(steadyMs() + qMax(0, closeWaitMs));
    // The edit thread's connection goes with it.
    edits->post([] { DatabaseManager::releaseThreadConnection(); });
    // The worker goes first, while results still exists, because the jobs post to it through a raw
    // pointer. Results still undelivered when that object is destroyed are dropped with it, so no
    // apply half runs on a store that is gone.
    edits.reset();
}

// Feeds marked as deleted are found too. The folder argument is written only on a match, so a
// caller must set its variable beforehand.
RssFeed* RssStore::findFeed(int feedId, RssFolder** folder) const
{
    for (RssFolder* f : config->getRssFolders()) {
        for (RssFeed* feed : f->feeds) {
            if (feed && feed->id == feedId) {
                if (folder)
                    *folder = f;
                return feed;
            }
        }
    }
    return nullptr;
}

// Folders marked as deleted are found as well; a caller that must not use one has to test toDelete
// itself, or ask the database as the queued modifyRss does.
RssFolder* RssStore::findFolder(int folderId) const
{
    for (RssFolder* f : config->getRssFolders()) {
        if (f->id == folderId)
            return f;
    }
    return nullptr;
}

// The order matters: the data folder is set before the path is built, the settings are read before
// old items are dropped by one of them, and the tree is loaded last. A database that cannot be
// opened or created ends the start-up here, with the configuration's RSS settings and tree left as
// they were.
void RssStore::initRssDatabase()
{
    if (DatabaseManager::dataFolder().isEmpty())
        DatabaseManager::setDataFolder(config->getDataFolder());
    const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
    DatabaseRss db;
    // A file left without a single table (the program stopped between
    // making it and filling it) holds nothing: it is filled as a new one,
    // or the feeds could never be kept again.
    bool create = !QFile::exists(path);
    if (!create) {
        if (!db.openDatabase(DatabaseRss::fileName())) {
            QLOG_ERROR() << QObject::tr("Failed to open existing RSS database (%1) : %2")
                                    .arg(path, db.lastError().databaseText());
            return;
        }
        // An existing file without tables goes on into the creation branch below, like a missing
        // one. Indexes are only ensured on a file that has tables.
        create = db.holdsNoTable();
        if (!create)
            db.ensureIndexes();
    }
    if (create) {
        if (!db.openDatabase(DatabaseRss::fileName())) {
            QLOG_ERROR() << QObject::tr("Failed to create RSS database (%1) : %2")
                                    .arg(path, db.lastError().databaseText());
            return;
        }
        if (!db.createDatabase()) {
            QLOG_ERROR() << QObject::tr("Failed to open RSS database (%1).").arg(path);
            db.deleteDatabase(DatabaseRss::fileName());
            return;
        }
    }
    // An empty text leaves the configuration's own value in place. The same holds for the next
    // three settings.
    QString value = db.getConfigValue(QStringLiteral("polling"));
    if (!value.isEmpty())
        config->setRssPolling(value);
    value = db.getConfigValue(QStringLiteral("maxLinesToDisplay"));
    if (!value.isEmpty())
        config->setRssMaxLinesToDisplay(value);
    value = db.getConfigValue(QStringLiteral("displayOnlyUnreadNews"));
    if (!value.isEmpty())
        config->setRssDisplayOnlyUnreadNews(value != QLatin1String("0"));
    value = db.getConfigValue(QStringLiteral("displayRecentNewsFirst"));
    if (!value.isEmpty())
        config->setRssDisplayRecentNewsFirst(value != QLatin1String("0"));
    // Unlike the settings above, this one is handed over even when empty. Text that is not a
    // number converts to 0 and deletes nothing, just as "0" does, while "30" is passed on to
    // deleteOldRssResults.
    const QString days = db.getConfigValue(QStringLiteral("histoDays"));
    config->setRssHistoDays(days);
    if (!days.isEmpty() && days.toInt(nullptr, 10) != 0)
        db.deleteOldRssResults(days);
    // The purge comes before the load, so rows marked as deleted in an earlier run do not come
    // back into the tree.
    db.purgeDeletedItems();
    db.loadRssTree(&config->getRssFolders());
}

// Returns null for an empty name, a missing database or a refused row. On success the tree holds
// the folder, so the caller must not delete the returned pointer.
RssFolder* RssStore::addRssFolder(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    DatabaseRss db;
    if (!openExisting(db))
        return nullptr;
    QMutexLocker locker(config->getRssMutex());
    auto* folder = new RssFolder;
    folder->name = name;
    if (!db.addFolder(folder)) {
        delete folder;
        return nullptr;
    }
    config->getRssFolders().append(folder);
    return folder;
}

RssFeed* RssStore::addRss(const QString& name, const QString& url, int folderId)
{
    if (name.isEmpty() || url.isEmpty())
        return nullptr;
    DatabaseRss db;
    if (!openExisting(db))
        return nullptr;
    QMutexLocker locker(config->getRssMutex());
    RssFolder* folder = findFolder(folderId);
    if (!folder)
        return nullptr;
    // The feed joins the folder's list only after the database has taken it; until then it belongs
    // to this method, which deletes it on a refusal.
    auto* feed = new RssFeed;
    feed->name = name;
    feed->url = url;
    feed->folderId = folderId;
    if (!db.addRss(feed)) {
        delete feed;
        return nullptr;
    }
    folder->feeds.append(feed);
    // The lock is released before the callback runs: a listener may well ask for
    // getRssFeedEntries, which takes the same mutex and would block on itself unless that mutex is
    // recursive.
    locker.unlock();
    tellFeedsChanged();
    return feed;
}

void RssStore::modifyRss(int feedId, const QString& name, int folderId)
{
    DatabaseRss db;
    if (!openExisting(db))
        return;
    QMutexLocker locker(config->getRssMutex());
    RssFolder* oldFolder = nullptr;
    RssFeed* feed = findFeed(feedId, &oldFolder);
    if (!feed)
        return;
    // A null newFolder means that the feed stays where it is. For a feed in folder 1, asking for
    // folder 1 only renames it, while asking for folder 3 also moves it. An unknown folder cancels
    // the whole edit, the new name included.
    RssFolder* newFolder = nullptr;
    if (folderId != oldFolder->id) {
        newFolder = findFolder(folderId);
        if (!newFolder)
            return;
    }
    // The tree changes only with the file, so what the window shows is what
    // the next start loads.
    const QString oldName = feed->name;
    const int oldFolderId = feed->folderId;
    feed->name = name;
    feed->folderId = folderId;
    // The database reads the new values from the feed itself, so they are set before the call and
    // put back if it is refused. The lock is held throughout, so other users of the mutex do not
    // see the values in between.
    if (!db.modifyRss(feed, newFolder != nullptr)) {
        feed->name = oldName;
        feed->folderId = oldFolderId;
        QLOG_ERROR() << "RSS database: feed" << feedId << "not changed";
        return;
    }
    if (newFolder) {
        newFolder->feeds.append(feed);
        oldFolder->feeds.removeAll(feed);
    }
}

// The database is opened before the lock is taken, so a slow open does not hold up other users of
// the tree. The item is looked up under the lock and stays valid for the edit. The find call
// decides whether that item is a feed or a folder.
template <typename Find, typename Edit>
void RssStore::editItem(Find find, Edit edit)
{
    DatabaseRss db;
    if (!openExisting(db))
        return;
    QMutexLocker locker(config->getRssMutex());
    if (auto* item = find())
        edit(db, item);
}

template <typename Edit>
void RssStore::editFeed(int feedId, Edit edit)
{
    editItem([this, feedId] { return findFeed(feedId); }, edit);
}

template <typename Edit>
void RssStore::editFolder(int folderId, Edit edit)
{
    editItem([this, folderId] { return findFolder(folderId); }, edit);
}

void RssStore::renameRss(int feedId, const QString& name)
{
    editFeed(feedId, [&name](DatabaseRss& db, RssFeed* feed) {
        const QString oldName = feed->name;
        feed->name = name;
        if (!db.modifyRss(feed, false)) {
            feed->name = oldName;
            QLOG_ERROR() << "RSS database: feed" << feed->id << "not renamed";
        }
    });
}

// The feed object stays in its folder's list, so pointers to it remain valid. The flag is enough
// to make getRssFeedEntries leave it out.
void RssStore::deleteRss(int feedId)
{
    editFeed(feedId, [](DatabaseRss& db, RssFeed* feed) {
        if (db.markRssDeleted(feed))
            feed->toDelete = true;
        else
            QLOG_ERROR() << "RSS database: feed" << feed->id << "not deleted";
    });
}

void RssStore::renameRssFolder(int folderId, const QString& name)
{
    editFolder(folderId, [&name](DatabaseRss& db, RssFolder* folder) {
        const QString oldName = folder->name;
        folder->name = name;
        if (!db.modifyFolder(folder)) {
            folder->name = oldName;
            QLOG_ERROR() << "RSS database: folder" << folder->id << "not renamed";
        }
    });
}

// Only the folder gets the mark, not its feeds: getRssFeedEntries skips a marked folder as a
// whole.
void RssStore::deleteRssFolder(int folderId)
{
    editFolder(folderId, [](DatabaseRss& db, RssFolder* folder) {
        if (db.markFolderDeleted(folder))
            folder->toDelete = true;
        else
            QLOG_ERROR() << "RSS database: folder" << folder->id << "not deleted";
    });
}

// The database call puts the count straight into the feed of the tree, which is why it runs under
// the lock.
void RssStore::updateRssUnreadCount(int feedId)
{
    editFeed(feedId, [](DatabaseRss& db, RssFeed* feed) { db.updateRssUnreadCount(feed); });
}

void RssStore::setRssLastTimeUpdated(int feedId)
{
    // Memory only, so no database is needed: without one the feed would be
    // due again at once, and fetched at every tick.
    QMutexLocker locker(config->getRssMutex());
    if (RssFeed* feed = findFeed(feedId))
        feed->lastTimeUpdated = QDateTime::currentDateTime();
}

// The counts are cleared only once the items are gone from the file; after a refusal they still
// match what is stored.
void RssStore::deleteAllRssNews()
{
    if (deleteAllRssResults())
        clearRssUnreadCounts();
}

// An empty text stands for success all the way through: openForEdit returns one when the file is
// ready, and refusal is asked only after a failed statement. On success the caller's error is
// therefore emptied as well.
bool RssStore::deleteAllRssResults(QString* error)
{
    DatabaseRss db;
    QString why = db.openForEdit(true);
    if (why.isEmpty() && !db.deleteAllRssResults())
        why = db.refusal();
    if (error)
        *error = why;
    return why.isEmpty();
}

void RssStore::clearRssUnreadCounts()
{
    QMutexLocker locker(config->getRssMutex());
    for (RssFolder* folder : config->getRssFolders()) {
        for (RssFeed* feed : folder->feeds)
            feed->unreadCount = 0;
    }
}

bool RssStore::cleanRssDatabase(QString* error)
{
    DatabaseRss db;
    QString why = db.openForEdit(true);
    if (why.isEmpty() && !db.vacuumDatabase())
        why = db.refusal();
    if (error)
        *error = why;
    return why.isEmpty();
}

void RssStore::setRssPolling(const QString& text)
{
    // The configuration takes the new interval before the callback runs, so a listener that reads
    // it there gets the new value.
    if (saveSetting(QStringLiteral("polling"), text)) {
        config->setRssPolling(text);
        tellFeedsChanged();
    }
}

void RssStore::setRssMaxLinesToDisplay(const QString& text)
{
    if (saveSetting(QStringLiteral("maxLinesToDisplay"), text))
        config->setRssMaxLinesToDisplay(text);
}

void RssStore::setRssHistoDays(const QString& text)
{
    if (saveSetting(QStringLiteral("histoDays"), text))
        config->setRssHistoDays(text);
}

void RssStore::setRssDisplayRecentNewsFirst(bool value)
{
    if (saveSetting(QStringLiteral("displayRecentNewsFirst"), flagText(value)))
        config->setRssDisplayRecentNewsFirst(value);
}

void RssStore::setRssDisplayOnlyUnreadNews(bool value)
{
    if (saveSetting(QStringLiteral("displayOnlyUnreadNews"), flagText(value)))
        config->setRssDisplayOnlyUnreadNews(value);
}

// The entries are copies, so the caller can use them after the lock is released, for as long as a
// fetch takes. They do not follow later edits of the tree.
QList<RssFeedEntry> RssStore::getRssFeedEntries()
{
    QMutexLocker locker(config->getRssMutex());
    QList<RssFeedEntry> entries;
    for (RssFolder* folder : config->getRssFolders()) {
        if (folder->toDelete)
            continue;
        for (RssFeed* feed : folder->feeds) {
            if (!feed || feed->toDelete)
                continue;
            RssFeedEntry entry;
            entry.lastTimeUpdated = feed->lastTimeUpdated;
            entry.id = feed->id;
            entry.url = feed->url;
            entry.name = feed->name;
            entries.append(entry);
        }
    }
    return entries;
}

// ------------------------------------------------------- the edit thread

void RssStore::queueEdit(std::function<QString(DatabaseRss& db)> work,
                         std::function<void(const QString& error)> apply)
{
    // The job captures the receiver and the deadline rather than the store, so the edit thread
    // does not reach into the store's members. The work half must keep to this as well: the tree
    // belongs to the apply half.
    QObject* receiver = results.get();
    const std::shared_ptr<std::atomic<qint64>> deadline = closeDeadline;
    edits->post([receiver, work, apply, deadline] {
        const auto closing = [deadline] { return deadline->load() != 0; };
        // False as long as the deadline is 0. With a deadline of 25000 it is still false at 24999
        // and true from 25000 on.
        const auto pastClose = [deadline] {
            const qint64 at = deadline->load();
            return at != 0 && steadyMs() >= at;
        };
        QString error;
        // A job that only gets its turn after the deadline does not even open the file, so a long
        // queue drains at once.
        if (pastClose()) {
            error = QObject::tr("the program closed while another program held the RSS database");
        } else {
            DatabaseRss db;
            error = db.openForEdit(true);
            if (error.isEmpty()) {
                // The check is handed to the database so that a statement already waiting for the
                // lock can give up when a close begins meanwhile. It is cleared after the work
                // because the thread's connection outlives this object and serves the next job.
                db.setBusyWait(pastClose);
                error = work(db);
                db.clearBusyWait();
            }
        }
        // At close no window is left to tell.
        if (!error.isEmpty() && closing()) {
            QLOG_WARN() << QObject::tr("An RSS change was not written before closing : %1").arg(error);
        }
        // Posted on success and failure alike, so apply must test the error itself. It runs from
        // the event loop of the receiver's thread, after the method that queued the edit has
        // returned.
        QMetaObject::invokeMethod(
                receiver, [apply, error] { apply(error); }, Qt::QueuedConnection);
    });
}

// Two steps are needed: the worker's queue running empty only means that the file was written,
// while the tree changes still sit as posted events. They are delivered here at once, so this must
// be called on the GUI thread.
bool RssStore::waitForEdits(int ms)
{
    if (!edits->waitForAll(ms))
        return false;
    QCoreApplication::sendPostedEvents(results.get(), QEvent::MetaCall);
    return true;
}

void RssStore::addRssFolder(const QString& name, QObject* context,
                            std::function<void(RssFolder*, const QString&)> done)
{
    done = whileThere(context, std::move(done));
    // A request turned down here gets its answer before this method returns, unlike one that was
    // queued. The null folder with an empty error tells it apart from a refusal by the database.
    if (name.isEmpty()) {
        done(nullptr, QString());
        return;
    }
    auto row = std::make_shared<WrittenRow>();
    row->name = name;
    queueEdit(
            [row](DatabaseRss& db) {
                // A local folder serves as the carrier for the database call; the one for the tree
                // is made on the GUI thread once the row exists. Name and order are read back, so
                // the tree gets what addFolder left in them.
                RssFolder folder;
                folder.name = row->name;
                if (!db.addFolder(&folder))
                    return db.refusal();
                row->id = folder.id;
                row->order = folder.order;
                row->name = folder.name;
                return QString();
            },
            [this, row, done](const QString& error) {
                if (!error.isEmpty()) {
                    done(nullptr, error);
                    return;
                }
                auto* folder = new RssFolder;
                folder->id = row->id;
                folder->order = row->order;
                folder->name = row->name;
                {
                    // The lock ends with this block, before done is called, because done may call
                    // the store again.
                    QMutexLocker locker(config->getRssMutex());
                    config->getRssFolders().append(folder);
                }
                done(folder, QString());
            });
}

void RssStore::addRss(const QString& name, const QString& url, int folderId, QObject* context,
                      std::function<void(RssFeed*, const QString&)> done)
{
    done = whileThere(context, std::move(done));
    // The folder is looked up without the lock, which is allowed because this runs on the GUI
    // thread.
    if (name.isEmpty() || url.isEmpty() || !findFolder(folderId)) {
        done(nullptr, QString());
        return;
    }
    auto row = std::make_shared<WrittenRow>();
    row->name = name;
    row->url = url;
    row->folderId = folderId;
    queueEdit(
            [row](DatabaseRss& db) {
                RssFeed feed;
                feed.name = row->name;
                feed.url = row->url;
                feed.folderId = row->folderId;
                if (!db.addRss(&feed))
                    return db.refusal();
                row->id = feed.id;
                row->order = feed.order;
                row->name = feed.name;
                row->url = feed.url;
                row->lastTimeUpdated = feed.lastTimeUpdated;
                return QString();
            },
            [this, row, done](const QString& error) {
                if (!error.isEmpty()) {
                    done(nullptr, error);
                    return;
                }
                RssFeed* feed = nullptr;
                {
                    QMutexLocker locker(config->getRssMutex());
                    // Folders stay in the tree until the next start, deleted
                    // or not: the row has one.
                    if (RssFolder* folder = findFolder(row->folderId)) {
                        feed = new RssFeed;
                        feed->id = row->id;
                        feed->folderId = row->folderId;
                        feed->order = row->order;
                        feed->name = row->name;
                        feed->url = row->url;
                        feed->lastTimeUpdated = row->lastTimeUpdated;
                        folder->feeds.append(feed);
                    }
                }
                // Both calls come after the lock is released, and the listener hears of the feed
                // before the caller does.
                if (feed)
                    tellFeedsChanged();
                done(feed, QString());
            });
}

void RssStore::modifyRss(int feedId, const QString& name, int folderId, QObject* context, Done done)
{
    done = whileThere(context, std::move(done));
    RssFolder* oldFolder = nullptr;
    if (!findFeed(feedId, &oldFolder)) {
        done(QString());
        return;
    }
    const bool move = folderId != oldFolder->id;
    if (move && !findFolder(folderId)) {
        done(QString());
        return;
    }
    // A folder whose deletion landed after the dialog offered it takes no
    // feed: the feed would go with it at the next start. Nothing changes,
    // as for a folder that does not exist.
    auto changed = std::make_shared<bool>(false);
    queueEdit(
            [feedId, name, folderId, move, changed](DatabaseRss& db) {
                // Two outcomes are kept apart: folderKept returning false means that the query
                // failed and gives an error, while kept staying false means that the folder is
                // deleted. The second returns an empty error with changed still false, so the tree
                // is left alone and done hears of no failure.
                if (move) {
                    bool kept = false;
                    if (!db.folderKept(folderId, &kept))
                        return db.refusal();
                    if (!kept)
                        return QString();
                }
                RssFeed feed;
                feed.id = feedId;
                feed.name = name;
                feed.folderId = folderId;
                if (!db.modifyRss(&feed, move))
                    return db.refusal();
                *changed = true;
                return QString();
            },
            [this, feedId, name, folderId, done, changed](const QString& error) {
                if (error.isEmpty() && *changed) {
                    QMutexLocker locker(config->getRssMutex());
                    RssFolder* current = nullptr;
                    RssFolder* target = findFolder(folderId);
                    // The feed's folder is looked up afresh, since edits queued earlier may have
                    // moved it after this one was asked for.
                    if (RssFeed* feed = findFeed(feedId, &current)) {
                        feed->name = name;
                        // The folders must differ: removeAll takes out every entry of that feed,
                        // so appending to and removing from the same list would lose it.
                        if (target && target != current) {
                            target->feeds.append(feed);
                            current->feeds.removeAll(feed);
                            feed->folderId = folderId;
                        }
                    }
                }
                done(error);
            });
}

void RssStore::renameRss(int feedId, const QString& name, QObject* context, Done done)
{
    done = whileThere(context, std::move(done));
    queueEdit(
            [feedId, name](DatabaseRss& db) {
                // This feed carries only an id and a name, its other fields keep their defaults,
                // and the false argument says that it does not move. If DatabaseRss::modifyRss
                // came to need more fields for a rename, they would have to be filled in here.
                RssFeed feed;
                feed.id = feedId;
                feed.name = name;
                return db.modifyRss(&feed, false) ? QString() : db.refusal();
            },
            [this, feedId, name, done](const QString& error) {
                if (error.isEmpty()) {
                    QMutexLocker locker(config->getRssMutex());
                    if (RssFeed* feed = findFeed(feedId))
                        feed->name = name;
                }
                done(error);
            });
}

// The name is compared with the placeholder on the edit thread, after every edit queued before
// this one. If the user's rename was queued first, the title is dropped and done gets false with
// an empty error; a refusal gives false with a reason.
void RssStore::takeChannelTitle(int feedId, const QString& placeholder, const QString& title,
                                QObject* context, std::function<void(bool taken, const QString& error)> done)
{
    const auto taken = std::make_shared<bool>(false);
    // The test for done sits inside the wrapped call, so this method accepts an empty one.
    const Done told = whileThere(context, Done([taken, done](const QString& error) {
                                     if (done)
                                         done(*taken, error);
                                 }));
    queueEdit(
            [feedId, placeholder, title, taken](DatabaseRss& db) {
                return db.renamePlaceholder(feedId, placeholder, title, taken.get()) ? QString()
                                                                                     : db.refusal();
            },
            [this, feedId, title, taken, told](const QString& error) {
                if (error.isEmpty() && *taken) {
                    QMutexLocker locker(config->getRssMutex());
                    if (RssFeed* feed = findFeed(feedId))
                        feed->name = title;
                }
                told(error);
            });
}

void RssStore::deleteRss(int feedId, QObject* context, Done done)
{
    done = whileThere(context, std::move(done));
    queueEdit(
            [feedId](DatabaseRss& db) {
                RssFeed feed;
                feed.id = feedId;
                return db.markRssDeleted(&feed) ? QString() : db.refusal();
            },
            [this, feedId, done](const QString& error) {
                // A feed no longer in the tree is passed over without a word: the file took the
                // edit, so done still gets an empty error.
                if (error.isEmpty()) {
                    QMutexLocker locker(config->getRssMutex());
                    if (RssFeed* feed = findFeed(feedId))
                        feed->toDelete = true;
                }
                done(error);
            });
}

void RssStore::renameRssFolder(int folderId, const QString& name, QObject* context, Done done)
{
    done = whileThere(context, std::move(done));
    queueEdit(
            [folderId, name](DatabaseRss& db) {
                RssFolder folder;
                folder.id = folderId;
                folder.name = name;
                return db.modifyFolder(&folder) ? QString() : db.refusal();
            },
            [this, folderId, name, done](const QString& error) {
                if (error.isEmpty()) {
                    QMutexLocker locker(config->getRssMutex());
                    if (RssFolder* folder = findFolder(folderId))
                        folder->name = name;
                }
                done(error);
            });
}

void RssStore::deleteRssFolder(int folderId, QObject* context, Done done)
{
    done = whileThere(context, std::move(done));
    queueEdit(
            [folderId](DatabaseRss& db) {
                RssFolder folder;
                folder.id = folderId;
                return db.markFolderDeleted(&folder) ? QString() : db.refusal();
            },
            [this, folderId, done](const QString& error) {
                if (error.isEmpty()) {
                    QMutexLocker locker(config->getRssMutex());
                    if (RssFolder* folder = findFolder(folderId))
                        folder->toDelete = true;
                }
                done(error);
            });
}

void RssStore::updateRssUnreadCount(int feedId, QObject* context, Done done)
{
    auto row = std::make_shared<WrittenRow>();
    // A count writes nothing: a read-only file still gives it.
    done = whileThere(context, std::move(done));
    QObject* receiver = results.get();
    // The job goes through the same worker as the edits, so the count takes in those queued before
    // it. The store pointer is only used by the inner call, on the GUI thread.
    edits->post([receiver, feedId, row, this, done] {
        QString error;
        {
            DatabaseRss db;
            error = db.openForEdit(false);
            RssFeed feed;
            feed.id = feedId;
            if (error.isEmpty() && !db.updateRssUnreadCount(&feed))
                error = db.refusal();
            // Copied even after a failure, but the tree takes it only when the error is empty.
            row->unreadCount = feed.unreadCount;
        }
        QMetaObject::invokeMethod(
                receiver,
                [this, feedId, row, done, error] {
                    if (error.isEmpty()) {
                        QMutexLocker locker(config->getRssMutex());
                        if (RssFeed* feed = findFeed(feedId))
                            feed->unreadCount = row->unreadCount;
                    }
                    done(error);
                },
                Qt::QueuedConnection);
    });
}

// The keys must match those that initRssDatabase reads, or a setting would change now and be lost
// at the next start. An unknown key changes nothing in memory.
void RssStore::applySetting(const QString& key, const QString& text)
{
    if (key == QLatin1String("polling")) {
        config->setRssPolling(text);
        tellFeedsChanged();
    } else if (key == QLatin1String("maxLinesToDisplay"))
        config->setRssMaxLinesToDisplay(text);
    else if (key == QLatin1String("histoDays"))
        config->setRssHistoDays(text);
    else if (key == QLatin1String("displayRecentNewsFirst"))
        config->setRssDisplayRecentNewsFirst(text != QLatin1String("0"));
    else if (key == QLatin1String("displayOnlyUnreadNews"))
        config->setRssDisplayOnlyUnreadNews(text != QLatin1String("0"));
}

void RssStore::saveRssSettings(const QList<QPair<QString, QString>>& rows, QObject* context, Done done)
{
    done = whileThere(context, std::move(done));
    auto saved = std::make_shared<int>(0);
    queueEdit(
            [rows, saved](DatabaseRss& db) {
                // The rows are written one by one and the first refusal ends the loop, with the
                // rows before it left written. If the second of three is refused, saved is 1:
                // memory takes the first row alone, and done gets the reason.
                for (const auto& row : rows) {
                    if (!db.setConfigValue(row.first, row.second))
                        return db.refusal();
                    ++*saved;
                }
                return QString();
            },
            [this, rows, saved, done](const QString& error) {
                // Memory holds what the next start reads back.
                for (int i = 0; i < *saved && i < rows.size(); ++i)
                    applySetting(rows.at(i).first, rows.at(i).second);
                done(error);
            });
}
