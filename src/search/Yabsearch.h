#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class NetworkAccessManager;
class QNetworkReply;
class SearchResult;

// A client of the Yabsearch site that no page offers: it sends a search and
// keeps the page it finally receives in "dumpYabSearch.txt" of the cache
// folder; it reads no hits and fetches no NZB.
class Yabsearch : public QObject
{
    Q_OBJECT
public:
    explicit Yabsearch(QObject* parent = nullptr);
    ~Yabsearch() override;

    void searchNzb(const QString& text, int pageSizeIndex, int sortIndex, quint32 minSize);
    // Where the received page is written.
    static QString dumpPath();

    QUrl searchUrl;
    QStringList searchUrls;
    QStringList sortCodes;
    QList<int> perPageValues;
    QList<SearchResult*> searchResults;
    QString query;
    QString searchText;
    bool hasMoreResults = false;
    QString errorMessage;
    qint64 maxPageBytes;

signals:
    void signalSearchFinished(bool error);
    void signalNzbDownloaded(bool error, QString path);

private slots:
    void slotSearchNzbFinished(QNetworkReply* reply);

private:
    NetworkAccessManager* manager = nullptr;
};
