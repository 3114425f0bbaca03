#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>
#include <memory>

class CPictureWallMainWindow;
class DialogWhatsNew;
class FormTabMovies;
class DialogWizard;
class DialogLogs;
class DialogHistoryNzb;
class EndOfDownloads;
class InternetWatch;
class NzbFile;
class NzbFileAssociation;
class NzbFiles;
class NzbSegment;
class NntpServer;
class RssPanel;
class RssStore;
class SearchPanel;
class NetworkAccessManager;
class WebBrowserPanel;
class ServersPanel;
struct ServerEdit;
class Power;
class QAction;
class QActionGroup;
class QCloseEvent;
class QMenu;
class QNetworkAccessManager;
class QProgressDialog;
class QSplitter;
class QStandardItemModel;
class QTreeWidgetItem;
class QUrl;
class SchedulerTick;
class SoundPlayer;
class TaskbarProgress;
class DialogDownloadNzb;
class DownloadControls;
class DownloadControlsEngine;
class FreeSpaceStatus;
class NzbIntake;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class ThreadClean;
class DownloadListEvents;
class DownloadListTreeWidget;
class DownloadSpeedRefresh;
class DownloadListCommands;
class DownloadListMenu;
class DownloadListOrderCommands;
class DownloadsPanel;
class NzbEndOfDownload;
class PostProcessEvents;
struct NzbEndMail;
class ThreadGravelwickUpdate;
class ThreadStreamUnrar;
class ThreadUnrar;
class ThreadUnsplit;
class VideoPreviewCommand;
class ManualExtractCommands;
class ThreadWatchedFolder;
class Ui_MainWindow;
class VersionCheck;

// What the window is built with besides the configuration: the platform
// layers (the real ones when left null) and the timers' intervals, so a
// test can hand in fakes and short periods.
struct MainWindowOptions
{
    Power* power = nullptr;                        // not owned; null: logind
    TaskbarProgress* taskbar = nullptr;            // not owned; null: the launcher entry
    SoundPlayer* sound = nullptr;                  // not owned; null: QtMultimedia
    NzbFileAssociation* nzbAssociation = nullptr;  // not owned; null: the XDG files

    int nzbFinishedAndCleanedMs = 1000;
    int refreshDrivesFreeSpaceMs = 9000;
    int refreshDrivesFreeSpaceIdleMs = 60000;  // while nothing flows and the labels stay
    int labelInfoStartServerBlinkMs = 750;
    int shutdownMs = 1000;
    int schedulingMs = 10000;
    int currentSpeedDownloadMs = 1000;
    int testInternetMs = 30000;
    int preventComputerSuspendMs = 15000;
    int pausedMs = 1000;
    int restartServersAfterImportMs = 3000;

    // The engine the download controls and free-space guard act on; null:
    // the download manager. Not owned.
    DownloadControlsEngine* controlsEngine = nullptr;
    // Runs the NZB download dialog; null: exec (tests answer it here).
    std::function<int(DialogDownloadNzb&)> runNzbDialog;

    // "Now" for the scheduler and end-of-downloads ticks.
    std::function<QDateTime()> clock;

    // Shows a folder in the desktop's file manager; null: QDesktopServices.
    std::function<bool(const QUrl&)> openUrl;
};

// The program's main window: the designer form, the engine wiring, the
// tool bar and menu commands, the tray icon and the shell's timers. The
// panels (downloads, servers, RSS, search, browser) are built on top of it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, const MainWindowOptions& options = MainWindowOptions());
    ~MainWindow() override;

    static QString versionText();
    // Sizes in KiB as the user reads them ("1.5 MiB").
    static QString formatSize(double kib);
    // The engine's socket time-out for the SocketTimeout setting (seconds).
    static int socketTimeoutMs(qint64 seconds);

    // The timers that run, by member name, with their intervals (tests and
    // the close path, which stops them all).
    QMap<QString, int> runningTimers() const;

    // Plays one of the program's sounds; a looped one enables "Stop Alarm".
    void playSound(const QString& path, bool looped);

    bool areConnectionsPaused() const { return connectionsPaused; }

    // Both destination menus again from the settings: "Default Destination"
    // first, then one entry per named destination (MainWindowDestinations.cpp).
    void updateDestinationMenus();

    // ---- Command line, second-instance messages, closing and saving
    // (MainWindowCommandLine.cpp, MainWindowClose.cpp)
    // The program's own command line (arguments after the program name).
    void processCommandLine(const QStringList& arguments);

