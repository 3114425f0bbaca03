#include "rss/ui/RssPanel.h"

#include <QComboBox>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QWebView>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "rss/RssCommand.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssPostedFileName.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ThreadCommandRss.h"
#include "rss/ui/DialogRssConfiguration.h"
#include "rss/ui/DialogRssFeedAdd.h"
#include "rss/ui/FeedPanePage.h"
#include "rss/ui/RssTreeRows.h"
#include "rss/ui/RssTreeWidget.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

const QString kStarOn = QStringLiteral(":/images/star_favourite.png");
const QString kStarOff = QStringLiteral(":/images/star_notfavourite.png");

// Links from a feed open only when they are web addresses.
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void setCellWeight(QTableWidgetItem* cell, int weight)
{
    QFont font = cell->font();
    font.setWeight(weight);
    cell->setData(Qt::FontRole, font);
}

}  // namespace

RssPanel::RssPanel(const RssPanelWidgets& widgets, RssStore* store, ThreadCommandRss* commands,
                   QObject* parent)
    : QObject(parent), w(widgets), store(store), commands(commands), rows(widgets.tree, store)
{
    AppConfiguration* config = store->configuration();
    w.recentFirst->setCurrentIndex(config->getRssDisplayRecentNewsFirst() ? 0 : 1);
    w.showElements->setCurrentIndex(config->getRssDisplayOnlyUnreadNews() ? 1 : 0);
    w.modify->setEnabled(false);
    w.remove->setEnabled(false);
    w.previous->setEnabled(false);
    w.next->setEnabled(false);
    w.favourite->setEnabled(false);
    w.markUnread->setEnabled(false);
    w.searchNzb->setEnabled(false);
    w.searchMovie->setEnabled(false);
    w.resultLink->setEnabled(false);
    w.resultLink->hide();
    w.searchLine->setMaxLength(4096);
    // The title names a feed, often as its channel calls itself: shown as it
    // reads, never as markup (a picture of this machine, a link).
    if (w.title)
        w.title->setTextFormat(Qt::PlainText);

    connect(w.tree, &QTreeWidget::itemDoubleClicked, this, &RssPanel::slotRssListItemDoubleClicked);
    connect(w.configuration, &QPushButton::clicked, this, &RssPanel::slotRssConfiguration);
    connect(w.folderAdd, &QPushButton::clicked, this, &RssPanel::slotRssFolderAdd);
    connect(w.add, &QPushButton::clicked, this, &RssPanel::slotRssAdd);
    connect(w.modify, &QPushButton::clicked, this, &RssPanel::slotRssModify);
    connect(w.remove, &QPushButton::clicked, this, &RssPanel::slotRssDelete);
    connect(w.showElements, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RssPanel::slotRssComboBoxDisplayAllElementsIndexChanged);
    connect(w.recentFirst, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RssPanel::slotRssComboBoxDisplayRecentElementsIndexChanged);
    connect(w.table, &QTableWidget::itemSelectionChanged, this, &RssPanel::slotRssResultsSelectionChanged);
    connect(w.table, &QTableWidget::itemDoubleClicked, this, &RssPanel::slotRssItemDoubleClicked);
    connect(w.resultLink, &QPushButton::clicked, this, &RssPanel::slotRssTitleClicked);
    connect(w.markAllRead, &QPushButton::clicked, this, &RssPanel::slotRssMarkAllAsReadClicked);
    connect(w.markUnread, &QPushButton::clicked, this, &RssPanel::slotRssMarkAsUnreadClicked);
    connect(w.previous, &QPushButton::clicked, this, &RssPanel::slotRssPreviousRssResultsClicked);
    connect(w.next, &QPushButton::clicked, this, &RssPanel::slotRssNextRssResultsClicked);
    connect(w.search, &QPushButton::clicked, this, &RssPanel::slotRssSearchClicked);
    connect(w.searchLine, &QLineEdit::returnPressed, w.search, &QPushButton::click);
    connect(w.favourite, &QPushButton::clicked, this, &RssPanel::slotRssMarkAsFavourite);
    connect(w.searchNzb, &QPushButton::clicked, this, &RssPanel::slotRssSearchWithGravelwick);
    connect(w.searchMovie, &QPushButton::clicked, this, &RssPanel::slotRssSearchMovieInfos);
    setCommandThread(commands);

    // The description is the feed's HTML: no scripts, plugins or Java, no
    // clipboard, nothing fetched by itself; links open only on a click, and
    // only http and https.
    if (w.details) {
        // Its own page keeps the pane off local files; the network access
        // the window gave the pane (its proxy, its login) stays.
        QWebPage* old = w.details->page();
        auto* page = new FeedPanePage(w.details);
        if (old->networkAccessManager()->parent() != old)
            page->setNetworkAccessManager(old->networkAccessManager());
        w.details->setPage(page);
        QWebSettings* settings = w.details->settings();
        settings->setAttribute(QWebSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebSettings::PluginsEnabled, false);
        settings->setAttribute(QWebSettings::JavaEnabled, false);
        settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
        settings->setAttribute(QWebSettings::AutoLoadImages, false);
        w.details->page()->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
        connect(w.details, &QWebView::linkClicked, this, [this](const QUrl& url) {
            if (isWebAddress(url))
                w.details->load(url);
        });
    }
}

