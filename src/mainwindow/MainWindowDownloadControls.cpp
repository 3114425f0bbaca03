// The downloads panel's controls in the window: pause, timed pause,
// bandwidth limit and decoder priority (DownloadControls), forwarded from
// the slots the shell, tray and scheduler call.
#include "mainwindow/MainWindow.h"

#include "app/AppConfiguration.h"
#include "downloads/DownloadControlsEngine.h"
#include "downloads/ui/DownloadControls.h"
#include "downloads/ui/FreeSpaceStatus.h"
#include "ui_MainWindow.h"

void MainWindow::setUpDownloadControls()
{
    if (!controlsEngine)
        controlsEngine = options.controlsEngine;
    if (!controlsEngine) {
        ownControlsEngine.reset(new ManagerControlsEngine());
        controlsEngine = ownControlsEngine.get();
    }
    DownloadControlsWidgets widgets;
    widgets.pausePlay = ui->pushButtonPausePlay;
    widgets.differedPause = ui->pushButtonDifferedPause;
    widgets.bandwidthSlider = ui->verticalSliderBandwidth;
    widgets.manualLimit = ui->lineEditManualLimitBandwidth;
    widgets.priorityHigh = ui->radioButtonDecodingPriorityHigh;
    widgets.priorityNormal = ui->radioButtonDecodingPriorityNormal;
    widgets.priorityLow = ui->radioButtonDecodingPriorityLow;
    widgets.focusAfterLimit = ui->tableWidgetDownloadInfos;
    downloadControls = new DownloadControls(
            widgets, *controlsEngine, &timerPaused, [this]() { return maxDownloadSpeed; }, options.clock,
            this);
    connect(downloadControls, &DownloadControls::signalPausedChanged, this, [this](bool paused) {
        connectionsPaused = paused;
        updateTrayConnectionEntries();
    });

    // The free-space guard: once now, then on its timer.
    freeSpaceStatus = new FreeSpaceStatus(
            ui->statusBar, *controlsEngine,
            []() {
                QStringList paths;
                for (const QFileInfo& drive : AppConfiguration::getInstance()->getDriveList())
                    paths << drive.absoluteFilePath();
                return paths;
            },
            &AppConfiguration::getDiskSpace, [this]() { return connectionsPaused; },
            [this]() { slotPausePlayThreads(); }, this, this);
    connect(&timerRefreshDrivesFreeSpace, &QTimer::timeout, this,
            &MainWindow::slotRefreshDrivesFreeSpaceTick);
    slotRefreshDrivesFreeSpaceTick();
}

void MainWindow::slotRefreshDrivesFreeSpaceTick()
{
    freeSpaceStatus->slotRefreshDrivesFreeSpaceTick();
}

void MainWindow::applyDecodingPriority()
{
    downloadControls->restoreDecodingPriority(AppConfiguration::getInstance()->getDecodingPriority());
}

void MainWindow::slotPausePlayThreads()
{
    downloadControls->slotPausePlayThreads();
}

void MainWindow::slotManualLimitBandwidthEditingFinished()
{
    downloadControls->slotManualLimitBandwidthEditingFinished();
}

void MainWindow::slotLimitBandwidthValueChanged(int position)
{
    downloadControls->slotLimitBandwidthValueChanged(position);
}

void MainWindow::slotDecodersPriorityStateChanged(bool checked)
{
    downloadControls->slotDecodersPriorityStateChanged(checked);
}

void MainWindow::slotPausedTick()
{
    downloadControls->slotPausedTick();
}
