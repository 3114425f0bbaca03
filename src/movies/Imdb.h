#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "movies/MovieRequest.h"

#include "movies/ImdbMovie.h"

class QNetworkAccessManager;
class QNetworkReply;

// Client of the IMDb-data JSON service: one title query at a time, its
// answer as ImdbMovie records owned by the client.
class Imdb : public QObject
{
    Q_OBJECT
public:
    explicit Imdb(const QString& title);
    ~Imdb() override;

    void search();
    void clearResults();
    // Drops the request on its way, if any: it will not report.
    void cancel();

    QNetworkAccessManager* manager = nullptr;
    QString searchTitle;
    quint32 limit = 5;
    QString replyText;
    QString baseUrl;
    QString errorText;
    QList<ImdbMovie*> results;

signals:
    void signalImdbFinished(bool ok);

private slots:
    void successResponse(QNetworkReply* reply);

private:
    void fail(const QString& text);
    MovieRequest request{this};
};
