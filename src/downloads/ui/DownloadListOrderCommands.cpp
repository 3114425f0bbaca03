/*
 * Turns the selected rows into changes of queue order and of NZB and file state, and brings rows,
 * engine objects and stored records along. Most slots only pass a mode to moveNzbs(), moveFiles(),
 * setUncompress() or changeFiles(), which read the selection afresh on each call. An NZB move
 * changes the tree first, then signals the new order and saves it from the manager's list, so the
 * signal has to be handled before emit returns. A file move changes the tree and then the NZB
 * object. The state commands set flags on the engine objects and adjust their rows to match.
 */
#include "downloads/ui/DownloadListOrderCommands.h"

#include <QAction>
#include <QBrush>
#include <QSet>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>

#include "QsLog/QsLog.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListSelection.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "uicommon/MessageBoxSeam.h"

using Rows = DownloadListRows;

namespace {

// Taking a row out of the tree forgets whether it was expanded and
// selected; a neighbour that only makes room for a moved row keeps both.
struct TakenRow
{
    // Stays null when the index names no row. insertTop() uses it unchecked, so moveNzbs() tests
    // the bounds before each pair of calls.
    QTreeWidgetItem* row = nullptr;
    bool expanded = false;
    bool selected = false;
};

TakenRow takeTop(QTreeWidget* list, int index)
{
    TakenRow taken;
    if (QTreeWidgetItem* row = list->topLevelItem(index)) {
        // Both are asked before the row is taken, because an item outside a tree reports neither
        // state.
        taken.expanded = row->isExpanded();
        taken.selected = row->isSelected();
    }
    taken.row = list->takeTopLevelItem(index);
    return taken;
}

// The row has to be in the tree before its state is set, as expansion and selection belong to the
// view. Until then no tree owns the row, so each takeTop() needs its insertTop().
void insertTop(QTreeWidget* list, int index, const TakenRow& taken, bool keepSelection)
{
    list->insertTopLevelItem(index, taken.row);
    taken.row->setExpanded(taken.expanded);
    if (keepSelection && taken.selected)
        taken.row->setSelected(true);
}

}  // namespace

// The pointers are kept, not owned. The store may be null, as each use tests it, while the file
// and NZB state commands need a manager.
DownloadListOrderCommands::DownloadListOrderCommands(QTreeWidget* list, DownloadNzbManager* manager,
                                                     NzbConfiguration* store, QWidget* dialogParent,
                                                     QObject* parent)
    : QObject(parent), list(list), manager(manager), store(store), dialogParent(dialogParent)
{}

void DownloadListOrderCommands::refresh()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (selectionRefresh)
        selectionRefresh();
}

void DownloadListOrderCommands::slotMoveUpNzb()
{
    moveNzbs(Move::Up);
}

void DownloadListOrderCommands::slotMoveDownNzb()
{
    moveNzbs(Move::Down);
}

void DownloadListOrderCommands::slotMoveTopNzb()
{
    moveNzbs(Move::Top);
}

void DownloadListOrderCommands::slotMoveBottomNzb()
{
    moveNzbs(Move::Bottom);
}

// Moves the selected NZB rows one at a time within the tree, then reports the final order once
// through slotDownloadListItemMoved(), even when no row had room to move.
void DownloadListOrderCommands::moveNzbs(Move move)
{
    QList<QTreeWidgetItem*> rows = DownloadListSelection::nzbRows(list->selectedItems());
    if (rows.isEmpty())
        return;
    const bool bottomFirst = move == Move::Down;
    // Down starts with the lowest row so that neighbours do not undo each other. With A and B
    // selected in A B C D, B goes first to give A C B D, then A to give C A B D; starting with A
    // would end at A B C D again.
    std::sort(rows.begin(), rows.end(), [this, bottomFirst](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int ia = list->indexOfTopLevelItem(a);
        const int ib = list->indexOfTopLevelItem(b);
        return bottomFirst ? ia > ib : ia < ib;
    });
    // Counts the rows handled, also those left in place, and is the target for Top. With B and D
    // selected in A B C D, B goes to 0 and D to 1, giving B D A C.
    int k = 0;
    for (QTreeWidgetItem* row : qAsConst(rows)) {
        // Looked up again for each row, since the moves before it have shifted the indexes.
        const int pos = list->indexOfTopLevelItem(row);
        const int last = list->topLevelItemCount() - 1;
        switch (move) {
        case Move::Up:
            // The row above changes place, so the selected one keeps its selection.
            if (pos > 0)
                insertTop(list, pos, takeTop(list, pos - 1), true);
            break;
        case Move::Down:
            if (pos < last)
                insertTop(list, pos, takeTop(list, pos + 1), true);
            break;
        case Move::Top:
            if (pos != 0)
                insertTop(list, k, takeTop(list, pos), false);
            break;
        // Rows go top first and each to the very end, which keeps their order: A and B of A B C D
        // end as C D A B. last was read before the row was taken, so of four rows it is 3, the end
        // of the three that remain.
        case Move::Bottom:
            if (pos < last)
                insertTop(list, last, takeTop(list, pos), false);
            break;
        }
        ++k;
    }
    slotDownloadListItemMoved();
}

