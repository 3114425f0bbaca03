#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMutexLocker>
#include <QSettings>
#include <QSlider>
#include <QSplitter>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "postprocess/ThreadClean.h"
#include "postprocess/ThreadStreamUnrar.h"
#include "postprocess/ThreadUnrar.h"
#include "postprocess/ThreadUnsplit.h"
#include "shell/CloseDecision.h"
#include "ui_MainWindow.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/ui/WebBrowserPanel.h"

namespace {

// A hand-started extraction gets this long to see its stop flag; one still
// busy then is left to the end of the process, never deleted while it runs.
const int kExtractionJoinMs = 2000;
const int kPreviewJoinMs = 1000;
// NZBs handed in without a dialog get this long to be read and queued.
const int kIntakeCloseMs = 20000;
// A clean-up moving a finished NZB to another disk gets this long to end its
// copy; one still busy is left to the end of the process (its journal makes
// the next start finish it), never deleted while it runs.
const int kCleanJoinMs = 10000;

}  // namespace

class MainWindow::CloseHostAdapter : public CloseHost
{
public:
    explicit CloseHostAdapter(MainWindow* window) : window(window) {}
    void bringToFront() override { window->bringToFront(); }
    bool confirmExit() override
    {
        return MessageBoxSeam::question(window, MainWindow::tr("Gravelwick+"),
                                        MainWindow::tr("Do you really want to exit Gravelwick+ ?"));
    }
    bool cleaningPending() override { return window->cleaningPending(); }
    void showCleaningWait() override
    {
        MessageBoxSeam::information(window, MainWindow::tr("Gravelwick+"),
                                    MainWindow::tr("Please wait while the Cleaning Process is running."));
    }

private:
    MainWindow* window;
};

void MainWindow::closeBySignal(int signalNumber)
{
    if (closing) {
        // Everything is stopped and saved already (the unattended power-off
        // does that and keeps the window): a signal now means exit.
        if (stoppedAndSaved && !closeDone) {
            QLOG_INFO() << "Signal" << signalNumber << "received: already saved, exiting";
            closeDone = true;
            if (loopExit)
                loopExit(0);
            else
                QCoreApplication::exit(0);
        }
        return;
    }
    QLOG_INFO() << "Signal" << signalNumber << "received: closing and saving";
    closeRequestedBySignal = true;
    if (insideCloseDecision) {
        // A question or box of a close already in progress holds the loop:
        // answer it with No, and the decision then sees the signal.
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
        return;
    }
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closing) {
        event->accept();
        // Stopped and saved ahead of an unattended power-off that did not
        // happen: this close ends the program, without a second save.
        if (stoppedAndSaved && !closeDone) {
            closeDone = true;
            if (loopExit)
                loopExit(0);
            else
                QCoreApplication::exit(0);
        }
        return;
    }
    AppConfiguration* config = AppConfiguration::getInstance();
    CloseRequest request;
    request.fromMenu = closeRequestedFromMenu;
    request.bySchedule = closeRequestedBySchedule;
    request.bySignal = closeRequestedBySignal;
    request.minimizeOnCloseButton = config->getMinimizeApplicationWhenCloseButtonClicked();
    request.promptBeforeExiting = config->getAutoPromptBeforeExiting();

    CloseHostAdapter host(this);
    insideCloseDecision = true;
    CloseDecision::Verdict verdict = CloseDecision::decide(request, host);
    insideCloseDecision = false;
    // A signal that came while the question was open still closes.
    if (verdict != CloseDecision::Proceed && closeRequestedBySignal)
        verdict = CloseDecision::Proceed;

    switch (verdict) {
    case CloseDecision::HideToTray:
        event->ignore();
        // Only minimized where no tray icon could bring a hidden window back.
        minimizeWindow();
        return;
    case CloseDecision::Refuse:
        event->ignore();
        closeRequestedFromMenu = false;
        return;
    case CloseDecision::Proceed:
        break;
    }
    hideForClose();
    stopAndSave();
    event->accept();
    closeDone = true;
    if (loopExit)
        loopExit(0);
    else
        QCoreApplication::exit(0);
}

bool MainWindow::cleaningPending() const
{
    // A clean-up whose end the downloads panel has not processed yet counts
    // as running: its NZB is not settled in the queue.
    for (const ThreadClean* clean : cleanThreads) {
        if (!clean->isFinished() || !clean->handled)
            return true;
    }
    return false;
}

bool MainWindow::stopAndSave()
{
    // An unattended power-off saves before it closes the window: once is enough.
    if (stoppedAndSaved)
        return savedOk;
    stoppedAndSaved = true;
    QLOG_INFO() << "Closing: stopping the workers and saving";
    // From here on a later start's NZBs would reach a window that no longer
    // reads messages or saves its queue: that start runs on its own instead.
    if (instanceRelease)
        instanceRelease();
    stopPreviews();
    stopManualExtractions();
    stopCleanUps();
    // Also one switched off that has not ended yet.
    stopWatchedFolder();
    // Before the engine stops: what they queue is in the records saved below.
    if (nzbIntake)
        nzbIntake->finishQuietOnesBeforeClose(kIntakeCloseMs);
    closing = true;
    stopTimers();

    // The connections and decoders end before the records are written, so
    // every segment they finished is in the queue records.
    DownloadNzbManager::getInstance()->shutdown();

    NzbConfiguration* queue = NzbConfiguration::getInstance();
    savedOk = queue->saveAllNzbs();
    if (savedOk) {
        QLOG_INFO() << "Closing: queue saved," << queue->getQueuedNzbs().size() << "NZB";
    } else {
        QLOG_ERROR() << "Closing: the queue records were not all saved:" << queue->getLastError();
    }

    saveWindowLayout();

    ServersConfiguration* servers = ServersConfiguration::getInstance();
    servers->saveAllServersHisto();
    if (!servers->getLastError().isEmpty()) {
        QLOG_ERROR() << "Closing: server byte histories:" << servers->getLastError();
    }

    storeBandwidthSettings();
    storeDownloadListColumns();
    if (webBrowserPanel)
        webBrowserPanel->storeOpenTabs();
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->saveConfiguration()) {
        QLOG_ERROR() << "Closing: the configuration was not saved:" << config->getLastError();
        savedOk = false;
    }

    freeSchedulingBlocks();
    QLOG_INFO() << "Closing: done";
    return savedOk;
}

