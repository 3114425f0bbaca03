#pragma once

#include <QList>

#include <deque>
#include <functional>
#include <list>

class NzbFiles;
class NzbSegment;

// The FIFO of segments waiting for a primary server. Consecutive segments of
// the same NZB are kept together in one run, so handing out the next segment
// skips a paused NZB by looking at its run once instead of at each of its
// segments, and removing an NZB drops its runs whole. The global order is
// exactly that of a plain list. Not thread-safe: the download manager guards
// it with its segment-queue mutex.
class SegmentQueue
{
public:
    // The NZB a segment belongs to (through its file), null when it has none.
    static NzbFiles* nzbOf(const NzbSegment* segment);

    void append(NzbSegment* segment);
    void prepend(NzbSegment* segment);

    // Takes out the first segment whose NZB exists and is not paused; null
    // when there is none. Runs of paused NZBs are stepped over, not walked.
    NzbSegment* takeNextUnpaused();
    // Whether takeNextUnpaused() would give a segment now.
    bool hasUnpaused() const;

    // Removes every segment for which the predicate holds; returns how many.
    int removeIf(const std::function<bool(NzbSegment*)>& predicate);
    // Removes every segment of the NZB; returns how many.
    int removeNzb(const NzbFiles* nzb);
    // Regroups the queue NZB by NZB in the given order; each NZB keeps the
    // relative order of its segments. Segments of NZBs not listed keep their
    // order and follow at the end.
    void regroup(const QList<NzbFiles*>& order);

    void clear();
    bool isEmpty() const { return count == 0; }
    int size() const { return count; }
    QList<NzbSegment*> toList() const;

private:
    struct Run
    {
        NzbFiles* nzb;
        std::deque<NzbSegment*> segments;
    };
    std::list<Run> runs;
    int count = 0;
};
