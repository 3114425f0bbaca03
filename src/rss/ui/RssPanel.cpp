/*
 * Turns what the user does on the RSS page into commands for the command thread and shows the
 * pages that come back. A tree selection, a display box or a search sets rssPageNumber and
 * rssSearchActive and queues a command with its range of rows; the answer comes later to
 * slotRssResultsAvailable, which takes the records and hands them to showPage. Both fields are
 * read again by then, for the title and the paging buttons. Marks, details, tree rows and dialogs
 * are passed on to the member that handles them.
 */
#include "rss/ui/RssPanel.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include "app/AppConfiguration.h"
#include "rss/RssCommand.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ThreadCommandRss.h"
#include "rss/ui/RssTreeWidget.h"

// The members are built in the order the header declares them, and later ones receive references
// to earlier ones: marks needs table and rows, details needs table and marks. Moving a declaration
// would hand out a reference to a part not built yet.
RssPanel::RssPanel(const RssPanelWidgets& widgets, RssStore* store, ThreadCommandRss* commands,
                   QObject* parent)
    : QObject(parent), w(widgets), store(store), commands(commands), rows(widgets.tree, store),
      feedCommands(this, widgets.window, widgets.tree, store, rows), table(widgets.table, store),
      marks(this, widgets.window, widgets.favourite, table, store, rows),
      details(this, widgets, store, table, marks)
{
    // Marks go through queue(), which looks at the thread only when a mark is made, so one set
    // later by setCommandThread is used as well.
    marks.setQueue([this](const RssCommand& command) { queue(command); });
    AppConfiguration* config = store->configuration();
    // The boxes get their stored state before their signals are connected below; otherwise this
    // would save the settings again and ask for a page. Index 0 means recent first in this box,
    // index 1 means unread only in the next.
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
    if (w.title) {
        w.title->setTextFormat(Qt::PlainText);
        // A long folder name or searched text is cut at the page's edge:
        // its width made the whole window wider than the screen.
        QSizePolicy policy = w.title->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        w.title->setSizePolicy(policy);
    }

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
    // Return goes through the button, so it does nothing while the button is disabled.
    connect(w.searchLine, &QLineEdit::returnPressed, w.search, &QPushButton::click);
    connect(w.favourite, &QPushButton::clicked, this, &RssPanel::slotRssMarkAsFavourite);
    connect(w.searchNzb, &QPushButton::clicked, this, &RssPanel::slotRssSearchWithGravelwick);
    connect(w.searchMovie, &QPushButton::clicked, this, &RssPanel::slotRssSearchMovieInfos);
    // The pointer is already in commands from the initialiser list; this call is what connects its
    // two answer signals.
    setCommandThread(commands);

    details.setUpPane();
}

RssPanel::~RssPanel() = default;

void RssPanel::queue(const RssCommand& command)
{
    // Without a thread the command is dropped, and no page or mark answer will follow.
    if (commands)
        commands->addCommand(command);
}

int RssPanel::rowsPerPage() const
{
    // Text that is not a decimal number gives 0, and a negative number comes through unchanged;
    // showPage allows for that before it calculates unsigned.
    return store->configuration()->getRssMaxLinesToDisplay().toInt(nullptr, 10);
}

QString RssPanel::countedLabel(const QString& name, quint64 count)
{
    return RssTreeRows::countedLabel(name, count);
}

// ---------------------------------------------------------------- the tree

void RssPanel::fillRssTree()
{
    w.tree->setFont(QFont(QStringLiteral("Arial"), 10));
    w.tree->setColumnCount(1);
    // Connected here and not in reloadTree, because a second connection would run the slot twice
    // for one change. For the same reason this method may run only once.
    connect(w.tree, &QTreeWidget::itemSelectionChanged, this, &RssPanel::slotRssListItemSelectionChanged);
    connect(w.tree, &RssTreeWidget::signalItemDelete, this, &RssPanel::slotRssDelete);
    rows.addRows();
}

void RssPanel::reloadTree()
{
    // Only the rows go; the font, the column and the connections made by fillRssTree stay.
    w.tree->clear();
    rows.addRows();
}

void RssPanel::slotRssAdd()
{
    feedCommands.addFeed();
}

void RssPanel::slotRssFolderAdd()
{
    feedCommands.addFolder();
}

void RssPanel::slotRssListItemDoubleClicked(QTreeWidgetItem*, int)
{
    // The row clicked is not passed on: the command finds its row itself, as it does for the
    // button.
    slotRssModify();
}

void RssPanel::slotRssModify()
{
    feedCommands.modifySelected();
}

