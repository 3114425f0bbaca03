#pragma once

#include <QAbstractItemView>

#include "servers/ui/ChartXYRender.h"

class ChartXYRender;
class ChartXYSetting;

// The speed chart of the servers page: draws a table model (column 0 the X
// values, every further column one Y series) as lines over a filled area.
// Display only: nothing is selected, scrolled or made current. Every change
// of the model recomputes the limits; only what moved is painted again, and
// a change that moved nothing (or one while the chart is hidden) paints
// nothing.
class ChartXY : public QAbstractItemView
{
    Q_OBJECT

public:
    explicit ChartXY(QWidget* parent = nullptr);
    ~ChartXY() override;

    ChartXYSetting* setting() const { return m_setting; }

    void setModel(QAbstractItemModel* model) override;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

public slots:
    void updateChart();
    void reset() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QVector<int>& roles = QVector<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    ChartXYSetting* m_setting;
    ChartXYRender* m_render;
    QList<QMetaObject::Connection> m_modelConnections;
    // What the last paint asked for showed; invalid: paint it all.
    ChartXYRender::Shape m_shown;
};
