#include "movies/ui/FormTabMovies.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QTableWidgetItem>
#include <QtConcurrent/QtConcurrentRun>

#include "movies/MovieServiceSettings.h"
#include "movies/MoviesNetwork.h"
#include "movies/ui/PictureScaling.h"
#include "ui_FormTabMovies.h"
#include "uicommon/MessageBoxSeam.h"

namespace {
const QString kCrLf = QStringLiteral("\r\n");
const int kRowPosterHeight = 100;
// Wide enough that the height alone sets a poster's scale.
const int kPosterBoxWidth = 10000;
}  // namespace

FormTabMovies::FormTabMovies(QWidget* parent) : QWidget(parent), ui(new Ui_FormTabMovies)
{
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
    applySettings(MovieServiceSettings::fromConfiguration());

    connect(ui->pushButtonSearch, &QPushButton::clicked, this, &FormTabMovies::slotSearch);
    connect(ui->lineEditSearch, &QLineEdit::returnPressed, ui->pushButtonSearch,
            [this]() { emit ui->pushButtonSearch->clicked(false); });
    connect(ui->pushButtonSearchPrev, &QPushButton::clicked, this, &FormTabMovies::slotPrevSearch);
    connect(ui->pushButtonSearchNext, &QPushButton::clicked, this, &FormTabMovies::slotNextSearch);
    connect(ui->pushButtonBackToResults, &QPushButton::clicked, this, &FormTabMovies::slotBackToResults);
    connect(ui->comboBoxSeason, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &FormTabMovies::slotSeasonChanged);
    connect(ui->pushButtonOpenExtUrl, &QPushButton::clicked, this, &FormTabMovies::slotVisitOfficialWebSite);
    connect(ui->pushButtonWatchTrailer, &QPushButton::clicked, this, &FormTabMovies::slotWatchTrailer);
}

FormTabMovies::~FormTabMovies()
{
    dropPendingRequests();
    dropHeldPage();
    if (detailsPosterReply) {
        detailsPosterReply->disconnect(this);
        detailsPosterReply->abort();
    }
    delete ui;
    ui = nullptr;
    delete posterManager;
    posterManager = nullptr;
    delete detailsPosterManager;
    detailsPosterManager = nullptr;
}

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
    ui->lineEditSearch->setText(text);
    slotSearch();
}

void FormTabMovies::setSearchWidgetsEnabled(bool enabled)
{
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
    imdb.cancel();
    rottenTomatoes.cancel();
    allocine.cancel();
    ++rowPosterGeneration;
    if (rowPosterReply) {
        rowPosterReply->disconnect(this);
        rowPosterReply->abort();
        rowPosterReply->deleteLater();
        rowPosterReply = nullptr;
    }
}

void FormTabMovies::clearResultLists()
{
    dropHeldPage();
    currentSeries = nullptr;
    rottenTomatoes.clearResults();
    imdb.clearResults();
    allocine.clearResults();
    clearTable();
}

void FormTabMovies::clearTable()
{
    QTableWidget* table = ui->tableWidgetSearchResults;
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    table->clearContents();
}

void FormTabMovies::slotSearch()
{
    const QString text = ui->lineEditSearch->text().trimmed();
    if (text.isEmpty()) {
        showInformation(tr("Your Search request is empty."));
        ui->lineEditSearch->clear();
        ui->lineEditSearch->setFocus(Qt::OtherFocusReason);
        return;
    }
    ui->stackedWidgetMovies->setCurrentIndex(0);
    setSearchWidgetsEnabled(false);
    dropPendingRequests();
    posterRow = 0;
    clearResultLists();
    switch (ui->comboBoxSearchEngine->currentIndex()) {
    case ServiceImdb:
        imdb.searchTitle = text;
        imdb.limit = 10;
        connect(&imdb, &Imdb::signalImdbFinished, this, &FormTabMovies::slotImdbApiResults);
        imdb.search();
        break;
    case ServiceAllocine:
        allocine.query = text;
        allocine.page = 1;
        allocine.count = 10;
        connect(&allocine, &Allocine::signalAllocineFinished, this, &FormTabMovies::slotAllocineResults);
        allocine.search();
        break;
    case ServiceRottenTomatoes:
        rottenTomatoes.query = text;
        rottenTomatoes.page = 1;
        rottenTomatoes.pageLimit = 10;
        connect(&rottenTomatoes, &RottenTomatoes::signalRottenTomatoesFinished, this,
                &FormTabMovies::slotRottenTomatoesResults);
        rottenTomatoes.search();
        break;
    default:
        setSearchWidgetsEnabled(true);
        break;
    }
}

