/*
 * Each command takes its input from the selection or a dialog, checks it, and hands the change to
 * the store with a callback that updates the tree when the answer comes. Time passes while a
 * dialog is open or an answer is pending, so rows and records are carried across as ids and looked
 * up again. An empty error does not prove that something changed, which is why several callbacks
 * also look at the record before they touch its row.
 */
#include "rss/ui/RssFeedCommands.h"

#include <QDialog>
#include <QTreeWidgetItem>

#include "app/AppConfiguration.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssStore.h"
#include "rss/ui/DialogRssConfiguration.h"
#include "rss/ui/DialogRssFeedAdd.h"
#include "rss/ui/RssTreeRows.h"
#include "rss/ui/RssTreeWidget.h"
#include "uicommon/MessageBoxSeam.h"

RssFeedCommands::RssFeedCommands(QObject* context, QWidget* window, RssTreeWidget* tree, RssStore* store,
                                 RssTreeRows& rows)
    : context(context), window(window), tree(tree), store(store), rows(rows)
{}

bool RssFeedCommands::runDialog(QDialog* dialog)
{
    // A runner replaces exec() completely and its answer alone decides. The callers keep the
    // dialog on their stack, so its fields can still be read after either path.
    if (dialogRunner)
        return dialogRunner(dialog);
    return dialog->exec() == QDialog::Accepted;
}

// The error is only tested for being empty; what the user reads is text, into which the callers
// have already put the error.
void RssFeedCommands::showEditError(QWidget* window, const QString& error, const QString& text)
{
    // The store found nothing to change (a folder gone meanwhile): nothing
    // to tell, as before.
    if (error.isEmpty())
        return;
    MessageBoxSeam::critical(window, tr("Error"), text);
}

void RssFeedCommands::addFeed()
{
    DialogRssFeedAdd dialog(store->configuration()->getRssFolders());
    dialog.setWindowFlags(Qt::Sheet);
    if (!runDialog(&dialog))
        return;
    // The values are copied out because the dialog ends with this function, while the store's
    // answer may come later. For the same reason the callback captures the folder's id and nothing
    // of the dialog.
    const int folderId = dialog.getRssFolderId();
    const QString name = dialog.getRssName();
    const QString url = dialog.getRssUrl();
    if (name.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Error"), tr("RSS Feed name cannot be empty."));
        return;
    }
    if (url.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Error"), tr("RSS Feed URL cannot be empty."));
        return;
    }
    // The row comes once the database has the feed.
    store->addRss(name, url, folderId, context, [this, folderId](RssFeed* feed, const QString& error) {
        if (!feed) {
            showEditError(window, error, tr("Failed to add RSS feed : %1").arg(error));
            return;
        }
        // The folder's row may have gone while the feed was being added; the feed then gets no row
        // here.
        if (QTreeWidgetItem* folder = rows.folderRow(folderId))
            RssTreeRows::makeFeedRow(folder, feed);
    });
}

void RssFeedCommands::addFolder()
{
    QString text = tr("New Folder");
    if (!MessageBoxSeam::getText(window, tr("New Folder"), tr("Enter the new RSS Folder name :"), false,
                                 &text))
        return;
    text = text.trimmed();
    if (text.isEmpty()) {
        MessageBoxSeam::critical(window, tr("Error"),
                                 tr("Failed to create folder : folder name mustn't be empty."));
        return;
    }
    // Only the first 128 characters go to the store: a name of 130 loses its last two without a
    // message.
    store->addRssFolder(text.left(128), context, [this](RssFolder* folder, const QString& error) {
        if (folder)
            rows.makeFolderRow(folder);
        else
            showEditError(window, error, tr("Failed to create folder : %1").arg(error));
    });
}

