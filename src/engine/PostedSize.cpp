/*
 * Collects where each decoded article's data went and works out whether together they fill the
 * file. Reports land in one slot per article through add(), and verdict() compares the stated
 * sizes, then measures the union of the ranges. placedText() packs the slots into a short text,
 * and addPlaced() checks such a text and feeds it back through add(). Nothing here locks, so calls
 * that may overlap with add() need guarding by the caller.
 */
#include "engine/PostedSize.h"

#include <algorithm>

// A negative count gives no slots, and then the verdict stays Unknown.
PostedSize::PostedSize(int articles) : parts(std::max(articles, 0)) {}

void PostedSize::add(int index, quint64 statedSize, quint64 begin, quint64 bytes)
{
    // An index outside the file is ignored, so the number of slots never changes after
    // construction.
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
    // Starts as Unknown, which is what the early returns below hand back.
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
    // Filled in even when the verdict ends up Unknown: the overload taking a written length needs
    // this size.
    r.size = parts.at(first).stated;
    // Articles of one file that state different sizes are damaged or mixed
    // up, whatever else is known.
    for (int i = first + 1; i < parts.size(); ++i) {
        const Part& p = parts.at(i);
        if (p.known && p.stated > 0 && p.stated != r.size) {
            // For example, if articles 0 and 2 state 1000 and 1200 while article 1 is silent, the
            // result is index 2 with otherSize 1200.
            r.verdict = Verdict::SizesDisagree;
            r.index = i;
            r.otherSize = p.stated;
            return r;
        }
    }
    bool ordered = true;
    for (int i = 0; i < parts.size(); ++i) {
        const Part& p = parts.at(i);
        // One silent article is enough to stop: its range could be the one that fills a hole.
        if (!p.known || p.stated == 0)
            return r;
        if (i > 0 && p.begin < parts.at(i - 1).begin)
            ordered = false;
    }
    // Sorting works on a copy because the position in parts is the article's index, which must not
    // change.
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
        // Comparing bytes with the room left, instead of adding first, keeps a huge byte count
        // from overflowing. The subtraction cannot wrap, since begin was just clipped to the size.
        const quint64 end = p.bytes > r.size - begin ? r.size : begin + p.bytes;
        // Only what lies beyond reach is new, so overlaps count once. With size 1000, ranges 0 to
        // 400 and 300 to 800 add 400 and 400: covered is 800 and the file is Short. This relies on
        // ascending begins; a later range filling an earlier hole would go uncounted.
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
    // Only an Unknown verdict can change here. An output as long as the stated size proves
    // nothing, as a hole may lie inside it, so that stays Unknown. The negative test comes before
    // the cast, which would turn it into a huge length.
    if (r.verdict != Verdict::Unknown || r.size == 0 || writtenLength < 0 || quint64(writtenLength) >= r.size)
        return r;
    // Only for yEnc articles that reported or did not: one that reported
    // no stated size leaves nothing to go by.
    for (const Part& p : parts)
        if (p.known && p.stated == 0)
            return r;
    r.verdict = Verdict::Short;
    r.index = parts.size() - 1;
    // The output's length is an upper limit for what was covered, not a measured sum.
    r.covered = quint64(writtenLength);
    return r;
}

// Runs of articles that follow one another in the file and state one size,
// as "<first index>:<stated>:<begin>:<bytes>/<bytes>*<repeats>/...", joined
// by ",": a file posted in equal parts is a few dozen characters.
QString PostedSize::placedText() const
{
    // Three articles of a 1000-byte file, with 400, 400 and 200 bytes in sequence, become
    // "0:1000:0:400*2/200".
    QString text;
    int i = 0;
    while (i < parts.size()) {
        const Part& first = parts.at(i);
        if (!first.known || first.stated == 0) {
            ++i;
            continue;
        }
        if (!text.isEmpty())
            text += QLatin1Char(',');
        text += QStringLiteral("%1:%2:%3:").arg(i).arg(first.stated).arg(first.begin);
        quint64 end = first.begin;
        quint64 length = first.bytes;
        int repeats = 0;
        auto putLength = [&] {
            text += QString::number(length);
            if (repeats > 1)
                text += QLatin1Char('*') + QString::number(repeats);
        };
        // Shares i with the outer loop, so the next run starts where this one broke off. The first
        // article always passes the test, as end starts at its own begin; each run therefore takes
        // at least one article and the outer loop moves on.
        for (; i < parts.size(); ++i) {
            const Part& p = parts.at(i);
            if (!p.known || p.stated != first.stated || p.begin != end)
                break;
            // A new length closes the group of equal ones before it; the last group is written
            // after the loop.
            if (repeats > 0 && p.bytes != length) {
                putLength();
                text += QLatin1Char('/');
                repeats = 0;
            }
            length = p.bytes;
            ++repeats;
            end = p.begin + p.bytes;
        }
        putLength();
    }
    return text;
}

bool PostedSize::addPlaced(const QString& text, const std::function<bool(int)>& written)
{
    struct Placed
    {
        int index;
        quint64 stated, begin, bytes;
    };
    // Entries are gathered here and applied only once the whole text has passed, so a bad run at
    // the end leaves the slots untouched.
    QVector<Placed> placed;
    const QVector<QStringRef> runs = text.splitRef(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QStringRef& run : runs) {
        const QVector<QStringRef> fields = run.split(QLatin1Char(':'));
        if (fields.size() != 4)
            return false;
        bool ok[3] = {false, false, false};
        const int first = fields.at(0).toInt(&ok[0], 10);
        const quint64 stated = fields.at(1).toULongLong(&ok[1], 10);
        quint64 begin = fields.at(2).toULongLong(&ok[2], 10);
        if (!ok[0] || !ok[1] || !ok[2] || first < 0 || stated == 0 || begin > stated)
            return false;
        int index = first;
        for (const QStringRef& lengths : fields.at(3).split(QLatin1Char('/'))) {
            const int star = lengths.indexOf(QLatin1Char('*'));
            bool lengthOk = false;
            bool repeatsOk = star < 0;
            const quint64 length = lengths.left(star < 0 ? lengths.size() : star).toULongLong(&lengthOk, 10);
            const int repeats = star < 0 ? 1 : lengths.mid(star + 1).toInt(&repeatsOk, 10);
            // The repeat count is held against the slots left, which also bounds the loop below
            // however large the number in the text. A first index past the end leaves no slots and
            // is refused here too.
            if (!lengthOk || !repeatsOk || repeats < 1 || repeats > parts.size() - index || length > stated)
                return false;
            for (int k = 0; k < repeats; ++k, ++index) {
                if (begin > stated)
                    return false;
                // Begins are not stored per article but added up: "0:1000:0:400*2/200" puts
                // articles 0, 1 and 2 at 0, 400 and 800.
                placed.append({index, stated, begin, length});
                begin += length;
            }
        }
    }
    for (const Placed& p : qAsConst(placed)) {
        if (written(p.index))
            add(p.index, p.stated, p.begin, p.bytes);
    }
    return true;
}
