#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

#include "movies/MovieResultPage.h"

class QByteArray;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QTableWidget;

// The posters of the movies tab: the result rows' posters fetched one at a
// time in row order, and the details page's poster. Each is decoded and
// scaled on the picture threads; a poster of a page or title left behind
// never lands on the one shown.
class MoviePosters : public QObject
{
    Q_OBJECT
public:
    // The managers and the row counter are the tab's; so are the widgets.
    MoviePosters(const MovieResultPage& page, QTableWidget* table, QLabel* detailsPoster,
                 QNetworkAccessManager* rowManager, QNetworkAccessManager* detailsManager, int& posterRow,
                 QObject* parent = nullptr);
    ~MoviePosters() override;

    // Asks for the next row poster from row `from` on; false when none is left.
    bool requestRow(MovieResultPage::Service service, int from);
    // The row poster's reply: shown when it is still wanted, then the next asked.
    void rowReceived(MovieResultPage::Service service, QNetworkReply* reply);
    // Drops the row poster on its way and any still decoding.
    void dropRow();

    void requestDetails(const QString& address);
    void detailsReceived(QNetworkReply* reply);
    void dropDetails();

signals:
    // A reply has finished: the tab hands it back through its slots.
    void signalRowPosterFinished(int service, QNetworkReply* reply);
    void signalDetailsPosterFinished(QNetworkReply* reply);

private:
    // Decodes a poster scaled into box on the picture threads (their size
    // bound applies); done gets it, null when it is not a usable picture,
    // unless this object is gone by then.
    void decode(const QByteArray& data, const QSize& box, std::function<void(const QImage&)> done);

    const MovieResultPage& page;
    QTableWidget* table;
    QLabel* detailsPoster;
    QNetworkAccessManager* rowManager;
    QNetworkAccessManager* detailsManager;
    int& posterRow;
    // The one row poster and the one details poster on their way: any other
    // reply is stale and dropped.
    QPointer<QNetworkReply> rowReply;
    QPointer<QNetworkReply> detailsReply;
    // Bumped with each new result page or title: a poster still decoding
    // for the one before lands nowhere.
    int rowGeneration = 0;
    int detailsGeneration = 0;
};
