// The window and the downloads panel: the list made and restored at
// construction, and the panel's slots, each forwarded in one line.
#include "mainwindow/MainWindow.h"

#include "app/AppConfiguration.h"
#include "downloads/NzbEndMail.h"
#include "downloads/ui/DownloadListEvents.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/DownloadSpeedRefresh.h"
#include "downloads/ui/DownloadsPanel.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "downloads/ui/PostProcessEvents.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/ServersConfiguration.h"
#include "postprocess/ThreadClean.h"
#include "servers/ui/ServersPanel.h"
#include "ui_MainWindow.h"
#include "uicommon/GuiTiming.h"
#include "uicommon/TrayMessage.h"

// Builds the downloads panel and the four objects that keep it current: list events,
// post-processing events, the end of an NZB, and the speed refresh. They reach the window through
// callbacks, and the slots below pass the engine's signals to them. Two timers sleep when idle:
// the speed refresh, tracked by speedRefreshAsleep, and the clean-up check, which follows
// cleanThreads. The slots use these objects without a null test, so this must run before engine
// events are delivered. The saved queue is restored last, once everything that reacts to new rows
// is connected.
void MainWindow::setUpDownloadList()
{
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    NzbConfiguration* queue = NzbConfiguration::getInstance();
    downloadsPanel = new DownloadsPanel(this, ui->gridLayout_4, ui->tableWidgetServerThreads, this);
    downloadsPanel->insertPostProcessRow();
    DownloadListTreeWidget* list = downloadsPanel->list();

    DownloadListEvents::Hooks eventHooks;
    // Deletion goes out as a signal, not as a direct call to the manager, because the
    // post-processing table must hear of it too.
    eventHooks.deleteNzbRows = [this](const QList<QTreeWidgetItem*>& rows) {
        emit signalDeleteNzbList(rows);
    };
    eventHooks.releaseNzbs = [manager](const QList<NzbFiles*>& nzbs) { manager->releaseNzbs(nzbs); };
    // The context menu and buttons follow an NZB that changes underneath the
    // selection (the commands are made right after the list).
    eventHooks.selectionChanged = [this]() { slotDownloadListItemSelectionChanged(); };
    downloadListEvents = new DownloadListEvents(list, manager, queue, eventHooks, this);
    postProcessEvents = new PostProcessEvents(ui->tableWidgetServerThreads, this);
    // After the manager's slot, connected first: the NZBs are marked by then.
    connect(this, &MainWindow::signalDeleteNzbList, postProcessEvents,
            [this]() { postProcessEvents->nzbsDeleted(); });

    NzbEndOfDownload::Hooks endHooks;
    // The factory is looked up each time a worker is needed, so one set after this setup still
    // takes effect.
    endHooks.createCleanWorker = [this, manager](NzbFiles* nzb, QObject* parent) -> ThreadClean* {
        if (cleanWorkerFactory)
            return cleanWorkerFactory(nzb, parent);
        auto* clean = new ThreadClean(parent);
        // The NZB and its extracted files are filled in before the worker is returned; nothing
        // here starts it.
        clean->nzb = nzb;
        clean->extractedFiles = manager->getExtractedFiles(nzb);
        return clean;
    };
    endHooks.trayMessage = [this](const QString& title, const QString& text,
                                  QSystemTrayIcon::MessageIcon icon,
                                  int ms) { TrayMessage::show(trayIcon, title, text, icon, ms); };
    endHooks.playSound = [this](const QString& path, bool looped) { playSound(path, looped); };
    // The sender is also looked up at the time of the mail. Without one, the caller gets false and
    // a reason in *error, so that pointer must be valid.
    endHooks.sendMail = [this](const NzbEndMail& mail, QString* error) {
        if (!nzbEndMailSender) {
            *error = tr("no mail client");
            return false;
        }
        return nzbEndMailSender(mail, error);
    };
    endHooks.setTrayFolder = [this](const QString& folder) { trayMessageFolder = folder; };
    endHooks.selectionChanged = [this]() { slotDownloadListItemSelectionChanged(); };
    endHooks.releaseNzb = [manager](NzbFiles* nzb) { return manager->releaseNzb(nzb); };
    endHooks.stopForSpace = [manager](NzbFiles* nzb, const QString& folder, const QString& text) {
        manager->stopForSpace(nzb, folder, text);
    };
    // The window tests cleanThreads after calling into this object, to decide whether the clean-up
    // timer should run.
    nzbEndOfDownload = new NzbEndOfDownload(list, ui->tableWidgetServerThreads, cleanThreads, queue, this,
                                            endHooks, this);
    // NZBs that could not be placed get another try when the connections resume, since
    // stopForSpace may have halted them.
    connect(manager, &DownloadNzbManager::signalAllThreadsResumed, nzbEndOfDownload,
            &NzbEndOfDownload::retryUnplaced);

    DownloadSpeedRefresh::Targets targets;
    targets.list = list;
    targets.downloadInfos = ui->tableWidgetDownloadInfos;
    targets.chart = speedChartModel;
    targets.bandwidthSlider = ui->verticalSliderBandwidth;
    targets.window = this;
    targets.tray = trayIcon;
    targets.taskbar = taskbarProgress;
    // These two are passed by address, so the refresh works on the window's own history and speed
    // reference, not on copies.
    targets.speedHistory = &speedHistory;
    targets.bandwidthReference = &maxDownloadSpeed;
    targets.connectionsPaused = [this]() { return connectionsPaused; };
    targets.windowTitleBase = windowTitleText;
    targets.totalSpeed = [manager]() { return manager->getTotalSpeed(); };
    targets.nzbs = [manager]() { return manager->getNzbList(); };
    targets.serverCounters = [this]() {
        // The servers panel may not exist when a refresh runs, so it is tested at each call.
        if (serversPanel)
            serversPanel->refreshCounters();
    };
    targets.autoDetectBandwidth = []() {
        return AppConfiguration::getInstance()->getAutoDetectBandwidthLimit();
    };
    // Both tests are needed: Qt still counts a widget as visible when its window is minimized.
    targets.chartShown = [this]() { return ui->DownloadGraph->isVisible() && !isMinimized(); };
    targets.intervalMs = options.currentSpeedDownloadMs;
    speedRefresh.reset(new DownloadSpeedRefresh(targets));
    // The chart seen again (its page, the window shown or restored) catches up.
    ui->DownloadGraph->installEventFilter(this);
    installEventFilter(this);

    connect(&timerCurrentSpeedDownload, &QTimer::timeout, this, &MainWindow::slotCurrentSpeedDownload);
    QAbstractItemModel* rows = list->model();
    // Any change to the rows, whoever makes it, can wake a sleeping refresh. Calls that arrive
    // while it is awake return at once, so the refresh's own writes to the list do not retrigger
    // it.
    connect(rows, &QAbstractItemModel::dataChanged, this, &MainWindow::wakeSpeedRefresh);
    connect(rows, &QAbstractItemModel::rowsInserted, this, &MainWindow::wakeSpeedRefresh);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, &MainWindow::wakeSpeedRefresh);
    connect(rows, &QAbstractItemModel::rowsMoved, this, &MainWindow::wakeSpeedRefresh);
    connect(rows, &QAbstractItemModel::layoutChanged, this, &MainWindow::wakeSpeedRefresh);
    connect(rows, &QAbstractItemModel::modelReset, this, &MainWindow::wakeSpeedRefresh);
    // A selection change does not alter the model, so it needs its own connection.
    connect(list, &QTreeWidget::itemSelectionChanged, this, &MainWindow::wakeSpeedRefresh);
    connect(&timerNzbFinishedAndCleaned, &QTimer::timeout, this,
            &MainWindow::slotDownloadListNzbFinishedAndCleaned);
    connect(ui->pushButtonDeleteNzbFinished, &QPushButton::clicked, this, &MainWindow::slotDeleteNzbFinished);
    restoreDownloadList();
}

