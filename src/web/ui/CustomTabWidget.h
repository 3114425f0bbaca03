#pragma once

#include <QTabWidget>

// The tab widget that holds the search result pages.
class CustomTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit CustomTabWidget(QWidget* parent = nullptr);
    ~CustomTabWidget() override;
};
