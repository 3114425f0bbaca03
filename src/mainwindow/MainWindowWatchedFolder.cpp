// The watched-folder thread's life (first show, the settings dialog's OK,
// closing) and the download list's column dialog.
#include <QCoreApplication>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/ThreadWatchedFolder.h"
#include "downloads/ui/DialogHideShowDownloadsColumns.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/DownloadsPanel.h"
#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

namespace {
// How long closing or switching off waits for the thread to end.
const unsigned long kWatchedFolderJoinMs = 20000;
}  // namespace

void MainWindow::setUpWatchedFolder()
{
    if (DownloadListTreeWidget* list = getDownloadList())
        connect(list, &DownloadListTreeWidget::signalHideShowColumns, this,
                &MainWindow::slotDownloadListHideShowColumns);
}

void MainWindow::setWatchedFolderIntervals(int passMs, int stabilityMs)
{
    watchedFolderPassMs = passMs;
    watchedFolderStabilityMs = stabilityMs;
}

void MainWindow::applyWatchedFolderSettings()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const bool enabled = config->getWatchedFoldersEnabled();
    if (enabled != watchedFolderStarted) {
        if (enabled)
            startWatchedFolder();
        else
            stopWatchedFolder(true, false);
        watchedFolderStarted = enabled;
    }
    if (watchedFolderStarted && watchedFolderThread) {
        watchedFolderThread->setCacheFolder(config->getCache());
        watchedFolderThread->setFolders(config->getWatchedFolders(), config->getWatchedFoldersDestinations());
    }
}

void MainWindow::startWatchedFolder()
{
    watchedFolderThread = new ThreadWatchedFolder();
    watchedFolderThread->setIntervals(watchedFolderPassMs, watchedFolderStabilityMs);
    watchedFolderThread->setCacheFolder(AppConfiguration::getInstance()->getCache());
    watchedFolderRelay = new QObject(this);
    connect(watchedFolderThread, &ThreadWatchedFolder::newNzbFileToImport, watchedFolderRelay,
            [this](const QString& path, const QString& destination) {
                slotWatchedFolderNewNzbFile(path, destination);
            });
    connect(watchedFolderThread, &ThreadWatchedFolder::moveFailed, this,
            &MainWindow::slotWatchedFolderMoveFailed);
    // One switched off a moment ago may still be copying a file out of the
    // folder: a new one started now would find that file and take it twice.
    if (!endingWatchedFolder)
        watchedFolderThread->start(QThread::NormalPriority);
}

void MainWindow::stopWatchedFolder(bool takeLastFile, bool waitForEnd)
{
    if (waitForEnd && endingWatchedFolder) {
        ThreadWatchedFolder* ending = endingWatchedFolder;
        QObject* endingRelay = endingWatchedFolderRelay;
        endingWatchedFolder = nullptr;
        endingWatchedFolderRelay = nullptr;
        finishWatchedFolder(ending, endingRelay, takeLastFile);
    }
    if (watchedFolderThread) {
        ThreadWatchedFolder* thread = watchedFolderThread;
        QObject* relay = watchedFolderRelay;
        watchedFolderThread = nullptr;
        watchedFolderRelay = nullptr;
        disconnect(thread, nullptr, this, nullptr);
        // The thread ends only on stop(), so the ends connected before it
        // cannot be missed.
        if (!waitForEnd && thread->isRunning()) {
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            // The relay goes after the thread's last hand-over, queued before.
            if (relay)
                connect(thread, &QThread::finished, relay, &QObject::deleteLater);
            connect(thread, &QThread::finished, this, [this] { watchedFolderEnded(); });
            endingWatchedFolder = thread;
            endingWatchedFolderRelay = relay;
            thread->stop();
        } else {
            finishWatchedFolder(thread, relay, takeLastFile);
        }
    }
    watchedFolderStarted = false;
}

void MainWindow::finishWatchedFolder(ThreadWatchedFolder* thread, QObject* relay, bool takeLastFile)
{
    // Made before the stop, so a late end is never missed.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->stop();
    const bool ended = thread->wait(kWatchedFolderJoinMs);
    // A file moved while the thread stopped has left the watched folder:
    // its hand-over, still queued, is taken in now, or it would stay in
    // the cache unseen.
    if (relay && takeLastFile)
        QCoreApplication::sendPostedEvents(relay, QEvent::MetaCall);
    if (ended) {
        delete relay;
        delete thread;
    } else {
        QLOG_WARN() << tr("The watched folder did not stop in time");
        // Its last hand-over still comes, once the window's loop runs.
        if (relay)
            connect(thread, &QThread::finished, relay, &QObject::deleteLater);
    }
}

void MainWindow::watchedFolderEnded()
{
    endingWatchedFolder = nullptr;
    endingWatchedFolderRelay = nullptr;
    // Switched on again meanwhile: the new thread may look now.
    if (watchedFolderThread && !watchedFolderThread->isRunning() && !watchedFolderThread->isFinished())
        watchedFolderThread->start(QThread::NormalPriority);
}

void MainWindow::watchedFolderFileTaken()
{
    if (watchedFolderStarted && watchedFolderThread)
        watchedFolderThread->allowNextFile();
}

void MainWindow::slotWatchedFolderMoveFailed(QString path, QString reason)
{
    const QString text =
            tr("The watched file %1 could not be moved into the cache (%2); it stays where it is")
                    .arg(path, reason);
    QLOG_ERROR() << text;
    // Nobody may be at the screen for a watched folder: a line in the
    // window, not a box that waits.
    ui->statusBar->showMessage(text);
}

void MainWindow::slotDownloadListHideShowColumns()
{
    DialogHideShowDownloadsColumns dialog(this);
    dialog.setWindowFlags(Qt::Sheet);
    if (dialog.exec() != QDialog::Accepted)
        return;
    DownloadListTreeWidget* list = getDownloadList();
    if (!list)
        return;
    const QList<bool>& shown = AppConfiguration::getInstance()->getDownloadListColumnsShown();
    for (int i = 0; i < AppConfiguration::ColumnCount; ++i)
        list->setColumnHidden(i, !shown.value(i, false));
}
