#include "rss/ui/FeedPaneNetworkAccess.h"

#include <QNetworkRequest>
#include <QUrl>

QNetworkReply* FeedPaneNetworkAccess::createRequest(Operation op, const QNetworkRequest& request,
                                                    QIODevice* data)
{
    const QString scheme = request.url().scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return QNetworkAccessManager::createRequest(op, request, data);
    // An empty address makes the base class answer with a reply that has
    // already failed (unknown protocol), so the page sees an error page.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl());
    return QNetworkAccessManager::createRequest(op, refused, data);
}
