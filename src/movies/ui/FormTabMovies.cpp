/*
 * Runs a title search on one of three services and shows the answer as table rows, then one
 * title's details on a second page. A search locks the widgets, drops what is still on its way,
 * connects the chosen service's finished signal and sends the request; the answer ends in
 * showResults, which fills the table, starts the posters and unlocks the widgets. Paging takes the
 * same path but holds the old page until the answer is known. A clicked row is looked up by its
 * index in the service's results, and an AlloCiné film or series then asks for a fuller
 * description.
 */
#include "movies/ui/FormTabMovies.h"

#include <QEvent>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QTableWidgetItem>

#include "movies/MovieServiceSettings.h"
#include "movies/MovieTexts.h"
#include "movies/MoviesNetwork.h"
#include "movies/ui/MoviePosters.h"
#include "ui_FormTabMovies.h"
#include "uicommon/MessageBoxSeam.h"

FormTabMovies::FormTabMovies(QWidget* parent) : QWidget(parent), ui(new Ui_FormTabMovies)
{
    // Resources linked in from a static library are not registered on their own, and resetDetails
    // loads the default poster from a ":/" path.
    Q_INIT_RESOURCE(resources);
    ui->setupUi(this);
    ui->stackedWidgetMovies->setCurrentIndex(0);
    ui->stackedWidgetMovies->setSpeed(800);
    ui->stackedWidgetMovies->setAnimation(QEasingCurve::OutCirc);

    // What the services send is shown as it is, never as markup.
    for (QLabel* label :
         {ui->labelTitle, ui->labelRuntime, ui->labelRating, ui->labelCast, ui->labelSynopsis})
        label->setTextFormat(Qt::PlainText);

    posterManager = MoviesNetwork::createManager(this);
    detailsPosterManager = MoviesNetwork::createManager(this);
    posterRow = 0;
    posters = new MoviePosters(resultPage, ui->tableWidgetSearchResults, ui->labelPoster, posterManager,
                               detailsPosterManager, posterRow, this);
    // The replies come back through the tab's own poster slots.
    connect(posters, &MoviePosters::signalRowPosterFinished, this, [this](int service, QNetworkReply* reply) {
        // Any service other than the first two is taken for AlloCiné, so a fourth one would need
        // its own branch here and in showResults.
        if (service == MovieResultPage::ServiceImdb)
            slotImdbPosterReceived(reply);
        else if (service == MovieResultPage::ServiceRottenTomatoes)
            slotRottenPosterReceived(reply);
        else
            slotAllocinePosterReceived(reply);
    });
    connect(posters, &MoviePosters::signalDetailsPosterFinished, this,
            &FormTabMovies::slotPosterInfosReceived);
    // The header builds the three services with empty strings; this gives them their addresses
    // before a button can start a search.
    applySettings(MovieServiceSettings::fromConfiguration());

    connect(ui->pushButtonSearch, &QPushButton::clicked, this, &FormTabMovies::slotSearch);
    connect(ui->lineEditSearch, &QLineEdit::returnPressed, ui->pushButtonSearch,
            [this]() { emit ui->pushButtonSearch->clicked(false); });
    connect(ui->pushButtonSearchPrev, &QPushButton::clicked, this, &FormTabMovies::slotPrevSearch);
    connect(ui->pushButtonSearchNext, &QPushButton::clicked, this, &FormTabMovies::slotNextSearch);
    connect(ui->pushButtonBackToResults, &QPushButton::clicked, this, &FormTabMovies::slotBackToResults);
    // This signal also comes while showImdbDetails refills the box, not just when the user picks a
    // season.
    connect(ui->comboBoxSeason, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FormTabMovies::slotSeasonChanged);
    connect(ui->pushButtonOpenExtUrl, &QPushButton::clicked, this, &FormTabMovies::slotVisitOfficialWebSite);
    connect(ui->pushButtonWatchTrailer, &QPushButton::clicked, this, &FormTabMovies::slotWatchTrailer);
}