RssPanel::~RssPanel()
{
    if (rssPageResults) {
        qDeleteAll(*rssPageResults);
        delete rssPageResults;
    }
}

bool RssPanel::runDialog(QDialog* dialog)
{
    if (dialogRunner)
        return dialogRunner(dialog);
    return dialog->exec() == QDialog::Accepted;
}

void RssPanel::queue(const RssCommand& command)
{
    if (commands)
        commands->addCommand(command);
}

void RssPanel::queueMark(int kind, const QList<quint64>& resultIds, bool value)
{
    RssCommand command;
    command.kind = kind;
    command.resultIds = resultIds;
    command.value = value;
    queue(command);
}

int RssPanel::rowsPerPage() const
{
    return store->configuration()->getRssMaxLinesToDisplay().toInt(nullptr, 10);
}

QString RssPanel::countedLabel(const QString& name, quint64 count)
{
    return RssTreeRows::countedLabel(name, count);
}

QString RssPanel::safeToolTip(const QString& text)
{
    QString cut = text.left(kToolTipChars);
    if (text.size() > kToolTipChars)
        cut += QStringLiteral("...");
    // Rich text whose only markup is ours: the feed's own tags show as text.
    return QStringLiteral("<qt>") + cut.toHtmlEscaped() + QStringLiteral("</qt>");
}

// ---------------------------------------------------------------- the tree

void RssPanel::fillRssTree()
{
    w.tree->setFont(QFont(QStringLiteral("Arial"), 10));
    w.tree->setColumnCount(1);
    connect(w.tree, &QTreeWidget::itemSelectionChanged, this, &RssPanel::slotRssListItemSelectionChanged);
    connect(w.tree, &RssTreeWidget::signalItemDelete, this, &RssPanel::slotRssDelete);
    rows.addRows();
}

void RssPanel::reloadTree()
{
    w.tree->clear();
    rows.addRows();
}

void RssPanel::slotRssAdd()
{
    DialogRssFeedAdd dialog(store->configuration()->getRssFolders());
    dialog.setWindowFlags(Qt::Sheet);
    if (!runDialog(&dialog))
        return;
    const int folderId = dialog.getRssFolderId();
    const QString name = dialog.getRssName();
    const QString url = dialog.getRssUrl();
    if (name.isEmpty()) {
        MessageBoxSeam::critical(w.window, tr("Error"), tr("RSS Feed name cannot be empty."));
        return;
    }
    if (url.isEmpty()) {
        MessageBoxSeam::critical(w.window, tr("Error"), tr("RSS Feed URL cannot be empty."));
        return;
    }
    // The row comes once the database has the feed.
    store->addRss(name, url, folderId, this, [this, folderId](RssFeed* feed, const QString& error) {
        if (!feed) {
            showEditError(error, tr("Failed to add RSS feed : %1").arg(error));
            return;
        }
        if (QTreeWidgetItem* folder = rows.folderRow(folderId))
            RssTreeRows::makeFeedRow(folder, feed);
    });
}

void RssPanel::showEditError(const QString& error, const QString& text)
{
    // The store found nothing to change (a folder gone meanwhile): nothing
    // to tell, as before.
    if (error.isEmpty())
        return;
    MessageBoxSeam::critical(w.window, tr("Error"), text);
}

