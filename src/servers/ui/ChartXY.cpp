#include "servers/ui/ChartXY.h"

// A chart has no items to point at, scroll to or select.

ChartXY::ChartXY(QWidget* parent) : QAbstractItemView(parent) {}

ChartXY::~ChartXY() = default;

QRect ChartXY::visualRect(const QModelIndex&) const
{
    return QRect();
}

void ChartXY::scrollTo(const QModelIndex&, ScrollHint) {}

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

void ChartXY::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}

QRegion ChartXY::visualRegionForSelection(const QItemSelection&) const
{
    return QRegion();
}