FormTabMovies::~FormTabMovies()
{
    // Has to run while posters still exists, since it calls posters->dropRow().
    dropPendingRequests();
    resultPage.dropHeld();
    // Before the form: a poster decoding lands on its widgets.
    delete posters;
    posters = nullptr;
    delete ui;
    ui = nullptr;
    // The managers go after posters, which was handed both pointers when it was built.
    delete posterManager;
    posterManager = nullptr;
    delete detailsPosterManager;
    detailsPosterManager = nullptr;
}

// Sets addresses and credentials only. The title, page number and page size are set for each
// request by slotSearch and searchPage.
void FormTabMovies::applySettings(const MovieServiceSettings& settings)
{
    imdb.baseUrl = settings.imdbBaseUrl;
    rottenTomatoes.baseUrl = settings.rottenTomatoesBaseUrl;
    rottenTomatoes.apiKey = settings.rottenTomatoesApiKey;
    allocine.baseUrl = settings.allocineBaseUrl;
    allocine.partnerCode = settings.allocinePartnerCode;
}

void FormTabMovies::showInformation(const QString& text)
{
    MessageBoxSeam::information(this, QStringLiteral("Gravelwick+"), text);
}

void FormTabMovies::searchMovieInfos(const QString& text)
{
    // The text goes through the line edit because slotSearch reads it there, and showResults reads
    // it again for its "No result" message.
    ui->lineEditSearch->setText(text);
    slotSearch();
}

void FormTabMovies::showResultPageAtOnce()
{
    // A title's details still sliding in must not cover the new results
    // when the slide ends.
    ui->stackedWidgetMovies->stopSlide();
    ui->stackedWidgetMovies->setCurrentIndex(0);
}

void FormTabMovies::setSearchWidgetsEnabled(bool enabled)
{
    // Disconnecting first keeps a single connection however often this is called with true. With
    // two, one click would open the details twice and slide the pages twice.
    disconnect(ui->tableWidgetSearchResults, &QTableWidget::itemClicked, this,
               &FormTabMovies::slotTableSearchItemClicked);
    if (enabled)
        connect(ui->tableWidgetSearchResults, &QTableWidget::itemClicked, this,
                &FormTabMovies::slotTableSearchItemClicked);
    ui->labelNbResults->setVisible(enabled);
    ui->pushButtonSearchNext->setVisible(enabled);
    ui->pushButtonSearchPrev->setVisible(enabled);
    ui->groupBoxSearch->setEnabled(enabled);
    ui->stackedWidgetMovies->setEnabled(enabled);
}

void FormTabMovies::dropPendingRequests()
{
    // A search or page still on its way belongs to what is being replaced:
    // none of its answers may fill the new page.
    disconnect(&imdb, &Imdb::signalImdbFinished, this, &FormTabMovies::slotImdbApiResults);
    disconnect(&rottenTomatoes, &RottenTomatoes::signalRottenTomatoesFinished, this,
               &FormTabMovies::slotRottenTomatoesResults);
    disconnect(&allocine, &Allocine::signalAllocineFinished, this, &FormTabMovies::slotAllocineResults);
    disconnect(&allocine, &Allocine::signalAllocineMovieFinished, this,
               &FormTabMovies::slotAllocineMovieInfosResults);
    // Cancelled after the disconnects, so a finished signal sent during cancel() finds no slot
    // here and cannot reach showResults.
    imdb.cancel();
    rottenTomatoes.cancel();
    allocine.cancel();
    posters->dropRow();
}

void FormTabMovies::clearResultLists()
{
    // currentSeries points at an entry of imdb.results, so it is reset before the lists are
    // emptied. slotSeasonChanged checks for null and then leaves the episode list empty.
    currentSeries = nullptr;
    resultPage.clearAll();
    clearTable();
}

void FormTabMovies::clearTable()
{
    QTableWidget* table = ui->tableWidgetSearchResults;
    // From the last row up, so that removing one does not shift the index of those still to go.
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    table->clearContents();
}