void RssPanel::slotRssFolderAdd()
{
    QString text = tr("New Folder");
    if (!MessageBoxSeam::getText(w.window, tr("New Folder"), tr("Enter the new RSS Folder name :"), false,
                                 &text))
        return;
    text = text.trimmed();
    if (text.isEmpty()) {
        MessageBoxSeam::critical(w.window, tr("Error"),
                                 tr("Failed to create folder : folder name mustn't be empty."));
        return;
    }
    store->addRssFolder(text.left(128), this, [this](RssFolder* folder, const QString& error) {
        if (folder)
            rows.makeFolderRow(folder);
        else
            showEditError(error, tr("Failed to create folder : %1").arg(error));
    });
}

void RssPanel::slotRssListItemDoubleClicked(QTreeWidgetItem*, int)
{
    slotRssModify();
}

void RssPanel::slotRssModify()
{
    const QList<QTreeWidgetItem*> selected = w.tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    if (row->parent()) {
        RssFeed* feed = store->findFeed(RssTreeRows::rowNumber(row));
        if (!feed)
            return;
        DialogRssFeedAdd dialog(store->configuration()->getRssFolders());
        dialog.setModifyMode();
        dialog.setRssFolderId(feed->folderId);
        dialog.setRssName(feed->name);
        dialog.setRssUrl(feed->url);
        dialog.setWindowFlags(Qt::Sheet);
        const int oldFolderId = feed->folderId;
        if (!runDialog(&dialog))
            return;
        const int newFolderId = dialog.getRssFolderId();
        const QString newName = dialog.getRssName();
        const int feedId = RssTreeRows::rowNumber(row);
        store->modifyRss(feedId, newName, newFolderId, this,
                         [this, feedId, oldFolderId, newFolderId, newName](const QString& error) {
                             if (!error.isEmpty()) {
                                 showEditError(error, tr("Failed to modify RSS feed : %1").arg(error));
                                 return;
                             }
                             rows.movedFeedRow(feedId, oldFolderId, newFolderId, newName);
                         });
        return;
    }
    RssFolder* folder = store->findFolder(RssTreeRows::rowNumber(row));
    if (!folder)
        return;
    QString text = folder->name;
    if (!MessageBoxSeam::getText(w.window, tr("Update Folder name"), tr("Edit the RSS Folder name :"), false,
                                 &text))
        return;
    text = text.trimmed();
    if (text.isEmpty())
        return;
    const int id = RssTreeRows::rowNumber(row);
    store->renameRssFolder(id, text, this, [this, id, text](const QString& error) {
        if (!error.isEmpty()) {
            showEditError(error, tr("Failed to rename folder : %1").arg(error));
            return;
        }
        RssFolder* renamed = store->findFolder(id);
        QTreeWidgetItem* renamedRow = rows.folderRow(id);
        if (!renamed || !renamedRow || renamed->name != text)
            return;
        const quint64 unread = renamed->unreadCount();
        if (unread != 0)
            RssTreeRows::setRowWeight(renamedRow, QFont::Bold);
        renamedRow->setText(0, countedLabel(text, unread));
    });
}

