// The servers page: the panel built on the form's servers widgets, and the
// window's slots that hand it the engine's connection events.
#include "mainwindow/MainWindow.h"

#include "downloads/ui/DownloadControls.h"
#include "downloads/ui/FreeSpaceStatus.h"
#include "engine/DownloadNzbManager.h"
#include "engine/ServersConfiguration.h"
#include "servers/ui/DialogServerManagement.h"
#include "servers/ui/ServersPanel.h"
#include "ui_MainWindow.h"

// Builds the panel, gives it its hooks, connects the signals and only then fills the table. The
// download controls must exist before this runs: a null sender would leave the pause tick
// unconnected, and the null check in the countdown hook covers only the text.
void MainWindow::setUpServers()
{
    ServersPanelWidgets widgets;
    widgets.window = this;
    widgets.servers = ui->tableWidgetServers;
    widgets.threads = ui->tableWidgetServerThreads;
    widgets.hint = ui->labelClickOnStartBtnToBegin;
    widgets.addButton = ui->pushButtonAddServer;
    widgets.modifyButton = ui->pushButtonModifyServer;
    widgets.deleteButton = ui->pushButtonDeleteServer;
    serversPanel = new ServersPanel(widgets, ServersConfiguration::getInstance(), this);
    // The panel does not start connections itself; it calls back here, and the manager is looked
    // up at each call.
    serversPanel->setThreadStarter([](NntpServer* server, bool paused) {
        return DownloadNzbManager::getInstance()->startServer(server, paused);
    });
    // A function instead of a copied flag, so the panel reads the pause state as it is at the
    // moment it asks.
    serversPanel->setPausedSource([this]() { return connectionsPaused; });
    serversPanel->setTimedPauseText(
            [this]() { return downloadControls ? downloadControls->pauseCountdownText() : QString(); });
    serversPanel->setRestartDelay(options.restartServersAfterImportMs);
    // The dialog runner takes its parent, title and server as arguments and uses no state of the
    // window, so it is passed without an object.
    serversPanel->setServerDialog(&MainWindow::runServerDialog);
    // The wizard stored its server: one row more, whatever the table held.
    connect(this, &MainWindow::signalServerAddedFromWizard, serversPanel, &ServersPanel::slotServerAdded);
    // Signal to signal: the panel's stop request goes out again as the window's own, so its
    // receivers need to know only the window.
    connect(serversPanel, &ServersPanel::signalStopThreads, this, &MainWindow::signalStopThreads);
    // Each tick of a timed pause: the paused connection rows show the time left.
    connect(downloadControls, &DownloadControls::signalPausedTick, serversPanel,
            &ServersPanel::refreshPausedRows);
    // The blink sleeps while the hint is hidden (a server runs).
    connect(&timerLabelInfoStartServerBlink, &QTimer::timeout, serversPanel, [this]() {
        // The blink step runs first and the state is read after it, so the timer stops on the
        // first tick that finds the hint no longer blinking. The signal below starts it again.
        serversPanel->slotLabelInfoStartServerBlink();
        if (!serversPanel->hintBlinking())
            timerLabelInfoStartServerBlink.stop();
    });
    connect(serversPanel, &ServersPanel::signalHintBlinkWanted, this, [this]() {
        // Starting a running QTimer begins its interval anew, so repeated requests would keep
        // putting off the next blink.
        if (!timerLabelInfoStartServerBlink.isActive())
            timerLabelInfoStartServerBlink.start();
    });
    // Comes last, so whatever the fill asks of the hooks or emits finds them in place.
    serversPanel->fillServersTable();
}

// The server dialog, filled from the stored server when one is modified; the
// stored server itself changes only through the panel once accepted.
bool MainWindow::runServerDialog(QWidget* parent, const QString& title, const NntpServer* current,
                                 ServerEdit* result)
{
    DialogServerManagement dialog(parent);
    dialog.setWindowFlags(Qt::Sheet);
    dialog.setWindowTitle(title);
    // A null current means a new server, and the dialog keeps its own starting values.
    if (current)
        dialog.fillFrom(*current);
    // On cancel the result is left untouched, so a caller must test the return value before
    // reading it.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Accepting the dialog is not enough for true: the answer is that of takeEdit.
    return dialog.takeEdit(result);
}

void MainWindow::slotAddNewServerFromImport(QList<NntpServer*> servers, quint16 flags)
{
    // A hidden window is shown whatever the flags say. A visible one comes to the front unless bit
    // 0x20 is set: flags 0x21 leave it where it is, flags 0x01 raise it. The panel then gets the
    // flags whole.
    if (!isVisible())
        setVisible(true);
    else if (!(flags & 0x20))
        bringToFront();
    serversPanel->importServers(servers, flags);
}

// This slot and the thread slots after it pass their event to the panel unchecked, so setUpServers
// must have run before the first connection event is delivered.
void MainWindow::slotThreadIdle(quint32 threadId)
{
    serversPanel->slotThreadIdle(threadId);
}
void MainWindow::slotThreadWorking(quint32 threadId)
{
    serversPanel->slotThreadWorking(threadId);
}
void MainWindow::slotThreadPaused(quint32 threadId)
{
    serversPanel->slotThreadPaused(threadId);
}
void MainWindow::slotThreadCurrentSpeedBytesPerSec(quint64 speed, quint32 threadId)
{
    serversPanel->slotThreadCurrentSpeedBytesPerSec(speed, threadId);
    // The panel gets zero speeds too, but only a nonzero one wakes the speed refresh, the free
    // space labels and the flow check.
    if (speed != 0) {
        wakeSpeedRefresh();
        wakeFreeSpaceLabels();
        // The free space status may be absent, and then only its flow check is left out.
        if (freeSpaceStatus)
            freeSpaceStatus->wakeFlowCheck();
    }
}
void MainWindow::slotThreadBody(QString article, quint32 threadId)
{
    serversPanel->slotThreadBody(article, threadId);
}
void MainWindow::slotThreadConnect(quint32 threadId)
{
    serversPanel->slotThreadConnect(threadId);
}
void MainWindow::slotThreadDisconnect(quint32 threadId)
{
    serversPanel->slotThreadDisconnect(threadId);
}
void MainWindow::slotThreadGetGroups(quint32 threadId)
{
    serversPanel->slotThreadGetGroups(threadId);
}
void MainWindow::slotThreadSelectGroup(QString group, quint32 threadId)
{
    serversPanel->slotThreadSelectGroup(group, threadId);
}
void MainWindow::slotThreadStat(QString message, quint32 threadId)
{
    serversPanel->slotThreadStat(message, threadId);
}
void MainWindow::slotThreadHelp(quint32 threadId)
{
    serversPanel->slotThreadHelp(threadId);
}
void MainWindow::slotThreadCapabilities(quint32 threadId)
{
    serversPanel->slotThreadCapabilities(threadId);
}
void MainWindow::slotThreadDate(quint32 threadId)
{
    serversPanel->slotThreadDate(threadId);
}
// The segment pointer is only passed through; the window neither reads nor frees it.
void MainWindow::slotThreadErrorConnect(quint32 threadId, NzbSegment* segment, QString message)
{
    serversPanel->slotThreadErrorConnect(threadId, segment, message);
}
void MainWindow::slotThreadSegmentIsMissing(quint32 threadId, NzbSegment* segment)
{
    serversPanel->slotThreadSegmentIsMissing(threadId, segment);
}
// One call covers a whole list of connections, unlike the slots above, which each name a single
// one.
void MainWindow::slotThreadsStopped(QList<quint32> ids, int button)
{
    serversPanel->slotThreadsStopped(ids, button);
}
