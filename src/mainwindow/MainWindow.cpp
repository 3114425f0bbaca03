#include "mainwindow/MainWindow.h"
#include "rss/RssStore.h"

#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabBar>
#include <QToolButton>
#include <QToolTip>
#include <QWebFrame>
#include <QWebPage>
#include <QWebSettings>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/StartupArguments.h"
#include "downloads/DownloadControlsEngine.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "engine/ProxyInstance.h"
#include "mainwindow/MDPriorityChangeEvent.h"
#include "mainwindow/ShellHosts.h"
#include "platform/LauncherEntryProgress.h"
#include "platform/LogindPower.h"
#include "platform/NzbFileAssociation.h"
#include "platform/SystemPriority.h"
#include "platform/media/MediaSoundPlayer.h"
#include "rss/RssFeedPoller.h"
#include "search/NetworkAccessManager.h"
#include "shell/EndOfDownloads.h"
#include "shell/PriorityLevels.h"
#include "shell/SchedulerTick.h"
#include "ui_MainWindow.h"
#include "uicommon/SizeFormat.h"
#include "update/InternetWatch.h"
#include "update/VersionCheck.h"

MainWindow::MainWindow(QWidget* parent, const MainWindowOptions& opts)
    : QMainWindow(parent, Qt::WindowFlags()), options(opts), ui(new Ui_MainWindow)
{
    // The images live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(resources);
    AppConfiguration* config = AppConfiguration::getInstance();

    // 1. The form; every timer repeats and stays stopped until its step.
    ui->setupUi(this);
    for (QTimer* timer : {&timerLabelInfoStartServerBlink, &timerRefreshDrivesFreeSpace, &timerScheduling,
                          &timerShutdown, &timerPaused, &timerNzbFinishedAndCleaned,
                          &timerCurrentSpeedDownload, &timerPreventComputerSuspend})
        timer->setSingleShot(false);
    timerLabelInfoStartServerBlink.setInterval(options.labelInfoStartServerBlinkMs);
    setTickInterval(timerRefreshDrivesFreeSpace, options.refreshDrivesFreeSpaceMs);
    setTickInterval(timerScheduling, options.schedulingMs);
    setTickInterval(timerShutdown, options.shutdownMs);
    setTickInterval(timerPaused, options.pausedMs);
    setTickInterval(timerNzbFinishedAndCleaned, options.nzbFinishedAndCleanedMs);
    setTickInterval(timerCurrentSpeedDownload, options.currentSpeedDownloadMs);
    setTickInterval(timerPreventComputerSuspend, options.preventComputerSuspendMs);

    // 2. Task bar progress: the launcher entry where a dock listens.
    taskbarProgress = options.taskbar;
    if (!taskbarProgress) {
        ownTaskbar.reset(new LauncherEntryProgress());
        taskbarProgress = ownTaskbar.get();
    }

    // 3. Tool bar.
    ui->mainToolBar->addSeparator();
    ui->mainToolBar->addAction(ui->actionMinimize);

    // 4. Power management. Without logind a power action fails when it is
    // taken, with its message then; a box at every start would block
    // unattended starts.
    power = options.power;
    if (!power) {
        ownPower.reset(new LogindPower());
        power = ownPower.get();
    }

    // 5. Splitters of the servers and downloads page.
    createSplitters();

    // 6. Sound.
    soundEngine = options.sound;
    if (!soundEngine) {
        ownSound.reset(new MediaSoundPlayer(config->getApplicationFolder()));
        soundEngine = ownSound.get();
    }

    // 7. The stored proxy, before any connection is made: news and mail
    // connections follow the application's proxy.
    ProxyInstance::applyStoredProxy();
    // 7. Internet watch.
    // The watch before its network access object, so it is destroyed first
    // and can still abort a probe on its way.
    internetWatch = new InternetWatch(this);
    internetNetworkAccessManager = new QNetworkAccessManager(this);
    internetWatch->setNetworkAccessManager(internetNetworkAccessManager);
    internetWatch->setInterval(options.testInternetMs);
    internetWatch->setProbeUrl(config->getInternetProbeUrl());
    connect(internetWatch, &InternetWatch::signalInternetLost, this,
            [this]() { playSound(QStringLiteral("./MP3/alarm.mp3"), true); });

    // 8. Title with the version.
    windowTitleText = tr("Gravelwick+ ") + versionText();
    setWindowTitle(windowTitleText);

    // 9.
    ui->labelClickOnStartBtnToBegin->hide();

    // 10. The what's-new box and the Help menu's boxes; the wizard.
    setUpSchedulerDialogs();
    setUpServerDialogs();

    // 11. The four fixed tabs cannot be closed; tabs added later can.
    removeFixedTabCloseButtons();

    // 12. The movies tab, when asked for at start; its command otherwise.
    setUpMoviesTab();

    // 13, 14. Speed chart.
    createSpeedChartModel();
    ui->DownloadGraph->setModel(speedChartModel);
    setUpServersChart();

    // 15. A stored end-of-downloads action.
    shellHosts.reset(new ShellHosts(*this));
    endOfDownloads.reset(new EndOfDownloads(*shellHosts, *power, options.clock));
    restoreStoredShutdown();

    // 16. First timers; the download controls run the free-space tick once.
    timerNzbFinishedAndCleaned.start();
    timerRefreshDrivesFreeSpace.start();
    timerLabelInfoStartServerBlink.start();

    // 17. Window layout from the INI file.
    readLayout();

    // 18. Bandwidth base.
    if (!config->getAutoDetectBandwidthLimit()) {
        maxDownloadSpeed = quint64(config->getAutoSpeedLimit()) * 1024;
        ui->verticalSliderBandwidth->setEnabled(true);
    }

    // 19.
    setToolTipPalette();

    // 20. Destination menus.
    destinationsOpenMenu = new QMenu(this);
    destinationsDownloadMenu = new QMenu(this);
    ui->actionDestinations->setMenu(destinationsOpenMenu);
    ui->pushButtonSearchDownloadNzbDestination->setMenu(destinationsDownloadMenu);
    ui->pushButtonSearchDownloadNzbDestination->setEnabled(config->getDestinationEnabled());
    if (auto* button = qobject_cast<QToolButton*>(ui->mainToolBar->widgetForAction(ui->actionDestinations)))
        button->setPopupMode(QToolButton::InstantPopup);
    updateDestinationMenus();

    // 21, 22. Process and decoding priority; the download controls first.
    setUpDownloadControls();
    createPriorityGroup();
    applyDecodingPriority();

    // 23. Version check.
    setUpVersionCheck();

    // 24. Tray. The program ends through the window's close alone, which
    // saves: a box or dialog closed while the window sits in the tray must
    // not end it, as Qt would once no window is left visible.
    QApplication::setQuitOnLastWindowClosed(false);
    createTrayMenu();
    createTrayIcon();
    // Asked for even before a tray is there (a start with the session, ahead
    // of the panel): the icon then appears once one comes up. Hiding to the
    // tray still waits for one to exist.
    trayIcon->setVisible(true);

    // 25. Engine.
    initDownloadManager();

    // 26. The download list, the servers table and the pause menu come with
    // the downloads and servers panels.
    setUpDownloadList();
    setUpServers();
    setUpDownloadCommands();
    setUpPreviewExtract();
    setUpWatchedFolder();

    // 27. The post-processing row and the connection rows are the servers
    // panel's (it keeps their maps).

    // 28. Third splitter.
    splitterMiddleDownload = new QSplitter(Qt::Horizontal, ui->tabServersDownload);
    splitterMiddleDownload->setChildrenCollapsible(true);
    splitterMiddleDownload->addWidget(ui->frame_2);
    splitterMiddleDownload->addWidget(ui->frame);
    ui->horizontalLayout->addWidget(splitterMiddleDownload);
    splitterMiddleDownload->restoreState(storedSplitterMiddleDownload);

    // 29. Scheduler.
    setUpScheduler();

    // 30. Search tab: options, completer, result tabs.
    setUpSearch();

    // 31. Browser tab.
    setUpWebBrowser();

    // 32. RSS tab.
    setUpRssTab();
    setUpMail();
    setUpHistory();

    // 33. Connections of the form (the panels add theirs).
    connectForm();
    connectTimers();

    // 34. The RSS page: its display options are set before it connects the
    // boxes (MainWindowRss.cpp).
    setUpRssPanel();

    // 35.
    timerCurrentSpeedDownload.start();
    internetWatch->setEnabled(config->getSoundTestInternetConnection());

    // 36.
    applyStoredBandwidthLimit();

    // 37. Keep awake.
    keepAwakeActive = false;
    timerPreventComputerSuspend.start();

    // 38. The RSS tree, once; the restored download list comes with the
    // downloads panel.
    fillRssTree();
    checkWhatsNew();
}

