#pragma once

#include "engine/OutputFileWriter.h"

#include <QByteArray>
#include <QString>

// The output of one part decoded in place in a connection's buffer. A
// piece goes to its file at once when no other connection is writing that
// file; otherwise it stays at the start of the buffer, behind the pieces
// held before it, and goes with the next one. So a connection never waits
// on a file while it has data to read, and no piece is copied elsewhere.
// A piece that would take it past holdLimit bytes held, and the end of
// the part, make the connection wait for the file. A piece that reaches a
// 64 KiB (else a page) boundary of the file is written up to it: the rest
// is held.
class PartOutput
{
public:
    using Result = OutputFileWriter::Result;

    PartOutput(QByteArray* buffer, qint64 holdLimit);
    // What is still held is dropped: a part that did not end is not written.
    ~PartOutput();
    PartOutput(const PartOutput&) = delete;
    PartOutput& operator=(const PartOutput&) = delete;

    // Writes what is held for another file first.
    Result open(const QString& folder, const QString& name, qint64 reserveBytes, QString* errorText);
    bool isOpen() const { return m_target.isOpen(); }
    const QString& name() const { return m_target.name(); }

    // size bytes of the file at offset; data lies in the buffer at or after
    // held() (else the piece is written before this returns). The bytes
    // may be moved to the start of the buffer.
    Result put(const char* data, qint64 size, qint64 offset, QString* errorText);
    // Bytes at the start of the buffer that wait for the file: the buffer
    // must keep them until the next put or endPart.
    int held() const { return int(m_held); }
    // Writes what is held for a busy file if the file is free now (a
    // connection about to wait for data has time for it); Busy when it is not. A failure stays:
    // later puts and endPart return it.
    Result tryFlush(QString* errorText);
    // A write of held bytes failed outside put (see tryFlush).
    bool hasFailed() const { return m_failure != OutputFileWriter::Written; }

    // Writes what is held, then counts the part (see Target::endPart).
    Result endPart(int partsExpected, QString* errorText);
    // Drops what is held and lets go of the file.
    void reset();

private:
    Result flush(QString* errorText);
    // Held bytes up to the last 64 KiB boundary of the file they reach (a
    // page boundary when something mustWrite), 0 when there is none the
    // hold limit lets the rest wait behind: then all of them go.
    qint64 alignedPrefix(bool mustWrite) const;
    // After the first written bytes went to the file: the rest moves to
    // the start of the buffer.
    void keepTail(qint64 written);

    QByteArray* m_buffer;
    const qint64 m_holdLimit;
    OutputFileWriter::Target m_target;
    qint64 m_held = 0;
    qint64 m_heldOffset = 0;  // in the file, of the first byte held
    // Some of what is held waits because another thread wrote the file
    // (else it is the rest of a block, for the next piece to join).
    bool m_waitsForFile = false;
    Result m_failure = OutputFileWriter::Written;
    QString m_failureText;
};
