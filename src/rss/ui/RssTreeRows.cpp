/*
 * Builds the tree's rows from the store's folders and later finds them again by id to relabel,
 * embolden, mark or replace them. No row pointer is kept between calls: a change looks its row up
 * through folderRow and childRow, and ends quietly when there is none. The rows carry their own
 * state, the id in Qt::UserRole and the unread and failed marks in the font. Names and counts are
 * read from the store's objects, so the store has to change before the rows are refreshed.
 */
#include "rss/ui/RssTreeRows.h"

#include <QIcon>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssStore.h"
#include "rss/ui/RssTreeWidget.h"

RssTreeRows::RssTreeRows(RssTreeWidget* tree, RssStore* store) : tree(tree), store(store) {}

const QString& RssTreeRows::favouritesKey()
{
    static const QString key = QStringLiteral("Favourites");
    return key;
}

int RssTreeRows::rowNumber(const QTreeWidgetItem* row)
{
    // The favourites text is no number and reads as 0 here, so code that wants folders alone tests
    // for the key.
    return row->data(0, Qt::UserRole).toInt();
}

QFont RssTreeRows::rowFont(const QTreeWidgetItem* row)
{
    const QVariant stored = row->data(0, Qt::FontRole);
    // A row whose font was never set has no stored value; a default QFont stands in for it.
    return stored.isValid() ? stored.value<QFont>() : QFont();
}

bool RssTreeRows::isFavouritesRow(const QTreeWidgetItem* row)
{
    return !row->parent() && row->data(0, Qt::UserRole).toString() == favouritesKey();
}

QString RssTreeRows::countedLabel(const QString& name, quint64 count)
{
    // A feed "news" with 3 unread items gives "news (3)", with none just "news".
    if (count == 0)
        return name;
    return name + QStringLiteral(" (") + QString::number(count) + QLatin1Char(')');
}

QString RssTreeRows::safeToolTip(const QString& text)
{
    // Cut before escaping, so that an entity such as "&lt;" is never split. A text of 301
    // characters keeps its first 300 and gains the dots.
    QString cut = text.left(kToolTipChars);
    if (text.size() > kToolTipChars)
        cut += QStringLiteral("...");
    // Rich text whose only markup is ours: the feed's own tags show as text.
    return QStringLiteral("<qt>") + cut.toHtmlEscaped() + QStringLiteral("</qt>");
}

void RssTreeRows::setRowWeight(QTreeWidgetItem* row, int weight, int italic)
{
    // The stored font is changed and written back whole, so that a new weight keeps the italic
    // mark. The default italic of -1 leaves the mark alone, 0 clears it.
    QFont font = rowFont(row);
    font.setWeight(weight);
    if (italic >= 0)
        font.setItalic(italic != 0);
    row->setData(0, Qt::FontRole, font);
}

QTreeWidgetItem* RssTreeRows::makeFeedRow(QTreeWidgetItem* folder, const RssFeed* feed)
{
    // The constructor appends the row to the folder row, which then owns it.
    auto* row = new QTreeWidgetItem(folder);
    row->setFlags((row->flags() & ~Qt::ItemIsDropEnabled & ~Qt::ItemIsDragEnabled) | Qt::ItemIsSelectable);
    row->setIcon(0, QIcon(QStringLiteral(":/images/rss_feed.png")));
    row->setData(0, Qt::UserRole, feed->id);
    if (feed->unreadCount != 0)
        setRowWeight(row, QFont::Bold);
    row->setText(0, countedLabel(feed->name, feed->unreadCount));
    return row;
}

QTreeWidgetItem* RssTreeRows::makeFolderRow(const RssFolder* folder)
{
    auto* row = new QTreeWidgetItem(tree);
    row->setFlags(row->flags() & ~Qt::ItemIsDropEnabled & ~Qt::ItemIsDragEnabled);
    row->setIcon(0, QIcon(QStringLiteral(":/images/folder_rss.png")));
    row->setData(0, Qt::UserRole, folder->id);
    // A new row is not bold yet, so there is no weight to reset and full can be false.
    relabelFolder(row, folder, false);
    return row;
}

void RssTreeRows::addRows()
{
    auto* favourites = new QTreeWidgetItem(tree);
    favourites->setFlags(favourites->flags() & ~Qt::ItemIsDropEnabled & ~Qt::ItemIsDragEnabled);
    favourites->setIcon(0, QIcon(QStringLiteral(":/images/star_favourite.png")));
    favourites->setData(0, Qt::UserRole, favouritesKey());
    setRowWeight(favourites, QFont::Bold);
    favourites->setText(0, tr("Favourites"));

    for (const RssFolder* folder : store->configuration()->getRssFolders()) {
        QTreeWidgetItem* row = makeFolderRow(folder);
        for (const RssFeed* feed : folder->feeds)
            makeFeedRow(row, feed);
    }
    // Comes last because only rows that already exist are expanded.
    tree->expandAll();
}

QTreeWidgetItem* RssTreeRows::folderRow(int folderId) const
{
    // Looks at the top level alone, so a feed whose id equals a folder's is not taken for the
    // folder.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (rowNumber(row) == folderId)
            return row;
    }
    return nullptr;
}

QTreeWidgetItem* RssTreeRows::childRow(QTreeWidgetItem* parent, int feedId)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (rowNumber(parent->child(i)) == feedId)
            return parent->child(i);
    }
    return nullptr;
}

QTreeWidgetItem* RssTreeRows::feedRow(int feedId) const
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (isFavouritesRow(top))
            continue;
        if (QTreeWidgetItem* row = childRow(top, feedId))
            return row;
    }
    return nullptr;
}