public slots:
    // One text from a later start of the program.
    void handleMessage(const QString& message);

private:
    void bringToFront();
    // ---- end of the command line and closing block

    // ---- Mail (MainWindowMail.cpp): the log viewer, kept while the window lives
public slots:
    void slotActionLogs();

private:
    void setUpMail();
    bool sendNzbEndMail(const NzbEndMail& mail, QString* error);
    // End-of-NZB mails still talking to the server.
    int nzbEndMailsSending = 0;
    DialogLogs* dialogLogs = nullptr;
    // ---- end of the mail block

signals:
    void signalStopThreads(QList<quint32> ids, int button);
    void signalDeleteNzbList(QList<QTreeWidgetItem*> rows);
    void signalDeleteFileList(QList<QTreeWidgetItem*> rows);
    void signalReorderNzbList(QList<QTreeWidgetItem*> rows);
    void signalPauseUnpauseFiles();

public slots:
    // The search page's engine choice, connected by the form itself.
    void slotSearchEngineChanged(int index);

    // Tool bar and menus (MainWindowCommands.cpp).
    void slotToolbarActionTriggered(QAction* action);
    void slotActionCloseMenu();
    void slotChangePriorityToHighest();
    void slotChangePriorityToHigh();
    void slotChangePriorityToNormal();
    void slotChangePriorityToLowest();

    // The destination menus' entries (MainWindowDestinations.cpp).
    void slotDownloadNzbDestinationTriggered();
    void slotDestinationToOpenTriggered();

    // Tray and task bar (MainWindowTray.cpp).
    void slotSystrayActivated(QSystemTrayIcon::ActivationReason reason);
    void slotSystrayMessageClicked();
    void updateWin7ProgressBarValue(int value);

    // Scheduler, end of downloads, keep-awake, internet, version
    // (MainWindowTimers.cpp).
    void slotScheduling();
    void slotShutdownTick();
    void slotTimedElapsedPreventComputerSuspend();
    void slotActionStopAlarm();
    void slotActionUpdate();
    void slotUpdateCompleted(const QString& path);
    void slotUpdateFailed(const QString& message);
    void slotUpdateCanceled();

    // ---- Engine events (MainWindowEngine.cpp). The servers, downloads and
    // RSS panels show them; until those panels exist the events arrive here
    // and go no further. The connection events and slotThreadsStopped go to
    // the servers panel (MainWindowServers.cpp).
    void slotThreadIdle(quint32 threadId);
    void slotThreadWorking(quint32 threadId);
    void slotThreadPaused(quint32 threadId);
    void slotThreadCurrentSpeedBytesPerSec(quint64 speed, quint32 threadId);
    void slotThreadBody(QString article, quint32 threadId);
    void slotThreadConnect(quint32 threadId);
    void slotThreadDisconnect(quint32 threadId);
    void slotThreadGetGroups(quint32 threadId);
    void slotThreadSelectGroup(QString group, quint32 threadId);
    void slotThreadStat(QString message, quint32 threadId);
    void slotThreadHelp(quint32 threadId);
    void slotThreadCapabilities(quint32 threadId);
    void slotThreadDate(quint32 threadId);
    void slotThreadErrorConnect(quint32 threadId, NzbSegment* segment, QString message);
    void slotThreadSegmentIsMissing(quint32 threadId, NzbSegment* segment);
    void slotFilesDeleted(QList<NzbFile*> files);
    void slotThreadsStopped(QList<quint32> ids, int button);
    void slotDownloadListSegmentDownloadOK(NzbSegment* segment);
    void slotDownloadListSegmentDownloadException(NzbSegment* segment, QString message, bool willRetry);
    void slotDownloadListSegmentIsMissing(NzbSegment* segment);
    void slotDownloadListSegmentFailedToCreateFile(NzbSegment* segment, QString message);
    void slotDownloadListFileDecoded(NzbFile* file);
    void slotDownloadListFileWarning(NzbFile* file, QString warning);
    void slotDownloadListFileDecodedProgress(NzbFile* file, quint32 segment, quint32 total);
    void slotDownloadListFileResumed(NzbFile* file);
    void slotDownloadListNzbFinished(NzbFiles* nzb);
    void slotDownloadListPar2Progress(QString status, NzbFiles* nzb);
    void slotDownloadListPar2Finished(QString message, QString blocksNeeded, NzbFiles* nzb);
    void slotUnrarProgress(QString percent, NzbFiles* nzb);
    void slotUnrarFinished(NzbFiles* nzb, bool success);
    void slotUnrarError(QString message, NzbFiles* nzb);
    void slotUnrarNoFileFound(NzbFiles* nzb);
    void slotUnsplitNoFileFound(NzbFiles* nzb);
    void slotUnsplitStart(NzbFiles* nzb);
    void slotUnsplitProgress(NzbFiles* nzb, quint32 part, quint32 parts);
    void slotUnsplitDone(NzbFiles* nzb, QString error);
    void slotRssThreadError(int feed, QString message);
    void slotRssThreadNewRssItems(int feed);
    void slotRssResultsAvailable(QString results);

