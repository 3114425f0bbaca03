#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

#include "rss/ui/RssTreeRows.h"

class QComboBox;
class QDialog;
class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class QTreeWidgetItem;
class QWebView;
class QWidget;
class RssFeed;
class RssFolder;
class RssResult;
class RssStore;
class RssTreeWidget;
class ThreadCommandRss;
struct RssCommand;

// The widgets of the window's form the RSS page works on.
struct RssPanelWidgets
{
    QWidget* window = nullptr;  // parent of boxes and input dialogs
    RssTreeWidget* tree = nullptr;
    QTableWidget* table = nullptr;
    QLabel* title = nullptr;
    QLabel* count = nullptr;
    QComboBox* showElements = nullptr;
    QComboBox* recentFirst = nullptr;
    QLineEdit* searchLine = nullptr;
    QWebView* details = nullptr;
    QPushButton* add = nullptr;
    QPushButton* folderAdd = nullptr;
    QPushButton* modify = nullptr;
    QPushButton* remove = nullptr;
    QPushButton* configuration = nullptr;
    QPushButton* favourite = nullptr;
    QPushButton* markAllRead = nullptr;
    QPushButton* markUnread = nullptr;
    QPushButton* previous = nullptr;
    QPushButton* next = nullptr;
    QPushButton* search = nullptr;
    QPushButton* searchNzb = nullptr;
    QPushButton* searchMovie = nullptr;
    QPushButton* resultLink = nullptr;
};

// The RSS page: the feed tree with unread counts and error marks, the feed
// and folder commands with their dialogs, the item table page by page with
// its search, favourites and read marks, and the details pane. Database work
// goes to the command thread; the tree and settings go through the store.
class RssPanel : public QObject
{
    Q_OBJECT
public:
    // Runs a dialog; true when accepted. Tests answer through it.
    using DialogRunner = std::function<bool(QDialog* dialog)>;
    // Starts a search from an item; false when nothing can search it.
    using SearchHandler = std::function<bool(const QString& text)>;

    RssPanel(const RssPanelWidgets& widgets, RssStore* store, ThreadCommandRss* commands,
             QObject* parent = nullptr);
    ~RssPanel() override;

    void setDialogRunner(DialogRunner runner) { dialogRunner = std::move(runner); }
    void setNzbSearch(SearchHandler handler) { nzbSearch = std::move(handler); }
    void setMovieSearch(SearchHandler handler) { movieSearch = std::move(handler); }
    void setCommandThread(ThreadCommandRss* thread);
    RssStore* rssStore() const { return store; }

    // Builds the tree once from the store's folders.
    void fillRssTree();
    // Every row again from the store (the screenshots' sample page).
    void reloadTree();

    // A tool tip made of outside text: escaped and cut, shown as text.
    static QString safeToolTip(const QString& text);
    static constexpr int kToolTipChars = 300;
    // The details pane lays a description out on the window's thread: one
    // of megabytes froze the window for seconds. What is past this is not
    // shown (the stored item keeps it whole).
    static constexpr int kShownDescriptionChars = 128 * 1024;
    // The same for the titles and feed names in the table and on the link:
    // each paint measured them whole (seconds for titles of a megabyte).
    static constexpr int kShownTitleChars = 1024;
    // "name" or "name (count)".
    static QString countedLabel(const QString& name, quint64 count);

    // Shows a page the panel now owns (what a page from the thread goes
    // through; also the screenshots' sample page).
    void showPage(const QString& text, QList<RssResult*>* page, quint64 total, bool several);

    const QList<RssResult*>* pageResults() const { return rssPageResults; }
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

private:
    bool runDialog(QDialog* dialog);
    // A critical box with text when the store gave a reason (error).
    void showEditError(const QString& error, const QString& text);
    void saveDisplayFlag(const QString& key, bool value);
    void queue(const RssCommand& command);
    // A read or favourite mark of stored items.
    void queueMark(int kind, const QList<quint64>& resultIds, bool value);
    void queueSearchPage();
    void turnPage(int step);
    int rowsPerPage() const;
    void requestPageOfSelection();
    RssFeed* feedOfItem(int rssId, RssFolder** folder) const;
    QString fileNameIn(const RssResult* item) const;
    int starColumn() const;
    void clearPage();

    RssPanelWidgets w;
    RssStore* store;
    ThreadCommandRss* commands;
    RssTreeRows rows;
    DialogRunner dialogRunner;
    SearchHandler nzbSearch;
    SearchHandler movieSearch;

    // Folders whose deletion the store has not written yet.
    QSet<int> foldersBeingDeleted;
    QList<RssResult*>* rssPageResults = nullptr;
    int rssPageNumber = 0;
    bool rssSearchActive = false;
    QString rssSearchText;
    QString rssSelectedLink;
    QString rssFileNameToSearch;
    QString lastMarkRefusal;
};
