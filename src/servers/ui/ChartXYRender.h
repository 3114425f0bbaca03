#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVariant>
#include <QVector>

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

    // Where the data lies on the viewport as painted now: the plot area,
    // the limits and each series' points.
    struct Shape
    {
        bool valid = false;
        QSize size;
        QRect plot;  // empty: too small, only the background is painted
        double limits[4] = {0, 0, 0, 0};
        struct Series
        {
            QPolygonF points;
            QVector<int> rows;  // the model row of each point
            int rowCount = 0;
            QVariant color;
            bool nonZero = false;
            bool closed = false;
        };
        QVector<Series> series;
    };
    Shape shape();
    // The viewport area whose pixels differ between two shapes; the whole
    // viewport when more than some points moved (limits, size, colours).
    static QRect changedArea(const Shape& before, const Shape& after);

    // The paint pass of the view: the border, grid and picture come from
    // one picture made once per size and look, the data is drawn on it,
    // from the shape the view last took of it when that fits this size.
    // Only what lies in exposed (null: all) needs to be right: the data
    // far outside it is not drawn.
    void paintCached(QPainter& painter, const Shape* shown = nullptr, const QRect& exposed = QRect());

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
    void paintDataColumn(QPainter& painter, QRect& rect, int column, const Shape::Series* known = nullptr,
                         const QRect& exposed = QRect());
    QVariant tickValue(ChartXYLimitAxis limit_axis, ChartXYGridTick grid_tick, uint tick);
    QString tickValueToString(QVariant tick_value);
    QPointF dataGridPosition(QRect& rect, QVariant x, QVariant y);

protected:
    // The line without the inner points of its flat stretches, and the
    // area between the line and the rect's bottom edge (from its bottom
    // left to its bottom right corner), in parts where the line leaves the
    // edge: both paint what the whole polygon paints.
    static QPolygonF withoutFlatInnerPoints(const QPolygonF& line);
    // Without the corners, a line cut out of a longer one closes straight
    // down at its own ends.
    static QPainterPath areaBelow(const QPolygonF& line, const QRect& rect, bool leftCorner = true,
                                  bool rightCorner = true);

private:
    friend class ChartXY;

    // The area inside the border, or an empty rect when border and margins
    // leave no room.
    QRect gridRect() const;
    void paintPicture(QPainter& painter, const QRect& rect);
    // The points of one series; rows whose cells do not have the limits'
    // types are not plotted (rowsOut, when given, gets each point's row).
    QPolygonF columnPoints(const QRect& rect, int column, bool* nonZero, bool* lastRowPlotted,
                           QVector<int>* rowsOut = nullptr);
    const QPixmap* background();

    struct BackgroundKey
    {
        QSize size;
        qreal ratio = 0;
        QColor color, lineColor;
        int left = 0, top = 0, right = 0, bottom = 0, margin = 0;
        uint xLines = 0;
        bool grid = false;
        bool operator==(const BackgroundKey& o) const
        {
            return size == o.size && ratio == o.ratio && color == o.color && lineColor == o.lineColor &&
                   left == o.left && top == o.top && right == o.right && bottom == o.bottom &&
                   margin == o.margin && xLines == o.xLines && grid == o.grid;
        }
    };
    BackgroundKey backgroundKey() const;

    QAbstractItemView* m_chart;
    QWidget* m_viewport;
    ChartXYSetting* m_setting;
    QImage m_picture;
    bool m_pictureLoaded = false;
    QPixmap m_background;
    BackgroundKey m_backgroundKey;
};
