/*
 * Turns a table model and the chart's settings into pixels, and works out how few of those pixels
 * a change of the data touches. shape() records where the data lies, changedArea() compares two
 * such records, and paintCached() can draw from a record instead of reading the model again. Data
 * positions come from one chain: gridRect() takes off the border, the margin leaves the plot area,
 * and columnPoints() maps the rows into it through dataGridPosition(). Drawing goes in layers:
 * background, grid lines, picture, then data. The first three are kept in a pixmap for as long as
 * backgroundKey() gives the same answer.
 */
#include "servers/ui/ChartXYRender.h"

#include <QAbstractItemView>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTime>

#include <cmath>

#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"

namespace {

QPen gridPen(const QColor& color, qreal width, Qt::PenStyle style)
{
    return QPen(QBrush(color, Qt::SolidPattern), width, style, Qt::SquareCap, Qt::BevelJoin);
}

// One end of an axis mapped onto [a, b]; equal limits, which the speed
// model never gives, put everything in the middle instead of dividing by 0.
qreal mapLinear(double v, double vmin, double vmax, double a, double b)
{
    // Values are not clamped: one outside the limits lands outside [a, b] in proportion. With
    // limits 0 to 100 mapped onto 0 to 200, 25 gives (0 * -75 - 200 * 25) / -100 = 50, and 110
    // gives 220.
    if (vmin == vmax)
        return (a + b) / 2;
    return (a * (v - vmax) - b * (v - vmin)) / (vmin - vmax);
}

}  // namespace

// The view is the QObject parent and so deletes this object with itself. The viewport is taken
// once, here: a later setViewport() on the view would leave m_viewport pointing at the old widget.
ChartXYRender::ChartXYRender(QAbstractItemView* chart, ChartXYSetting* setting)
    : QObject(chart), m_chart(chart), m_viewport(chart->viewport()), m_setting(setting)
{}

// Draws everything directly, without the kept background or a known shape. It opens its own
// painter on the viewport, which Qt allows for a widget during its paint event, so no other
// painter may be active there at that time.
void ChartXYRender::paint()
{
    QPainter painter(m_viewport);
    paintBorder(painter);
    paintGrid(painter);
}

void ChartXYRender::paintBorder(QPainter& painter)
{
    painter.fillRect(m_viewport->rect(), m_setting->border()->backgroundColor());
}

// The room is tested before anything is cut off, so callers need to check isNull() and no more.
// For a viewport 300 wide, right() is 299; borders of 10 and a margin of 5 need 30, so the result
// runs from 10 to 289 and the plot inside it from 15 to 284. When the need equals right() exactly,
// a plot one pixel wide is left.
QRect ChartXYRender::gridRect() const
{
    QRect r = m_viewport->rect();
    const ChartXYBorder* border = m_setting->border();
    const int m = m_setting->grid()->margin();
    if (border->left() + border->right() + 2 * m > r.right() ||
        border->top() + border->bottom() + 2 * m > r.bottom())
        return QRect();
    r.setLeft(r.left() + border->left());
    r.setTop(r.top() + border->top());
    r.setRight(r.right() - border->right());
    r.setBottom(r.bottom() - border->bottom());
    return r;
}

void ChartXYRender::paintPicture(QPainter& painter, const QRect& r)
{
    // Decoded once: the chart repaints every second while the speed moves.
    if (!m_pictureLoaded) {
        // The flag is set whether or not the load worked: a picture that failed to load stays
        // null, is not tried again, and is skipped below.
        m_picture.load(QStringLiteral(":/images/system-monitor2.png"));
        m_pictureLoaded = true;
    }
    const QImage& picture = m_picture;
    if (!picture.isNull()) {
        const int pw = picture.width();
        // Half the height of the grid area, which sets both where the picture begins and how high
        // it is stretched: an area 200 high gives 100, and a picture drawn 98 high.
        const int hh = (r.bottom() + 1 - r.top()) / 2;
        painter.drawImage(QRect(r.right() + 51 - r.left() - pw, hh, pw - 52, hh - 2), picture);
    }
}

