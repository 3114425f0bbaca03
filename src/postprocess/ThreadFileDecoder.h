#pragma once

#include "engine/DecodeQueue.h"
#include "engine/FileDecoderWorker.h"
#include "engine/PostedSize.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class NzbFile;
class NzbFiles;
class NzbSegment;
class Par2LiveVerifier;
class RarEarlyExtractor;
struct Par2FileScan;

// Lower-case suffixes (without the dot) of the files counted as media.
extern const QStringList mediaFileExtensions;
// True when the lower-cased suffix of name is in mediaFileExtensions.
bool isMediaFileName(const QString& name);

// One of the file decoder threads: takes complete posted files, assembles
// their raw segment files into the output in the NZB's temporary folder,
// reports every segment that did not decode cleanly, and probes the result
// for an encrypted RAR archive and for a video.
class ThreadFileDecoder : public FileDecoderWorker
{
    Q_OBJECT

public:
    // Where the thread takes its next file from: null when there is none.
    using FileSource = std::function<NzbFile*()>;
    // A source that waits for a file until the stop flag it is given is set,
    // and the call that wakes it then: an idle decoder sleeps until work or
    // a stop comes instead of asking again and again.
    using WaitingFileSource = std::function<NzbFile*(const std::atomic<bool>& stop)>;

    explicit ThreadFileDecoder(QObject* parent = nullptr);
    ~ThreadFileDecoder() override;

    // Defaults to the download manager's decode queue.
    void setFileSource(FileSource source);
    // ended hears of each file this thread is done with (its reports sent),
    // so the file's owner knows when it may be freed.
    void setWaitingFileSource(WaitingFileSource source, std::function<void()> wake,
                              std::function<void(NzbFile*)> ended = {});

    // Where the decoder of a file taken before all its raw articles were in
    // waits for the article at index (-1: for the file to be complete).
    // Without one, every file taken is complete.
    using ArrivalWait =
            std::function<DecodeQueue::Arrival(NzbFile*, int index, const std::atomic<bool>& stop)>;
    void setArrivalWait(ArrivalWait wait) { arrivalWait = std::move(wait); }

    // Raw articles still in memory as they landed (null when none), and
    // where their buffers go back once decoded.
    using FreshTake = std::function<QByteArray(const NzbSegment*)>;
    using FreshGiveBack = std::function<void(QByteArray&&)>;
    void setFreshArticles(FreshTake take, FreshGiveBack giveBack)
    {
        freshTake = std::move(take);
        freshGiveBack = std::move(giveBack);
    }

    // Hears of every file written, while it is still in the page cache.
    void setLiveVerifier(std::shared_ptr<Par2LiveVerifier> verifier) { liveVerifier = std::move(verifier); }

    // Seen between files: a file being assembled is always finished first.
    void setStop(bool value)
    {
        stop = value;
        if (value)
            wakeWaiting();
    }
    void requestStop() override { setStop(true); }
    // Seconds to sleep after each decoded segment (0, 1 or 3 by the decoding priority).
    void setPause(int seconds) override { pause = seconds; }
    int getPause() const { return pause; }

    // Assembles and probes one file, then emits signalDecoded (what run does per file).
    void processFile(NzbFile* file);

    // Deletes the folder the raw articles of file were kept in, if it has
    // one of its own (never the folder the NZB's files are assembled in, nor
    // one that holds it): gone from its name at once, its files removed on
    // the deferred-removal thread. Done after each decode; at an NZB's end it
    // takes what a run killed between the decode and this step left.
    static void removeRawArticles(NzbFile* file);

    // Hears of every RAR volume written whole with every article checked,
    // for the NZBs wanted says will be extracted.
    using ExtractionWanted = std::function<bool(const NzbFiles*)>;
    void setEarlyExtractor(std::shared_ptr<RarEarlyExtractor> extractor, ExtractionWanted wanted)
    {
        earlyExtractor = std::move(extractor);
        extractionWanted = std::move(wanted);
    }

    std::atomic<bool> stop{false};
    std::atomic<int> pause{0};

protected:
    void run() override;

private:
    // Writes the body of a segment that had nothing to decode as a file of
    // its own; false when it could not be written.
    bool keepRawSegment(NzbFile* file, const QString& segmentPath, const QString& segmentNumber,
                        const QString& outputPath, QString& lastRawPath);
    // written: the checksums taken while the output was written, if any;
    // head: its first bytes as written, if known.
    void probe(NzbFile* file, const QString& outputPath, const Par2FileScan* written,
               const QByteArray* head = nullptr);
    // Once written: a whole, clean RAR volume goes to the early extractor.
    void offerVolume(NzbFile* file, const QString& outputPath, bool clean);
    // Warns of a file short of its posted size, or whose articles disagree
    // on it, and marks the article told on as damaged; false when neither.
    bool tellShortOfPostedSize(NzbFile* file, const QList<NzbSegment*>& segments,
                               const PostedSize::Result& result);
    void wakeWaiting();

    FileSource source;
    ArrivalWait arrivalWait;
    FreshTake freshTake;
    FreshGiveBack freshGiveBack;
    std::shared_ptr<Par2LiveVerifier> liveVerifier;
    std::shared_ptr<RarEarlyExtractor> earlyExtractor;
    ExtractionWanted extractionWanted;
    WaitingFileSource waitingSource;
    std::function<void()> wakeSource;
    std::function<void(NzbFile*)> endedSource;
};