void RssPanel::slotRssDelete()
{
    const QList<QTreeWidgetItem*> selected = w.tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    // The Favourites row is not the user's to delete.
    if (RssTreeRows::isFavouritesRow(row))
        return;
    if (!MessageBoxSeam::question(w.window, tr("Gravelwick+"),
                                  QStringLiteral("Do you really want to delete %1 ?").arg(row->text(0))))
        return;
    if (!row->parent()) {
        // A folder whose deletion is on its way no longer counts.
        int folders = 0;
        for (int i = 0; i < w.tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = w.tree->topLevelItem(i);
            if (top->data(0, Qt::UserRole).toString() != RssTreeRows::favouritesKey() &&
                !foldersBeingDeleted.contains(RssTreeRows::rowNumber(top)))
                ++folders;
        }
        if (folders <= 1) {
            MessageBoxSeam::critical(w.window, tr("Gravelwick+"),
                                     tr("It should at least remain one Folder in the RSS view"));
            return;
        }
        const int folderId = RssTreeRows::rowNumber(row);
        const QString shown = row->text(0);
        foldersBeingDeleted.insert(folderId);
        store->deleteRssFolder(folderId, this, [this, folderId, shown](const QString& error) {
            foldersBeingDeleted.remove(folderId);
            if (!error.isEmpty()) {
                showEditError(error, tr("Failed to delete %1 : %2").arg(shown, error));
                return;
            }
            // A folder the database did not mark comes back at the next
            // start: its row stays.
            const RssFolder* folder = store->findFolder(folderId);
            if (folder && !folder->toDelete)
                return;
            if (QTreeWidgetItem* gone = rows.folderRow(folderId))
                delete w.tree->takeTopLevelItem(w.tree->indexOfTopLevelItem(gone));
        });
        return;
    }
    const int feedId = RssTreeRows::rowNumber(row);
    const int folderId = RssTreeRows::rowNumber(row->parent());
    const QString shown = row->text(0);
    store->deleteRss(feedId, this, [this, feedId, folderId, shown](const QString& error) {
        if (!error.isEmpty()) {
            showEditError(error, tr("Failed to delete %1 : %2").arg(shown, error));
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
        if (RssFolder* folder = store->findFolder(folderId))
            RssTreeRows::relabelFolder(parent, folder, true);
    });
}

void RssPanel::slotRssConfiguration()
{
    AppConfiguration* config = store->configuration();
    DialogRssConfiguration dialog(store);
    dialog.setWindowFlags(Qt::Sheet);
    dialog.setPolling(config->getRssPolling().toInt(nullptr, 10));
    dialog.setDeleteDays(config->getRssHistoDays().toInt(nullptr, 10));
    dialog.setMaxLinesDisplay(config->getRssMaxLinesToDisplay().toInt(nullptr, 10));
    connect(&dialog, &DialogRssConfiguration::signalDeleteAllRssNewsDone, this,
            &RssPanel::slotRssDeleteAllNewsFromConfiguration);
    if (runDialog(&dialog)) {
        store->saveRssSettings(
                {{QStringLiteral("polling"), QString::number(dialog.getPolling())},
                 {QStringLiteral("histoDays"), QString::number(dialog.getDeleteDays())},
                 {QStringLiteral("maxLinesToDisplay"), QString::number(dialog.getMaxLinesDisplay())}},
                this, [this](const QString& error) {
                    showEditError(error, tr("Failed to save the RSS settings : %1").arg(error));
                });
    }
    disconnect(&dialog, &DialogRssConfiguration::signalDeleteAllRssNewsDone, this,
               &RssPanel::slotRssDeleteAllNewsFromConfiguration);
}

void RssPanel::slotRssDeleteAllNewsFromConfiguration()
{
    for (int i = 0; i < w.tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = w.tree->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toString() == RssTreeRows::favouritesKey())
            continue;
        RssFolder* folder = store->findFolder(RssTreeRows::rowNumber(row));
        if (!folder)
            continue;
        RssTreeRows::setRowWeight(row, QFont::Normal);
        row->setText(0, folder->name);
        for (int c = 0; c < row->childCount(); ++c) {
            QTreeWidgetItem* child = row->child(c);
            for (const RssFeed* feed : folder->feeds) {
                if (feed->id != RssTreeRows::rowNumber(child))
                    continue;
                RssTreeRows::setRowWeight(child, QFont::Normal, 0);
                child->setText(0, feed->name);
                child->setToolTip(0, QString());
                break;
            }
        }
    }
}

// --------------------------------------------------------- poller's events

void RssPanel::slotRssThreadError(int feedId, QString text)
{
    RssFolder* folder = nullptr;
    RssFeed* feed = store->findFeed(feedId, &folder);
    if (!feed)
        return;
    QTreeWidgetItem* fRow = rows.folderRow(folder->id);
    QTreeWidgetItem* row = fRow ? RssTreeRows::childRow(fRow, feed->id) : nullptr;
    if (!row)
        return;
    QFont font = RssTreeRows::rowFont(row);
    font.setItalic(true);
    row->setData(0, Qt::FontRole, font);
    row->setToolTip(0, safeToolTip(text));
}

void RssPanel::slotRssThreadNewRssItems(int feedId)
{
    // Counted on the store's edit thread, after any rename queued before.
    store->updateRssUnreadCount(feedId, this, [this, feedId](const QString& error) {
        if (!error.isEmpty()) {
            QLOG_ERROR() << "RSS database: unread items of feed" << feedId << "not counted:" << error;
        }
        RssFolder* folder = nullptr;
        RssFeed* feed = store->findFeed(feedId, &folder);
        if (!feed)
            return;
        rows.refreshFeedCounts(feed, folder);
        // The row as the tree now shows it, name and unread count.
        QTreeWidgetItem* fRow = rows.folderRow(folder->id);
        QTreeWidgetItem* row = fRow ? RssTreeRows::childRow(fRow, feed->id) : nullptr;
        QLOG_INFO() << tr("New RSS items: %1").arg(row ? row->text(0) : feed->name);
    });
}

