#include "engine/PartOutput.h"

#include <cstring>

namespace {

// The page cache takes a write in folios as large as its length and its
// position in the file allow: a write that starts or ends inside a page, or
// at a page that is not a multiple of a larger size, leaves the file to
// many small folios (four times the allocations for a file written in
// pieces of any length, more than twice for pieces ending on any page).
// A piece that reaches a 64 KiB boundary of the file is written up to it
// (when the hold limit does not let the rest wait, up to a page boundary);
// the rest waits for the next piece or the end of the part.
constexpr qint64 kAlignments[] = {64 * 1024, 4096};

}  // namespace

PartOutput::PartOutput(QByteArray* buffer, qint64 holdLimit) : m_buffer(buffer), m_holdLimit(holdLimit) {}

PartOutput::~PartOutput() = default;

void PartOutput::reset()
{
    m_held = 0;
    m_failure = OutputFileWriter::Written;
    m_failureText.clear();
    m_target.reset();
}

PartOutput::Result PartOutput::tryFlush(QString* errorText)
{
    if (hasFailed()) {
        if (errorText)
            *errorText = m_failureText;
        return m_failure;
    }
    // The rest of a block after a write waits for the next piece.
    if (m_held == 0 || !m_waitsForFile)
        return OutputFileWriter::Written;
    const Result r = m_target.tryWrite(m_heldOffset, m_buffer->constData(), m_held, &m_failureText);
    if (r == OutputFileWriter::Busy)
        return r;
    m_held = 0;
    if (r != OutputFileWriter::Written) {
        m_failure = r;
        if (errorText)
            *errorText = m_failureText;
    }
    return r;
}

qint64 PartOutput::alignedPrefix(bool mustWrite) const
{
    const qint64 end = m_heldOffset + m_held;
    for (const qint64 alignment : kAlignments) {
        const qint64 prefix = (end & ~(alignment - 1)) - m_heldOffset;
        // The rest stays held only while the limit allows it.
        if (prefix > 0 && m_held - prefix <= m_holdLimit)
            return prefix;
        // A smaller boundary only when something must go now.
        if (!mustWrite)
            break;
    }
    return 0;
}

void PartOutput::keepTail(qint64 written)
{
    const qint64 tail = m_held - written;
    if (tail > 0) {
        char* const base = m_buffer->data();
        std::memmove(base, base + written, size_t(tail));
    }
    m_heldOffset += written;
    m_held = tail;
    m_waitsForFile = false;
}

PartOutput::Result PartOutput::flush(QString* errorText)
{
    if (m_held == 0)
        return OutputFileWriter::Written;
    const Result r = m_target.write(m_heldOffset, m_buffer->constData(), m_held, errorText);
    m_held = 0;
    return r;
}

PartOutput::Result PartOutput::open(const QString& folder, const QString& name, qint64 reserveBytes,
                                    QString* errorText)
{
    const Result r = flush(errorText);
    if (r != OutputFileWriter::Written)
        return r;
    return m_target.open(folder, name, reserveBytes, errorText);
}

PartOutput::Result PartOutput::put(const char* data, qint64 size, qint64 offset, QString* errorText)
{
    if (hasFailed())
        return tryFlush(errorText);
    if (!m_target.isOpen())
        return OutputFileWriter::OpenFailed;
    if (size <= 0)
        return OutputFileWriter::Written;
    char* const base = m_buffer->data();
    const bool inBuffer = data >= base + m_held && data + size <= base + m_buffer->size();
    // Only a piece that follows the held ones in the file joins them.
    if (m_held > 0 && (!inBuffer || offset != m_heldOffset + m_held)) {
        const Result r = flush(errorText);
        if (r != OutputFileWriter::Written)
            return r;
    }
    if (!inBuffer)
        return m_target.write(offset, data, size, errorText);
    if (m_held == 0)
        m_heldOffset = offset;
    // Usually in place already: decoding starts right behind what is held.
    if (data != base + m_held)
        std::memmove(base + m_held, data, size_t(size));
    // Never more than holdLimit stays held: the buffer's size is bounded.
    const bool full = m_held + size > m_holdLimit;
    m_held += size;
    const qint64 prefix = alignedPrefix(full);
    const qint64 bytes = prefix > 0 ? prefix : m_held;
    const Result r = full ? m_target.write(m_heldOffset, base, bytes, errorText)
                          : m_target.tryWrite(m_heldOffset, base, bytes, errorText);
    if (r == OutputFileWriter::Busy) {
        m_waitsForFile = true;
        return OutputFileWriter::Written;
    }
    if (r != OutputFileWriter::Written) {
        m_held = 0;
        return r;
    }
    keepTail(bytes);
    return r;
}

PartOutput::Result PartOutput::endPart(int partsExpected, QString* errorText)
{
    if (hasFailed())
        return tryFlush(errorText);
    if (!m_target.isOpen())
        return OutputFileWriter::OpenFailed;
    const Result r = flush(errorText);
    if (r != OutputFileWriter::Written)
        return r;
    m_target.endPart(partsExpected);
    return OutputFileWriter::Written;
}
