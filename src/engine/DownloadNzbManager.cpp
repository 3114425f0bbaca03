#include "engine/DownloadNzbManager.h"

#include "engine/JobJournal.h"

#include "app/AppConfiguration.h"
#include "engine/DownloadOrder.h"
#include "engine/EngineWorkerFactory.h"
#include "engine/FileDecoderWorker.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NntpServer.h"
#include "engine/NzbBuilder.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/NzbToProcess.h"
#include "engine/ParityJob.h"
#include "engine/ReservationGuard.h"
#include "engine/RssPolling.h"
#include "engine/SafeNames.h"
#include "engine/ThreadNntp.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"
#include "platform/DiskSpace.h"

#include "QsLog/QsLog.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMetaType>
#include <QMutexLocker>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {
// Bounds on the joins at shutdown: a worker that does not end within them is
// left running rather than deleted under its own feet.
const int kDecoderJoinMs = 10000;
const int kWorkerJoinMs = 1000;
// run() starting its workers takes no I/O; only a loaded machine makes it slow.
const int kStartUpJoinMs = 5000;
// The longest the feed timer sleeps, so a feed added or an interval changed
// is seen within a minute.
const int kRssLongestWaitMs = 60 * 1000;
// Connections writing one file at once before the next file's segments are
// handed out, for articles decoded in memory: one file takes one write at a
// time, so more connections on it only wait for one another.
const int kConnectionsPerFile = 2;
}  // namespace

DownloadNzbManager* DownloadNzbManager::getInstance()
{
    static DownloadNzbManager instance;
    return &instance;
}

DownloadNzbManager::DownloadNzbManager(QObject* parent)
    : QThread(parent), connections(this, [this](ThreadNntp* thread) { connectThreadSignals(thread); })
{
    qRegisterMetaType<ParityJob>("ParityJob");
    qRegisterMetaType<UnrarJob>("UnrarJob");
    qRegisterMetaType<UnsplitJob>("UnsplitJob");
    qRegisterMetaType<quint32>("quint32");
    qRegisterMetaType<quint64>("quint64");
    qRegisterMetaType<QList<quint32>>("QList<quint32>");
    qRegisterMetaType<QList<quint64>>("QList<quint64>");
    qRegisterMetaType<NzbSegment*>("NzbSegment*");
    qRegisterMetaType<NzbFile*>("NzbFile*");
    qRegisterMetaType<NzbFiles*>("NzbFiles*");
    qRegisterMetaType<QList<NzbFile*>>("QList<NzbFile*>");
    connect(this, &DownloadNzbManager::signalNewBytesDownloaded, &threadComputeServerNewBytes,
            &ThreadComputeServerNewBytes::slotNewBytesDownloaded);
    // The store is made first, so it outlives the manager, which stops
    // listening before it goes.
    NzbConfiguration::getInstance()->setRecordWritesListener([this](quint64 done) { recordsWritten(done); });
}

DownloadNzbManager::~DownloadNzbManager()
{
    NzbConfiguration::getInstance()->setRecordWritesListener({});
    if (!isShutDown)
        shutdown();
    if (isRunning()) {
        quit();
        wait(kWorkerJoinMs);
    }
    // A worker that outlived its join bound may still read the model: the
    // process is ending, so the model is then left to it.
    if (!connections.hasUnjoined() && !decoderLeftRunning)
        qDeleteAll(nzbList);
    nzbList.clear();
    // Removed NZBs and post-processing entries may still be pointed at by
    // queued events; they live until the process ends.
}

void DownloadNzbManager::setWorkerFactory(EngineWorkerFactory* factory)
{
    {
        QMutexLocker locker(&decodersMutex);
        workerFactory = factory;
    }
    chain.setWorkers(factory ? factory->parityWorker() : nullptr, factory ? factory->unrarWorker() : nullptr,
                     factory ? factory->unsplitWorker() : nullptr);
    if (factory)
        connectPostProcessChain();
}

// ---------------------------------------------------------------- own thread

void DownloadNzbManager::run()
{
    auto* average = new QTimer;
    auto* serverBytes = new QTimer;
    auto* nextNzb = new QTimer;
    timerAverageSpeed = average;
    timerServerBytes = serverBytes;
    timerNextNzb = nextNzb;
    connect(average, &QTimer::timeout, this, &DownloadNzbManager::averageSpeedTick, Qt::DirectConnection);
    connect(serverBytes, &QTimer::timeout, this, &DownloadNzbManager::serverBytesTick, Qt::DirectConnection);
    connect(nextNzb, &QTimer::timeout, this, &DownloadNzbManager::postProcessTick, Qt::DirectConnection);
    // Runs in this thread (the timer's), and goes with the timer at the end.
    // Every entry the chain gains asks for a step: the tick, asleep while
    // the chain is empty, starts again with it.
    connect(
            this, &DownloadNzbManager::signalPostProcessStepWanted, nextNzb,
            [this, nextNzb]() {
                if (!nextNzb->isActive())
                    nextNzb->start();
                slotNextNzbToProcess();
            },
            Qt::QueuedConnection);
    connect(
            this, &DownloadNzbManager::signalSpeedTimersWanted, average,
            [this, average, serverBytes]() {
                // The new speed shows now, not a tick later.
                if (!average->isActive())
                    average->start();
                computeAverageSpeed();
                if (!serverBytes->isActive())
                    serverBytes->start();
            },
            Qt::QueuedConnection);
    average->setInterval(1000);
    serverBytes->setInterval(1000);
    nextNzb->setInterval(postProcessTickMs);
    average->start();
    nextNzb->start();
    serverBytes->start();

    chain.startWorkers();
    threadComputeServerNewBytes.start(QThread::NormalPriority);

    QTimer* rss = nullptr;
    if (rssPolling) {
        rssPolling->startRssThreads();
        rss = new QTimer;
        rssTimer = rss;
        // Automatic: the manager lives in the GUI thread, so each tick is
        // queued there, where the feed requests live.
        connect(rss, &QTimer::timeout, this, &DownloadNzbManager::slotTimeoutRssGet);
        // The tick says when the next feed is due; the timer, of this thread,
        // is set here.
        connect(
                this, &DownloadNzbManager::signalRssTickWanted, rss, [rss](int ms) { rss->start(ms); },
                Qt::QueuedConnection);
        rss->start(rssTickMs);
    }

    exec();

    if (rss) {
        rss->stop();
        rssTimer = nullptr;
        delete rss;
    }

    average->stop();
    serverBytes->stop();
    nextNzb->stop();
    timerAverageSpeed = timerServerBytes = timerNextNzb = nullptr;
    delete average;
    delete serverBytes;
    delete nextNzb;
}

void DownloadNzbManager::shutdown()
{
    if (isShutDown)
        return;
    isShutDown = true;
    exit(0);
    // What run() starts (the post-processing workers, the byte counter, the
    // feed threads) is stopped only once it has been started: a close just
    // after start-up stopped them before they ran, and they outlived the
    // manager.
    if (isRunning())
        wait(QDeadlineTimer(kStartUpJoinMs));
    stopAllThreads();
    disconnect(this, &DownloadNzbManager::signalNewBytesDownloaded, &threadComputeServerNewBytes,
               &ThreadComputeServerNewBytes::slotNewBytesDownloaded);
    threadComputeServerNewBytes.exit(0);
    chain.stopWorkers(kWorkerJoinMs);
    threadComputeServerNewBytes.wait(QDeadlineTimer(kWorkerJoinMs));
    stopDecoders();
    if (isRunning())
        wait(QDeadlineTimer(kWorkerJoinMs));
    if (rssPolling)
        rssPolling->stopRssThreads(kWorkerJoinMs);
}

void DownloadNzbManager::slotTimeoutRssGet()
{
    if (!rssPolling || isShutDown)
        return;
    const int dueInMs = rssPolling->pollTick();
    // While a fetch runs the usual tick looks for the next due feed; else
    // the timer sleeps until a feed is due, and at most a minute, so a feed
    // added or an interval changed meanwhile is seen.
    const int next = dueInMs < 0 ? rssTickMs : qBound(rssTickMs, dueInMs, kRssLongestWaitMs);
    emit signalRssTickWanted(next);
}

void DownloadNzbManager::stopAllThreads()
{
    connections.stopAll();
}

// ----------------------------------------------------------------- decoders

