#pragma once

#include "engine/ConnectionThreads.h"
#include "engine/DecodeQueue.h"
#include "engine/FileDecoders.h"
#include "engine/ManagerTimers.h"
#include "engine/NzbBuilder.h"
#include "engine/NzbListCommands.h"
#include "engine/NzbNames.h"
#include "engine/NzbReleaser.h"
#include "engine/ParityJob.h"
#include "engine/PostProcessChain.h"
#include "engine/RecordHolds.h"
#include "engine/RetryQueues.h"
#include "engine/SegmentHandOut.h"
#include "engine/SegmentOutcomes.h"
#include "engine/SegmentQueue.h"
#include "engine/SpeedAccounting.h"
#include "engine/ThreadComputeServerNewBytes.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"

#include <QFileInfoList>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>

class EngineWorkerFactory;
class NntpServer;
class NzbFile;
class NzbFiles;
class NzbSegment;
class NzbToProcess;
class ParityJob;
class QTreeWidgetItem;
class RssPolling;
class ThreadNntp;

// The engine's hub: the download list, the queues of segments, complete files
// and NZBs to post-process, the connection threads and the file decoders.
// The object lives in the GUI thread; its own thread only drives the
// once-a-second accounting and the post-processing step.
//
// The connection threads, the retry queues, the decode queue and the speed
// accounting are members of their own type, each with its own lock. The
// hand-out to the connections, the outcomes they report, the list commands,
// the record holds, the release of NZBs that left, the decoder threads and
// the own thread's timers are helpers of their own type, working on the
// manager's members under its locks; the manager's calls forward to them.
// Lock order, for every path that holds more than one of them:
//   threadsMutex -> nzbListMutex -> segmentQueueMutex -> decodeQueueMutex
//   -> retryQueuesMutex -> the chain's mutex -> a worker's own job queue;
//   threadsMutex -> threadSpeedsMutex.
// (threadsMutex is ConnectionThreads', decodeQueueMutex DecodeQueue's,
// retryQueuesMutex RetryQueues', threadSpeedsMutex SpeedAccounting's.)
// newBytesMutex and decodersMutex (FileDecoders') are only ever taken alone.
class DownloadNzbManager : public QThread
{
    Q_OBJECT

public:
    static DownloadNzbManager* getInstance();

    explicit DownloadNzbManager(QObject* parent = nullptr);
    ~DownloadNzbManager() override;

    // The decoders and post-processing workers live above the engine; the
    // start-up code hands the factory in once, before any NZB is queued or
    // any server started, and keeps it until shutdown. Null takes it back.
    void setWorkerFactory(EngineWorkerFactory* factory);
    // The feed polling, handed in once before the manager's thread starts.
    void setRssPolling(RssPolling* polling) { rssPolling = polling; }
    RssPolling* getRssPolling() const { return rssPolling; }
    // The feeds changed (one added, the interval set): the feed tick, which
    // sleeps until the next feed is due, comes at its usual pace again.
    // From any thread.
    void wakeRssTick() { emit signalRssTickWanted(rssTickMs); }
    // The feed polling's tick; set before start().
    int rssTickMs = 1500;

    // Life cycle.
    void shutdown();
    void stopAllThreads();
    void startDecoders() { fileDecoders.startDecoders(); }
    void stopDecoders() { fileDecoders.stopDecoders(); }
    void setDecoderPriority(int seconds) { fileDecoders.setDecoderPriority(seconds); }
    int decoderCount() { return fileDecoders.decoderCount(); }

