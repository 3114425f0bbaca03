// The settings dialog from the tool bar, and what its OK changes in the
// running program. No connection is restarted by it.
#include <QCoreApplication>

#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "dialogs/ui/NzbAssociationPrompt.h"
#include "downloads/ui/DownloadListRows.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "servers/ui/DialogImportExportServers.h"
#include "ui_MainWindow.h"
#include "update/InternetWatch.h"

void MainWindow::runSettingsDialog()
{
    DialogSettings dialog(this);
    dialog.setWindowFlags(Qt::Sheet);
    // The servers import and export and the .nzb association belong to
    // their panels; the mail test is the dialog's own.
    connect(&dialog, &DialogSettings::signalImportServers, this, [this, &dialog]() {
        // Lives until its import is over: an old file's passwords are
        // converted without holding the window.
        auto* servers = new DialogImportExportServers(&dialog);
        connect(servers, &DialogImportExportServers::signalServersImported, this,
                [this](const QList<NntpServer*>& chosen, quint16 flags) {
                    slotAddNewServerFromImport(chosen, flags);
                });
        connect(servers, &DialogImportExportServers::signalImportEnded, servers, &QObject::deleteLater);
        servers->importServers(0);
    });
    connect(&dialog, &DialogSettings::signalExportServers, this, [&dialog]() {
        DialogImportExportServers servers(&dialog);
        servers.exportServers(ServersConfiguration::getInstance()->getServers());
    });
    connect(&dialog, &DialogSettings::signalOpenNzbWithGravelwick, this, [this]() {
        NzbAssociationPrompt::registerWithConfirmation(this, *nzbAssociation,
                                                       QCoreApplication::applicationFilePath());
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    applySettings();
}

void MainWindow::applySettings()
{
    AppConfiguration* config = AppConfiguration::getInstance();

    applyWatchedFolderSettings();

    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    // The rows' extraction icons follow the switches.
    DownloadListRows::refreshUncompressIcons(manager->getNzbList(), config->getAutoUnrar(),
                                             config->getAutoUnsplit());
    manager->cacheFolder = config->getCache();
    manager->downloadFolder = config->getDownload();
    manager->destinationFolder = config->getDestination();
    manager->autoUnrar = config->getAutoUnrar();
    manager->autoUnsplit = config->getAutoUnsplit();
    manager->autoPar2 = config->getAutoPar2();

    if (!config->getAutoDetectBandwidthLimit()) {
        maxDownloadSpeed = quint64(config->getAutoSpeedLimit()) * 1024;
        ui->verticalSliderBandwidth->setEnabled(true);
    }

    manager->socketTimeout = socketTimeoutMs(config->getSocketTimeout());

    updateDestinationMenus();
    ui->pushButtonSearchDownloadNzbDestination->setEnabled(config->getDestinationEnabled());

    internetWatch->setEnabled(config->getSoundTestInternetConnection());
}