void RssFeedCommands::modifySelected()
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    // The row is not read once a dialog has been open: a deletion asked
    // before may have landed meanwhile and taken it.
    const int number = RssTreeRows::rowNumber(row);
    // A row with a parent is a feed and a top-level row is a folder. The same number is therefore
    // read as a feed id in this branch and as a folder id below it.
    if (row->parent()) {
        RssFeed* feed = store->findFeed(number);
        if (!feed)
            return;
        DialogRssFeedAdd dialog(store->configuration()->getRssFolders());
        dialog.setModifyMode();
        dialog.setRssFolderId(feed->folderId);
        dialog.setRssName(feed->name);
        dialog.setRssUrl(feed->url);
        dialog.setWindowFlags(Qt::Sheet);
        // Taken before the change is asked for, since movedFeedRow() needs the folder the row came
        // from as well as the one it goes to.
        const int oldFolderId = feed->folderId;
        // An accepted dialog is still dropped when the feed's row disappeared while it was open.
        if (!runDialog(&dialog) || !rows.feedRow(number))
            return;
        const int newFolderId = dialog.getRssFolderId();
        const QString newName = dialog.getRssName();
        const int feedId = number;
        store->modifyRss(feedId, newName, newFolderId, context,
                         [this, feedId, oldFolderId, newFolderId, newName](const QString& error) {
                             if (!error.isEmpty()) {
                                 showEditError(window, error,
                                               tr("Failed to modify RSS feed : %1").arg(error));
                                 return;
                             }
                             rows.movedFeedRow(feedId, oldFolderId, newFolderId, newName);
                         });
        return;
    }
    RssFolder* folder = store->findFolder(number);
    if (!folder)
        return;
    QString text = folder->name;
    if (!MessageBoxSeam::getText(window, tr("Update Folder name"), tr("Edit the RSS Folder name :"), false,
                                 &text))
        return;
    text = text.trimmed();
    // An emptied name ends the edit silently, unlike in addFolder(), and so does a folder whose
    // row went while the box was open.
    if (text.isEmpty() || !rows.folderRow(number))
        return;
    const int id = number;
    store->renameRssFolder(id, text, context, [this, id, text](const QString& error) {
        if (!error.isEmpty()) {
            showEditError(window, error, tr("Failed to rename folder : %1").arg(error));
            return;
        }
        RssFolder* renamed = store->findFolder(id);
        QTreeWidgetItem* renamedRow = rows.folderRow(id);
        // The row takes the new label only if the folder now bears exactly this name. That leaves
        // the label alone when the store changed nothing or another rename has overtaken this one.
        if (!renamed || !renamedRow || renamed->name != text)
            return;
        // The label is replaced as a whole, so the unread count has to be put back together with
        // the new name.
        const quint64 unread = renamed->unreadCount();
        if (unread != 0)
            RssTreeRows::setRowWeight(renamedRow, QFont::Bold);
        renamedRow->setText(0, RssTreeRows::countedLabel(text, unread));
    });
}

void RssFeedCommands::deleteSelected()
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    // The Favourites row is not the user's to delete.
    if (RssTreeRows::isFavouritesRow(row))
        return;
    const int number = RssTreeRows::rowNumber(row);
    // Kept along with the number, because the number alone does not tell whether to search the
    // feeds or the folders once the question is answered.
    const bool feed = row->parent() != nullptr;
    if (!MessageBoxSeam::question(window, tr("Gravelwick+"),
                                  QStringLiteral("Do you really want to delete %1 ?").arg(row->text(0))))
        return;
    // While the question was open, a deletion asked before may have landed
    // and taken the row: then there is nothing left to delete.
    row = feed ? rows.feedRow(number) : rows.folderRow(number);
    if (!row)
        return;
    if (!feed)
        deleteFolderRow(row);
    else
        deleteFeedRow(row);
}