void DownloadListOrderCommands::slotDownloadListItemMoved()
{
    QLOG_INFO() << tr("NZB download list reordered by user");
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        rows.append(list->topLevelItem(i));
    // The save below reads the manager's list, so the receiver must have put that list in order by
    // the time emit returns; a queued connection would save the old order.
    emit signalReorderNzbList(rows);
    // The test also keeps a negative value from turning into a huge unsigned wait. The sleep
    // blocks the thread this slot runs in.
    if (reorderPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(reorderPauseMs));
    // The new order only: no record is written again.
    if (store && manager)
        store->saveQueueOrder(manager->getNzbList());
    else if (store)
        store->saveAllNzbs();
    refresh();
}

void DownloadListOrderCommands::slotMoveUpFiles()
{
    moveFiles(Move::Up);
}

void DownloadListOrderCommands::slotMoveDownFiles()
{
    moveFiles(Move::Down);
}

void DownloadListOrderCommands::slotMoveTopFiles()
{
    moveFiles(Move::Top);
}

void DownloadListOrderCommands::slotMoveBottomFiles()
{
    moveFiles(Move::Bottom);
}

// Reorders files within a single NZB: the tree rows first, then the NZB object through the
// matching move call. Selected rows of other NZBs are deselected and left where they are.
void DownloadListOrderCommands::moveFiles(Move move)
{
    const QList<QTreeWidgetItem*> selected = DownloadListSelection::fileRows(list->selectedItems());
    if (selected.isEmpty())
        return;
    // Files of one NZB move: that of the last file row selected.
    QTreeWidgetItem* nzbRow = selected.last()->parent();
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* row : selected) {
        if (row->parent() == nzbRow)
            rows.append(row);
        else
            row->setSelected(false);
    }
    // Without an NZB for the row the command ends before any row has moved, so tree and engine
    // cannot drift apart.
    NzbFiles* nzb = Rows::nzbOfRow(nzbRow, manager->getNzbList());
    if (!nzb)
        return;

    // Bottom runs from the lowest row up here, unlike in moveNzbs(), because its target is counted
    // back from the end by k.
    const bool descending = move == Move::Down || move == Move::Bottom;
    std::sort(rows.begin(), rows.end(), [nzbRow, descending](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int ia = nzbRow->indexOfChild(a);
        const int ib = nzbRow->indexOfChild(b);
        return descending ? ia > ib : ia < ib;
    });
    QList<QTreeWidgetItem*> moved;
    int k = 0;
    for (QTreeWidgetItem* row : qAsConst(rows)) {
        const int pos = nzbRow->indexOfChild(row);
        const int last = nzbRow->childCount() - 1;
        // A row already at the end it is heading for stays, yet k still counts it, so the next row
        // lands beside it and not in its place.
        const bool skip = (move == Move::Up || move == Move::Top) ? pos == 0 : pos == last;
        if (!skip) {
            nzbRow->takeChild(pos);
            // Targets are places in the list without the taken row. For Down, A of A B C leaves B
            // C and goes in at 1: B A C. For Bottom with B and D of A B C D, D stays, then B goes
            // in at 3 - 1 = 2: A C B D.
            int target = 0;
            switch (move) {
            case Move::Up:
                target = pos - 1;
                break;
            case Move::Down:
                target = pos + 1;
                break;
            case Move::Top:
                target = k;
                break;
            case Move::Bottom:
                target = nzbRow->childCount() - k;
                break;
            }
            nzbRow->insertChild(target, row);
            moved.append(row);
        }
        ++k;
    }
    // The NZB object gets all rows of the command in the order they were handled, including those
    // that did not move in the tree.
    switch (move) {
    case Move::Up:
        nzb->moveUp(rows);
        break;
    case Move::Down:
        nzb->moveDown(rows);
        break;
    case Move::Top:
        nzb->moveTop(rows);
        break;
    case Move::Bottom:
        nzb->moveBottom(rows);
        break;
    }
    // Taking a row out dropped its selection. It is restored once tree and NZB object have both
    // been through the move.
    for (QTreeWidgetItem* row : qAsConst(moved))
        row->setSelected(true);
    emit signalPauseUnpauseFiles();
}