    // Connection threads.
    QList<quint32> startServer(NntpServer* server, bool paused);
    void setAllThreadsPaused(bool paused);
    // Every connection is paused (true when there is none).
    bool allThreadsPaused();
    // Pauses everything that writes, and says so once until Play
    // (signalNoSpace); also for a folder found full after the downloads.
    void stopForSpace(NzbFiles* nzb, const QString& folder, const QString& text);
    // Extraction while downloading found no room in a working folder for
    // what (size bytes): error is the guard's refusal or the system's text.
    // The downloads pause as for a file that did not fit. Any thread.
    void earlyExtractionNoSpace(const QString& folder, const QString& what, quint64 size,
                                const QString& error);
    void setThreadsPaused(const QList<quint32>& ids, bool paused);
    void setBandwidthLimit(quint64 bytesPerSecond);
    quint64 getBandwidthLimit();
    void ensureRetryQueue(const QString& nickname);
    void stopAllServerThreads();
    QList<quint32> runningThreadIds();
    // The speed limit currently given to a thread's connection (tests, panels).
    quint64 threadSpeedLimit(quint32 threadId);
    // The article memory a thread's connection holds (tests).
    int threadArticleBufferBytes(quint32 threadId);

    // Called by the connection threads, in their own thread.
    NzbSegment* takeNextSegment(const QString& nickname) { return handOut.takeNextSegment(nickname); }
    NzbSegment* takeNextSecondarySegment(const QString& nickname)
    {
        return handOut.takeNextSecondarySegment(nickname);
    }
    // Up to most segments for one connection that holds `held` already, in
    // queue order, taken under one lock and appended to out; returns how
    // many. Once the queue runs low, a connection that holds some gets no
    // more than its share of the work left, so the last segments are not
    // lined up behind one connection while the others have nothing.
    int takeSegments(const QString& nickname, bool secondary, int most, int held, QList<NzbSegment*>* out)
    {
        return handOut.takeSegments(nickname, secondary, most, held, out);
    }
    // The most a connection that holds segments may hold in all, with this
    // many queued and this many connections taking: one more than an even
    // share of the queue, so a reply is always on its way while work lasts.
    static int fairShare(int queued, int connections, int most)
    {
        return SegmentHandOut::fairShare(queued, connections, most);
    }
    // The connections that take from the queue, counted while connected.
    void noteConnectionStarted() { handOut.noteConnectionStarted(); }
    void noteConnectionEnded() { handOut.noteConnectionEnded(); }
    // Segments taken whose requests never got an answer (the connection
    // ended with them in flight) go back to the head of the queue in the
    // given order, as not tried; called by a connection thread.
    void returnSegments(const QList<NzbSegment*>& segments, const QString& nickname = QString())
    {
        handOut.returnSegments(segments, nickname);
    }
    // Whether a thread of this server would get a segment now (takes none):
    // a thread connects first and takes its segment once logged in.
    bool hasSegmentFor(const QString& nickname, bool secondary)
    {
        return handOut.hasSegmentFor(nickname, secondary);
    }
    // An idle connection thread sleeps here until the work changed since
    // currentWork() gave seen (segments queued, a file's place freed, a
    // segment waiting for another server), its stop or pause flag is set
    // (and wakeConnections called), or ms ran out (-1: no limit).
    quint64 currentWork() { return handOut.currentWork(); }
    void waitForWork(quint64 seen, int ms, const std::atomic<bool>& stop, const std::atomic<bool>& paused)
    {
        handOut.waitForWork(seen, ms, stop, paused);
    }
    void wakeConnections() { handOut.wakeConnections(); }
    // An NZB was resumed (its paused flag cleared): connections asleep for
    // want of work look at the queue again.
    void nzbsResumed();
    // The store's writer finished its writes up to done: NZBs whose first
    // record was among them may be downloaded (NzbFiles::recordTicket).
    void recordsWritten(quint64 done) { records.recordsWritten(done); }

