#pragma once

#include <QList>
#include <QSet>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <vector>

class NzbFile;
class NzbFiles;
class NzbSegment;

// The FIFO of segments waiting for a primary server. Consecutive segments of
// the same NZB are kept together in one run, so handing out the next segment
// skips a paused NZB by looking at its run once instead of at each of its
// segments, and removing an NZB drops its runs whole. The global order is
// exactly that of a plain list. Within a run, consecutive segments of the
// same file form a group, so a connection can be handed the next file's
// segment when many connections already write the first file: writes into
// one file are serialised, writes into different files are not. Not
// thread-safe: the download manager guards
// it with its segment-queue mutex.
class SegmentQueue
{
public:
    // The NZB a segment belongs to (through its file), null when it has none.
    static NzbFiles* nzbOf(const NzbSegment* segment);

    void append(NzbSegment* segment);
    void prepend(NzbSegment* segment);

    // How many segments of a file are out now (taken and not yet reported).
    using OutCount = std::function<int(const NzbFile*)>;

    // Takes out the first segment whose NZB exists, is not paused and does
    // not wait for its first record to be written; null when there is none. Runs of paused NZBs are stepped over, not walked.
    // With outNow and perFile > 0, when the first segment's file already
    // has perFile segments out, the first segment of the NZB's next files
    // (a few files ahead at most) whose file has fewer is taken instead, or
    // that of the one with fewest.
    NzbSegment* takeNextUnpaused(const OutCount& outNow = OutCount(), int perFile = 0);
    // Whether takeNextUnpaused() would give a segment now.
    bool hasUnpaused() const;

    // Removes every segment for which the predicate holds; returns how many.
    int removeIf(const std::function<bool(NzbSegment*)>& predicate);
    // Removes every segment of the NZB; returns how many.
    int removeNzb(const NzbFiles* nzb);
    // Removes every segment of the NZBs given; returns how many.
    int removeNzbs(const QSet<const NzbFiles*>& nzbs);
    // Removes every segment of the NZBs for which the predicate holds, in
    // one pass over the queue; returns how many.
    int removeNzbsIf(const std::function<bool(const NzbFiles*)>& leaving);
    // Regroups the queue NZB by NZB in the given order; each NZB keeps the
    // relative order of its segments. Segments of NZBs not listed keep their
    // order and follow at the end.
    void regroup(const QList<NzbFiles*>& order);

    void clear();
    bool isEmpty() const { return count == 0; }
    int size() const { return count; }
    QList<NzbSegment*> toList() const;

private:
    // A vector read from head on: taking the front costs nothing and an
    // empty group allocates nothing.
    struct Group
    {
        NzbFile* file;
        std::vector<NzbSegment*> segments;
        std::size_t head = 0;
        std::size_t size() const { return segments.size() - head; }
    };
    struct Run
    {
        NzbFiles* nzb;
        std::deque<Group> groups;
    };
    // How many files ahead a take looks for one with fewer segments out.
    static constexpr int kLookAhead = 8;
    std::list<Run> runs;
    int count = 0;
};
