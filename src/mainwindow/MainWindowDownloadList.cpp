// The window and the downloads panel: the list made and restored at
// construction, and the panel's slots, each forwarded in one line.
#include "mainwindow/MainWindow.h"

#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/DownloadsPanel.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "ui_MainWindow.h"

void MainWindow::setUpDownloadList()
{
    downloadsPanel = new DownloadsPanel(this, ui->gridLayout_4, ui->tableWidgetServerThreads, this);
    downloadsPanel->insertPostProcessRow();
    restoreDownloadList();
}

void MainWindow::restoreDownloadList()
{
    downloadsPanel->restoreDownloadList(NzbConfiguration::getInstance()->getQueuedNzbs(),
                                        DownloadNzbManager::getInstance());
}

DownloadListTreeWidget* MainWindow::getDownloadList() const
{
    return downloadsPanel ? downloadsPanel->list() : nullptr;
}

void MainWindow::addNzbToDownloadList(NzbFiles* nzb)
{
    downloadsPanel->addNzbToDownloadList(nzb);
}

void MainWindow::storeDownloadListColumns()
{
    if (downloadsPanel)
        downloadsPanel->storeColumnPositions();
}
