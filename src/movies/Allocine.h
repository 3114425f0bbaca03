#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

#include "movies/MovieRequest.h"

#include "movies/AllocineMovie.h"

class QDomDocument;
class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Client of the Allocine REST service (XML answers): a title search page by
// page, and the details of one movie or series.
class Allocine : public QObject
{
    Q_OBJECT
public:
    explicit Allocine(const QString& query);
    ~Allocine() override;

    void search();
    void getMovieInfos(const AllocineMovie& movie);
    void getTvSeriesInfos(const AllocineMovie& movie);
    // Deletes the search records; no further page is offered.
    void clearResults();
    // Drops the request on its way, if any: it will not report.
    void cancel();

    QNetworkAccessManager* manager = nullptr;
    QString query;
    quint32 count = 10;
    quint32 page = 1;
    QString baseUrl;
    // The partner code the service asks for; never logged.
    QString partnerCode;
    QString errorText;
    QList<AllocineMovie*> results;
    AllocineMovie details;
    int resultsInPage = 0;
    bool hasNext = false;

signals:
    void signalAllocineFinished(bool ok);
    void signalAllocineMovieFinished(bool ok);

private slots:
    void successResponse(QNetworkReply* reply);
    void successMovieInfosResponse(QNetworkReply* reply);
    void successTvSeriesInfosResponse(QNetworkReply* reply);

private:
    void loadDetails(const AllocineMovie& movie);
    void sendRequest(const QString& resource, const QList<QPair<QString, QString>>& items,
                     void (Allocine::*slot)(QNetworkReply*), void (Allocine::*failSignal)(bool));
    // The common reply steps: a failure is reported through signal; the
    // XML is parsed on the parsing thread and given to read there, and what
    // read returns runs here unless a newer request was asked meanwhile.
    using Delivery = std::function<void()>;
    void readReply(QNetworkReply* reply, void (Allocine::*signal)(bool),
                   const std::function<Delivery(const QDomDocument& document, const QUrl& url)>& read);
    // A movie's or a series' details answer, read aside over the details asked.
    void readDetailsReply(QNetworkReply* reply, bool series);
    // The details in document over details; safe on any thread.
    static void readDetails(const QDomDocument& document, const QUrl& url, bool series,
                            AllocineMovie& details);
    MovieRequest request{this};
};