void FormTabMovies::slotSearch()
{
    const QString text = ui->lineEditSearch->text().trimmed();
    // A text of blanks counts as empty after trimming. The check comes before anything is dropped,
    // so the results already shown stay as they are.
    if (text.isEmpty()) {
        showInformation(tr("Your Search request is empty."));
        ui->lineEditSearch->clear();
        ui->lineEditSearch->setFocus(Qt::OtherFocusReason);
        return;
    }
    showResultPageAtOnce();
    // Locked until the answer arrives: from here on each path has to end in
    // setSearchWidgetsEnabled(true), or the tab stays disabled.
    setSearchWidgetsEnabled(false);
    dropPendingRequests();
    posterRow = 0;
    clearResultLists();
    // The box's index is compared directly with the Service values, so its entries must stay in
    // the order of that enum.
    switch (ui->comboBoxSearchEngine->currentIndex()) {
    case MovieResultPage::ServiceImdb:
        imdb.searchTitle = text;
        imdb.limit = 10;
        // Connected for this one request and before it is sent, so that even an immediate answer
        // is heard. The slot disconnects again when the answer comes, and dropPendingRequests does
        // so when a newer search replaces it.
        connect(&imdb, &Imdb::signalImdbFinished, this, &FormTabMovies::slotImdbApiResults);
        imdb.search();
        break;
    case MovieResultPage::ServiceAllocine:
        allocine.query = text;
        allocine.page = 1;
        allocine.count = 10;
        connect(&allocine, &Allocine::signalAllocineFinished, this, &FormTabMovies::slotAllocineResults);
        allocine.search();
        break;
    case MovieResultPage::ServiceRottenTomatoes:
        rottenTomatoes.query = text;
        rottenTomatoes.page = 1;
        rottenTomatoes.pageLimit = 10;
        connect(&rottenTomatoes, &RottenTomatoes::signalRottenTomatoesFinished, this,
                &FormTabMovies::slotRottenTomatoesResults);
        rottenTomatoes.search();
        break;
    default:
        // No request was sent, so no answer will come to unlock the widgets.
        setSearchWidgetsEnabled(true);
        break;
    }
}

void FormTabMovies::slotImdbApiResults(bool ok)
{
    // One answer per request: the next search or page makes its own connection.
    disconnect(&imdb, &Imdb::signalImdbFinished, this, &FormTabMovies::slotImdbApiResults);
    showResults(MovieResultPage::ServiceImdb, ok);
}

void FormTabMovies::slotRottenTomatoesResults(bool ok)
{
    disconnect(&rottenTomatoes, &RottenTomatoes::signalRottenTomatoesFinished, this,
               &FormTabMovies::slotRottenTomatoesResults);
    showResults(MovieResultPage::ServiceRottenTomatoes, ok);
}

void FormTabMovies::slotAllocineResults(bool ok)
{
    disconnect(&allocine, &Allocine::signalAllocineFinished, this, &FormTabMovies::slotAllocineResults);
    showResults(MovieResultPage::ServiceAllocine, ok);
}

