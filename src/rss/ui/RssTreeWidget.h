#pragma once

#include <QTreeWidget>

// The tree of RSS folders and feeds.
class RssTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit RssTreeWidget(QWidget* parent = nullptr);
    ~RssTreeWidget() override;
};