void MainWindow::restoreDownloadList()
{
    downloadsPanel->restoreDownloadList(NzbConfiguration::getInstance()->getQueuedNzbs(),
                                        DownloadNzbManager::getInstance());
}

// Returns null until the panel has been made, so early callers must test the result.
DownloadListTreeWidget* MainWindow::getDownloadList() const
{
    return downloadsPanel ? downloadsPanel->list() : nullptr;
}

void MainWindow::addNzbToDownloadList(NzbFiles* nzb)
{
    downloadsPanel->addNzbToDownloadList(nzb);
}

// Does nothing when there is no panel yet.
void MainWindow::storeDownloadListColumns()
{
    if (downloadsPanel)
        downloadsPanel->storeColumnPositions();
}

// May be called before or after the list is set up. An empty function brings back the "no mail
// client" answer.
void MainWindow::setNzbEndMailSender(std::function<bool(const NzbEndMail&, QString*)> sender)
{
    nzbEndMailSender = std::move(sender);
}

// An empty function brings back the standard ThreadClean worker. Workers already made are not
// affected.
void MainWindow::setCleanWorkerFactory(std::function<ThreadClean*(NzbFiles*, QObject*)> factory)
{
    cleanWorkerFactory = std::move(factory);
}

// Runs one refresh and lets its result decide whether there is a next one. False puts the refresh
// to sleep with its timer stopped, until wakeSpeedRefresh starts it again.
void MainWindow::slotCurrentSpeedDownload()
{
    // Stopped while it runs, so a slow run delays the next instead of piling up.
    timerCurrentSpeedDownload.stop();
    {
        // The inner block ends the timing object's life right after the refresh, so restarting the
        // timer is not part of what it measures.
        GuiTiming::Refresh timing(downloadsPanel->list()->topLevelItemCount());
        speedRefreshAsleep = !speedRefresh->refresh();
    }
    if (!speedRefreshAsleep) {
        // The interval is set again because a wake-up leaves it at 0; without this the refresh
        // would run without pause.
        setTickInterval(timerCurrentSpeedDownload, options.currentSpeedDownloadMs);
        timerCurrentSpeedDownload.start();
    }
}

