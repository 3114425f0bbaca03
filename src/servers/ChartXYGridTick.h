#pragma once

#include <QtGlobal>

// How many grid lines (both ends included) and small marks per interval one
// chart axis has. Both counts are at least 2, so an axis always has one
// interval and nothing divides by zero.
class ChartXYGridTick
{
public:
    ChartXYGridTick() = default;
    ChartXYGridTick(quint32 lineCount, quint32 markCount);

    quint32 lineCount() const { return m_lineCount; }
    quint32 markCount() const { return m_markCount; }
    void setLineCount(quint32 count);
    void setMarkCount(quint32 count);

private:
    quint32 m_lineCount = 4;
    quint32 m_markCount = 4;
};