public:
    void setVisible(bool visible) override;
    // No menu for hiding the tool bars.
    QMenu* createPopupMenu() override;

protected:
    void customEvent(QEvent* event) override;

private:
    class ShellHosts;
    friend class ShellHosts;

    // Construction steps (MainWindow.cpp).
    void createSplitters();
    void removeFixedTabCloseButtons();
    void createSpeedChartModel();
    void restoreStoredShutdown();
    void readLayout();
    void setToolTipPalette();
    void createPriorityGroup();
    void applyDecodingPriority();
    void setUpVersionCheck();
    void setUpScheduler();
    void setUpRssTab();
    void applyStoredBandwidthLimit();
    void connectForm();
    void connectTimers();

    // MainWindowEngine.cpp
    void initDownloadManager();
    // MainWindowTray.cpp
    void createTrayMenu();
    void createTrayIcon();
    void updateTrayConnectionEntries();
    // MainWindowDestinations.cpp
    void fillDestinationMenu(QMenu* menu, QList<QAction*>& actions, void (MainWindow::*slot)());
    // A local folder in the file manager (also the tray message's folder).
    void openFolder(const QString& path);
    // MainWindowCommands.cpp
    void minimizeWindow();
    void applyPriority(int level);
    // What the end-of-downloads dialog's OK applies: the tick runs for an
    // action, and the tool bar shows which one.
    void applyShutdownChoice();
    void showShutdownAction(int type, const QDateTime& at);
    // MainWindowTimers.cpp
    void checkVersionFinished(int result, const QString& version);
    void checkWhatsNew();
    // The close path's writing steps, for an unattended power-off: the engine
    // stopped, the queue records, byte histories and configuration written.
    bool saveEverything();
    void applySpeedLimit(quint64 kibPerSecond);

    // ---- DownloadControls (MainWindowDownloadControls.cpp)
public:
    DownloadControls* getDownloadControls() const { return downloadControls; }
public slots:
    // The connection commands every pause source shares: all connections
    // toggled, the tray entries kept in step.
    void slotPausePlayThreads();
    // The typed limit in KiB/s (0: none) handed to the engine.
    void slotManualLimitBandwidthEditingFinished();
    void slotLimitBandwidthValueChanged(int position);
    void slotDecodersPriorityStateChanged(bool checked);
    void slotPausedTick();
    void slotRefreshDrivesFreeSpaceTick();

private:
    void setUpDownloadControls();
    FreeSpaceStatus* freeSpaceStatus = nullptr;

    // NZB intake: every road ends in addNzbFile.
public:
    NzbIntake* getNzbIntake() const { return nzbIntake.get(); }