void ChartXYRender::paintGrid(QPainter& painter)
{
    QRect r = gridRect();
    if (r.isNull())
        return;
    // The order is the stacking: the picture covers the grid lines, and the data goes over both.
    // background() repeats the first two steps, so a change of the order here has to be made there
    // as well.
    if (m_setting->grid()->isVisible())
        paintGridLine(painter, r);
    paintPicture(painter, r);
    const int m = m_setting->grid()->margin();
    QRect plot = r.adjusted(m, m, -m, -m);
    paintData(painter, plot);
}

// Collects the values the kept background is drawn from. Whatever else paintBorder(),
// paintGridLine() or paintPicture() comes to depend on has to be added here and to the key's
// operator==, or the old pixmap stays on screen after that value changes. The Y tick count is left
// out because paintGridLine() draws the X lines alone.
ChartXYRender::BackgroundKey ChartXYRender::backgroundKey() const
{
    const ChartXYBorder* border = m_setting->border();
    ChartXYGrid* grid = m_setting->grid();
    BackgroundKey key;
    key.size = m_viewport->size();
    key.ratio = m_viewport->devicePixelRatioF();
    key.color = border->backgroundColor();
    key.lineColor = grid->lineColor();
    key.left = border->left();
    key.top = border->top();
    key.right = border->right();
    key.bottom = border->bottom();
    key.margin = grid->margin();
    key.xLines = grid->tickX()->lineCount();
    key.grid = grid->isVisible();
    return key;
}

// Gives the pixmap with all layers below the data, making it anew when the key differs, or null
// when the caller must paint those layers itself. The pointer is to a member, so it is not the
// caller's to delete, and a later call may redraw what it shows.
const QPixmap* ChartXYRender::background()
{
    const BackgroundKey key = backgroundKey();
    // A see-through background shows what lies below: not kept.
    if (key.color.alpha() != 255 || key.size.isEmpty())
        return nullptr;
    if (!m_background.isNull() && key == m_backgroundKey)
        return &m_background;
    m_backgroundKey = key;
    // The pixmap is sized in device pixels, while the painter works in the viewport's own units
    // once the ratio is set. A viewport of 300 x 100 at ratio 2 gives 600 x 200 pixels. The ratio
    // has to be set before the painter is opened, so that the paint methods can use the same
    // coordinates as on the viewport.
    m_background = QPixmap(key.size * key.ratio);
    m_background.setDevicePixelRatio(key.ratio);
    QPainter painter(&m_background);
    // A new pixmap has undefined content. The fill comes first and is opaque, as checked above, so
    // none of that shows through.
    paintBorder(painter);
    QRect r = gridRect();
    if (!r.isNull()) {
        if (m_setting->grid()->isVisible())
            paintGridLine(painter, r);
        paintPicture(painter, r);
    }
    return &m_background;
}

void ChartXYRender::paintCached(QPainter& painter, const Shape* shown, const QRect& exposed)
{
    const QPixmap* picture = background();
    if (!picture) {
        // Without a kept background the whole chart is drawn step by step, data included. This
        // path uses neither the known shape nor the exposed area, so the points are read from the
        // model.
        paintBorder(painter);
        paintGrid(painter);
        return;
    }
    painter.drawPixmap(0, 0, *picture);
    QRect r = gridRect();
    if (r.isNull())
        return;
    const int m = m_setting->grid()->margin();
    QRect plot = r.adjusted(m, m, -m, -m);
    const QAbstractItemModel* model = m_chart->model();
    if (!model)
        return;
    const int columns = model->columnCount();
    // The view took the shape when the data last changed: its points are
    // what this paint would read from the model once more.
    const bool known = shown && shown->valid && shown->size == m_viewport->size() && shown->plot == plot &&
                       shown->series.size() == columns - 1;
    for (int c = 1; c < columns; ++c)
        paintDataColumn(painter, plot, c, known ? &shown->series.at(c - 1) : nullptr, exposed);
}

