#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "search/SearchClient.h"

class MergedNzbFetch;
class QNetworkReply;
class SearchResult;

// The NzbCC site's client: its search answer holds two script variables
// (the total after "var t=", the rows after "var d="), read by plain text
// search; the NZBs of the checked hits are fetched one by one and merged.
class NzbCC : public SearchClient
{
    Q_OBJECT
public:
    explicit NzbCC(QObject* parent = nullptr);
    ~NzbCC() override;

    // page counts from 0; 25 hits a page.
    void searchNzb(const QString& text, int sortIndex, int page);
    void getNzb(const QStringList& ids, const QString& folder, const QString& fileName);

    // Reads an answer into searchResults and hasMoreResults; true when it
    // is no result page.
    bool parseAnswer(const QString& answer);
    // The answer's text: UTF-8 when its bytes are, else Latin-1.
    static QString answerText(const QByteArray& body);

    static QString decodeHtmlEntities(const QString& text);
    // The site's name as the search page shows it.
    static QString displayName() { return QStringLiteral("NzbCC"); }

    QStringList sortCodes;
    QList<SearchResult*> searchResults;
    bool hasMoreResults = false;
    QString searchText;
    int page = 0;
    QUrl baseUrl;  // from the setting; "q.php" and "nzb.php" lie there

private slots:
    void slotSearchNzbFinished(QNetworkReply* reply);

private:
    // parseAnswer without the client, for the page numbered page: safe on
    // any thread.
    static bool parseRows(const QString& answer, int page, QList<SearchResult*>* searchResults,
                          bool* hasMoreResults, QString* message = nullptr);
    void clearResults();

    MergedNzbFetch* fetch = nullptr;
};
