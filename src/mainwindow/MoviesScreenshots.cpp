/*
 * Stages three scenes in a main window that already exists and saves them as PNG files, adding the
 * path of each file written to the caller's list. The first scene puts made-up results straight
 * into the movies tab, the second lets the tab's own client query a small HTTP server on loopback,
 * and the third loads freshly painted pictures into a picture wall. Waiting is done by spinning
 * the event loop, so all of it must run on the GUI thread. A scene that lacks its widgets, port or
 * temporary folder is left out, and the next one still runs.
 */
#include "mainwindow/MoviesScreenshots.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "QsLog/QsLog.h"
#include "movies/MovieServiceSettings.h"
#include "movies/ui/CMainPictureWallArea.h"
#include "movies/ui/CPictureWallMainWindow.h"
#include "movies/ui/FormTabMovies.h"
#include "ui_FormTabMovies.h"

namespace {

// Renders the widget itself rather than the screen. The folder must already exist, since saving
// does not create it; a failed save is logged and its path stays out of the list, so the list
// names only files that were written.
void save(QWidget* widget, const QString& path, QStringList* written)
{
    if (!widget->grab().save(path, "PNG")) {
        QLOG_WARN() << "Could not write the screenshot" << path;
        return;
    }
    written->append(path);
}

QPixmap poster(const QString& title, int hue)
{
    QImage image(120, 178, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 178);
    g.setColorAt(0, QColor::fromHsv(hue, 160, 220));
    g.setColorAt(1, QColor::fromHsv(hue, 220, 70));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("Arial"), 11, QFont::Bold));
    p.drawText(image.rect().adjusted(6, 6, -6, -6), Qt::AlignBottom | Qt::TextWordWrap, title);
    p.end();
    return QPixmap::fromImage(image);
}

// Returns when the condition holds or the time is up, without telling which, so a caller to whom
// it matters must test again. The condition is checked before the first round of events and then
// over and over, so it should be cheap.
void waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The object is allocated here and never deleted by the callers in this file, which hand it over
// to the tab's result list.
ImdbMovie* sample(const QString& title, int year, const QStringList& actors)
{
    auto* m = new ImdbMovie();
    m->title = title;
    m->year = year;
    m->actors = actors;
    return m;
}

void writeMoviesTab(QMainWindow* window, const QString& folder, QStringList* written)
{
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    FormTabMovies* tab = window->findChild<FormTabMovies*>();
    if (!tabs || !tab)
        return;
    Ui_FormTabMovies* ui = tab->form();
    tabs->setCurrentWidget(tab);
    ui->lineEditSearch->setText(QStringLiteral("wire"));
    ImdbMovie* wire =
            sample(QStringLiteral("The Wire"), 2002, {"Dominic West", "Idris Elba", "Lance Reddick"});
    wire->alsoKnownAs = QStringList{QString::fromUtf8("Sur écoute")};
    wire->runtime = QStringList{QStringLiteral("59 min")};
    wire->genres = QStringList{"Crime", "Drama", "Thriller"};
    wire->releaseDate.setDate(QDate(2002, 6, 2));
    wire->rating = QStringLiteral("9.3");
    wire->ratingCount = 250000;
    wire->directors = QStringList{QStringLiteral("David Simon")};
    wire->writers = QStringList{QStringLiteral("Ed Burns")};
    wire->plot = QStringLiteral("The Baltimore drug scene, seen through the eyes of drug dealers and law "
                                "enforcement.");
    wire->imdbUrl = QStringLiteral("http://www.imdb.example/title/tt0306414/");
    const QStringList titles = {"The Target", "The Detail", "The Buys", "Old Cases", "The Pager"};
    // Season 3 is left without episodes, the other four get five each, 20 in all. Episode e takes
    // title e - 1, so the list of titles must hold at least five.
    for (quint32 s = 1; s <= 5; ++s)
        for (quint32 e = 1; e <= (s == 3 ? 0u : 5u); ++e)
            wire->episodes.append({s, e, titles.at(int(e - 1))});
    tab->imdb.clearResults();
    // The series with the episodes goes first, because row 0 is the one opened for the details
    // picture.
    tab->imdb.results << wire << sample(QStringLiteral("Wire in the Blood"), 2002, {"Robson Green"})
                      << sample(QStringLiteral("Live Wire"), 1992, {"Pierce Brosnan", "Ron Silver"})
                      << sample(QStringLiteral("High Wire"), 2009, {"Philippe Petit"});
    // The tab's own result code fills the rows; the posters, which a
    // service would send, are drawn here.
    tab->slotImdbApiResults(true);
    // Row and result index are taken to be the same here. Rows without a label in column 0 keep
    // what they have. The hue steps by 70, so the four results get 0, 70, 140 and 210.
    for (int row = 0; row < ui->tableWidgetSearchResults->rowCount(); ++row) {
        ui->tableWidgetSearchResults->setRowHeight(row, 105);
        if (auto* label = qobject_cast<QLabel*>(ui->tableWidgetSearchResults->cellWidget(row, 0)))
            label->setPixmap(poster(tab->imdb.results.at(row)->title, row * 70).scaledToHeight(100));
    }
    // Lets pending layout and paint events run before the window is grabbed.
    QCoreApplication::processEvents();
    save(window, folder + QStringLiteral("/page-movies-results.png"), written);

    ui->stackedWidgetMovies->setSpeed(1);
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    // Grabbing during the slide would show two half pages; the limit keeps a stuck animation from
    // blocking the run.
    waitFor([ui] { return !ui->stackedWidgetMovies->isSliding(); }, 3000);
    ui->labelPoster->setPixmap(poster(wire->title, 0).scaledToHeight(ui->labelPoster->height()));
    ui->comboBoxSeason->setCurrentIndex(1);
    QCoreApplication::processEvents();
    save(window, folder + QStringLiteral("/page-movies-series-details.png"), written);
    // Back to the first page, so the next scene does not start on the details.
    ui->stackedWidgetMovies->setCurrentIndex(0);
}

