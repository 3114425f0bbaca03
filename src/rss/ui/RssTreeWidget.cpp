/*
 * Turns the Delete key and accepted drops into signals and keeps right clicks from the tree;
 * acting on them is left to whoever connects.
 */
#include "rss/ui/RssTreeWidget.h"

#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

RssTreeWidget::RssTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

RssTreeWidget::~RssTreeWidget() = default;

void RssTreeWidget::mousePressEvent(QMouseEvent* event)
{
    // A right click neither selects nor moves the current row.
    if (event->button() == Qt::RightButton)
        return;
    QTreeWidget::mousePressEvent(event);
}

void RssTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        emit signalItemDelete();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void RssTreeWidget::dropEvent(QDropEvent* event)
{
    // The base class handles the drop first, so slots see the tree after it.
    QTreeWidget::dropEvent(event);
    if (event->isAccepted())
        emit signalItemPositionChanged();
}