public slots:
    void slotHistoryNzbFileToDownload(QString nzbPath);
    void slotWatchedFolderNewNzbFile(QString nzbPath, QString destination);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The tool bar's open action: "Open one or several NZB".
    void openNzbFiles();
    std::unique_ptr<NzbIntake> nzbIntake;
    std::unique_ptr<DownloadControlsEngine> ownControlsEngine;
    DownloadControlsEngine* controlsEngine = nullptr;
    DownloadControls* downloadControls = nullptr;
    // ---- end of DownloadControls

    MainWindowOptions options;
    std::unique_ptr<Ui_MainWindow> ui;
    QSplitter* splitterLeftServers = nullptr;
    QSplitter* splitterRightDownload = nullptr;
    QSplitter* splitterMiddleDownload = nullptr;

    // Platform layers; own* hold the real ones when none was handed in.
    std::unique_ptr<Power> ownPower;
    std::unique_ptr<TaskbarProgress> ownTaskbar;
    std::unique_ptr<SoundPlayer> ownSound;
    Power* power = nullptr;
    TaskbarProgress* taskbarProgress = nullptr;
    SoundPlayer* soundEngine = nullptr;

    bool firstShowDone = false;
    bool wasMaximizedWhenHidden = false;
    QString lastNzbDialogPath;
    QStandardItemModel* speedChartModel = nullptr;
    quint64 maxDownloadSpeed = 0;
    QMenu* destinationsDownloadMenu = nullptr;  // the search tab's download-to button
    QMenu* destinationsOpenMenu = nullptr;      // the tool bar's destinations action
    QList<QAction*> destinationsDownloadActions;
    QList<QAction*> destinationsOpenActions;
    QTimer timerLabelInfoStartServerBlink;
    QTimer timerRefreshDrivesFreeSpace;
    QTimer timerScheduling;
    QTimer timerShutdown;
    QTimer timerPaused;
    QTimer timerNzbFinishedAndCleaned;
    QTimer timerCurrentSpeedDownload;
    QTimer timerPreventComputerSuspend;
    InternetWatch* internetWatch = nullptr;  // holds timerTestInternet
    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* minimizeAction = nullptr;
    QAction* maximizeAction = nullptr;
    QAction* restoreAction = nullptr;
    QAction* startConnectionsAction = nullptr;
    QAction* pauseConnectionsAction = nullptr;
    QAction* quitAction = nullptr;
    QString trayMessageFolder;
    QList<quint64> speedHistory;
    QString windowTitleText;
    QNetworkAccessManager* versionNetworkAccessManager = nullptr;
    QNetworkAccessManager* internetNetworkAccessManager = nullptr;
    VersionCheck* versionCheck = nullptr;
    QPointer<ThreadGravelwickUpdate> updateDownloader;
    QPointer<QProgressDialog> updateProgressDialog;
    QString availableVersion;
    bool connectionsPaused = false;
    bool closing = false;
    bool watchedFolderStarted = false;
    bool keepAwakeActive = false;
    bool keepAwakeWarned = false;  // the failure is logged once per streak
    bool closeRequestedBySchedule = false;
    bool closeRequestedFromMenu = false;
    QActionGroup* priorityGroup = nullptr;
    QByteArray storedSplitterMiddleDownload;

    std::unique_ptr<ShellHosts> shellHosts;
    std::unique_ptr<SchedulerTick> schedulerTick;
    std::unique_ptr<EndOfDownloads> endOfDownloads;

    // ---- Scheduler (MainWindowScheduler.cpp): the scheduler and
    // end-of-downloads dialogs, the Help menu's boxes, the .nzb association
public slots:
    void slotAboutGravelwick();
    void slotChangeLogTriggered();
    void slotWhatsNewTriggered();

public:
    // The .nzb association asked for by "-launchnzb": logged, no box.
    void registerNzbFileAssociation();

private:
    void setUpSchedulerDialogs();
    // The tool bar's commands: the dialog run modally, its result applied.
    void runSchedulerDialog();
    void runShutdownDialog();
    void showSchedulerState(bool enabled);
    void showWhatsNew();

    DialogWhatsNew* dialogWhatsNew = nullptr;
    std::unique_ptr<NzbFileAssociation> ownNzbAssociation;
    NzbFileAssociation* nzbAssociation = nullptr;
    // ---- end of the scheduler block
    // ---- Servers (MainWindowServers.cpp)
public:
    ServersPanel* getServersPanel() const { return serversPanel; }
    // ---- RSS page (MainWindowRss.cpp)
    RssPanel* getRssPanel() const { return rssPanel; }

private:
    void setUpRssPanel();
    void fillRssTree();
    RssPanel* rssPanel = nullptr;
    std::unique_ptr<RssStore> ownRssStore;

public:
    // ---- end of the RSS page block

public slots:
    // Servers read from a file, merged with the option bits of the command
    // line ("-force" 0x01, "-silent" 0x02, "-start" 0x10, "-lock" 0x20).
    void slotAddNewServerFromImport(QList<NntpServer*> servers, quint16 flags = 0);