void DownloadNzbManager::startDecoders()
{
    QMutexLocker locker(&decodersMutex);
    if (decoders.size() == 3 || !workerFactory)
        return;
    for (int i = 0; i < 3; ++i) {
        FileDecoderWorker* decoder = workerFactory->createFileDecoder();
        if (!decoder)
            return;
        decoder->setPause(decoderPause);
        connect(decoder, &FileDecoderWorker::signalDecoded, this, &DownloadNzbManager::processDecodedFile);
        connect(decoder, &FileDecoderWorker::signalFileWarning, this,
                &DownloadNzbManager::processFileWarning);
        connect(decoder, &FileDecoderWorker::signalFileDecodedProgress, this,
                &DownloadNzbManager::processFileDecodedProgress);
        connect(decoder, &FileDecoderWorker::signalNoSpace, this, &DownloadNzbManager::processFileNoSpace);
        decoders.append(decoder);
        decoder->start(QThread::HighPriority);
    }
}

void DownloadNzbManager::stopDecoders()
{
    QList<FileDecoderWorker*> list;
    {
        QMutexLocker locker(&decodersMutex);
        list = decoders;
        decoders.clear();
    }
    for (FileDecoderWorker* decoder : qAsConst(list))
        decoder->requestStop();
    {
        // Wake decoders that wait for work so they see their stop flag.
        decodeQueue.wakeAll();
    }
    const QDeadlineTimer deadline(kDecoderJoinMs);
    for (FileDecoderWorker* decoder : qAsConst(list)) {
        // A decoder finishes the file it is on first; its report still counts.
        const bool ended = decoder->wait(deadline);
        if (ended && QThread::currentThread() == QObject::thread())
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        disconnect(decoder, nullptr, this, nullptr);
        if (ended)
            delete decoder;
        else
            decoderLeftRunning = true;
        // A decoder still busy after the bound is left alone, never deleted
        // while it runs.
    }
}

void DownloadNzbManager::setDecoderPriority(int seconds)
{
    QMutexLocker locker(&decodersMutex);
    decoderPause = seconds;
    for (FileDecoderWorker* decoder : qAsConst(decoders))
        decoder->setPause(seconds);
}

int DownloadNzbManager::decoderCount()
{
    QMutexLocker locker(&decodersMutex);
    return decoders.size();
}

// ------------------------------------------------------- connection threads

void DownloadNzbManager::ensureRetryQueue(const QString& nickname)
{
    retryQueues.ensure(nickname);
}

QList<quint32> DownloadNzbManager::startServer(NntpServer* server, bool paused)
{
    if (!server)
        return QList<quint32>();
    retryQueues.registerServer(server->nickname, server->isSupportServer);
    const int timeout = socketTimeout <= 1000 ? 30000 : socketTimeout;
    return connections.start(server, paused, timeout);
}

void DownloadNzbManager::setBandwidthLimit(quint64 bytesPerSecond)
{
    connections.setBandwidthLimit(bytesPerSecond);
}

quint64 DownloadNzbManager::getBandwidthLimit()
{
    return connections.bandwidthLimit();
}

quint64 DownloadNzbManager::threadSpeedLimit(quint32 threadId)
{
    return connections.speedLimit(threadId);
}

int DownloadNzbManager::threadArticleBufferBytes(quint32 threadId)
{
    return connections.articleBufferBytes(threadId);
}

QList<quint32> DownloadNzbManager::runningThreadIds()
{
    return connections.ids();
}

bool DownloadNzbManager::allThreadsPaused()
{
    return connections.allPaused();
}

void DownloadNzbManager::setAllThreadsPaused(bool paused)
{
    connections.setAllPaused(paused);
    if (!paused) {
        // Play after a full disk: the files that waited are decoded again,
        // and a new shortage is reported again.
        noSpaceReported = false;
        decodeQueue.release();
        retryRefusedRecords();
        chain.resumeHeldForSpace();
        emit signalAllThreadsResumed();
    }
}

void DownloadNzbManager::stopForSpace(NzbFiles* nzb, const QString& folder, const QString& text)
{
    connections.setAllPaused(true);
    if (noSpaceReported.exchange(true))
        return;
    emit signalNoSpace(nzb, folder, text);
}

void DownloadNzbManager::processFileNoSpace(NzbFile* pNzbFile, QString strFolder, QString strError)
{
    if (!pNzbFile)
        return;
    decodeQueue.hold(pNzbFile);
    NzbFiles* nzb = pNzbFile->getNzbFiles();
    const QString text = tr("Not enough space in %1 to write %2 (%3 needed): %4 - Downloads are paused")
                                 .arg(strFolder, SafeNames::subjectName(pNzbFile->getSubject()),
                                      QLocale::c().formattedDataSize(qint64(pNzbFile->totalSize)), strError);
    stopForSpace(nzb, strFolder, text);
}

void DownloadNzbManager::earlyExtractionNoSpace(const QString& folder, const QString& what, quint64 size,
                                                const QString& error)
{
    // Told as the downloads' own writes tell it: the guard's text for a
    // refusal, the no-space text for a full disk.
    QString text = ReservationGuard::refusalIn(error);
    if (text.isEmpty())
        text = tr("Not enough space in %1 to write %2 (%3 needed): %4 - Downloads are paused")
                       .arg(folder, what, QLocale::c().formattedDataSize(qint64(size)), error);
    QMetaObject::invokeMethod(
            this,
            [this, folder, text]() {
                NzbFiles* nzb = nullptr;
                {
                    QMutexLocker locker(&nzbListMutex);
                    for (NzbFiles* candidate : qAsConst(nzbList)) {
                        if (!candidate->deleted && !candidate->tempFolder.isEmpty() &&
                            QDir::cleanPath(QFileInfo(candidate->tempFolder).absoluteFilePath()) == folder)
                            nzb = candidate;
                    }
                }
                stopForSpace(nzb, folder, text);
            },
            Qt::QueuedConnection);
}

void DownloadNzbManager::setThreadsPaused(const QList<quint32>& ids, bool paused)
{
    connections.setPaused(ids, paused);
}

void DownloadNzbManager::connectThreadSignals(ThreadNntp* thread)
{
    connect(thread, &ThreadNntp::signalDownloadOK, this, &DownloadNzbManager::processDownload_OK);
    connect(thread, &ThreadNntp::signalDownloadErrorMissingSegment, this,
            &DownloadNzbManager::processDownload_ErrorMissingSegment);
    connect(thread, &ThreadNntp::signalDownloadErrorFailedCreateFile, this,
            &DownloadNzbManager::processDownload_ErrorFailedCreateFile);
    connect(thread, &ThreadNntp::signalDownloadErrorException, this,
            &DownloadNzbManager::processDownload_ErrorException);
    connect(thread, &ThreadNntp::signalDownloadErrorFailedConnect, this,
            &DownloadNzbManager::processDownload_ErrorFailedConnect);
    connect(thread, &ThreadNntp::signalDownloadErrorLostConnection, this,
            &DownloadNzbManager::processDownload_ErrorLostConnection);
    connect(thread, &ThreadNntp::signalIdle, this, &DownloadNzbManager::signalIdle);
    connect(thread, &ThreadNntp::signalPaused, this, &DownloadNzbManager::signalPaused);
    connect(thread, &ThreadNntp::signalWorking, this, &DownloadNzbManager::signalWorking);
    connect(thread, &ThreadNntp::signalBody, this, &DownloadNzbManager::signalBody);
    connect(thread, &ThreadNntp::signalConnect, this, &DownloadNzbManager::signalConnect);
    connect(thread, &ThreadNntp::signalDisconnect, this, &DownloadNzbManager::signalDisconnect);
    connect(thread, &ThreadNntp::signalGetGroups, this, &DownloadNzbManager::signalGetGroups);
    connect(thread, &ThreadNntp::signalSelectGroup, this, &DownloadNzbManager::signalSelectGroup);
    connect(thread, &ThreadNntp::signalStat, this, &DownloadNzbManager::signalStat);
    connect(thread, &ThreadNntp::signalHelp, this, &DownloadNzbManager::signalHelp);
    connect(thread, &ThreadNntp::signalCapabilities, this, &DownloadNzbManager::signalCapabilities);
    connect(thread, &ThreadNntp::signalDate, this, &DownloadNzbManager::signalDate);
    connect(thread, &ThreadNntp::signalAverageSpeed, this, &DownloadNzbManager::setThreadSpeed,
            Qt::DirectConnection);
}

void DownloadNzbManager::slotStopThreads(QList<quint32> ids, int tag)
{
    bool completeNow;
    {
        QMutexLocker locker(&connections.mutex());
        completeNow = connections.openStopBatchLocked(ids, tag, [this](ThreadNntp* thread) {
            connect(thread, &ThreadNntp::signalEndOfThread, this, &DownloadNzbManager::slotThreadStopped,
                    Qt::UniqueConnection);
        });
        requeueOrphanRetryQueues(connections.keepRunningLocked(ids));
    }
    if (completeNow)
        emit signalThreadsStopped(ids, tag);
}

