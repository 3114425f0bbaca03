#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class MergedNzbFetch;
class SearchResult;
class NetworkAccessManager;
class QNetworkReply;

// What every site client does the same way: its network access, the
// search GET with its size bound and how its reply is taken, the check of
// the NZB folder, and the two signals the search page hears.
class SearchClient : public QObject
{
    Q_OBJECT
public:
    explicit SearchClient(QObject* parent = nullptr);
    ~SearchClient() override;

    QString query;
    QString errorMessage;
    QUrl searchUrl;
    qint64 maxPageBytes;
    // The longest a whole page may take (NetworkAccessManager::limitTime).
    int replyDeadlineMs;

    // Stops the NZB fetch under way (its replies are aborted); it still
    // answers, as failed or with the file a write under way made.
    virtual void cancelNzbFetch();

    // The query's words as the sites read them: blanks become "+".
    static QString searchWords(const QString& query);

signals:
    void signalSearchFinished(bool error);
    void signalNzbDownloaded(bool error, QString path);

protected:
    // GETs searchUrl, capped at maxPageBytes; finished gets the reply.
    void sendSearch(const std::function<void(QNetworkReply*)>& finished);
    // Takes the finished search reply into body; false once a missing or
    // failed reply was reported (a failed request is never a page without
    // hits).
    bool takeSearchReply(QNetworkReply* reply, QByteArray* body);
    // What a search answer gave, read on the parsing thread; records not
    // taken are freed with it.
    struct ParsedPage
    {
        QList<SearchResult*> records;
        bool error = false;
        bool hasMore = false;
        QString message;  // errorMessage when not empty
        ~ParsedPage();
    };
    // Runs parse on the parsing thread (a page near its bound takes a good
    // part of a second to read, which the window must not wait for); then,
    // in this client's thread and unless it is gone, take gets the records
    // and the search's end is reported.
    void parseAside(const std::function<void(ParsedPage* page)>& parse,
                    const std::function<void(ParsedPage& page)>& take);
    // False once a download into no folder was reported.
    bool checkNzbFolder(const QString& folder);
    // Fetches NZBs one by one into one file, reporting as this client.
    MergedNzbFetch* makeMergedFetch();

    NetworkAccessManager* manager = nullptr;
    QPointer<QNetworkReply> searchReply;
    QPointer<MergedNzbFetch> mergedFetch;
};
