#pragma once

#include <QObject>
#include <QVariant>

#include "servers/ChartXYLimit.h"

class QAbstractItemModel;

// The speed chart's axis limits and the options that compute them from the
// chart's model. The renderer places everything with the second limit.
class ChartXYScale : public QObject
{
    Q_OBJECT

public:
    explicit ChartXYScale(QObject* parent = nullptr);

    bool isFirstAxisAutoLimits() const { return m_firstAuto; }
    void setFirstAxisAutoLimits(bool on) { m_firstAuto = on; }
    bool isSecondAxisAutoLimits() const { return m_secondAuto; }
    void setSecondAxisAutoLimits(bool on) { m_secondAuto = on; }
    bool isRoundLimits() const { return m_round; }
    void setRoundLimits(bool on) { m_round = on; }

    ChartXYLimit& firstLimit() { return m_first; }
    ChartXYLimit& secondLimit() { return m_second; }
    const ChartXYLimit& firstLimit() const { return m_first; }
    const ChartXYLimit& secondLimit() const { return m_second; }
    void setFirstLimit(const ChartXYLimit& limit);
    void setSecondLimit(const ChartXYLimit& limit);

    QVariant::Type type() const;
    bool canConvert(int type) const;

    // Scans column 0 for the X range and every further column for one common
    // Y range from 0 to 50 above the largest value, rounds when asked and
    // stores the result as the options say.
    void computeLimits(QAbstractItemModel* model, unsigned xIntervals, unsigned yIntervals);

    // Widens [lo, hi] to `intervals` equal steps on round values; dates,
    // times, empty spans and mixed types are left alone.
    static void roundLimits(QVariant& lo, QVariant& hi, unsigned intervals, double step);

private:
    ChartXYLimit m_first;
    ChartXYLimit m_second;
    bool m_firstAuto = false;
    bool m_secondAuto = false;
    bool m_round = false;
};