    // Called by the file decoders, in their own thread. Without a stop flag
    // it waits a few milliseconds at most; with one it waits until a file
    // comes or the flag is set and wakeDecoders called.
    NzbFile* takeNextFileToDecode(const std::atomic<bool>* stop = nullptr);
    void wakeDecoders();
    // The decoder that took file is done with it; a deleted NZB's may then go.
    void fileDecodeEnded(NzbFile* file);
    // The decoder of a file taken before all its articles were in waits
    // here for the article at index (in the file's order) to be in, missing
    // or failed: Ready, or Complete once the file's last one is in. GiveUp
    // after a while without arrivals (a paused file, a server gone), for a
    // deleted NZB or at a stop: the file comes again once complete.
    DecodeQueue::Arrival awaitArticle(NzbFile* file, int index, const std::atomic<bool>& stop);
    // A raw article just written, offered to the decoder following its file
    // (called by the connections before they report it in).
    void offerFreshArticle(NzbSegment* segment, QByteArray& article)
    {
        decodeQueue.offerFresh(segment, article);
    }
    // Whether offerFreshArticle would take an article of segment now.
    bool wantsFreshArticle(const NzbSegment* segment, qint64 bytes)
    {
        return decodeQueue.wantsFresh(segment, bytes);
    }
    QByteArray takeFreshArticle(const NzbSegment* segment) { return decodeQueue.takeFresh(segment); }
    void giveBackArticleBuffer(QByteArray&& buffer) { decodeQueue.giveBack(std::move(buffer)); }
    QByteArray takeSpareArticleBuffer() { return decodeQueue.takeSpare(); }
    // How long a decoder follows a file without any arrival for it.
    void setFollowIdleMs(int ms) { followIdleMs = ms; }

    // Where the journals of deleted NZBs are removed: by default at once, on
    // the caller's thread; the window hands them to the queue's record
    // writer, so a clear of thousands does its disk work off its thread, in
    // its place among the records' writes.
    void setJournalRemoval(std::function<void(std::function<void()>)> runner)
    {
        journalRemoval = std::move(runner);
    }

    // The download list.
    void addNzbFiles(NzbFiles* nzb, QString& error) { listCommands.addNzbFiles(nzb, error); }
    // detail, when given, gets where and why a malformed document failed.
    NzbFiles* createNzbFiles(const QString& path, QString& error, const QString& title,
                             const QString& destination, QString* detail = nullptr);
    // The two halves of createNzbFiles, for a caller that reads the file on
    // a thread of its own: the settings to read it with (the decoders are
    // started here), then, back on the list's side, its title and folders.
    NzbBuilder::Settings readSettings();
    void nameNzbFiles(NzbFiles* nzb, const QString& title, const QString& destination);
    // An NZB createNzbFiles (or nameNzbFiles) built that is not queued after all (turned down,
    // saved to disk, empty): its names are given back and it is deleted.
    void discardNzbFiles(NzbFiles* nzb);
    // An NZB of the list was given another title by the user.
    void noteTitleChanged(NzbFiles* nzb);
    NzbFiles* getNzb(int index);
    QList<NzbFiles*> getNzbList();
    int getNzbCount();
    QList<NzbFiles*> getRemovedNzbs();
    QList<QByteArray*> serializeNzbList();
    NzbFiles* nzbFromBytes(QByteArray* bytes);

    // PAR2 index files of a folder (no recovery volumes), by name.
    static QFileInfoList listPar2IndexFiles(const QString& folder);
    // Connects the start signals to their slots (once); setWorkerFactory
    // does it too.
    void connectPostProcessChain();
    // Absolute paths of the files the extraction wrote for an NZB; the
    // clean-up of that NZB gets them.
    QStringList getExtractedFiles(NzbFiles* nzb) const;

    // Snapshots for the panels and tests.
    QList<NzbSegment*> queuedSegments();
    int inProgressCount();
    QList<NzbSegment*> retryQueue(const QString& nickname);
    bool hasRetryQueue(const QString& nickname);
    QList<NzbFile*> queuedFilesToDecode();
    int postProcessCount();
    // Files of the NZB download again: what its journal says the last
    // post-processing decided is forgotten (as a resume of its files does).
    void forgetPostProcessStages(NzbFiles* nzb);
    // A job that had ended (cleaned) has files downloading again: a new run
    // of its chain, as a fresh download's, with its queue record written
    // again by the caller and nothing of the old run's outcome, verdicts or
    // extracted files kept. Called before its files are queued.
    void reopenEndedNzb(NzbFiles* nzb);
    quint64 getTotalSpeed() const { return speed.totalSpeed(); }

