#pragma once

#include "mainwindow/MainWindow.h"
#include "shell/EndOfDownloads.h"
#include "shell/SchedulerTick.h"

// What the scheduler and end-of-downloads ticks ask of the window, carried
// out on it. Kept apart so the window's members keep their own names.
class MainWindow::ShellHosts : public SchedulerHost, public EndOfDownloadsHost
{
public:
    explicit ShellHosts(MainWindow& window) : window(window) {}

    // SchedulerHost
    bool connectionsPaused() const override;
    void pausePlayThreads() override;
    void applySpeedLimit(quint64 kibPerSecond) override;
    void exitBySchedule() override;

    // EndOfDownloadsHost
    QVector<NzbMarks> nzbMarks() override;
    void stopShutdownTimer() override;
    void setCloseRequestedBySchedule() override;
    void closeWindow() override;
    bool saveEverything() override;
    void showCritical(const QString& text) override;
    bool mailsSending() override;

private:
    MainWindow& window;
};