void MainWindow::stopPreviews()
{
    for (ThreadStreamUnrar* preview : qAsConst(streamThreads)) {
        // The player of a preview that already ended stays for the user.
        const bool wasRunning = preview->isRunning();
        if (preview->stopPreview(kPreviewJoinMs, wasRunning)) {
            delete preview;
        } else {
            // Out of the window's children, so the window's end cannot delete it running.
            preview->setParent(nullptr);
            QLOG_WARN() << "Closing: a preview did not stop in time; left to the end of the process";
        }
    }
    streamThreads.clear();
}

void MainWindow::stopCleanUps()
{
    // A signal closes without asking, even while a clean-up runs.
    const QDeadlineTimer deadline(kCleanJoinMs);
    for (ThreadClean* clean : qAsConst(cleanThreads)) {
        if (clean->isRunning() && !clean->wait(deadline)) {
            // Out of the window's children, so the window's end cannot delete it running.
            clean->setParent(nullptr);
            QLOG_WARN() << "Closing: a clean-up did not end in time; left to the end of the process";
        }
    }
}

void MainWindow::stopManualExtractions()
{
    QList<QThread*> asked;
    if (extractNowUnrarThread && extractNowUnrarThread->isRunning()) {
        extractNowUnrarThread->requestStop();
        asked.append(extractNowUnrarThread);
    }
    if (extractNowUnsplitThread && extractNowUnsplitThread->isRunning()) {
        extractNowUnsplitThread->requestStop();
        asked.append(extractNowUnsplitThread);
    }
    const QDeadlineTimer deadline(kExtractionJoinMs);
    for (QThread* thread : qAsConst(asked)) {
        if (!thread->wait(deadline)) {
            QLOG_WARN() << "Closing: an extraction did not stop in time; left to the end of the process";
        }
    }
}

void MainWindow::stopTimers()
{
    for (QTimer* timer : {&timerCurrentSpeedDownload, &timerNzbFinishedAndCleaned, &timerShutdown,
                          &timerLabelInfoStartServerBlink, &timerRefreshDrivesFreeSpace, &timerPaused,
                          &timerPreventComputerSuspend, &timerScheduling})
        timer->stop();
}

QString MainWindow::layoutFilePath()
{
    return AppConfiguration::getInstance()->getLayoutFilePath();
}

void MainWindow::hideForClose()
{
    if (!isVisible())
        return;
    shownGeometry = saveGeometry();
    shownState = saveState(0);
    // Past the tray's handling: nothing is announced, the state is kept.
    QMainWindow::setVisible(false);
}

bool MainWindow::saveWindowLayout()
{
    QByteArray geometry = shownGeometry;
    if (geometry.isEmpty() && !isVisible() && wasMaximizedWhenHidden) {
        // Hidden to the tray maximized: the state was taken off while it is
        // hidden, and the next start must come back with it, as a show would.
        setWindowState(windowState() | Qt::WindowMaximized);
        geometry = saveGeometry();
        setWindowState(windowState() & ~Qt::WindowMaximized);
    } else if (geometry.isEmpty()) {
        geometry = saveGeometry();
    }
    QSettings settings(layoutFilePath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("mainWindowGeometry"), geometry);
    settings.setValue(QStringLiteral("mainWindowState"), shownState.isEmpty() ? saveState(0) : shownState);
    // A splitter not built keeps the layout stored by an earlier run.
    const QPair<const char*, QSplitter*> splitters[] = {{"splitterLeftServers", splitterLeftServers},
                                                        {"splitterRightDownload", splitterRightDownload},
                                                        {"splitterMiddleDownload", splitterMiddleDownload},
                                                        {"splitterRssVertical", ui->splitterRssVertical},
                                                        {"splitterRssHorizontal", ui->splitterRssHorizontal}};
    for (const auto& entry : splitters) {
        if (entry.second)
            settings.setValue(QLatin1String(entry.first), entry.second->saveState());
    }
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        QLOG_ERROR() << "Closing: the window layout could not be written to" << layoutFilePath();
        return false;
    }
    return true;
}

void MainWindow::storeBandwidthSettings()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setBandwidthLimitSlider(ui->verticalSliderBandwidth->value());
    bool ok = false;
    const quint64 value = ui->lineEditManualLimitBandwidth->text().trimmed().toULongLong(&ok, 10);
    config->setBandwidthLimitValue(ok ? value : 0);
}

void MainWindow::freeSchedulingBlocks()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    QMutexLocker locker(config->getSchedulingMutex());
    qDeleteAll(config->getSchedulingBlocks());
    config->getSchedulingBlocks().clear();
}
