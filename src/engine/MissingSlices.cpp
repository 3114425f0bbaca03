/*
 * Counts the fixed-size slices that a set of byte ranges touches, and estimates the range one
 * article fills from its share of all the articles' bytes. Ranges are half-open: end is the first
 * byte after them.
 */
#include "engine/MissingSlices.h"

#include <algorithm>

namespace {
// a * b / c without overflow for sizes up to 2^64 / 2^32.
quint64 scaled(quint64 a, quint64 b, quint64 c, bool roundUp)
{
    if (c == 0)
        return 0;
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    unsigned __int128 q = p / c;
    if (roundUp && p % c)
        ++q;
    return static_cast<quint64>(q);
}
}  // namespace

quint64 MissingSlices::touched(QVector<Range> ranges, quint64 sliceSize, quint64 fileLength)
{
    if (sliceSize == 0)
        return 0;
    // Ordered by begin, so comparing with lastSlice alone keeps a shared slice from being counted
    // twice.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    quint64 count = 0;
    bool any = false;
    quint64 lastSlice = 0;  // the highest slice counted so far
    for (const Range& r : qAsConst(ranges)) {
        const quint64 end = std::min(r.end, fileLength);
        // Also keeps end above zero for the end - 1 below.
        if (r.begin >= end)
            continue;
        quint64 first = r.begin / sliceSize;
        const quint64 last = (end - 1) / sliceSize;
        // With slices of 100, ranges 0-150 and 120-250 give slices 0-1, then only 2: three in all.
        if (any && first <= lastSlice)
            first = lastSlice + 1;
        if (first <= last)
            count += last - first + 1;
        // A range nested in an earlier one must not lower lastSlice.
        if (!any || last > lastSlice)
            lastSlice = last;
        any = true;
    }
    return count;
}

MissingSlices::Range MissingSlices::estimate(const QVector<quint64>& articleBytes, int index,
                                             quint64 fileLength)
{
    Range r;
    if (index < 0 || index >= articleBytes.size())
        return r;
    quint64 total = 0, before = 0;
    for (int i = 0; i < articleBytes.size(); ++i) {
        if (i < index)
            before += articleBytes.at(i);
        total += articleBytes.at(i);
    }
    if (total == 0)
        return r;
    const quint64 after = before + articleBytes.at(index);
    // Rounding down here and up for the end never narrows the range.
    r.begin = scaled(fileLength, before, total, false);
    r.end = scaled(fileLength, after, total, true);
    // Escaped bytes and header lines differ from article to article by far
    // less than this.
    const quint64 margin = (r.end - r.begin) / 128 + 1024;
    // Unsigned subtraction would wrap near the file's start.
    r.begin = r.begin > margin ? r.begin - margin : 0;
    r.end = std::min(fileLength, r.end + margin);
    return r;
}
