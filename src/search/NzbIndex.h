#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "search/NzbIndexScanner.h"
#include "search/SearchClient.h"

class MergedNzbFetch;
class QNetworkReply;
class SearchResult;

// The NzbIndex site's client: its RSS search read into records, and the
// NZBs of the checked hits fetched one by one and written as one NZB.
class NzbIndex : public SearchClient
{
    Q_OBJECT
public:
    explicit NzbIndex(QObject* parent = nullptr);
    ~NzbIndex() override;

    void searchNzb(const QString& text, int maxAgeIndex, int resultsPerPageIndex, int sortIndex,
                   quint32 minSize, quint32 maxSize);
    void getNzb(const QStringList& nzbUrls, const QString& folder, const QString& fileName);

    // Reads an RSS answer into results; true on failure (errorMessage).
    bool parseRss(const QByteArray& body);

    using DescriptionCell = NzbIndexScanner::Cell;
    // The first count nodes under the description's root element, as a DOM
    // reader sees them (text of blanks only is no node); empty when the
    // description does not parse.
    static QList<DescriptionCell> descriptionCells(const QString& html, int count);

    QStringList sortValues;
    QList<int> resultsPerPageValues;
    QStringList maxAgeValues;
    QList<SearchResult*> results;
    QUrl baseUrl;  // the RSS search address, from the setting

private slots:
    void slotSearchNzbFinished(QNetworkReply* reply);

private:
    // parseRss without the client, addresses taken relative to base: safe
    // on any thread.
    static bool parseItems(const QByteArray& body, const QUrl& base, QList<SearchResult*>* results,
                           QString* errorMessage);
    void clearResults();

    MergedNzbFetch* fetch = nullptr;
};