MainWindow::~MainWindow()
{
    // The engine outlives the window: nothing of it may call back in here.
    DownloadNzbManager::getInstance()->disconnect(this);
    DownloadNzbManager::getInstance()->setJournalRemoval(nullptr);
    if (engineRelay)
        DownloadNzbManager::getInstance()->disconnect(engineRelay);
    // The list dies with the widgets, after this window's timers: its last
    // model signals must not wake a timer that is already gone.
    if (DownloadListTreeWidget* list = getDownloadList()) {
        list->disconnect(this);
        list->model()->disconnect(this);
    }
    // Nor may the chart's last events (hidden as it goes) reach the filter.
    ui->DownloadGraph->removeEventFilter(this);
    removeEventFilter(this);
    // Too late to take a file in: the close took the last one.
    stopWatchedFolder(false);
    if (power && (power->sleepInhibited() || power->sleepInhibitPending()))
        power->releaseSleepInhibitor();
}

QString MainWindow::versionText()
{
    // Release 1.7 printed with one decimal, then the build number.
    return QString::number(1.7, 'f', 1) + QLatin1Char('.') + QString::number(1, 10);
}

QString MainWindow::formatSize(double kib)
{
    return SizeFormat::formatSize(kib, "MainWindow");
}

void MainWindow::setTickInterval(QTimer& timer, int ms)
{
    // Set before the interval: a running timer starts again with both.
    timer.setTimerType(ms > 0 && ms % 1000 == 0 ? Qt::VeryCoarseTimer : Qt::CoarseTimer);
    timer.setInterval(ms);
}

