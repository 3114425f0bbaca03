#pragma once

#include <QVariant>

// The lower and upper limit of one chart axis; both invalid until set.
class ChartXYLimitAxis
{
public:
    ChartXYLimitAxis() = default;
    ChartXYLimitAxis(const QVariant& min, const QVariant& max);

    QVariant min() const { return m_min; }
    QVariant max() const { return m_max; }
    void setLimits(const QVariant& min, const QVariant& max);

    bool operator==(const ChartXYLimitAxis& other) const;
    bool operator!=(const ChartXYLimitAxis& other) const { return !(*this == other); }

    // The type of both limits, or Invalid when they differ.
    QVariant::Type type() const;
    bool canConvert(int type) const;

private:
    QVariant m_min;
    QVariant m_max;
};

// The chart's numeric reading of a value: times as milliseconds since
// midnight, dates and date-times as milliseconds since the epoch, anything
// else through toDouble(), 0 when nothing fits.
double chartValueToNumber(const QVariant& value);