void DownloadNzbManager::stopThreads(const QList<quint32>& ids)
{
    slotStopThreads(ids, 0);
}

void DownloadNzbManager::requeueOrphanRetryQueues(const QSet<QString>& keepRunning)
{
    // The segment queue before the retry queues, as everywhere.
    QMutexLocker queueLocker(&segmentQueueMutex);
    // Segments go back to the head of the main queue one by one, ahead of
    // everything; none is dropped with its server's queue.
    const bool requeued = retryQueues.takeOrphans(keepRunning, [this](NzbSegment* segment) {
        if (!isDropped(segment) && !inProgress.contains(segment))
            segmentQueue.prepend(segment);
    });
    if (requeued)
        noteWorkLocked();
}

void DownloadNzbManager::slotThreadStopped(quint32 uiThreadId)
{
    ThreadNntp* ended = nullptr;
    QList<ConnectionThreads::StopBatch> completed;
    if (!connections.threadEnded(uiThreadId, &ended, &completed))
        return;
    // signalEndOfThread is the thread's last act, so the wait is short.
    if (ended)
        connections.release(ended, QDeadlineTimer(ConnectionThreads::kJoinMs));
    for (const ConnectionThreads::StopBatch& batch : qAsConst(completed))
        emit signalThreadsStopped(batch.requested, batch.tag);
}

void DownloadNzbManager::stopAllServerThreads()
{
    QList<quint32> ids = runningThreadIds();
    slotStopThreads(ids, -1);
}

// ------------------------------------------------------------ segment hand-out

bool DownloadNzbManager::isDropped(const NzbSegment* segment) const
{
    NzbFile* file = segment->getNzbFile();
    if (!file || file->removed)
        return true;
    NzbFiles* nzb = file->getNzbFiles();
    return !nzb || nzb->deleted;
}

NzbSegment* DownloadNzbManager::takeFromRetryQueue(const QString& nickname, bool* hadQueue)
{
    NzbSegment* segment = retryQueues.takeNext(nickname, hadQueue);
    if (!segment || isDropped(segment))
        return nullptr;
    QMutexLocker locker(&segmentQueueMutex);
    markTaken(segment);
    return segment;
}

NzbSegment* DownloadNzbManager::takeNextSegment(const QString& nickname)
{
    // Most of the time no retry queue holds anything: skip its lock then.
    if (retryQueues.hasQueued()) {
        bool hadQueue = false;
        if (NzbSegment* segment = takeFromRetryQueue(nickname, &hadQueue))
            return segment;
    }
    QMutexLocker locker(&segmentQueueMutex);
    if (segmentQueue.isEmpty())
        return nullptr;  // the thread then waits in waitForWork
    NzbSegment* segment = segmentQueue.takeNextUnpaused(
            [this](const NzbFile* file) { return sharedWritesOn(file); }, kConnectionsPerFile);
    if (segment)
        markTaken(segment);
    return segment;
}

int DownloadNzbManager::sharedWritesOn(const NzbFile* file) const
{
    // Raw articles go to files of their own: connections on one posted file
    // never wait for one another, and the file is whole the soonest, so its
    // decoding starts while the next file downloads.
    const NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    if (!nzb || !nzb->decodeInMemory)
        return 0;
    return inProgressPerFile.value(const_cast<NzbFile*>(file), 0);
}

NzbSegment* DownloadNzbManager::takeNextSecondarySegment(const QString& nickname)
{
    bool hadQueue = false;
    return takeFromRetryQueue(nickname, &hadQueue);
}

int DownloadNzbManager::fairShare(int queued, int connections, int most)
{
    const qint64 n = qMax(1, connections);
    const qint64 share = (qint64(qMax(0, queued)) + n - 1) / n + 1;
    return int(qBound<qint64>(1, share, qMax(1, most)));
}

int DownloadNzbManager::takeSegments(const QString& nickname, bool secondary, int most, int held,
                                     QList<NzbSegment*>* out)
{
    int taken = 0;
    // Segments waiting for this server come first, as one at a time.
    while (held + taken < most && retryQueues.hasQueued()) {
        bool hadQueue = false;
        NzbSegment* segment = takeFromRetryQueue(nickname, &hadQueue);
        if (!segment)
            break;
        out->append(segment);
        ++taken;
    }
    if (secondary || held + taken >= most)
        return taken;
    QMutexLocker locker(&segmentQueueMutex);
    if (segmentQueue.isEmpty())
        return taken;  // the thread then waits in waitForWork
    const int allowed = fairShare(segmentQueue.size(), takingConnections.load(), most);
    const auto outNow = [this](const NzbFile* file) { return sharedWritesOn(file); };
    while (held + taken < allowed) {
        NzbSegment* segment = segmentQueue.takeNextUnpaused(outNow, kConnectionsPerFile);
        if (!segment)
            break;
        markTaken(segment);
        out->append(segment);
        ++taken;
    }
    return taken;
}

void DownloadNzbManager::noteConnectionStarted()
{
    ++takingConnections;
}

void DownloadNzbManager::noteConnectionEnded()
{
    --takingConnections;
}

void DownloadNzbManager::returnSegments(const QList<NzbSegment*>& segments)
{
    QMutexLocker locker(&segmentQueueMutex);
    for (int i = segments.size() - 1; i >= 0; --i) {
        NzbSegment* segment = segments.at(i);
        markReported(segment);
        if (!isDropped(segment))
            segmentQueue.prepend(segment);
    }
    noteWorkLocked();
}

bool DownloadNzbManager::hasSegmentFor(const QString& nickname, bool secondary)
{
    if (retryQueues.hasWaiting(nickname))
        return true;
    if (secondary)
        return false;
    QMutexLocker locker(&segmentQueueMutex);
    return segmentQueue.hasUnpaused();
}

// ------------------------------------------------------------ outcomes

void DownloadNzbManager::markTaken(NzbSegment* segment)
{
    if (inProgress.contains(segment))
        return;
    inProgress.insert(segment);
    ++inProgressPerFile[segment->getNzbFile()];
}

int DownloadNzbManager::markReported(NzbSegment* segment)
{
    NzbFile* file = segment->getNzbFile();
    if (inProgress.remove(segment)) {
        auto it = inProgressPerFile.find(file);
        if (it != inProgressPerFile.end() && --it.value() <= 0)
            inProgressPerFile.erase(it);
        // A place on its file is free: a thread held back by the per-file
        // limit may take a segment now.
        noteWorkLocked();
    }
    return inProgressPerFile.value(file, 0);
}

void DownloadNzbManager::noteWorkLocked()
{
    ++workGeneration;
    segmentAvailable.wakeAll();
}

quint64 DownloadNzbManager::currentWork()
{
    QMutexLocker locker(&segmentQueueMutex);
    return workGeneration;
}

void DownloadNzbManager::waitForWork(quint64 seen, int ms, const std::atomic<bool>& stop,
                                     const std::atomic<bool>& paused)
{
    const QDeadlineTimer deadline = ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(ms);
    QMutexLocker locker(&segmentQueueMutex);
    while (workGeneration == seen && !stop.load() && !paused.load() && !deadline.hasExpired())
        segmentAvailable.wait(&segmentQueueMutex, deadline);
}

void DownloadNzbManager::recordsWritten(quint64 done)
{
    QMutexLocker listLocker(&nzbListMutex);
    QMutexLocker queueLocker(&segmentQueueMutex);
    if (recordHolds == 0)
        return;
    recordHolds = 0;
    bool released = false;
    for (NzbFiles* nzb : qAsConst(nzbList)) {
        if (!nzb->recordTicket || nzb->recordTicket == NzbFiles::kRecordUnwritten)
            continue;
        if (nzb->recordTicket > done) {
            ++recordHolds;
        } else if (!recordRefusedLocked(nzb)) {
            nzb->recordTicket = 0;
            released = true;
        }
    }
    if (released)
        noteWorkLocked();
}

bool DownloadNzbManager::recordRefusedLocked(NzbFiles* nzb)
{
    QString why;
    if (!NzbConfiguration::getInstance()->recordWriteFailed(nzb->recordFile, &why))
        return false;
    nzb->recordTicket = NzbFiles::kRecordUnwritten;
    tellRecordNotWritten(nzb, why);
    return true;
}

