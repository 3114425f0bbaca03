/*
 * Passes files from the download side to the decoders and lets a decoder follow a file whose
 * articles are still landing. A file is appended, taken from the head and closed by ended(); one
 * queued early is also followed through awaitArticle until it is marked complete or the follower
 * gives up, after which it is queued again for a full decode. Beside the files, a small store
 * hands raw article bytes from connections to followers and passes emptied buffers back. All of
 * this state is guarded by decodeQueueMutex.
 */
#include "engine/DecodeQueue.h"

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QDeadlineTimer>

#include <QMutexLocker>
#include <algorithm>

void DecodeQueue::appendLocked(NzbFile* file)
{
    files.append(file);
    fileAvailable.wakeOne();
}

void DecodeQueue::appendEarlyLocked(NzbFile* file)
{
    if (early.contains(file) || gaveUp.contains(file) || containsLocked(file))
        return;
    early.insert(file);
    appendLocked(file);
}

void DecodeQueue::completeLocked(NzbFile* file)
{
    // A follower that gave up may still be taking its output away: the
    // file goes to the decoders once it says it ended.
    if (early.contains(file) || (gaveUp.contains(file) && decoding.contains(file))) {
        // Read in two places: awaitArticle answers Complete to a follower still at work, and
        // ended() queues the file again when its follower gave up.
        complete.insert(file);
        arrived.wakeAll();
        return;
    }
    if (!files.contains(file) && !held.contains(file))
        appendLocked(file);
}

void DecodeQueue::landedLocked(NzbFile* file)
{
    // The entry exists only once a follower has waited for the file. Landings before that need no
    // count, because awaitArticle looks at the segment states themselves.
    auto it = arrivals.find(file);
    if (it == arrivals.end())
        return;
    ++it.value();
    arrived.wakeAll();
}

DecodeQueue::Arrival DecodeQueue::awaitArticle(NzbFile* file, int index, const std::atomic<bool>& stop,
                                               int idleMs)
{
    // Segment states change under this queue's lock, as do the flags of a
    // deleted NZB.
    const QVector<NzbSegment*>& segments = file->segmentsByNumber();
    const NzbFiles* nzb = file->getNzbFiles();
    auto settled = [&] {
        // With index -1 no article counts as settled, so the call waits for the whole file or
        // gives up.
        if (index < 0 || index >= segments.size())
            return false;
        const NzbSegment* s = segments.at(index);
        return s->isDone() || s->isFailed() || s->isMissing();
    };
    auto gone = [&] { return !nzb || nzb->deleted || file->removed; };
    QMutexLocker locker(&decodeQueueMutex);
    // Moves the window of articles that offerFresh accepts for this file.
    if (index >= 0)
        followAt[file] = index;
    if (!early.contains(file) || complete.contains(file))
        return Arrival::Complete;
    // Creates the entry if there is none, which is what makes landedLocked start counting for this
    // file.
    quint64 seen = arrivals[file];
    QDeadlineTimer idle(idleMs);
    for (;;) {
        if (complete.contains(file))
            return Arrival::Complete;
        if (settled())
            return Arrival::Ready;
        // Tested after the two checks above, so an article that landed just as the time ran out or
        // a stop came is still handed over.
        if (stop.load() || gone() || idle.hasExpired()) {
            // Decoded again from its first article once complete.
            dropFreshLocked(file);
            early.remove(file);
            complete.remove(file);
            arrivals.remove(file);
            gaveUp.insert(file);
            return Arrival::GiveUp;
        }
        // Landings of other files wake this too. Only a changed count for this file restarts the
        // clock: with idleMs 5000, an arrival after 4000 ms moves the end to 9000 ms, while one
        // for another file leaves it at 5000.
        arrived.wait(&decodeQueueMutex, idle);
        const quint64 now = arrivals.value(file);
        if (now != seen) {
            seen = now;
            idle.setRemainingTime(idleMs);
        }
    }
}