void RssTreeRows::relabelFolder(QTreeWidgetItem* row, const RssFolder* folder, bool full)
{
    // With nothing unread, the weight is reset only when full is set. A folder that lost a feed
    // needs that, since the feed may have held its last unread items.
    const quint64 unread = folder->unreadCount();
    if (unread != 0)
        setRowWeight(row, QFont::Bold);
    else if (full)
        setRowWeight(row, QFont::Normal);
    row->setText(0, countedLabel(folder->name, unread));
}

void RssTreeRows::movedFeedRow(int feedId, int oldFolderId, int newFolderId, const QString& newName)
{
    // The store has the feed as the database took it; a store that found
    // nothing to change leaves the row as it is.
    RssFeed* feed = store->findFeed(feedId);
    RssFolder* oldFolder = store->findFolder(oldFolderId);
    if (!feed || !oldFolder || feed->folderId != newFolderId || feed->name != newName)
        return;
    QTreeWidgetItem* oldRow = folderRow(oldFolderId);
    QTreeWidgetItem* row = oldRow ? childRow(oldRow, feedId) : nullptr;
    if (!row)
        return;
    // takeChild only detaches the row and hands it over, hence the delete. The row is made anew
    // below, so it lands last in its folder, even after a mere rename, and carries no failed mark.
    delete oldRow->takeChild(oldRow->indexOfChild(row));
    relabelFolder(oldRow, oldFolder, true);
    QTreeWidgetItem* newRow = folderRow(newFolderId);
    if (!newRow)
        return;
    makeFeedRow(newRow, feed);
    // A feed without unread items leaves the new folder's count, and so its label, as it was.
    if (feed->unreadCount == 0)
        return;
    if (RssFolder* newFolder = store->findFolder(newFolderId))
        relabelFolder(newRow, newFolder, false);
}

void RssTreeRows::refreshFeedCounts(RssFeed* feed, RssFolder* folder, bool clearMark)
{
    QTreeWidgetItem* fRow = folderRow(folder->id);
    if (!fRow)
        return;
    const quint64 unread = folder->unreadCount();
    // The folder's row is brought up to date first, even if the feed's own row turns out to be
    // missing.
    setRowWeight(fRow, unread != 0 ? QFont::Bold : QFont::Normal);
    fRow->setText(0, countedLabel(folder->name, unread));
    QTreeWidgetItem* row = childRow(fRow, feed->id);
    if (!row)
        return;
    // Without clearMark the italic argument is -1, so a failed fetch stays visible while the count
    // changes.
    setRowWeight(row, feed->unreadCount != 0 ? QFont::Bold : QFont::Normal, clearMark ? 0 : -1);
    row->setText(0, countedLabel(feed->name, feed->unreadCount));
    if (clearMark)
        row->setToolTip(0, QString());
}

void RssTreeRows::markFetchError(int feedId, const QString& text)
{
    RssFolder* folder = nullptr;
    RssFeed* feed = store->findFeed(feedId, &folder);
    if (!feed)
        return;
    QTreeWidgetItem* fRow = folderRow(folder->id);
    QTreeWidgetItem* row = fRow ? childRow(fRow, feed->id) : nullptr;
    if (!row)
        return;
    // Only the italic is changed: a failed feed with unread items shows bold and italic together.
    QFont font = rowFont(row);
    font.setItalic(true);
    row->setData(0, Qt::FontRole, font);
    row->setToolTip(0, safeToolTip(text));
}

void RssTreeRows::countNewItems(int feedId, QObject* context)
{
    // Counted on the store's edit thread, after any rename queued before.
    store->updateRssUnreadCount(feedId, context,
                                [this, feedId](const QString& error) { showNewItems(feedId, error); });
}

void RssTreeRows::showNewItems(int feedId, const QString& error)
{
    // The error is only logged; the rows are still refreshed below from the count the store holds.
    if (!error.isEmpty()) {
        QLOG_ERROR() << "RSS database: unread items of feed" << feedId << "not counted:" << error;
    }
    RssFolder* folder = nullptr;
    RssFeed* feed = store->findFeed(feedId, &folder);
    if (!feed)
        return;
    refreshFeedCounts(feed, folder);
    // The row as the tree now shows it, name and unread count.
    QTreeWidgetItem* fRow = folderRow(folder->id);
    // Looked up after the refresh so that the log shows the new label, such as "news (3)"; without
    // a row the plain name is used.
    QTreeWidgetItem* row = fRow ? childRow(fRow, feed->id) : nullptr;
    QLOG_INFO() << tr("New RSS items: %1").arg(row ? row->text(0) : feed->name);
}

void RssTreeRows::showNoneUnread()
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = tree->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toString() == favouritesKey())
            continue;
        RssFolder* folder = store->findFolder(rowNumber(row));
        if (!folder)
            continue;
        setRowWeight(row, QFont::Normal);
        // The bare name is set without asking for a count, so the result does not depend on the
        // store's counts being zero already.
        row->setText(0, folder->name);
        for (int c = 0; c < row->childCount(); ++c) {
            QTreeWidgetItem* child = row->child(c);
            // Rows are matched by id, not by position, because movedFeedRow can leave them in
            // another order than the folder's feeds.
            for (const RssFeed* feed : folder->feeds) {
                if (feed->id != rowNumber(child))
                    continue;
                setRowWeight(child, QFont::Normal, 0);
                child->setText(0, feed->name);
                child->setToolTip(0, QString());
                break;
            }
        }
    }
}
