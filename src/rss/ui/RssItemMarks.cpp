/*
 * Changes the read and favourite marks in the window at once and queues the commands that write
 * them, so the window runs ahead of the file. The commands are numbered in the order queued, and
 * countUnread() and noteCountChange() keep those numbers. With them counted() can tell which marks
 * an arriving count has missed and add them. When a mark cannot be written, refused() turns the
 * shown items back and asks for the counts again.
 */
#include "rss/ui/RssItemMarks.h"

#include <QMap>
#include <QPushButton>
#include <QTableWidget>

#include <limits>

#include "app/AppConfiguration.h"
#include "rss/RssCommand.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ui/RssResultsTable.h"
#include "rss/ui/RssTreeRows.h"
#include "uicommon/MessageBoxSeam.h"

RssItemMarks::RssItemMarks(QObject* context, QWidget* window, QPushButton* favourite, RssResultsTable& table,
                           RssStore* store, RssTreeRows& rows)
    : context(context), window(window), favourite(favourite), table(table), store(store), rows(rows)
{}

void RssItemMarks::queue(const RssCommand& command)
{
    // The number rises even when no handler is set, so it follows the order of the calls in either
    // case.
    ++queued;
    if (queueCommand)
        queueCommand(command);
}

void RssItemMarks::noteCountChange(int feedId, qint64 delta)
{
    // Only a count asked before the mark misses it.
    if (!counting.isEmpty() && delta != 0)
        countChanges.append({queued, feedId, delta});
}

void RssItemMarks::countUnread(int feedId)
{
    RssCommand command;
    command.kind = UnreadCount;
    command.rssId = feedId;
    queue(command);
    // queue() has just raised the number, so this is the count command's own.
    counting.append({feedId, queued});
}

void RssItemMarks::counted(int feedId, quint64 count, const QString& error)
{
    // The answers come in the order asked.
    int at = 0;
    // Stops at the first entry for the feed, which is the oldest if the same feed was asked for
    // twice.
    while (at < counting.size() && counting.at(at).first != feedId)
        ++at;
    // An answer with no pending request changes nothing, not even the rows.
    if (at == counting.size())
        return;
    const quint64 asked = counting.takeAt(at).second;
    RssFolder* folder = nullptr;
    RssFeed* feed = error.isEmpty() ? store->findFeed(feedId, &folder) : nullptr;
    if (feed) {
        // The marks made since are shown already and written after it.
        qint64 unread = qint64(count);
        // If the count was command 5 and answers 10, an item read as command 6 adds -1 and 9 is
        // shown. A mark queued as command 4 was ahead of the count and is already in the 10.
        for (const CountChange& change : qAsConst(countChanges)) {
            if (change.queued > asked && change.feedId == feedId)
                unread += change.delta;
        }
        // Held at 0 before the cast, as -1 would become a huge unsigned number.
        feed->unreadCount = quint64(qMax<qint64>(0, unread));
    }
    // A change older than every pending count is of no more use. With counts 5 and 9 pending,
    // changes from 5 on stay; with none pending the limit keeps its maximum and all of them go.
    quint64 oldest = std::numeric_limits<quint64>::max();
    for (const auto& pending : qAsConst(counting))
        oldest = qMin(oldest, pending.second);
    // Runs backwards so that a removal does not shift the entries still to be looked at.
    for (int i = countChanges.size() - 1; i >= 0; --i) {
        if (countChanges.at(i).queued < oldest)
            countChanges.removeAt(i);
    }
    rows.showNewItems(feedId, error);
}

void RssItemMarks::queue(int kind, const QList<quint64>& resultIds, bool value)
{
    RssCommand command;
    command.kind = kind;
    command.resultIds = resultIds;
    command.value = value;
    queue(command);
}

void RssItemMarks::showFavouriteButton(bool isFavourite)
{
    // The button's star is the reverse of the item's state, as it shows what a click brings; the
    // star in the table shows the state itself.
    favourite->setIcon(RssResultsTable::star(!isFavourite));
    favourite->setToolTip(isFavourite ? tr("Unmark Favourite") : tr("Mark as Favourite"));
}

void RssItemMarks::markRead(RssResult* item, const QList<QTableWidgetItem*>& cells)
{
    const bool wasRead = item->read;
    item->read = true;
    for (QTableWidgetItem* cell : cells)
        RssResultsTable::setCellWeight(cell, QFont::Normal);
    // An item already read is neither written again nor taken off the count a second time.
    if (wasRead)
        return;
    queue(SetRead, {item->resultId}, true);
    // Must follow queue(). With a count pending as command 5, the mark is 6 and the change is
    // stamped 6; noted first, it would be stamped 5 and counted() would leave it out.
    noteCountChange(item->rssId, -1);
    RssFolder* folder = nullptr;
    if (RssFeed* feed = store->findFeed(item->rssId, &folder)) {
        if (feed->unreadCount > 0)
            --feed->unreadCount;
        rows.refreshFeedCounts(feed, folder);
    }
}

void RssItemMarks::toggleFavourite(QTableWidgetItem* cell)
{
    if (!cell || !table.records())
        return;
    RssResult* item = table.recordAt(cell->row());
    if (!item || cell->column() != table.starColumn())
        return;
    item->favourite = !item->favourite;
    cell->setIcon(RssResultsTable::star(item->favourite));
    showFavouriteButton(item->favourite);
    // The new state is sent, not a request to flip it, so refused() can undo it by setting the
    // opposite.
    queue(SetFavourite, {item->resultId}, item->favourite);
}