// Records what a paint at this moment would show. Without room for a plot, or without a model, the
// result is still valid but has no series, which sets it apart from a default Shape, which
// changedArea() answers with a full repaint.
ChartXYRender::Shape ChartXYRender::shape()
{
    Shape s;
    s.valid = true;
    s.size = m_viewport->size();
    const QRect r = gridRect();
    if (r.isNull())
        return s;
    const int m = m_setting->grid()->margin();
    s.plot = r.adjusted(m, m, -m, -m);
    const ChartXYLimit& limits = m_setting->scale()->secondLimit();
    s.limits[0] = chartValueToNumber(limits.x().min());
    s.limits[1] = chartValueToNumber(limits.x().max());
    s.limits[2] = chartValueToNumber(limits.y().min());
    s.limits[3] = chartValueToNumber(limits.y().max());
    const QAbstractItemModel* model = m_chart->model();
    if (!model)
        return s;
    const int columns = model->columnCount();
    for (int c = 1; c < columns; ++c) {
        Shape::Series series;
        series.color = model->data(model->index(0, c), Qt::DecorationRole);
        series.points = columnPoints(s.plot, c, &series.nonZero, &series.closed, &series.rows);
        series.rowCount = model->rowCount();
        s.series.append(series);
    }
    return s;
}

// Compares the shapes series by series and row by row and returns one rectangle in viewport
// coordinates, empty when nothing moved. Differences that can move or recolour everything, such as
// limits, row count, colour or the appearance of the filled area, end the search early with the
// whole viewport.
QRect ChartXYRender::changedArea(const Shape& a, const Shape& b)
{
    const QRect all(QPoint(0, 0), b.size);
    if (!a.valid || !b.valid || a.size != b.size || a.plot != b.plot || a.series.size() != b.series.size())
        return all;
    for (int i = 0; i < 4; ++i)
        if (a.limits[i] != b.limits[i])
            return all;
    // The plots are equal at this point, so neither shape has one: just the background is on
    // screen, and it is the same in both.
    if (b.plot.isNull())
        return QRect();
    // A point reaches its neighbours through the line's round joins and
    // the area below it (drawn down to the bottom); the pen is 2 wide and
    // antialiased, so a few pixels more on each side.
    const int pad = 4;
    // One rectangle around everything that moved: a region of many cost
    // more to build and to mark than the few pixels it spares.
    QRect changed;
    for (int c = 0; c < b.series.size(); ++c) {
        const Shape::Series& sa = a.series.at(c);
        const Shape::Series& sb = b.series.at(c);
        if (sa.rowCount != sb.rowCount || sa.color != sb.color || sa.nonZero != sb.nonZero ||
            sa.closed != sb.closed)
            return all;
        // Per row, its point in each shape (-1: not plotted there, as a row
        // whose cell has another type).
        const int rows = sb.rowCount;
        // Point numbers and row numbers drift apart once a row is not plotted. If rows 0, 2 and 3
        // are plotted, the map holds 0, -1, 1, 2.
        QVector<int> pa(rows, -1), pb(rows, -1);
        for (int i = 0; i < sa.rows.size(); ++i)
            if (sa.rows.at(i) >= 0 && sa.rows.at(i) < rows)
                pa[sa.rows.at(i)] = i;
        for (int i = 0; i < sb.rows.size(); ++i)
            if (sb.rows.at(i) >= 0 && sb.rows.at(i) < rows)
                pb[sb.rows.at(i)] = i;
        for (int r = 0; r < rows; ++r) {
            const int ia = pa.at(r), ib = pb.at(r);
            if (ia < 0 && ib < 0)
                continue;
            // The coordinates are compared exactly, since QPointF's own == is a fuzzy comparison
            // in Qt 5 and could pass over a very small move.
            if (ia >= 0 && ib >= 0 && sa.points.at(ia).x() == sb.points.at(ib).x() &&
                sa.points.at(ia).y() == sb.points.at(ib).y())
                continue;
            // The segments touching this row's point in either shape run
            // from the plotted point before it to the one after it; the
            // first and last close the area along the edges.
            qreal left = b.plot.right(), right = b.plot.left(), top = b.plot.bottom();
            if (ia >= 0)
                top = qMin(top, sa.points.at(ia).y());
            if (ib >= 0)
                top = qMin(top, sb.points.at(ib).y());
            // Both shapes are searched because a row may be plotted in one and not in the other,
            // which gives its neighbours new segments. Example: points at x 20, 30 and 40, the
            // outer two at y 60, the middle one moving from y 50 to 40. Left becomes 20, right 40
            // and top 40, so the padded rectangle begins at (16, 36) and ends at x 44, just below
            // the plot.
            for (int side = 0; side < 2; ++side) {
                const Shape::Series& shape = side == 0 ? sa : sb;
                const QVector<int>& map = side == 0 ? pa : pb;
                int k = r - 1;
                while (k >= 0 && map.at(k) < 0)
                    --k;
                if (k >= 0) {
                    const QPointF& p = shape.points.at(map.at(k));
                    left = qMin(left, p.x());
                    top = qMin(top, p.y());
                } else {
                    left = b.plot.left();
                }
                k = r + 1;
                while (k < rows && map.at(k) < 0)
                    ++k;
                if (k < rows) {
                    const QPointF& p = shape.points.at(map.at(k));
                    right = qMax(right, p.x());
                    top = qMin(top, p.y());
                } else {
                    right = b.plot.right();
                }
            }
            changed |= QRect(QPoint(int(std::floor(left)) - pad, int(std::floor(top)) - pad),
                             QPoint(int(std::ceil(right)) + pad, b.plot.bottom() + pad));
        }
    }
    // The padding may reach past the viewport, so it is cut off here. With nothing moved, the
    // empty rectangle stays empty.
    return changed & all;
}

