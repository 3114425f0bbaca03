/*
 * Answers a page's request for a new window with one signal, chosen from the frame's last hovered
 * link: a search for a marked link, a new tab for other non-blank ones.
 */
#include "web/ui/MyWebView.h"

#include "web/BrowserLinks.h"
#include "web/ui/FrameWebBrowser.h"

MyWebView::MyWebView(QWidget* parent) : QWebView(parent) {}

MyWebView::~MyWebView() = default;

QWebView* MyWebView::createWindow(QWebPage::WebWindowType type)
{
    auto* frame = qobject_cast<FrameWebBrowser*>(parentWidget());
    const QUrl hovered = frame ? frame->hoveredUrl : QUrl();
    QString text;
    switch (BrowserLinks::marker(hovered, &text)) {
    case BrowserLinks::NzbSearch:
        emit signalNzbInternalSearch(text);
        break;
    case BrowserLinks::MovieSearch:
        emit signalMovieInfosSearch(text);
        break;
    case BrowserLinks::NoMarker:
        if (!hovered.toDisplayString().trimmed().isEmpty())
            emit signalCreateNewTab(hovered);
        break;
    }
    // The base version returns null, so WebKit opens no window itself.
    return QWebView::createWindow(type);
}