QList<NzbFiles*> DownloadListOrderCommands::selectedUncleanedNzbs() const
{
    const QList<NzbFiles*> nzbs = manager->getNzbList();
    QList<NzbFiles*> result;
    for (QTreeWidgetItem* row : DownloadListSelection::nzbRows(list->selectedItems())) {
        NzbFiles* nzb = Rows::nzbOfRow(row, nzbs);
        // A row may have no NZB in the manager's list any more; such rows are left out, as cleaned
        // NZBs are.
        if (nzb && !nzb->cleaned)
            result.append(nzb);
    }
    return result;
}

// With several NZB rows selected the answer is null, not the first one, so callers change nothing
// on an ambiguous selection.
NzbFiles* DownloadListOrderCommands::singleUncleanedNzb() const
{
    const QList<QTreeWidgetItem*> rows = DownloadListSelection::nzbRows(list->selectedItems());
    if (rows.size() != 1)
        return nullptr;
    NzbFiles* nzb = Rows::nzbOfRow(rows.first(), manager->getNzbList());
    return nzb && !nzb->cleaned ? nzb : nullptr;
}

void DownloadListOrderCommands::slotDownloadListNzbPause()
{
    // Each NZB is turned over on its own: a mixed selection swaps states.
    bool resumed = false;
    for (NzbFiles* nzb : selectedUncleanedNzbs()) {
        // With one paused and one running NZB selected, the first resumes and the second pauses.
        // resumed is then true, and the manager is told once, after the loop.
        nzb->paused = !nzb->paused;
        resumed = resumed || !nzb->paused;
        QString icon;
        // The order of the tests is the order of precedence: paused hides encrypted, and encrypted
        // hides an available preview.
        if (nzb->paused)
            icon = QStringLiteral(":/images/download_pause.png");
        else if (nzb->encrypted)
            icon = QStringLiteral(":/images/Key.png");
        else if (nzb->previewAvailable)
            icon = QStringLiteral(":/images/play_video.png");
        else
            icon = QStringLiteral(":/images/download_nzb.png");
        Rows::setIcon(Rows::rowOf(nzb), icon);
    }
    // Connections with nothing else to take sleep until told.
    if (resumed)
        manager->nzbsResumed();
}

void DownloadListOrderCommands::setUncompress(bool uncompress)
{
    const QString icon =
            uncompress ? QStringLiteral(":/images/winrar.png") : QStringLiteral(":/images/notwinrar.png");
    for (NzbFiles* nzb : selectedUncleanedNzbs()) {
        // Set for either choice, so that an unrarNotToDo of false that was chosen can be told from
        // one nobody touched.
        nzb->unrarChosen = true;
        nzb->unrarNotToDo = !uncompress;
        // The flags above hold even when the NZB has no row to show them.
        if (QTreeWidgetItem* row = Rows::rowOf(nzb))
            row->setIcon(Rows::ColumnDestination, Rows::icon(icon));
    }
}

void DownloadListOrderCommands::slotUnrarToDoOnNzb()
{
    setUncompress(true);
}

void DownloadListOrderCommands::slotUnrarNotToDoOnNzb()
{
    setUncompress(false);
}

void DownloadListOrderCommands::slotKeepPar2Files()
{
    NzbFiles* nzb = singleUncleanedNzb();
    if (!nzb)
        return;
    nzb->keepPar2Files = !nzb->keepPar2Files;
    // The text names what the next click will do, so it is the opposite of the flag just set.
    if (keepPar2Action)
        keepPar2Action->setText(nzb->keepPar2Files ? tr("Do not keep PAR2 file(s)")
                                                   : tr("Keep PAR2 file(s)"));
}

