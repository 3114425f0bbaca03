/*
 * Ties the connection threads, the segment queue, the file decoders and the post-processing chain
 * together around one list of NZBs. Much of the work is passed to member objects; what is added
 * here is locking, signals and the order of steps between them. Signals of the connection threads
 * come in through connectThreadSignals(), segments to be fetched first go to the head of
 * segmentQueue, and decoded files move on to the chain through processDecodedFile().
 * segmentQueueMutex guards the queue and the in-progress marks, nzbListMutex the list and the
 * names in use. Where the connection lock and the segment queue lock are both needed, the
 * connection lock is taken first.
 */
#include "engine/DownloadNzbManager.h"

#include "app/AppConfiguration.h"
#include "engine/EngineWorkerFactory.h"
#include "engine/NntpServer.h"
#include "engine/NzbBuilder.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/ParityJob.h"
#include "engine/ReservationGuard.h"
#include "engine/RssPolling.h"
#include "engine/SafeNames.h"
#include "engine/ThreadNntp.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"

#include "QsLog/QsLog.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMetaType>
#include <QMutexLocker>

namespace {
// Bounds on the joins at shutdown: a worker that does not end within them is
// left running rather than deleted under its own feet.
const int kWorkerJoinMs = 1000;
// run() starting its workers takes no I/O; only a loaded machine makes it slow.
const int kStartUpJoinMs = 5000;
// The longest the feed timer sleeps, so a feed added or an interval changed
// is seen within a minute.
const int kRssLongestWaitMs = 60 * 1000;
}  // namespace

// The instance is built on the first call and destroyed when the process ends, so callers must not
// delete it.
DownloadNzbManager* DownloadNzbManager::getInstance()
{
    static DownloadNzbManager instance;
    return &instance;
}

DownloadNzbManager::DownloadNzbManager(QObject* parent)
    : QThread(parent), connections(this, [this](ThreadNntp* thread) { connectThreadSignals(thread); })
{
    // Qt can carry these types in a queued signal between threads only once they are registered
    // under the names used in the signatures; otherwise the delivery fails at run time, not at
    // compile time.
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
    // The listener captures a bare this, so it has to be gone before any member is torn down.
    NzbConfiguration::getInstance()->setRecordWritesListener({});
    // An explicit shutdown() may already have run; the flag keeps the stop sequence from being
    // repeated.
    if (!isShutDown)
        shutdown();
    if (isRunning()) {
        quit();
        wait(kWorkerJoinMs);
    }
    // A worker that outlived its join bound may still read the model: the
    // process is ending, so the model is then left to it.
    if (!connections.hasUnjoined() && !fileDecoders.leftRunning())
        qDeleteAll(nzbList);
    nzbList.clear();
    // Removed NZBs and post-processing entries may still be pointed at by
    // queued events; they live until the process ends.
}

// Executes on the manager's own thread. That thread ends when this returns, which is what the
// waits in shutdown() and the destructor look for.
void DownloadNzbManager::run()
{
    timers.run();
}

// A null factory is accepted: it reaches the decoders as null, and the chain is given three null
// workers.
void DownloadNzbManager::setWorkerFactory(EngineWorkerFactory* factory)
{
    fileDecoders.setWorkerFactory(factory);
    chain.setWorkers(factory ? factory->parityWorker() : nullptr, factory ? factory->unrarWorker() : nullptr,
                     factory ? factory->unsplitWorker() : nullptr);
    // Calling this again with another factory does not connect the slots twice, as
    // connectPostProcessChain() keeps its own flag.
    if (factory)
        connectPostProcessChain();
}

// ---------------------------------------------------------------- own thread

void DownloadNzbManager::shutdown()
{
    // Later calls return here. The flag is set before anything is stopped, so slotTimeoutRssGet()
    // already refuses to poll while the stop is under way.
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
    // No more byte counts are sent to the counter thread once it is told to end.
    disconnect(this, &DownloadNzbManager::signalNewBytesDownloaded, &threadComputeServerNewBytes,
               &ThreadComputeServerNewBytes::slotNewBytesDownloaded);
    // The exit is only requested here and joined after the chain's workers, so the counter can
    // wind down while they are being waited for.
    threadComputeServerNewBytes.exit(0);
    chain.stopWorkers(kWorkerJoinMs);
    threadComputeServerNewBytes.wait(QDeadlineTimer(kWorkerJoinMs));
    stopDecoders();
    if (isRunning())
        wait(QDeadlineTimer(kWorkerJoinMs));
    if (rssPolling)
        rssPolling->stopRssThreads(kWorkerJoinMs);
}