void ChartXYRender::paintGridLine(QPainter& painter, QRect& rect)
{
    painter.save();
    paintGridLineX(painter, rect);
    painter.restore();
}

void ChartXYRender::paintGridLineX(QPainter& painter, QRect& rect)
{
    ChartXYGrid* grid = m_setting->grid();
    painter.setPen(gridPen(grid->lineColor(), 1.0, Qt::DotLine));
    const int n = int(grid->tickX()->lineCount());
    const qreal m = grid->margin();
    for (int i = 0; i < n; ++i) {
        // The first and last lines lie a margin inside the rectangle, the others evenly between.
        // From 10 to 289 with margin 5 and 5 lines, the step is 269 / 4 = 67.25: x is 15, 82.25
        // and so on to 284. The tick needs at least 2 lines, because n - 1 is the divisor.
        const qreal x = rect.left() + m + i * (rect.right() - rect.left() - 2 * m) / (n - 1);
        painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
    }
}

void ChartXYRender::paintGridLineY(QPainter& painter, QRect& rect)
{
    ChartXYGrid* grid = m_setting->grid();
    painter.setPen(gridPen(grid->lineColor(), 1.0, Qt::DotLine));
    const int n = int(grid->tickY()->lineCount());
    const qreal m = grid->margin();
    for (int i = 0; i < n; ++i) {
        // Counted from the bottom up: i = 0 is the lowest line, like the smallest value on the
        // axis.
        const qreal y = (rect.bottom() - m) - i * (rect.bottom() - rect.top() - 2 * m) / (n - 1);
        painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
    }
}

void ChartXYRender::paintAxis(QPainter& painter, QRect& rect)
{
    painter.save();
    paintAxisY(painter, rect);
    painter.restore();
}

void ChartXYRender::paintAxisX(QPainter& painter, QRect& rect)
{
    ChartXYGrid* grid = m_setting->grid();
    const QColor color = grid->lineColor();
    const int n = int(grid->tickX()->lineCount());
    const int k = int(grid->tickX()->markCount());
    const qreal m = grid->margin();
    const qreal y2 = rect.bottom();
    painter.setPen(gridPen(color, 2.0, Qt::SolidLine));
    painter.drawLine(QPointF(rect.left(), y2), QPointF(rect.right(), y2));
    const qreal span = rect.right() + 1 - rect.left() - 2 * m;
    for (int i = 0; i < n; ++i) {
        const qreal xi = rect.left() + m + i * span / (n - 1);
        if (i < n - 1) {
            painter.setPen(gridPen(color, 1.0, Qt::SolidLine));
            for (int j = 0; j < k; ++j) {
                // The small marks include both ends of the interval, hence k - 1: with 100 pixels
                // between large ticks and 5 marks they stand 25 apart. The mark at j = 0 falls on
                // the large tick, which is drawn afterwards and covers it.
                const qreal xij = xi + j * (span / (n - 1)) / (k - 1);
                painter.drawLine(QPointF(xij, y2), QPointF(xij, y2 + 6));
            }
        }
        painter.setPen(gridPen(color, 2.0, Qt::SolidLine));
        painter.drawLine(QPointF(xi, y2), QPointF(xi, y2 + 8));
    }
    paintAxisXTickvalue(painter, rect);
}

