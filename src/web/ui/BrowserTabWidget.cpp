/*
 * Keeps one FrameWebBrowser per tab and joins its signals to this widget, so a listener connects
 * once and hears the tabs through one object. Events that change the tab strip itself (title,
 * icon, new window) are handled here; the others are passed on as signals of this widget. Title
 * and icon events carry their frame, which is looked up with indexOf because a tab's position can
 * change. A tab takes networkAccessManager only when it is created, so the manager has to be set
 * before the tab is added.
 */
#include "web/ui/BrowserTabWidget.h"

#include <QMouseEvent>
#include <QTabBar>
#include <QToolButton>

#include "web/ui/FrameWebBrowser.h"
#include "web/ui/MyWebView.h"

namespace {
// Characters of a title kept before the dots: a title of 41 characters shows its first 40 and
// "...", 43 in all.
const int kMaxTitle = 40;
}

BrowserTabWidget::BrowserTabWidget(QWidget* parent) : QTabWidget(parent)
{
    auto* newTab = new QToolButton(this);
    newTab->setObjectName(QStringLiteral("toolButtonNewTab"));
    newTab->setCursor(Qt::ArrowCursor);
    newTab->setAutoRaise(true);
    newTab->setIcon(QIcon(QStringLiteral(":/images/add.png")));
    newTab->setToolTip(tr("Create a new tab"));
    connect(newTab, &QToolButton::clicked, this, &BrowserTabWidget::slotNewTabClicked);
    setCornerWidget(newTab, Qt::TopRightCorner);
    // Equal minimum and maximum widths keep the tabs from resizing as titles change. The selected
    // tab overlaps its neighbours by 4px, except at the outer ends of the bar, where there is no
    // neighbour.
    setStyleSheet(QStringLiteral(
            "QTabBar::tab { min-width: 170px; max-width: 170px; text-align: left; padding: 2px; "
            "border-top-left-radius: 4px; border-top-right-radius: 4px; border: 2px solid #C4C4C3; "
            "background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #E1E1E1, stop: 0.4 #DDDDDD, "
            "stop: 0.5 #D8D8D8, stop: 1.0 #D3D3D3); } "
            "QTabBar::tab:selected, QTabBar::tab:hover { background: qlineargradient(x1: 0, y1: 0, x2: 0, "
            "y2: 1, stop: 0 #fafafa, stop: 0.4 #f4f4f4, stop: 0.5 #e7e7e7, stop: 1.0 #fafafa); } "
            "QTabBar::tab:selected { border-color: #9B9B9B; border-bottom-color: #C2C7CB; } "
            "QTabBar::tab:!selected { margin-top: 2px; } "
            "QTabBar::tab:selected { margin-left: -4px; margin-right: -4px; } "
            "QTabBar::tab:first:selected { margin-left: 0; } "
            "QTabBar::tab:last:selected { margin-right: 0; } "
            "QTabBar::tab:only-one { margin: 0; }"));
}

BrowserTabWidget::~BrowserTabWidget() = default;

