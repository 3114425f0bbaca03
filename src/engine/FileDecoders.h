#pragma once

#include <QList>
#include <QMutex>

class DownloadNzbManager;
class EngineWorkerFactory;
class FileDecoderWorker;

// The three file decoder threads: made by the worker factory, their reports
// connected to the download manager's slots, their pause after each file,
// and their stop, joined within a bound. Everything here is guarded by
// decodersMutex, which is only ever taken alone.
class FileDecoders
{
public:
    explicit FileDecoders(DownloadNzbManager* manager) : manager(manager) {}

    FileDecoders(const FileDecoders&) = delete;
    FileDecoders& operator=(const FileDecoders&) = delete;

    void setWorkerFactory(EngineWorkerFactory* factory);
    void startDecoders();
    void stopDecoders();
    void setDecoderPriority(int seconds);
    int decoderCount();
    // A decoder outlived its join bound: it may still read the model.
    bool leftRunning() const { return decoderLeftRunning; }

private:
    DownloadNzbManager* const manager;
    int decoderPause = 0;                          // decodersMutex
    QList<FileDecoderWorker*> decoders;            // decodersMutex
    EngineWorkerFactory* workerFactory = nullptr;  // decodersMutex
    QMutex decodersMutex;
    bool decoderLeftRunning = false;
};