void ChartXYRender::paintAxisXTickvalue(QPainter& painter, QRect& rect)
{
    ChartXYGrid* grid = m_setting->grid();
    const ChartXYGridTick tick = *grid->tickX();
    const int n = int(tick.lineCount());
    const qreal m = grid->margin();
    const qreal span = rect.right() + 1 - rect.left() - 2 * m;
    // A label box reaches a third of the tick distance to either side, so neighbouring boxes
    // cannot touch: at 90 pixels between ticks the boxes are 60 wide with 30 between them.
    const qreal third = span / (n - 1) / 3;
    const int fontPx = painter.fontInfo().pixelSize();
    const ChartXYLimitAxis axis = m_setting->scale()->secondLimit().x();
    for (int i = 0; i < n; ++i) {
        const QString text = QStringLiteral("%1").arg(tickValueToString(tickValue(axis, tick, uint(i))), 0,
                                                      QLatin1Char(' '));
        const QRectF box(rect.left() + m + i * span / (n - 1) - third, rect.bottom() + 12, int(2 * third),
                         fontPx);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, text);
    }
}

void ChartXYRender::paintAxisY(QPainter& painter, QRect& rect)
{
    ChartXYGrid* grid = m_setting->grid();
    const QColor color = grid->lineColor();
    const int n = int(grid->tickY()->lineCount());
    const int k = int(grid->tickY()->markCount());
    const qreal m = grid->margin();
    const qreal x1 = rect.left();
    painter.setPen(gridPen(color, 2.0, Qt::SolidLine));
    painter.drawLine(QPointF(x1, rect.bottom()), QPointF(x1, rect.top()));
    const qreal span = rect.bottom() - rect.top() + 1 - 2 * m;
    for (int i = 0; i < n; ++i) {
        // Like the X axis turned on its side: ticks run upwards from the bottom margin, with the
        // small marks of an interval above its lower tick. They point right, into the grid area,
        // rather than away from it.
        const qreal yi = (rect.bottom() - m) - i * span / (n - 1);
        if (i < n - 1) {
            painter.setPen(gridPen(color, 1.0, Qt::SolidLine));
            for (int j = 0; j < k; ++j) {
                const qreal yij = yi - j * (span / (n - 1)) / (k - 1);
                painter.drawLine(QPointF(x1, yij), QPointF(x1 + 2, yij));
            }
        }
        painter.setPen(gridPen(color, 2.0, Qt::SolidLine));
        painter.drawLine(QPointF(x1, yi), QPointF(x1 + 4, yi));
    }
    paintAxisYTickvalue(painter, rect);
}