// Ends each search and each change of page. On failure a held page is put back if there is one,
// and the error is shown over it; otherwise the table is emptied. For example, if page 2 fails to
// load, the rows of page 1 stay with their count and arrows. A successful answer with no rows
// empties the table and says so.
void FormTabMovies::showResults(Service service, bool ok)
{
    // restore() is called only on failure and hands back through posterRow the row the posters had
    // reached, so that loading goes on from there rather than from the top.
    if (!ok && resultPage.restore(service, &posterRow)) {
        // The page asked for did not come: the one shown stays, with its
        // arrows and the rest of its posters.
        showPaging(service);
        posters->requestRow(service, posterRow);
    } else {
        // An answer, even an empty one, replaces the page shown.
        resultPage.dropHeld();
        // After slotSearch the table is already empty, but after searchPage it still holds the
        // rows of the page before.
        clearTable();
        ui->labelNbResults->setText(tr("0 result"));
        ui->pushButtonSearchNext->setEnabled(false);
        ui->pushButtonSearchPrev->setEnabled(false);
    }
    if (!ok) {
        QString message;
        if (service == MovieResultPage::ServiceImdb)
            message = tr("IMDB API : %1").arg(imdb.errorText);
        else if (service == MovieResultPage::ServiceRottenTomatoes)
            message = tr("Rotten Tomatoes : %1").arg(rottenTomatoes.errorText);
        else
            message = tr("AlloCiné : %1").arg(allocine.errorText);
        showInformation(message);
        // This early return has to unlock the widgets itself. The focus is set afterwards because
        // a disabled widget does not take it.
        setSearchWidgetsEnabled(true);
        ui->lineEditSearch->setFocus(Qt::OtherFocusReason);
        return;
    }
    const int count = resultPage.count(service);
    if (count == 0) {
        showInformation(tr("No result for : %1").arg(ui->lineEditSearch->text().trimmed()));
        setSearchWidgetsEnabled(true);
        ui->lineEditSearch->setFocus(Qt::OtherFocusReason);
        return;
    }
    QTableWidget* table = ui->tableWidgetSearchResults;
    // The rows at once: each row inserted alone lays out those before it.
    table->setRowCount(count);
    // Row i shows result i of the service. slotTableSearchItemClicked relies on this when it uses
    // the clicked row as an index into the results.
    for (int i = 0; i < count; ++i) {
        auto* label = new QLabel(table);
        label->setAlignment(Qt::AlignCenter);
        // The label covers the poster cell, which has no table item of its own, so clicks on it
        // are handled in eventFilter instead of through itemClicked.
        label->installEventFilter(this);
        auto* item = new QTableWidgetItem(MovieTexts::shown(resultPage.rowText(service, i)));
        item->setForeground(QColor(40, 92, 171, 255));
        table->setCellWidget(i, 0, label);
        table->setItem(i, 1, item);
    }
    // Asked for once the rows and their labels are in place, beginning with the first row.
    posters->requestRow(service, 0);
    showPaging(service);
    setSearchWidgetsEnabled(true);
}

// The count is that of the rows on this page, not of all matches. Pages are numbered from 1, so
// the back arrow is off on page 1 and on from page 2. IMDb results are not paged here and have
// both arrows off.
void FormTabMovies::showPaging(Service service)
{
    ui->labelNbResults->setText(tr("%1 result(s)").arg(resultPage.count(service)));
    if (service == MovieResultPage::ServiceRottenTomatoes) {
        ui->pushButtonSearchNext->setEnabled(rottenTomatoes.hasNext);
        ui->pushButtonSearchPrev->setEnabled(rottenTomatoes.page > 1);
    } else if (service == MovieResultPage::ServiceAllocine) {
        ui->pushButtonSearchNext->setEnabled(allocine.hasNext);
        ui->pushButtonSearchPrev->setEnabled(allocine.page > 1);
    } else {
        ui->pushButtonSearchNext->setEnabled(false);
        ui->pushButtonSearchPrev->setEnabled(false);
    }
}

void FormTabMovies::slotImdbPosterReceived(QNetworkReply* reply)
{
    posters->rowReceived(MovieResultPage::ServiceImdb, reply);
}

void FormTabMovies::slotRottenPosterReceived(QNetworkReply* reply)
{
    posters->rowReceived(MovieResultPage::ServiceRottenTomatoes, reply);
}

void FormTabMovies::slotAllocinePosterReceived(QNetworkReply* reply)
{
    posters->rowReceived(MovieResultPage::ServiceAllocine, reply);
}

void FormTabMovies::slotPrevSearch()
{
    // The service shown is recognised by its filled result list. slotSearch empties the lists and
    // asks one service, so after an IMDb search both are empty and the arrows do nothing.
    const bool rt = !rottenTomatoes.results.isEmpty();
    const bool ac = !allocine.results.isEmpty();
    if (!rt && !ac)
        return;
    // Page 1 is the lowest. The page number is unsigned, so stepping back must stop here and not
    // run below it.
    if (rt && rottenTomatoes.page <= 1)
        return;
    if (!rt && allocine.page <= 1)
        return;
    searchPage(rt, -1);
}

