#pragma once

#include <QAbstractItemView>

// The speed chart of the servers page. An item view so the window can hand
// it the speed model; it draws nothing yet.
class ChartXY : public QAbstractItemView
{
    Q_OBJECT
public:
    explicit ChartXY(QWidget* parent = nullptr);
    ~ChartXY() override;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
};
