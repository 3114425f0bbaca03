#include "engine/SegmentQueue.h"

#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

#include <QHash>

NzbFiles* SegmentQueue::nzbOf(const NzbSegment* segment)
{
    NzbFile* file = segment ? segment->getNzbFile() : nullptr;
    return file ? file->getNzbFiles() : nullptr;
}

void SegmentQueue::append(NzbSegment* segment)
{
    NzbFiles* nzb = nzbOf(segment);
    if (runs.empty() || runs.back().nzb != nzb)
        runs.push_back(Run{nzb, {}});
    runs.back().segments.push_back(segment);
    ++count;
}

void SegmentQueue::prepend(NzbSegment* segment)
{
    NzbFiles* nzb = nzbOf(segment);
    if (runs.empty() || runs.front().nzb != nzb)
        runs.push_front(Run{nzb, {}});
    runs.front().segments.push_front(segment);
    ++count;
}

NzbSegment* SegmentQueue::takeNextUnpaused()
{
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        if (!it->nzb || it->nzb->paused)
            continue;
        NzbSegment* segment = it->segments.front();
        it->segments.pop_front();
        --count;
        if (it->segments.empty()) {
            // Two runs of one NZB that now touch become one again.
            auto next = runs.erase(it);
            if (next != runs.begin() && next != runs.end()) {
                auto previous = std::prev(next);
                if (previous->nzb == next->nzb) {
                    previous->segments.insert(previous->segments.end(), next->segments.begin(),
                                              next->segments.end());
                    runs.erase(next);
                }
            }
        }
        return segment;
    }
    return nullptr;
}

bool SegmentQueue::hasUnpaused() const
{
    for (const Run& run : runs)
        if (run.nzb && !run.nzb->paused)
            return true;
    return false;
}

int SegmentQueue::removeIf(const std::function<bool(NzbSegment*)>& predicate)
{
    QList<NzbSegment*> kept;
    int removed = 0;
    for (const Run& run : runs) {
        for (NzbSegment* segment : run.segments) {
            if (predicate(segment))
                ++removed;
            else
                kept.append(segment);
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
    int removed = 0;
    for (auto it = runs.begin(); it != runs.end();) {
        if (it->nzb == nzb) {
            removed += int(it->segments.size());
            it = runs.erase(it);
        } else {
            ++it;
        }
    }
    count -= removed;
    if (removed) {
        // Re-merge neighbours that the removal brought together.
        QList<NzbSegment*> all = toList();
        clear();
        for (NzbSegment* segment : all)
            append(segment);
    }
    return removed;
}

void SegmentQueue::regroup(const QList<NzbFiles*>& order)
{
    QHash<const NzbFiles*, int> rank;
    for (int i = 0; i < order.size(); ++i)
        if (!rank.contains(order.at(i)))
            rank.insert(order.at(i), i);
    QVector<QList<NzbSegment*>> groups(order.size() + 1);
    for (const Run& run : runs) {
        const int r = rank.value(run.nzb, order.size());
        for (NzbSegment* segment : run.segments)
            groups[r].append(segment);
    }
    clear();
    for (const QList<NzbSegment*>& group : groups)
        for (NzbSegment* segment : group)
            append(segment);
}

void SegmentQueue::clear()
{
    runs.clear();
    count = 0;
}

QList<NzbSegment*> SegmentQueue::toList() const
{
    QList<NzbSegment*> list;
    list.reserve(count);
    for (const Run& run : runs)
        for (NzbSegment* segment : run.segments)
            list.append(segment);
    return list;
}
