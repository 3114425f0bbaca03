#pragma once

#include <QTabWidget>

class QMouseEvent;

// The tab widget that holds the search result pages: a middle click on a
// tab asks to close it.
class CustomTabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit CustomTabWidget(QWidget* parent = nullptr);
    ~CustomTabWidget() override;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
