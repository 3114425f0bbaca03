#include "downloads/ui/DownloadListRowRemoval.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QPair>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

DownloadListRowRemoval::DownloadListRowRemoval(QTreeWidget* l, QObject* parent) : QObject(parent), list(l)
{
    freeTimer.setSingleShot(true);
    freeTimer.setInterval(0);
    connect(&freeTimer, &QTimer::timeout, this, &DownloadListRowRemoval::freeSome);
}

DownloadListRowRemoval::~DownloadListRowRemoval()
{
    // Out of any list: nothing refers to them any more.
    qDeleteAll(toFree);
}

void DownloadListRowRemoval::setFreeSlice(int rows)
{
    freeSlice = qMax(1, rows);
}

int DownloadListRowRemoval::waitingToBeFreed() const
{
    return toFree.size();
}

void DownloadListRowRemoval::remove(const QList<QTreeWidgetItem*>& rows)
{
    // Looked up in a sorted array: thousands of rows build no table.
    std::vector<QTreeWidgetItem*> leaving;
    leaving.reserve(std::size_t(rows.size()));
    for (QTreeWidgetItem* row : rows)
        if (row)
            leaving.push_back(row);
    if (leaving.empty())
        return;
    std::sort(leaving.begin(), leaving.end());
    leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
    // Whatever is no longer in the list (taken out earlier) is freed with
    // the rows taken out now.
    QList<QTreeWidgetItem*> toFreeLater;
    if (!list) {
        toFreeLater.reserve(int(leaving.size()));
        for (QTreeWidgetItem* row : leaving)
            toFreeLater.append(row);
        freeLater(toFreeLater);
        return;
    }
    QTreeWidgetItem* root = list->invisibleRootItem();
    const int listed = root->childCount();
    QList<QTreeWidgetItem*> taken;
    for (QTreeWidgetItem* row : leaving) {
        if (row->treeWidget() == list && !row->parent())
            taken.append(row);
        else
            toFreeLater.append(row);
    }
    QList<QTreeWidgetItem*> kept;
    QList<QPair<int, int>> runs;
    // When every row goes there is nothing to look for.
    if (taken.size() < listed)
        runs = runsOf(root, leaving, &kept);
    if (taken.size() >= kept.size()) {
        takeAllKeepOthers(kept);
        toFreeLater.append(taken);
    } else {
        // Few leave: the rows that stay are not touched. The list frees
        // these itself.
        removeRuns(list, runs);
    }
    freeLater(toFreeLater);
}

QList<QPair<int, int>> DownloadListRowRemoval::runsOf(QTreeWidgetItem* root,
                                                      const std::vector<QTreeWidgetItem*>& leaving,
                                                      QList<QTreeWidgetItem*>* kept)
{
    const auto leaves = [&leaving](QTreeWidgetItem* row) {
        return std::binary_search(leaving.cbegin(), leaving.cend(), row);
    };
    QList<QPair<int, int>> runs;
    const int listed = root->childCount();
    for (int i = 0; i < listed;) {
        if (!leaves(root->child(i))) {
            if (kept)
                kept->append(root->child(i));
            ++i;
            continue;
        }
        const int start = i;
        while (i < listed && leaves(root->child(i)))
            ++i;
        runs.append({start, i - start});
    }
    return runs;
}

void DownloadListRowRemoval::removeRuns(QTreeWidget* list, const QList<QPair<int, int>>& runs)
{
    // From the last run on, so the places of the others hold.
    QAbstractItemModel* model = list->model();
    for (auto run = runs.crbegin(); run != runs.crend(); ++run)
        model->removeRows(run->first, run->second);
}

void DownloadListRowRemoval::removeInRuns(QTreeWidget* list, const QList<QTreeWidgetItem*>& rows)
{
    if (!list || rows.isEmpty())
        return;
    std::vector<QTreeWidgetItem*> leaving;
    leaving.reserve(std::size_t(rows.size()));
    for (QTreeWidgetItem* row : rows)
        if (row && !row->parent() && row->treeWidget() == list)
            leaving.push_back(row);
    if (leaving.empty())
        return;
    std::sort(leaving.begin(), leaving.end());
    removeRuns(list, runsOf(list->invisibleRootItem(), leaving, nullptr));
}

void DownloadListRowRemoval::takeAllKeepOthers(const QList<QTreeWidgetItem*>& kept)
{
    QTreeWidgetItem* root = list->invisibleRootItem();
    const QSet<QTreeWidgetItem*> stay(kept.begin(), kept.end());
    const auto topOf = [](QTreeWidgetItem* item) {
        while (item && item->parent())
            item = item->parent();
        return item;
    };
    // What the user sees of the rows that stay: open rows, the selection,
    // the current row and the first row on screen.
    QList<QTreeWidgetItem*> expanded;
    for (QTreeWidgetItem* row : kept)
        if (row->isExpanded())
            expanded.append(row);
    QList<QTreeWidgetItem*> selected;
    for (QTreeWidgetItem* item : list->selectedItems())
        if (stay.contains(topOf(item)))
            selected.append(item);
    // A row that leaves hands the current row and the top of the view to
    // the next row that stays, or the one before it when none follows.
    const auto nearestKept = [root, &stay](QTreeWidgetItem* top) -> QTreeWidgetItem* {
        if (!top)
            return nullptr;
        if (stay.contains(top))
            return top;
        const int at = root->indexOfChild(top);
        for (int i = at + 1; i < root->childCount(); ++i)
            if (stay.contains(root->child(i)))
                return root->child(i);
        for (int i = at - 1; i >= 0; --i)
            if (stay.contains(root->child(i)))
                return root->child(i);
        return nullptr;
    };
    QTreeWidgetItem* current = list->currentItem();
    if (!stay.contains(topOf(current)))
        current = nearestKept(topOf(current));
    const bool atTop = list->verticalScrollBar()->value() == 0;
    QTreeWidgetItem* firstShown = atTop ? nullptr : list->itemAt(0, 0);
    if (firstShown && !stay.contains(topOf(firstShown)))
        firstShown = nearestKept(topOf(firstShown));

    const QList<QTreeWidgetItem*> all = root->takeChildren();
    Q_UNUSED(all);
    if (kept.isEmpty())
        return;
    list->addTopLevelItems(kept);
    {
        // Opened as they were, without the window sizing its columns again
        // for each.
        const QSignalBlocker quiet(list);
        for (QTreeWidgetItem* row : qAsConst(expanded))
            row->setExpanded(true);
    }
    if (current)
        list->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem* item : qAsConst(selected))
        item->setSelected(true);
    if (firstShown)
        list->scrollToItem(firstShown, QAbstractItemView::PositionAtTop);
}

void DownloadListRowRemoval::freeLater(const QList<QTreeWidgetItem*>& rows)
{
    if (rows.isEmpty())
        return;
    toFree.append(rows);
    if (!freeTimer.isActive())
        freeTimer.start();
}

void DownloadListRowRemoval::freeSome()
{
    int freed = 0;
    while (!toFree.isEmpty() && freed < freeSlice) {
        QTreeWidgetItem* row = toFree.takeLast();
        freed += 1 + row->childCount();
        delete row;
    }
    if (!toFree.isEmpty())
        freeTimer.start();
}
