/*
 * Turns a middle button release into tabCloseRequested, mapping its position into the tab bar's
 * coordinates first; other buttons keep QTabWidget's behaviour.
 */
#include "web/ui/CustomTabWidget.h"

#include <QMouseEvent>
#include <QTabBar>

CustomTabWidget::CustomTabWidget(QWidget* parent) : QTabWidget(parent) {}

CustomTabWidget::~CustomTabWidget() = default;

void CustomTabWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::MiddleButton) {
        QTabWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint inBar = tabBar()->mapFrom(this, event->pos());
    emit tabCloseRequested(tabBar()->tabAt(inBar));
}
