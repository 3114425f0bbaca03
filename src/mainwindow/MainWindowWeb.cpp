// The web browser page: its panel built on the form's widgets, in-page
// searches sent to the search and movies tabs, NZBs from pages to intake,
// and the one place where the user may accept a certificate.
#include <QDir>
#include <QWebSettings>

#include "app/AppConfiguration.h"
#include "downloads/ui/NzbIntake.h"
#include "mainwindow/MainWindow.h"
#include "search/NetworkAccessManager.h"
#include "ui_MainWindow.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/ui/WebBrowserPanel.h"

// Wires the browser panel from the inside out: the network manager and the hooks come first
// because the panel's constructor takes both, and the start tabs open last. The hooks and the
// certificate prompt capture this window, so they must not be called once it is gone.
void MainWindow::setUpWebBrowser()
{
    browserNetworkAccessManager = new NetworkAccessManager(this);
    // The asking object is ignored. Host and details go in through one arg call, which fills both
    // %1 places and leaves any percent sequence inside the details untouched.
    browserNetworkAccessManager->setCertificatePrompt([this](QObject*, const QString& host,
                                                             const QString& details) {
        return MessageBoxSeam::question(
                this, tr("Gravelwick+"),
                tr("The identity of %1 could not be verified:\n\n%2\n\nDo you accept this certificate "
                   "for %1 until Gravelwick+ closes?")
                        .arg(host, details));
    });
    WebBrowserPanel::Hooks hooks;
    hooks.nzbSearch = [this](const QString& text) { webBrowserNzbInternalSearch(text); };
    hooks.movieSearch = [this](const QString& text) { webBrowserMovieInfosSearch(text); };
    hooks.intake = [this](const QString& path, bool front, const QString& title, const QString& destination,
                          bool silent) {
        nzbIntake->addFetchedFile(path, front, title, destination, silent);
    };
    WebBrowserPanel::applyWebSettings();
    const QString cache = AppConfiguration::getInstance()->getCacheFolder();
    // An icon path is set only if a cache folder is configured and exists or could be created.
    if (!cache.isEmpty() && QDir().mkpath(cache))
        QWebSettings::setIconDatabasePath(cache);
    // The hooks are moved from here and must not be used below.
    webBrowserPanel = new WebBrowserPanel(this, ui->tabWebBrowser, ui->tabWidget, browserNetworkAccessManager,
                                          std::move(hooks));
    ui->labelWebDownloading->hide();
    ui->progressBarWebDownload->hide();
    ui->labelLoadStartedInfo->hide();
    ui->progressBarWebDownload->setValue(0);
    // Comes after the progress widgets are hidden and zeroed, so those lines cannot hide what a
    // starting page shows.
    webBrowserPanel->openStartTabs();
}

void MainWindow::webBrowserNzbInternalSearch(QString text)
{
    searchNzbFor(text);
}
