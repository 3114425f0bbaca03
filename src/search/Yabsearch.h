#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "search/SearchClient.h"

class QNetworkReply;
class SearchResult;

// A client of the Yabsearch site that no page offers: it sends a search and
// keeps the page it finally receives in "dumpYabSearch.txt" of the cache
// folder; it reads no hits and fetches no NZB.
class Yabsearch : public SearchClient
{
    Q_OBJECT
public:
    explicit Yabsearch(QObject* parent = nullptr);
    ~Yabsearch() override;

    void searchNzb(const QString& text, int pageSizeIndex, int sortIndex, quint32 minSize);
    // Where the received page is written.
    static QString dumpPath();

    QStringList searchUrls;
    QStringList sortCodes;
    QList<int> perPageValues;
    QList<SearchResult*> searchResults;
    QString searchText;
    bool hasMoreResults = false;

private slots:
    void slotSearchNzbFinished(QNetworkReply* reply);
};