private:
    void setUpServers();
    static bool runServerDialog(QWidget* parent, const QString& title, const NntpServer* current,
                                ServerEdit* result);
    ServersPanel* serversPanel = nullptr;
    // ---- end of the servers block
    // ---- ServerDialogs (MainWindowServerDialogs.cpp)
public:
    // The first-run wizard, shown without waiting; reset first from the tool bar.
    void showServerWizard(bool reset);
    DialogWizard* serverWizard() const { return wizard; }

signals:
    // The wizard's server was added to ServersConfiguration and saved; the
    // servers table rebuilds its rows from the stored list.
    void signalServerAddedFromWizard(quint32 id);

public slots:
    void slotWizardAccepted();

private:
    void setUpServerDialogs();
    DialogWizard* wizard = nullptr;
    // ---- end of ServerDialogs
    // ---- Settings (MainWindowSettings.cpp)
private:
    // The settings dialog, modal; its OK is then applied to the running program.
    void runSettingsDialog();
    void applySettings();

    // ---- closing, signals and the command line
public:
    // SIGTERM, SIGINT or SIGHUP: the same close and save as the user's quit,
    // without a question and without hiding to the tray.
    void closeBySignal(int signalNumber);
    // NZB intake: the engine reads the NZB, the user picks files and
    // destination, then the history copy, rows, queue record and engine.
    void addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                    const QString& destination, bool silent);
    // What ends the event loop once the close went ahead; tests record it.
    void setLoopExit(std::function<void(int)> exitFunction) { loopExit = std::move(exitFunction); }
    // Gives up the single-instance name once the close goes ahead.
    void setInstanceRelease(std::function<void()> release) { instanceRelease = std::move(release); }
    // True once a close went ahead and saved everything (main checks it: a
    // close inside a box before the loop runs cannot end a loop not started).
    bool hasClosed() const { return closeDone; }
    // "Gravelwick.ini": the window layout, beside the program (or in the
    // data folder when that had to move).
    static QString layoutFilePath();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class CloseHostAdapter;
    class CommandLineHostAdapter;
    friend class CloseHostAdapter;
    friend class CommandLineHostAdapter;
    friend class TestMainWindowClose;

    bool cleaningPending() const;
    // The stop-and-save steps; nothing here can refuse the close any more.
    bool stopAndSave();  // true when the queue and the configuration were written
    void stopPreviews();
    void stopManualExtractions();
    void stopCleanUps();
    void stopTimers();
    bool saveWindowLayout();
    // Takes the window out of sight before the stop and save, which a busy
    // disk can make last seconds; its layout is taken as it was shown.
    void hideForClose();
    void storeBandwidthSettings();
    void freeSchedulingBlocks();
    QByteArray shownGeometry;
    QByteArray shownState;

    bool closeRequestedBySignal = false;
    bool insideCloseDecision = false;
    bool closeDone = false;
    bool stoppedAndSaved = false;
    bool savedOk = false;
    std::function<void(int)> loopExit;
    std::function<void()> instanceRelease;

    // The close also reads the construction's flags, splitters and timers.
    QList<ThreadClean*> cleanThreads;
    QList<ThreadStreamUnrar*> streamThreads;
    ThreadUnrar* extractNowUnrarThread = nullptr;
    ThreadUnsplit* extractNowUnsplitThread = nullptr;

    // ---- ServersChart (MainWindowServersChart.cpp)
    // The speed chart's look and scale, set once after its model.
    void setUpServersChart();
    // ---- end of the ServersChart block
    // ---- DownloadList (MainWindowDownloadList.cpp)
public:
    // The download list and its panel (made by the construction).
    DownloadListTreeWidget* getDownloadList() const;
    DownloadsPanel* getDownloadsPanel() const { return downloadsPanel; }
    // The rows of one NZB at the end of the list; intake calls it before the
    // NZB is handed to the manager.
    void addNzbToDownloadList(NzbFiles* nzb);
    // What sends the end-of-NZB mail (the SMTP client); false with a reason.
    void setNzbEndMailSender(std::function<bool(const NzbEndMail&, QString*)> sender);
    // Makes the clean-up worker of a finished NZB (the engine workers' own).
    void setCleanWorkerFactory(std::function<ThreadClean*(NzbFiles*, QObject*)> factory);

public slots:
    void slotCurrentSpeedDownload();
    void slotDownloadListNzbFinishedAndCleaned();
    void slotDeleteNzbFinished();

