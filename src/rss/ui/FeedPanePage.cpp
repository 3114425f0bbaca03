/*
 * Turns down any navigation but http and https, an empty scheme included, and leaves the rest to
 * QWebPage's own decision.
 */
#include "rss/ui/FeedPanePage.h"

#include <QNetworkRequest>
#include <QUrl>

bool FeedPanePage::acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                           NavigationType type)
{
    const QString scheme = request.url().scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    return QWebPage::acceptNavigationRequest(frame, request, type);
}
