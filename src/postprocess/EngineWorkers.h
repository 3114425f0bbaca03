#pragma once

#include "engine/EngineWorkerFactory.h"

#include <QMetaObject>

#include <memory>

class DownloadNzbManager;
class NzbFiles;
class Par2LiveVerifier;
class RarEarlyExtractor;
class QObject;
class ThreadClean;
class ThreadParity;
class ThreadUnrar;
class ThreadUnsplit;

// The workers of this library that the download engine drives: the file
// decoder threads it makes on demand and the PAR2, RAR and joining workers of
// the post-processing chain. The start-up code makes one, before any NZB is
// queued or any server started, and keeps it until the end: it hands itself
// to the manager on construction and takes itself back on destruction.
class EngineWorkers : public EngineWorkerFactory
{
public:
    explicit EngineWorkers(DownloadNzbManager* manager);
    // Shuts the manager down (a no-op when the window already did), then
    // deletes every worker that has ended; one still running after its bound
    // is left to the end of the process, never deleted under its own feet.
    ~EngineWorkers() override;

    EngineWorkers(const EngineWorkers&) = delete;
    EngineWorkers& operator=(const EngineWorkers&) = delete;

    FileDecoderWorker* createFileDecoder() override;
    ParityWorker* parityWorker() override;
    UnrarWorker* unrarWorker() override;
    UnsplitWorker* unsplitWorker() override;

    // The clean-up of a finished NZB, set up as the owner of
    // signalNzbFinished starts it: the NZB and the files its extraction
    // wrote. The caller starts, keeps and deletes it.
    ThreadClean* createCleanWorker(NzbFiles* nzb, QObject* parent = nullptr) const;

    // Tests: the extractor the decoders and the RAR worker share.
    std::shared_ptr<RarEarlyExtractor> getEarlyExtractor() const { return earlyExtractor; }

private:
    DownloadNzbManager* manager;
    ThreadParity* parity;
    ThreadUnrar* unrar;
    ThreadUnsplit* unsplit;
    // Shared by the decoders and the PAR2 worker, which may outlive this.
    std::shared_ptr<Par2LiveVerifier> par2Verifier;
    // Shared by the decoders and the RAR worker in the same way.
    std::shared_ptr<RarEarlyExtractor> earlyExtractor;
    // Play tries again the sets extracted early that found no room.
    QMetaObject::Connection resumed;
};
