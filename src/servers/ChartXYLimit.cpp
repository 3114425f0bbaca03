/*
 * Answers for both axes by asking each one and combining the results. An axis whose own two limits
 * differ in type already makes the common type Invalid.
 */
#include "servers/ChartXYLimit.h"

ChartXYLimit::ChartXYLimit(const ChartXYLimitAxis& x, const ChartXYLimitAxis& y) : m_x(x), m_y(y) {}

bool ChartXYLimit::operator==(const ChartXYLimit& other) const
{
    return m_x == other.m_x && m_y == other.m_y;
}

QVariant::Type ChartXYLimit::type() const
{
    return m_x.type() == m_y.type() ? m_x.type() : QVariant::Invalid;
}

bool ChartXYLimit::canConvert(int type) const
{
    return m_x.canConvert(type) && m_y.canConvert(type);
}