// Answers the Allocine client on loopback as the service would, so that the
// details page is filled by the tab's own client and code: the search, the
// movie's details, and its poster.
QByteArray allocineAnswer(const QByteArray& path, const QByteArray& base)
{
    QByteArray type = "text/xml";
    QByteArray body;
    if (path.startsWith("/ac/search")) {
        // The poster link is built on the server's own base, so the client's request for it comes
        // back to the /p/ branch below. One film and one series make the two rows the caller waits
        // for. The literal is split after \xaf because the following d would otherwise be read as
        // a further hex digit.
        body = "<feed><page>1</page><totalResults>2</totalResults>"
               "<movie code=\"12551\"><originalTitle>La Haine</originalTitle><title>Hate</title>"
               "<productionYear>1995</productionYear><castingShort><directors>Mathieu Kassovitz</directors>"
               "<actors>Vincent Cassel, Hubert Kound\xc3\xa9, Sa\xc3\xaf"
               "d Taghmaoui</actors></castingShort>"
               "<poster href=\"" +
               base +
               "/p/haine.png\"/><linkList><link href=\"http://www.allocine.example/film/12551\"/>"
               "</linkList></movie><tvseries code=\"223\"><originalTitle>Engrenages</originalTitle>"
               "<yearStart>2005</yearStart><castingShort><creators>Alexandra Clert</creators>"
               "</castingShort></tvseries></feed>";
    } else if (path.startsWith("/ac/movie")) {
        body = "<movie><runtime>5459</runtime><release><releaseDate>1995-05-31</releaseDate></release>"
               "<genreList><genre>Drame</genre><genre>Policier</genre></genreList>"
               "<synopsis>Vingt-quatre heures dans la vie de trois jeunes d'une cit\xc3\xa9 de banlieue, "
               "au lendemain d'une nuit "
               "d'\xc3\xa9meutes.</synopsis><statistics><pressRating>4.5</pressRating>"
               "<pressReviewCount>20</pressReviewCount><userRating>4.3</userRating>"
               "<userRatingCount>31000</userRatingCount></statistics>"
               "<trailer href=\"http://video.allocine.example/t.mp4\"/></movie>";
    } else if (path.startsWith("/p/")) {
        // The buffer writes straight into the body, so its size is right when the header is put
        // together.
        QBuffer png(&body);
        png.open(QIODevice::WriteOnly);
        poster(QStringLiteral("La Haine"), 210).toImage().save(&png, "PNG");
        type = "image/png";
    } else {
        // Also the answer to an empty path, which is what a malformed request line yields.
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // The length counts bytes, not characters, which matters for the accented UTF-8 text.
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void writeAllocineDetails(QMainWindow* window, const QString& folder, QStringList* written)
{
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    FormTabMovies* tab = window->findChild<FormTabMovies*>();
    if (!tabs || !tab)
        return;
    // Lives only as long as this function, so the tab must have its former settings back before
    // the return.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        QLOG_WARN() << "No loopback port for the Allocine screenshot";
        return;
    }
    // No port was asked for, so the system chose a free one, which is read back here.
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, base] {
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, base] {
                // The request line may arrive in pieces; nothing is answered until it is whole.
                if (!socket->canReadLine())
                    return;
                // For "GET /ac/search?q=x HTTP/1.1" the second part, "/ac/search?q=x", is the
                // path. With no second part, value gives an empty array instead of failing.
                const QList<QByteArray> request = socket->readLine().split(' ');
                socket->write(allocineAnswer(request.value(1), base));
                // Closes only after the queued answer has been sent.
                socket->disconnectFromHost();
            });
        }
    });
    MovieServiceSettings settings = MovieServiceSettings::fromConfiguration();
    // Kept for the last line of the function; no return lies between the change and the restoring.
    const MovieServiceSettings saved = settings;
    settings.allocineBaseUrl = QString::fromLatin1(base) + QStringLiteral("/ac");
    settings.allocinePartnerCode = QStringLiteral("screenshot");
    tab->applySettings(settings);
    Ui_FormTabMovies* ui = tab->form();
    tabs->setCurrentWidget(tab);
    ui->comboBoxSearchEngine->setCurrentIndex(1);
    ui->lineEditSearch->setText(QStringLiteral("haine"));
    tab->searchMovieInfos(QStringLiteral("haine"));
    // The first scene supplied four results, so a count of two is not met by its leftovers.
    waitFor([ui] { return ui->groupBoxSearch->isEnabled() && ui->tableWidgetSearchResults->rowCount() == 2; },
            10000);
    // The wait may have run out, so the count is tested again before row 0 is used.
    if (ui->tableWidgetSearchResults->rowCount() == 2) {
        tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
        waitFor(
                [ui] {
                    return !ui->stackedWidgetMovies->isSliding() && ui->pushButtonWatchTrailer->isEnabled();
                },
                10000);
        // The poster comes after the details.
        waitFor([] { return false; }, 700);
        QCoreApplication::processEvents();
        save(window, folder + QStringLiteral("/page-movies-allocine-details.png"), written);
    } else {
        QLOG_WARN() << "The Allocine screenshot found no results";
    }
    ui->stackedWidgetMovies->setCurrentIndex(0);
    ui->comboBoxSearchEngine->setCurrentIndex(0);
    tab->applySettings(saved);
}