void RssPanel::slotRssTitleClicked()
{
    if (rssSelectedLink.isEmpty() || !w.details)
        return;
    const QUrl url(rssSelectedLink);
    if (isWebAddress(url))
        w.details->load(url);
}

// -------------------------------------------------------------------- pages

void RssPanel::requestPageOfSelection()
{
    const QList<QTreeWidgetItem*> selected = w.tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    RssCommand command;
    command.firstRow = rssPageNumber * rowsPerPage();
    command.rowCount = rowsPerPage();
    // The boxes as the user set them: their settings follow once written.
    command.recentFirst = w.recentFirst->currentIndex() == 0;
    command.onlyUnread = w.showElements->currentIndex() == 1;
    if (RssTreeRows::isFavouritesRow(row)) {
        command.kind = FavouritesPage;
        command.text = tr("Favourites");
    } else if (row->parent()) {
        command.kind = FeedPage;
        command.rssId = RssTreeRows::rowNumber(row);
        const RssFeed* feed = store->findFeed(command.rssId);
        command.text = (feed ? feed->name : QString()) + tr(" >>");
    } else {
        command.kind = FolderPage;
        command.folderId = RssTreeRows::rowNumber(row);
        const RssFolder* folder = store->findFolder(command.folderId);
        command.text = folder ? folder->name : QString();
    }
    queue(command);
}

void RssPanel::slotRssListItemSelectionChanged()
{
    const bool any = !w.tree->selectedItems().isEmpty();
    w.modify->setEnabled(any);
    w.remove->setEnabled(any);
    if (!any)
        return;
    w.previous->setEnabled(false);
    w.next->setEnabled(false);
    w.showElements->setEnabled(true);
    w.recentFirst->setEnabled(true);
    w.searchLine->clear();
    rssSearchActive = false;
    rssPageNumber = 0;
    QTreeWidgetItem* row = w.tree->selectedItems().first();
    if (RssTreeRows::isFavouritesRow(row)) {
        w.modify->setEnabled(false);
        w.remove->setEnabled(false);
    }
    requestPageOfSelection();
}

void RssPanel::slotRssComboBoxDisplayRecentElementsIndexChanged(int index)
{
    saveDisplayFlag(QStringLiteral("displayRecentNewsFirst"), index == 0);
    slotRssListItemSelectionChanged();
}

void RssPanel::slotRssComboBoxDisplayAllElementsIndexChanged(int index)
{
    saveDisplayFlag(QStringLiteral("displayOnlyUnreadNews"), index == 1);
    slotRssListItemSelectionChanged();
}

void RssPanel::saveDisplayFlag(const QString& key, bool value)
{
    store->saveRssSettings(
            {{key, value ? QStringLiteral("1") : QStringLiteral("0")}}, this, [this](const QString& error) {
                if (error.isEmpty())
                    return;
                // The boxes go back to what is stored, and the
                // page with them.
                AppConfiguration* config = store->configuration();
                {
                    const QSignalBlocker recent(w.recentFirst);
                    const QSignalBlocker shown(w.showElements);
                    w.recentFirst->setCurrentIndex(config->getRssDisplayRecentNewsFirst() ? 0 : 1);
                    w.showElements->setCurrentIndex(config->getRssDisplayOnlyUnreadNews() ? 1 : 0);
                }
                showEditError(error, tr("Failed to save the RSS settings : %1").arg(error));
                if (!rssSearchActive)
                    slotRssListItemSelectionChanged();
            });
}

void RssPanel::queueSearchPage()
{
    RssCommand command;
    command.kind = Search;
    command.text = rssSearchText;
    command.firstRow = rssPageNumber * rowsPerPage();
    command.rowCount = rowsPerPage();
    queue(command);
}

void RssPanel::turnPage(int step)
{
    if (!rssSearchActive && w.tree->selectedItems().isEmpty())
        return;
    w.previous->setEnabled(false);
    w.next->setEnabled(false);
    rssPageNumber = qMax(0, rssPageNumber + step);
    if (rssSearchActive)
        queueSearchPage();
    else
        requestPageOfSelection();
}

void RssPanel::slotRssSearchClicked()
{
    rssSearchText = w.searchLine->text().trimmed();
    if (rssSearchText.isEmpty())
        return;
    for (QTreeWidgetItem* row : w.tree->selectedItems())
        row->setSelected(false);
    w.previous->setEnabled(false);
    w.next->setEnabled(false);
    w.showElements->setEnabled(false);
    w.recentFirst->setEnabled(false);
    rssSearchActive = true;
    rssPageNumber = 0;
    queueSearchPage();
}