void DownloadNzbManager::tellRecordNotWritten(NzbFiles* nzb, const QString& why)
{
    const QPointer<NzbFiles> alive(nzb);
    QMetaObject::invokeMethod(
            this,
            [this, alive, why]() {
                if (!alive || alive->deleted)
                    return;
                {
                    QMutexLocker locker(&segmentQueueMutex);
                    if (alive->recordTicket != NzbFiles::kRecordUnwritten)
                        return;
                }
                const QString text = tr("The queue record of %1 was not written: %2").arg(alive->title, why);
                QLOG_WARN() << qPrintable(text);
                stopForSpace(alive, NzbConfiguration::getInstance()->getNzbFolder(),
                             tr("%1 - Downloads are paused").arg(text));
            },
            Qt::QueuedConnection);
}

void DownloadNzbManager::retryRefusedRecords()
{
    QList<QPointer<NzbFiles>> refused;
    {
        QMutexLocker listLocker(&nzbListMutex);
        QMutexLocker queueLocker(&segmentQueueMutex);
        for (NzbFiles* nzb : qAsConst(nzbList)) {
            if (nzb->recordTicket == NzbFiles::kRecordUnwritten && !nzb->deleted)
                refused << nzb;
        }
    }
    NzbConfiguration* store = NzbConfiguration::getInstance();
    for (const QPointer<NzbFiles>& nzb : qAsConst(refused)) {
        if (!nzb)
            continue;
        // Queued without the engine's locks: a record never given a place is
        // written here, waiting for the writer, whose listener takes them.
        store->saveNzbLater(nzb);
        const int slot = store->recordSlot(nzb);
        const quint64 ticket = store->recordWriteTicket();
        QMutexLocker listLocker(&nzbListMutex);
        QMutexLocker queueLocker(&segmentQueueMutex);
        if (nzb->deleted || !nzbList.contains(nzb))
            continue;
        if (slot < 0) {
            tellRecordNotWritten(nzb, store->getLastError());
            continue;
        }
        nzb->recordFile = store->recordPath(slot);
        nzb->recordTicket = ticket;
        // Read under the queue lock, as when the NZB was added.
        if (ticket > store->recordWritesDone()) {
            ++recordHolds;
        } else if (!recordRefusedLocked(nzb)) {
            nzb->recordTicket = 0;
            noteWorkLocked();
        }
    }
}

void DownloadNzbManager::wakeConnections()
{
    QMutexLocker locker(&segmentQueueMutex);
    segmentAvailable.wakeAll();
}

void DownloadNzbManager::processDownload_OK(NzbSegment* pSegment, quint32 uiServerId)
{
    if (!pSegment)
        return;
    speed.addNewBytes(uiServerId, pSegment->getBytesValue());
    wakeSpeedTimers(serverBytesAsleep);
    int othersInFlight;
    {
        QMutexLocker locker(&segmentQueueMutex);
        othersInFlight = markReported(pSegment);
    }
    if (isDropped(pSegment)) {
        delete pSegment->data;
        pSegment->data = nullptr;
        return;
    }
    NzbFile* file = pSegment->getNzbFile();
    NzbFiles* nzb = file->getNzbFiles();
    QString warning;
    {
        QMutexLocker locker(&decodeQueue.mutex());
        if (nzb->decodeInMemory) {
            const QString number = pSegment->getNumber();
            switch (pSegment->decodeStatus) {
            case NntpSegmentDecoder::CrcMismatch:
                warning = tr("Segment %1 has a CRC error").arg(number);
                break;
            case NntpSegmentDecoder::NoEncoding:
                warning = tr("Segment %1 has nothing to decode").arg(number);
                break;
            case NntpSegmentDecoder::Failed:
                warning = tr("Segment %1: an error has occured : %2").arg(number, pSegment->errorText);
                break;
            default:
                break;
            }
            if (!warning.isEmpty()) {
                // The file keeps it: its outcome is decided on what went wrong.
                pSegment->setDecodeFailed();
                file->addProblem(warning);
            }
        } else {
            pSegment->setDownloaded();
            decodeQueue.landedLocked(file);
        }
        // In-memory decoding finishes segments in the connection threads, so
        // an earlier report may already find the file complete: the file goes
        // to the decoders with the report of its last segment in flight.
        if (othersInFlight == 0 && file->isDownloaded())
            decodeQueue.completeLocked(file);
        else if (!nzb->decodeInMemory)
            // Raw articles are decoded as they land, while they are fresh,
            // so the file's completion leaves only its last ones to do.
            decodeQueue.appendEarlyLocked(file);
    }
    // The panel reads the segment's state and its file's counts: they are
    // up to date when the report goes out.
    emit signalSegmentDownloadOK(pSegment);
    if (!warning.isEmpty())
        emit signalFileWarning(file, warning);
}

int DownloadNzbManager::prependFileSegments(NzbFile* file)
{
    int queued = 0;
    const QVector<NzbSegment*>& segments = file->segmentsByNumber();
    for (int i = segments.size() - 1; i >= 0; --i) {
        NzbSegment* segment = segments.at(i);
        if (segment->isDone() || segment->isMissing() || inProgress.contains(segment))
            continue;
        segmentQueue.prepend(segment);
        ++queued;
    }
    if (queued) {
        noteWorkLocked();
        if (file->getNzbFiles()) {
            allowPostProcessingAgain(file->getNzbFiles());
            chain.forgetStages(file->getNzbFiles());
        }
    }
    return queued;
}

QList<NzbFile*>
DownloadNzbManager::resumeFilesFirst(const QList<NzbFile*>& files,
                                     const std::function<void(const QList<NzbFile*>&)>& whileQueued)
{
    QList<NzbFile*> resumed;
    QMutexLocker locker(&segmentQueueMutex);
    for (int i = files.size() - 1; i >= 0; --i) {
        NzbFile* file = files.at(i);
        file->paused = false;
        if (prependFileSegments(file) == 0) {
            // Nothing to fetch: it stays paused, so the NZB's files still all
            // count as finished.
            file->paused = true;
            continue;
        }
        resumed.prepend(file);
    }
    if (!resumed.isEmpty() && whileQueued)
        whileQueued(resumed);
    return resumed;
}

void DownloadNzbManager::processDownload_ErrorMissingSegment(quint32 uiThreadId, NzbSegment* pSegment,
                                                             QString strMessage, QString strServerNickname)
{
    Q_UNUSED(strMessage)
    if (!pSegment)
        return;
    bool dropped;
    int othersInFlight;
    {
        QMutexLocker locker(&segmentQueueMutex);
        othersInFlight = markReported(pSegment);
        dropped = isDropped(pSegment);
    }
    emit signalInfoSegmentIsMissing(uiThreadId, pSegment);
    if (dropped)
        return;
    missingOnServer(pSegment, strServerNickname, othersInFlight);
}

// The segment is not to be had from that server: the next server's turn,
// else it counts as missing.
void DownloadNzbManager::missingOnServer(NzbSegment* pSegment, const QString& strServerNickname,
                                         int othersInFlight)
{
    QList<NzbFile*> resumed;
    NzbFile* file = pSegment->getNzbFile();
    NzbFiles* nzb = file->getNzbFiles();
    {
        QMutexLocker queueLocker(&segmentQueueMutex);
        QMutexLocker decodeLocker(&decodeQueue.mutex());
        if (retryQueues.queueForNextServer(pSegment, strServerNickname)) {
            noteWorkLocked();
            // The next server has its own attempts.
            pSegment->retryCount = 0;
            return;
        }
        // Missing everywhere under this id: the NZB's other entry for the
        // same number goes round the servers again before it counts missing.
        if (pSegment->takeNextAlternative()) {
            {
                QMutexLocker retryLocker(&retryQueues.mutex());
                pSegment->serversTried.clear();
            }
            pSegment->retryCount = 0;
            segmentQueue.prepend(pSegment);
            noteWorkLocked();
            return;
        }

        pSegment->setMissing();
        decodeQueue.landedLocked(file);
        ++nzb->missingSegments;
        file->addProblem(tr("Segment %1 is missing").arg(pSegment->getNumber()));

        resumeVolumesForMissingLocked(nzb, file->getSubject(), resumed);
        if (othersInFlight == 0 && file->isDownloaded())
            decodeQueue.completeLocked(file);
    }
    for (NzbFile* volume : qAsConst(resumed))
        emit signalFileResumed(volume);
    emit signalSegmentIsMissing(pSegment);
}

