/*
 * Keeps the segments waiting for download in order, as runs of one NZB, each split into groups of
 * one file, so that a paused NZB is skipped, moved or removed as a whole instead of segment by
 * segment. Taking a segment only advances its group's head; the slots before head are spent, and
 * every walk starts at head. A group or run is dropped as soon as a take empties it, which lets
 * the code read the front of either unchecked. The count changes along with the runs. Nothing here
 * locks: SegmentHandOut and SegmentOutcomes call in with segmentQueueMutex held.
 */
#include "engine/SegmentQueue.h"

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QHash>

#include <algorithm>
#include <iterator>

// Null when the segment, its file or the file's NZB is missing. Such segments share a run with a
// null NZB, which takeNextUnpaused passes over.
NzbFiles* SegmentQueue::nzbOf(const NzbSegment* segment)
{
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    return file ? file->getNzbFiles() : nullptr;
}

// Only the last run and its last group are looked at, so an NZB appended as A, B, A gets two runs
// for A: order comes before grouping.
void SegmentQueue::append(NzbSegment* segment)
{
    NzbFiles* nzb = nzbOf(segment);
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    if (runs.empty() || runs.back().nzb != nzb)
        runs.push_back(Run{nzb, {}});
    std::deque<Group>& groups = runs.back().groups;
    if (groups.empty() || groups.back().file != file)
        groups.push_back(Group{file, {}, 0});
    groups.back().segments.push_back(segment);
    ++count;
}

// Puts the segment ahead of everything queued, so a batch given back must be prepended last one
// first to keep its order.
void SegmentQueue::prepend(NzbSegment* segment)
{
    NzbFiles* nzb = nzbOf(segment);
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    if (runs.empty() || runs.front().nzb != nzb)
        runs.push_front(Run{nzb, {}});
    std::deque<Group>& groups = runs.front().groups;
    if (groups.empty() || groups.front().file != file) {
        groups.push_front(Group{file, {}, 0});
        groups.front().segments.push_back(segment);
    } else if (groups.front().head > 0) {
        Group& group = groups.front();
        group.segments[--group.head] = segment;
    } else {
        groups.front().segments.insert(groups.front().segments.begin(), segment);
    }
    ++count;
}

// Takes from the first run that may download, or returns null if there is none. The perFile limit
// only steers the choice of file: when all files looked at have reached it, a segment is still
// handed out.
NzbSegment* SegmentQueue::takeNextUnpaused(const OutCount& outNow, int perFile)
{
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        if (!it->nzb || it->nzb->paused || it->nzb->recordTicket)
            continue;
        std::deque<Group>& groups = it->groups;
        std::size_t pick = 0;
        if (outNow && perFile > 0) {
            int fewest = outNow(groups.front().file);
            const std::size_t last = std::min<std::size_t>(groups.size(), kLookAhead);
            // Stops at the first file below the limit. With perFile 2 and counts 2, 3, 1 the third
            // group is picked; with 2, 2, 2 none is lower, so the first stays.
            for (std::size_t g = 1; g < last && fewest >= perFile; ++g) {
                const int out = outNow(groups[g].file);
                if (out < fewest) {
                    fewest = out;
                    pick = g;
                }
            }
        }
        Group& group = groups[pick];
        NzbSegment* segment = group.segments[group.head++];
        --count;
        if (group.size() == 0)
            groups.erase(groups.begin() + std::ptrdiff_t(pick));
        if (groups.empty()) {
            // Two runs of one NZB that now touch become one again.
            auto next = runs.erase(it);
            if (next != runs.begin() && next != runs.end()) {
                auto previous = std::prev(next);
                if (previous->nzb == next->nzb) {
                    for (Group& moved : next->groups)
                        previous->groups.push_back(std::move(moved));
                    runs.erase(next);
                }
            }
        }
        return segment;
    }
    return nullptr;
}

// Must apply the same test as takeNextUnpaused, or a connection would be told of work it cannot
// take.
bool SegmentQueue::hasUnpaused() const
{
    for (const Run& run : runs)
        if (run.nzb && !run.nzb->paused && !run.nzb->recordTicket)
            return true;
    return false;
}

// The predicate is asked once for each queued segment. The survivors are appended afresh, which
// reads their file and NZB again and joins neighbours; with nothing removed, the queue stays
// untouched.
int SegmentQueue::removeIf(const std::function<bool(NzbSegment*)>& predicate)
{
    QList<NzbSegment*> kept;
    int removed = 0;
    for (const Run& run : runs) {
        for (const Group& group : run.groups) {
            for (std::size_t i = group.head; i < group.segments.size(); ++i) {
                if (predicate(group.segments[i]))
                    ++removed;
                else
                    kept.append(group.segments[i]);
            }
        }
    }
    if (removed) {
        clear();
        for (NzbSegment* segment : kept)
            append(segment);
    }
    return removed;
}