// Does one round of feed polling, then asks through a signal for the timer to be set again;
// nothing is asked for after shutdown, so the polling stops there.
void DownloadNzbManager::slotTimeoutRssGet()
{
    if (!rssPolling || isShutDown)
        return;
    // A negative result leads to the plain tick. A feed due in 600000 ms is cut to a wait of
    // 60000, and one due sooner than a tick waits a whole tick.
    const int dueInMs = rssPolling->pollTick();
    // While a fetch runs the usual tick looks for the next due feed; else
    // the timer sleeps until a feed is due, and at most a minute, for a
    // clock set meanwhile. A feed added or an interval set wakes it.
    const int next = dueInMs < 0 ? rssTickMs : qBound(rssTickMs, dueInMs, kRssLongestWaitMs);
    emit signalRssTickWanted(next);
}

void DownloadNzbManager::stopAllThreads()
{
    connections.stopAll();
}

// ------------------------------------------------------- connection threads

void DownloadNzbManager::ensureRetryQueue(const QString& nickname)
{
    retryQueues.ensure(nickname);
}

// Returns the ids given by the connection pool, or an empty list for a null server.
QList<quint32> DownloadNzbManager::startServer(NntpServer* server, bool paused)
{
    if (!server)
        return QList<quint32>();
    // The nickname is registered with the retry queues before any thread of this server is
    // started.
    retryQueues.registerServer(server->nickname, server->isSupportServer);
    // A value of 1000 or less counts as not set and becomes 30000, so 1000 gives 30000 while 1001
    // is used as it is.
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
    // Pausing ends here. Held files, refused records and the held chain are taken up again on
    // resuming only.
    if (!paused) {
        // Play after a full disk: the files that waited are decoded again,
        // and a new shortage is reported again.
        noSpaceReported = false;
        // The flag is cleared before these calls because a file released here may meet the full
        // disk again at once, and that report must get through.
        decodeQueue.release();
        records.retryRefusedRecords();
        chain.resumeHeldForSpace();
        emit signalAllThreadsResumed();
    }
}

// Pauses the connections on each call but reports once: exchange() returns the old value, so of
// several threads running out of space together just the first emits. setAllThreadsPaused(false)
// arms the report again. nzb may be null when no owner was found.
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
    // Held before the pause, so a resume that follows the report finds the file waiting and
    // releases it.
    decodeQueue.hold(pNzbFile);
    NzbFiles* nzb = pNzbFile->getNzbFiles();
    // The four texts are filled in by a single arg() call, so a subject that itself contains "%1"
    // is not taken for a placeholder. The C locale keeps the size independent of the user's
    // settings: 1572864 bytes read "1.50 MiB".
    const QString text = tr("Not enough space in %1 to write %2 (%3 needed): %4 - Downloads are paused")
                                 .arg(strFolder, SafeNames::subjectName(pNzbFile->getSubject()),
                                      QLocale::c().formattedDataSize(qint64(pNzbFile->totalSize)), strError);
    stopForSpace(nzb, strFolder, text);
}