void FormTabMovies::slotImdbApiResults(bool ok)
{
    disconnect(&imdb, &Imdb::signalImdbFinished, this, &FormTabMovies::slotImdbApiResults);
    showResults(ServiceImdb, ok);
}

void FormTabMovies::slotRottenTomatoesResults(bool ok)
{
    disconnect(&rottenTomatoes, &RottenTomatoes::signalRottenTomatoesFinished, this,
               &FormTabMovies::slotRottenTomatoesResults);
    showResults(ServiceRottenTomatoes, ok);
}

void FormTabMovies::slotAllocineResults(bool ok)
{
    disconnect(&allocine, &Allocine::signalAllocineFinished, this, &FormTabMovies::slotAllocineResults);
    showResults(ServiceAllocine, ok);
}

int FormTabMovies::resultCount(Service service) const
{
    switch (service) {
    case ServiceImdb:
        return imdb.results.size();
    case ServiceRottenTomatoes:
        return rottenTomatoes.results.size();
    case ServiceAllocine:
        return allocine.results.size();
    default:
        return 0;
    }
}

QString FormTabMovies::allocineTitle(const AllocineMovie& m) const
{
    QString line = m.originalTitle;
    if (!m.title.isEmpty())
        line += QStringLiteral(" (") + m.title + QStringLiteral(") ");
    if (m.kind == 0) {
        if (m.productionYear != 0)
            line += QStringLiteral(" (") + QString::number(m.productionYear) + QLatin1Char(')');
    } else if (m.kind == 1) {
        if (m.yearStart != 0) {
            line += QStringLiteral(" (") + QString::number(m.yearStart);
            if (m.yearEnd != 0)
                line += QStringLiteral(" - ") + QString::number(m.yearEnd);
            line += QLatin1Char(')');
        }
    }
    return line;
}

QString FormTabMovies::rowText(Service service, int row) const
{
    switch (service) {
    case ServiceImdb: {
        const ImdbMovie* m = imdb.results.at(row);
        return m->title + QStringLiteral(" (") + QString::number(m->year) + QLatin1Char(')') + kCrLf +
               m->actors.join(QStringLiteral(", "));
    }
    case ServiceRottenTomatoes: {
        const RottenTomatoesMovie* m = rottenTomatoes.results.at(row);
        QStringList names;
        for (const RottenTomatoesCastMember& c : m->abridgedCast)
            names.append(c.name);
        return m->title + QStringLiteral(" (") + QString::number(m->year) + QLatin1Char(')') + kCrLf +
               names.join(QStringLiteral(", "));
    }
    case ServiceAllocine: {
        const AllocineMovie* m = allocine.results.at(row);
        // The row has the title line of the details page, then the cast.
        return allocineTitle(*m) + kCrLf + m->actors;
    }
    default:
        return QString();
    }
}

QString FormTabMovies::posterAddress(Service service, int row) const
{
    switch (service) {
    case ServiceImdb:
        return imdb.results.at(row)->poster;
    case ServiceRottenTomatoes:
        return rottenTomatoes.results.at(row)->posterThumbnail;
    case ServiceAllocine:
        return allocine.results.at(row)->posterUrl;
    default:
        return QString();
    }
}

