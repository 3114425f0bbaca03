// The window and the download engine: the wiring made once at construction,
// the engine's events as they arrive, and the connection commands.
#include "mainwindow/MainWindow.h"

#include <QTimer>

#include <limits>

#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "ui_MainWindow.h"

void MainWindow::initDownloadManager()
{
    DownloadNzbManager* m = DownloadNzbManager::getInstance();
    // Manager to window, 1 to 15. The events of the connections come per
    // article or in bursts of one per connection (the speeds each second,
    // the idle disconnection of all of them): they are delivered to a
    // plain object, as an event for the window itself first passes every
    // filter the window and its menu bar keep on it.
    if (!engineRelay)
        engineRelay = new QObject(this);
    connect(m, &DownloadNzbManager::signalIdle, engineRelay, [this](quint32 id) { slotThreadIdle(id); });
    connect(m, &DownloadNzbManager::signalWorking, engineRelay,
            [this](quint32 id) { slotThreadWorking(id); });
    connect(m, &DownloadNzbManager::signalPaused, engineRelay, [this](quint32 id) { slotThreadPaused(id); });
    connect(m, &DownloadNzbManager::signalThreadCurrentSpeedBytesPerSec, engineRelay,
            [this](quint64 speed, quint32 id) { slotThreadCurrentSpeedBytesPerSec(speed, id); });
    connect(m, &DownloadNzbManager::signalBody, engineRelay,
            [this](QString article, quint32 threadId) { slotThreadBody(article, threadId); });
    connect(m, &DownloadNzbManager::signalConnect, engineRelay,
            [this](quint32 id) { slotThreadConnect(id); });
    connect(m, &DownloadNzbManager::signalDisconnect, engineRelay,
            [this](quint32 id) { slotThreadDisconnect(id); });
    connect(m, &DownloadNzbManager::signalGetGroups, engineRelay,
            [this](quint32 id) { slotThreadGetGroups(id); });
    connect(m, &DownloadNzbManager::signalSelectGroup, engineRelay,
            [this](QString group, quint32 id) { slotThreadSelectGroup(group, id); });
    connect(m, &DownloadNzbManager::signalStat, engineRelay,
            [this](QString message, quint32 id) { slotThreadStat(message, id); });
    connect(m, &DownloadNzbManager::signalHelp, engineRelay, [this](quint32 id) { slotThreadHelp(id); });
    connect(m, &DownloadNzbManager::signalCapabilities, engineRelay,
            [this](quint32 id) { slotThreadCapabilities(id); });
    connect(m, &DownloadNzbManager::signalDate, engineRelay, [this](quint32 id) { slotThreadDate(id); });
    connect(m, &DownloadNzbManager::signalSegmentErrorConnect, this, &MainWindow::slotThreadErrorConnect);
    connect(m, &DownloadNzbManager::signalInfoSegmentIsMissing, this,
            &MainWindow::slotThreadSegmentIsMissing);

    // Window to manager. The list commands run inside the emit, so the rows
    // handed over are gone from the engine when the emit returns.
    connect(this, &MainWindow::signalStopThreads, m, &DownloadNzbManager::slotStopThreads);
    connect(this, &MainWindow::signalDeleteFileList, m, &DownloadNzbManager::deleteFilesList,
            Qt::DirectConnection);
    connect(this, &MainWindow::signalDeleteNzbList, m, &DownloadNzbManager::deleteNzbList,
            Qt::DirectConnection);
    // The journals of deleted NZBs go on the record writer's thread, after
    // the records the deletion drops (asked for once the command returns):
    // a clear of thousands does no disk work here, and a stop in between
    // leaves a journal no record names, never a record without its journal.
    m->setJournalRemoval([this](std::function<void()> task) {
        QTimer::singleShot(0, this, [task]() { NzbConfiguration::getInstance()->performAfterWrites(task); });
    });
    connect(this, &MainWindow::signalReorderNzbList, m, &DownloadNzbManager::reorderNzbList,
            Qt::DirectConnection);
    connect(this, &MainWindow::signalPauseUnpauseFiles, m, &DownloadNzbManager::pauseUnpauseFiles,
            Qt::DirectConnection);

    // Manager to window, 16 to 38.
    connect(m, &DownloadNzbManager::signalFilesDeleted, this, &MainWindow::slotFilesDeleted);
    connect(m, &DownloadNzbManager::signalThreadsStopped, this, &MainWindow::slotThreadsStopped);
    connect(m, &DownloadNzbManager::signalSegmentDownloadOK, engineRelay,
            [this](NzbSegment* segment) { slotDownloadListSegmentDownloadOK(segment); });
    connect(m, &DownloadNzbManager::signalSegmentDownloadException, this,
            &MainWindow::slotDownloadListSegmentDownloadException);
    connect(m, &DownloadNzbManager::signalSegmentIsMissing, this,
            &MainWindow::slotDownloadListSegmentIsMissing);
    connect(m, &DownloadNzbManager::signalSegmentFailedToCreateFile, this,
            &MainWindow::slotDownloadListSegmentFailedToCreateFile);
    connect(m, &DownloadNzbManager::signalFileDecoded, this, &MainWindow::slotDownloadListFileDecoded);
    connect(m, &DownloadNzbManager::signalFileWarning, this, &MainWindow::slotDownloadListFileWarning);
    connect(m, &DownloadNzbManager::signalFileDecodedProgress, this,
            &MainWindow::slotDownloadListFileDecodedProgress);
    connect(m, &DownloadNzbManager::signalFileResumed, this, &MainWindow::slotDownloadListFileResumed);
    connect(m, &DownloadNzbManager::signalNzbFinished, this, &MainWindow::slotDownloadListNzbFinished);
    connect(m, &DownloadNzbManager::signalPar2Progress, this, &MainWindow::slotDownloadListPar2Progress);
    connect(m, &DownloadNzbManager::signalPar2Finished, this, &MainWindow::slotDownloadListPar2Finished);
    connect(m, &DownloadNzbManager::signalUnrarProgress, this, &MainWindow::slotUnrarProgress);
    connect(m, &DownloadNzbManager::signalUnrarFinished, this, &MainWindow::slotUnrarFinished);
    connect(m, &DownloadNzbManager::signalUnrarError, this, &MainWindow::slotUnrarError);
    connect(m, &DownloadNzbManager::signalUnrarNoFileFound, this, &MainWindow::slotUnrarNoFileFound);
    connect(m, &DownloadNzbManager::signalStartUnsplit, this, &MainWindow::slotUnsplitStart);
    connect(m, &DownloadNzbManager::signalUnsplitProgress, this, &MainWindow::slotUnsplitProgress);
    connect(m, &DownloadNzbManager::signalUnsplitDone, this, &MainWindow::slotUnsplitDone);
    connect(m, &DownloadNzbManager::signalUnsplitNoFileFound, this, &MainWindow::slotUnsplitNoFileFound);
    connect(m, &DownloadNzbManager::signalRssThreadError, this, &MainWindow::slotRssThreadError);
    connect(m, &DownloadNzbManager::signalNewRssItems, this, &MainWindow::slotRssThreadNewRssItems);
    connect(m, &DownloadNzbManager::signalRssResultsAvailable, this, &MainWindow::slotRssResultsAvailable);

    AppConfiguration* config = AppConfiguration::getInstance();
    m->cacheFolder = config->getCache();
    m->downloadFolder = config->getDownload();
    m->destinationFolder = config->getDestination();
    m->autoUnrar = config->getAutoUnrar();
    m->autoUnsplit = config->getAutoUnsplit();
    m->autoPar2 = config->getAutoPar2();
    m->socketTimeout = socketTimeoutMs(config->getSocketTimeout());

    // Started once per process: a manager that ran and was shut down stays so.
    if (!m->isRunning() && !m->isFinished()) {
        m->start(QThread::InheritPriority);
        m->setPriority(QThread::TimeCriticalPriority);
    }
}

int MainWindow::socketTimeoutMs(qint64 seconds)
{
    // A second or less (or a value that does not fit) gives the 30 s default.
    const qint64 ms = seconds * 1000;
    return (ms <= 1000 || ms > std::numeric_limits<int>::max()) ? 30000 : int(ms);
}

// The engine's events. Their rows and tables belong to the downloads
// panel; the connection events go to the servers panel
// (MainWindowServers.cpp), the RSS events to the RSS page (MainWindowRss.cpp).
