#pragma once

#include <QSet>
#include <QSignalBlocker>

class QTreeWidget;
class QTreeWidgetItem;

// Sets the figures of many rows without the list hearing of each one: the
// list's model is kept quiet while the batch lives, so the view does not
// look every changed row up among all its rows, and when the batch ends only
// the changed rows on screen are painted again. Rows are only updated in a
// batch, never added, moved or removed.
class DownloadListBatch
{
public:
    explicit DownloadListBatch(QTreeWidget* list);
    ~DownloadListBatch();
    Q_DISABLE_COPY(DownloadListBatch)

    // A row whose shown figures changed in this batch.
    void changed(QTreeWidgetItem* row);
    int changedCount() const { return int(rows.size()); }

private:
    QTreeWidget* list;
    QSignalBlocker quiet;
    QSet<QTreeWidgetItem*> rows;
};