void FormTabMovies::showResults(Service service, bool ok)
{
    if (!ok && restoreHeldPage(service)) {
        // The page asked for did not come: the one shown stays, with its
        // arrows and the rest of its posters.
        showPaging(service);
        requestRowPoster(service, posterRow);
    } else {
        // An answer, even an empty one, replaces the page shown.
        dropHeldPage();
        clearTable();
        ui->labelNbResults->setText(tr("0 result"));
        ui->pushButtonSearchNext->setEnabled(false);
        ui->pushButtonSearchPrev->setEnabled(false);
    }
    if (!ok) {
        QString message;
        if (service == ServiceImdb)
            message = tr("IMDB API : %1").arg(imdb.errorText);
        else if (service == ServiceRottenTomatoes)
            message = tr("Rotten Tomatoes : %1").arg(rottenTomatoes.errorText);
        else
            message = tr("AlloCiné : %1").arg(allocine.errorText);
        showInformation(message);
        setSearchWidgetsEnabled(true);
        ui->lineEditSearch->setFocus(Qt::OtherFocusReason);
        return;
    }
    const int count = resultCount(service);
    if (count == 0) {
        showInformation(tr("No result for : %1").arg(ui->lineEditSearch->text().trimmed()));
        setSearchWidgetsEnabled(true);
        ui->lineEditSearch->setFocus(Qt::OtherFocusReason);
        return;
    }
    QTableWidget* table = ui->tableWidgetSearchResults;
    for (int i = 0; i < count; ++i) {
        table->insertRow(i);
        auto* label = new QLabel(table);
        label->setAlignment(Qt::AlignCenter);
        label->installEventFilter(this);
        auto* item = new QTableWidgetItem(rowText(service, i));
        item->setForeground(QColor(40, 92, 171, 255));
        table->setCellWidget(i, 0, label);
        table->setItem(i, 1, item);
    }
    requestRowPoster(service, 0);
    showPaging(service);
    setSearchWidgetsEnabled(true);
}

void FormTabMovies::showPaging(Service service)
{
    ui->labelNbResults->setText(tr("%1 result(s)").arg(resultCount(service)));
    if (service == ServiceRottenTomatoes) {
        ui->pushButtonSearchNext->setEnabled(rottenTomatoes.hasNext);
        ui->pushButtonSearchPrev->setEnabled(rottenTomatoes.page > 1);
    } else if (service == ServiceAllocine) {
        ui->pushButtonSearchNext->setEnabled(allocine.hasNext);
        ui->pushButtonSearchPrev->setEnabled(allocine.page > 1);
    } else {
        ui->pushButtonSearchNext->setEnabled(false);
        ui->pushButtonSearchPrev->setEnabled(false);
    }
}

void FormTabMovies::holdShownPage(bool rottenTomatoesShown)
{
    dropHeldPage();
    held.posterRow = posterRow;
    if (rottenTomatoesShown) {
        held.service = ServiceRottenTomatoes;
        held.rottenTomatoes.swap(rottenTomatoes.results);
        held.page = rottenTomatoes.page;
        held.hasNext = rottenTomatoes.hasNext;
        held.count = rottenTomatoes.total;
    } else {
        held.service = ServiceAllocine;
        held.allocine.swap(allocine.results);
        held.page = allocine.page;
        held.hasNext = allocine.hasNext;
        held.count = allocine.resultsInPage;
    }
}

bool FormTabMovies::restoreHeldPage(Service service)
{
    if (held.service == ServiceNone || held.service != service)
        return false;
    if (service == ServiceRottenTomatoes) {
        rottenTomatoes.clearResults();
        rottenTomatoes.results.swap(held.rottenTomatoes);
        rottenTomatoes.page = held.page;
        rottenTomatoes.hasNext = held.hasNext;
        rottenTomatoes.total = held.count;
    } else {
        allocine.clearResults();
        allocine.results.swap(held.allocine);
        allocine.page = held.page;
        allocine.hasNext = held.hasNext;
        allocine.resultsInPage = held.count;
    }
    posterRow = held.posterRow;
    held = HeldPage();
    return true;
}

void FormTabMovies::dropHeldPage()
{
    qDeleteAll(held.rottenTomatoes);
    qDeleteAll(held.allocine);
    held = HeldPage();
}