int SegmentQueue::removeNzb(const NzbFiles* nzb)
{
    return removeNzbs({nzb});
}

int SegmentQueue::removeNzbs(const QSet<const NzbFiles*>& nzbs)
{
    if (nzbs.isEmpty())
        return 0;
    return removeNzbsIf([&nzbs](const NzbFiles* nzb) { return nzbs.contains(nzb); });
}

// Segments are counted and dropped without being dereferenced or deleted. The predicate also gets
// the null NZB of segments that have none.
int SegmentQueue::removeNzbsIf(const std::function<bool(const NzbFiles*)>& leaving)
{
    int removed = 0;
    // One pass over the runs whatever the number of NZBs: a clear of
    // thousands must not walk the queue once for each.
    for (auto it = runs.begin(); it != runs.end();) {
        if (!leaving(it->nzb)) {
            ++it;
            continue;
        }
        for (const Group& group : it->groups)
            removed += int(group.size());
        it = runs.erase(it);
        // Neighbours the removal brought together become one run again, as
        // appending them one by one would have made them.
        if (it == runs.begin() || it == runs.end())
            continue;
        auto previous = std::prev(it);
        if (previous->nzb != it->nzb)
            continue;
        std::deque<Group>& into = previous->groups;
        for (Group& moved : it->groups) {
            if (!into.empty() && into.back().file == moved.file) {
                std::vector<NzbSegment*>& segments = into.back().segments;
                segments.insert(segments.end(), moved.segments.begin() + std::ptrdiff_t(moved.head),
                                moved.segments.end());
            } else {
                into.push_back(std::move(moved));
            }
        }
        // The run merged away needs no asking: its NZB is that of the previous run, which was just
        // kept.
        it = runs.erase(it);
    }
    count -= removed;
    return removed;
}

// Sorts the runs by their NZB's first place in order; unlisted ones follow in their present order.
// With order B, A, the runs A, C, B, A become B, A, C. The count holds, as only spent slots go.
void SegmentQueue::regroup(const QList<NzbFiles*>& order)
{
    QHash<const NzbFiles*, int> rank;
    rank.reserve(order.size());
    for (int i = 0; i < order.size(); ++i)
        if (!rank.contains(order.at(i)))
            rank.insert(order.at(i), i);
    // Whole runs change place, not their segments: the cost follows the
    // runs, not the articles queued.
    std::vector<std::list<Run>> buckets(std::size_t(order.size()) + 1);
    while (!runs.empty()) {
        const int r = rank.value(runs.front().nzb, order.size());
        std::list<Run>& bucket = buckets[std::size_t(r)];
        bucket.splice(bucket.end(), runs, runs.begin());
    }
    for (std::list<Run>& bucket : buckets)
        runs.splice(runs.end(), bucket);
    // Runs of one NZB that now meet become one, as appending them would
    // make them; taken segments and emptied groups are dropped.
    for (auto it = runs.begin(); it != runs.end();) {
        std::deque<Group>& groups = it->groups;
        for (auto g = groups.begin(); g != groups.end();) {
            if (g->size() == 0) {
                g = groups.erase(g);
            } else if (g != groups.begin() && std::prev(g)->file == g->file) {
                std::vector<NzbSegment*>& into = std::prev(g)->segments;
                into.insert(into.end(), g->segments.begin() + long(g->head), g->segments.end());
                g = groups.erase(g);
            } else {
                ++g;
            }
        }
        if (groups.empty()) {
            it = runs.erase(it);
            continue;
        }
        if (it != runs.begin()) {
            Run& before = *std::prev(it);
            if (before.nzb == it->nzb) {
                for (Group& group : groups) {
                    Group& last = before.groups.back();
                    if (last.file == group.file) {
                        last.segments.insert(last.segments.end(), group.segments.begin() + long(group.head),
                                             group.segments.end());
                    } else {
                        before.groups.push_back(std::move(group));
                    }
                }
                it = runs.erase(it);
                // The iterator already stands on the following run, which is compared with the
                // same earlier one, so three or more in a row also join.
                continue;
            }
        }
        ++it;
    }
}

void SegmentQueue::clear()
{
    runs.clear();
    count = 0;
}

// A snapshot in queue order, paused NZBs included.
QList<NzbSegment*> SegmentQueue::toList() const
{
    QList<NzbSegment*> list;
    list.reserve(count);
    for (const Run& run : runs)
        for (const Group& group : run.groups)
            for (std::size_t i = group.head; i < group.segments.size(); ++i)
                list.append(group.segments[i]);
    return list;
}