void DownloadNzbManager::processDownload_ErrorFailedCreateFile(NzbSegment* pSegment, QString strMessage)
{
    if (!pSegment)
        return;
    {
        QMutexLocker locker(&segmentQueueMutex);
        markReported(pSegment);
        if (isDropped(pSegment))
            return;
    }
    // Fetching it again at once would only fail again: the raw article could
    // not be written to the cache, so everything waits for room and Play.
    // The connections are paused before the segment is back in the queue: a
    // connection taking its next batch meanwhile would fetch it again.
    connections.setAllPaused(true);
    {
        QMutexLocker locker(&segmentQueueMutex);
        if (!isDropped(pSegment)) {
            segmentQueue.prepend(pSegment);
            noteWorkLocked();
        }
    }
    emit signalSegmentFailedToCreateFile(pSegment, strMessage);
    NzbFile* file = pSegment->getNzbFile();
    const NzbFiles* nzb = file ? file->getNzbFiles() : nullptr;
    // Parts decoded in memory go to the working folder, not the cache,
    // unless the article had to be kept raw for the file decoder.
    const QString cache = pSegment->getTempFolder();
    const QString folder = nzb && nzb->decodeInMemory && (cache.isEmpty() || !strMessage.contains(cache))
                                   ? nzb->tempFolder
                                   : cache;
    // A file whose reservation the free-space guard refused is told as the
    // guard tells a shortage; nothing of it was created.
    const QString refusal = ReservationGuard::refusalIn(strMessage);
    if (!refusal.isEmpty()) {
        stopForSpace(file ? file->getNzbFiles() : nullptr, folder, refusal);
        return;
    }
    // A cache folder gone or replaced by a file is told as what it is.
    const QString text =
            (DiskSpace::isNoSpace(strMessage)
                     ? tr("Not enough space in %1 to write an article of %2 (%3 needed): %4 - Downloads are "
                          "paused")
                     : tr("Cannot write in %1 an article of %2 (%3): %4 - Downloads are paused"))
                    .arg(folder, file ? SafeNames::subjectName(file->getSubject()) : QString(),
                         QLocale::c().formattedDataSize(qint64(pSegment->getBytesValue())), strMessage);
    stopForSpace(file ? file->getNzbFiles() : nullptr, folder, text);
}

void DownloadNzbManager::processDownload_ErrorFailedConnect(quint32 uiThreadId, NzbSegment* pSegment,
                                                            QString strMessage)
{
    if (!pSegment)
        return;
    {
        QMutexLocker locker(&segmentQueueMutex);
        markReported(pSegment);
        if (isDropped(pSegment))
            return;
        segmentQueue.prepend(pSegment);
        noteWorkLocked();
    }
    emit signalSegmentErrorConnect(uiThreadId, pSegment, strMessage);
}

void DownloadNzbManager::processDownload_ErrorLostConnection(quint32 uiThreadId, NzbSegment* pSegment,
                                                             QString strMessage, QString strServerNickname)
{
    if (!pSegment)
        return;
    // A reply cut short or stalled is a failed attempt like any other: a
    // server that drops some articles every time must not hold the NZB for
    // good.
    int othersInFlight;
    bool giveUp = false;
    {
        QMutexLocker locker(&segmentQueueMutex);
        othersInFlight = markReported(pSegment);
        if (isDropped(pSegment))
            return;
        ++pSegment->retryCount;
        const quint32 max = AppConfiguration::getInstance()->getMaxRetriesDownloadSegment();
        giveUp = max != 0 && quint32(pSegment->retryCount) >= max;
        if (!giveUp) {
            segmentQueue.prepend(pSegment);
            noteWorkLocked();
        }
    }
    emit signalSegmentErrorConnect(uiThreadId, pSegment, strMessage);
    if (!giveUp)
        return;
    emit signalInfoSegmentIsMissing(uiThreadId, pSegment);
    missingOnServer(pSegment, strServerNickname, othersInFlight);
}

void DownloadNzbManager::processDownload_ErrorException(NzbSegment* pSegment, QString strMessage)
{
    if (!pSegment)
        return;
    bool willRetry = true;
    {
        QMutexLocker queueLocker(&segmentQueueMutex);
        const int othersInFlight = markReported(pSegment);
        if (isDropped(pSegment))
            return;
        QMutexLocker decodeLocker(&decodeQueue.mutex());
        ++pSegment->retryCount;
        const quint32 max = AppConfiguration::getInstance()->getMaxRetriesDownloadSegment();
        if (max != 0 && quint32(pSegment->retryCount) >= max) {
            willRetry = false;
            pSegment->setFailed();
            NzbFile* file = pSegment->getNzbFile();
            decodeQueue.landedLocked(file);
            file->addProblem(
                    tr("Segment %1 could not be downloaded: %2").arg(pSegment->getNumber(), strMessage));
            if (othersInFlight == 0 && file->isDownloaded())
                decodeQueue.completeLocked(file);
        } else {
            segmentQueue.prepend(pSegment);
            noteWorkLocked();
        }
    }
    emit signalSegmentDownloadException(pSegment, strMessage, willRetry);
}

// ------------------------------------------------------------ decode queue

NzbFile* DownloadNzbManager::takeNextFileToDecode(const std::atomic<bool>* stop)
{
    return stop ? decodeQueue.takeNextOrStop(*stop) : decodeQueue.takeNext(4);
}

void DownloadNzbManager::fileDecodeEnded(NzbFile* file)
{
    decodeQueue.ended(file);
}

DecodeQueue::Arrival DownloadNzbManager::awaitArticle(NzbFile* file, int index, const std::atomic<bool>& stop)
{
    return decodeQueue.awaitArticle(file, index, stop, followIdleMs.load());
}

void DownloadNzbManager::wakeDecoders()
{
    decodeQueue.wakeAll();
}

void DownloadNzbManager::processFileWarning(NzbFile* pNzbFile, QString strWarning)
{
    if (!pNzbFile || pNzbFile->removed || !pNzbFile->getNzbFiles() || pNzbFile->getNzbFiles()->deleted)
        return;
    pNzbFile->addProblem(strWarning);
    emit signalFileWarning(pNzbFile, strWarning);
}

void DownloadNzbManager::processFileDecodedProgress(NzbFile* pNzbFile, quint32 uiSegmentNumber,
                                                    quint32 uiSegmentTotal)
{
    if (!pNzbFile || pNzbFile->removed || !pNzbFile->getNzbFiles() || pNzbFile->getNzbFiles()->deleted)
        return;
    emit signalFileDecodedProgress(pNzbFile, uiSegmentNumber, uiSegmentTotal);
}

// ------------------------------------------------------------ list commands

void DownloadNzbManager::addNzbFiles(NzbFiles* nzb, QString& error)
{
    if (!nzb) {
        error = tr("Error: no NZB file object");
        return;
    }
    startDecoders();
    QMutexLocker listLocker(&nzbListMutex);
    QMutexLocker queueLocker(&segmentQueueMutex);
    QMutexLocker decodeLocker(&decodeQueue.mutex());
    nzbList.append(nzb);
    if (nzb->recordTicket == NzbFiles::kRecordUnwritten) {
        // No record could even be queued: held until Play writes one.
        tellRecordNotWritten(nzb, NzbConfiguration::getInstance()->getLastError());
    } else if (nzb->recordTicket) {
        // Read under the queue lock: the writer tells what it finished
        // after counting it, so a hold placed here is always settled.
        if (nzb->recordTicket > NzbConfiguration::getInstance()->recordWritesDone())
            ++recordHolds;
        else if (!recordRefusedLocked(nzb))
            nzb->recordTicket = 0;
    }
    // One restored from its record was not built here; one built here may
    // have been given another title since.
    names.take(nzb);
    names.retitle(nzb);
    // Before any of its files is handed out: where the parts written before
    // a restart went (read before the claim rewrites the spare text that
    // keeps it), and its files' output names.
    nzb->restorePlacedParts();
    nzb->claimOutputNames();
    if (nzb->isFinished())
        return;
    allowPostProcessingAgain(nzb);
    nzb->buildPar2VolumesList();
    bool queued = false;
    // A RAR set's first volumes first: the early extraction reads them in order.
    const QList<NzbFile*> unpaused = DownloadOrder::forHandOut(nzb->getFilesByPausedState(false));
    for (NzbFile* file : unpaused) {
        if (file->decoded || file->removed)
            continue;
        if (file->isDownloaded()) {
            decodeQueue.appendLocked(file);
            queued = true;
            continue;
        }
        for (NzbSegment* segment : file->segmentsByNumber()) {
            if (segment->isDone() || segment->isMissing())
                continue;
            segmentQueue.append(segment);
            queued = true;
        }
    }
    if (queued) {
        // Files still to download: the post-processing starts afresh after them.
        chain.forgetStages(nzb);
        noteWorkLocked();
        return;
    }
    NzbFile* first = nullptr;
    for (NzbFile* file : unpaused)
        if (!file->removed) {
            first = file;
            break;
        }
    if (first) {
        // Every file still wanted is decoded: the flag the record kept may be
        // behind (a kill between a volume's resume and its record), and a
        // false one would leave the NZB waiting for nothing.
        decodeLocker.unlock();
        queueLocker.unlock();
        listLocker.unlock();
        nzb->updateFinishedFlag();
        processDecodedFile(first);
    }
    // An NZB whose files are all paused stays in the list: the main window
    // and its queue record still hold it, and resuming a file brings it back.
}

