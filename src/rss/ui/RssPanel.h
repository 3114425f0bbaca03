#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "rss/ui/RssFeedCommands.h"
#include "rss/ui/RssItemDetails.h"
#include "rss/ui/RssItemMarks.h"
#include "rss/ui/RssPanelWidgets.h"
#include "rss/ui/RssResultsTable.h"
#include "rss/ui/RssTreeRows.h"

class QDialog;
class QTableWidgetItem;
class QTreeWidgetItem;
class RssResult;
class RssStore;
class ThreadCommandRss;
struct RssCommand;

// The RSS page: the feed tree with unread counts and error marks, the feed
// and folder commands with their dialogs, the item table page by page with
// its search, favourites and read marks, and the details pane. The panel
// turns the pages and keeps the display settings; each other part has its
// own class. Database work goes to the command thread; the tree and
// settings go through the store.
class RssPanel : public QObject
{
    Q_OBJECT
public:
    // Runs a dialog; true when accepted. Tests answer through it.
    using DialogRunner = RssFeedCommands::DialogRunner;
    // Starts a search from an item; false when nothing can search it.
    using SearchHandler = RssItemDetails::SearchHandler;

    RssPanel(const RssPanelWidgets& widgets, RssStore* store, ThreadCommandRss* commands,
             QObject* parent = nullptr);
    ~RssPanel() override;

    void setDialogRunner(DialogRunner runner) { feedCommands.setDialogRunner(std::move(runner)); }
    void setNzbSearch(SearchHandler handler) { details.setNzbSearch(std::move(handler)); }
    void setMovieSearch(SearchHandler handler) { details.setMovieSearch(std::move(handler)); }
    void setCommandThread(ThreadCommandRss* thread);
    RssStore* rssStore() const { return store; }

    // Builds the tree once from the store's folders.
    void fillRssTree();
    // Every row again from the store (the screenshots' sample page).
    void reloadTree();

    // A tool tip made of outside text: escaped and cut, shown as text.
    static QString safeToolTip(const QString& text) { return RssTreeRows::safeToolTip(text); }
    static constexpr int kToolTipChars = RssTreeRows::kToolTipChars;
    // The details pane lays a description out on the window's thread: one
    // of megabytes froze the window for seconds. What is past this is not
    // shown (the stored item keeps it whole).
    static constexpr int kShownDescriptionChars = RssItemDetails::kShownDescriptionChars;
    // The same for the titles and feed names in the table and on the link:
    // each paint measured them whole (seconds for titles of a megabyte).
    static constexpr int kShownTitleChars = RssResultsTable::kShownTitleChars;
    // "name" or "name (count)".
    static QString countedLabel(const QString& name, quint64 count);

    // Shows a page the panel now owns (what a page from the thread goes
    // through; also the screenshots' sample page).
    void showPage(const QString& text, QList<RssResult*>* page, quint64 total, bool several);

    const QList<RssResult*>* pageResults() const { return table.records(); }
    int pageNumber() const { return rssPageNumber; }

public slots:
    // Tree commands.
    void slotRssAdd();
    void slotRssFolderAdd();
    void slotRssModify();
    void slotRssDelete();
    void slotRssConfiguration();
    void slotRssDeleteAllNewsFromConfiguration();
    void slotRssListItemDoubleClicked(QTreeWidgetItem* item, int column);
    // The poller's events.
    void slotRssThreadError(int feedId, QString text);
    void slotRssThreadNewRssItems(int feedId);
    void slotRssTitleClicked();
    // Pages.
    void slotRssListItemSelectionChanged();
    void slotRssComboBoxDisplayRecentElementsIndexChanged(int index);
    void slotRssComboBoxDisplayAllElementsIndexChanged(int index);
    void slotRssSearchClicked();
    void slotRssPreviousRssResultsClicked();
    void slotRssNextRssResultsClicked();
    void slotRssResultsAvailable(QString text);
    // Details and marks.
    void slotRssResultsSelectionChanged();
    void slotRssItemDoubleClicked(QTableWidgetItem* cell);
    void slotRssMarkAsFavourite();
    void slotRssMarkAsUnreadClicked();
    void slotRssMarkAllAsReadClicked();
    void slotRssSearchWithGravelwick();
    void slotRssSearchMovieInfos();
    // A mark the command thread could not write: told, and undone.
    void slotRssMarkRefused(int kind, QList<quint64> resultIds, bool value, QString error);
    void slotRssUnreadCounted(int feedId, quint64 count, QString error);

private:
    void saveDisplayFlag(const QString& key, bool value);
    void queue(const RssCommand& command);
    void queueSearchPage();
    void turnPage(int step);
    int rowsPerPage() const;
    void requestPageOfSelection();

    RssPanelWidgets w;
    RssStore* store;
    ThreadCommandRss* commands;
    RssTreeRows rows;
    RssFeedCommands feedCommands;
    RssResultsTable table;
    RssItemMarks marks;
    RssItemDetails details;

    int rssPageNumber = 0;
    bool rssSearchActive = false;
    QString rssSearchText;
};
