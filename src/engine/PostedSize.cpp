#include "engine/PostedSize.h"

#include <algorithm>

PostedSize::PostedSize(int articles) : parts(std::max(articles, 0)) {}

void PostedSize::add(int index, quint64 statedSize, quint64 begin, quint64 bytes)
{
    if (index < 0 || index >= parts.size())
        return;
    Part& p = parts[index];
    p.stated = statedSize;
    p.begin = begin;
    p.bytes = bytes;
    p.known = true;
}

PostedSize::Result PostedSize::verdict() const
{
    Result r;
    int first = -1;
    for (int i = 0; i < parts.size(); ++i) {
        if (parts.at(i).known && parts.at(i).stated > 0) {
            first = i;
            break;
        }
    }
    if (first < 0)
        return r;
    r.size = parts.at(first).stated;
    // Articles of one file that state different sizes are damaged or mixed
    // up, whatever else is known.
    for (int i = first + 1; i < parts.size(); ++i) {
        const Part& p = parts.at(i);
        if (p.known && p.stated > 0 && p.stated != r.size) {
            r.verdict = Verdict::SizesDisagree;
            r.index = i;
            r.otherSize = p.stated;
            return r;
        }
    }
    bool ordered = true;
    for (int i = 0; i < parts.size(); ++i) {
        const Part& p = parts.at(i);
        if (!p.known || p.stated == 0)
            return r;
        if (i > 0 && p.begin < parts.at(i - 1).begin)
            ordered = false;
    }
    QVector<Part> sorted;
    const QVector<Part>* byBegin = &parts;
    if (!ordered) {
        sorted = parts;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Part& a, const Part& b) { return a.begin < b.begin; });
        byBegin = &sorted;
    }
    // The union of the ranges, clipped to the stated size.
    quint64 reach = 0;
    quint64 covered = 0;
    for (const Part& p : *byBegin) {
        const quint64 begin = std::min(p.begin, r.size);
        const quint64 end = p.bytes > r.size - begin ? r.size : begin + p.bytes;
        if (end > std::max(begin, reach))
            covered += end - std::max(begin, reach);
        reach = std::max(reach, end);
    }
    r.index = parts.size() - 1;
    r.covered = covered;
    r.verdict = covered < r.size ? Verdict::Short : Verdict::Whole;
    return r;
}

PostedSize::Result PostedSize::verdict(qint64 writtenLength) const
{
    Result r = verdict();
    if (r.verdict != Verdict::Unknown || r.size == 0 || writtenLength < 0 || quint64(writtenLength) >= r.size)
        return r;
    // Only for yEnc articles that reported or did not: one that reported
    // no stated size leaves nothing to go by.
    for (const Part& p : parts)
        if (p.known && p.stated == 0)
            return r;
    r.verdict = Verdict::Short;
    r.index = parts.size() - 1;
    r.covered = quint64(writtenLength);
    return r;
}