bool FormTabMovies::requestRowPoster(Service service, int from)
{
    const int count = resultCount(service);
    for (int row = from; row < count; ++row) {
        const QString address = posterAddress(service, row);
        // Only web addresses are fetched: a service never makes us read a file.
        if (address.isEmpty() || !MoviesNetwork::isWebAddress(address))
            continue;
        posterRow = row;
        QNetworkReply* reply = MoviesNetwork::get(posterManager, QUrl(address));
        rowPosterReply = reply;
        if (!reply) {
            rowPosterReceived(service, nullptr);
            return true;
        }
        connect(reply, &QNetworkReply::finished, this, [this, service, reply]() {
            if (service == ServiceImdb)
                slotImdbPosterReceived(reply);
            else if (service == ServiceRottenTomatoes)
                slotRottenPosterReceived(reply);
            else
                slotAllocinePosterReceived(reply);
        });
        return true;
    }
    posterRow = count;
    return false;
}

void FormTabMovies::slotImdbPosterReceived(QNetworkReply* reply)
{
    rowPosterReceived(ServiceImdb, reply);
}

void FormTabMovies::slotRottenPosterReceived(QNetworkReply* reply)
{
    rowPosterReceived(ServiceRottenTomatoes, reply);
}

void FormTabMovies::slotAllocinePosterReceived(QNetworkReply* reply)
{
    rowPosterReceived(ServiceAllocine, reply);
}

void FormTabMovies::rowPosterReceived(Service service, QNetworkReply* reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    // A poster of an earlier page or search never lands on this one.
    if (reply != rowPosterReply)
        return;
    rowPosterReply = nullptr;
    const QByteArray body = reply->readAll();
    const int row = posterRow;
    if (reply->error() != QNetworkReply::NoError || body.isEmpty() || row >= resultCount(service)) {
        requestRowPoster(service, row + 1);
        return;
    }
    // A large poster decodes for long and takes much memory: never on the
    // window's thread, and never above the pictures' size bound.
    const int generation = rowPosterGeneration;
    decodePoster(body, QSize(kPosterBoxWidth, kRowPosterHeight),
                 [this, service, row, generation](const QImage& image) {
                     if (generation != rowPosterGeneration)
                         return;
                     QTableWidget* table = ui->tableWidgetSearchResults;
                     if (!image.isNull() && row < table->rowCount()) {
                         table->setRowHeight(row, kRowPosterHeight + 5);
                         if (auto* label = qobject_cast<QLabel*>(table->cellWidget(row, 0)))
                             label->setPixmap(QPixmap::fromImage(image));
                     }
                     requestRowPoster(service, row + 1);
                 });
}

void FormTabMovies::decodePoster(const QByteArray& data, const QSize& box,
                                 std::function<void(const QImage&)> done)
{
    // Owned by the form: once it is gone, nothing is reported.
    auto* watcher = new QFutureWatcher<ScaledImageInfo>(this);
    connect(watcher, &QFutureWatcher<ScaledImageInfo>::finished, this, [watcher, done]() {
        watcher->deleteLater();
        done(watcher->future().resultCount() > 0 ? watcher->result().image : QImage());
    });
    watcher->setFuture(QtConcurrent::run(PictureScaling::picturePool(), [data, box]() {
        return PictureScaling::scaleImageData(data, box);
    }));
}

void FormTabMovies::slotPrevSearch()
{
    const bool rt = !rottenTomatoes.results.isEmpty();
    const bool ac = !allocine.results.isEmpty();
    if (!rt && !ac)
        return;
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
    searchPage(rt, 1);
}