// The order matters: setNetworkAccessManager sends the view to about:blank, so it has to come
// before the real address is loaded. The tab and its connections also exist before that load, so
// its first signals find their listeners and indexOf finds the frame.
FrameWebBrowser* BrowserTabWidget::addBrowserTab(const QString& url)
{
    auto* frame = new FrameWebBrowser(this);
    frame->setNetworkAccessManager(networkAccessManager);
    addTab(frame, tr("New tab"));
    connect(frame, QOverload<QString, QWidget*>::of(&FrameWebBrowser::webBrowserTitleChanged), this,
            &BrowserTabWidget::webBrowserTitleChanged);
    connect(frame, &FrameWebBrowser::webBrowserLoadStarted, this, &BrowserTabWidget::loadStarted);
    connect(frame, &FrameWebBrowser::webBrowserLoadFinished, this, &BrowserTabWidget::loadFinished);
    connect(frame, &FrameWebBrowser::webBrowserUrlChanged, this, &BrowserTabWidget::urlChanged);
    connect(frame, &FrameWebBrowser::webBrowserNzbInternalSearch, this,
            &BrowserTabWidget::signalNzbInternalSearch);
    connect(frame, &FrameWebBrowser::webBrowserMovieInfosSearch, this,
            &BrowserTabWidget::signalMovieInfosSearch);
    connect(frame, &FrameWebBrowser::webBrowserUnsupportedContent, this,
            &BrowserTabWidget::unsupportedContent, Qt::UniqueConnection);
    connect(frame, &FrameWebBrowser::webBrowserDownloadRequested, this, &BrowserTabWidget::downloadRequested,
            Qt::UniqueConnection);
    connect(frame, &FrameWebBrowser::webBrowserCreateNewTab, this, &BrowserTabWidget::webBrowserCreateNewTab);
    connect(frame, &FrameWebBrowser::webBrowserIconChanged, this, &BrowserTabWidget::webBrowserIconChanged);
    // loadTyped marks the address as the user's own, which also allows a network address such as
    // ftp that a page may not lead to.
    if (!url.isEmpty())
        frame->loadTyped(QUrl(url));
    return frame;
}

QStringList BrowserTabWidget::openUrls() const
{
    QStringList urls;
    for (int i = 0; i < count(); ++i) {
        auto* frame = qobject_cast<FrameWebBrowser*>(widget(i));
        if (!frame)
            continue;
        // A tab still opening its page is the page it opens.
        const QString url = frame->address().toString();
        if (url != QLatin1String("about:blank"))
            urls << url;
    }
    return urls;
}

// Null when there is no current tab, so callers have to check.
MyWebView* BrowserTabWidget::currentWebView() const
{
    auto* frame = qobject_cast<FrameWebBrowser*>(currentWidget());
    return frame ? frame->webView() : nullptr;
}

void BrowserTabWidget::slotNewTabClicked()
{
    addBrowserTab(QString());
}

void BrowserTabWidget::webBrowserCreateNewTab(QUrl url)
{
    // The page's new-window link opens in a tab of its own, made current;
    // the tab it came from keeps its page.
    FrameWebBrowser* frame = addBrowserTab(QString());
    // Set on the view and not through loadTyped: the address came from a page and must not pass
    // for one the user gave.
    frame->webView()->setUrl(url);
    setCurrentWidget(frame);
}

void BrowserTabWidget::webBrowserTitleChanged(QString title, QWidget* frame)
{
    if (!frame)
        return;
    const int index = indexOf(frame);
    // A frame that is not, or no longer, among the tabs has no title to change.
    if (index < 0)
        return;
    QString text;
    if (title.trimmed().size() > kMaxTitle)
        text = title.left(kMaxTitle) + QStringLiteral("...");
    else if (title.trimmed().isEmpty())
        text = tr("New tab");
    else
        text = title;
    // A page's title is text: an ampersand in it is no tab shortcut, and its
    // markup shows as written (the tool tip's only markup is ours).
    setTabText(index, QString(text).replace(QLatin1Char('&'), QLatin1String("&&")));
    setTabToolTip(index, QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"));
}

void BrowserTabWidget::webBrowserIconChanged(QWidget* frame)
{
    auto* browser = qobject_cast<FrameWebBrowser*>(frame);
    if (!browser)
        return;
    const int index = indexOf(browser);
    if (index >= 0)
        setTabIcon(index, browser->webView()->icon());
}

// The tab bar leaves a middle release unhandled, so it travels up to this widget with its position
// in this widget's coordinates. tabAt expects the bar's own, hence the mapping. The tab is not
// removed here: whoever listens to tabCloseRequested does that.
void BrowserTabWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::MiddleButton) {
        QTabWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint inBar = tabBar()->mapFrom(this, event->pos());
    emit tabCloseRequested(tabBar()->tabAt(inBar));
}