void RssPanel::slotRssPreviousRssResultsClicked()
{
    turnPage(-1);
}

void RssPanel::slotRssNextRssResultsClicked()
{
    turnPage(1);
}

int RssPanel::starColumn() const
{
    return w.table->isColumnHidden(0) ? 1 : 0;
}

void RssPanel::clearPage()
{
    for (int row = w.table->rowCount() - 1; row >= 0; --row)
        w.table->removeRow(row);
    w.table->clearContents();
    if (rssPageResults) {
        qDeleteAll(*rssPageResults);
        delete rssPageResults;
        rssPageResults = nullptr;
    }
}

void RssPanel::slotRssResultsAvailable(QString text)
{
    clearPage();
    rssFileNameToSearch.clear();
    w.searchNzb->setEnabled(false);
    w.searchMovie->setEnabled(false);
    w.previous->setEnabled(rssPageNumber != 0);
    w.favourite->setIcon(QIcon(kStarOff));
    w.favourite->setToolTip(tr("Unmark Favourite"));
    w.favourite->setEnabled(false);
    if (!commands)
        return;
    quint64 total = 0;
    bool several = true;
    QList<RssResult*>* page = commands->takeResults(&total, &several);
    if (!page)
        return;
    // The window keeps the thread's records: the thread no longer reaches them.
    showPage(text, page, total, several);
}

void RssPanel::showPage(const QString& text, QList<RssResult*>* page, quint64 total, bool several)
{
    if (rssPageResults != page)
        clearPage();
    rssPageResults = page;
    const quint64 rows = quint64(rssPageResults->size());
    w.next->setEnabled(rows + quint64(rssPageNumber) * quint64(qMax(0, rowsPerPage())) < total);
    w.table->setColumnHidden(0, !several);
    if (rows == 0) {
        w.title->setText(tr("No result found for ") + text);
        w.count->setText(tr("0 result found"));
    } else {
        w.title->setText(rssSearchActive ? tr("Search for : ") + text : text);
        w.count->setText(tr("%1 result(s) displayed (Total : %2)").arg(rows).arg(total));
    }
    QMap<int, QString> names;
    for (const RssFolder* folder : store->configuration()->getRssFolders()) {
        for (const RssFeed* feed : folder->feeds)
            names.insert(feed->id, feed->name);
    }
    const int star = starColumn();
    const QDate today = QDate::currentDate();
    // One font and one icon of each kind shared by every row: a thousand
    // rows each making their own cost more than the rest of the page.
    QFont bold;
    bold.setWeight(QFont::Bold);
    QFont normal;
    normal.setWeight(QFont::Normal);
    const QVariant fonts[2] = {QVariant(bold), QVariant(normal)};
    const QIcon stars[2] = {QIcon(kStarOff), QIcon(kStarOn)};
    w.table->setUpdatesEnabled(false);
    w.table->setRowCount(rssPageResults->size());
    for (int i = 0; i < rssPageResults->size(); ++i) {
        const RssResult* item = rssPageResults->at(i);
        const QString date = item->dateReceived.date() == today
                                     ? item->dateReceived.toString(QStringLiteral("hh:mm"))
                                     : item->dateReceived.toString(QStringLiteral("dd MMMM yyyy"));
        const QString texts[3] = {names.value(item->rssId).left(kShownTitleChars),
                                  item->title.left(kShownTitleChars), date};
        for (int c = 0; c < 3; ++c) {
            auto* cell = new QTableWidgetItem(texts[c]);
            cell->setData(Qt::FontRole, fonts[item->read ? 1 : 0]);
            if (c == star)
                cell->setIcon(stars[item->favourite ? 1 : 0]);
            w.table->setItem(i, c, cell);
        }
    }
    w.table->setUpdatesEnabled(true);
    w.table->resizeColumnToContents(0);
    w.table->resizeColumnToContents(1);
    const int w0 = w.table->columnWidth(0);
    const int w1 = w.table->columnWidth(1);
    const int w2 = w.table->columnWidth(2);
    if (w0 > 150)
        w.table->setColumnWidth(0, 150);
    w.table->setColumnWidth(1, qMax(200, w1 + w2 - 150));
}

// ------------------------------------------------------------ details, marks

RssFeed* RssPanel::feedOfItem(int rssId, RssFolder** folder) const
{
    return store->findFeed(rssId, folder);
}

