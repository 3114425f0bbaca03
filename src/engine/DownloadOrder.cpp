/*
 * Sorts the entries whose subject contains ".rar" among themselves and leaves the rest at their
 * indices. forHandOut notes where those entries sit, orders them with naturalLess and writes them
 * back into the same slots of a copy.
 */
#include "engine/DownloadOrder.h"

#include "engine/NzbFile.h"

#include <algorithm>

namespace {

// ASCII digits only, unlike QChar::isDigit, so digits of other scripts compare as plain
// characters.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool holdsRar(const NzbFile* file)
{
    return file->getSubject().contains(QLatin1String(".rar"), Qt::CaseInsensitive);
}

}  // namespace

bool DownloadOrder::naturalLess(const QString& a, const QString& b)
{
    int i = 0, j = 0;
    int zerosTie = 0;  // <0: a had more leading zeros in the first differing run
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            int si = i, sj = j;
            while (si < a.size() && a[si] == QLatin1Char('0'))
                ++si;
            while (sj < b.size() && b[sj] == QLatin1Char('0'))
                ++sj;
            int ei = si, ej = sj;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            // Without their leading zeros, a longer run is a larger number.
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            // With equal lengths the first differing digit decides, so no run is converted to an
            // integer it could overflow.
            for (int k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k])
                    return a[si + k] < b[sj + k];
            }
            // Only the first difference in zeros is kept, and later text outranks it: "a1b1" sorts
            // before "a01b2".
            if (zerosTie == 0 && si - i != sj - j)
                zerosTie = (si - i) > (sj - j) ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();  // the shorter text, a prefix of the other, first
    // Identical texts give false, as the strict ordering of std::stable_sort requires.
    return zerosTie < 0;
}

QList<NzbFile*> DownloadOrder::forHandOut(const QList<NzbFile*>& files)
{
    QList<int> places;
    QList<NzbFile*> rars;
    for (int i = 0; i < files.size(); ++i) {
        // Null entries are skipped here and so keep their place.
        if (files.at(i) && holdsRar(files.at(i))) {
            places.append(i);
            rars.append(files.at(i));
        }
    }
    if (rars.size() < 2)
        return files;
    std::stable_sort(rars.begin(), rars.end(), [](const NzbFile* x, const NzbFile* y) {
        return naturalLess(x->getSubject(), y->getSubject());
    });
    QList<NzbFile*> out = files;
    // Subjects "a10.rar", "x.nfo", "a2.rar" give places 0 and 2, and come out as "a2.rar",
    // "x.nfo", "a10.rar".
    for (int k = 0; k < places.size(); ++k)
        out[places.at(k)] = rars.at(k);
    return out;
}