private:
    void setUpDownloadList();
    void restoreDownloadList();
    void storeDownloadListColumns();

    DownloadsPanel* downloadsPanel = nullptr;
    DownloadListEvents* downloadListEvents = nullptr;
    PostProcessEvents* postProcessEvents = nullptr;
    NzbEndOfDownload* nzbEndOfDownload = nullptr;
    // NZBs that ended and left the list before the end-of-downloads action
    // was last chosen: they belong to downloads the choice did not wait for.
    int takenOutBeforeShutdownChoice = 0;
    std::shared_ptr<DownloadSpeedRefresh> speedRefresh;  // shared: deleted where its type is known
    // Receives the engine's per-article events (see initDownloadManager).
    QObject* engineRelay = nullptr;
    // The speed refresh sleeps while nothing it shows moves; a change in the
    // list, its selection or a speed above zero wakes it at once.
    bool speedRefreshAsleep = false;
    void wakeSpeedRefresh();
    // A timer of whole seconds fires on the clock's whole seconds: the
    // window's one-second ticks, its free-space check and Qt's own slow
    // timers then share their wake-ups instead of each having its own.
    static void setTickInterval(QTimer& timer, int ms);
    void wakeFreeSpaceLabels();
    std::function<bool(const NzbEndMail&, QString*)> nzbEndMailSender;
    std::function<ThreadClean*(NzbFiles*, QObject*)> cleanWorkerFactory;
    // ---- end of the DownloadList block

    // ---- DownloadCommands (MainWindowDownloadCommands.cpp)
public slots:
    // The commands and buttons the list's selection allows, from scratch.
    void slotDownloadListItemSelectionChanged();
    void slotDownloadListItemExpanded(QTreeWidgetItem* item);
    void slotDownloadListItemCollapsed(QTreeWidgetItem* item);
    // Ordering and per-item state, each forwarded to the order commands.
    void slotMoveUpNzb();
    void slotMoveDownNzb();
    void slotMoveTopNzb();
    void slotMoveBottomNzb();
    void slotDownloadListItemMoved();
    void slotMoveUpFiles();
    void slotMoveDownFiles();
    void slotMoveTopFiles();
    void slotMoveBottomFiles();
    void slotDownloadListNzbPause();
    void slotUnrarToDoOnNzb();
    void slotUnrarNotToDoOnNzb();
    void slotKeepPar2Files();
    void slotUnrarPassword();
    void slotPauseSelectedFiles();
    void slotUnpauseSelectedFiles();
    void slotRedownloadSelectedFiles();
    // Delete, rename, destination and open-folder, forwarded likewise.
    void slotDownloadListNzbItemDelete();
    void slotDownloadListFilesItemDelete();
    void slotDownloadListSupprEvent();
    void slotModifyNzbTitle();
    void slotDownloadListRenameEvent();
    void slotModifyDestinationDirectory();
    void slotOpenDownloadDestinationFolder();

public:
    DownloadListMenu* getDownloadListMenu() const { return downloadListMenu; }
    DownloadListOrderCommands* getDownloadOrderCommands() const { return downloadOrderCommands; }
    DownloadListCommands* getDownloadCommands() const { return downloadCommands; }

private:
    void setUpDownloadCommands();

    DownloadListMenu* downloadListMenu = nullptr;
    DownloadListOrderCommands* downloadOrderCommands = nullptr;
    DownloadListCommands* downloadCommands = nullptr;
    // ---- end of the DownloadCommands block

    // ---- PreviewExtract (MainWindowPreviewExtract.cpp)
public slots:
    // The video preview of the selected NZB: started, or stopped when it runs.
    void slotStream();
    // The selected finished NZB extracted or joined by hand into a chosen folder.
    void slotExtractNow();
    void slotManualRepairExtract();

public:
    VideoPreviewCommand* getVideoPreviewCommand() const { return videoPreviewCommand; }
    ManualExtractCommands* getManualExtractCommands() const { return manualExtractCommands; }

private:
    void setUpPreviewExtract();
    VideoPreviewCommand* videoPreviewCommand = nullptr;
    ManualExtractCommands* manualExtractCommands = nullptr;
    // ---- end of the PreviewExtract block
    // ---- History (MainWindowHistory.cpp): the NZB history window
public slots:
    void slotNzbHistory();

public:
    DialogHistoryNzb* getDialogHistoryNzb() const { return dialogHistoryNzb; }

