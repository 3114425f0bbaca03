#pragma once

#include <QAtomicInt>
#include <QString>

#include <atomic>
#include <memory>

class NzbFiles;

// State a video preview shares with the streaming joins and its UnRAR
// callbacks. Written only in the preview's own thread, except stopRequested,
// which the owner sets to end a preview that waits for a part or volume, and
// the NZB's removal flag, set when the NZB leaves the list.
struct StreamingContext
{
    quint64 bytesExtracted = 0;
    quint64 volumeCount = 0;
    QString currentVolume;
    QString awaitedVolume;  // path of the part or volume waited for; empty when none
    bool playerStarted = false;
    QString playerPath;  // empty: no player is started
    QString previewFolder;
    QString fileToPlay;
    NzbFiles* nzb = nullptr;   // not owned; its all-files-finished flag ends a wait
    qint64 playerProcess = 0;  // process id of the started player, 0 when none
    QAtomicInt stopRequested;  // set by the owner: waits end and the join fails
    // The NZB's own flag, shared: a deleted NZB gets no more parts, so its
    // preview ends as if stopped, without touching the NZB.
    std::shared_ptr<const std::atomic<bool>> nzbRemoved;
    // A missing RAR volume is looked for this often, then taken once its size
    // has held over the second interval.
    int missingVolumePollMs = 3000;
    int volumeStablePollMs = 2000;

    // True once the NZB has nothing left to download (false without an NZB).
    bool downloadFinished() const;
    bool isStopRequested() const
    {
        return stopRequested.loadAcquire() != 0 || (nzbRemoved && nzbRemoved->load());
    }
};

// Starts the video player on a file: playerPath --quiet --loop -- file, with
// no input and its output thrown away. Marks the context's player as started
// whether or not the program could be run; a failed start is not retried.
void startPreviewPlayer(StreamingContext* context, const QString& filePath);
