#include "search/SearchClient.h"

#include <QNetworkReply>

#include "search/MergedNzbFetch.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchSite.h"

SearchClient::SearchClient(QObject* parent)
    : QObject(parent), maxPageBytes(SearchSite::kMaxPageBytes), manager(new NetworkAccessManager(this))
{}

SearchClient::~SearchClient() = default;

QString SearchClient::searchWords(const QString& query)
{
    return QString(query).replace(QLatin1Char(' '), QLatin1Char('+'));
}

void SearchClient::sendSearch(const std::function<void(QNetworkReply*)>& finished)
{
    QNetworkReply* reply = manager->get(NetworkAccessManager::request(searchUrl));
    NetworkAccessManager::capReply(reply, maxPageBytes);
    searchReply = reply;
    connect(reply, &QNetworkReply::finished, this, [reply, finished] { finished(reply); });
}

bool SearchClient::takeSearchReply(QNetworkReply* reply, QByteArray* body)
{
    searchReply.clear();
    if (!reply) {
        emit signalSearchFinished(true);
        return false;
    }
    reply->deleteLater();
    const QString failure = NetworkAccessManager::errorText(reply);
    if (!failure.isEmpty()) {
        errorMessage = failure;
        emit signalSearchFinished(true);
        return false;
    }
    *body = reply->readAll();
    return true;
}

bool SearchClient::checkNzbFolder(const QString& folder)
{
    if (!folder.trimmed().isEmpty())
        return true;
    errorMessage = tr("Wrong path %1: cannot download NZB file").arg(folder);
    emit signalNzbDownloaded(true, QString());
    return false;
}

MergedNzbFetch* SearchClient::makeMergedFetch()
{
    auto* fetch = new MergedNzbFetch(manager, this);
    connect(fetch, &MergedNzbFetch::signalFinished, this, [this](bool error, QString path, QString message) {
        errorMessage = message;
        emit signalNzbDownloaded(error, path);
    });
    return fetch;
}