QMap<QString, int> MainWindow::runningTimers() const
{
    QMap<QString, int> running;
    const QList<QPair<const char*, const QTimer*>> timers = {
            {"timerNzbFinishedAndCleaned", &timerNzbFinishedAndCleaned},
            {"timerRefreshDrivesFreeSpace", &timerRefreshDrivesFreeSpace},
            {"timerLabelInfoStartServerBlink", &timerLabelInfoStartServerBlink},
            {"timerShutdown", &timerShutdown},
            {"timerScheduling", &timerScheduling},
            {"timerCurrentSpeedDownload", &timerCurrentSpeedDownload},
            {"timerPreventComputerSuspend", &timerPreventComputerSuspend},
            {"timerPaused", &timerPaused}};
    for (const auto& t : timers) {
        if (t.second->isActive())
            running.insert(QLatin1String(t.first), t.second->interval());
    }
    if (internetWatch->isEnabled())
        running.insert(QStringLiteral("timerTestInternet"), internetWatch->interval());
    return running;
}

void MainWindow::createSplitters()
{
    splitterLeftServers = new QSplitter(Qt::Vertical, ui->frame_2);
    splitterLeftServers->setChildrenCollapsible(true);
    splitterLeftServers->addWidget(ui->frame_3);
    splitterLeftServers->addWidget(ui->frame_4);
    ui->verticalLayout_6->addWidget(splitterLeftServers, 0, Qt::Alignment());

    splitterRightDownload = new QSplitter(Qt::Vertical, ui->frame);
    splitterRightDownload->setChildrenCollapsible(true);
    splitterRightDownload->addWidget(ui->frame_5);
    splitterRightDownload->addWidget(ui->frame_6);
    ui->verticalLayout_4->addWidget(splitterRightDownload);
}

void MainWindow::removeFixedTabCloseButtons()
{
    QTabBar* bar = ui->tabWidget->tabBar();
    if (!bar)
        return;
    for (int i = 0; i < 4 && i < bar->count(); ++i) {
        for (QTabBar::ButtonPosition side : {QTabBar::RightSide, QTabBar::LeftSide}) {
            if (QWidget* button = bar->tabButton(i, side)) {
                bar->setTabButton(i, side, nullptr);
                button->deleteLater();
            }
        }
    }
}

void MainWindow::createSpeedChartModel()
{
    speedHistory.clear();
    for (int i = 0; i < 30; ++i)
        speedHistory.append(0);
    speedChartModel = new QStandardItemModel(30, 2, this);
    speedChartModel->setHeaderData(0, Qt::Horizontal, tr("Time"));
    speedChartModel->setHeaderData(1, Qt::Horizontal, tr("Speed"));
    // Local wall-clock times with their offset fixed: a local time is turned
    // into a number through the time zone database (a file read each time),
    // which every point of every repaint did.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime t = now.toOffsetFromUtc(now.offsetFromUtc());
    for (int row = 0; row < 30; ++row) {
        speedChartModel->setData(speedChartModel->index(row, 0), t);
        t = t.addSecs(60);
        speedChartModel->setData(speedChartModel->index(row, 1), 0);
        speedChartModel->setData(speedChartModel->index(row, 1), QColor(128, 160, 255), Qt::DecorationRole);
    }
}