NzbFile* DecodeQueue::takeNext(int waitMs)
{
    QMutexLocker locker(&decodeQueueMutex);
    if (files.isEmpty() || isHolding) {
        // Waits once, not in a loop: if another decoder took the file first, or wakeAll was
        // called, null comes back before waitMs is over.
        fileAvailable.wait(&decodeQueueMutex, waitMs);
        if (files.isEmpty() || isHolding)
            return nullptr;
    }
    return takeHeadLocked();
}

NzbFile* DecodeQueue::takeHeadLocked()
{
    NzbFile* file = files.takeFirst();
    // A count, not a flag: a file can be queued and taken again before its first decoder said
    // ended(). The clean-up there runs when the count is back to 0.
    ++decoding[file];
    return file;
}

void DecodeQueue::ended(NzbFile* file)
{
    QMutexLocker locker(&decodeQueueMutex);
    auto it = decoding.find(file);
    if (it == decoding.end())
        return;
    if (--it.value() <= 0) {
        decoding.erase(it);
        // Whatever its follower did not take is read from disk, if ever.
        dropFreshLocked(file);
        // No decoder follows a file any more: no article is held whole
        // until one does, so the spares would only hold memory.
        if (decoding.isEmpty())
            spare.clear();
        // A file already waiting for another decode keeps its marks for that round.
        if (!files.contains(file) && !held.contains(file)) {
            const NzbFiles* nzb = file->getNzbFiles();
            const bool gone = file->removed || !nzb || nzb->deleted;
            // A follower that gave up: the file, complete by now, is
            // decoded from its first article.
            const bool again = !early.contains(file) && gaveUp.contains(file) && !gone && !file->decoded &&
                               (complete.contains(file) || file->isDownloaded());
            // These marks feed the decision above, so they are cleared only after it is made.
            early.remove(file);
            complete.remove(file);
            arrivals.remove(file);
            // Kept while the file may still land, so it is not followed again.
            if (file->decoded || gone)
                gaveUp.remove(file);
            // No longer in early, so awaitArticle will answer Complete at once and the file is
            // decoded as an ordinary one.
            if (again)
                appendLocked(file);
        }
    }
}

NzbFile* DecodeQueue::takeNextOrStop(const std::atomic<bool>& stop)
{
    QMutexLocker locker(&decodeQueueMutex);
    // A full disk holds the queue: nothing goes out until it is released.
    while ((files.isEmpty() || isHolding) && !stop.load())
        fileAvailable.wait(&decodeQueueMutex);
    // A stop ends only the waiting: when a file is ready and nothing is held, the head is still
    // handed out.
    if (files.isEmpty() || isHolding)
        return nullptr;
    return takeHeadLocked();
}

void DecodeQueue::hold(NzbFile* file)
{
    QMutexLocker locker(&decodeQueueMutex);
    // Set even when file is null or already waiting, so the call can be used just to halt the
    // queue.
    isHolding = true;
    if (file && !held.contains(file) && !files.contains(file))
        held.append(file);
}

void DecodeQueue::release()
{
    QMutexLocker locker(&decodeQueueMutex);
    isHolding = false;
    // Held files go first, in the order they were held: A and B held with C waiting gives A, B, C.
    files = held + files;
    held.clear();
    fileAvailable.wakeAll();
}

bool DecodeQueue::holding()
{
    QMutexLocker locker(&decodeQueueMutex);
    return isHolding;
}

void DecodeQueue::wakeAll()
{
    QMutexLocker locker(&decodeQueueMutex);
    fileAvailable.wakeAll();
    arrived.wakeAll();
}

// Only the waiting files; those held or being decoded are not in it.
QList<NzbFile*> DecodeQueue::snapshot()
{
    QMutexLocker locker(&decodeQueueMutex);
    return files;
}

bool DecodeQueue::containsLocked(const NzbFile* file) const
{
    NzbFile* f = const_cast<NzbFile*>(file);
    return files.contains(f) || held.contains(f) || decoding.contains(f);
}

