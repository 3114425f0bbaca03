#pragma once

#include <QList>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

class QCloseEvent;
class QSplitter;
class ThreadClean;
class ThreadStreamUnrar;
class ThreadUnrar;
class ThreadUnsplit;
class Ui_MainWindow;

// The program's main window: the designer form with the versioned title; the
// panels and the engine wiring are built on top of it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    static QString versionText();

    // The program's own command line (arguments after the program name).
    void processCommandLine(const QStringList& arguments);

public slots:
    // One text from a later start of the program.
    void handleMessage(const QString& message);

    // The search page's engine choice, connected by the form itself.
    void slotSearchEngineChanged(int index);

protected:
    void customEvent(QEvent* event) override;

private:
    void bringToFront();

    std::unique_ptr<Ui_MainWindow> ui;
    QString windowTitleText;

    // ---- closing, signals and the command line
public:
    // SIGTERM, SIGINT or SIGHUP: the same close and save as the user's quit,
    // without a question and without hiding to the tray.
    void closeBySignal(int signalNumber);
    // NZB intake: the engine reads the NZB, its queue record is written and
    // the manager queues it (the downloads panel adds its dialog and rows).
    void addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                    const QString& destination, bool silent);
    // The servers marked active start once, unless something started
    // connections already (the first show does it once the tray lands).
    void startEngineAndActiveServers();
    // What ends the event loop once the close went ahead; tests record it.
    void setLoopExit(std::function<void(int)> exitFunction) { loopExit = std::move(exitFunction); }
    // True once a close went ahead and saved everything (main checks it: a
    // close inside a box before the loop runs cannot end a loop not started).
    bool hasClosed() const { return closeDone; }
    // "Gravelwick.ini" in the program folder: the window layout.
    static QString layoutFilePath();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class CloseHostAdapter;
    class CommandLineHostAdapter;
    friend class CloseHostAdapter;
    friend class CommandLineHostAdapter;
    friend class TestMainWindowClose;

    bool cleaningPending() const;
    // The stop-and-save steps; nothing here can refuse the close any more.
    void stopAndSave();
    void stopPreviews();
    void stopManualExtractions();
    void stopTimers();
    bool saveWindowLayout();
    void storeBandwidthSettings();
    void freeSchedulingBlocks();

    bool closeRequestedBySignal = false;
    bool insideCloseDecision = false;
    bool closeDone = false;
    std::function<void(int)> loopExit;

    // Members of the construction that the close reads (same names and
    // types as there; keep one copy when both land).
    bool closeRequestedFromMenu = false;
    bool closeRequestedBySchedule = false;
    bool closing = false;
    QSplitter* splitterLeftServers = nullptr;
    QSplitter* splitterRightDownload = nullptr;
    QSplitter* splitterMiddleDownload = nullptr;
    QTimer timerCurrentSpeedDownload;
    QTimer timerNzbFinishedAndCleaned;
    QTimer timerShutdown;
    QTimer timerLabelInfoStartServerBlink;
    QTimer timerRefreshDrivesFreeSpace;
    QTimer timerPaused;
    QTimer timerPreventComputerSuspend;
    QTimer timerScheduling;
    QList<ThreadClean*> cleanThreads;
    QList<ThreadStreamUnrar*> streamThreads;
    ThreadUnrar* extractNowUnrarThread = nullptr;
    ThreadUnsplit* extractNowUnsplitThread = nullptr;
};
