// The movies tab and the picture wall.
#include "mainwindow/MainWindow.h"

#include <QUrl>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "movies/MoviesNetwork.h"
#include "movies/ui/CPictureWallMainWindow.h"
#include "movies/ui/FormTabMovies.h"
#include "ui_MainWindow.h"
#include "web/ui/WebBrowserPanel.h"

FormTabMovies* MainWindow::getMoviesTab() const
{
    return moviesTab;
}

CPictureWallMainWindow* MainWindow::getPictureWallWindow() const
{
    return pictureWallWindow;
}

void MainWindow::setUpMoviesTab()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    ui->actionMoviesInfos->setEnabled(!config->getMoviesInfosTabEnabled());
    if (config->getMoviesInfosTabEnabled())
        openMoviesTab();
    connect(ui->tabWidget, &QTabWidget::tabCloseRequested, this, &MainWindow::slotTabMainCloseRequested);
    connect(ui->actionImage_Viewer, &QAction::triggered, this, &MainWindow::slotImageViewer);
}

void MainWindow::openMoviesTab()
{
    moviesTab = new FormTabMovies(ui->tabWidget);
    connect(moviesTab, &FormTabMovies::signalOpenUrl, this, &MainWindow::webBrowserOpenMovieWebPage);
    ui->tabWidget->addTab(moviesTab, QIcon(QStringLiteral(":/images/Movies.png")), tr("Movies Infos"));
    ui->actionMoviesInfos->setEnabled(false);
}

void MainWindow::slotMoviesInfos()
{
    if (moviesTab)
        return;  // the command runs once while the tab is open
    AppConfiguration::getInstance()->setMoviesInfosTabEnabled(true);
    openMoviesTab();
    ui->tabWidget->setCurrentWidget(moviesTab);
}

void MainWindow::webBrowserMovieInfosSearch(QString text)
{
    if (!moviesTab)
        openMoviesTab();
    moviesTab->searchMovieInfos(text.trimmed());
    ui->tabWidget->setCurrentWidget(moviesTab);
}

void MainWindow::webBrowserOpenMovieWebPage(QString url)
{
    // A movie's page opens in a browser tab of its own; nothing else a
    // service names is opened.
    if (!MoviesNetwork::isWebAddress(url)) {
        QLOG_WARN() << "Movie page not opened, not an http or https address:" << url;
        return;
    }
    if (webBrowserPanel)
        webBrowserPanel->webBrowserOpenUrlInNewTab(url.trimmed());
}

void MainWindow::slotTabMainCloseRequested(int index)
{
    QWidget* page = ui->tabWidget->widget(index);
    if (!page || page != moviesTab)
        return;  // only the movies tab closes
    ui->tabWidget->removeTab(index);
    disconnect(moviesTab, &FormTabMovies::signalOpenUrl, this, &MainWindow::webBrowserOpenMovieWebPage);
    delete moviesTab;
    ui->actionMoviesInfos->setEnabled(true);
    AppConfiguration::getInstance()->setMoviesInfosTabEnabled(false);
}

void MainWindow::slotImageViewer()
{
    if (pictureWallWindow && pictureWallWindow->isVisible())
        return;
    // A closed window is only hidden: a new one starts with an empty wall.
    delete pictureWallWindow;
    pictureWallWindow = new CPictureWallMainWindow(this);
    pictureWallWindow->setWindowFlags(Qt::Window);
    pictureWallWindow->showMaximized();
}
