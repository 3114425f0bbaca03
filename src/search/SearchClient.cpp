/*
 * Gives the site clients their shared network path: a search goes out through sendSearch, its
 * reply is checked and read by takeSearchReply, and parseAside can turn the body into records on
 * another thread. The text of a failure, where there is one, goes into errorMessage before the
 * signal is emitted, because the signals carry no text and their listeners read it from the
 * client. Downloads made through makeMergedFetch report the same way. The reply and the fetch are
 * held as QPointers, which turn null once the object is deleted.
 */
#include "search/SearchClient.h"

#include <QNetworkReply>
#include <QThread>

#include <memory>

#include "app/ParseAside.h"

#include "search/MergedNzbFetch.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

SearchClient::SearchClient(QObject* parent)
    : QObject(parent), maxPageBytes(SearchSite::kMaxPageBytes),
      replyDeadlineMs(NetworkAccessManager::kReplyDeadlineMs), manager(new NetworkAccessManager(this))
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
    NetworkAccessManager::limitTime(reply, replyDeadlineMs);
    searchReply = reply;
    // With this as context the connection ends with the client, so finished never runs for a
    // deleted one.
    connect(reply, &QNetworkReply::finished, this, [reply, finished] { finished(reply); });
}

bool SearchClient::takeSearchReply(QNetworkReply* reply, QByteArray* body)
{
    searchReply.clear();
    if (!reply) {
        emit signalSearchFinished(true);
        return false;
    }
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    QString failure = NetworkAccessManager::errorText(reply);
    if (failure.isEmpty()) {
        *body = reply->readAll();
        // Qt now and then finishes a reply cut short as if it were whole:
        // the part that came is no page.
        failure = NetworkAccessManager::errorText(reply, body->size());
    }
    if (!failure.isEmpty()) {
        body->clear();
        errorMessage = failure;
        emit signalSearchFinished(true);
        return false;
    }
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

void SearchClient::cancelNzbFetch()
{
    if (mergedFetch)
        mergedFetch->cancel();
}

MergedNzbFetch* SearchClient::makeMergedFetch()
{
    auto* fetch = new MergedNzbFetch(manager, this);
    // Only the latest fetch is remembered, so cancelNzbFetch stops that one.
    mergedFetch = fetch;
    connect(fetch, &MergedNzbFetch::signalFinished, this, [this](bool error, QString path, QString message) {
        errorMessage = message;
        emit signalNzbDownloaded(error, path);
    });
    return fetch;
}

SearchClient::ParsedPage::~ParsedPage()
{
    qDeleteAll(records);
}

// page is shared because both closures hold it and std::function needs captures it can copy. parse
// runs in another thread and must leave the client's members alone; take must remove from the list
// the records it keeps, or ~ParsedPage deletes them.
void SearchClient::parseAside(const std::function<void(ParsedPage*)>& parse,
                              const std::function<void(ParsedPage&)>& take)
{
    QThread* const home = thread();
    ParseAside::post(this, [this, parse, take, home]() -> ParseAside::Delivery {
        auto page = std::make_shared<ParsedPage>();
        parse(page.get());
        // Made on the parsing thread, they belong to the window's.
        for (SearchResult* record : qAsConst(page->records))
            record->moveToThread(home);
        return [this, page, take]() {
            take(*page);
            if (!page->message.isEmpty())
                errorMessage = page->message;
            emit signalSearchFinished(page->error);
        };
    });
}
