#pragma once

#include <QString>
#include <QWidget>

#include "movies/Allocine.h"
#include "movies/Imdb.h"
#include "movies/MovieResultPage.h"
#include "movies/RottenTomatoes.h"

class MoviePosters;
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
    using Service = MovieResultPage::Service;

    void showResultPageAtOnce();
    void setSearchWidgetsEnabled(bool enabled);
    // Stops every request of the result page: searches and row posters.
    void dropPendingRequests();
    void clearResultLists();
    void clearTable();
    void showResults(Service service, bool ok);
    // Asks the shown service for the page step away from the shown one.
    void searchPage(bool rottenTomatoesShown, int step);
    void showPaging(Service service);
    void resetDetails();
    void showImdbDetails(ImdbMovie* movie);
    void showRottenTomatoesDetails(const RottenTomatoesMovie& movie);
    void showAllocineDetails(const AllocineMovie& movie);
    void showInformation(const QString& text);

    Ui_FormTabMovies* ui = nullptr;
    ImdbMovie* currentSeries = nullptr;
    QNetworkAccessManager* posterManager = nullptr;
    QNetworkAccessManager* detailsPosterManager = nullptr;
    int posterRow = 0;
    QString currentSiteUrl;
    QString currentTrailerUrl;
    MovieResultPage resultPage{imdb, rottenTomatoes, allocine};
    MoviePosters* posters = nullptr;
};