void FormTabMovies::searchPage(bool rt, int step)
{
    ui->stackedWidgetMovies->setCurrentIndex(0);
    setSearchWidgetsEnabled(false);
    dropPendingRequests();
    const quint32 rtPage = rottenTomatoes.page;
    const quint32 acPage = allocine.page;
    // The rows stay in the table, disabled, until the answer.
    holdShownPage(rt);
    posterRow = 0;
    if (rt) {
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

bool FormTabMovies::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const QList<QTableWidgetItem*> selected = ui->tableWidgetSearchResults->selectedItems();
        if (!selected.isEmpty())
            slotTableSearchItemClicked(selected.first());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Details page

void FormTabMovies::resetDetails()
{
    // Every title starts from an empty page: nothing of the one before stays.
    ui->labelPoster->setPixmap(QPixmap(QStringLiteral(":/images/poster_default.gif")));
    ui->pushButtonWatchTrailer->setEnabled(false);
    currentTrailerUrl.clear();
    ui->labelTitle->clear();
    ui->labelRuntime->clear();
    ui->labelRating->clear();
    ui->labelCast->clear();
    ui->labelSynopsis->clear();
    ui->labelImageStar->show();
    ui->frameSerie->hide();
    ui->framePlot->hide();
    ui->listWidgetEpisodes->clear();
}

void FormTabMovies::requestDetailsPoster(const QString& address)
{
    ++detailsPosterGeneration;
    if (detailsPosterReply) {
        detailsPosterReply->disconnect(this);
        detailsPosterReply->abort();
        detailsPosterReply->deleteLater();
        detailsPosterReply = nullptr;
    }
    if (!MoviesNetwork::isWebAddress(address))
        return;
    QNetworkReply* reply = MoviesNetwork::get(detailsPosterManager, QUrl(address));
    detailsPosterReply = reply;
    if (reply)
        connect(reply, &QNetworkReply::finished, this, [this, reply]() { slotPosterInfosReceived(reply); });
}

void FormTabMovies::slotTableSearchItemClicked(QTableWidgetItem* item)
{
    if (!item)
        return;
    const int row = item->row();
    Service service = ServiceNone;
    if (row >= 0 && row < imdb.results.size())
        service = ServiceImdb;
    else if (row >= 0 && row < rottenTomatoes.results.size())
        service = ServiceRottenTomatoes;
    else if (row >= 0 && row < allocine.results.size())
        service = ServiceAllocine;
    if (service == ServiceNone) {
        currentSiteUrl.clear();
        return;
    }
    // A description still on its way belongs to the title before.
    disconnect(&allocine, &Allocine::signalAllocineMovieFinished, this,
               &FormTabMovies::slotAllocineMovieInfosResults);
    resetDetails();
    requestDetailsPoster(posterAddress(service, row));
    switch (service) {
    case ServiceImdb:
        currentSiteUrl = imdb.results.at(row)->imdbUrl;
        break;
    case ServiceRottenTomatoes:
        currentSiteUrl = rottenTomatoes.results.at(row)->alternateLink;
        break;
    default:
        currentSiteUrl = allocine.results.at(row)->webLink;
        break;
    }
    ui->pushButtonOpenExtUrl->setEnabled(MoviesNetwork::isWebAddress(currentSiteUrl));
    if (service == ServiceImdb)
        showImdbDetails(imdb.results.at(row));
    else if (service == ServiceRottenTomatoes)
        showRottenTomatoesDetails(*rottenTomatoes.results.at(row));
    else
        showAllocineDetails(*allocine.results.at(row));
    ui->stackedWidgetMovies->slideInNext();
}

void FormTabMovies::showImdbDetails(ImdbMovie* m)
{
    QString title = m->title + QStringLiteral(" (") + QString::number(m->year) + QLatin1Char(')');
    if (!m->alsoKnownAs.isEmpty())
        title += QStringLiteral(" (") + m->alsoKnownAs.join(QStringLiteral(" - ")) + QLatin1Char(')');
    ui->labelTitle->setText(title);

    QStringList runtime;
    if (!m->runtime.isEmpty())
        runtime << tr("Runtime : ") + m->runtime.join(QStringLiteral(", "));
    if (!m->genres.isEmpty())
        runtime << tr("Genres : ") + m->genres.join(QStringLiteral(", "));
    runtime << tr("Release date : ") + m->releaseDate.date().toString(Qt::TextDate);
    ui->labelRuntime->setText(runtime.join(QStringLiteral(" - ")));

    ui->labelRating->setText(tr("Ratings : ") + m->rating + tr("/10 from ") +
                             QString::number(m->ratingCount) + tr(" users"));

    QStringList cast;
    if (!m->directors.isEmpty())
        cast << tr("Directed by : ") + m->directors.join(QStringLiteral(", "));
    if (!m->writers.isEmpty())
        cast << tr("Writers : ") + m->writers.join(QStringLiteral(", "));
    if (!m->actors.isEmpty())
        cast << tr("Actors : ") + m->actors.join(QStringLiteral(", "));
    ui->labelCast->setText(cast.join(kCrLf));

    if (!m->plot.isEmpty())
        ui->labelSynopsis->setText(m->plot);
    else if (!m->plotSimple.isEmpty())
        ui->labelSynopsis->setText(m->plotSimple);

    ui->frameSerie->setVisible(!m->episodes.isEmpty());
    if (!m->episodes.isEmpty()) {
        currentSeries = m;
        ui->comboBoxSeason->clear();
        const quint32 seasons = m->episodes.last().season;
        for (quint32 s = 1; s <= seasons && s <= 1000; ++s)
            ui->comboBoxSeason->addItem(QString::number(s));
        ui->comboBoxSeason->setCurrentIndex(0);
    }
    ui->framePlot->setVisible(!m->plot.isEmpty() || !m->plotSimple.isEmpty() || !m->episodes.isEmpty());
}

void FormTabMovies::showRottenTomatoesDetails(const RottenTomatoesMovie& m)
{
    ui->labelTitle->setText(m.title + QStringLiteral(" (") + QString::number(m.year) + QLatin1Char(')'));
    QString runtime = tr("Runtime : ") + QString::number(m.runtime) + tr(" minutes");
    if (!m.theaterReleaseDate.isEmpty())
        runtime += tr(" - Release date : ") + m.theaterReleaseDate;
    ui->labelRuntime->setText(runtime);

    QString rating = tr("Critics Score: ") + QString::number(m.criticsScore) + QStringLiteral("% ");
    if (!m.criticsRating.isEmpty())
        rating += QLatin1Char('(') + m.criticsRating + QStringLiteral(") ");
    rating += tr("Audience Score : ") + QString::number(m.audienceScore) + QStringLiteral("% ");
    if (!m.audienceRating.isEmpty())
        rating += QLatin1Char('(') + m.audienceRating + QLatin1Char(')');
    if (!m.criticsConsensus.isEmpty())
        rating += tr(" - Critics Consensus : ") + m.criticsConsensus;
    ui->labelRating->setText(rating);

    if (!m.abridgedCast.isEmpty()) {
        QStringList cast;
        for (const RottenTomatoesCastMember& c : m.abridgedCast) {
            QString entry = c.name;
            if (!c.characters.isEmpty())
                entry += QStringLiteral(" (") + c.characters.join(QStringLiteral(", ")) + QLatin1Char(')');
            cast << entry;
        }
        ui->labelCast->setText(tr("Actors: ") + cast.join(QStringLiteral(", ")));
    }
    ui->labelSynopsis->setText(m.synopsis);
    ui->frameSerie->hide();
    ui->framePlot->setVisible(!m.synopsis.isEmpty());
}

void FormTabMovies::showAllocineDetails(const AllocineMovie& m)
{
    ui->labelTitle->setText(allocineTitle(m));
    ui->labelRuntime->clear();
    QString rating;
    if (!m.pressRating.isEmpty())
        rating = tr("Press rating : %1/5").arg(m.pressRating);
    if (!m.userRating.isEmpty()) {
        if (!rating.isEmpty())
            rating += QStringLiteral(" - ");
        rating += tr("User rating : %1/5").arg(m.userRating);
    }
    ui->labelRating->setText(rating);
    QStringList cast;
    if (!m.directors.isEmpty())
        cast << tr("Directors : %1").arg(m.directors);
    if (!m.creators.isEmpty())
        cast << tr("Creators : %1").arg(m.creators);
    if (!m.actors.isEmpty())
        cast << tr("Actors : %1").arg(m.actors);
    ui->labelCast->setText(cast.join(QStringLiteral(" - ")));
    ui->labelSynopsis->clear();
    ui->labelImageStar->setVisible(!rating.isEmpty());
    ui->frameSerie->hide();
    ui->framePlot->hide();
    if (m.kind == 0 || m.kind == 1) {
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
    if (!ok) {
        showInformation(tr("AlloCiné : %1").arg(allocine.errorText));
        return;
    }
    const AllocineMovie d = allocine.details;
    currentTrailerUrl = d.trailerUrl;
    ui->pushButtonWatchTrailer->setEnabled(MoviesNetwork::isWebAddress(d.trailerUrl));
    if (d.kind != 0 && d.kind != 1)
        return;
    QStringList runtime;
    if (d.kind == 0) {
        if (d.runtime != 0)
            runtime << tr("Runtime : %1 minutes").arg(d.runtime);
        if (!d.genres.isEmpty())
            runtime << tr("Genres : %1").arg(d.genres);
        if (!d.releaseDate.isEmpty())
            runtime << tr("Release date : ") + d.releaseDate;
    } else {
        ui->labelTitle->setText(allocineTitle(d));
        if (d.runtime != 0)
            runtime << tr("Format Time : %1 minutes").arg(d.runtime);
        if (!d.genres.isEmpty())
            runtime << tr("Genres : %1").arg(d.genres);
        if (d.seasonCount != 0)
            runtime << tr("Seasons : %1, Episodes : %2").arg(d.seasonCount).arg(d.episodeCount);
    }
    ui->labelRuntime->setText(runtime.join(QStringLiteral(" - ")));

    QString rating;
    if (!d.pressRating.isEmpty()) {
        rating = tr("Press rating : %1/5").arg(d.pressRating);
        if (!d.pressReviewCount.isEmpty())
            rating += tr(" from %1 Press Review(s)").arg(d.pressReviewCount);
    }
    if (!d.userRating.isEmpty()) {
        if (!rating.isEmpty())
            rating += QStringLiteral(" - ");
        rating += tr("User rating : %1/5").arg(d.userRating);
        if (!d.userRatingCount.isEmpty())
            rating += tr(" from %1 Users").arg(d.userRatingCount);
    }
    ui->labelRating->setText(rating);
    ui->labelImageStar->setVisible(!rating.isEmpty());
    if (!d.synopsis.isEmpty()) {
        ui->labelSynopsis->setText(d.synopsis);
        ui->framePlot->show();
    } else if (!d.synopsisShort.isEmpty()) {
        ui->labelSynopsis->setText(d.synopsisShort);
        ui->framePlot->show();
    }
    ui->frameSerie->hide();
}

void FormTabMovies::slotSeasonChanged(int index)
{
    ui->listWidgetEpisodes->clear();
    if (!currentSeries)
        return;
    const quint32 wanted = quint32(index + 1);
    for (const ImdbEpisode& e : currentSeries->episodes) {
        if (e.season < wanted)
            continue;
        if (e.season > wanted)
            break;
        ui->listWidgetEpisodes->addItem(QString::number(e.episode) + QStringLiteral(" : ") + e.title);
    }
}

void FormTabMovies::slotPosterInfosReceived(QNetworkReply* reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != detailsPosterReply)
        return;  // the poster of a title clicked before
    detailsPosterReply = nullptr;
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError || body.isEmpty())
        return;
    const int generation = detailsPosterGeneration;
    decodePoster(body, QSize(kPosterBoxWidth, qMax(1, ui->labelPoster->height())),
                 [this, generation](const QImage& image) {
                     if (generation == detailsPosterGeneration && !image.isNull())
                         ui->labelPoster->setPixmap(QPixmap::fromImage(image));
                 });
}

void FormTabMovies::slotBackToResults()
{
    ui->stackedWidgetMovies->slideInPrev();
}

void FormTabMovies::slotVisitOfficialWebSite()
{
    if (MoviesNetwork::isWebAddress(currentSiteUrl))
        emit signalOpenUrl(currentSiteUrl);
}

void FormTabMovies::slotWatchTrailer()
{
    if (MoviesNetwork::isWebAddress(currentTrailerUrl))
        emit signalOpenUrl(currentTrailerUrl);
}