private:
    void setUpHistory();
    DialogHistoryNzb* dialogHistoryNzb = nullptr;
    // ---- end of the History block

    // ---- WatchedFolder (MainWindowWatchedFolder.cpp): the watched-folder
    // thread and the download list's column dialog
public:
    ThreadWatchedFolder* getWatchedFolderThread() const { return watchedFolderThread; }
    bool isWatchedFolderStarted() const { return watchedFolderStarted; }
    // The thread's pass and size-stability pauses (2000 and 5000 ms); for
    // the threads made after the call.
    void setWatchedFolderIntervals(int passMs, int stabilityMs);

public slots:
    void slotDownloadListHideShowColumns();
    void slotWatchedFolderMoveFailed(QString path, QString reason);

private:
    void setUpWatchedFolder();
    // Starts or stops the thread to match the setting, then hands it the
    // configured folders (first show and the settings dialog's OK).
    void applyWatchedFolderSettings();
    // Runs the thread, or starts it once one switched off has ended.
    void startWatchedFolder();
    // Stop, join (bounded), then delete; a thread that did not end in time
    // is left to delete itself when it finishes. A file it moved meanwhile
    // is taken in unless the window is being destroyed. Without waitForEnd
    // (switched off in the settings) the window does not wait for a copy
    // under way: the thread ends by itself, a file it moved is still taken
    // in, and a new thread starts only after it.
    void stopWatchedFolder(bool takeLastFile = true, bool waitForEnd = true);
    void finishWatchedFolder(ThreadWatchedFolder* thread, QObject* relay, bool takeLastFile);
    void watchedFolderEnded();
    // Called by the hand-over slot once the file was taken in.
    void watchedFolderFileTaken();

    ThreadWatchedFolder* watchedFolderThread = nullptr;
    // Receives the thread's hand-overs, so those still queued when it stops
    // can be taken in alone.
    QObject* watchedFolderRelay = nullptr;
    // A thread switched off that has not ended yet, with its relay.
    QPointer<ThreadWatchedFolder> endingWatchedFolder;
    QPointer<QObject> endingWatchedFolderRelay;
    int watchedFolderPassMs = 2000;
    int watchedFolderStabilityMs = 5000;
    // ---- end of the WatchedFolder block

    // ---- Movies (MainWindowMovies.cpp): the movies tab and the picture wall
public:
    FormTabMovies* getMoviesTab() const;
    CPictureWallMainWindow* getPictureWallWindow() const;

public slots:
    // Opens the movies tab when it is closed, searches text there and shows
    // it: the browser's movie links and the RSS tab's command.
    void webBrowserMovieInfosSearch(QString text);
    // Opens a movie's web page (absolute http or https addresses only).
    void webBrowserOpenMovieWebPage(QString url);
    void slotTabMainCloseRequested(int index);
    void slotImageViewer();

private:
    void setUpMoviesTab();
    void slotMoviesInfos();
    void openMoviesTab();

    QPointer<FormTabMovies> moviesTab;
    QPointer<CPictureWallMainWindow> pictureWallWindow;
    // ---- end of the Movies block
    // ---- Search (MainWindowSearch.cpp): the search page's panel
public:
    SearchPanel* getSearchPanel() const { return searchPanel; }
    // Runs an NZB search of text on the chosen site, the search page made
    // current (RSS items and in-page search links use it).
    void searchNzbFor(const QString& text);

public slots:
    void slotSearchNzb();

private:
    void setUpSearch();
    SearchPanel* searchPanel = nullptr;
    // ---- end of the Search block

    // ---- Web browser (MainWindowWeb.cpp): the browser page's panel
public:
    WebBrowserPanel* getWebBrowserPanel() const { return webBrowserPanel; }
    NetworkAccessManager* getBrowserNetworkAccessManager() const { return browserNetworkAccessManager; }
    // The RSS feeds' and the RSS page's network access.
    NetworkAccessManager* getRssNetworkAccessManager() const { return rssNetworkAccessManager; }

public slots:
    // An in-page NZB search link: the search page runs it.
    void webBrowserNzbInternalSearch(QString text);

private:
    void setUpWebBrowser();
    WebBrowserPanel* webBrowserPanel = nullptr;
    NetworkAccessManager* browserNetworkAccessManager = nullptr;
    NetworkAccessManager* rssNetworkAccessManager = nullptr;
    // ---- end of the Web browser block
};
