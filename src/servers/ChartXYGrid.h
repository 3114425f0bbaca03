#pragma once

#include <QColor>
#include <QObject>

#include "servers/ChartXYGridTick.h"

// The speed chart's grid: whether it is drawn, the margin between the frame
// and the data, its colours and the tick counts of both axes.
class ChartXYGrid : public QObject
{
    Q_OBJECT

public:
    explicit ChartXYGrid(QObject* parent = nullptr);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    int margin() const { return m_margin; }
    void setMargin(int margin) { m_margin = margin; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color) { m_color = color; }
    QColor lineColor() const { return m_lineColor; }
    void setLineColor(const QColor& color) { m_lineColor = color; }

    // The grid's own tick values, changed through the pointer.
    ChartXYGridTick* tickY() { return &m_tickY; }
    ChartXYGridTick* tickX() { return &m_tickX; }

private:
    bool m_visible = true;
    int m_margin = 0;
    QColor m_color = QColor(192, 192, 192);
    QColor m_lineColor = QColor(0, 0, 0);
    ChartXYGridTick m_tickY;
    ChartXYGridTick m_tickX;
};
