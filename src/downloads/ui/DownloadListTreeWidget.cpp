/*
 * Adapts a tree widget's input to the download list: the event handlers swallow, pass on or
 * correct what the base class does, and signals tell the owner what was asked for. Nothing is
 * deleted, renamed or saved here.
 */
#include "downloads/ui/DownloadListTreeWidget.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <memory>

DownloadListTreeWidget::DownloadListTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    // Without this policy the header does not emit customContextMenuRequested.
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this,
            &DownloadListTreeWidget::slotHeaderContextMenu);
    connect(this, &QTreeWidget::itemCollapsed, this, &DownloadListTreeWidget::signalItemCollapsed);
    connect(this, &QTreeWidget::itemExpanded, this, &DownloadListTreeWidget::signalItemExpanded);
}

void DownloadListTreeWidget::slotHeaderContextMenu(QPoint pos)
{
    std::unique_ptr<QMenu> menu(new QMenu());
    menu->addAction(QIcon(QStringLiteral(":/images/showhide.png")), tr("Show / Hide columns ..."));
    // exec returns null when the menu is dismissed, and then nothing is emitted.
    if (execHeaderMenu(menu.get(), mapToGlobal(pos)))
        emit signalHideShowColumns();
}

QAction* DownloadListTreeWidget::execHeaderMenu(QMenu* menu, const QPoint& globalPos)
{
    return menu->exec(globalPos);
}

void DownloadListTreeWidget::mousePressEvent(QMouseEvent* event)
{
    // The context menu follows its own request; a right press must not
    // change the selection the menu's commands act on.
    if (event->button() == Qt::RightButton)
        return;
    const QModelIndex index = indexAt(event->pos());
    // Has to be read before the base class handles the press, which may change the selection.
    const bool wasSelected = index.isValid() && selectionModel()->isSelected(index);
    QTreeWidget::mousePressEvent(event);
    // Selects the cell again if the press took it out, so pressing a selected cell never deselects
    // it.
    if (wasSelected)
        selectionModel()->select(index, QItemSelectionModel::Select);
}

void DownloadListTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        emit signalItemDelete();
        return;
    }
    if (event->key() == Qt::Key_F2) {
        emit signalItemRename();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DownloadListTreeWidget::dropEvent(QDropEvent* event)
{
    QTreeWidget::dropEvent(event);
    // The base class moves the rows and settles acceptance, so a refused drop announces no new
    // order.
    if (event->isAccepted())
        emit signalItemPositionChanged();
}
