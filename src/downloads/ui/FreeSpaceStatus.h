#pragma once

#include <QList>
#include <QObject>
#include <QStringList>

#include <functional>

#include "downloads/FreeSpaceGuard.h"

class DownloadControlsEngine;
class QLabel;
class QStatusBar;
class QWidget;

// The free-space guard in the window: one label per volume in the status
// bar, and the pause with its message when a folder runs out of space while
// data flows. It never resumes by itself.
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
    static QString labelText(const FreeSpaceGuard::DriveLabel& label);

public slots:
    void slotRefreshDrivesFreeSpaceTick();

private:
    QStatusBar* statusBar;
    DownloadControlsEngine& engine;
    std::function<QStringList()> drives;
    FreeSpaceGuard::SpaceQuery query;
    std::function<bool()> isPaused;
    std::function<void()> pause;
    QWidget* boxParent;
    QList<QLabel*> driveLabels;
};
