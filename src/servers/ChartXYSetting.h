#pragma once

#include <QObject>

class ChartXYBorder;
class ChartXYGrid;
class ChartXYScale;

// The speed chart's look and limits: one border, one grid and one scale,
// owned here and changed through the returned pointers.
class ChartXYSetting : public QObject
{
    Q_OBJECT

public:
    explicit ChartXYSetting(QObject* parent = nullptr);
    ~ChartXYSetting() override;

    ChartXYBorder* border() const { return m_border; }
    ChartXYGrid* grid() const { return m_grid; }
    ChartXYScale* scale() const { return m_scale; }

private:
    ChartXYBorder* m_border;
    ChartXYGrid* m_grid;
    ChartXYScale* m_scale;
};
