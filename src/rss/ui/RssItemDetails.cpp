#include "rss/ui/RssItemDetails.h"

#include <QPushButton>
#include <QTableWidget>
#include <QWebView>

#include "rss/RssFeed.h"
#include "rss/RssPostedFileName.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ui/FeedPanePage.h"
#include "rss/ui/RssItemMarks.h"
#include "rss/ui/RssResultsTable.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Links from a feed open only when they are web addresses.
bool isWebAddress(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace

RssItemDetails::RssItemDetails(QObject* context, const RssPanelWidgets& widgets, RssStore* store,
                               RssResultsTable& table, RssItemMarks& marks)
    : context(context), w(widgets), store(store), table(table), marks(marks)
{}

void RssItemDetails::setUpPane()
{
    // The description is the feed's HTML: no scripts, plugins or Java, no
    // clipboard, nothing fetched by itself; links open only on a click, and
    // only http and https.
    if (!w.details)
        return;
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
    QWebView* pane = w.details;
    QObject::connect(pane, &QWebView::linkClicked, context, [pane](const QUrl& url) {
        if (isWebAddress(url))
            pane->load(url);
    });
}

QString RssItemDetails::fileNameIn(const RssResult* item) const
{
    const RssFeed* feed = store->findFeed(item->rssId, nullptr);
    if (!feed)
        return QString();
    return RssPostedFileName::fromDescription(feed->url, item->description);
}

void RssItemDetails::showSelected()
{
    const QList<QTableWidgetItem*> cells = w.table->selectedItems();
    w.favourite->setEnabled(!cells.isEmpty());
    if (cells.isEmpty()) {
        w.resultLink->setEnabled(false);
        w.resultLink->hide();
        selectedLink.clear();
        selectedFeedUrl.clear();
        if (w.details)
            w.details->setHtml(QString(), QUrl());
        w.markUnread->setEnabled(false);
        return;
    }
    RssResult* item = table.recordAt(cells.first()->row());
    if (!item)
        return;
    marks.showFavouriteButton(item->favourite);
    w.markUnread->setEnabled(true);
    w.resultLink->setEnabled(true);
    w.resultLink->show();
    // A button reads "&" as the mark of its shortcut: a title's own "&"
    // would vanish and make Alt and the next letter open the link.
    w.resultLink->setText(item->title.left(RssResultsTable::kShownTitleChars)
                                  .replace(QLatin1Char('&'), QStringLiteral("&&")));
    selectedLink = item->link;
    const RssFeed* feed = store->findFeed(item->rssId, nullptr);
    selectedFeedUrl = feed ? feed->url : QString();
    w.searchMovie->setEnabled(true);
    fileNameToSearch = fileNameIn(item);
    w.searchNzb->setEnabled(!fileNameToSearch.isEmpty());
    if (w.details) {
        // Links the description writes relative to its feed name pages of
        // the feed's site: without that base a click on them did nothing.
        const QUrl base(selectedFeedUrl.trimmed());
        w.details->setHtml(item->description.left(kShownDescriptionChars),
                           isWebAddress(base) ? base : QUrl());
    }
    marks.markRead(item, cells);
}

void RssItemDetails::forgetItem()
{
    fileNameToSearch.clear();
    w.searchNzb->setEnabled(false);
    w.searchMovie->setEnabled(false);
}

void RssItemDetails::openLink()
{
    if (selectedLink.isEmpty() || !w.details)
        return;
    // A laid-out feed writes its link on a line of its own: the blanks
    // around it are no part of the address.
    QUrl url(selectedLink.trimmed());
    // A link written relative to the feed names a page of the feed's site.
    if (url.scheme().isEmpty() && !selectedFeedUrl.isEmpty())
        url = QUrl(selectedFeedUrl.trimmed()).resolved(url);
    if (isWebAddress(url))
        w.details->load(url);
}

void RssItemDetails::searchNzb()
{
    if (fileNameToSearch.isEmpty())
        return;
    if (!nzbSearch || !nzbSearch(fileNameToSearch))
        MessageBoxSeam::information(w.window, tr("Gravelwick+"),
                                    tr("No result found for ") + fileNameToSearch);
}

void RssItemDetails::searchMovie()
{
    const QString title = w.resultLink->text().replace(QStringLiteral("&&"), QStringLiteral("&")).trimmed();
    if (!movieSearch || !movieSearch(title))
        MessageBoxSeam::information(w.window, tr("Gravelwick+"), tr("No result found for ") + title);
}
