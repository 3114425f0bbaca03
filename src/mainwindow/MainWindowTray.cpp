// The tray icon with its menu and balloon, the window's visibility, and the
// progress on the desktop's task bar button.
#include "mainwindow/MainWindow.h"

#include "QsLog/QsLog.h"

#include <QMenu>

#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "platform/TaskbarProgress.h"
#include "servers/ui/ServersPanel.h"
#include "ui_MainWindow.h"
#include "uicommon/TrayMessage.h"

void MainWindow::createTrayMenu()
{
    minimizeAction = new QAction(tr("Mi&nimize"), this);
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    maximizeAction = new QAction(tr("Ma&ximize"), this);
    connect(maximizeAction, &QAction::triggered, this, &QWidget::showMaximized);
    restoreAction = new QAction(tr("&Restore"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);
    startConnectionsAction = new QAction(tr("Start connections"), this);
    connect(startConnectionsAction, &QAction::triggered, this, &MainWindow::slotPausePlayThreads);
    pauseConnectionsAction = new QAction(tr("Pause connections"), this);
    connect(pauseConnectionsAction, &QAction::triggered, this, &MainWindow::slotPausePlayThreads);
    quitAction = new QAction(tr("&Quit"), this);
    connect(quitAction, &QAction::triggered, this, &MainWindow::slotActionCloseMenu);
    updateTrayConnectionEntries();
}

void MainWindow::createTrayIcon()
{
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    trayMenu->addAction(minimizeAction);
    trayMenu->addAction(maximizeAction);
    trayMenu->addAction(restoreAction);
    trayMenu->addSeparator();
    trayMenu->addAction(startConnectionsAction);
    trayMenu->addAction(pauseConnectionsAction);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setIcon(QIcon(QStringLiteral(":/images/logo_gravelwick.png")));
    trayIcon->setToolTip(tr("Gravelwick+"));
    connect(trayIcon, &QSystemTrayIcon::activated, this, &MainWindow::slotSystrayActivated);
}

void MainWindow::updateTrayConnectionEntries()
{
    startConnectionsAction->setEnabled(connectionsPaused);
    pauseConnectionsAction->setEnabled(!connectionsPaused);
}

void MainWindow::slotSystrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        showNormal();
}

void MainWindow::slotSystrayMessageClicked()
{
    if (!trayMessageFolder.isEmpty())
        openFolder(trayMessageFolder);
}

void MainWindow::setVisible(bool visible)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    bool effective = visible;
    bool startMinimized = false;
    if (!visible) {
        wasMaximizedWhenHidden = isMaximized();
        trayMessageFolder.clear();
        if (!closing && config->getAutoNotificationsEnabled() && trayAvailable && trayIcon->isVisible())
            TrayMessage::show(trayIcon, tr("Information"),
                              tr("Gravelwick+ has been minimized in the task bar"),
                              QSystemTrayIcon::Information, 10000);
    } else if (!firstShowDone) {
        // The one-time start: the servers marked active begin with their
        // connection rows, and the watched folder when it is switched on.
        // Paused when the window already is (a scheduled pause in force at
        // start, a disk found full): they run at the next resume.
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        for (NntpServer* server : ServersConfiguration::getInstance()->getServers()) {
            if (!server || !server->isActive)
                continue;
            const QList<quint32> ids = manager->startServer(server, connectionsPaused);
            serversPanel->addServerThreadRows(ids, server);
            QLOG_INFO() << "Server" << server->nickname << "started with" << ids.size() << "connection(s)";
        }
        applyWatchedFolderSettings();
        firstShowDone = true;
        if (config->getAutoMinimizeWhenLaunched()) {
            // Hidden only where a tray icon brings it back.
            if (trayAvailable)
                effective = false;
            else
                startMinimized = true;
        }
    }

    minimizeAction->setEnabled(effective && !startMinimized);
    maximizeAction->setEnabled(!isMaximized());
    restoreAction->setEnabled(isMaximized() || !effective || startMinimized);

    QMainWindow::setVisible(effective);
    if (startMinimized)
        setWindowState(windowState() | Qt::WindowMinimized);

    // A maximized window is unmaximized while hidden and maximized again
    // when it comes back.
    if (wasMaximizedWhenHidden) {
        setWindowState(windowState() ^ Qt::WindowMaximized);
        if (effective)
            wasMaximizedWhenHidden = false;
    }
}

void MainWindow::updateWin7ProgressBarValue(int value)
{
    // Out of 99, as the task bar button has always shown it.
    taskbarProgress->setProgress(value, 99);
}
