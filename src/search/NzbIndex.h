#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class MergedNzbFetch;
class NetworkAccessManager;
class QNetworkReply;
class SearchResult;

// The NzbIndex site's client: its RSS search read into records, and the
// NZBs of the checked hits fetched one by one and written as one NZB.
class NzbIndex : public QObject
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

    QStringList sortValues;
    QList<int> resultsPerPageValues;
    QStringList maxAgeValues;
    QString query;
    QList<SearchResult*> results;
    QString errorMessage;
    QUrl baseUrl;  // the RSS search address, from the setting
    QUrl searchUrl;
    qint64 maxPageBytes;

signals:
    void signalSearchFinished(bool error);
    void signalNzbDownloaded(bool error, QString path);

private slots:
    void slotSearchNzbFinished(QNetworkReply* reply);

private:
    void clearResults();

    NetworkAccessManager* manager = nullptr;
    MergedNzbFetch* fetch = nullptr;
    QPointer<QNetworkReply> searchReply;
};
