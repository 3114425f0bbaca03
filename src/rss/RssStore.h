#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "rss/RssFeedEntry.h"
#include "startup/RssDatabaseStartup.h"

class AppConfiguration;
class DatabaseRss;
class OrderedWorker;
class QObject;
class RssFeed;
class RssFolder;

// The configuration store's RSS operations: the start-up load and every edit
// of the folder tree and the RSS settings, kept in memory (the store's
// rssFolders and RSS settings) and in the database together. GUI thread.
//
// The window's edits come in two forms. The plain ones write the file on the
// caller's thread (start-up, the threaded poller, tests). The ones that take
// a context and a done call write it on the store's edit thread, one after
// the other in the order asked, while the window goes on: another program
// holding the file's write lock makes a statement wait up to the busy time.
// The tree changes on the GUI thread once the file took the edit; done then
// runs there with an empty error, or with why the file refused it (and the
// tree unchanged), unless context is gone by then.
class RssStore : public RssDatabaseStartup
{
public:
    explicit RssStore(AppConfiguration* config);
    // Writes the edits still queued, then ends the edit thread. When
    // another program holds the file, it waits no longer than the close
    // wait as a whole: the edits not written by then are logged and left
    // out (SQLite writes an edit whole or not at all).
    ~RssStore() override;

    static const int DefaultCloseWaitMs = 20000;
    // Tests shorten the wait at close.
    void setCloseWait(int ms) { closeWaitMs = ms; }

    using Done = std::function<void(const QString& error)>;

    // Start-up: opens or creates the database, reads the settings, purges
    // old items and deleted rows, loads the tree.
    void initRssDatabase() override;

    RssFolder* addRssFolder(const QString& name);
    RssFeed* addRss(const QString& name, const QString& url, int folderId);
    void modifyRss(int feedId, const QString& name, int folderId);
    void renameRss(int feedId, const QString& name);
    void deleteRss(int feedId);
    void renameRssFolder(int folderId, const QString& name);
    void deleteRssFolder(int folderId);
    void updateRssUnreadCount(int feedId);
    void setRssLastTimeUpdated(int feedId);
    void deleteAllRssNews();
    // The two halves of deleteAllRssNews: the file's items (from any
    // thread), then the tree's counts (the GUI thread's). error, when
    // given, tells why the file refused.
    bool deleteAllRssResults(QString* error = nullptr);
    void clearRssUnreadCounts();
    bool cleanRssDatabase(QString* error = nullptr);
    void setRssPolling(const QString& text);
    void setRssMaxLinesToDisplay(const QString& text);
    void setRssHistoDays(const QString& text);
    void setRssDisplayRecentNewsFirst(bool value);
    void setRssDisplayOnlyUnreadNews(bool value);
    // Feeds that are still to be polled, in tree order; deleted ones are
    // left out so they stop being polled at once.
    QList<RssFeedEntry> getRssFeedEntries();

    // The same edits on the edit thread (see above).
    void addRssFolder(const QString& name, QObject* context,
                      std::function<void(RssFolder* folder, const QString& error)> done);
    void addRss(const QString& name, const QString& url, int folderId, QObject* context,
                std::function<void(RssFeed* feed, const QString& error)> done);
    void modifyRss(int feedId, const QString& name, int folderId, QObject* context, Done done);
    void renameRss(int feedId, const QString& name, QObject* context, Done done);
    // The channel's title for a feed that still bears the placeholder name
    // when the edit lands: a name the user gave meanwhile stays.
    void takeChannelTitle(int feedId, const QString& placeholder, const QString& title, QObject* context,
                          std::function<void(bool taken, const QString& error)> done);
    void deleteRss(int feedId, QObject* context, Done done);
    void renameRssFolder(int folderId, const QString& name, QObject* context, Done done);
    void deleteRssFolder(int folderId, QObject* context, Done done);
    void updateRssUnreadCount(int feedId, QObject* context, Done done);
    // Settings rows by their keys ("polling", "displayOnlyUnreadNews"...),
    // written in order; memory takes each one the file took.
    void saveRssSettings(const QList<QPair<QString, QString>>& rows, QObject* context, Done done);
    // Waits until every queued edit was written and its tree change made
    // (tests, the screenshots' sample page); false when ms passed first.
    bool waitForEdits(int ms);

    AppConfiguration* configuration() const { return config; }

    // Told on the GUI thread once a feed was added or the polling interval
    // changed: the poller's tick, asleep until the next feed is due, must
    // look again (a new feed is due at once).
    void setFeedsChanged(std::function<void()> callback) { feedsChanged = std::move(callback); }

    // Look-ups in the tree (no lock: GUI thread).
    RssFeed* findFeed(int feedId, RssFolder** folder = nullptr) const;
    RssFolder* findFolder(int folderId) const;

private:
    // Open the database, take the tree lock and run edit on the item when
    // it is still in the tree.
    template <typename Find, typename Edit>
    void editItem(Find find, Edit edit);
    template <typename Edit>
    void editFeed(int feedId, Edit edit);
    template <typename Edit>
    void editFolder(int folderId, Edit edit);

    // Runs work on the edit thread with the database open, then apply on
    // the GUI thread with work's error (or why the file could not be opened
    // for writing).
    void queueEdit(std::function<QString(DatabaseRss& db)> work,
                   std::function<void(const QString& error)> apply);
    void applySetting(const QString& key, const QString& text);

    AppConfiguration* config;
    // Receives the edit thread's results on the GUI thread; outlives the
    // thread, whose last results it drops.
    std::unique_ptr<QObject> results;
    std::unique_ptr<OrderedWorker> edits;
    // When the edits still queued stop waiting for the file (steady clock,
    // ms); 0 until the close.
    std::shared_ptr<std::atomic<qint64>> closeDeadline;
    int closeWaitMs = DefaultCloseWaitMs;
    std::function<void()> feedsChanged;
    void tellFeedsChanged()
    {
        if (feedsChanged)
            feedsChanged();
    }
};