QString RssPanel::fileNameIn(const RssResult* item) const
{
    const RssFeed* feed = feedOfItem(item->rssId, nullptr);
    if (!feed)
        return QString();
    return RssPostedFileName::fromDescription(feed->url, item->description);
}

void RssPanel::slotRssResultsSelectionChanged()
{
    const QList<QTableWidgetItem*> cells = w.table->selectedItems();
    w.favourite->setEnabled(!cells.isEmpty());
    if (cells.isEmpty()) {
        w.resultLink->setEnabled(false);
        w.resultLink->hide();
        rssSelectedLink.clear();
        if (w.details)
            w.details->setHtml(QString(), QUrl());
        w.markUnread->setEnabled(false);
        return;
    }
    const int row = cells.first()->row();
    if (!rssPageResults || row < 0 || row >= rssPageResults->size())
        return;
    RssResult* item = rssPageResults->at(row);
    w.favourite->setIcon(QIcon(item->favourite ? kStarOff : kStarOn));
    w.favourite->setToolTip(item->favourite ? tr("Unmark Favourite") : tr("Mark as Favourite"));
    w.markUnread->setEnabled(true);
    w.resultLink->setEnabled(true);
    w.resultLink->show();
    // A button reads "&" as the mark of its shortcut: a title's own "&"
    // would vanish and make Alt and the next letter open the link.
    w.resultLink->setText(item->title.left(kShownTitleChars).replace(QLatin1Char('&'), QStringLiteral("&&")));
    rssSelectedLink = item->link;
    w.searchMovie->setEnabled(true);
    rssFileNameToSearch = fileNameIn(item);
    w.searchNzb->setEnabled(!rssFileNameToSearch.isEmpty());
    if (w.details)
        w.details->setHtml(item->description.left(kShownDescriptionChars), QUrl());
    const bool wasRead = item->read;
    item->read = true;
    for (QTableWidgetItem* cell : cells)
        setCellWeight(cell, QFont::Normal);
    if (wasRead)
        return;
    queueMark(SetRead, {item->resultId}, true);
    RssFolder* folder = nullptr;
    if (RssFeed* feed = feedOfItem(item->rssId, &folder)) {
        if (feed->unreadCount > 0)
            --feed->unreadCount;
        rows.refreshFeedCounts(feed, folder);
    }
}

void RssPanel::slotRssItemDoubleClicked(QTableWidgetItem* cell)
{
    if (!cell || !rssPageResults)
        return;
    const int row = cell->row();
    if (row < 0 || row >= rssPageResults->size() || cell->column() != starColumn())
        return;
    RssResult* item = rssPageResults->at(row);
    item->favourite = !item->favourite;
    cell->setIcon(QIcon(item->favourite ? kStarOn : kStarOff));
    w.favourite->setIcon(QIcon(item->favourite ? kStarOff : kStarOn));
    w.favourite->setToolTip(item->favourite ? tr("Unmark Favourite") : tr("Mark as Favourite"));
    queueMark(SetFavourite, {item->resultId}, item->favourite);
}

void RssPanel::slotRssMarkAsFavourite()
{
    const QList<QTableWidgetItem*> cells = w.table->selectedItems();
    if (cells.isEmpty())
        return;
    // The star cell of the selected row.
    QTableWidgetItem* star = w.table->item(cells.first()->row(), starColumn());
    slotRssItemDoubleClicked(star);
}

void RssPanel::slotRssMarkAsUnreadClicked()
{
    const QList<QTableWidgetItem*> cells = w.table->selectedItems();
    if (cells.isEmpty())
        return;
    const int row = cells.first()->row();
    if (!rssPageResults || row < 0 || row >= rssPageResults->size())
        return;
    RssResult* item = rssPageResults->at(row);
    const bool wasRead = item->read;
    item->read = false;
    for (QTableWidgetItem* cell : cells)
        setCellWeight(cell, QFont::Bold);
    queueMark(SetRead, {item->resultId}, false);
    if (!wasRead)
        return;
    RssFolder* folder = nullptr;
    if (RssFeed* feed = feedOfItem(item->rssId, &folder)) {
        ++feed->unreadCount;
        rows.refreshFeedCounts(feed, folder);
    }
}

