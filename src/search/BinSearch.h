#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "search/SearchClient.h"

class QNetworkReply;
class SearchResult;

// The BinSearch site's client: a search is a GET whose HTML page is scraped
// into records; the NZB of the checked hits is one POST, saved as the site
// sends it. One operation at a time.
class BinSearch : public SearchClient
{
    Q_OBJECT
public:
    explicit BinSearch(QObject* parent = nullptr);
    ~BinSearch() override;

    void searchNzb(const QString& text, int maxAgeIndex, int resultsPerPageIndex, int otherGroups,
                   bool onlyCollections, bool onlyNfo, quint32 minSize, quint32 maxSize, const QString& group,
                   quint32 page);
    static QString buildNzbRequestData(const QStringList& keys);
    void getNzb(const QString& requestData, const QString& folder, const QString& fileName);
    void cancelNzbFetch() override;

    // Reads a result page into results and hasNextPage; true on failure
    // (errorMessage says why). The network answer comes through here.
    bool parseResultsPage(const QString& page);

    static QString decodeHtmlEntities(const QString& text);

    QList<int> resultsPerPageValues;
    QList<int> maxAgeValues;
    QList<SearchResult*> results;
    bool hasNextPage = false;
    int maxAgeIndex = 0;
    int resultsPerPageIndex = 0;
    int otherGroups = 0;
    quint32 page = 1;
    QUrl baseUrl;  // from the setting; ends in "/"
    QUrl nzbRequestUrl;
    QString destinationFolder;
    QString nzbFileName;
    qint64 maxNzbBytes;

private slots:
    void slotSearchNzbFinished(QNetworkReply* reply);
    void slotGetNzbFinished(QNetworkReply* reply);
    void slotGetNzbProgress(qint64 received, qint64 total);

private:
    // What a page is read against: the search that asked for it.
    struct PageFilter
    {
        QString perPage;
        QString age;
        int otherGroups;
        quint32 page;
    };
    // parseResultsPage without the client: safe on any thread.
    static bool parsePage(const QString& pageText, const PageFilter& filter, QList<SearchResult*>* results,
                          bool* hasNextPage, QString* errorMessage);
    void clearResults();
    QString perPageText() const;
    QString ageText() const;

    QPointer<QNetworkReply> nzbReply;
    QByteArray nzbData;
};