void DownloadNzbManager::deleteNzbList(QList<QTreeWidgetItem*> listItems)
{
    QStringList workFolders;
    {
        QMutexLocker listLocker(&nzbListMutex);
        QMutexLocker queueLocker(&segmentQueueMutex);
        QMutexLocker decodeLocker(&decodeQueue.mutex());
        // Rows looked up in a sorted array, and the NZBs that leave marked
        // on themselves: a clear of thousands builds no table node by node.
        std::vector<const QTreeWidgetItem*> rows(listItems.cbegin(), listItems.cend());
        std::sort(rows.begin(), rows.end());
        const auto named = [&rows](const QTreeWidgetItem* row) {
            return row && std::binary_search(rows.cbegin(), rows.cend(), row);
        };
        bool any = false;
        for (NzbFiles* nzb : qAsConst(nzbList)) {
            // One already marked left earlier; it is not handled twice.
            if (nzb->deleted || !named(nzb->treeItem))
                continue;
            nzb->deleted = true;
            chain.dropJournalWrites(nzb);
            any = true;
            workFolders << nzb->tempFolder;
            nzb->treeItem = nullptr;
            removedNzbs.append(nzb);
            // Its folders may still be written by a transfer under way.
            names.releaseTitle(nzb);
        }
        if (any) {
            const auto leaving = [](const NzbFiles* nzb) { return nzb->deleted; };
            segmentQueue.removeNzbsIf(leaving);
            // One pass however many leave: a clear of thousands stays quick.
            nzbList.erase(std::remove_if(nzbList.begin(), nzbList.end(), leaving), nzbList.end());
            for (int i = 0; i < nzbList.size(); ++i)
                nzbList.at(i)->id = i;
        }
        decodeQueue.wakeFollowersLocked();
    }
    // Their post-processing will not go on. The journals' folder is looked
    // through outside the engine's locks; a journal a later job wrote by
    // the time the removal runs is that job's.
    if (workFolders.isEmpty())
        return;
    chain.downloadsGone(workFolders);
    if (!journalRemoval) {
        JobJournal::remove(workFolders);
        return;
    }
    const QDateTime askedAt = QDateTime::currentDateTime();
    journalRemoval([workFolders, askedAt]() { JobJournal::remove(workFolders, askedAt); });
}

void DownloadNzbManager::deleteFilesList(QList<QTreeWidgetItem*> listItems)
{
    QList<NzbFile*> collected;
    QList<NzbFile*> toHandOn;
    {
        QMutexLocker listLocker(&nzbListMutex);
        QMutexLocker queueLocker(&segmentQueueMutex);
        QMutexLocker decodeLocker(&decodeQueue.mutex());
        for (NzbFiles* nzb : qAsConst(nzbList)) {
            for (NzbFile* file : nzb->getFilesList()) {
                for (QTreeWidgetItem* row : qAsConst(listItems))
                    if (row && file->treeItem == row)
                        collected.append(file);
            }
        }
        QSet<NzbFile*> done;
        for (NzbFile* file : qAsConst(collected)) {
            if (done.contains(file))
                continue;
            done.insert(file);
            const bool wasUnfinished = !file->decoded && !file->removed && !file->paused;
            file->removed = true;
            file->treeItem = nullptr;
            NzbFiles* nzb = file->getNzbFiles();
            nzb->computeSizes();
            segmentQueue.removeIf([file](NzbSegment* s) { return s->getNzbFile() == file; });
            file->setDecoded(true);
            if (wasUnfinished)
                toHandOn.append(file);
        }
    }
    // The removal of the last unfinished file must still start the NZB's
    // post-processing: hand on a file of the NZB that is not removed.
    QSet<NzbFiles*> handled;
    for (NzbFile* file : qAsConst(toHandOn)) {
        NzbFiles* nzb = file->getNzbFiles();
        if (!nzb || nzb->deleted || handled.contains(nzb) || !nzb->allFilesFinished)
            continue;
        handled.insert(nzb);
        NzbFile* representative = nullptr;
        for (NzbFile* other : nzb->getFilesList())
            if (!other->removed) {
                representative = other;
                break;
            }
        if (representative)
            processDecodedFile(representative);
    }
    if (!collected.isEmpty())
        emit signalFilesDeleted(collected);
}

bool DownloadNzbManager::reorderNzbList(QList<QTreeWidgetItem*> listMovedItems)
{
    QMutexLocker listLocker(&nzbListMutex);
    // An NZB whose row the list took out at its end stays here until it is
    // cleared; it keeps its place, and the NZBs with rows take theirs from
    // the rows' order, so the download order follows the list all the same.
    QList<int> rowedSlots;
    for (int i = 0; i < nzbList.size(); ++i) {
        if (nzbList.at(i)->treeItem)
            rowedSlots.append(i);
    }
    if (listMovedItems.size() != rowedSlots.size())
        return false;
    QMutexLocker queueLocker(&segmentQueueMutex);
    QMutexLocker decodeLocker(&decodeQueue.mutex());
    // Row to NZB once, not a walk per row: a queue of thousands is moved
    // in one pass.
    QHash<const QTreeWidgetItem*, NzbFiles*> byRow;
    byRow.reserve(nzbList.size());
    for (NzbFiles* nzb : qAsConst(nzbList)) {
        if (nzb->treeItem && !byRow.contains(nzb->treeItem))
            byRow.insert(nzb->treeItem, nzb);
    }
    QList<NzbFiles*> moved;
    QSet<const NzbFiles*> taken;
    for (QTreeWidgetItem* row : qAsConst(listMovedItems)) {
        NzbFiles* nzb = row ? byRow.value(row, nullptr) : nullptr;
        if (nzb && !taken.contains(nzb)) {
            moved.append(nzb);
            taken.insert(nzb);
        }
    }
    // Rows that match nothing, or twice, never make an NZB leave the list.
    if (moved.size() != rowedSlots.size())
        return false;
    QList<NzbFiles*> order = nzbList;
    for (int k = 0; k < rowedSlots.size(); ++k)
        order[rowedSlots.at(k)] = moved.at(k);
    if (order == nzbList)
        return false;
    for (int i = 0; i < order.size(); ++i)
        order.at(i)->id = i;
    nzbList = order;
    segmentQueue.regroup(order);
    return true;
}

bool DownloadNzbManager::releaseNzb(NzbFiles* nzb)
{
    return nzb && releaseNzbs({nzb}).size() == 1;
}

QList<NzbFiles*> DownloadNzbManager::releaseNzbs(const QList<NzbFiles*>& nzbs)
{
    QList<NzbFiles*> released;
    if (nzbs.isEmpty())
        return released;
    {
        QMutexLocker listLocker(&nzbListMutex);
        QMutexLocker queueLocker(&segmentQueueMutex);
        QMutexLocker decodeLocker(&decodeQueue.mutex());
        QMutexLocker retryLocker(&retryQueues.mutex());
        QSet<const NzbFiles*> asked;
        asked.reserve(nzbs.size());
        for (NzbFiles* nzb : nzbs)
            if (nzb)
                asked.insert(nzb);
        // Looked at from the few segments out or waiting for another
        // server, not from each of the NZBs' own segments.
        QSet<const NzbFiles*> busy;
        for (NzbSegment* segment : qAsConst(inProgress))
            busy.insert(SegmentQueue::nzbOf(segment));
        for (NzbSegment* segment : retryQueues.queuedLocked())
            busy.insert(SegmentQueue::nzbOf(segment));
        QSet<const NzbFiles*> known;
        for (NzbFiles* nzb : qAsConst(nzbList))
            if (asked.contains(nzb))
                known.insert(nzb);
        for (NzbFiles* nzb : qAsConst(removedNzbs))
            if (asked.contains(nzb))
                known.insert(nzb);
        QSet<const NzbFiles*> leaving;
        for (NzbFiles* nzb : nzbs) {
            if (!nzb || !known.contains(nzb) || leaving.contains(nzb) || busy.contains(nzb))
                continue;
            // A video preview still streams from its files, or its clean-up
            // still moves them.
            if (nzb->previewRunning || nzb->cleanUpRunning)
                continue;
            bool used = false;
            for (NzbFile* file : nzb->getFilesList()) {
                if (inProgressPerFile.value(file) > 0 || decodeQueue.containsLocked(file)) {
                    used = true;
                    break;
                }
            }
            if (used || !chain.forget(nzb))
                continue;
            for (NzbFile* file : nzb->getFilesList())
                inProgressPerFile.remove(file);
            names.release(nzb);
            leaving.insert(nzb);
            released.append(nzb);
        }
        if (!leaving.isEmpty()) {
            segmentQueue.removeNzbs(leaving);
            const auto gone = [&leaving](NzbFiles* nzb) { return leaving.contains(nzb); };
            nzbList.erase(std::remove_if(nzbList.begin(), nzbList.end(), gone), nzbList.end());
            removedNzbs.erase(std::remove_if(removedNzbs.begin(), removedNzbs.end(), gone),
                              removedNzbs.end());
        }
    }
    if (released.isEmpty())
        return released;
    // Freed on this road: a later NZB at the same address must not be
    // taken for it by the deleted-NZB retry.
    if (!releaseWanted.isEmpty()) {
        const QSet<NzbFiles*> freed(released.begin(), released.end());
        releaseWanted.erase(std::remove_if(releaseWanted.begin(), releaseWanted.end(),
                                           [&freed](NzbFiles* nzb) { return freed.contains(nzb); }),
                            releaseWanted.end());
    }
    for (NzbFiles* nzb : qAsConst(released))
        freeLater(nzb);
    return released;
}

