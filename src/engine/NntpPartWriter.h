#pragma once

#include <QCoreApplication>
#include <QString>

#include "engine/NntpSegmentDecoder.h"

class NzbSegment;
class PartOutput;

// Where a part decoded as it arrives goes: opens its output file once the
// decoder has named it (again when a second header names another), writes
// the decoded pieces, and tells a failed write into the working folder (to
// fetch again later) from a part that cannot be written at all.
class NntpPartWriter
{
    // The user reads these texts as the connection's own.
    Q_DECLARE_TR_FUNCTIONS(NntpConnection)

public:
    NntpPartWriter(NzbSegment* segment, const NntpSegmentDecoder::Carry& carry, PartOutput* output)
        : m_segment(segment), m_carry(carry), m_output(output)
    {}
    // The stream that feeds this writer: its stated size sizes the file.
    void setStream(const NntpSegmentDecoder::Stream* stream) { m_stream = stream; }

    // One decoded piece at its offset in the output file; false when it
    // was not written.
    bool put(const char* data, qint64 size, quint64 offset);

    // Why the part's output failed, for the segment.
    const QString& outputError() const { return m_outputError; }
    // Set when a write into the working folder failed (no space, an I/O
    // error): the part goes back to be fetched again, never counted failed.
    QString& unwritten() { return m_unwritten; }

private:
    NzbSegment* m_segment;
    const NntpSegmentDecoder::Carry& m_carry;
    PartOutput* m_output;
    const NntpSegmentDecoder::Stream* m_stream = nullptr;
    QString m_outputError;
    QString m_folder;
    QString m_name;
    QString m_unwritten;
    qint64 m_reserve = -1;
    QString m_postedName;  // the decoder's name the output was opened for
};
