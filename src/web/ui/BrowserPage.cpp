#include "web/ui/BrowserPage.h"

#include <QNetworkRequest>
#include <QWebFrame>

#include "QsLog/QsLog.h"
#include "web/BrowserLinks.h"

BrowserPage::BrowserPage(QObject* parent) : QWebPage(parent) {}

void BrowserPage::loadTyped(const QUrl& url)
{
    typedLoad = true;
    mainFrame()->load(url);
    typedLoad = false;
}

bool BrowserPage::acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                          NavigationType type)
{
    const QUrl url = request.url();
    const bool typed = typedLoad && type == NavigationTypeOther && frame == mainFrame();
    const bool allowed = typed ? BrowserLinks::isLoadedWhenTyped(url) : BrowserLinks::isFollowedFromPage(url);
    // A marker link is a search, whatever its address: it is handled on the
    // way to a new window, and loads nothing here.
    if (!allowed && BrowserLinks::marker(url, nullptr) == BrowserLinks::NoMarker) {
        QLOG_WARN() << "Browser: not following" << url.toString(QUrl::RemoveUserInfo);
        return false;
    }
    if (!allowed)
        return false;
    return QWebPage::acceptNavigationRequest(frame, request, type);
}
