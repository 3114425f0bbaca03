#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <functional>

class QSqlQuery;

#include "rss/DatabaseManager.h"

class RssFeed;
class RssFolder;
class RssResult;

// Every SQL statement of the RSS store. Built on the stack for one or a few
// operations, opened with the file name; values from outside (feed texts,
// search words, settings) are always bound, never written into a statement.
class DatabaseRss : public DatabaseManager
{
    Q_OBJECT
public:
    explicit DatabaseRss(QObject* parent = nullptr);
    ~DatabaseRss() override;

    static QString fileName() { return QStringLiteral("gravelwickRss.db"); }

    // Schema and settings.
    bool createDatabase();
    // Whether the file holds no table at all (made but never filled); false
    // when that cannot be told.
    bool holdsNoTable();
    // The look-up indexes the item queries need; added to older files too.
    bool ensureIndexes();
    QString getConfigValue(const QString& key);
    bool setConfigValue(const QString& key, const QString& value);

    // Folders and feeds.
    void loadRssTree(QList<RssFolder*>* folders);
    bool updateRssUnreadCount(RssFeed* feed);
    bool addFolder(RssFolder* folder);
    void readFolderByOrder(RssFolder* folder);
    bool addRss(RssFeed* feed);
    void readRssByOrder(RssFeed* feed);
    bool modifyRss(RssFeed* feed, bool move);
    // Whether the folder is stored and not marked for deletion; false when
    // the statement failed.
    bool folderKept(int folderId, bool* kept);
    // Names the feed only while it still bears the placeholder; renamed
    // tells whether it did.
    bool renamePlaceholder(int feedId, const QString& placeholder, const QString& name, bool* renamed);
    bool modifyFolder(RssFolder* folder);
    void setRssUpdated(int rssId);
    bool markRssDeleted(RssFeed* feed);
    bool markFolderDeleted(RssFolder* folder);
    void purgeDeletedItems();
    bool deleteFolderNow(int folderId);
    bool deleteRssNow(int rssId);

    // Items.
    // failed, when given, tells a feed that could not be stored (no
    // database, a full disk) from one that held nothing new.
    bool insertRssResults(const QList<RssResult*>& results, bool* failed = nullptr);
    bool setRssResultsRead(const QList<quint64>& ids, bool read);
    bool setRssResultFavourite(quint64 id, bool favourite);
    // Days must be a whole number of days above 0; anything else removes nothing.
    void deleteOldRssResults(const QString& days);
    bool deleteAllRssResults();
    bool vacuumDatabase();

    // Pages: the rows are appended to results, the count of every match
    // goes to total.
    void getRssResults(QList<RssResult*>* results, quint64* total, quint32 rssId, quint64 offset,
                       quint64 count, bool descending);
    void getUnreadRssResults(QList<RssResult*>* results, quint64* total, quint32 rssId, quint64 offset,
                             quint64 count, bool descending);
    void getFolderRssResults(QList<RssResult*>* results, quint64* total, quint32 folderId, quint64 offset,
                             quint64 count, bool descending);
    void getUnreadFolderRssResults(QList<RssResult*>* results, quint64* total, quint32 folderId,
                                   quint64 offset, quint64 count, bool descending);
    void getFavouriteRssResults(QList<RssResult*>* results, quint64* total, quint64 offset, quint64 count,
                                bool descending);
    void getUnreadFavouriteRssResults(QList<RssResult*>* results, quint64* total, quint64 offset,
                                      quint64 count, bool descending);
    void searchRssResults(QList<RssResult*>* results, quint64* total, const QString& text, quint64 offset,
                          quint64 count);

    // The LIKE pattern that matches a text containing the words as typed:
    // the wildcards and the escape character itself are escaped.
    static QString containsPattern(const QString& text);
    // The stored form of a date-time.
    static QString storedTime(const QDateTime& time);

    // Opens the file for an edit (writes) or a count: empty when it can
    // take it, else why not (no file, refused at open, read-only).
    QString openForEdit(bool writes);
    // Why the last edit or count that failed was refused (SQLite's words).
    QString lastFailure() const { return failure; }
    // The same, never empty.
    QString refusal() const;
    // The connection cannot write: the file or its folder is read-only, or
    // it was opened so.
    bool isReadOnly() const;
    // A statement kept waiting by another program's lock also stops
    // waiting once giveUp says so (checked every few milliseconds), within
    // the busy time; false when the connection is not SQLite's.
    bool setBusyWait(const std::function<bool()>& giveUp);
    // Back to the plain busy time.
    void clearBusyWait();

private:
    std::function<bool()> busyGiveUp;
    QElapsedTimer busyClock;
    static int busyWait(void* self, int count);
    // Notes the query's refusal; always false.
    bool noted(const QSqlQuery& query);
    QString failure;

    void page(QList<RssResult*>* results, quint64* total, const QString& where, const QVariantMap& values,
              quint64 offset, quint64 count, bool descending);
    QString folderFeedIds(quint32 folderId);
};