    // Copies of settings, written by the main window before the start.
    bool autoUnrar = true;
    bool autoUnsplit = true;
    bool autoPar2 = true;
    int socketTimeout = 30000;
    QString cacheFolder;
    QString downloadFolder;
    QString destinationFolder;

signals:
    void signalSegmentDownloadOK(NzbSegment* pSegment);
    void signalSegmentDownloadException(NzbSegment* pSegment, QString strMessage, bool bWillRetry);
    void signalSegmentIsMissing(NzbSegment* pSegment);
    void signalSegmentFailedToCreateFile(NzbSegment* pSegment, QString strMessage);
    void signalSegmentErrorConnect(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage);
    void signalFileDecoded(NzbFile* pNzbFile);
    void signalFileDecodedProgress(NzbFile* pNzbFile, quint32 uiSegmentNumber, quint32 uiSegmentTotal);
    void signalFileWarning(NzbFile* pNzbFile, QString strWarning);
    void signalFileResumed(NzbFile* pNzbFile);
    // A write failed for lack of space (a full cache, working folder...):
    // the connections are paused, the file decoders hold their files, and
    // nothing fetched is lost. Emitted once until the connections are
    // resumed; text names the folder, what it needed and the error.
    void signalNoSpace(NzbFiles* pNzbFiles, QString strFolder, QString strText);
    // Play for every connection: what waited for room may try again.
    void signalAllThreadsResumed();
    void signalNzbFinished(NzbFiles* pNzbFiles);
    // Asks the manager's own thread for a post-processing step now rather
    // than at its next tick.
    void signalPostProcessStepWanted();
    void signalPaused(quint32 uiThreadId);
    void signalIdle(quint32 uiThreadId);
    void signalWorking(quint32 uiThreadId);
    void signalBody(QString, quint32);
    void signalConnect(quint32);
    void signalDisconnect(quint32);
    void signalGetGroups(quint32);
    void signalSelectGroup(QString strGroup, quint32);
    void signalStat(QString strMessage, quint32);
    void signalHelp(quint32);
    void signalCapabilities(quint32);
    void signalDate(quint32);
    void signalInfoSegmentIsMissing(quint32, NzbSegment*);
    void signalFilesDeleted(QList<NzbFile*>);
    void signalPar2Progress(QString strStatus, NzbFiles*);
    void signalPar2Finished(QString strMessage, QString strBlocksNeeded, NzbFiles*);
    void signalStartUnrar(NzbFiles*);
    void signalUnrarProgress(QString PercentComplete, NzbFiles*);
    void signalUnrarError(QString strErrMessage, NzbFiles*);
    void signalUnrarNoFileFound(NzbFiles*);
    void signalUnrarFinished(NzbFiles* pNzbFiles, bool bSuccess);
    void signalStartUnsplit(NzbFiles*);
    void signalUnsplitProgress(NzbFiles*, quint32, quint32);
    void signalUnsplitDone(NzbFiles*, QString strError);
    // The join found no split set: nothing to join, no error.
    void signalUnsplitNoFileFound(NzbFiles*);
    // Feed polling reports; the polling itself lives with the feeds.
    void signalRssThreadError(int, QString);
    void signalNewRssItems(int);
    void signalRssResultsAvailable(QString);
    void signalThreadCurrentSpeedBytesPerSec(quint64 uiSpeed, quint32 uiThreadId);
    void signalThreadsStopped(QList<quint32>, int);
    void signalNewBytesDownloaded(QList<quint32> listServers, QList<quint64> listNbBytesDownloaded);
    // Bytes or a speed arrived while the speed and byte timers slept: the
    // manager's own thread starts them again.
    void signalSpeedTimersWanted();
    // The next feed check, in ms, for the manager's own thread.
    void signalRssTickWanted(int ms);

public slots:
    void slotNextNzbToProcess();
    void deleteFilesList(QList<QTreeWidgetItem*> listItems) { listCommands.deleteFilesList(listItems); }
    void deleteNzbList(QList<QTreeWidgetItem*> listItems) { listCommands.deleteNzbList(listItems); }
    bool reorderNzbList(QList<QTreeWidgetItem*> listMovedItems)
    {
        return listCommands.reorderNzbList(listMovedItems);
    }
    // A finished NZB the list no longer shows leaves the engine and is freed
    // in the GUI thread once the events already on their way there have been
    // delivered. False, keeping it, while a connection, a decoder, a retry
    // queue or a post-processing stage still refers to it.
    bool releaseNzb(NzbFiles* nzb);
    // The same for several at once, in one pass whatever their number (a
    // clear of thousands); returns those released.
    QList<NzbFiles*> releaseNzbs(const QList<NzbFiles*>& nzbs) { return releaser.releaseNzbs(nzbs); }
    // Frees these deleted NZBs as soon as nothing uses them: at once when
    // nothing does, else on a later try. Returns how many still wait.
    int releaseWhenUnused(const QList<NzbFiles*>& nzbs) { return releaser.releaseWhenUnused(nzbs); }
    void pauseUnpauseFiles() { listCommands.pauseUnpauseFiles(); }
    void slotStopThreads(QList<quint32> ids, int tag);
    void slotThreadStopped(quint32 uiThreadId);
    // The outcomes of the connections' work (SegmentOutcomes).
    void processDownload_OK(NzbSegment* pSegment, quint32 uiServerId)
    {
        outcomes.processDownload_OK(pSegment, uiServerId);
    }
    void processDownload_ErrorException(NzbSegment* pSegment, QString strMessage)
    {
        outcomes.processDownload_ErrorException(pSegment, strMessage);
    }
    void processDownload_ErrorFailedCreateFile(NzbSegment* pSegment, QString strMessage)
    {
        outcomes.processDownload_ErrorFailedCreateFile(pSegment, strMessage);
    }
    void processDownload_ErrorMissingSegment(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage,
                                             QString strServerNickname)
    {
        outcomes.processDownload_ErrorMissingSegment(uiThreadId, pSegment, strMessage, strServerNickname);
    }
    void processDownload_ErrorFailedConnect(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage,
                                            QString strServerNickname = QString())
    {
        outcomes.processDownload_ErrorFailedConnect(uiThreadId, pSegment, strMessage, strServerNickname);
    }
    // The connection was lost or stalled during the segment's own reply.
    void processDownload_ErrorLostConnection(quint32 uiThreadId, NzbSegment* pSegment, QString strMessage,
                                             QString strServerNickname)
    {
        outcomes.processDownload_ErrorLostConnection(uiThreadId, pSegment, strMessage, strServerNickname);
    }
    void processDecodedFile(NzbFile* pNzbFile);
    void processFileWarning(NzbFile* pNzbFile, QString strWarning);
    // A file decoder could not write a file's output: it waits, whole, for Play.
    void processFileNoSpace(NzbFile* pNzbFile, QString strFolder, QString strError);
    void processFileDecodedProgress(NzbFile* pNzbFile, quint32 uiSegmentNumber, quint32 uiSegmentTotal);
    // True when some server's bytes were handed on.
    bool computeServerNewBytes();
    void setThreadSpeed(quint64 uiSpeed, quint32 uiThreadId);
    void computeAverageSpeed();
    // The post-processing chain's reports and starts (PostProcessChain).
    void par2DoneSlot(ParityJob job, int code, quint32 startFailed);
    void par2ProgressSignal(quint32 jobId, QString text);
    void unrarStartSlot(NzbFiles* nzb);
    void unrarProgressSignal(QString text, quint32 jobId);
    void unrarDoneSlot(UnrarJob job, int code, quint32 status);
    void unsplitStartSlot(NzbFiles* nzb);
    void unsplitProgress(quint32 jobId, quint32 part, quint32 parts);
    void unsplitDoneSlot(UnsplitJob job, int code, QString text);
    // The RSS timer's tick, queued to the GUI thread.
    void slotTimeoutRssGet();

protected:
    void run() override;

private:
    void connectThreadSignals(ThreadNntp* thread);
    void stopThreads(const QList<quint32>& ids);  // GUI thread
    // Moves the retry queues of servers not kept running to the head of the
    // segment queue (threadsMutex held).
    void requeueOrphanRetryQueues(const QSet<QString>& keepRunning);
    bool isDropped(const NzbSegment* segment) const;
    // A segment handed out, and reported back; the latter returns how many
    // other segments of its file are still out (segmentQueueMutex held).
    void markTaken(NzbSegment* segment);
    int markReported(NzbSegment* segment);
    void noteWorkLocked();  // segmentQueueMutex held
    // Puts a file's unfinished segments at the head of the queue in number
    // order (segmentQueueMutex held); returns how many.
    int prependFileSegments(NzbFile* file);

