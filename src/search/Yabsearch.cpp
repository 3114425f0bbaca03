/*
 * Sends a search to the site and keeps the raw answer as a text file instead of reading hits from
 * it. searchNzb resets the last search and builds the address, slotSearchNzbFinished cuts the body
 * at its first zero byte, and a writer thread saves it to dumpPath. Success is signalled after the
 * write has ended, so a listener told of it finds the file in place.
 */
#include "search/Yabsearch.h"

#include <QDir>
#include <QNetworkReply>
#include <QSaveFile>

#include "app/AppConfiguration.h"
#include "search/NetworkAccessManager.h"
#include "search/SearchResult.h"
#include "search/SearchSite.h"

Yabsearch::Yabsearch(QObject* parent)
    : SearchClient(parent), sortCodes{QStringLiteral("agedesc"), QStringLiteral("age"),
                                      QStringLiteral("sizedesc"), QStringLiteral("size")},
      perPageValues{25, 50, 100, 250}
{
    // Nothing offers this client, so its address has no setting.
    searchUrls.append(QStringLiteral("http://www.yabsearch.nl/news/save"));
}

Yabsearch::~Yabsearch()
{
    qDeleteAll(searchResults);
}

QString Yabsearch::dumpPath()
{
    return AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/dumpYabSearch.txt");
}

// An index out of range falls back to the first entry: pageSizeIndex 2 asks for 100 hits a page, 9
// for 25. A minSize of 0 sends sizemin with no value.
void Yabsearch::searchNzb(const QString& text, int pageSizeIndex, int sortIndex, quint32 minSize)
{
    searchText = text;
    query = text.trimmed();
    hasMoreResults = false;
    errorMessage.clear();
    qDeleteAll(searchResults);
    searchResults.clear();
    searchUrl = SearchSite::withQuery(
            QUrl(searchUrls.first()),
            {{QStringLiteral("q"), searchWords(query)},
             {QStringLiteral("perpage"),
              QString::number(perPageValues.value(pageSizeIndex, perPageValues.first()))},
             {QStringLiteral("sort"), sortCodes.value(sortIndex, sortCodes.first())},
             {QStringLiteral("sizemin"), minSize ? QString::number(minSize) : QString()},
             {QStringLiteral("commit"), QStringLiteral("Search")}});
    // Redirects are followed by the request itself, a few at most.
    sendSearch([this](QNetworkReply* reply) { slotSearchNzbFinished(reply); });
}

void Yabsearch::slotSearchNzbFinished(QNetworkReply* reply)
{
    QByteArray body;
    if (!takeSearchReply(reply, &body))
        return;
    const QByteArray page = SearchSite::beforeZero(body);
    if (page.isEmpty()) {
        emit signalSearchFinished(true);
        return;
    }
    // A folder that cannot be made shows up when the dump fails to open below.
    QDir().mkpath(AppConfiguration::getInstance()->getCacheFolder());
    // Written off the GUI thread, in order; the end comes once it is there.
    const QString path = dumpPath();
    SearchSite::writeAside(
            this,
            [path, page](QString* error) {
                // commit() puts the new page in place of the old dump only when all of it was
                // written; after a failure the old file stays.
                QSaveFile dump(path);
                if (!dump.open(QIODevice::WriteOnly) || dump.write(page) != page.size() || !dump.commit()) {
                    *error = tr("Cannot write %1: %2").arg(path, dump.errorString());
                    return false;
                }
                return true;
            },
            [this](bool ok, const QString& error) {
                if (!ok)
                    errorMessage = error;
                emit signalSearchFinished(!ok);
            });
}