void RssItemMarks::toggleFavouriteOfSelection()
{
    const QList<QTableWidgetItem*> cells = table.widget()->selectedItems();
    if (cells.isEmpty())
        return;
    // The star cell of the selected row.
    toggleFavourite(table.widget()->item(cells.first()->row(), table.starColumn()));
}

void RssItemMarks::markUnreadOfSelection()
{
    const QList<QTableWidgetItem*> cells = table.widget()->selectedItems();
    if (cells.isEmpty())
        return;
    RssResult* item = table.recordAt(cells.first()->row());
    if (!item)
        return;
    const bool wasRead = item->read;
    item->read = false;
    for (QTableWidgetItem* cell : cells)
        RssResultsTable::setCellWeight(cell, QFont::Bold);
    queue(SetRead, {item->resultId}, false);
    // The mark is queued in either case, but only an item that had been read raises the count.
    if (!wasRead)
        return;
    noteCountChange(item->rssId, 1);
    RssFolder* folder = nullptr;
    if (RssFeed* feed = store->findFeed(item->rssId, &folder)) {
        ++feed->unreadCount;
        rows.refreshFeedCounts(feed, folder);
    }
}

void RssItemMarks::markAllRead()
{
    for (int row = 0; row < table.widget()->rowCount(); ++row)
        table.setRowWeight(row, QFont::Normal);
    if (!table.records())
        return;
    RssCommand command;
    command.kind = SetRead;
    command.value = true;
    // The page may mix items of several feeds. One command marks them all, while the counts have
    // to be lowered feed by feed.
    QMap<int, quint64> perFeed;
    for (RssResult* item : *table.records()) {
        if (item->read)
            continue;
        command.resultIds.append(item->resultId);
        item->read = true;
        ++perFeed[item->rssId];
    }
    queue(command);
    for (auto it = perFeed.constBegin(); it != perFeed.constEnd(); ++it) {
        noteCountChange(it.key(), -qint64(it.value()));
        RssFolder* folder = nullptr;
        RssFeed* feed = store->findFeed(it.key(), &folder);
        if (!feed)
            continue;
        // The count is unsigned: taking 5 items from a count of 3 must give 0 and not wrap round.
        feed->unreadCount = feed->unreadCount > it.value() ? feed->unreadCount - it.value() : 0;
        rows.refreshFeedCounts(feed, folder);
    }
}

// The value is the one that could not be written, so the items named go back to its opposite.
void RssItemMarks::refused(int kind, const QList<quint64>& resultIds, bool value, const QString& error)
{
    // Told once for a reason: on a read-only file every item read would
    // bring it again.
    if (error != lastRefusal) {
        lastRefusal = error;
        MessageBoxSeam::critical(window, tr("Error"), tr("Failed to save the RSS marks : %1").arg(error));
    }
    // The page shows the items as the file has them again.
    QTableWidget* widget = table.widget();
    const int starAt = table.starColumn();
    const QList<QTableWidgetItem*> selected = widget->selectedItems();
    const int selectedRow = selected.isEmpty() ? -1 : selected.first()->row();
    const QList<RssResult*>* records = table.records();
    for (int row = 0; records && row < records->size(); ++row) {
        RssResult* item = records->at(row);
        if (!resultIds.contains(item->resultId))
            continue;
        if (kind == SetFavourite) {
            item->favourite = !value;
            if (QTableWidgetItem* cell = widget->item(row, starAt))
                cell->setIcon(RssResultsTable::star(item->favourite));
            // The button speaks for the selected item only, so other rows leave it alone.
            if (row == selectedRow)
                showFavouriteButton(item->favourite);
            continue;
        }
        // An item still showing the refused value takes its count back: a refused read turns 4
        // unread into 5. One that has been switched again since shows the opposite already, and
        // its count is left as it is.
        if (item->read == value) {
            // The count the window changed with the mark goes back too.
            RssFolder* folder = nullptr;
            if (RssFeed* feed = store->findFeed(item->rssId, &folder)) {
                if (value)
                    ++feed->unreadCount;
                else if (feed->unreadCount > 0)
                    --feed->unreadCount;
                rows.refreshFeedCounts(feed, folder, false);
            }
        }
        item->read = !value;
        table.setRowWeight(row, item->read ? QFont::Normal : QFont::Bold);
    }
    // Favourites have no part in the unread counts, so nothing more is needed for them.
    if (kind != SetRead)
        return;
    // And the counts as the file has them, when it can tell: the items may
    // be of any feed, on this page or not.
    for (const RssFolder* folder : store->configuration()->getRssFolders()) {
        for (const RssFeed* feed : folder->feeds) {
            const int feedId = feed->id;
            store->updateRssUnreadCount(feedId, context, [this, feedId](const QString& error) {
                if (!error.isEmpty())
                    return;
                // Looked up anew by id, since the feed or its folder may have changed before the
                // answer arrived.
                RssFolder* holder = nullptr;
                if (RssFeed* counted = store->findFeed(feedId, &holder))
                    rows.refreshFeedCounts(counted, holder, false);
            });
        }
    }
}
