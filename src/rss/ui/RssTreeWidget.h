#pragma once

#include <QTreeWidget>

// The tree of RSS folders and feeds, headed by the Favourites row.
class RssTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit RssTreeWidget(QWidget* parent = nullptr);
    ~RssTreeWidget() override;

signals:
    void signalItemPositionChanged();
    void signalItemDelete();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
