/*
 * Wraps one web view with a BrowserPage and passes its events on, adding the frame itself where a
 * listener must know which tab spoke. Clicked links are delegated to this class, which turns them
 * into a search, a load or nothing. The loading flag spans a load from start to end; it decides
 * when scripts may be suspended, when a stop has work to do and which address the tab reports.
 * Script suspension goes through the global web settings, so it reaches beyond this tab and has to
 * be undone when the load ends.
 */
#include "web/ui/FrameWebBrowser.h"

#include <QWebFrame>
#include <QWebHistory>
#include <QWebSettings>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "search/NetworkAccessManager.h"
#include "ui_FrameWebBrowser.h"
#include "web/BrowserLinks.h"
#include "web/PageScript.h"
#include "web/ui/BrowserPage.h"
#include "web/ui/MyWebView.h"
#include "web/ui/pluginBinnews.h"

FrameWebBrowser::FrameWebBrowser(QWidget* parent) : QFrame(parent), ui(new Ui::FrameWebBrowser)
{
    ui->setupUi(this);
    MyWebView* view = ui->webView;
    // The page is replaced before anything connects to it: the connections below belong to this
    // page object and would not follow to another.
    view->setPage(new BrowserPage(view));
    QWebPage* page = view->page();
    connect(view, &QWebView::titleChanged, this,
            QOverload<QString>::of(&FrameWebBrowser::webBrowserTitleChanged));
    connect(view, &QWebView::loadStarted, this, [this] {
        loading = true;
        emit webBrowserLoadStarted();
    });
    connect(view, &QWebView::loadFinished, this, &FrameWebBrowser::slotWebBrowserLoadFinished);
    connect(view, &QWebView::urlChanged, this, &FrameWebBrowser::slotWebBrowserUrlChanged);
    connect(view, &MyWebView::signalNzbInternalSearch, this, &FrameWebBrowser::webBrowserNzbInternalSearch);
    connect(view, &MyWebView::signalMovieInfosSearch, this, &FrameWebBrowser::webBrowserMovieInfosSearch);
    // Connected ahead of the forwarding signal below. Slots run in the order they were connected,
    // so address() already knows of the handed over file when outside listeners hear of it.
    connect(page, &QWebPage::unsupportedContent, this, [this](QNetworkReply* reply) {
        if (reply)
            handedOver = reply->url();
    });
    connect(page, &QWebPage::unsupportedContent, this, &FrameWebBrowser::webBrowserUnsupportedContent,
            Qt::UniqueConnection);
    connect(page, &QWebPage::downloadRequested, this, &FrameWebBrowser::webBrowserDownloadRequested,
            Qt::UniqueConnection);
    connect(page, &QWebPage::linkHovered, this, &FrameWebBrowser::webBrowserLinkHovered);
    connect(view, &MyWebView::signalCreateNewTab, this, &FrameWebBrowser::webBrowserCreateNewTab);
    connect(view, &QWebView::iconChanged, this, &FrameWebBrowser::slotWebBrowserIconChanged);
    connect(page, &QWebPage::linkClicked, this, &FrameWebBrowser::slotLinkIsClicked, Qt::DirectConnection);
}

FrameWebBrowser::~FrameWebBrowser()
{
    // The view goes with the form; nothing it says on the way reaches the
    // frame's listeners.
    ui->webView->disconnect(this);
    ui->webView->page()->disconnect(this);
}

MyWebView* FrameWebBrowser::webView() const
{
    return ui->webView;
}

// Call this before loading an address, since it sends the view to about:blank. Without the last
// two settings the page would neither announce content it cannot show nor emit linkClicked, and
// slotLinkIsClicked would not run.
void FrameWebBrowser::setNetworkAccessManager(NetworkAccessManager* manager)
{
    networkAccessManager = manager;
    QWebPage* page = ui->webView->page();
    if (manager)
        page->setNetworkAccessManager(manager);
    ui->webView->setUrl(QUrl(QStringLiteral("about:blank")));
    ui->webView->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    page->setForwardUnsupportedContent(true);
    page->setLinkDelegationPolicy(QWebPage::DelegateAllLinks);
}