void MainWindow::restoreStoredShutdown()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!config->getShutdownSaved())
        return;
    const int type = config->getShutdownType();
    if (type <= EndOfDownloads::Nothing)
        return;
    const QDateTime at = config->getShutdownDateTime();
    if (type == EndOfDownloads::PowerOffAt) {
        const QDateTime now = options.clock ? options.clock() : QDateTime::currentDateTime();
        if (EndOfDownloads::epochSeconds(at) <= EndOfDownloads::epochSeconds(now)) {
            // Its moment has passed while the program was not running.
            config->setShutdownType(EndOfDownloads::Nothing);
            config->setShutdownDateTime(now);
            config->setShutdownSaved(false);
            config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
                if (!saved) {
                    QLOG_ERROR() << "Could not save the configuration:" << error;
                }
            });
            return;
        }
    }
    timerShutdown.start();
    showShutdownAction(type, at);
}

void MainWindow::readLayout()
{
    QSettings settings(layoutFilePath(), QSettings::IniFormat);
    storedSplitterMiddleDownload = settings.value(QStringLiteral("splitterMiddleDownload")).toByteArray();
    const QByteArray geometry = settings.value(QStringLiteral("mainWindowGeometry")).toByteArray();
    const QByteArray state = settings.value(QStringLiteral("mainWindowState")).toByteArray();
    const QByteArray left = settings.value(QStringLiteral("splitterLeftServers")).toByteArray();
    const QByteArray right = settings.value(QStringLiteral("splitterRightDownload")).toByteArray();
    const QByteArray rssVertical = settings.value(QStringLiteral("splitterRssVertical")).toByteArray();
    const QByteArray rssHorizontal = settings.value(QStringLiteral("splitterRssHorizontal")).toByteArray();
    // "updateToDo" and "checkedVersion" are read by the version check itself.
    restoreGeometry(geometry);
    restoreState(state, 0);
    splitterLeftServers->restoreState(left);
    splitterRightDownload->restoreState(right);
    ui->splitterRssVertical->restoreState(rssVertical);
    ui->splitterRssHorizontal->restoreState(rssHorizontal);
}

void MainWindow::setToolTipPalette()
{
    QPalette palette = QToolTip::palette();
    const QList<QPair<QPalette::ColorRole, QColor>> roles = {
            {QPalette::Window, Qt::black},      {QPalette::WindowText, Qt::white},
            {QPalette::Base, Qt::black},        {QPalette::Text, Qt::white},
            {QPalette::Button, Qt::black},      {QPalette::ButtonText, Qt::white},
            {QPalette::Highlight, Qt::white},   {QPalette::HighlightedText, Qt::black},
            {QPalette::ToolTipBase, Qt::black}, {QPalette::ToolTipText, Qt::white}};
    for (const auto& role : roles)
        palette.setBrush(QPalette::All, role.first, QBrush(role.second, Qt::SolidPattern));
    QToolTip::setPalette(palette);
}

void MainWindow::createPriorityGroup()
{
    priorityGroup = new QActionGroup(this);
    priorityGroup->setExclusive(true);
    priorityGroup->addAction(ui->actionSet_Priority_to_Highest);
    priorityGroup->addAction(ui->actionSet_Priority_to_Above_Normal);
    priorityGroup->addAction(ui->actionSet_Priority_to_Lowest);
    priorityGroup->addAction(ui->actionSet_Priority_to_Normal);
    switch (PriorityLevels::levelFor(AppConfiguration::getInstance()->getProcessPriority())) {
    case PriorityLevels::Highest:
        ui->actionSet_Priority_to_Highest->setChecked(true);
        break;
    case PriorityLevels::AboveNormal:
        ui->actionSet_Priority_to_Above_Normal->setChecked(true);
        break;
    case PriorityLevels::BelowNormal:
        ui->actionSet_Priority_to_Lowest->setChecked(true);
        break;
    case PriorityLevels::Normal:
        ui->actionSet_Priority_to_Normal->setChecked(true);
        break;
    }
}

