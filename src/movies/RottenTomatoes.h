#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "movies/MovieRequest.h"

#include "movies/RottenTomatoesMovie.h"

class QNetworkAccessManager;
class QNetworkReply;

// Client of the Rotten Tomatoes movie search: one page of a search at a
// time, its movies as records owned by the client.
class RottenTomatoes : public QObject
{
    Q_OBJECT
public:
    explicit RottenTomatoes(const QString& query);
    ~RottenTomatoes() override;

    void search();
    void clearResults();
    // Drops the request on its way, if any: it will not report.
    void cancel();

    QNetworkAccessManager* manager = nullptr;
    QString query;
    quint32 pageLimit = 10;
    quint32 page = 1;
    QString replyText;
    QString baseUrl;
    // The service's API key; never logged.
    QString apiKey;
    QString errorText;
    QList<RottenTomatoesMovie*> results;
    int total = 0;
    bool hasNext = false;

signals:
    void signalRottenTomatoesFinished(bool ok);

private slots:
    void successResponse(QNetworkReply* reply);

private:
    void fail(const QString& text);
    MovieRequest request{this};
};