void FormTabMovies::slotNextSearch()
{
    const bool rt = !rottenTomatoes.results.isEmpty();
    const bool ac = !allocine.results.isEmpty();
    if (!rt && !ac)
        return;
    // The end of the results is not checked here; showPaging switches the button off when the
    // service reports no next page.
    searchPage(rt, 1);
}

// Asks for a neighbouring page while keeping the present one in reserve: hold() takes the results
// and the poster position, and showResults either restores them on failure or drops them once an
// answer has come.
void FormTabMovies::searchPage(bool rt, int step)
{
    showResultPageAtOnce();
    setSearchWidgetsEnabled(false);
    dropPendingRequests();
    // Read before hold() is called, so the new page is counted from the one on screen whatever
    // hold() does to the services.
    const quint32 rtPage = rottenTomatoes.page;
    const quint32 acPage = allocine.page;
    // The rows stay in the table, disabled, until the answer.
    resultPage.hold(rt, posterRow);
    // Reset only after hold() has been given the old position, which a failed request needs back.
    posterRow = 0;
    if (rt) {
        // Added in a signed type so that a step of -1 is a plain subtraction: page 3 becomes 2
        // going back and 4 going forward.
        rottenTomatoes.page = quint32(qint64(rtPage) + step);
        rottenTomatoes.pageLimit = 10;
        connect(&rottenTomatoes, &RottenTomatoes::signalRottenTomatoesFinished, this,
                &FormTabMovies::slotRottenTomatoesResults);
        rottenTomatoes.search();
    } else {
        allocine.page = quint32(qint64(acPage) + step);
        allocine.count = 10;
        connect(&allocine, &Allocine::signalAllocineFinished, this, &FormTabMovies::slotAllocineResults);
        allocine.search();
    }
}

// Makes a click on a poster open its title. The press is passed on, which lets the table select
// the row, and the release then opens the first selected item.
bool FormTabMovies::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QList<QTableWidgetItem*> selected = ui->tableWidgetSearchResults->selectedItems();
        if (!selected.isEmpty())
            slotTableSearchItemClicked(selected.first());
        // The release is consumed even when nothing is selected, so it is not handled a second
        // time further up.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Details page

void FormTabMovies::resetDetails()
{
    // Every title starts from an empty page: nothing of the one before stays.
    ui->labelPoster->setPixmap(QPixmap(QStringLiteral(":/images/poster_default.gif")));
    // Stays off until an AlloCiné description brings a trailer address; the other two services
    // never set one.
    ui->pushButtonWatchTrailer->setEnabled(false);
    currentTrailerUrl.clear();
    ui->labelTitle->clear();
    ui->labelRuntime->clear();
    ui->labelRating->clear();
    ui->labelCast->clear();
    ui->labelSynopsis->clear();
    // Shown by default. Only the AlloCiné functions hide the star, when a title has no rating.
    ui->labelImageStar->show();
    ui->frameSerie->hide();
    ui->framePlot->hide();
    ui->listWidgetEpisodes->clear();
}

void FormTabMovies::slotTableSearchItemClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    const int row = item->row();
    const Service service = resultPage.serviceOfRow(row);
    // A row that belongs to no service opens nothing, and the old site address is cleared so that
    // it cannot be opened for the wrong title.
    if (service == MovieResultPage::ServiceNone) {
        currentSiteUrl.clear();
        return;
    }
    // A description still on its way belongs to the title before.
    disconnect(&allocine, &Allocine::signalAllocineMovieFinished, this,
               &FormTabMovies::slotAllocineMovieInfosResults);
    resetDetails();
    // Requested after resetDetails, which sets the default picture and would otherwise overwrite a
    // poster delivered at once.
    posters->requestDetails(resultPage.detailsPosterAddress(service, row));
    currentSiteUrl = resultPage.siteAddress(service, row);
    ui->pushButtonOpenExtUrl->setEnabled(MoviesNetwork::isWebAddress(currentSiteUrl));
    if (service == MovieResultPage::ServiceImdb)
        showImdbDetails(imdb.results.at(row));
    else if (service == MovieResultPage::ServiceRottenTomatoes)
        showRottenTomatoesDetails(*rottenTomatoes.results.at(row));
    else
        showAllocineDetails(*allocine.results.at(row));
    // The page slides in with what the result list already holds; an AlloCiné description is
    // filled in when it arrives.
    ui->stackedWidgetMovies->slideInNext();
}

