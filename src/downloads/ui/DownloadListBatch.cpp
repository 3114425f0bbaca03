#include "downloads/ui/DownloadListBatch.h"

#include <QAbstractItemModel>
#include <QRegion>
#include <QTreeWidget>

namespace {

QAbstractItemModel* modelOf(QTreeWidget* list)
{
    return list ? list->model() : nullptr;
}

}  // namespace

DownloadListBatch::DownloadListBatch(QTreeWidget* l) : list(l), quiet(modelOf(l)) {}

DownloadListBatch::~DownloadListBatch()
{
    quiet.unblock();
    if (!list || rows.isEmpty() || !list->isVisible())
        return;
    // Walk the rows on screen only: a few dozen, whatever the list holds.
    QWidget* viewport = list->viewport();
    const int bottom = viewport->height();
    QRegion dirty;
    for (QTreeWidgetItem* row = list->itemAt(0, 0); row; row = list->itemBelow(row)) {
        const QRect rect = list->visualItemRect(row);
        if (rect.top() >= bottom)
            break;
        if (rows.contains(row))
            dirty += QRect(0, rect.top(), viewport->width(), rect.height());
    }
    if (!dirty.isEmpty())
        viewport->update(dirty);
}

void DownloadListBatch::changed(QTreeWidgetItem* row)
{
    if (row)
        rows.insert(row);
}