void RssPanel::slotRssMarkAllAsReadClicked()
{
    for (int row = 0; row < w.table->rowCount(); ++row) {
        for (int c = 0; c < 3; ++c) {
            if (QTableWidgetItem* cell = w.table->item(row, c))
                setCellWeight(cell, QFont::Normal);
        }
    }
    if (!rssPageResults)
        return;
    RssCommand command;
    command.kind = SetRead;
    command.value = true;
    QMap<int, quint64> perFeed;
    for (RssResult* item : *rssPageResults) {
        if (item->read)
            continue;
        command.resultIds.append(item->resultId);
        item->read = true;
        ++perFeed[item->rssId];
    }
    queue(command);
    for (auto it = perFeed.constBegin(); it != perFeed.constEnd(); ++it) {
        RssFolder* folder = nullptr;
        RssFeed* feed = feedOfItem(it.key(), &folder);
        if (!feed)
            continue;
        feed->unreadCount = feed->unreadCount > it.value() ? feed->unreadCount - it.value() : 0;
        rows.refreshFeedCounts(feed, folder);
    }
}

void RssPanel::setCommandThread(ThreadCommandRss* thread)
{
    if (commands)
        disconnect(commands, &ThreadCommandRss::signalRssMarkRefused, this, &RssPanel::slotRssMarkRefused);
    commands = thread;
    if (commands)
        connect(commands, &ThreadCommandRss::signalRssMarkRefused, this, &RssPanel::slotRssMarkRefused);
}

void RssPanel::slotRssMarkRefused(int kind, QList<quint64> resultIds, bool value, QString error)
{
    // Told once for a reason: on a read-only file every item read would
    // bring it again.
    if (error != lastMarkRefusal) {
        lastMarkRefusal = error;
        MessageBoxSeam::critical(w.window, tr("Error"), tr("Failed to save the RSS marks : %1").arg(error));
    }
    // The page shows the items as the file has them again.
    const int star = starColumn();
    const QList<QTableWidgetItem*> selected = w.table->selectedItems();
    const int selectedRow = selected.isEmpty() ? -1 : selected.first()->row();
    for (int row = 0; rssPageResults && row < rssPageResults->size(); ++row) {
        RssResult* item = rssPageResults->at(row);
        if (!resultIds.contains(item->resultId))
            continue;
        if (kind == SetFavourite) {
            item->favourite = !value;
            if (QTableWidgetItem* cell = w.table->item(row, star))
                cell->setIcon(QIcon(item->favourite ? kStarOn : kStarOff));
            if (row == selectedRow) {
                w.favourite->setIcon(QIcon(item->favourite ? kStarOff : kStarOn));
                w.favourite->setToolTip(item->favourite ? tr("Unmark Favourite") : tr("Mark as Favourite"));
            }
            continue;
        }
        if (item->read == value) {
            // The count the window changed with the mark goes back too.
            RssFolder* folder = nullptr;
            if (RssFeed* feed = feedOfItem(item->rssId, &folder)) {
                if (value)
                    ++feed->unreadCount;
                else if (feed->unreadCount > 0)
                    --feed->unreadCount;
                rows.refreshFeedCounts(feed, folder, false);
            }
        }
        item->read = !value;
        for (int c = 0; c < 3; ++c) {
            if (QTableWidgetItem* cell = w.table->item(row, c))
                setCellWeight(cell, item->read ? QFont::Normal : QFont::Bold);
        }
    }
    if (kind != SetRead)
        return;
    // And the counts as the file has them, when it can tell: the items may
    // be of any feed, on this page or not.
    for (const RssFolder* folder : store->configuration()->getRssFolders()) {
        for (const RssFeed* feed : folder->feeds) {
            const int feedId = feed->id;
            store->updateRssUnreadCount(feedId, this, [this, feedId](const QString& error) {
                if (!error.isEmpty())
                    return;
                RssFolder* holder = nullptr;
                if (RssFeed* counted = store->findFeed(feedId, &holder))
                    rows.refreshFeedCounts(counted, holder, false);
            });
        }
    }
}

void RssPanel::slotRssSearchWithGravelwick()
{
    if (rssFileNameToSearch.isEmpty())
        return;
    if (!nzbSearch || !nzbSearch(rssFileNameToSearch))
        MessageBoxSeam::information(w.window, tr("Gravelwick+"),
                                    tr("No result found for ") + rssFileNameToSearch);
}

void RssPanel::slotRssSearchMovieInfos()
{
    const QString title = w.resultLink->text().replace(QStringLiteral("&&"), QStringLiteral("&")).trimmed();
    if (!movieSearch || !movieSearch(title))
        MessageBoxSeam::information(w.window, tr("Gravelwick+"), tr("No result found for ") + title);
}
