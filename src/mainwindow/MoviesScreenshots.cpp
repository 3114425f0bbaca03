#include "mainwindow/MoviesScreenshots.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "QsLog/QsLog.h"
#include "movies/ui/CMainPictureWallArea.h"
#include "movies/ui/CPictureWallMainWindow.h"
#include "movies/ui/FormTabMovies.h"
#include "ui_FormTabMovies.h"

namespace {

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

void waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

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
    for (quint32 s = 1; s <= 5; ++s)
        for (quint32 e = 1; e <= (s == 3 ? 0u : 5u); ++e)
            wire->episodes.append({s, e, titles.at(int(e - 1))});
    tab->imdb.clearResults();
    tab->imdb.results << wire << sample(QStringLiteral("Wire in the Blood"), 2002, {"Robson Green"})
                      << sample(QStringLiteral("Live Wire"), 1992, {"Pierce Brosnan", "Ron Silver"})
                      << sample(QStringLiteral("High Wire"), 2009, {"Philippe Petit"});
    // The tab's own result code fills the rows; the posters, which a
    // service would send, are drawn here.
    tab->slotImdbApiResults(true);
    for (int row = 0; row < ui->tableWidgetSearchResults->rowCount(); ++row) {
        ui->tableWidgetSearchResults->setRowHeight(row, 105);
        if (auto* label = qobject_cast<QLabel*>(ui->tableWidgetSearchResults->cellWidget(row, 0)))
            label->setPixmap(poster(tab->imdb.results.at(row)->title, row * 70).scaledToHeight(100));
    }
    QCoreApplication::processEvents();
    save(window, folder + QStringLiteral("/page-movies-results.png"), written);

    ui->stackedWidgetMovies->setSpeed(1);
    tab->slotTableSearchItemClicked(ui->tableWidgetSearchResults->item(0, 1));
    waitFor([ui] { return !ui->stackedWidgetMovies->isSliding(); }, 3000);
    ui->labelPoster->setPixmap(poster(wire->title, 0).scaledToHeight(ui->labelPoster->height()));
    ui->comboBoxSeason->setCurrentIndex(1);
    QCoreApplication::processEvents();
    save(window, folder + QStringLiteral("/page-movies-series-details.png"), written);
    ui->stackedWidgetMovies->setCurrentIndex(0);
}

void writePictureWall(QMainWindow* window, const QString& folder, QStringList* written)
{
    QTemporaryDir pictures;
    if (!pictures.isValid())
        return;
    for (int i = 0; i < 14; ++i) {
        QImage image(i % 3 == 0 ? QSize(480, 640) : QSize(640, 420), QImage::Format_RGB32);
        QPainter p(&image);
        QLinearGradient g(0, 0, image.width(), image.height());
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
    wall.setWindowFlags(Qt::Window);
    wall.resize(1100, 700);
    wall.show();
    CMainPictureWallArea* area = wall.m_pMainPictureWallArea;
    bool filled = false;
    QObject::connect(area, &CMainPictureWallArea::wallFilled, [&filled] { filled = true; });
    wall.m_pCurrentOpenDirectoryPathLabel->setText(pictures.path());
    area->loadImagesFromDirectoryRecursivelySlot(pictures.path());
    waitFor([&filled] { return filled; }, 20000);
    QCoreApplication::processEvents();
    save(&wall, folder + QStringLiteral("/dialog-picture-wall.png"), written);
}

}  // namespace

namespace MoviesScreenshots {

void write(QMainWindow* window, const QString& folder, QStringList* written)
{
    writeMoviesTab(window, folder, written);
    writePictureWall(window, folder, written);
}

}  // namespace MoviesScreenshots
