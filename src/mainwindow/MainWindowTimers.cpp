// The shell's ticks: the weekly schedule, the end-of-downloads action, the
// keep-awake hold, the internet watch and its alarm, the version check and
// the update download.
#include "mainwindow/MainWindow.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressDialog>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/ShellHosts.h"
#include "platform/Power.h"
#include "platform/SoundPlayer.h"
#include "ui_MainWindow.h"
#include "uicommon/MessageBoxSeam.h"
#include "update/ThreadGravelwickUpdate.h"
#include "update/UpdateTexts.h"
#include "update/UpdateVersion.h"
#include "update/VersionCheck.h"

// ---- Scheduler

void MainWindow::setUpScheduler()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    schedulerTick.reset(new SchedulerTick(*shellHosts, config->getSchedulingBlocks(),
                                          *config->getSchedulingMutex(), options.clock));
    if (config->getSchedulingEnabled()) {
        ui->actionScheduler->setIcon(QIcon(QStringLiteral(":/images/scheduled_task.png")));
        ui->actionScheduler->setToolTip(tr("Scheduler (Enabled)"));
        // The state the schedule puts in force now, then a tick every 10 s.
        schedulerTick->switchOn(SchedulerTick::SwitchOn::AtStart);
        timerScheduling.start();
    } else {
        ui->actionScheduler->setIcon(QIcon(QStringLiteral(":/images/scheduled_task_disabled.png")));
        ui->actionScheduler->setToolTip(tr("Scheduler (Disabled)"));
    }
}

void MainWindow::slotScheduling()
{
    schedulerTick->tick();
}

void MainWindow::applySpeedLimit(quint64 kibPerSecond)
{
    ui->lineEditManualLimitBandwidth->setText(QString::number(kibPerSecond));
    slotManualLimitBandwidthEditingFinished();
}

// ---- End of downloads and keep-awake

void MainWindow::slotShutdownTick()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    endOfDownloads->tick(config->getShutdownType(), config->getShutdownDateTime());
}

void MainWindow::slotTimedElapsedPreventComputerSuspend()
{
    // The computer stays awake while an NZB of the list is unfinished; the
    // hold is let go on the tick that finds them all done.
    if (EndOfDownloads::downloadsBusy(shellHosts->nzbMarks())) {
        // Asked without waiting; a tick while the answer is on its way asks
        // nothing more.
        if (!power->sleepInhibited() && !power->sleepInhibitPending()) {
            const QPointer<MainWindow> window(this);
            power->inhibitSleep(tr("Downloads are running"), [window](bool ok, const QString& error) {
                if (!window)
                    return;
                if (ok) {
                    window->keepAwakeWarned = false;
                } else if (!window->keepAwakeWarned && window->keepAwakeActive) {
                    // Tried again every tick: without a system bus the same
                    // failure would fill the log.
                    QLOG_WARN() << "Could not keep the computer awake:" << error;
                    window->keepAwakeWarned = true;
                }
            });
        }
        keepAwakeActive = true;
    } else if (keepAwakeActive) {
        power->releaseSleepInhibitor();
        keepAwakeActive = false;
    }
}

bool MainWindow::saveEverything()
{
    // The close path's steps, so an unattended power-off loses nothing a
    // user's quit would have kept.
    return stopAndSave();
}

bool MainWindow::ShellHosts::connectionsPaused() const
{
    return window.connectionsPaused;
}

void MainWindow::ShellHosts::pausePlayThreads()
{
    window.slotPausePlayThreads();
}

void MainWindow::ShellHosts::applySpeedLimit(quint64 kibPerSecond)
{
    window.applySpeedLimit(kibPerSecond);
}

void MainWindow::ShellHosts::exitBySchedule()
{
    window.closeRequestedBySchedule = true;
    window.close();
}

