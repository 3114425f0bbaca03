#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QVariant>

#include "servers/ChartXYGridTick.h"
#include "servers/ChartXYLimitAxis.h"

class QAbstractItemView;
class QPainter;
class QWidget;
class ChartXYSetting;

// Paints the speed chart into its view's viewport: background, vertical grid
// lines, the picture and one line-and-area series per Y column. The axis
// painters and tick helpers are here for a chart that wants axes; the paint
// pass does not use them.
class ChartXYRender : public QObject
{
    Q_OBJECT

public:
    ChartXYRender(QAbstractItemView* chart, ChartXYSetting* setting);

public slots:
    void paint();

protected slots:
    void paintBorder(QPainter& painter);
    void paintGrid(QPainter& painter);
    void paintGridLine(QPainter& painter, QRect& rect);
    void paintGridLineX(QPainter& painter, QRect& rect);
    void paintGridLineY(QPainter& painter, QRect& rect);
    void paintAxis(QPainter& painter, QRect& rect);
    void paintAxisX(QPainter& painter, QRect& rect);
    void paintAxisXTickvalue(QPainter& painter, QRect& rect);
    void paintAxisY(QPainter& painter, QRect& rect);
    void paintAxisYTickvalue(QPainter& painter, QRect& rect);
    void paintData(QPainter& painter, QRect& rect);
    void paintDataColumn(QPainter& painter, QRect& rect, int column);
    QVariant tickValue(ChartXYLimitAxis limit_axis, ChartXYGridTick grid_tick, uint tick);
    QString tickValueToString(QVariant tick_value);
    QPointF dataGridPosition(QRect& rect, QVariant x, QVariant y);

private:
    friend class ChartXY;

    QAbstractItemView* m_chart;
    QWidget* m_viewport;
    ChartXYSetting* m_setting;
    QImage m_picture;
    bool m_pictureLoaded = false;
};