void RssFeedCommands::deleteFolderRow(QTreeWidgetItem* row)
{
    // A folder whose deletion is on its way no longer counts.
    int folders = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (top->data(0, Qt::UserRole).toString() != RssTreeRows::favouritesKey() &&
            !foldersBeingDeleted.contains(RssTreeRows::rowNumber(top)))
            ++folders;
    }
    // With two folders, one of them already waiting for its deletion, the count is 1 and the
    // second deletion is refused. Counting rows alone would give 2 and let both go.
    if (folders <= 1) {
        MessageBoxSeam::critical(window, tr("Gravelwick+"),
                                 tr("It should at least remain one Folder in the RSS view"));
        return;
    }
    const int folderId = RssTreeRows::rowNumber(row);
    const QString shown = row->text(0);
    // Entered before the store is asked, so the callback finds it whenever it runs. The callback
    // takes it out on failure too, and a folder that stays counts again.
    foldersBeingDeleted.insert(folderId);
    store->deleteRssFolder(folderId, context, [this, folderId, shown](const QString& error) {
        foldersBeingDeleted.remove(folderId);
        if (!error.isEmpty()) {
            showEditError(window, error, tr("Failed to delete %1 : %2").arg(shown, error));
            return;
        }
        // A folder the database did not mark comes back at the next
        // start: its row stays.
        const RssFolder* folder = store->findFolder(folderId);
        // A folder the store no longer finds passes this test, so its row is removed like that of
        // a marked one.
        if (folder && !folder->toDelete)
            return;
        // Taking the item only detaches it from the tree and hands over its ownership; the delete
        // frees it together with the feed rows below it.
        if (QTreeWidgetItem* gone = rows.folderRow(folderId))
            delete tree->takeTopLevelItem(tree->indexOfTopLevelItem(gone));
    });
}

void RssFeedCommands::deleteFeedRow(QTreeWidgetItem* row)
{
    const int feedId = RssTreeRows::rowNumber(row);
    // The answer looks for the feed under the folder it had when the deletion was asked. If either
    // row is gone by then, nothing is removed.
    const int folderId = RssTreeRows::rowNumber(row->parent());
    const QString shown = row->text(0);
    store->deleteRss(feedId, context, [this, feedId, folderId, shown](const QString& error) {
        if (!error.isEmpty()) {
            showEditError(window, error, tr("Failed to delete %1 : %2").arg(shown, error));
            return;
        }
        const RssFeed* deleted = store->findFeed(feedId);
        if (deleted && !deleted->toDelete)
            return;
        QTreeWidgetItem* parent = rows.folderRow(folderId);
        QTreeWidgetItem* gone = parent ? RssTreeRows::childRow(parent, feedId) : nullptr;
        if (!gone)
            return;
        delete parent->takeChild(parent->indexOfChild(gone));
        // A folder's label carries an unread count, so it is written anew after a feed has left.
        if (RssFolder* folder = store->findFolder(folderId))
            RssTreeRows::relabelFolder(parent, folder, true);
    });
}

void RssFeedCommands::configure()
{
    AppConfiguration* config = store->configuration();
    DialogRssConfiguration dialog(store);
    dialog.setWindowFlags(Qt::Sheet);
    // The settings are kept as text, and one that is not a number reaches the dialog as 0.
    dialog.setPolling(config->getRssPolling().toInt(nullptr, 10));
    dialog.setDeleteDays(config->getRssHistoDays().toInt(nullptr, 10));
    dialog.setMaxLinesDisplay(config->getRssMaxLinesToDisplay().toInt(nullptr, 10));
    // Every item is gone: no row counts unread ones any more.
    const QMetaObject::Connection cleared =
            QObject::connect(&dialog, &DialogRssConfiguration::signalDeleteAllRssNewsDone, context,
                             [this]() { rows.showNoneUnread(); });
    // Only the three settings wait for the dialog to be accepted. The signal for deleted items
    // clears the rows' counts even if the dialog is cancelled afterwards.
    if (runDialog(&dialog)) {
        store->saveRssSettings(
                {{QStringLiteral("polling"), QString::number(dialog.getPolling())},
                 {QStringLiteral("histoDays"), QString::number(dialog.getDeleteDays())},
                 {QStringLiteral("maxLinesToDisplay"), QString::number(dialog.getMaxLinesDisplay())}},
                context, [this](const QString& error) {
                    // This also runs after a successful save; the empty error then makes
                    // showEditError() return without a box.
                    showEditError(window, error, tr("Failed to save the RSS settings : %1").arg(error));
                });
    }
    QObject::disconnect(cleared);
}
