#pragma once

#include <QStringList>

#include <atomic>

class DownloadNzbManager;
class ParityWorker;
class UnrarWorker;
class UnsplitWorker;

// The threads the post-processing stages go to: their reports wired to the
// manager's slots, their start, and their stop within a bound. Read from any
// thread; a null worker drops its stage's jobs.
class PostProcessWorkers
{
public:
    explicit PostProcessWorkers(DownloadNzbManager* manager) : manager(manager) {}

    PostProcessWorkers(const PostProcessWorkers&) = delete;
    PostProcessWorkers& operator=(const PostProcessWorkers&) = delete;

    // Their reports are connected to the manager's slots; the workers set
    // before are disconnected.
    void set(ParityWorker* parity, UnrarWorker* unrar, UnsplitWorker* unsplit);
    void start();
    // Disconnects them, raises their stop flags and joins them within boundMs.
    void stop(int boundMs);
    // The NZBs of these working folders left the list: the workers end what
    // they do ahead of their stages. Does not wait.
    void downloadsGone(const QStringList& workFolders);

    ParityWorker* parity() const { return parityWorker; }
    UnrarWorker* unrar() const { return unrarWorker; }
    UnsplitWorker* unsplit() const { return unsplitWorker; }

private:
    DownloadNzbManager* const manager;
    std::atomic<ParityWorker*> parityWorker{nullptr};
    std::atomic<UnrarWorker*> unrarWorker{nullptr};
    std::atomic<UnsplitWorker*> unsplitWorker{nullptr};
};
