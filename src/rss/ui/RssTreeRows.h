#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QString>

class QObject;
class QTreeWidgetItem;
class RssFeed;
class RssFolder;
class RssStore;
class RssTreeWidget;

// The rows of the RSS feed tree: the favourites row, then a row per folder
// with a row per feed beneath, each labelled with its unread count and
// bold while it has unread items. A row's number (Qt::UserRole) is its
// folder's or feed's id.
class RssTreeRows
{
    // The user reads these texts as the panel's own.
    Q_DECLARE_TR_FUNCTIONS(RssPanel)

public:
    RssTreeRows(RssTreeWidget* tree, RssStore* store);

    // What the favourites row holds in place of a number.
    static const QString& favouritesKey();
    static int rowNumber(const QTreeWidgetItem* row);
    static QFont rowFont(const QTreeWidgetItem* row);
    static bool isFavouritesRow(const QTreeWidgetItem* row);
    // "name" or "name (count)".
    static QString countedLabel(const QString& name, quint64 count);
    static void setRowWeight(QTreeWidgetItem* row, int weight, int italic = -1);
    // A tool tip made of outside text: escaped and cut, shown as text.
    static QString safeToolTip(const QString& text);
    static constexpr int kToolTipChars = 300;

    // Every row, from the store's folders.
    void addRows();
    QTreeWidgetItem* folderRow(int folderId) const;
    static QTreeWidgetItem* childRow(QTreeWidgetItem* parent, int feedId);
    // The feed's row under whichever folder row holds it.
    QTreeWidgetItem* feedRow(int feedId) const;
    QTreeWidgetItem* makeFolderRow(const RssFolder* folder);
    static QTreeWidgetItem* makeFeedRow(QTreeWidgetItem* folderRow, const RssFeed* feed);
    static void relabelFolder(QTreeWidgetItem* row, const RssFolder* folder, bool full);
    // The feed's row once the store moved or renamed it.
    void movedFeedRow(int feedId, int oldFolderId, int newFolderId, const QString& newName);
    // clearMark also takes a failed fetch's mark off the feed's row.
    void refreshFeedCounts(RssFeed* feed, RssFolder* folder, bool clearMark = true);

    // The poller's news on a feed: a failed fetch marks its row (italic,
    // the reason as its tool tip); new items count again, then relabel it.
    // context is the object the store's count is delivered to.
    void markFetchError(int feedId, const QString& text);
    void countNewItems(int feedId, QObject* context);
    // The feed's rows once it was counted again (error: why it was not).
    void showNewItems(int feedId, const QString& error);
    // Every item deleted: the rows count none unread and lose their marks.
    void showNoneUnread();

private:
    RssTreeWidget* tree;
    RssStore* store;
};