void FormTabMovies::showImdbDetails(ImdbMovie* m)
{
    ui->labelTitle->setText(MovieTexts::shown(MovieTexts::imdbTitle(*m)));
    ui->labelRuntime->setText(MovieTexts::shown(MovieTexts::imdbRuntime(*m)));
    ui->labelRating->setText(MovieTexts::shown(MovieTexts::imdbRating(*m)));
    ui->labelCast->setText(MovieTexts::shown(MovieTexts::imdbCast(*m)));
    // The full plot is preferred to the simple one. With neither, the label stays empty as
    // resetDetails left it.
    if (!m->plot.isEmpty())
        ui->labelSynopsis->setText(MovieTexts::shown(m->plot));
    else if (!m->plotSimple.isEmpty())
        ui->labelSynopsis->setText(MovieTexts::shown(m->plotSimple));

    ui->frameSerie->setVisible(!m->episodes.isEmpty());
    if (!m->episodes.isEmpty()) {
        // Set before the box is filled: clear() and the first addItem() change the current index,
        // and slotSeasonChanged then already reads the episodes of this series.
        currentSeries = m;
        ui->comboBoxSeason->clear();
        // The last episode's season is taken as the number of seasons, which relies on the
        // episodes being in season order. A last season of 3 gives the entries 1, 2 and 3. The
        // limit of 1000 keeps an absurd number from the service from flooding the box.
        const quint32 seasons = m->episodes.last().season;
        for (quint32 s = 1; s <= seasons && s <= 1000; ++s)
            ui->comboBoxSeason->addItem(QString::number(s));
        ui->comboBoxSeason->setCurrentIndex(0);
    }
    ui->framePlot->setVisible(!m->plot.isEmpty() || !m->plotSimple.isEmpty() || !m->episodes.isEmpty());
}

void FormTabMovies::showRottenTomatoesDetails(const RottenTomatoesMovie& m)
{
    ui->labelTitle->setText(MovieTexts::shown(MovieTexts::rottenTomatoesTitle(m)));
    ui->labelRuntime->setText(MovieTexts::shown(MovieTexts::rottenTomatoesRuntime(m)));
    ui->labelRating->setText(MovieTexts::shown(MovieTexts::rottenTomatoesRating(m)));
    // Without a cast the label stays empty from resetDetails.
    if (!m.abridgedCast.isEmpty())
        ui->labelCast->setText(MovieTexts::shown(MovieTexts::rottenTomatoesCast(m)));
    ui->labelSynopsis->setText(MovieTexts::shown(m.synopsis));
    ui->frameSerie->hide();
    ui->framePlot->setVisible(!m.synopsis.isEmpty());
}

// Fills the page from the search result, which gives no synopsis here, so the plot frame stays
// hidden. Kind 0 (film) and kind 1 (series) then request a description that completes the page;
// other kinds keep just this.
void FormTabMovies::showAllocineDetails(const AllocineMovie& m)
{
    ui->labelTitle->setText(MovieTexts::shown(MovieTexts::allocineTitle(m)));
    ui->labelRuntime->clear();
    const QString rating = MovieTexts::allocineRating(m);
    ui->labelRating->setText(MovieTexts::shown(rating));
    ui->labelCast->setText(MovieTexts::shown(MovieTexts::allocineCast(m)));
    ui->labelSynopsis->clear();
    ui->labelImageStar->setVisible(!rating.isEmpty());
    ui->frameSerie->hide();
    ui->framePlot->hide();
    if (m.kind == 0 || m.kind == 1) {
        // slotTableSearchItemClicked has removed any earlier connection, so the description is
        // handled once.
        connect(&allocine, &Allocine::signalAllocineMovieFinished, this,
                &FormTabMovies::slotAllocineMovieInfosResults);
        if (m.kind == 0)
            allocine.getMovieInfos(m);
        else
            allocine.getTvSeriesInfos(m);
    }
}

