#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

#include "movies/Allocine.h"
#include "movies/Imdb.h"
#include "movies/RottenTomatoes.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTableWidgetItem;
class Ui_FormTabMovies;
struct MovieServiceSettings;

// The movie information tab: a title searched on one of three services,
// the answers page by page with their posters, and one title's details on
// a second page that slides in.
class FormTabMovies : public QWidget
{
    Q_OBJECT
public:
    explicit FormTabMovies(QWidget* parent = nullptr);
    ~FormTabMovies() override;

    // The services' addresses and credentials (the constructor takes the
    // configuration's).
    void applySettings(const MovieServiceSettings& settings);

    // The widgets, for the main window's screenshots and the tests.
    Ui_FormTabMovies* form() const { return ui; }

    Imdb imdb{QString()};
    RottenTomatoes rottenTomatoes{QString()};
    Allocine allocine{QString()};

signals:
    // Asks the host to open an address (always absolute http or https).
    void signalOpenUrl(QString url);

public slots:
    // Searches the title in the chosen service: the entry the main window,
    // its browser links and the RSS tab's "search this movie" use.
    void searchMovieInfos(const QString& text);

    void slotTableSearchItemClicked(QTableWidgetItem* item);
    void slotVisitOfficialWebSite();
    void slotWatchTrailer();
    void slotSearch();
    void slotImdbApiResults(bool ok);
    void slotRottenTomatoesResults(bool ok);
    void slotAllocineResults(bool ok);
    void slotAllocineMovieInfosResults(bool ok);
    void slotBackToResults();
    void slotSeasonChanged(int index);
    void slotPrevSearch();
    void slotNextSearch();
    void slotPosterInfosReceived(QNetworkReply* reply);
    void slotImdbPosterReceived(QNetworkReply* reply);
    void slotRottenPosterReceived(QNetworkReply* reply);
    void slotAllocinePosterReceived(QNetworkReply* reply);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum Service { ServiceNone = -1, ServiceImdb = 0, ServiceAllocine = 1, ServiceRottenTomatoes = 2 };

    void setSearchWidgetsEnabled(bool enabled);
    // Stops every request of the result page: searches and row posters.
    void dropPendingRequests();
    void clearResultLists();
    void clearTable();
    void showResults(Service service, bool ok);
    QString rowText(Service service, int row) const;
    QString posterAddress(Service service, int row) const;
    int resultCount(Service service) const;
    // Asks for the next row poster from row `from` on; false when none is left.
    bool requestRowPoster(Service service, int from);
    void rowPosterReceived(Service service, QNetworkReply* reply);
    // Asks the shown service for the page step away from the shown one.
    void searchPage(bool rottenTomatoesShown, int step);
    // The page shown while another page of its search is asked for: taken
    // out of its client, which empties its list for the request, and put
    // back when that request fails, so the user keeps what they saw.
    void holdShownPage(bool rottenTomatoesShown);
    bool restoreHeldPage(Service service);
    void dropHeldPage();
    void showPaging(Service service);
    void requestDetailsPoster(const QString& address);
    // Decodes a poster scaled into box on the picture threads (their size
    // bound applies); done gets it, null when it is not a usable picture,
    // unless the form is gone by then.
    void decodePoster(const QByteArray& data, const QSize& box, std::function<void(const QImage&)> done);
    void resetDetails();
    void showImdbDetails(ImdbMovie* movie);
    void showRottenTomatoesDetails(const RottenTomatoesMovie& movie);
    void showAllocineDetails(const AllocineMovie& movie);
    QString allocineTitle(const AllocineMovie& movie) const;
    void showInformation(const QString& text);

    Ui_FormTabMovies* ui = nullptr;
    ImdbMovie* currentSeries = nullptr;
    QNetworkAccessManager* posterManager = nullptr;
    QNetworkAccessManager* detailsPosterManager = nullptr;
    int posterRow = 0;
    QString currentSiteUrl;
    QString currentTrailerUrl;
    // The one row poster and the one details poster on their way: any other
    // reply is stale and dropped.
    QPointer<QNetworkReply> rowPosterReply;
    QPointer<QNetworkReply> detailsPosterReply;
    // Bumped with each new result page or title: a poster still decoding
    // for the one before lands nowhere.
    int rowPosterGeneration = 0;
    int detailsPosterGeneration = 0;

    struct HeldPage
    {
        Service service = ServiceNone;
        QList<RottenTomatoesMovie*> rottenTomatoes;
        QList<AllocineMovie*> allocine;
        quint32 page = 0;
        bool hasNext = false;
        int count = 0;  // the total, or the titles in the page
        int posterRow = 0;
    };
    HeldPage held;
};