void ChartXYRender::paintAxisYTickvalue(QPainter& painter, QRect& rect)
{
    const ChartXYGridTick tick = *m_setting->grid()->tickY();
    const int n = int(tick.lineCount());
    const int left = m_setting->border()->left();
    const int fontPx = painter.fontInfo().pixelSize();
    const ChartXYLimitAxis axis = m_setting->scale()->secondLimit().y();
    for (int i = 0; i < n; ++i) {
        const QString text = QStringLiteral("%1").arg(tickValueToString(tickValue(axis, tick, uint(i))), 0,
                                                      QLatin1Char(' '));
        // Multiplying before dividing keeps integer rounding from adding up from tick to tick. The
        // last term is half the font height rounded down, 6 for a font of 13 pixels, which centres
        // the text box on its height.
        const int top =
                rect.bottom() - i * (rect.bottom() + 1 - rect.top()) / (n - 1) - (10 * fontPx + 5) / 20;
        painter.drawText(QRect(rect.left() + left + 16, top, left + 18, fontPx),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }
}

void ChartXYRender::paintData(QPainter& painter, QRect& rect)
{
    const QAbstractItemModel* model = m_chart->model();
    if (!model)
        return;
    const int columns = model->columnCount();
    for (int c = 1; c < columns; ++c)
        paintDataColumn(painter, rect, c);
}

// Strokes one series and then fills the area under it, either from a known shape or from points
// read now. The painter's state is saved and restored around it, so the pen, clip and opacity of
// one column do not reach the next.
void ChartXYRender::paintDataColumn(QPainter& painter, QRect& rect, int column, const Shape::Series* known,
                                    const QRect& exposed)
{
    const QAbstractItemModel* model = m_chart->model();
    if (!model)
        return;
    const QVariant color = known ? known->color : model->data(model->index(0, column), Qt::DecorationRole);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Values beyond the limits are mapped outside the plot, and the pen is wider than the line's
    // path; the clip keeps both off the margin and border. ReplaceClip drops a clip set on this
    // painter earlier.
    painter.setClipRect(rect, Qt::ReplaceClip);
    if (color.type() == QVariant::Color)
        painter.setPen(QPen(QBrush(color.value<QColor>(), Qt::SolidPattern), 2.0, Qt::SolidLine, Qt::RoundCap,
                            Qt::RoundJoin));

    bool nonZero = known && known->nonZero;
    bool lastRowPlotted = known && known->closed;
    QPolygonF outline = known ? known->points : columnPoints(rect, column, &nonZero, &lastRowPlotted);
    const bool started = !outline.isEmpty();
    const QPointF first = started ? outline.first() : QPointF();
    // A repaint of a few columns (the run-down after a download) strokes
    // and fills only the points near them: the stroker and the rasteriser
    // otherwise walk the whole line for a strip of it. The cut ends lie
    // further out than the pen and its smoothing reach, so the exposed
    // pixels are those of the whole line.
    int from = 0, to = int(outline.size()) - 1;
    // The cut searches from both ends by x, which works only if x never goes backwards along the
    // line. Otherwise the whole line is drawn.
    bool ordered = true;
    for (int i = 1; i < outline.size() && ordered; ++i)
        ordered = outline.at(i - 1).x() <= outline.at(i).x();
    if (!exposed.isNull() && ordered && outline.size() > 2) {
        const qreal reach = 6;
        // The point kept on each side is the nearest one beyond the reach. With points every 10
        // pixels and 200 to 210 exposed, the limits are 194 and 217, so the points from 190 to 220
        // remain. At least two points are left.
        while (from + 1 < to && outline.at(from + 1).x() <= exposed.left() - reach)
            ++from;
        while (to - 1 > from && outline.at(to - 1).x() >= exposed.right() + 1 + reach)
            --to;
    }
    const bool cut = from > 0 || to < outline.size() - 1;
    const QPolygonF drawn = cut ? outline.mid(from, to - from + 1) : outline;
    // One stroke for the whole line: a stroke per segment cost most of a
    // repaint, and the chart repaints every second while the speed moves.
    // The inner points of a flat stretch (the zeros after a download) add
    // nothing to it, but each of them made the rasteriser walk the same
    // rows again: they are left out.
    if (outline.size() == 1)
        painter.drawLine(first, first);
    else if (!outline.isEmpty())
        painter.drawPolyline(withoutFlatInnerPoints(drawn));

    // The area is closed down to the bottom edge only when the model's last row was plotted; a
    // series of nothing but zeros gets no area at all.
    const bool closedBelow = started && lastRowPlotted && nonZero;
    // Open at the right: the polygon closes from the last point to the first.
    const bool openRight = started && !lastRowPlotted && outline.size() > 3 && nonZero;
    if (closedBelow || openRight) {
        const int w = rect.right() + 1 - rect.left();
        const int h = rect.bottom() + 1 - rect.top();
        // The gradient is laid out from the plot's size, not from the points drawn, so a partial
        // repaint gives the same colours as a full one. It runs upwards from y = h; from half that
        // height on, the second colour stays constant.
        QLinearGradient gradient(w / 2, h, w / 2, 0);
        gradient.setColorAt(0, QColor(201, 216, 255));
        gradient.setColorAt(0.5, QColor(128, 194, 255));
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        // Set after the line was stroked, so it affects the filled area alone.
        painter.setOpacity(0.8);
        if (closedBelow)
            painter.drawPath(areaBelow(drawn, rect, from == 0, to == outline.size() - 1));
        else
            painter.drawPolygon(outline, Qt::OddEvenFill);
    }
    painter.restore();
}

QPolygonF ChartXYRender::withoutFlatInnerPoints(const QPolygonF& line)
{
    QPolygonF kept;
    kept.reserve(line.size());
    for (int i = 0; i < line.size(); ++i) {
        // The neighbours are those of the full line, not the points kept so far, so both ends of a
        // flat stretch survive: heights 5, 0, 0, 0, 0, 7 become 5, 0, 0, 7.
        if (i > 0 && i + 1 < line.size() && line.at(i - 1).y() == line.at(i).y() &&
            line.at(i + 1).y() == line.at(i).y())
            continue;
        kept.append(line.at(i));
    }
    return kept;
}

QPainterPath ChartXYRender::areaBelow(const QPolygonF& line, const QRect& rect, bool leftCorner,
                                      bool rightCorner)
{
    // The area between the line and the bottom edge, from the bottom left
    // corner to the bottom right one. Where the line lies on the bottom
    // edge the area is empty: it is cut there into parts, so the rasteriser
    // does not run along the whole bottom edge twice for nothing.
    const qreal bottom = rect.bottom();
    QPainterPath area;
    area.setFillRule(Qt::OddEvenFill);
    const int n = line.size();
    int a = 0;
    while (a < n) {
        int b = a;
        // A part ends where two points in a row lie on the bottom edge. With the bottom at 100 and
        // heights 100, 60, 100, 100, 100, 80, the parts are points 0 to 2, point 3 alone and
        // points 4 to 5.
        while (b + 1 < n && !(line.at(b).y() == bottom && line.at(b + 1).y() == bottom))
            ++b;
        // A lone point in the middle of a bottom stretch encloses nothing and is dropped. The
        // first and last points are let through because they carry the corners: a line of one
        // point becomes a triangle on the bottom edge.
        if (b > a || a == 0 || a == n - 1) {
            QPolygonF part;
            if (a == 0)
                part << QPointF(leftCorner ? qreal(rect.left()) : line.at(0).x(), bottom);
            for (int i = a; i <= b; ++i)
                part << line.at(i);
            if (b == n - 1)
                part << QPointF(rightCorner ? qreal(rect.right()) : line.at(n - 1).x(), bottom);
            part << part.first();
            area.addPolygon(part);
            area.closeSubpath();
        }
        a = b + 1;
    }
    return area;
}

// Reads a column top to bottom and maps each usable row to a pixel position. A row that is left
// out makes no gap, as the line joins the points on either side of it. The two flags are reset
// first, so they are defined even without a model or rows; rowsOut is appended to and should come
// in empty.
QPolygonF ChartXYRender::columnPoints(const QRect& area, int column, bool* nonZero, bool* lastRowPlotted,
                                      QVector<int>* rowsOut)
{
    const QAbstractItemModel* model = m_chart->model();
    QPolygonF outline;
    *nonZero = false;
    *lastRowPlotted = false;
    if (!model)
        return outline;
    // dataGridPosition() takes its rectangle by non-const reference, so it is given a copy of the
    // const area.
    QRect rect = area;
    const ChartXYLimit& limits = m_setting->scale()->secondLimit();
    const QVariant::Type xType = limits.x().type();
    const QVariant::Type yType = limits.y().type();
    const int rows = model->rowCount();
    for (int r = 0; r < rows; ++r) {
        const QVariant x = model->data(model->index(r, 0), Qt::DisplayRole);
        const QVariant y = model->data(model->index(r, column), Qt::DisplayRole);
        if (x.type() != xType || y.type() != yType)
            continue;
        *lastRowPlotted = r == rows - 1;
        if (y.toULongLong() != 0)
            *nonZero = true;
        outline.append(dataGridPosition(rect, x, y));
        if (rowsOut)
            rowsOut->append(r);
    }
    return outline;
}

// Gives the value at a tick by linear interpolation between the limits: with 5 lines from 0 to
// 100, tick 1 is 0 * 3 / 4 + 100 * 1 / 4 = 25. The end ticks return the limits themselves, free of
// rounding. The result is an empty QVariant when the axis has no type or its limits are not
// numbers.
QVariant ChartXYRender::tickValue(ChartXYLimitAxis limit_axis, ChartXYGridTick grid_tick, uint tick)
{
    const QVariant::Type type = limit_axis.type();
    if (type == QVariant::Invalid)
        return QVariant();
    const uint last = grid_tick.lineCount() - 1;
    if (tick == 0)
        return limit_axis.min();
    if (tick == last)
        return limit_axis.max();
    const double N = last;
    const double t = tick;
    switch (type) {
    case QVariant::Time: {
        const double lo = chartValueToNumber(limit_axis.min());
        const double hi = chartValueToNumber(limit_axis.max());
        // Handled as milliseconds of a day and split into the parts of a QTime: 5430000 gives 1 h,
        // 30 min, 30 s and 0 ms. The remainder by 86400000 keeps the hour below 24.
        const quint64 v = quint64(lo * (N - t) / N + hi * t / N);
        return QTime(int((v % 86400000) / 3600000), int((v % 3600000) / 60000), int((v % 60000) / 1000),
                     int(v % 1000));
    }
    case QVariant::DateTime:
    case QVariant::Date: {
        const double lo = double(quint64(limit_axis.min().toDateTime().toMSecsSinceEpoch()));
        const double hi = double(quint64(limit_axis.max().toDateTime().toMSecsSinceEpoch()));
        QDateTime at;
        at.setMSecsSinceEpoch(qint64(quint64(lo * (N - t) / N + hi * t / N)));
        // Dates are interpolated as points in time too, and the time of day is dropped at the end;
        // several ticks in a short range can therefore show the same date.
        if (type == QVariant::Date)
            return at.date();
        return at;
    }
    default:
        break;
    }
    bool okLo = false;
    bool okHi = false;
    const double lo = limit_axis.min().toDouble(&okLo);
    const double hi = limit_axis.max().toDouble(&okHi);
    if (!okLo || !okHi)
        return QVariant();
    return QVariant(lo * (N - t) / N + hi * t / N);
}

// Formats by the type that tickValue() kept. An empty value, or one that does not convert to a
// number, becomes an empty label.
QString ChartXYRender::tickValueToString(QVariant tick_value)
{
    switch (tick_value.type()) {
    case QVariant::Time:
        return tick_value.toTime().toString(QStringLiteral("hh:mm:ss"));
    case QVariant::DateTime:
        return tick_value.toDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    case QVariant::Date:
        return tick_value.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    default:
        break;
    }
    bool ok = false;
    const double v = tick_value.toDouble(&ok);
    if (!ok)
        return QString();
    return QStringLiteral("%1").arg(v, 0, 'g', -1);
}

QPointF ChartXYRender::dataGridPosition(QRect& rect, QVariant x, QVariant y)
{
    const ChartXYLimit& limits = m_setting->scale()->secondLimit();
    const double nx = chartValueToNumber(x);
    const double ny = chartValueToNumber(y);
    const qreal px = mapLinear(nx, chartValueToNumber(limits.x().min()), chartValueToNumber(limits.x().max()),
                               rect.left(), rect.right());
    // Bottom is passed before top because y grows downwards on screen. With limits 0 to 100 and a
    // plot from 15 to 114, the value 25 lies at 114 - 99 / 4 = 89.25.
    const qreal py = mapLinear(ny, chartValueToNumber(limits.y().min()), chartValueToNumber(limits.y().max()),
                               rect.bottom(), rect.top());
    return QPointF(px, py);
}
