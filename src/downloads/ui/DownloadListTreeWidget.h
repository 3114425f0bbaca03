#pragma once

#include <QTreeWidget>

class QMenu;

// The download list: one top-level row per NZB, one child row per posted
// file. Delete and F2 become signals, a right click leaves the selection
// alone, and the header offers the columns dialog.
class DownloadListTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit DownloadListTreeWidget(QWidget* parent = nullptr);

signals:
    void signalItemPositionChanged();
    void signalItemDelete();
    void signalItemRename();
    void signalHideShowColumns();
    void signalItemCollapsed(QTreeWidgetItem* item);
    void signalItemExpanded(QTreeWidgetItem* item);

public slots:
    void slotHeaderContextMenu(QPoint pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Runs the header menu modally at a screen point; tests answer it.
    virtual QAction* execHeaderMenu(QMenu* menu, const QPoint& globalPos);
};