void FormTabMovies::slotAllocineMovieInfosResults(bool ok)
{
    disconnect(&allocine, &Allocine::signalAllocineMovieFinished, this,
               &FormTabMovies::slotAllocineMovieInfosResults);
    // On failure the details from the search result stay on the page, and the trailer button stays
    // off.
    if (!ok) {
        showInformation(tr("AlloCiné : %1").arg(allocine.errorText));
        return;
    }
    // A copy, so the page is filled from one consistent description even if the service's own
    // details change meanwhile.
    const AllocineMovie d = allocine.details;
    currentTrailerUrl = d.trailerUrl;
    ui->pushButtonWatchTrailer->setEnabled(MoviesNetwork::isWebAddress(d.trailerUrl));
    if (d.kind != 0 && d.kind != 1)
        return;
    // Only a series takes its title from the description; a film keeps the one from the search
    // result.
    if (d.kind == 1)
        ui->labelTitle->setText(MovieTexts::shown(MovieTexts::allocineTitle(d)));
    ui->labelRuntime->setText(MovieTexts::shown(MovieTexts::allocineDescriptionRuntime(d)));
    const QString rating = MovieTexts::allocineDescriptionRating(d);
    ui->labelRating->setText(MovieTexts::shown(rating));
    ui->labelImageStar->setVisible(!rating.isEmpty());
    // The long synopsis comes first, then the short one. If both are empty the plot frame stays
    // hidden, as showAllocineDetails left it.
    if (!d.synopsis.isEmpty()) {
        ui->labelSynopsis->setText(MovieTexts::shown(d.synopsis));
        ui->framePlot->show();
    } else if (!d.synopsisShort.isEmpty()) {
        ui->labelSynopsis->setText(MovieTexts::shown(d.synopsisShort));
        ui->framePlot->show();
    }
    ui->frameSerie->hide();
}

// The index counts from 0 while the entries count from 1, so index 0 is season 1. It can be -1
// while the box is being emptied.
void FormTabMovies::slotSeasonChanged(int index)
{
    ui->listWidgetEpisodes->clear();
    if (!currentSeries)
        return;
    QStringList episodes = MovieTexts::imdbEpisodes(*currentSeries, index);
    for (QString& episode : episodes)
        episode = MovieTexts::shown(episode);
    ui->listWidgetEpisodes->addItems(episodes);
}

void FormTabMovies::slotPosterInfosReceived(QNetworkReply* reply)
{
    posters->detailsReceived(reply);
}

void FormTabMovies::slotBackToResults()
{
    // Nothing is cancelled or cleared on the way back. A description that arrives later still
    // fills the hidden page, and the next title opened resets it.
    ui->stackedWidgetMovies->slideInPrev();
}

void FormTabMovies::slotVisitOfficialWebSite()
{
    // Handed on encoded: the browser gets the address the site meant.
    const QUrl url = MoviesNetwork::webUrl(currentSiteUrl);
    if (!url.isEmpty())
        emit signalOpenUrl(url.toString(QUrl::FullyEncoded));
}

void FormTabMovies::slotWatchTrailer()
{
    // resetDetails clears this address for each title, so the trailer of an earlier one cannot be
    // opened. An address that webUrl turns into an empty URL emits nothing.
    const QUrl url = MoviesNetwork::webUrl(currentTrailerUrl);
    if (!url.isEmpty())
        emit signalOpenUrl(url.toString(QUrl::FullyEncoded));
}
