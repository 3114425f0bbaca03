#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>
#include <memory>

#include "ProgramFolder.h"
#include "app/AppConfiguration.h"
#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"

// A program folder of its own with a configuration store and a fresh RSS
// database file made by the start-up load.
struct RssTestStore
{
    QTemporaryDir dir;
    std::unique_ptr<AppConfiguration> config;
    std::unique_ptr<RssStore> store;

    // prepare, when given, readies the data folder before the file is made
    // there (a file system of its own mounted on it).
    bool make(const std::function<bool(const QString& dataFolder)>& prepare = {})
    {
        if (!dir.isValid())
            return false;
        const QString data = ProgramFolder::dataFolderOf(dir.path());
        if (!QDir().mkpath(data) || (prepare && !prepare(data)))
            return false;
        config = ProgramFolder::makeStore(dir.path());
        DatabaseManager::releaseAllConnections();
        DatabaseManager::setDataFolder(data);
        store.reset(new RssStore(config.get()));
        store->initRssDatabase();
        return QFile::exists(DatabaseManager::databasePath(DatabaseRss::fileName()));
    }

    // The start-up load again, as after a restart of the program.
    void restart()
    {
        qDeleteAll(config->getRssFolders());
        config->getRssFolders().clear();
        config = ProgramFolder::makeStore(dir.path());
        store.reset(new RssStore(config.get()));
        store->initRssDatabase();
    }

    ~RssTestStore()
    {
        if (config) {
            qDeleteAll(config->getRssFolders());
            config->getRssFolders().clear();
        }
        DatabaseManager::releaseAllConnections();
    }

    // The first value of a statement, on the calling thread's connection.
    static QVariant value(const QString& sql)
    {
        DatabaseRss db;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return QVariant();
        QSqlQuery query(db.database());
        if (query.exec(sql) && query.next())
            return query.value(0);
        return QVariant();
    }

    static bool exec(const QString& sql)
    {
        DatabaseRss db;
        if (!db.openDatabase(DatabaseRss::fileName()))
            return false;
        QSqlQuery query(db.database());
        return query.exec(sql);
    }

    // The item store made to fail: "gone" deletes the database file while
    // the program runs, "refused" makes every item insert fail as a full
    // disk would.
    static bool breakItemStore(const QString& fault)
    {
        if (fault == QLatin1String("gone")) {
            DatabaseManager::releaseAllConnections();
            return QFile::remove(DatabaseManager::databasePath(DatabaseRss::fileName()));
        }
        return exec(QStringLiteral("create trigger refuse before insert on rssresults begin "
                                   "select raise(abort, 'disk full'); end"));
    }
};

// An item of feed rssId.
inline RssResult* makeItem(int rssId, const QString& title, const QString& guid,
                           const QDateTime& received = QDateTime::currentDateTime())
{
    auto* r = new RssResult;
    r->rssId = rssId;
    r->title = title;
    r->guid = guid;
    r->link = QStringLiteral("http://127.0.0.1/") + title;
    r->description = QStringLiteral("About ") + title;
    r->dateReceived = received;
    return r;
}

// Stores `count` items "I0", "I1", ... of the feed, received a second apart
// from `first`; their result ids in that order (none when storing failed).
inline QList<quint64> storeItems(int rssId, int count, const QDateTime& first = QDateTime::currentDateTime())
{
    QList<RssResult*> items;
    for (int i = 0; i < count; ++i)
        items << makeItem(rssId, QStringLiteral("I%1").arg(i), QString::number(i), first.addSecs(i));
    bool stored = false;
    {
        DatabaseRss db;
        stored = db.openDatabase(DatabaseRss::fileName()) && db.insertRssResults(items);
    }
    qDeleteAll(items);
    QList<quint64> ids;
    for (int i = 0; stored && i < count; ++i)
        ids << RssTestStore::value(QStringLiteral("select resultid from rssresults where title = 'I%1'").arg(i))
                        .toULongLong();
    return ids;
}
