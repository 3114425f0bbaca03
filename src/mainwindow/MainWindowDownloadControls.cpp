// The downloads panel's controls in the window: pause, timed pause,
// bandwidth limit and decoder priority (DownloadControls), the free-space
// guard, and NZB intake with its roads; each slot forwards.
#include "mainwindow/MainWindow.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/DownloadControlsEngine.h"
#include "downloads/ui/DownloadControls.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/FreeSpaceStatus.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "servers/ui/ServersPanel.h"
#include "ui_MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

// Builds the panel's three helpers, DownloadControls, FreeSpaceStatus and NzbIntake, and gives
// them callbacks into the window. The engine pointer is settled first because the first two
// helpers take it by reference. DownloadControls reports pauses through a signal that sets
// connectionsPaused, which the free-space guard reads back. The guard's timer slows down while
// nothing moves and speeds up again when labels change. The slots use the helpers without a null
// test, so this must have run before any of them is called.
void MainWindow::setUpDownloadControls()
{
    // An engine already set on the window wins, then the one from the options; failing both, the
    // window makes its own.
    if (!controlsEngine)
        controlsEngine = options.controlsEngine;
    if (!controlsEngine) {
        // The smart pointer keeps ownership; controlsEngine only borrows, whichever source it came
        // from.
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
    // The limit goes in as a callable, so a later change of maxDownloadSpeed is seen without
    // rebuilding the controls.
    downloadControls = new DownloadControls(
            widgets, *controlsEngine, &timerPaused, [this]() { return maxDownloadSpeed; }, options.clock,
            this);
    connect(downloadControls, &DownloadControls::signalPausedChanged, this, [this](bool paused) {
        // The window keeps its own copy of the pause state because the free-space guard reads it
        // through a lambda. It must be updated before the tray entries are refreshed.
        connectionsPaused = paused;
        updateTrayConnectionEntries();
    });

    // The free-space guard: once now, then on its timer.
    freeSpaceStatus = new FreeSpaceStatus(
            ui->statusBar, *controlsEngine,
            []() {
                // The drive list is read from the configuration at each call, so the guard is not
                // tied to the drives known at construction.
                QStringList paths;
                for (const QFileInfo& drive : AppConfiguration::getInstance()->getDriveList())
                    paths << drive.absoluteFilePath();
                return paths;
            },
            &AppConfiguration::getDiskSpace, [this]() { return connectionsPaused; },
            [this]() { slotPausePlayThreads(); }, this, this);
    connect(&timerRefreshDrivesFreeSpace, &QTimer::timeout, this,
            &MainWindow::slotRefreshDrivesFreeSpaceTick);
    // The labels move with answers that come after their tick.
    connect(freeSpaceStatus, &FreeSpaceStatus::signalLabelsChanged, this,
            [this]() { wakeFreeSpaceLabels(); });
    connect(DownloadNzbManager::getInstance(), &DownloadNzbManager::signalNoSpace, this,
            [this](NzbFiles* nzb, const QString&, const QString& text) {
                // The signal may come without an NZB; the guard then gets a null row and still
                // receives the text.
                freeSpaceStatus->noSpace(nzb ? DownloadListRows::rowOf(nzb) : nullptr, text);
            });
    // Must come after freeSpaceStatus is built, as the tick uses it at once. This call also picks
    // the timer's first pace.
    slotRefreshDrivesFreeSpaceTick();

    NzbIntake::Hooks hooks;
    hooks.window = this;
    hooks.bringToFront = [this]() { bringToFront(); };
    hooks.addRows = [this](NzbFiles* nzb) { addNzbToDownloadList(nzb); };
    hooks.updateDestinationMenus = [this]() { updateDestinationMenus(); };
    hooks.showDownloadsPage = [this]() { ui->tabWidget->setCurrentIndex(0); };
    hooks.runDialog = options.runNzbDialog;
    // The hooks are filled in before this point because the intake receives them at construction.
    nzbIntake.reset(new NzbIntake(hooks));
}

// Refreshes the labels, then chooses the timer's next interval from the result. Unchanged labels
// at speed 0 give the idle interval; changed labels at speed 0, or unchanged labels at any other
// speed, give the usual one.
void MainWindow::slotRefreshDrivesFreeSpaceTick()
{
    const bool changed = freeSpaceStatus->slotRefreshDrivesFreeSpaceTick();
    // While no data flows and the labels stay as they were, once a minute
    // is enough; bytes arriving bring the usual pace back.
    const bool quiet = !changed && controlsEngine->totalSpeed() == 0;
    const int ms = quiet ? options.refreshDrivesFreeSpaceIdleMs : options.refreshDrivesFreeSpaceMs;
    // Comparing first leaves a running timer alone when the pace stays the same; in Qt, setting
    // the interval of an active timer restarts its countdown.
    if (timerRefreshDrivesFreeSpace.interval() != ms)
        setTickInterval(timerRefreshDrivesFreeSpace, ms);
}

void MainWindow::wakeFreeSpaceLabels()
{
    // A stopped timer (closing) stays stopped: setInterval starts nothing.
    if (timerRefreshDrivesFreeSpace.interval() != options.refreshDrivesFreeSpaceMs)
        setTickInterval(timerRefreshDrivesFreeSpace, options.refreshDrivesFreeSpaceMs);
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

void MainWindow::addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                            const QString& destination, bool silent)
{
    nzbIntake->addNzbFile(nzbPath, bringWindowToFront, nzbTitle, destination, silent);
}

// A cancelled dialog gives an empty list, so neither the stored folder nor the queue is touched.
void MainWindow::openNzbFiles()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const QStringList files = MessageBoxSeam::getOpenFileNames(this, tr("Open one or several NZB"),
                                                               config->getLastOpenNzbPath(),
                                                               tr("Nzb files (*.nzb);;Any files (*.*)"));
    // The next choice starts where this one found its files.
    if (!files.isEmpty()) {
        // The first file is enough to find the folder, as one dialog selects its files from a
        // single folder.
        config->setLastOpenNzbPath(QFileInfo(files.first()).absolutePath());
        // The save runs apart from the loop below: a failed save is logged and the chosen files
        // are still added.
        config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
            if (!saved) {
                QLOG_ERROR() << "Could not save the configuration:" << error;
            }
        });
    }
    // The title drops only the last suffix, so "show.part1.nzb" becomes "show.part1". The empty
    // string means that no destination is given here.
    for (const QString& file : files)
        addNzbFile(file, true, QFileInfo(file).completeBaseName(), QString(), false);
}