void MainWindow::setUpRssTab()
{
    ui->tableWidgetRssResults->setColumnCount(3);
    ui->tableWidgetRssResults->setHorizontalHeaderLabels({tr("RSS Feed"), tr("Subject"), tr("Date")});
    ui->tableWidgetRssResults->horizontalHeader()->setVisible(true);
    ui->tableWidgetRssResults->setColumnWidth(2, 100);
    ui->tableWidgetRssResults->setColumnWidth(0, 100);
    ui->pushButtonRssResultLink->setEnabled(false);
    ui->pushButtonRssResultLink->hide();
    // Feed text is shown without scripts, plugins or Java, whatever the
    // browser's settings.
    QWebSettings* settings = ui->webViewRssInfos->settings();
    settings->setAttribute(QWebSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebSettings::PluginsEnabled, false);
    settings->setAttribute(QWebSettings::JavaEnabled, false);
    settings->setAttribute(QWebSettings::JavascriptCanAccessClipboard, false);
    // The program's network access (its proxy and proxy login), set before
    // the page loads anything; owned by the poller when there is one, which
    // outlives the window and fetches the feeds through it too.
    RssFeedPoller* poller = RssFeedPoller::instance();
    rssNetworkAccessManager =
            new NetworkAccessManager(poller ? static_cast<QObject*>(poller) : static_cast<QObject*>(this));
    ui->webViewRssInfos->page()->setNetworkAccessManager(rssNetworkAccessManager);
    if (poller)
        poller->setNetworkAccessManager(rssNetworkAccessManager);
    ui->webViewRssInfos->setHtml(QString(), QUrl());
    ui->webViewRssInfos->setContextMenuPolicy(Qt::NoContextMenu);
    ui->webViewRssInfos->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    ui->webViewRssInfos->page()->setForwardUnsupportedContent(false);
}

void MainWindow::applyStoredBandwidthLimit()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const quint64 value = config->getBandwidthLimitValue();
    if (value != 0) {
        ui->lineEditManualLimitBandwidth->setText(QString::number(value));
        slotManualLimitBandwidthEditingFinished();
    } else if (config->getBandwidthLimitSlider() <= 3 && !config->getAutoDetectBandwidthLimit()) {
        ui->verticalSliderBandwidth->setValue(config->getBandwidthLimitSlider());
    }
}

void MainWindow::connectForm()
{
    // Table A: the tab widget, tool bar and the shell's menu actions; the
    // panels' actions (logs, history, about, repair, ...) come with them.
    // The tab widget's close requests come with the browser and movies tabs.
    connect(ui->mainToolBar, &QToolBar::actionTriggered, this, &MainWindow::slotToolbarActionTriggered);
    connect(ui->actionExit, &QAction::triggered, this, &MainWindow::slotActionCloseMenu);
    connect(ui->actionUpdate, &QAction::triggered, this, &MainWindow::slotActionUpdate);
    connect(ui->actionStopAlarm, &QAction::triggered, this, &MainWindow::slotActionStopAlarm);
    connect(ui->actionSet_Priority_to_Highest, &QAction::triggered, this,
            &MainWindow::slotChangePriorityToHighest);
    connect(ui->actionSet_Priority_to_Above_Normal, &QAction::triggered, this,
            &MainWindow::slotChangePriorityToHigh);
    connect(ui->actionSet_Priority_to_Normal, &QAction::triggered, this,
            &MainWindow::slotChangePriorityToNormal);
    connect(ui->actionSet_Priority_to_Lowest, &QAction::triggered, this,
            &MainWindow::slotChangePriorityToLowest);
    // Tables C to E belong to the search, browser, servers, downloads and RSS
    // panels; of table D the window itself keeps the tray balloon (the
    // download controls connect their own widgets).
    connect(trayIcon, &QSystemTrayIcon::messageClicked, this, &MainWindow::slotSystrayMessageClicked);
}

void MainWindow::connectTimers()
{
    // Table B, in its order; the panels' ticks (timed pause, cleaned NZBs,
    // free space, blinking label, speed) are connected by their panels.
    connect(&timerShutdown, &QTimer::timeout, this, &MainWindow::slotShutdownTick);
    connect(&timerScheduling, &QTimer::timeout, this, &MainWindow::slotScheduling);
    connect(&timerPreventComputerSuspend, &QTimer::timeout, this,
            &MainWindow::slotTimedElapsedPreventComputerSuspend);
}

void MainWindow::bringToFront()
{
    if (!isVisible()) {
        show();
        return;
    }
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    activateWindow();
    raise();
}