bool DecodeQueue::acceptsFreshLocked(const NzbSegment* segment, qint64 bytes) const
{
    const NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    NzbFile* key = const_cast<NzbFile*>(file);
    // Only for a file a decoder follows now: one still queued may wait long.
    if (!file || !early.contains(key) || !decoding.contains(file) || fresh.contains(segment) ||
        fresh.size() >= kFreshMax || freshBytes + bytes > kFreshBytesMax)
        return false;
    const QVector<NzbSegment*>& all = file->segmentsByNumber();
    // Relies on the file's segments being sorted by number. The pointer check after it turns down
    // a segment that merely shares its number with the one in the list.
    const auto at = std::lower_bound(all.begin(), all.end(), segment->getNumberValue(),
                                     [](const NzbSegment* s, int n) { return s->getNumberValue() < n; });
    if (at == all.end() || *at != segment)
        return false;
    const int index = int(at - all.begin());
    // Before the first wait the window starts at the first article. A follower at index 10 accepts
    // 10 to 13.
    const int from = followAt.value(file, 0);
    return index >= from && index < from + kFreshAhead;
}

// Only a forecast, as the lock is let go on return; offerFresh checks again. An unknown size of 0
// counts as one byte.
bool DecodeQueue::wantsFresh(const NzbSegment* segment, qint64 bytes)
{
    QMutexLocker locker(&decodeQueueMutex);
    return acceptsFreshLocked(segment, qMax<qint64>(bytes, 1));
}

bool DecodeQueue::offerFresh(NzbSegment* segment, QByteArray& article)
{
    if (!segment || article.isEmpty())
        return false;
    QMutexLocker locker(&decodeQueueMutex);
    if (!acceptsFreshLocked(segment, article.size()))
        return false;
    QByteArray replacement = spare.isEmpty() ? QByteArray() : spare.takeLast();
    fresh.insert(segment, Fresh{segment->getNzbFile(), QByteArray()});
    Fresh& entry = fresh[segment];
    // Swapped rather than copied, so the article's bytes change hands without a second buffer. On
    // a refusal above, article is left untouched.
    entry.bytes.swap(article);
    article.swap(replacement);
    freshBytes += entry.bytes.size();
    return true;
}

QByteArray DecodeQueue::takeFresh(const NzbSegment* segment)
{
    QMutexLocker locker(&decodeQueueMutex);
    auto it = fresh.find(segment);
    if (it == fresh.end())
        return QByteArray();
    QByteArray bytes;
    bytes.swap(it->bytes);
    // Keeps freshBytes equal to the sum of the sizes held, which the limit in acceptsFreshLocked
    // depends on.
    freshBytes -= bytes.size();
    fresh.erase(it);
    return bytes;
}

void DecodeQueue::giveBack(QByteArray&& buffer)
{
    QByteArray taken(std::move(buffer));
    // A buffer still shared with another QByteArray is no use as a spare, since writing to it
    // would allocate a copy.
    if (!taken.isDetached() || taken.capacity() <= 0)
        return;
    // Marked as reserved, so emptying it keeps its room for the next article.
    taken.reserve(taken.capacity());
    taken.resize(0);
    QMutexLocker locker(&decodeQueueMutex);
    // If it is not kept, taken is freed after the lock is released, because it was declared before
    // the locker.
    if (spare.size() < kSpareMax && !decoding.isEmpty())
        spare.append(std::move(taken));
}

QByteArray DecodeQueue::takeSpare()
{
    QMutexLocker locker(&decodeQueueMutex);
    return spare.isEmpty() ? QByteArray() : spare.takeLast();
}

int DecodeQueue::freshCount()
{
    QMutexLocker locker(&decodeQueueMutex);
    return fresh.size();
}

int DecodeQueue::spareCount()
{
    QMutexLocker locker(&decodeQueueMutex);
    return spare.size();
}

void DecodeQueue::dropFreshLocked(const NzbFile* file)
{
    // Without an entry the file's window falls back to its first article.
    followAt.remove(file);
    for (auto it = fresh.begin(); it != fresh.end();) {
        if (it->file == file) {
            freshBytes -= it->bytes.size();
            it = fresh.erase(it);
        } else {
            ++it;
        }
    }
}
