#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "downloads/FreeSpaceGuard.h"

class DownloadControlsEngine;
class FreeSpaceQueries;
class QLabel;
class QStatusBar;
class QTextDocument;
class QTreeWidgetItem;
class QWidget;

// The free-space guard in the window: one label per volume in the status
// bar, and the pause with its message (logged) when a folder runs out of
// space while data flows, checked every second then. It never resumes by
// itself. The drives and folders are looked at off the window's thread; the
// labels and the pause follow their answers as they come in.
class FreeSpaceStatus : public QObject
{
    Q_OBJECT
public:
    // drives: the volumes listed at start; isPaused and pause: the download
    // controls' state and toggle; boxParent: the parent of the message box.
    FreeSpaceStatus(QStatusBar* statusBar, DownloadControlsEngine& engine,
                    std::function<QStringList()> drives, FreeSpaceGuard::SpaceQuery query,
                    std::function<bool()> isPaused, std::function<void()> pause, QWidget* boxParent,
                    QObject* parent = nullptr);
    ~FreeSpaceStatus() override;

    QList<QLabel*> labels() const { return driveLabels; }
    // How often the folders are checked while data flows (the labels keep
    // their own, slower tick); 0 stops it.
    void setFlowCheckInterval(int ms);
    // The check sleeps while no data flows; a speed above zero wakes it.
    void wakeFlowCheck();
    bool isFlowCheckRunning() const { return flowTimer.isActive(); }
    static QString labelText(const FreeSpaceGuard::DriveLabel& label);
    // Tests: true while a look is out or its answer not yet acted on.
    bool isQuerying() const;

signals:
    // An answer changed a label's text (or the drives).
    void signalLabelsChanged();

public slots:
    // Asks for the drives and the folders again. True when a label's text
    // changed (or the drives did) since the last tick, or at the first.
    bool slotRefreshDrivesFreeSpaceTick();
    // A write failed for lack of space (the engine has paused what writes):
    // logged, shown on the NZB's row, the downloads paused as by the guard
    // and the box shown, once until Play.
    void noSpace(QTreeWidgetItem* row, const QString& text);
    // The check without the labels, while data flows: a fast download fills
    // a disk between two of the labels' ticks.
    void slotCheckWhileDownloading();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showText(QLabel* label, const QString& text);
    QSize textSize(const QLabel* label, const QString& text);
    void askFolders();
    void answersCame();
    void applyAnswers();
    bool showLabels(const FreeSpaceGuard::Result& result);
    FreeSpaceGuard::Result evaluate() const;
    void pauseIfShort(const FreeSpaceGuard::Result& result);

    QStatusBar* statusBar;
    DownloadControlsEngine& engine;
    std::function<QStringList()> drives;
    std::unique_ptr<FreeSpaceQueries> queries;
    QStringList shownDrives;  // the drives of the last labels' tick
    std::function<bool()> isPaused;
    std::function<void()> pause;
    QWidget* boxParent;
    QList<QLabel*> driveLabels;
    std::unique_ptr<QLabel> measure;  // never shown
    std::unique_ptr<QTextDocument> measureDocument;
    QSize labelMargins;  // a label's hint less its text's laid-out size
    QFont marginsFont;
    bool marginsKnown = false;
    QTimer flowTimer;
    int flowCheckMs = 0;
    bool refreshed = false;
    bool labelsChanged = false;  // since the last labels' tick
    bool applyQueued = false;
};