void DownloadListOrderCommands::slotUnrarPassword()
{
    NzbFiles* nzb = singleUncleanedNzb();
    if (!nzb)
        return;
    // The field hides what is typed: the password is a secret like any other.
    QString password = nzb->password;
    // The dialog works on a copy that starts with the present password, so cancelling leaves the
    // NZB as it was.
    if (!MessageBoxSeam::getText(dialogParent, tr("Password"), tr("Password of the archive :"), true,
                                 &password))
        return;
    // The window went on while the user typed: an NZB that ended meanwhile
    // keeps its password, and one taken out of the list is gone.
    if (singleUncleanedNzb() != nzb)
        return;
    // Reached only if the same NZB is still the single selected one. The check compares pointers
    // and does not touch the old object, and it also drops the input when the selection has merely
    // moved to another row.
    nzb->password = password;
}

void DownloadListOrderCommands::slotPauseSelectedFiles()
{
    changeFiles(FileState::Pause);
}

void DownloadListOrderCommands::slotUnpauseSelectedFiles()
{
    changeFiles(FileState::Resume);
}

void DownloadListOrderCommands::slotRedownloadSelectedFiles()
{
    changeFiles(FileState::Redownload);
}

// Applies one state to the selected files across all NZBs, skipping files it does not suit. Then,
// for each NZB, an ended job is reopened where needed and the sizes are computed again. Listeners
// are told once at the end, and only if a file changed.
void DownloadListOrderCommands::changeFiles(FileState state)
{
    const QList<QTreeWidgetItem*> selected = DownloadListSelection::fileRows(list->selectedItems());
    if (selected.isEmpty())
        return;
    // Every file of the queue is looked up: in a set, not the selection list.
    const QSet<QTreeWidgetItem*> rows(selected.begin(), selected.end());
    bool changed = false;
    for (NzbFiles* nzb : manager->getNzbList()) {
        // Its stages and clean-up work on the files as they are: a file
        // that came down again meanwhile would be moved into the
        // destination half-written, and its folder deleted under it.
        const bool filesInUse = (nzb->postProcessing && !nzb->cleaned) || nzb->cleanUpRunning;
        bool nzbChanged = false;
        for (NzbFile* file : nzb->getFilesList()) {
            QTreeWidgetItem* row = Rows::rowOf(file);
            if (!row || !rows.contains(row))
                continue;
            // In the cases below, continue goes on to the next file, while break leads to the
            // lines that record a change.
            switch (state) {
            case FileState::Pause:
                // Only a file still to be fetched can be paused. Unlike the other two states,
                // Pause does not look at filesInUse.
                if (file->paused || file->decoded || file->isDownloaded())
                    continue;
                file->paused = true;
                Rows::setIcon(row, QStringLiteral(":/images/download_pause.png"));
                break;
            case FileState::Resume:
                if (!file->paused || file->decoded || file->isDownloaded() || filesInUse)
                    continue;
                file->paused = false;
                Rows::setIcon(row, QStringLiteral(":/images/download_wait.png"));
                break;
            case FileState::Redownload:
                // Redownload is for decoded files only; one still waiting or under way is left
                // alone.
                if (!file->decoded || filesInUse)
                    continue;
                file->resetDownload();
                Rows::setIcon(row, QStringLiteral(":/images/download_wait.png"));
                // Mark, progress and message belong to the finished download and are cleared along
                // with the file's state.
                Rows::setWarningMark(row, 0);
                Rows::setProgress(row, 0);
                Rows::setMessage(row, QString());
                break;
            }
            changed = true;
            nzbChanged = true;
        }
        // An ended job whose files come down again runs its chain afresh.
        if (nzbChanged && state != FileState::Pause && nzb->cleaned) {
            // Done after the file loop, so an NZB is reopened once, however many of its files
            // changed.
            manager->reopenEndedNzb(nzb);
            if (QTreeWidgetItem* nzbRow = Rows::rowOf(nzb)) {
                // A download again, no longer the outcome of the last run.
                Rows::setIcon(nzbRow, QStringLiteral(":/images/download_wait.png"));
                Rows::setMessage(nzbRow, QString());
                Rows::setWarningMark(nzbRow, 0);
                nzbRow->setForeground(Rows::ColumnSubject, QBrush());
            }
            // Its record went with its end: without one, a kill would lose
            // the new run and leave its files unnamed in the working folder.
            if (store && !store->getQueuedNzbs().contains(nzb) && !store->addNzbLater(nzb)) {
                // The record is added only when the store does not list the NZB yet. A failure is
                // logged and the new download goes on without it.
                QLOG_ERROR() << "The queue record of" << nzb->title
                             << "was not written:" << store->getLastError();
            }
        }
        // Runs for every NZB in the queue, changed or not, and after the file states are settled.
        nzb->computeSizes();
    }
    if (changed)
        emit signalPauseUnpauseFiles();
}