QVector<NzbMarks> MainWindow::ShellHosts::nzbMarks()
{
    QVector<NzbMarks> marks;
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    const int count = manager->getNzbCount();
    for (int i = 0; i < count; ++i) {
        // Null when the list shrank meanwhile.
        if (NzbFiles* nzb = manager->getNzb(i)) {
            NzbMarks m;
            m.deleted = nzb->deleted;
            m.cleaned = nzb->cleaned;
            marks.append(m);
        }
    }
    // An NZB that ended well and was taken out of the list has ended all the
    // same: without it, a list emptied that way would never count as done.
    // Only those since the action was chosen: a list already empty then has
    // nothing to wait for yet.
    if (window.nzbEndOfDownload) {
        NzbMarks ended;
        ended.cleaned = true;
        const int since = window.nzbEndOfDownload->takenOutCount() - window.takenOutBeforeShutdownChoice;
        for (int i = since; i > 0; --i)
            marks.append(ended);
    }
    return marks;
}

void MainWindow::ShellHosts::stopShutdownTimer()
{
    window.timerShutdown.stop();
}

void MainWindow::ShellHosts::setCloseRequestedBySchedule()
{
    window.closeRequestedBySchedule = true;
}

void MainWindow::ShellHosts::closeWindow()
{
    window.close();
}

bool MainWindow::ShellHosts::saveEverything()
{
    return window.saveEverything();
}

void MainWindow::ShellHosts::showCritical(const QString& text)
{
    MessageBoxSeam::critical(&window, QObject::tr("Gravelwick+"), text);
}

bool MainWindow::ShellHosts::mailsSending()
{
    return window.nzbEndMailsSending > 0;
}

// ---- Sounds and the internet watch

void MainWindow::playSound(const QString& path, bool looped)
{
    soundEngine->play(path, looped);
    if (looped)
        ui->actionStopAlarm->setEnabled(true);
}

void MainWindow::slotActionStopAlarm()
{
    soundEngine->stopAll();
    ui->actionStopAlarm->setEnabled(false);
}

// ---- Version check and update

void MainWindow::setUpVersionCheck()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    versionNetworkAccessManager = new QNetworkAccessManager(this);
    versionCheck = new VersionCheck(this);
    versionCheck->setNetworkAccessManager(versionNetworkAccessManager);
    versionCheck->setServerHost(config->getUpdateServerHost());
    versionCheck->setStateFile(config->getLayoutFilePath());
    if (options.clock)
        versionCheck->setClock(options.clock);
    connect(versionCheck, &VersionCheck::signalVersionChecked, this,
            [this](VersionCheck::Result result, const QString& version) {
                checkVersionFinished(int(result), version);
            });
    // Sent at most once a day, and only when a server is configured.
    versionCheck->startIfDue();
}

void MainWindow::checkVersionFinished(int result, const QString& version)
{
    if (VersionCheck::Result(result) == VersionCheck::Result::NotNewer ||
        VersionCheck::Result(result) == VersionCheck::Result::NotAVersion) {
        availableVersion.clear();
        return;
    }
    if (VersionCheck::Result(result) != VersionCheck::Result::Newer)
        return;
    // Digits and dots only, checked by the version check before it got here.
    availableVersion = version;
    ui->actionUpdate->setToolTip(UpdateTexts::updateToolTip(version));
    ui->mainToolBar->addAction(ui->actionUpdate);
    ui->menu_Help->addSeparator();
    ui->menu_Help->addAction(ui->actionUpdate);
    if (AppConfiguration::getInstance()->getAutoNotificationsEnabled() &&
        MessageBoxSeam::question(this, UpdateTexts::title(), UpdateTexts::offer(version)))
        slotActionUpdate();
}

void MainWindow::checkWhatsNew()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    // A store that never read its file knows no shown version, and saving
    // it would replace the user's file with defaults.
    if (!config->isLoaded() || !UpdateVersion::isWhatsNewDue(config->getWhatsNewVersion()))
        return;
    config->setWhatsNewVersion(UpdateVersion::runningVersion());
    config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
        if (!saved) {
            QLOG_ERROR() << "Could not save the configuration:" << error;
        }
    });
    showWhatsNew();
}

