#pragma once

#include <QHash>
#include <QSignalBlocker>

class QTreeWidget;
class QTreeWidgetItem;

// Sets the figures of many rows without the list hearing of each one: the
// list's model is kept quiet while the batch lives, so the view does not
// look every changed row up among all its rows, and when the batch ends only
// the changed cells on screen are painted again. Rows are only updated in a
// batch, never added, moved or removed.
class DownloadListBatch
{
public:
    explicit DownloadListBatch(QTreeWidget* list);
    ~DownloadListBatch();
    Q_DISABLE_COPY(DownloadListBatch)

    // A row whose shown figures changed in this batch: in one column, or
    // in several (column -1: the whole row).
    void changed(QTreeWidgetItem* row, int column = -1);
    int changedCount() const { return int(rows.size()); }

private:
    QTreeWidget* list;
    QSignalBlocker quiet;
    // The changed columns of each row, one bit a column; all set: the row.
    QHash<QTreeWidgetItem*, quint64> rows;
};
