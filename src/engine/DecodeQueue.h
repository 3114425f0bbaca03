#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QWaitCondition>

#include <atomic>

class NzbFile;
class NzbSegment;

// Complete files waiting for the file decoders, oldest first. Removing an NZB
// or a file never searches it: the decoders' reports about such files are
// ignored where they arrive.
//
// The list commands and the outcome handlers hold the queue's lock over a
// span that also changes segment and file states (after the download list's
// and the segment queue's locks, before the retry queues'); they use the
// ...Locked calls there.
class DecodeQueue
{
public:
    QMutex& mutex() { return decodeQueueMutex; }

    void appendLocked(NzbFile* file);  // lock held
    // A file whose articles are not all in yet: queued now, so a decoder
    // follows the arrivals and decodes each article while it is fresh,
    // instead of starting once the last one is in. Once per file; not again
    // for a file whose follower gave up.
    void appendEarlyLocked(NzbFile* file);  // lock held
    // Every article of file is in: it goes to the decoders, or the decoder
    // following it hears of it. Not queued twice.
    void completeLocked(NzbFile* file);  // lock held
    // An article of file reached its final state (in, missing or failed).
    void landedLocked(NzbFile* file);  // lock held

    enum class Arrival {
        Ready,     // the article asked for is in its final state
        Complete,  // and every article of the file is
        GiveUp     // nothing arrived for a while, or the file is going
    };
    // For the decoder of a file taken early: waits until the article at
    // index (in the file's order; -1: none) is in, missing or failed, or the
    // file is complete. Gives up after idleMs without any arrival for the
    // file, when its NZB is deleted or it is removed, or at a stop; the file
    // then comes again once complete, after its decoder said ended() (its
    // output taken away by then). A file not taken early is complete.
    Arrival awaitArticle(NzbFile* file, int index, const std::atomic<bool>& stop, int idleMs);
    // Followers look again (an NZB was deleted).
    void wakeFollowersLocked() { arrived.wakeAll(); }  // lock held
    // Queued, held, or taken by a decoder that has not said ended() yet.
    bool containsLocked(const NzbFile* file) const;  // lock held
    // The head, or null when nothing arrives within the wait.
    NzbFile* takeNext(int waitMs);
    // The head, waiting as long as it takes; null once stop is set (seen
    // under the queue's lock, so a stop followed by wakeAll is never missed).
    NzbFile* takeNextOrStop(const std::atomic<bool>& stop);
    // Wakes every decoder waiting for work (so it sees its stop flag).
    void wakeAll();
    // A decoder is done with a file it took (its reports are on their way).
    void ended(NzbFile* file);
    QList<NzbFile*> snapshot();

    // A raw article whose file a decoder is following, still in memory as
    // it lands: the decoder takes its bytes from here instead of reading its
    // file back. Offered by the connection once the raw file is written, and
    // before the article is reported in. When taken, article is exchanged
    // for a spare buffer (or an empty one). Only articles just ahead of the
    // one the follower is at are kept, and only so many: one that would wait
    // long is read back from its file (still in the page cache) instead of
    // holding memory meanwhile.
    bool offerFresh(NzbSegment* segment, QByteArray& article);
    // Whether an article of segment of about bytes would be taken by
    // offerFresh now: a connection that knows it would not writes the
    // article out as it arrives instead of holding it whole.
    bool wantsFresh(const NzbSegment* segment, qint64 bytes);
    // The bytes offered for segment (null when none), now the caller's.
    QByteArray takeFresh(const NzbSegment* segment);
    // A buffer from takeFresh the caller is done with, kept for a connection
    // while a decoder follows a file (kSpareMax at most); let go otherwise.
    void giveBack(QByteArray&& buffer);
    // A buffer given back, for a connection about to hold an article whole
    // (empty when none is kept): big buffers go round instead of being
    // made and freed for each article.
    QByteArray takeSpare();
    int freshCount();
    int spareCount();

    // A file whose output could not be written (a full disk) waits here, and
    // no file goes to the decoders, until release() puts the waiting files
    // back at the head of the queue.
    void hold(NzbFile* file);
    void release();
    bool holding();

    // Few: decoding trails the download, so held articles rarely help and
    // their memory adds to a job's peak.
    static constexpr int kFreshAhead = 4;
    static constexpr int kFreshMax = 4;
    static constexpr qint64 kFreshBytesMax = 4 * 1024 * 1024;
    // Two spares keep a connection from waiting for a buffer; each more
    // only adds a held article's size to the peak.
    static constexpr int kSpareMax = 2;

private:
    NzbFile* takeHeadLocked();
    bool acceptsFreshLocked(const NzbSegment* segment, qint64 bytes) const;
    void dropFreshLocked(const NzbFile* file);

    struct Fresh
    {
        const NzbFile* file;
        QByteArray bytes;
    };

    QList<NzbFile*> files;                  // decodeQueueMutex
    QHash<const NzbFile*, int> decoding;    // decodeQueueMutex: taken, not ended
    QList<NzbFile*> held;                   // decodeQueueMutex
    QSet<NzbFile*> early;                   // decodeQueueMutex: queued or followed before complete
    QSet<NzbFile*> complete;                // decodeQueueMutex: early ones now complete
    QSet<NzbFile*> gaveUp;                  // decodeQueueMutex: not followed again
    QHash<NzbFile*, quint64> arrivals;      // decodeQueueMutex: of early files
    QHash<const NzbSegment*, Fresh> fresh;  // decodeQueueMutex
    QHash<const NzbFile*, int> followAt;    // decodeQueueMutex: the article a follower waits for
    qint64 freshBytes = 0;                  // decodeQueueMutex
    QList<QByteArray> spare;                // decodeQueueMutex
    QWaitCondition arrived;                 // with decodeQueueMutex
    bool isHolding = false;                 // decodeQueueMutex
    QWaitCondition fileAvailable;           // with decodeQueueMutex
    QMutex decodeQueueMutex;
};
