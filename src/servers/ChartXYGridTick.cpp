/*
 * Raises a count below 2 to 2 in the constructor and both setters alike, so 0 or 1 is stored as 2.
 */
#include "servers/ChartXYGridTick.h"

#include <QtGlobal>

ChartXYGridTick::ChartXYGridTick(quint32 lineCount, quint32 markCount)
    : m_lineCount(qMax<quint32>(2, lineCount)), m_markCount(qMax<quint32>(2, markCount))
{}

void ChartXYGridTick::setLineCount(quint32 count)
{
    m_lineCount = qMax<quint32>(2, count);
}

void ChartXYGridTick::setMarkCount(quint32 count)
{
    m_markCount = qMax<quint32>(2, count);
}
