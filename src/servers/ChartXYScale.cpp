#include "servers/ChartXYScale.h"

#include <QAbstractItemModel>

#include <cmath>

namespace {

// Folds v into [min, max] as the scan goes; an invalid bound takes v.
void widen(const QVariant& v, QVariant& min, QVariant& max)
{
    const double n = chartValueToNumber(v);
    if (!min.isValid() || n < chartValueToNumber(min))
        min = v;
    if (!max.isValid() || chartValueToNumber(max) < n)
        max = v;
}

// The smallest k >= from with base + k * unit >= target; computed, not
// stepped, so a large value with a small unit costs no long loop.
double firstMultipleReaching(double base, double unit, double target, double from)
{
    double k = std::max(from, std::ceil((target - base) / unit));
    while (base + k * unit < target)
        k += 1;
    while (k > from && base + (k - 1) * unit >= target)
        k -= 1;
    return k;
}

// A bound on the widening passes: each one widens by one unit, and a span
// many million units wide is not worth rounding further.
const int kMaxPlacements = 10000000;

// Values this many units from zero are still whole numbers in a double, so
// adding or taking one unit always changes them and every step loop ends.
const double kExactUnits = 2251799813685248.0;  // 2^51

}  // namespace

ChartXYScale::ChartXYScale(QObject* parent) : QObject(parent) {}

void ChartXYScale::setFirstLimit(const ChartXYLimit& limit)
{
    if (m_first != limit)
        m_first = limit;
    if (m_second.type() == QVariant::Invalid || m_second.type() != m_first.type())
        m_second = limit;
}

void ChartXYScale::setSecondLimit(const ChartXYLimit& limit)
{
    if (m_second != limit)
        m_second = limit;
    if (m_first.type() == QVariant::Invalid || m_first.type() != m_second.type())
        m_first = limit;
}

QVariant::Type ChartXYScale::type() const
{
    return m_first.type() == m_second.type() ? m_first.type() : QVariant::Invalid;
}

bool ChartXYScale::canConvert(int type) const
{
    return m_first.canConvert(type) && m_second.canConvert(type);
}

void ChartXYScale::computeLimits(QAbstractItemModel* model, unsigned xIntervals, unsigned yIntervals)
{
    if (!m_firstAuto && !m_secondAuto)
        return;
    QVariant xMin, xMax, yMin, yMax;
    if (model) {
        const int rows = model->rowCount();
        const int columns = model->columnCount();
        for (int r = 0; r < rows; ++r) {
            widen(model->data(model->index(r, 0), Qt::DisplayRole), xMin, xMax);
            for (int c = 1; c < columns; ++c)
                widen(model->data(model->index(r, c), Qt::DisplayRole), yMin, yMax);
        }
    }
    // Speeds start at 0 and keep some head room above the largest one.
    yMin = QVariant(quint64(0));
    yMax = QVariant(quint64(yMax.toULongLong() + 50));
    if (m_round) {
        roundLimits(xMin, xMax, xIntervals, 1.0);
        roundLimits(yMin, yMax, yIntervals, 1.0);
    }
    const ChartXYLimit limit(ChartXYLimitAxis(xMin, xMax), ChartXYLimitAxis(yMin, yMax));
    if (m_firstAuto)
        setFirstLimit(limit);
    if (m_secondAuto)
        setSecondLimit(limit);
}

void ChartXYScale::roundLimits(QVariant& lo, QVariant& hi, unsigned intervals, double step)
{
    const QVariant::Type type = lo.type();
    if (type == QVariant::Date || type == QVariant::Time || type == QVariant::DateTime)
        return;
    if (!lo.canConvert<double>() || type != hi.type() || intervals == 0 || !(step > 0))
        return;
    const double low = chartValueToNumber(lo);
    const double high = chartValueToNumber(hi);
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high))
        return;
    const double n = intervals;
    const double span = high - low;

    double unit = step;
    while (n * unit > span && unit / 10 > 0)
        unit /= 10;
    // A unit finer than the values' precision: k + 1 == k, and the steps
    // below would never reach their target.
    const double magnitude = std::max(std::fabs(low), std::fabs(high));
    while (magnitude / unit > kExactUnits)
        unit *= 10;

    double k = std::max(1.0, std::ceil(span / (n * unit)));
    while (n * k * unit < span)
        k += 1;
    while (k > 1 && n * (k - 1) * unit >= span)
        k -= 1;
    double width = k * unit;
    double prevTop = high;
    double prevBottom = low;
    double top = 0;
    double bottom = 0;
    for (int pass = 0; pass < kMaxPlacements; ++pass) {
        const double start = prevTop >= 0 ? 0 : prevBottom;
        top = start + firstMultipleReaching(start, width, high, 0) * width;
        bottom = top - n * width;
        if (bottom <= low)
            break;
        width += unit;
        prevTop = top;
        prevBottom = bottom;
    }
    // The lowest grid value should be the highest one not above the data.
    while (bottom + width <= low) {
        bottom += width;
        top += width;
    }

    QVariant newLo(bottom);
    QVariant newHi(top);
    newLo.convert(type);
    newHi.convert(type);
    lo = newLo;
    hi = newHi;
}