void writePictureWall(QMainWindow* window, const QString& folder, QStringList* written)
{
    // Declared before the wall, so the folder and its files are removed only after the wall is
    // destroyed.
    QTemporaryDir pictures;
    if (!pictures.isValid())
        return;
    for (int i = 0; i < 14; ++i) {
        // Every third picture is upright, numbers 0, 3, 6, 9 and 12, so the wall has to arrange
        // mixed shapes.
        QImage image(i % 3 == 0 ? QSize(480, 640) : QSize(640, 420), QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, image.width(), image.height());
        // The remainder keeps the hue in range: picture 8 gives 376, which becomes 16, and its
        // second colour 496, which becomes 136.
        g.setColorAt(0, QColor::fromHsv((i * 47) % 360, 200, 240));
        g.setColorAt(1, QColor::fromHsv((i * 47 + 120) % 360, 220, 90));
        p.fillRect(image.rect(), g);
        p.setBrush(QColor(255, 255, 255, 120));
        p.setPen(Qt::NoPen);
        p.drawEllipse(image.rect().center(), image.width() / 4, image.width() / 4);
        p.end();
        image.save(pictures.path() + QStringLiteral("/picture%1.jpg").arg(i), "JPG");
    }
    CPictureWallMainWindow wall(window);
    // Makes the wall a window of its own although it has a parent.
    wall.setWindowFlags(Qt::Window);
    wall.resize(1100, 700);
    wall.show();
    CMainPictureWallArea* area = wall.m_pMainPictureWallArea;
    bool filled = false;
    // Connected before loading starts, so the signal is not missed even if it comes during the
    // call.
    QObject::connect(area, &CMainPictureWallArea::wallFilled, [&filled] { filled = true; });
    wall.m_pCurrentOpenDirectoryPathLabel->setText(pictures.path());
    area->loadImagesFromDirectoryRecursivelySlot(pictures.path());
    // After 20 seconds the wall is saved with whatever it shows by then.
    waitFor([&filled] { return filled; }, 20000);
    QCoreApplication::processEvents();
    save(&wall, folder + QStringLiteral("/dialog-picture-wall.png"), written);
}

}  // namespace

namespace MoviesScreenshots {

// The list must not be null. The first two scenes share the tab and its result table, so they
// cannot overlap.
void write(QMainWindow* window, const QString& folder, QStringList* written)
{
    writeMoviesTab(window, folder, written);
    writeAllocineDetails(window, folder, written);
    writePictureWall(window, folder, written);
}

}  // namespace MoviesScreenshots
