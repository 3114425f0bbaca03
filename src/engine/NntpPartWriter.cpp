/*
 * Passes the decoded pieces of one part to its output file, which is opened when the first piece
 * arrives. The stream must be set before that piece, since its stated size is read for the
 * opening. Later pieces go straight to the write while the decoder's name stays the same.
 */
#include "engine/NntpPartWriter.h"

#include "platform/DiskSpace.h"

#include "engine/NzbSegment.h"
#include "engine/OutputFileWriter.h"
#include "engine/PartOutput.h"
#include "engine/SegmentFileOutput.h"

bool NntpPartWriter::put(const char* data, qint64 size, quint64 offset)
{
    QString why;
    OutputFileWriter::Result r = OutputFileWriter::Written;
    // The file is looked up once per part; a second header may name another
    // file.
    if (!m_output->isOpen() || m_postedName != m_segment->decodedFileName) {
        m_postedName = m_segment->decodedFileName;
        if (!SegmentFileOutput::partOutput(m_segment, &m_folder, &m_name, &m_outputError))
            return false;
        // Worked out once, with -1 for not yet; a second file reuses it. A stated size above the
        // declared one gives 0, as 5000 against 4000 does.
        if (m_reserve < 0) {
            const quint64 stated = m_stream->statedSize();
            m_reserve = stated > 0 && stated <= m_carry.declaredSize ? qint64(stated) : 0;
        }
        r = m_output->open(m_folder, m_name, m_reserve, &why);
    }
    if (r == OutputFileWriter::Written)
        r = m_output->put(data, size, qint64(offset), &why);
    // The first such failure is kept. The last test lets a failed open count too when space ran
    // out.
    if (r != OutputFileWriter::Written && m_unwritten.isEmpty() &&
        (r == OutputFileWriter::WriteFailed || r == OutputFileWriter::NoRoom ||
         DiskSpace::isNoSpace(why, m_folder, quint64(size))))
        m_unwritten = QStringLiteral("%1: %2").arg(m_folder, why);
    if (r == OutputFileWriter::OpenFailed)
        m_outputError = why.isEmpty() ? tr("Failed to create output file")
                                      : tr("Failed to create output file: %1").arg(why);
    else if (r == OutputFileWriter::WriteFailed)
        m_outputError = tr("Failed to write output file");
    return r == OutputFileWriter::Written;
}