// Only watches: the event always goes on to the base class. Minimizing also sends a state change,
// but isMinimized() is then true and nothing wakes.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == ui->DownloadGraph && event->type() == QEvent::Show) ||
        (watched == this && event->type() == QEvent::WindowStateChange && !isMinimized()))
        wakeSpeedRefresh();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::wakeSpeedRefresh()
{
    // An awake refresh needs no start, and a closing window must not get its timer running again.
    if (!speedRefreshAsleep || closing)
        return;
    // Cleared before the timer starts, so a burst of row signals causes one start: of 100
    // insertions in a row, the first wakes the refresh and the other 99 return above.
    speedRefreshAsleep = false;
    // At once, not at the next whole second.
    setTickInterval(timerCurrentSpeedDownload, 0);
    timerCurrentSpeedDownload.start();
}

// Engine events, forwarded.
void MainWindow::slotFilesDeleted(QList<NzbFile*> f)
{
    downloadListEvents->filesDeleted(f);
}
void MainWindow::slotDownloadListSegmentDownloadOK(NzbSegment* s)
{
    downloadListEvents->segmentDownloadOK(s);
}
void MainWindow::slotDownloadListSegmentDownloadException(NzbSegment* s, QString m, bool r)
{
    downloadListEvents->segmentDownloadException(s, m, r);
}
void MainWindow::slotDownloadListSegmentIsMissing(NzbSegment* s)
{
    downloadListEvents->segmentIsMissing(s);
}
void MainWindow::slotDownloadListSegmentFailedToCreateFile(NzbSegment* s, QString m)
{
    downloadListEvents->segmentFailedToCreateFile(s, m);
}
void MainWindow::slotDownloadListFileDecoded(NzbFile* f)
{
    downloadListEvents->fileDecoded(f);
}
void MainWindow::slotDownloadListFileWarning(NzbFile* f, QString w)
{
    downloadListEvents->fileWarning(f, w);
}
void MainWindow::slotDownloadListFileDecodedProgress(NzbFile* f, quint32 d, quint32 t)
{
    downloadListEvents->fileDecodedProgress(f, d, t);
}
void MainWindow::slotDownloadListFileResumed(NzbFile* f)
{
    downloadListEvents->fileResumed(f);
}
void MainWindow::slotDeleteNzbFinished()
{
    downloadListEvents->deleteNzbFinished();
}

// Post-processing, forwarded.
void MainWindow::slotDownloadListPar2Progress(QString s, NzbFiles* n)
{
    postProcessEvents->par2Progress(s, n);
}
void MainWindow::slotDownloadListPar2Finished(QString m, QString b, NzbFiles* n)
{
    postProcessEvents->par2Finished(m, b, n);
}
void MainWindow::slotUnrarProgress(QString p, NzbFiles* n)
{
    postProcessEvents->unrarProgress(p, n);
}
void MainWindow::slotUnrarFinished(NzbFiles* n, bool ok)
{
    postProcessEvents->unrarFinished(n, ok);
}
void MainWindow::slotUnrarError(QString m, NzbFiles* n)
{
    postProcessEvents->unrarError(m, n);
}
void MainWindow::slotUnrarNoFileFound(NzbFiles* n)
{
    postProcessEvents->unrarNoFileFound(n);
}
void MainWindow::slotUnsplitStart(NzbFiles* n)
{
    postProcessEvents->unsplitStart(n);
}
void MainWindow::slotUnsplitProgress(NzbFiles* n, quint32 p, quint32 c)
{
    postProcessEvents->unsplitProgress(n, p, c);
}
void MainWindow::slotUnsplitDone(NzbFiles* n, QString e)
{
    postProcessEvents->unsplitDone(n, e);
}
void MainWindow::slotUnsplitNoFileFound(NzbFiles* n)
{
    postProcessEvents->unsplitNoFileFound(n);
}

// The end of an NZB, forwarded.
void MainWindow::slotDownloadListNzbFinished(NzbFiles* n)
{
    // Pending article updates are flushed first, so the list is up to date before the end of the
    // NZB is handled.
    downloadListEvents->flushArticleUpdates();
    nzbEndOfDownload->nzbFinished(n);
    // Tested after nzbFinished, which may have begun a clean-up. A timer already active is left
    // alone, as starting it again would restart its countdown, and NZBs finishing in quick
    // succession could keep putting off the check.
    if (!cleanThreads.isEmpty() && !timerNzbFinishedAndCleaned.isActive())
        timerNzbFinishedAndCleaned.start();
}
// Runs on each tick while clean-ups are pending. If one of two is still listed afterwards, the
// timer goes on; once the list is empty it stops.
void MainWindow::slotDownloadListNzbFinishedAndCleaned()
{
    nzbEndOfDownload->finishedAndCleaned();
    // Asleep until the next clean-up starts.
    if (cleanThreads.isEmpty())
        timerNzbFinishedAndCleaned.stop();
}