void MainWindow::slotActionUpdate()
{
    const QString name = UpdateVersion::archiveFileName(availableVersion);
    if (name.isEmpty() || updateDownloader)
        return;  // nothing announced, or a download already runs
    if (!connectionsPaused)
        slotPausePlayThreads();
    const QString folder =
            MessageBoxSeam::getExistingDirectory(this, UpdateTexts::chooseFolderTitle(name), QString());
    if (folder.trimmed().isEmpty()) {
        MessageBoxSeam::critical(this, UpdateTexts::title(), UpdateTexts::canceled());
        return;
    }
    AppConfiguration* config = AppConfiguration::getInstance();
    updateDownloader = new ThreadGravelwickUpdate(this);
    updateDownloader->setUrl(
            UpdateVersion::archiveUrl(UpdateVersion::serverBase(config->getUpdateServerHost()), name)
                    .toString());
    updateDownloader->setFileName(name);
    updateDownloader->setDestinationFolder(folder);

    updateProgressDialog = new QProgressDialog(UpdateTexts::progressLabel(availableVersion),
                                               UpdateTexts::abortButton(), 0, 100, this);
    updateProgressDialog->setWindowModality(Qt::WindowModal);
    updateProgressDialog->setValue(0);

    connect(updateDownloader, &ThreadGravelwickUpdate::signalUpdateDownloadProgress, updateProgressDialog,
            &QProgressDialog::setValue);
    connect(updateDownloader, &ThreadGravelwickUpdate::signalFailedToDownload, this,
            &MainWindow::slotUpdateFailed);
    connect(updateDownloader, &ThreadGravelwickUpdate::signalUpdateCompleted, this,
            &MainWindow::slotUpdateCompleted);
    connect(updateProgressDialog, &QProgressDialog::canceled, this, &MainWindow::slotUpdateCanceled);
    updateProgressDialog->show();
    updateDownloader->startDownload();
}

namespace {

void endUpdate(QObject* window, QPointer<ThreadGravelwickUpdate>& downloader,
               QPointer<QProgressDialog>& dialog)
{
    if (downloader)
        downloader->disconnect(window);
    if (dialog) {
        dialog->disconnect(window);
        if (downloader)
            downloader->disconnect(dialog);
    }
}

void dropUpdate(QPointer<ThreadGravelwickUpdate>& downloader, QPointer<QProgressDialog>& dialog)
{
    // Deleting the downloader aborts a transfer still running.
    if (dialog)
        dialog->deleteLater();
    if (downloader)
        downloader->deleteLater();
    dialog.clear();
    downloader.clear();
}

}  // namespace

void MainWindow::slotUpdateCompleted(const QString& path)
{
    endUpdate(this, updateDownloader, updateProgressDialog);
    MessageBoxSeam::information(this, UpdateTexts::title(), UpdateTexts::completed(availableVersion, path));
    dropUpdate(updateDownloader, updateProgressDialog);
}

void MainWindow::slotUpdateFailed(const QString& message)
{
    endUpdate(this, updateDownloader, updateProgressDialog);
    MessageBoxSeam::critical(this, UpdateTexts::title(), UpdateTexts::failed(message));
    dropUpdate(updateDownloader, updateProgressDialog);
}

void MainWindow::slotUpdateCanceled()
{
    endUpdate(this, updateDownloader, updateProgressDialog);
    // Ended before the box: an archive that comes in while the user reads
    // it is not stored after all.
    if (updateDownloader)
        updateDownloader->cancel();
    MessageBoxSeam::critical(this, UpdateTexts::title(), UpdateTexts::canceled());
    dropUpdate(updateDownloader, updateProgressDialog);
}