    QList<NzbFiles*> removedNzbs;

public:
    // How often the deleted NZBs still in use are tried again (tests shorten it).
    int removedRetryMs = 1000;

private:
    std::atomic<bool> noSpaceReported{false};

    ConnectionThreads connections;
    RetryQueues retryQueues;
    DecodeQueue decodeQueue;
    std::atomic<int> followIdleMs{2000};
    SpeedAccounting speed;
    QList<NzbFiles*> nzbList;  // nzbListMutex
    // Set and called on the GUI thread.
    std::function<void(std::function<void()>)> journalRemoval;
    // Every title, raw folder number and working folder taken by a listed
    // NZB or given by createNzbFiles: an NZB built but not yet added must
    // not be given them twice. A removed NZB's title is free again at once,
    // its folders once it is released.
    NzbNames names;                          // nzbListMutex
    SegmentQueue segmentQueue;               // segmentQueueMutex
    QSet<NzbSegment*> inProgress;            // segmentQueueMutex
    QHash<NzbFile*, int> inProgressPerFile;  // segmentQueueMutex
    QWaitCondition segmentAvailable;         // with segmentQueueMutex
    quint64 workGeneration = 0;              // segmentQueueMutex: bumped with every wake
    QMutex nzbListMutex;
    QMutex segmentQueueMutex;
    void allowPostProcessingAgain(NzbFiles* nzb);
    RssPolling* rssPolling = nullptr;

public:
    // The post-processing tick, set before start(); steps also run as soon
    // as an NZB is queued or a stage ends, so the tick only catches the rest.
    int postProcessTickMs = 1500;

private:
    friend class PostProcessChain;
    // Puts the files' unfinished segments at the head of the segment queue,
    // the files in list order, each unpaused when it has any; whileQueued
    // gets those files under the queue lock, before a connection can take
    // one of their segments, when there are any. Returns them.
    QList<NzbFile*> resumeFilesFirst(const QList<NzbFile*>& files,
                                     const std::function<void(const QList<NzbFile*>&)>& whileQueued);

    PostProcessChain chain{this};
    bool chainConnected = false;
    bool isShutDown = false;
    ThreadComputeServerNewBytes threadComputeServerNewBytes;

    // One concern each, over the members above.
    friend class FileDecoders;
    friend class ManagerTimers;
    friend class NzbListCommands;
    friend class NzbReleaser;
    friend class RecordHolds;
    friend class SegmentHandOut;
    friend class SegmentOutcomes;
    FileDecoders fileDecoders{this};
    ManagerTimers timers{this};
    NzbListCommands listCommands{this};
    NzbReleaser releaser{this};
    RecordHolds records{this};
    SegmentHandOut handOut{this};
    SegmentOutcomes outcomes{this};
};
