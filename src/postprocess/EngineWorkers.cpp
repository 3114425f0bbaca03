/*
 * Builds the post-processing workers for a DownloadNzbManager and wires them to it and to each
 * other. The parity, unrar and unsplit threads are made once and handed out again, while decoders
 * and clean workers are created on request. One PAR2 verifier and one early extractor are shared,
 * so what the decoders feed in while files arrive is there for the later stages. The manager must
 * outlive this object, whose destructor still calls it.
 */
#include "postprocess/EngineWorkers.h"

#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "postprocess/Par2LiveVerifier.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/ThreadClean.h"
#include "postprocess/ThreadFileDecoder.h"
#include "postprocess/ThreadParity.h"
#include "postprocess/ThreadUnrar.h"
#include "postprocess/ThreadUnsplit.h"

EngineWorkers::EngineWorkers(DownloadNzbManager* owner)
    : manager(owner), parity(new ThreadParity), unrar(new ThreadUnrar), unsplit(new ThreadUnsplit),
      par2Verifier(std::make_shared<Par2LiveVerifier>()),
      earlyExtractor(std::make_shared<RarEarlyExtractor>())
{
    parity->liveVerifier = par2Verifier;
    parity->earlyExtractor = earlyExtractor;
    unrar->earlyExtractor = earlyExtractor;
    DownloadNzbManager* source = manager;
    earlyExtractor->setNoRoomReport(
            [source](const QString& folder, const QString& what, quint64 size, const QString& error) {
                source->earlyExtractionNoSpace(folder, what, size, error);
            });
    // The handler holds its own shared reference, so the extractor lives at least as long as the
    // connection does.
    const std::shared_ptr<RarEarlyExtractor> early = earlyExtractor;
    resumed = QObject::connect(manager, &DownloadNzbManager::signalAllThreadsResumed, manager,
                               [early] { early->retryAfterRoom(); });
    // Registered last, once the workers and shared helpers that the factory hands out are wired.
    manager->setWorkerFactory(this);
}

EngineWorkers::~EngineWorkers()
{
    // A run still ending tells nobody.
    QObject::disconnect(resumed);
    earlyExtractor->setNoRoomReport({});
    // Stops the decoders and these workers within their bounds.
    manager->shutdown();
    // Cleared after shutdown() and before the workers are deleted, so the manager keeps no pointer
    // to a factory that is going away.
    manager->setWorkerFactory(nullptr);
    for (QThread* worker :
         {static_cast<QThread*>(parity), static_cast<QThread*>(unrar), static_cast<QThread*>(unsplit)}) {
        // Destroying a QThread that is still running aborts the program, so a worker that
        // outlasted the shutdown is left undeleted.
        if (!worker->isRunning())
            delete worker;
    }
}

FileDecoderWorker* EngineWorkers::createFileDecoder()
{
    auto* decoder = new ThreadFileDecoder;
    // The callbacks capture the manager and not this object, so a decoder that is still running
    // does not depend on the factory's lifetime.
    DownloadNzbManager* source = manager;
    decoder->setWaitingFileSource(
            [source](const std::atomic<bool>& stop) { return source->takeNextFileToDecode(&stop); },
            [source] { source->wakeDecoders(); }, [source](NzbFile* file) { source->fileDecodeEnded(file); });
    decoder->setArrivalWait([source](NzbFile* file, int index, const std::atomic<bool>& stop) {
        return source->awaitArticle(file, index, stop);
    });
    decoder->setFreshArticles([source](const NzbSegment* s) { return source->takeFreshArticle(s); },
                              [source](QByteArray&& b) { source->giveBackArticleBuffer(std::move(b)); });
    decoder->setLiveVerifier(par2Verifier);
    // Tells the extractor whether this NZB will be unpacked at all: a choice made for the NZB
    // itself wins, and the manager's autoUnrar decides when there is none.
    decoder->setEarlyExtractor(earlyExtractor, [source](const NzbFiles* nzb) {
        // The chain's own choice of the stage after the PAR2 one.
        return nzb->unrarChosen ? !nzb->unrarNotToDo : source->autoUnrar;
    });
    return decoder;
}

ParityWorker* EngineWorkers::parityWorker()
{
    return parity;
}

UnrarWorker* EngineWorkers::unrarWorker()
{
    return unrar;
}

UnsplitWorker* EngineWorkers::unsplitWorker()
{
    return unsplit;
}

ThreadClean* EngineWorkers::createCleanWorker(NzbFiles* nzb, QObject* parent) const
{
    auto* clean = new ThreadClean(parent);
    clean->nzb = nzb;
    clean->extractedFiles = manager->getExtractedFiles(nzb);
    if (nzb) {
        // A set read while it downloaded and never taken by an extraction
        // (turned off, or the job ended before it) would keep its reader
        // waiting and its hidden copies in the folder the files stay in.
        const std::shared_ptr<RarEarlyExtractor> early = earlyExtractor;
        // The folder is copied now, so the callback needs neither the NZB nor this object when it
        // runs later. Without an NZB no callback is set.
        const QString folder = nzb->tempFolder;
        clean->endWorkOnFiles = [early, folder]() { early->forget(folder); };
    }
    return clean;
}