void RssPanel::slotRssDelete()
{
    feedCommands.deleteSelected();
}

void RssPanel::slotRssConfiguration()
{
    feedCommands.configure();
}

void RssPanel::slotRssDeleteAllNewsFromConfiguration()
{
    rows.showNoneUnread();
}

// --------------------------------------------------------- poller's events

void RssPanel::slotRssThreadError(int feedId, QString text)
{
    rows.markFetchError(feedId, text);
}

// With the thread running, the count is asked through the queue and its answer arrives in
// slotRssUnreadCounted. Without it nobody would answer, so the rows are told to count for
// themselves.
void RssPanel::slotRssThreadNewRssItems(int feedId)
{
    // Counted behind the read marks on their way, which the count must see.
    if (commands && commands->isRunning())
        marks.countUnread(feedId);
    else
        rows.countNewItems(feedId, this);
}

// -------------------------------------------------------------------- pages

void RssPanel::requestPageOfSelection()
{
    // Uses the first selected row only and leaves the page number as it is; callers that want a
    // new list set it to 0 first.
    const QList<QTreeWidgetItem*> selected = w.tree->selectedItems();
    if (selected.isEmpty())
        return;
    QTreeWidgetItem* row = selected.first();
    RssCommand command;
    // Pages count from 0: with 50 rows per page, page 2 starts at row 100.
    command.firstRow = rssPageNumber * rowsPerPage();
    command.rowCount = rowsPerPage();
    // The boxes as the user set them: their settings follow once written.
    command.recentFirst = w.recentFirst->currentIndex() == 0;
    command.onlyUnread = w.showElements->currentIndex() == 1;
    // Tested first, because the tests after it look only at whether the row has a parent and would
    // take this one for a feed or a folder.
    if (RssTreeRows::isFavouritesRow(row)) {
        command.kind = FavouritesPage;
        command.text = tr("Favourites");
    } else if (row->parent()) {
        command.kind = FeedPage;
        command.rssId = RssTreeRows::rowNumber(row);
        const RssFeed* feed = store->findFeed(command.rssId);
        // The store may not find the feed; the text is then only the arrows, and the page is still
        // asked for by its number.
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
    // Runs on a change of selection and is also called directly when a box changes. With nothing
    // selected it only turns off the two edit buttons, so the deselecting done by a search leaves
    // the page state alone.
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
    // Choosing a row ends a search: paging goes back to the selection, and the two boxes, disabled
    // by the search, were enabled above.
    rssSearchActive = false;
    rssPageNumber = 0;
    QTreeWidgetItem* row = w.tree->selectedItems().first();
    if (RssTreeRows::isFavouritesRow(row)) {
        // Takes back what was enabled above for any selected row: the favourites row offers no
        // editing.
        w.modify->setEnabled(false);
        w.remove->setEnabled(false);
    }
    requestPageOfSelection();
}

void RssPanel::slotRssComboBoxDisplayRecentElementsIndexChanged(int index)
{
    saveDisplayFlag(QStringLiteral("displayRecentNewsFirst"), index == 0);
    // The selection has not changed, so the slot is called by hand to start again at page 0. It
    // need not wait for the save, since the page is asked for by the state of the boxes.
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
                    // Without the blockers, setting the boxes back would run their slots, which
                    // save again, and a save that keeps failing would repeat itself. The inner
                    // braces end the blocking before the message is shown.
                    const QSignalBlocker recent(w.recentFirst);
                    const QSignalBlocker shown(w.showElements);
                    w.recentFirst->setCurrentIndex(config->getRssDisplayRecentNewsFirst() ? 0 : 1);
                    w.showElements->setCurrentIndex(config->getRssDisplayOnlyUnreadNews() ? 1 : 0);
                }
                RssFeedCommands::showEditError(w.window, error,
                                               tr("Failed to save the RSS settings : %1").arg(error));
                // A search command carries neither the order nor the unread filter, so a search
                // page on show does not change with the boxes.
                if (!rssSearchActive)
                    slotRssListItemSelectionChanged();
            });
}

void RssPanel::queueSearchPage()
{
    RssCommand command;
    command.kind = Search;
    // The text kept when the search began, not what the line holds now: editing the line does not
    // change the search while its pages are turned.
    command.text = rssSearchText;
    command.firstRow = rssPageNumber * rowsPerPage();
    command.rowCount = rowsPerPage();
    queue(command);
}

