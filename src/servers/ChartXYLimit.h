#pragma once

#include "servers/ChartXYLimitAxis.h"

// The limits of both chart axes.
class ChartXYLimit
{
public:
    ChartXYLimit() = default;
    ChartXYLimit(const ChartXYLimitAxis& x, const ChartXYLimitAxis& y);

    ChartXYLimitAxis& x() { return m_x; }
    ChartXYLimitAxis& y() { return m_y; }
    const ChartXYLimitAxis& x() const { return m_x; }
    const ChartXYLimitAxis& y() const { return m_y; }

    bool operator==(const ChartXYLimit& other) const;
    bool operator!=(const ChartXYLimit& other) const { return !(*this == other); }

    // The common type of both axes: dates on X and numbers on Y give Invalid.
    QVariant::Type type() const;
    bool canConvert(int type) const;

private:
    ChartXYLimitAxis m_x;
    ChartXYLimitAxis m_y;
};
