/*
 * Keeps two limits as variants and turns variants into plain numbers, so that values of different
 * types can be compared. The order of the two limits is not checked.
 */
#include "servers/ChartXYLimitAxis.h"

#include <QDateTime>
#include <QTime>

ChartXYLimitAxis::ChartXYLimitAxis(const QVariant& min, const QVariant& max) : m_min(min), m_max(max) {}

void ChartXYLimitAxis::setLimits(const QVariant& min, const QVariant& max)
{
    m_min = min;
    m_max = max;
}

bool ChartXYLimitAxis::operator==(const ChartXYLimitAxis& other) const
{
    return m_min == other.m_min && m_max == other.m_max;
}

QVariant::Type ChartXYLimitAxis::type() const
{
    return m_min.type() == m_max.type() ? m_min.type() : QVariant::Invalid;
}

bool ChartXYLimitAxis::canConvert(int type) const
{
    return m_min.canConvert(type) && m_max.canConvert(type);
}

double chartValueToNumber(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Time: {
        // 01:02:03.004 gives 3600000 + 120000 + 3000 + 4 = 3723004.
        const QTime t = value.toTime();
        return double(t.hour()) * 3600000.0 + t.minute() * 60000.0 + t.second() * 1000.0 + t.msec();
    }
    case QVariant::DateTime:
    case QVariant::Date:
        if (value.canConvert<QDateTime>())
            return double(value.toDateTime().toMSecsSinceEpoch());
        break;
    default:
        break;
    }
    // Text that is no number reads as 0, which a caller cannot tell from a real 0.
    bool ok = false;
    const double d = value.toDouble(&ok);
    return ok ? d : 0.0;
}
