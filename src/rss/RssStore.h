#pragma once

#include <QList>
#include <QString>

#include "rss/RssFeedEntry.h"
#include "startup/RssDatabaseStartup.h"

class AppConfiguration;
class RssFeed;
class RssFolder;

// The configuration store's RSS operations: the start-up load and every edit
// of the folder tree and the RSS settings, kept in memory (the store's
// rssFolders and RSS settings) and in the database together. GUI thread.
class RssStore : public RssDatabaseStartup
{
public:
    explicit RssStore(AppConfiguration* config);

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
    // thread), then the tree's counts (the GUI thread's).
    bool deleteAllRssResults();
    void clearRssUnreadCounts();
    void cleanRssDatabase();
    void setRssPolling(const QString& text);
    void setRssMaxLinesToDisplay(const QString& text);
    void setRssHistoDays(const QString& text);
    void setRssDisplayRecentNewsFirst(bool value);
    void setRssDisplayOnlyUnreadNews(bool value);
    // Feeds that are still to be polled, in tree order; deleted ones are
    // left out so they stop being polled at once.
    QList<RssFeedEntry> getRssFeedEntries();

    AppConfiguration* configuration() const { return config; }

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

    AppConfiguration* config;
};
