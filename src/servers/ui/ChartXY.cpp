#include "servers/ui/ChartXY.h"

#include <QPaintEvent>
#include <QPainter>

#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"
#include "servers/ui/ChartXYRender.h"

ChartXY::ChartXY(QWidget* parent)
    : QAbstractItemView(parent), m_setting(new ChartXYSetting(this)),
      m_render(new ChartXYRender(this, m_setting))
{
    // The border fills the whole viewport: its background is not painted first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

ChartXY::~ChartXY() = default;

void ChartXY::setModel(QAbstractItemModel* newModel)
{
    if (newModel == model())
        return;
    for (const QMetaObject::Connection& c : m_modelConnections)
        disconnect(c);
    m_modelConnections.clear();
    QAbstractItemView::setModel(newModel);
    // Removed rows and moved layouts change the limits as much as new data.
    if (newModel) {
        m_modelConnections
                << connect(newModel, &QAbstractItemModel::rowsRemoved, this, &ChartXY::updateChart)
                << connect(newModel, &QAbstractItemModel::columnsInserted, this, &ChartXY::updateChart)
                << connect(newModel, &QAbstractItemModel::columnsRemoved, this, &ChartXY::updateChart)
                << connect(newModel, &QAbstractItemModel::layoutChanged, this, &ChartXY::updateChart);
    }
    updateChart();
}

void ChartXY::updateChart()
{
    ChartXYGrid* grid = m_setting->grid();
    m_setting->scale()->computeLimits(model(), grid->tickX()->lineCount() - 1,
                                      grid->tickY()->lineCount() - 1);
    if (!isVisible()) {
        // Painted whole when shown.
        m_shown = ChartXYRender::Shape();
        return;
    }
    // During the run-down after a download only a few points move each
    // second; the rest of the chart stays as it is.
    ChartXYRender::Shape now = m_render->shape();
    const QRect changed = ChartXYRender::changedArea(m_shown, now);
    m_shown = std::move(now);
    if (!changed.isEmpty())
        viewport()->update(changed);
}

void ChartXY::mousePressEvent(QMouseEvent*) {}

void ChartXY::mouseReleaseEvent(QMouseEvent*)
{
    setCursor(Qt::ArrowCursor);
}

void ChartXY::paintEvent(QPaintEvent* event)
{
    // Shown, resized or changed while hidden: this paint (of the whole
    // viewport) shows the data as they are now.
    if (!m_shown.valid)
        m_shown = m_render->shape();
    QPainter painter(viewport());
    m_render->paintCached(painter, &m_shown, event->rect());
}

void ChartXY::showEvent(QShowEvent* event)
{
    QAbstractItemView::showEvent(event);
    m_shown = ChartXYRender::Shape();
}

void ChartXY::resizeEvent(QResizeEvent*)
{
    updateGeometries();
    // Resized, the whole viewport is painted again.
    m_shown = ChartXYRender::Shape();
}

void ChartXY::scrollContentsBy(int, int) {}

void ChartXY::dataChanged(const QModelIndex&, const QModelIndex&, const QVector<int>&)
{
    // The base class would repaint the whole viewport for any range; a
    // chart has no editors to refresh.
    updateChart();
}

void ChartXY::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    updateChart();
}

void ChartXY::reset()
{
    QAbstractItemView::reset();
    updateChart();
}

// A chart has no items to point at, scroll to or select.

QRect ChartXY::visualRect(const QModelIndex&) const
{
    return QRect();
}

void ChartXY::scrollTo(const QModelIndex&, ScrollHint)
{
    update();
}

QModelIndex ChartXY::indexAt(const QPoint&) const
{
    return QModelIndex();
}

QModelIndex ChartXY::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return QModelIndex();
}

int ChartXY::horizontalOffset() const
{
    return 0;
}

int ChartXY::verticalOffset() const
{
    return 0;
}

bool ChartXY::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void ChartXY::setSelection(const QRect&, QItemSelectionModel::SelectionFlags)
{
    update();
}

QRegion ChartXY::visualRegionForSelection(const QItemSelection&) const
{
    return QRegion();
}
