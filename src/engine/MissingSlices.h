#pragma once

#include <QVector>
#include <QtGlobal>

// How many recovery slices the missing articles of a download will cost.
// A missing article damages every slice its bytes overlap, so an article
// that straddles a slice boundary needs two, and several articles inside
// one slice need only one.
class MissingSlices
{
public:
    // Bytes [begin, end) of one file.
    struct Range
    {
        quint64 begin = 0;
        quint64 end = 0;
    };

    // Slices of sliceSize that any of ranges touches in a file of
    // fileLength bytes, each counted once; 0 when sliceSize is 0.
    static quint64 touched(QVector<Range> ranges, quint64 sliceSize, quint64 fileLength);

    // Where the article at index lies in a file of fileLength bytes, from the
    // posted sizes of the file's articles (in order): the encoded sizes
    // scaled to the decoded length, widened a little on both sides so that
    // the encoding's uneven overhead never makes it too short.
    static Range estimate(const QVector<quint64>& articleBytes, int index, quint64 fileLength);
};