// Takes the same road as a watched file, but with an empty folder and no callback for the outcome.
void MainWindow::slotHistoryNzbFileToDownload(QString nzbPath)
{
    nzbIntake->addHandedOverFile(nzbPath, true, QString(), false);
}

void MainWindow::slotWatchedFolderNewNzbFile(QString nzbPath, QString destination)
{
    // A destination of spaces alone counts as none and gives the configured folder. Trimming
    // serves this test only; any other value is passed on as it came.
    const QString folder = destination.trimmed().isEmpty()
                                   ? AppConfiguration::getInstance()->getDestinationFolder()
                                   : destination;
    // Taken in or refused, the watched folder may hand over its next file;
    // the window goes on while this one is read.
    nzbIntake->addHandedOverFile(nzbPath, false, folder, true,
                                 [this](NzbIntake::Outcome) { watchedFolderFileTaken(); });
}

// Every drag is welcome; a drop without files is then ignored.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

// The URLs are handed over before the drop is accepted. Without mime data or URLs the function
// returns early, and the intake is not called.
void MainWindow::dropEvent(QDropEvent* event)
{
    if (!event->mimeData() || !event->mimeData()->hasUrls())
        return;
    nzbIntake->addDroppedUrls(event->mimeData()->urls());
    event->acceptProposedAction();
}