void DownloadNzbManager::freeLater(NzbFiles* nzb)
{
    bool first = false;
    {
        QMutexLocker locker(&toFreeMutex);
        first = toFree.isEmpty();
        toFree.append(nzb);
    }
    // Signals queued to the window before this point may still name it:
    // freed from the event loop, after them.
    if (first)
        QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this]() { freeSome(); }, Qt::QueuedConnection);
}

void DownloadNzbManager::freeSome()
{
    // Thousands of NZBs cleared at once hold millions of segments: they are
    // freed a share per turn of the event loop, so the window never stalls
    // on it. What is queued meanwhile comes after the signals before it.
    const qint64 kSegmentsPerTurn = 50000;
    qint64 freed = 0;
    for (;;) {
        NzbFiles* nzb = nullptr;
        {
            QMutexLocker locker(&toFreeMutex);
            if (toFree.isEmpty())
                return;
            if (freed >= kSegmentsPerTurn) {
                QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [this]() { freeSome(); }, Qt::QueuedConnection);
                return;
            }
            nzb = toFree.takeFirst();
        }
        for (const NzbFile* file : nzb->getFilesList())
            freed += file ? file->getNbSegments() : 0;
        freed += 1;
        delete nzb;
    }
}

int DownloadNzbManager::releaseWhenUnused(const QList<NzbFiles*>& nzbs)
{
    // All asked for at once: a delete of thousands in a long queue looks
    // over the queue once, not once for each.
    QSet<const NzbFiles*> wanted(releaseWanted.cbegin(), releaseWanted.cend());
    for (NzbFiles* nzb : nzbs) {
        if (nzb && !wanted.contains(nzb)) {
            releaseWanted.append(nzb);
            wanted.insert(nzb);
        }
    }
    if (!releaseWanted.isEmpty()) {
        QSet<const NzbFiles*> known;
        {
            QMutexLocker listLocker(&nzbListMutex);
            for (NzbFiles* nzb : qAsConst(removedNzbs))
                if (wanted.contains(nzb))
                    known.insert(nzb);
            for (NzbFiles* nzb : qAsConst(nzbList))
                if (wanted.contains(nzb))
                    known.insert(nzb);
        }
        // Gone already (freed on another road): no longer wanted. The others
        // that are freed now leave the wanted list on that road.
        releaseWanted.erase(std::remove_if(releaseWanted.begin(), releaseWanted.end(),
                                           [&known](NzbFiles* nzb) { return !known.contains(nzb); }),
                            releaseWanted.end());
        releaseNzbs(QList<NzbFiles*>(releaseWanted));
    }
    // One still fetched, decoded or post-processed goes once that is over;
    // nothing tells of that moment for a deleted NZB, so it is asked again.
    if (!releaseWanted.isEmpty()) {
        if (!removedRetry) {
            removedRetry = new QTimer(this);
            connect(removedRetry, &QTimer::timeout, this, [this]() { releaseWhenUnused({}); });
        }
        removedRetry->setInterval(removedRetryMs);
        if (!removedRetry->isActive())
            removedRetry->start();
    } else if (removedRetry) {
        removedRetry->stop();
    }
    return releaseWanted.size();
}

void DownloadNzbManager::pauseUnpauseFiles()
{
    QMutexLocker listLocker(&nzbListMutex);
    QMutexLocker queueLocker(&segmentQueueMutex);
    QMutexLocker decodeLocker(&decodeQueue.mutex());
    QMutexLocker retryLocker(&retryQueues.mutex());
    segmentQueue.clear();
    for (NzbFiles* nzb : qAsConst(nzbList)) {
        if (nzb->deleted)
            continue;
        // Paused files count as finished: the flag follows what was paused
        // or resumed, or waiting for every download would go wrong.
        nzb->updateFinishedFlag();
        for (NzbFile* file : nzb->getFilesByPausedState(false)) {
            if (file->decoded || file->isDownloaded() || file->removed)
                continue;
            allowPostProcessingAgain(nzb);
            chain.forgetStages(nzb);
            for (NzbSegment* segment : file->segmentsByNumber()) {
                // A segment being fetched or waiting for another server is
                // not queued a second time.
                if (inProgress.contains(segment) || retryQueues.containsLocked(segment))
                    continue;
                if (segment->isDone() || segment->isMissing() || segment->isFailed())
                    continue;
                segmentQueue.append(segment);
            }
        }
    }
    noteWorkLocked();
}

NzbFiles* DownloadNzbManager::getNzb(int index)
{
    QMutexLocker locker(&nzbListMutex);
    if (index < 0 || index >= nzbList.size())
        return nullptr;
    return nzbList.at(index);
}

QList<NzbFiles*> DownloadNzbManager::getNzbList()
{
    QMutexLocker locker(&nzbListMutex);
    return nzbList;
}

int DownloadNzbManager::getNzbCount()
{
    QMutexLocker locker(&nzbListMutex);
    return nzbList.size();
}

QList<NzbFiles*> DownloadNzbManager::getRemovedNzbs()
{
    QMutexLocker locker(&nzbListMutex);
    return removedNzbs;
}

