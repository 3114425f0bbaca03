#pragma once

class FileDecoderWorker;
class ParityWorker;
class UnrarWorker;
class UnsplitWorker;

// What the engine expects from above: the file decoders it starts and stops
// itself, and the post-processing workers it feeds. The start-up code gives
// the download manager one factory, before any NZB is queued or any server
// started, and keeps it (and the workers it owns) alive until the manager
// has been shut down.
class EngineWorkerFactory
{
public:
    virtual ~EngineWorkerFactory() = default;

    // A new, unstarted file decoder; the caller owns it.
    virtual FileDecoderWorker* createFileDecoder() = 0;
    // The post-processing workers, owned by the factory.
    virtual ParityWorker* parityWorker() = 0;
    virtual UnrarWorker* unrarWorker() = 0;
    virtual UnsplitWorker* unsplitWorker() = 0;
};
