#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class DownloadControlsEngine;
class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;
class QWidget;

// The widgets of the window's "Download controls" group that this class
// drives; the window's form owns them.
struct DownloadControlsWidgets
{
    QPushButton* pausePlay = nullptr;
    QPushButton* differedPause = nullptr;
    QSlider* bandwidthSlider = nullptr;
    QLineEdit* manualLimit = nullptr;
    QRadioButton* priorityHigh = nullptr;
    QRadioButton* priorityNormal = nullptr;
    QRadioButton* priorityLow = nullptr;
    QWidget* focusAfterLimit = nullptr;  // takes the focus once a limit is typed
};

// Pause and resume of every connection, the timed pause, the bandwidth
// slider and typed limit, and the decoders' priority.
class DownloadControls : public QObject
{
    Q_OBJECT
public:
    // pauseTimer: the countdown tick of a timed pause (the window owns it so
    // its close stops it); reference: bytes per second that slider position 4
    // stands for; clock: "now" for the countdown (null: the system clock).
    DownloadControls(const DownloadControlsWidgets& widgets, DownloadControlsEngine& engine,
                     QTimer* pauseTimer, std::function<quint64()> reference, std::function<QDateTime()> clock,
                     QObject* parent = nullptr);

    bool connectionsPaused() const { return paused; }
    QMenu* pauseMenu() const { return menu; }
    QAction* pauseNowAction() const { return pauseNow; }
    QString pauseCountdownText() const { return countdownText; }
    quint64 pauseDurationSeconds() const { return pauseSeconds; }

    // Start-up: the stored decoder priority (1 normal, 2 low, else high).
    void restoreDecodingPriority(int stored);

signals:
    // After every change of the paused state, for the tray and the shell.
    void signalPausedChanged(bool paused);
    // After each tick of a timed pause, with the remaining time updated.
    void signalPausedTick();

public slots:
    void slotPausePlayThreads();
    void slotPausedTick();
    void slotLimitBandwidthValueChanged(int position);
    void slotManualLimitBandwidthEditingFinished();
    void slotDecodersPriorityStateChanged(bool);
    // An entry of the timed-pause menu was chosen.
    void pauseFor(QAction* entry);

private:
    void createPauseMenu();
    void resetPauseMenuFonts();
    void setEntryWeight(QAction* entry, int weight);
    void showPausedState(bool nowPaused);

    DownloadControlsWidgets w;
    DownloadControlsEngine& engine;
    QTimer* pauseTimer;
    std::function<quint64()> reference;
    std::function<QDateTime()> clock;
    QMenu* menu = nullptr;
    QAction* pauseNow = nullptr;
    bool paused = false;
    QDateTime pauseStart;
    quint64 pauseSeconds = 0;
    QString countdownText;
};