QList<QByteArray*> DownloadNzbManager::serializeNzbList()
{
    QMutexLocker locker(&nzbListMutex);
    QList<QByteArray*> result;
    for (NzbFiles* nzb : qAsConst(nzbList)) {
        auto* bytes = new QByteArray;
        QDataStream out(bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << *nzb;
        result.append(bytes);
    }
    return result;
}

NzbFiles* DownloadNzbManager::nzbFromBytes(QByteArray* bytes)
{
    startDecoders();
    if (!bytes)
        return nullptr;
    QDataStream in(bytes, QIODevice::ReadOnly);
    in.setVersion(QDataStream::Qt_4_8);
    auto* nzb = new NzbFiles;
    in >> *nzb;
    if (in.status() != QDataStream::Ok) {
        delete nzb;
        return nullptr;
    }
    return nzb;
}

QList<NzbSegment*> DownloadNzbManager::queuedSegments()
{
    QMutexLocker locker(&segmentQueueMutex);
    return segmentQueue.toList();
}

int DownloadNzbManager::inProgressCount()
{
    QMutexLocker locker(&segmentQueueMutex);
    return inProgress.size();
}

QList<NzbSegment*> DownloadNzbManager::retryQueue(const QString& nickname)
{
    return retryQueues.snapshot(nickname);
}

bool DownloadNzbManager::hasRetryQueue(const QString& nickname)
{
    return retryQueues.has(nickname);
}

QList<NzbFile*> DownloadNzbManager::queuedFilesToDecode()
{
    return decodeQueue.snapshot();
}

int DownloadNzbManager::postProcessCount()
{
    return chain.count();
}

// ------------------------------------------------------------ post-processing entry

QFileInfoList DownloadNzbManager::listPar2IndexFiles(const QString& folder)
{
    QDir dir(folder);
    QFileInfoList entries = dir.entryInfoList(QStringList() << QStringLiteral("*.par2"),
                                              QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Name | QDir::IgnoreCase);
    QFileInfoList result;
    for (const QFileInfo& info : qAsConst(entries)) {
        const QString upper = info.fileName().toUpper();
        if (upper.contains(QLatin1String(".PAR2")) && upper.contains(QLatin1String(".VOL")) &&
            upper.contains(QLatin1Char('+')))
            continue;
        result.append(info);
    }
    return result;
}

void DownloadNzbManager::allowPostProcessingAgain(NzbFiles* nzb)
{
    chain.allowAgain(nzb);
}

void DownloadNzbManager::forgetPostProcessStages(NzbFiles* nzb)
{
    chain.forgetStages(nzb);
}

// Called with the segment queue's and the decode queue's locks held.
void DownloadNzbManager::resumeVolumesForMissingLocked(NzbFiles* nzb, const QString& damagedSubject,
                                                       QList<NzbFile*>& resumed)
{
    if (!AppConfiguration::getInstance()->getAutoSmartDownload())
        return;
    const QList<NzbFile*> volumes = nzb->selectPar2VolumesForMissingSegments(damagedSubject);
    if (volumes.isEmpty())
        return;
    nzb->addToSizeToDownload(volumes);
    for (int i = volumes.size() - 1; i >= 0; --i) {
        NzbFile* volume = volumes.at(i);
        volume->paused = false;
        prependFileSegments(volume);
        resumed.prepend(volume);
    }
    // The job may have looked finished a moment ago (its index decoded
    // last): the volumes asked for now hold its stage back.
    nzb->updateFinishedFlag();
}

void DownloadNzbManager::processDecodedFile(NzbFile* pNzbFile)
{
    resumeVolumesForIndexLayout(pNzbFile);
    chain.fileDecoded(pNzbFile);
}

// Articles found missing before the set's index was decoded were counted
// one slice each; the index tells how many slices they really damage, and
// the volumes for those are better fetched now than in a second round.
void DownloadNzbManager::resumeVolumesForIndexLayout(NzbFile* decoded)
{
    NzbFiles* nzb = decoded ? decoded->getNzbFiles() : nullptr;
    if (!nzb || !decoded->getSubject().contains(QLatin1String(".par2"), Qt::CaseInsensitive))
        return;
    QList<NzbFile*> resumed;
    {
        QMutexLocker queueLocker(&segmentQueueMutex);
        QMutexLocker decodeLocker(&decodeQueue.mutex());
        if (nzb->missingSegments <= 0)
            return;
        for (NzbFile* file : nzb->getFilesList()) {
            const QVector<NzbSegment*>& segments = file->segmentsByNumber();
            if (std::any_of(segments.cbegin(), segments.cend(),
                            [](const NzbSegment* s) { return s->isMissing(); })) {
                resumeVolumesForMissingLocked(nzb, file->getSubject(), resumed);
                break;
            }
        }
    }
    for (NzbFile* volume : qAsConst(resumed))
        emit signalFileResumed(volume);
}

void DownloadNzbManager::slotNextNzbToProcess()
{
    if (AppConfiguration::getInstance()->getStartPar2UnrarUnsplitWhenAllDownloadsFinished()) {
        QMutexLocker locker(&nzbListMutex);
        for (NzbFiles* nzb : qAsConst(nzbList))
            if (!nzb->allFilesFinished && !nzb->cleaned)
                return;
    }
    chain.step();
}

void DownloadNzbManager::connectPostProcessChain()
{
    if (chainConnected)
        return;
    chainConnected = true;
    connect(this, &DownloadNzbManager::signalStartUnrar, this, &DownloadNzbManager::unrarStartSlot);
    connect(this, &DownloadNzbManager::signalStartUnsplit, this, &DownloadNzbManager::unsplitStartSlot);
}

QStringList DownloadNzbManager::getExtractedFiles(NzbFiles* nzb) const
{
    return chain.getExtractedFiles(nzb);
}

void DownloadNzbManager::par2DoneSlot(ParityJob job, int code, quint32 startFailed)
{
    Q_UNUSED(startFailed)
    chain.par2Done(job, code);
}

void DownloadNzbManager::par2ProgressSignal(quint32 jobId, QString text)
{
    chain.par2Progress(jobId, text);
}

void DownloadNzbManager::unrarStartSlot(NzbFiles* nzb)
{
    chain.startUnrar(nzb);
}

void DownloadNzbManager::unrarProgressSignal(QString text, quint32 jobId)
{
    chain.unrarProgress(text, jobId);
}

void DownloadNzbManager::unrarDoneSlot(UnrarJob job, int code, quint32 status)
{
    chain.unrarDone(job, code, status);
}

void DownloadNzbManager::unsplitStartSlot(NzbFiles* nzb)
{
    chain.startUnsplit(nzb);
}

void DownloadNzbManager::unsplitProgress(quint32 jobId, quint32 part, quint32 parts)
{
    chain.unsplitProgress(jobId, part, parts);
}

void DownloadNzbManager::unsplitDoneSlot(UnsplitJob job, int code, QString text)
{
    chain.unsplitDone(job, code, text);
}

// ------------------------------------------------------------ speed and bytes

void DownloadNzbManager::setThreadSpeed(quint64 uiSpeed, quint32 uiThreadId)
{
    speed.setThreadSpeed(uiSpeed, uiThreadId);
    // A zero sample cannot change a total the sleeping timer left at zero.
    if (uiSpeed != 0)
        wakeSpeedTimers(averageAsleep);
    emit signalThreadCurrentSpeedBytesPerSec(uiSpeed, uiThreadId);
}

void DownloadNzbManager::computeAverageSpeed()
{
    // Only the threads running now count: their list stays put while summing.
    QMutexLocker locker(&connections.mutex());
    speed.computeAverageSpeed(connections.idsLocked());
}

bool DownloadNzbManager::computeServerNewBytes()
{
    QList<quint32> servers;
    QList<quint64> counts;
    if (!speed.takeServerNewBytes(servers, counts))
        return false;
    emit signalNewBytesDownloaded(servers, counts);
    return true;
}

void DownloadNzbManager::wakeSpeedTimers(std::atomic<bool>& asleep)
{
    if (asleep.exchange(false))
        emit signalSpeedTimersWanted();
}

// The timers below run in the manager's own thread. Each goes to sleep when
// it finds nothing to do, then looks once more: what arrived between its
// look and its flag is seen there, what arrives after wakes it.
void DownloadNzbManager::averageSpeedTick()
{
    computeAverageSpeed();
    if (speed.totalSpeed() != 0)
        return;
    averageAsleep.store(true);
    timerAverageSpeed->stop();
    computeAverageSpeed();
    if (speed.totalSpeed() != 0 && averageAsleep.exchange(false))
        timerAverageSpeed->start();
}

void DownloadNzbManager::serverBytesTick()
{
    if (computeServerNewBytes())
        return;
    serverBytesAsleep.store(true);
    timerServerBytes->stop();
    if (computeServerNewBytes() && serverBytesAsleep.exchange(false))
        timerServerBytes->start();
}

void DownloadNzbManager::postProcessTick()
{
    slotNextNzbToProcess();
    // An empty chain waits for its next entry, which asks for a step.
    if (chain.count() == 0)
        timerNextNzb->stop();
}

// ------------------------------------------------------------ building an NZB

NzbBuilder::Settings DownloadNzbManager::readSettings()
{
    startDecoders();
    NzbBuilder::Settings settings;
    settings.cacheFolder = cacheFolder;
    settings.downloadFolder = downloadFolder;
    settings.destinationFolder = destinationFolder;
    AppConfiguration* config = AppConfiguration::getInstance();
    settings.smartDownload = config->getAutoSmartDownload();
    settings.createSubFolder = config->getAutoCreateSubFolderInDestination();
    return settings;
}

void DownloadNzbManager::nameNzbFiles(NzbFiles* nzb, const QString& title, const QString& destination)
{
    // The folders as they are now: the settings may have changed while it was read.
    const NzbBuilder::Settings settings = readSettings();
    QMutexLocker locker(&nzbListMutex);
    NzbBuilder::ListState list;
    list.names = &names;
    list.size = nzbList.size();
    NzbBuilder::assignNames(nzb, title, destination, list, settings);
    names.take(nzb);
}

NzbFiles* DownloadNzbManager::createNzbFiles(const QString& path, QString& error, const QString& title,
                                             const QString& destination, QString* detail)
{
    NzbFiles* nzb = NzbBuilder::parseNzbFile(path, error, readSettings(), detail);
    if (nzb)
        nameNzbFiles(nzb, title, destination);
    return nzb;
}

void DownloadNzbManager::discardNzbFiles(NzbFiles* nzb)
{
    if (!nzb)
        return;
    {
        QMutexLocker locker(&nzbListMutex);
        // Never listed, so the names were its alone: the same NZB opened
        // again gets the same title and folders.
        if (!nzbList.contains(nzb))
            names.release(nzb);
    }
    delete nzb;
}

void DownloadNzbManager::noteTitleChanged(NzbFiles* nzb)
{
    QMutexLocker locker(&nzbListMutex);
    names.retitle(nzb);
}