// Can be called from a worker thread: the text is made up at once, while the search for the NZB
// and the pause are queued to the thread this object lives in. folder must be a cleaned absolute
// path, since it is compared as a plain string.
void DownloadNzbManager::earlyExtractionNoSpace(const QString& folder, const QString& what, quint64 size,
                                                const QString& error)
{
    // Told as the downloads' own writes tell it: the guard's text for a
    // refusal, the no-space text for a full disk.
    QString text = ReservationGuard::refusalIn(error);
    if (text.isEmpty())
        text = tr("Not enough space in %1 to write %2 (%3 needed): %4 - Downloads are paused")
                       .arg(folder, what, QLocale::c().formattedDataSize(qint64(size)), error);
    // folder and text are captured by copy because the lambda runs after this method has returned.
    QMetaObject::invokeMethod(
            this,
            [this, folder, text]() {
                // Stays null when no listed NZB owns the folder; the downloads are paused all the
                // same.
                NzbFiles* nzb = nullptr;
                {
                    // The inner block lets go of the list lock before stopForSpace() emits, so a
                    // receiver may call getNzbList() and the like.
                    QMutexLocker locker(&nzbListMutex);
                    // The working folder is brought to the same form as folder before comparing:
                    // "/a/b/../c" becomes "/a/c".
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

// Connections without an explicit type are delivered through the event loop when the emitting
// thread is not the one this object lives in, so the outcome handlers do not run on the connection
// threads.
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
    // From here on signals are passed on as the manager's own, so listeners connect once to the
    // manager instead of to each thread.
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
    // Direct, so the speed is recorded on the connection thread itself without waiting for an
    // event loop. setThreadSpeed() and what it calls must therefore bear being run by several
    // threads at once.
    connect(thread, &ThreadNntp::signalAverageSpeed, this, &DownloadNzbManager::setThreadSpeed,
            Qt::DirectConnection);
}

// Asks the given threads to stop without waiting for them. signalThreadsStopped carries the tag
// back when the whole batch has ended, which lets a caller recognise its own request:
// stopThreads() uses 0, stopAllServerThreads() uses -1.
void DownloadNzbManager::slotStopThreads(QList<quint32> ids, int tag)
{
    bool completeNow;
    {
        // One lock spans both steps, so the set of threads cannot change between opening the batch
        // and working out which servers keep running.
        QMutexLocker locker(&connections.mutex());
        completeNow = connections.openStopBatchLocked(ids, tag, [this](ThreadNntp* thread) {
            // A thread named in two overlapping requests is still connected once, so its end is
            // handled once.
            connect(thread, &ThreadNntp::signalEndOfThread, this, &DownloadNzbManager::slotThreadStopped,
                    Qt::UniqueConnection);
        });
        requeueOrphanRetryQueues(connections.keepRunningLocked(ids));
    }
    // Nothing was left to wait for. The signal goes out after the lock is released, so a receiver
    // may call back into the connections.
    if (completeNow)
        emit signalThreadsStopped(ids, tag);
}

void DownloadNzbManager::stopThreads(const QList<quint32>& ids)
{
    slotStopThreads(ids, 0);
}

// The caller holds the connection lock. keepRunning names the servers whose retry queues stay; the
// segments of the others would otherwise wait for a thread that no longer exists.
void DownloadNzbManager::requeueOrphanRetryQueues(const QSet<QString>& keepRunning)
{
    // The segment queue before the retry queues, as everywhere.
    QMutexLocker queueLocker(&segmentQueueMutex);
    // Segments go back to the head of the main queue one by one, ahead of
    // everything; none is dropped with its server's queue.
    const bool requeued = retryQueues.takeOrphans(keepRunning, [this](NzbSegment* segment) {
        // A segment some thread is fetching right now is not queued a second time, and one whose
        // file or NZB was removed is not worth fetching.
        if (!isDropped(segment) && !inProgress.contains(segment))
            segmentQueue.prepend(segment);
    });
    if (requeued)
        noteWorkLocked();
}

// Runs once a thread has announced its end: joins and releases it, then reports the batches that
// were waiting for it alone.
void DownloadNzbManager::slotThreadStopped(quint32 uiThreadId)
{
    ThreadNntp* ended = nullptr;
    // A list, because the same thread may be the last one missing in more than one stop request.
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
    // A missing link from segment to file or from file to NZB counts as dropped too. Following the
    // pointers works for removed NZBs as well, as they are kept until the process ends.
    NzbFile* file = segment->getNzbFile();
    if (!file || file->removed)
        return true;
    NzbFiles* nzb = file->getNzbFiles();
    return !nzb || nzb->deleted;
}

// ------------------------------------------------------------ outcomes

void DownloadNzbManager::markTaken(NzbSegment* segment)
{
    // Counting the same segment twice would leave its file's count one too high for good, and the
    // per-file limit would then hold threads back without cause. The caller holds
    // segmentQueueMutex.
    if (inProgress.contains(segment))
        return;
    inProgress.insert(segment);
    ++inProgressPerFile[segment->getNzbFile()];
}

// Returns how many segments of the same file are still being fetched. With three taken, the first
// report gives 2; reporting that segment again changes nothing and gives 2 once more. The caller
// holds segmentQueueMutex.
int DownloadNzbManager::markReported(NzbSegment* segment)
{
    NzbFile* file = segment->getNzbFile();
    if (inProgress.remove(segment)) {
        // The entry goes away at zero, so the map holds just the files with segments under way and
        // a lookup of any other gives 0.
        auto it = inProgressPerFile.find(file);
        if (it != inProgressPerFile.end() && --it.value() <= 0)
            inProgressPerFile.erase(it);
        // A place on its file is free: a thread held back by the per-file
        // limit may take a segment now.
        noteWorkLocked();
    }
    return inProgressPerFile.value(file, 0);
}

// The queue itself is not changed; the wake alone makes waiting threads look at it again.
void DownloadNzbManager::nzbsResumed()
{
    QMutexLocker locker(&segmentQueueMutex);
    noteWorkLocked();
}

// The caller must hold segmentQueueMutex. The generation moves under that lock and before the
// wake, so a woken thread sees the new value.
void DownloadNzbManager::noteWorkLocked()
{
    ++workGeneration;
    segmentAvailable.wakeAll();
}

// Puts the segments of a file that still need fetching at the head of the queue and returns their
// number, 0 when none is left to fetch. The caller holds segmentQueueMutex.
int DownloadNzbManager::prependFileSegments(NzbFile* file)
{
    int queued = 0;
    const QVector<NzbSegment*>& segments = file->segmentsByNumber();
    // Backwards, because each prepend goes ahead of the one before: 3, 2, 1 prepended in turn
    // leave 1, 2, 3 at the head.
    for (int i = segments.size() - 1; i >= 0; --i) {
        NzbSegment* segment = segments.at(i);
        if (segment->isDone() || segment->isMissing() || inProgress.contains(segment))
            continue;
        segmentQueue.prepend(segment);
        ++queued;
    }
    // With work queued again, the NZB's earlier post-processing state no longer holds, so the
    // chain is told to forget its stages and allow a new run. When nothing was queued that state
    // is left alone.
    if (queued) {
        noteWorkLocked();
        if (file->getNzbFiles()) {
            allowPostProcessingAgain(file->getNzbFiles());
            chain.forgetStages(file->getNzbFiles());
        }
    }
    return queued;
}

// Moves the given files ahead of everything queued, in the order given, and returns those that had
// something to fetch. For files A and B the loop queues B first and A second, so A's segments end
// up in front.
QList<NzbFile*>
DownloadNzbManager::resumeFilesFirst(const QList<NzbFile*>& files,
                                     const std::function<void(const QList<NzbFile*>&)>& whileQueued)
{
    QList<NzbFile*> resumed;
    // Held until whileQueued has returned, so no thread can take one of these segments before the
    // callback has done its part. The callback must not call methods that lock segmentQueueMutex,
    // such as queuedSegments().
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
        // Prepending undoes the backward walk, so the result has the caller's order.
        resumed.prepend(file);
    }
    if (!resumed.isEmpty() && whileQueued)
        whileQueued(resumed);
    return resumed;
}

// ------------------------------------------------------------ decode queue

NzbFile* DownloadNzbManager::takeNextFileToDecode(const std::atomic<bool>* stop)
{
    // The stop flag is handed on by reference and must outlive the call. Without a flag the wait
    // is the bounded form.
    return stop ? decodeQueue.takeNextOrStop(*stop) : decodeQueue.takeNext(4);
}

void DownloadNzbManager::fileDecodeEnded(NzbFile* file)
{
    decodeQueue.ended(file);
}

DecodeQueue::Arrival DownloadNzbManager::awaitArticle(NzbFile* file, int index, const std::atomic<bool>& stop)
{
    // The idle limit is read afresh on each call, so a changed setting applies from the next wait
    // on.
    return decodeQueue.awaitArticle(file, index, stop, followIdleMs.load());
}

void DownloadNzbManager::wakeDecoders()
{
    decodeQueue.wakeAll();
}

void DownloadNzbManager::processFileWarning(NzbFile* pNzbFile, QString strWarning)
{
    // A queued warning can arrive after its file or NZB was removed; it is then dropped, since
    // nobody lists that file any more.
    if (!pNzbFile || pNzbFile->removed || !pNzbFile->getNzbFiles() || pNzbFile->getNzbFiles()->deleted)
        return;
    // Stored before the signal, so a listener that reads the file's problems finds this one among
    // them.
    pNzbFile->addProblem(strWarning);
    emit signalFileWarning(pNzbFile, strWarning);
}

void DownloadNzbManager::processFileDecodedProgress(NzbFile* pNzbFile, quint32 uiSegmentNumber,
                                                    quint32 uiSegmentTotal)
{
    // The same check as for warnings, as progress may also arrive late.
    if (!pNzbFile || pNzbFile->removed || !pNzbFile->getNzbFiles() || pNzbFile->getNzbFiles()->deleted)
        return;
    emit signalFileDecodedProgress(pNzbFile, uiSegmentNumber, uiSegmentTotal);
}

// ------------------------------------------------------------ list commands

bool DownloadNzbManager::releaseNzb(NzbFiles* nzb)
{
    // True only when the list call reports exactly this one NZB as released; null gives false
    // without a call.
    return nzb && releaseNzbs({nzb}).size() == 1;
}

// An index outside the list gives null, so an index taken before another thread shortened the list
// does no harm.
NzbFiles* DownloadNzbManager::getNzb(int index)
{
    QMutexLocker locker(&nzbListMutex);
    if (index < 0 || index >= nzbList.size())
        return nullptr;
    return nzbList.at(index);
}

// The list is a copy and may be walked without the lock, but its pointers lead to the same NZBs
// the manager works on.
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

// Gives one buffer per NZB, in list order. The caller owns the buffers and has to delete them.
QList<QByteArray*> DownloadNzbManager::serializeNzbList()
{
    QMutexLocker locker(&nzbListMutex);
    QList<QByteArray*> result;
    for (NzbFiles* nzb : qAsConst(nzbList)) {
        auto* bytes = new QByteArray;
        QDataStream out(bytes, QIODevice::WriteOnly);
        // Must match the version set in nzbFromBytes(): the stream format of Qt types depends on
        // it, and saved lists could otherwise not be read back.
        out.setVersion(QDataStream::Qt_4_8);
        out << *nzb;
        result.append(bytes);
    }
    return result;
}

// The NZB returned belongs to the caller and is not yet in the list. Null means there were no
// bytes or they could not be read in full.
NzbFiles* DownloadNzbManager::nzbFromBytes(QByteArray* bytes)
{
    startDecoders();
    if (!bytes)
        return nullptr;
    QDataStream in(bytes, QIODevice::ReadOnly);
    in.setVersion(QDataStream::Qt_4_8);
    auto* nzb = new NzbFiles;
    in >> *nzb;
    // Data that ends early shows up in the stream status only after the read, so the half-filled
    // object is thrown away here.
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
    // Name filters ignore case unless told otherwise, so "SET.PAR2" is found as well, and hidden
    // files are included. Sorting by name makes the order the same on each call; a folder that
    // does not exist gives an empty list.
    QFileInfoList entries = dir.entryInfoList(QStringList() << QStringLiteral("*.par2"),
                                              QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden,
                                              QDir::Name | QDir::IgnoreCase);
    QFileInfoList result;
    for (const QFileInfo& info : qAsConst(entries)) {
        // An index whose set name holds ".vol" and "+" is still an index.
        if (NzbFiles::isPar2VolumeName(info.fileName()))
            continue;
        result.append(info);
    }
    return result;
}

void DownloadNzbManager::allowPostProcessingAgain(NzbFiles* nzb)
{
    chain.allowAgain(nzb);
}

void DownloadNzbManager::reopenEndedNzb(NzbFiles* nzb)
{
    // Acts just on an NZB whose clean-up has run. Since cleaned is reset below, a second call
    // changes nothing.
    if (!nzb || nzb->deleted || !nzb->cleaned)
        return;
    QLOG_INFO() << "NZB" << nzb->title << "downloads again after its end: its post-processing starts afresh";
    // While cleaned was set, slotNextNzbToProcess() did not wait for this NZB; from now on it
    // counts as unfinished again.
    nzb->cleaned = false;
    nzb->setFinished(false);
    nzb->postProcessOk = true;
    nzb->extracted = false;
    nzb->destinationPinned = false;
    chain.forgetRun(nzb);
    // The clean-up took its working folder away.
    QString folderError;
    // A failure is logged and the NZB stays reopened.
    if (!NzbBuilder::reserveFolders(nzb, &folderError)) {
        QLOG_ERROR() << "NZB" << nzb->title << ":" << folderError;
    }
}

void DownloadNzbManager::forgetPostProcessStages(NzbFiles* nzb)
{
    chain.forgetStages(nzb);
}

void DownloadNzbManager::processDecodedFile(NzbFile* pNzbFile)
{
    if (pNzbFile)
        pNzbFile->decodeUnreported = false;
    // Comes before the chain is told, so the chain works with the file states this call leaves
    // behind.
    outcomes.resumeVolumesForIndexLayout(pNzbFile);
    chain.fileDecoded(pNzbFile);
}

void DownloadNzbManager::slotNextNzbToProcess()
{
    // With this setting on, one NZB that is neither finished nor cleaned holds the chain back for
    // all: with two finished and a third still downloading, this returns, and the step is left to
    // a later call.
    if (AppConfiguration::getInstance()->getStartPar2UnrarUnsplitWhenAllDownloadsFinished()) {
        QMutexLocker locker(&nzbListMutex);
        for (NzbFiles* nzb : qAsConst(nzbList))
            if (!nzb->allFilesFinished && !nzb->cleaned)
                return;
    }
    // The list lock ended with the block above, so the chain does its step without it.
    chain.step();
}

void DownloadNzbManager::connectPostProcessChain()
{
    // Connecting a second time would run each slot twice per signal and start the same stage
    // twice.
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

// The job is passed by value, so an event waiting in the queue carries its own copy. Only the job
// and the code reach the chain.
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

// The text comes before the job id here, the other way round from par2ProgressSignal(), so the two
// cannot be swapped in a connect.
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
    // Stored before the timer is woken, so the sum the timer makes already includes this sample.
    speed.setThreadSpeed(uiSpeed, uiThreadId);
    // A zero sample cannot change a total the sleeping timer left at zero.
    if (uiSpeed != 0)
        timers.wakeAverage();
    emit signalThreadCurrentSpeedBytesPerSec(uiSpeed, uiThreadId);
}

void DownloadNzbManager::computeAverageSpeed()
{
    // Only the threads running now count: their list stays put while summing.
    QMutexLocker locker(&connections.mutex());
    // idsLocked() depends on the caller holding the connection lock, which is why
    // runningThreadIds() is not used here.
    speed.computeAverageSpeed(connections.idsLocked());
}

// Sends the bytes gathered since the last take as two matching lists, servers and counts. Returns
// false, and emits nothing, when there is nothing new to report.
bool DownloadNzbManager::computeServerNewBytes()
{
    QList<quint32> servers;
    QList<quint64> counts;
    if (!speed.takeServerNewBytes(servers, counts))
        return false;
    emit signalNewBytesDownloaded(servers, counts);
    return true;
}

// ------------------------------------------------------------ building an NZB

NzbBuilder::Settings DownloadNzbManager::readSettings()
{
    // Reading the settings also gets the decoders going, since it comes ahead of building an NZB.
    startDecoders();
    // The values are copied out, so a parse works with one fixed set even when the settings change
    // meanwhile.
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
    // Taken after readSettings(), so the decoders are not started under the list lock. Choosing
    // the names and recording them share this one lock; otherwise two NZBs built at the same time
    // could both be given the same title.
    QMutexLocker locker(&nzbListMutex);
    NzbBuilder::ListState list;
    // Points at the shared names, so list must not be used once the lock is gone.
    list.names = &names;
    list.size = nzbList.size();
    NzbBuilder::assignNames(nzb, title, destination, list, settings);
    names.take(nzb);
}

// Returns an NZB with its names already taken but not yet listed, or null with error filled in by
// the parser. A caller that does not add it to the list gives it to discardNzbFiles(), which frees
// the names again.
NzbFiles* DownloadNzbManager::createNzbFiles(const QString& path, QString& error, const QString& title,
                                             const QString& destination, QString* detail)
{
    // Parsing a large file takes a while, so it is done without the list lock; naming locks the
    // list briefly afterwards.
    NzbFiles* nzb = NzbBuilder::parseNzbFile(path, error, readSettings(), detail);
    if (nzb)
        nameNzbFiles(nzb, title, destination);
    return nzb;
}

// Takes over nzb and deletes it, so the pointer is not to be used afterwards; null is accepted.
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

// To be called once the title has changed, so the names in use follow it and later NZBs are
// checked against the new one.
void DownloadNzbManager::noteTitleChanged(NzbFiles* nzb)
{
    QMutexLocker locker(&nzbListMutex);
    names.retitle(nzb);
}
