#pragma once

#include "engine/NntpSegmentDecoder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class NzbSegment;
class PartOutput;

// Where a connection's decoded articles go: the parts written into their
// output files in the working folder, and the raw articles kept for the
// file decoder when they only decode in their file's order. Every call
// leaves the segment's status as the download sees it.
class SegmentFileOutput
{
    // The user reads these texts as the connection's own.
    Q_DECLARE_TR_FUNCTIONS(NntpConnection)

public:
    // A part decoded whole in memory (segment->data) written where it
    // belongs. reserveBytes: the posted file's size for the writer to set
    // aside, 0 = none. The folder and error when the working folder is full
    // (the segment is then left as it was), else empty.
    static QString writeDecodedSegment(NzbSegment* segment, qint64 reserveBytes);
    // The folder and error when the working folder is full (the segment is
    // then left as it was), else empty.
    static QString finishStreamedPart(NzbSegment* segment, NntpSegmentDecoder::Stream& stream,
                                      const NntpSegmentDecoder::Carry& carry, const QString& outputError,
                                      PartOutput* output);
    static bool partOutput(NzbSegment* segment, QString* folder, QString* name, QString* errorText);
    // The folder and error when the raw article could not be kept (the
    // segment is then left to be fetched again), else empty.
    static QString keepArticleForAssembly(NzbSegment* segment, const QByteArray& article);
    static void notePostedPart(NzbSegment* segment, const NntpSegmentDecoder::Carry& carry);
    static qint64 reserveHint(const QByteArray& article, quint64 declaredSize);
};