void FrameWebBrowser::loadTyped(const QUrl& url)
{
    if (auto* page = qobject_cast<BrowserPage*>(ui->webView->page()))
        page->loadTyped(url);
}

void FrameWebBrowser::webBrowserTitleChanged(QString title)
{
    emit webBrowserTitleChanged(title, this);
}

void FrameWebBrowser::slotWebBrowserIconChanged()
{
    emit webBrowserIconChanged(this);
}

void FrameWebBrowser::webBrowserLinkHovered(QString link, QString title, QString textContent)
{
    Q_UNUSED(title);
    Q_UNUSED(textContent);
    // Leaving a link reports an empty one, so hoveredUrl keeps the last link the pointer was on.
    if (!link.isEmpty())
        hoveredUrl = QUrl(link);
}

void FrameWebBrowser::slotLinkIsClicked(QUrl url)
{
    if (url.toString().contains(QLatin1String("window.close()"), Qt::CaseInsensitive))
        return;
    // A marker link clicked in place is the search it names, its text data.
    QString text;
    // Markers are checked before the address rule, as a marker link is a search even where its
    // address would not be followed.
    switch (BrowserLinks::marker(url, &text)) {
    case BrowserLinks::NzbSearch:
        emit webBrowserNzbInternalSearch(text);
        return;
    case BrowserLinks::MovieSearch:
        emit webBrowserMovieInfosSearch(text);
        return;
    case BrowserLinks::NoMarker:
        break;
    }
    if (!BrowserLinks::isFollowedFromPage(url)) {
        QLOG_WARN() << "Browser: link not followed:" << url.toString(QUrl::RemoveUserInfo);
        return;
    }
    ui->webView->setUrl(url);
}

void FrameWebBrowser::slotWebBrowserUrlChanged(QUrl url)
{
    // Only a page that loads: a move within the page (its script setting
    // the fragment or the address) has no load end to give scripts back.
    if (loading && PageScript::suspendsJavascript(url))
        QWebSettings::globalSettings()->setAttribute(QWebSettings::JavascriptEnabled, false);
    if (!url.toString().isEmpty())
        emit webBrowserUrlChanged(url, this);
}

// stop() may report the end of the load at once, which clears loading. If it did not, the handler
// is run by hand, so scripts are restored and listeners hear that the load ended.
void FrameWebBrowser::stopLoading()
{
    if (!loading)
        return;
    ui->webView->stop();
    if (loading)
        slotWebBrowserLoadFinished(false);
}

QUrl FrameWebBrowser::address() const
{
    const QUrl shown = ui->webView->url();
    // Opened again, a file (an NZB) would be taken in once more at every
    // start: the tab stands for the page before it in its history.
    if (!handedOver.isEmpty() && shown == handedOver) {
        const QWebHistoryItem page = ui->webView->history()->backItem();
        // After page A and then an NZB, this gives A. A tab opened directly on the NZB has no
        // earlier page and gives about:blank, which openUrls leaves out.
        return page.isValid() && page.url() != handedOver ? page.url() : QUrl(QStringLiteral("about:blank"));
    }
    // The requested address is used only while a load runs and the view is still blank; otherwise
    // what the view shows is the answer.
    if (!loading || !(shown.isEmpty() || shown.toString() == QLatin1String("about:blank")))
        return shown;
    const QUrl opening = ui->webView->page()->mainFrame()->requestedUrl();
    return opening.isEmpty() ? shown : opening;
}

void FrameWebBrowser::slotWebBrowserLoadFinished(bool ok)
{
    loading = false;
    // Scripts return to the user's configured choice, not simply to on, so a user who disabled
    // them keeps them disabled. This also runs after a failed load.
    QWebSettings::globalSettings()->setAttribute(
            QWebSettings::JavascriptEnabled,
            AppConfiguration::getInstance()->getWebConfiguration()->getJavascriptEnabled());
    emit webBrowserLoadFinished(ok);
    if (ok)
        pluginBinnews::runScript(ui->webView);
}