void RssPanel::turnPage(int step)
{
    // With neither a search nor a selected row there is no list to page through.
    if (!rssSearchActive && w.tree->selectedItems().isEmpty())
        return;
    // Off until the answer arrives, so that quick clicks cannot queue further steps;
    // slotRssResultsAvailable and showPage set them again.
    w.previous->setEnabled(false);
    w.next->setEnabled(false);
    // Only the lower end is held here: a step of -1 on page 0 asks for page 0 again. The upper end
    // is kept by showPage, which disables the next button on the last page.
    rssPageNumber = qMax(0, rssPageNumber + step);
    if (rssSearchActive)
        queueSearchPage();
    else
        requestPageOfSelection();
}

void RssPanel::slotRssSearchClicked()
{
    // Text of blanks only counts as empty and leaves the present page and mode as they are.
    rssSearchText = w.searchLine->text().trimmed();
    if (rssSearchText.isEmpty())
        return;
    // Deselecting runs the selection slot at once. It comes before the search state is set below,
    // because that slot, if it still found a selected row, would clear rssSearchActive and the
    // search line; the text is already kept.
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

void RssPanel::slotRssResultsAvailable(QString text)
{
    // This deletes the old records, so the details pane is told to forget its item straight after,
    // before new ones are taken.
    table.clear();
    details.forgetItem();
    // The next button is left to showPage, because it depends on the total that comes with the
    // records.
    w.previous->setEnabled(rssPageNumber != 0);
    marks.showFavouriteButton(true);
    w.favourite->setEnabled(false);
    if (!commands)
        return;
    quint64 total = 0;
    bool several = true;
    // A null list ends here with the table empty and the title and count still those of the page
    // before.
    QList<RssResult*>* page = commands->takeResults(&total, &several);
    if (!page)
        return;
    // The window keeps the thread's records: the thread no longer reaches them.
    showPage(text, page, total, several);
}

void RssPanel::showPage(const QString& text, QList<RssResult*>* page, quint64 total, bool several)
{
    table.take(page);
    const quint64 shown = quint64(page->size());
    // More rows remain when those before this page and those on it are fewer than the total. With
    // 100 rows per page and a total of 230, page 0 gives 100 and enables the button; page 2 shows
    // 30, gives 230 and disables it. The qMax keeps a negative setting from turning into a huge
    // unsigned number.
    w.next->setEnabled(shown + quint64(rssPageNumber) * quint64(qMax(0, rowsPerPage())) < total);
    if (shown == 0) {
        w.title->setText(tr("No result found for ") + text);
        w.count->setText(tr("0 result found"));
    } else {
        w.title->setText(rssSearchActive ? tr("Search for : ") + text : text);
        w.count->setText(tr("%1 result(s) displayed (Total : %2)").arg(shown).arg(total));
    }
    table.fill(several);
}

// ------------------------------------------------------------ details, marks

void RssPanel::slotRssResultsSelectionChanged()
{
    details.showSelected();
}

void RssPanel::slotRssTitleClicked()
{
    details.openLink();
}

void RssPanel::slotRssItemDoubleClicked(QTableWidgetItem* cell)
{
    marks.toggleFavourite(cell);
}

void RssPanel::slotRssMarkAsFavourite()
{
    marks.toggleFavouriteOfSelection();
}

void RssPanel::slotRssMarkAsUnreadClicked()
{
    marks.markUnreadOfSelection();
}

void RssPanel::slotRssMarkAllAsReadClicked()
{
    marks.markAllRead();
}

void RssPanel::setCommandThread(ThreadCommandRss* thread)
{
    // The old thread is disconnected first, so passing the same thread twice does not deliver its
    // answers twice. Null is allowed and leaves queue() dropping commands.
    if (commands) {
        disconnect(commands, &ThreadCommandRss::signalRssMarkRefused, this, &RssPanel::slotRssMarkRefused);
        disconnect(commands, &ThreadCommandRss::signalRssUnreadCounted, this,
                   &RssPanel::slotRssUnreadCounted);
    }
    commands = thread;
    if (commands) {
        connect(commands, &ThreadCommandRss::signalRssMarkRefused, this, &RssPanel::slotRssMarkRefused);
        connect(commands, &ThreadCommandRss::signalRssUnreadCounted, this, &RssPanel::slotRssUnreadCounted);
    }
}

void RssPanel::slotRssMarkRefused(int kind, QList<quint64> resultIds, bool value, QString error)
{
    marks.refused(kind, resultIds, value, error);
}

void RssPanel::slotRssUnreadCounted(int feedId, quint64 count, QString error)
{
    marks.counted(feedId, count, error);
}

void RssPanel::slotRssSearchWithGravelwick()
{
    details.searchNzb();
}

void RssPanel::slotRssSearchMovieInfos()
{
    details.searchMovie();
}
