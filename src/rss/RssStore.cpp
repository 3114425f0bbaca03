#include "rss/RssStore.h"

#include <QFile>
#include <QMutexLocker>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"

namespace {

// The database of one operation: opened when the file exists.
bool openExisting(DatabaseRss& db)
{
    const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
    return QFile::exists(path) && db.openDatabase(DatabaseRss::fileName());
}

// An RSS setting's row in the database; false when there is no database, so
// memory never holds a value the next start would not read back.
bool saveSetting(const QString& key, const QString& text)
{
    DatabaseRss db;
    if (!openExisting(db))
        return false;
    db.setConfigValue(key, text);
    return true;
}

QString flagText(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

RssStore::RssStore(AppConfiguration* config) : config(config) {}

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

RssFolder* RssStore::findFolder(int folderId) const
{
    for (RssFolder* f : config->getRssFolders()) {
        if (f->id == folderId)
            return f;
    }
    return nullptr;
}

void RssStore::initRssDatabase()
{
    if (DatabaseManager::dataFolder().isEmpty())
        DatabaseManager::setDataFolder(config->getDataFolder());
    const QString path = DatabaseManager::databasePath(DatabaseRss::fileName());
    DatabaseRss db;
    if (QFile::exists(path)) {
        if (!db.openDatabase(DatabaseRss::fileName())) {
            QLOG_ERROR() << QObject::tr("Failed to open existing RSS database (%1) : %2")
                                    .arg(path, db.lastError().databaseText());
            return;
        }
        db.ensureIndexes();
    } else {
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
    const QString days = db.getConfigValue(QStringLiteral("histoDays"));
    config->setRssHistoDays(days);
    if (!days.isEmpty() && days.toInt(nullptr, 10) != 0)
        db.deleteOldRssResults(days);
    db.purgeDeletedItems();
    db.loadRssTree(&config->getRssFolders());
}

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
    auto* feed = new RssFeed;
    feed->name = name;
    feed->url = url;
    feed->folderId = folderId;
    if (!db.addRss(feed)) {
        delete feed;
        return nullptr;
    }
    folder->feeds.append(feed);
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

void RssStore::deleteRssFolder(int folderId)
{
    editFolder(folderId, [](DatabaseRss& db, RssFolder* folder) {
        if (db.markFolderDeleted(folder))
            folder->toDelete = true;
        else
            QLOG_ERROR() << "RSS database: folder" << folder->id << "not deleted";
    });
}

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

void RssStore::deleteAllRssNews()
{
    if (deleteAllRssResults())
        clearRssUnreadCounts();
}

bool RssStore::deleteAllRssResults()
{
    DatabaseRss db;
    if (!openExisting(db))
        return false;
    db.deleteAllRssResults();
    return true;
}

void RssStore::clearRssUnreadCounts()
{
    QMutexLocker locker(config->getRssMutex());
    for (RssFolder* folder : config->getRssFolders()) {
        for (RssFeed* feed : folder->feeds)
            feed->unreadCount = 0;
    }
}

void RssStore::cleanRssDatabase()
{
    DatabaseRss db;
    if (openExisting(db))
        db.vacuumDatabase();
}

void RssStore::setRssPolling(const QString& text)
{
    if (saveSetting(QStringLiteral("polling"), text))
        config->setRssPolling(text);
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
