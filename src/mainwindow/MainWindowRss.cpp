// The RSS page's wiring: the panel over the form's widgets, and the three
// engine events it shows.

#include "app/AppConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "rss/RssFeedPoller.h"
#include "rss/RssStore.h"
#include "rss/ui/RssPanel.h"
#include "ui_MainWindow.h"

void MainWindow::setUpRssPanel()
{
    // The program's poller owns the store and the command thread; a window
    // made without one (tests) keeps a store of its own and queues nothing.
    RssFeedPoller* poller = RssFeedPoller::instance();
    RssStore* store = poller ? poller->store() : nullptr;
    if (!store) {
        ownRssStore.reset(new RssStore(AppConfiguration::getInstance()));
        store = ownRssStore.get();
    }
    RssPanelWidgets widgets;
    widgets.window = this;
    widgets.tree = ui->treeViewRssList;
    widgets.table = ui->tableWidgetRssResults;
    widgets.title = ui->labelRssResultsTitle;
    widgets.count = ui->labelRssNbResults;
    widgets.showElements = ui->comboBoxRssShowElements;
    widgets.recentFirst = ui->comboBoxRssDisplayRecentFirst;
    widgets.searchLine = ui->lineEditRssSearch;
    widgets.details = ui->webViewRssInfos;
    widgets.add = ui->pushButtonRssAdd;
    widgets.folderAdd = ui->pushButtonRssFolderAdd;
    widgets.modify = ui->pushButtonRssModify;
    widgets.remove = ui->pushButtonRssDel;
    widgets.configuration = ui->pushButtonRssConfig;
    widgets.favourite = ui->pushButtonRssFavourite;
    widgets.markAllRead = ui->pushButtonRssMarkAllAsRead;
    widgets.markUnread = ui->pushButtonRssMarkAsUnread;
    widgets.previous = ui->pushButtonRssPreviousResults;
    widgets.next = ui->pushButtonRssNextResults;
    widgets.search = ui->pushButtonRssSearch;
    widgets.searchNzb = ui->pushButtonRssSearchWithGravelwick;
    widgets.searchMovie = ui->pushButtonRssSearchMovieInfos;
    widgets.resultLink = ui->pushButtonRssResultLink;
    rssPanel = new RssPanel(widgets, store, poller ? poller->commandThread() : nullptr, this);
    // An item's NZB and movie searches run on the search page and the movies tab.
    rssPanel->setNzbSearch([this](const QString& text) {
        searchNzbFor(text);
        return true;
    });
    rssPanel->setMovieSearch([this](const QString& text) {
        webBrowserMovieInfosSearch(text);
        return true;
    });
}

void MainWindow::fillRssTree()
{
    rssPanel->fillRssTree();
}

void MainWindow::slotRssThreadError(int feed, QString message)
{
    rssPanel->slotRssThreadError(feed, message);
}

void MainWindow::slotRssThreadNewRssItems(int feed)
{
    rssPanel->slotRssThreadNewRssItems(feed);
}

void MainWindow::slotRssResultsAvailable(QString results)
{
    rssPanel->slotRssResultsAvailable(results);
}
