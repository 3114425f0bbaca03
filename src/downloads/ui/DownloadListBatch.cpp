/*
 * Collects which cells of a list's rows changed while the model's signals are blocked, then
 * repaints just those on screen when the batch is destroyed. Each row has a 64-bit mask of
 * columns, filled by changed() and read once by the destructor.
 */
#include "downloads/ui/DownloadListBatch.h"

#include <QAbstractItemModel>
#include <QHeaderView>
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
    // Done ahead of the early returns and the painting, so the model speaks again in either case.
    quiet.unblock();
    if (!list || rows.isEmpty() || !list->isVisible())
        return;
    // Walk the rows on screen only: a few dozen, whatever the list holds.
    QWidget* viewport = list->viewport();
    const int bottom = viewport->height();
    const QHeaderView* header = list->header();
    QRegion dirty;
    // Starts at the top visible row and is null at once for an empty list. Recorded rows are only
    // looked up by address.
    for (QTreeWidgetItem* row = list->itemAt(0, 0); row; row = list->itemBelow(row)) {
        const QRect rect = list->visualItemRect(row);
        if (rect.top() >= bottom)
            break;
        const auto found = rows.constFind(row);
        if (found == rows.constEnd())
            continue;
        const quint64 columns = found.value();
        if (columns == ~quint64(0)) {
            dirty += QRect(0, rect.top(), viewport->width(), rect.height());
            continue;
        }
        // Only the cells that changed: a remaining time or a percentage,
        // not the subject, icon and texts beside it.
        for (int column = 0; column < 64 && column < header->count(); ++column) {
            if (!(columns & (quint64(1) << column)) || header->isSectionHidden(column))
                continue;
            const int x = header->sectionViewportPosition(column);
            dirty += QRect(x, rect.top(), header->sectionSize(column), rect.height());
        }
    }
    if (!dirty.isEmpty())
        viewport->update(dirty);
}

void DownloadListBatch::changed(QTreeWidgetItem* row, int column)
{
    if (!row)
        return;
    quint64& columns = rows[row];
    // Bits add up: columns 1 and 2 give 2 | 4 = 6. A column without a bit of its own marks the
    // whole row.
    columns |= (column < 0 || column >= 64) ? ~quint64(0) : (quint64(1) << column);
}
