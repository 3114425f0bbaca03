#include "downloads/ui/DownloadListCommands.h"

#include <QHash>
#include <QSet>
#include <QTreeWidget>

#include <algorithm>
#include <vector>

#include "QsLog/LogStatements.h"
#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListRowRemoval.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListSelection.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/SafeNames.h"
#include "uicommon/MessageBoxSeam.h"

using Rows = DownloadListRows;

DownloadListCommands::DownloadListCommands(QTreeWidget* list, DownloadNzbManager* manager,
                                           NzbConfiguration* store, QWidget* dialogParent, QObject* parent)
    : QObject(parent), list(list), manager(manager), store(store), dialogParent(dialogParent)
{}

void DownloadListCommands::refresh()
{
    if (selectionRefresh)
        selectionRefresh();
}

QString DownloadListCommands::cleanTitle(const QString& typed)
{
    return SafeNames::leftWhole(SafeNames::cleanFileName(typed), 50).trimmed();
}

QList<NzbFiles*> DownloadListCommands::selectedNzbs(const std::function<bool(const NzbFiles*)>& test) const
{
    const QList<QTreeWidgetItem*> selected = DownloadListSelection::nzbRows(list->selectedItems());
    QList<NzbFiles*> result;
    if (selected.isEmpty())
        return result;
    const QSet<QTreeWidgetItem*> rows(selected.begin(), selected.end());
    for (NzbFiles* nzb : manager->getNzbList()) {
        if (nzb && rows.contains(Rows::rowOf(nzb)) && test(nzb))
            result.append(nzb);
    }
    return result;
}

QList<QTreeWidgetItem*> DownloadListCommands::stillSelected(const QList<QTreeWidgetItem*>& asked) const
{
    // Compared as addresses only: a row that went is not looked into.
    const QList<QTreeWidgetItem*> now = list->selectedItems();
    const QSet<const QTreeWidgetItem*> current(now.cbegin(), now.cend());
    QList<QTreeWidgetItem*> kept;
    for (QTreeWidgetItem* row : asked) {
        if (current.contains(row))
            kept.append(row);
    }
    return kept;
}

QList<NzbFiles*> DownloadListCommands::stillChosen(const QList<NzbFiles*>& asked) const
{
    const QList<NzbFiles*> now = selectedNzbs([](const NzbFiles* nzb) { return !nzb->cleaned; });
    QList<NzbFiles*> kept;
    for (NzbFiles* nzb : asked) {
        if (now.contains(nzb))
            kept.append(nzb);
    }
    return kept;
}

void DownloadListCommands::slotDownloadListNzbItemDelete()
{
    QList<QTreeWidgetItem*> rows = DownloadListSelection::nzbRows(list->selectedItems());
    if (rows.isEmpty())
        return;
    if (!MessageBoxSeam::confirmWithTitle(nullptr, tr("Gravelwick+"),
                                          tr("Do you want to remove the selected NZB(s)?")))
        return;
    // The window went on while the user answered: an NZB that ended
    // meanwhile may have taken its row out of the list.
    rows = stillSelected(rows);
    if (rows.isEmpty())
        return;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // The files of a deleted NZB keep their rows' pointers in the engine;
    // forget them before the rows go.
    // Row to NZB once, not a walk of the queue per row: a selection of
    // thousands in a long queue.
    QHash<const QTreeWidgetItem*, NzbFiles*> byRow;
    const QList<NzbFiles*> nzbs = manager->getNzbList();
    byRow.reserve(nzbs.size());
    for (NzbFiles* nzb : nzbs) {
        // The first NZB bound to a row answers for it, as a walk would.
        if (QTreeWidgetItem* row = nzb ? Rows::rowOf(nzb) : nullptr)
            if (!byRow.contains(row))
                byRow.insert(row, nzb);
    }
    QList<NzbFiles*> deleted;
    for (QTreeWidgetItem* row : rows) {
        if (NzbFiles* nzb = byRow.value(row, nullptr)) {
            deleted.append(nzb);
            for (NzbFile* file : nzb->getFilesList())
                Rows::unbind(file);
        }
    }
    emit signalDeleteNzbList(rows);
    // One time stamp and one write for the lines, in the selection's order.
    QStringList lines;
    lines.reserve(rows.size());
    for (QTreeWidgetItem* row : rows)
        lines << tr("NZB %1 removed from download list").arg(row->text(Rows::ColumnSubject));
    QsLogging::writeStatements(QsLogging::InfoLevel, lines);
    // The selection is let go of in one step and what stays of it taken
    // back after: each removal of a selected row has the view announce a
    // new selection, and a selection of thousands spread over a long list
    // would be announced thousands of times.
    std::vector<const QTreeWidgetItem*> leaving(rows.cbegin(), rows.cend());
    std::sort(leaving.begin(), leaving.end());
    QList<QTreeWidgetItem*> staySelected;
    for (QTreeWidgetItem* item : selected) {
        const QTreeWidgetItem* top = item->parent() ? item->parent() : item;
        if (!std::binary_search(leaving.cbegin(), leaving.cend(), top))
            staySelected.append(item);
    }
    list->clearSelection();
    // Neighbours leave together: one removal per run, not per row.
    DownloadListRowRemoval::removeInRuns(list, rows);
    for (QTreeWidgetItem* item : qAsConst(staySelected))
        item->setSelected(true);
    if (store && manager)
        store->saveQueueOrder(manager->getNzbList());
    else if (store)
        store->saveAllNzbs();
    // Rows and records no longer name them: the engine frees them as soon as
    // no connection, decoder or stage still works on them.
    manager->releaseWhenUnused(deleted);
    refresh();
}

void DownloadListCommands::slotDownloadListFilesItemDelete()
{
    QList<QTreeWidgetItem*> rows = DownloadListSelection::fileRows(list->selectedItems());
    if (rows.isEmpty())
        return;
    if (!MessageBoxSeam::confirmWithTitle(nullptr, tr("Gravelwick+"),
                                          tr("Do you want to remove the selected file(s)?")))
        return;
    // The rows of an NZB taken out of the list meanwhile went with it.
    rows = stillSelected(rows);
    if (rows.isEmpty())
        return;
    // The NZBs whose records change: only those are written again.
    QList<NzbFiles*> changed;
    if (manager) {
        const QList<NzbFiles*> nzbs = manager->getNzbList();
        for (QTreeWidgetItem* row : rows) {
            NzbFiles* nzb = Rows::nzbOfRow(row->parent(), nzbs);
            if (nzb && !changed.contains(nzb))
                changed.append(nzb);
        }
    }
    emit signalDeleteFileList(rows);
    for (QTreeWidgetItem* row : rows) {
        QLOG_INFO() << tr("File %1 removed from download list").arg(row->text(Rows::ColumnSubject));
        if (QTreeWidgetItem* parent = row->parent())
            delete parent->takeChild(parent->indexOfChild(row));
    }
    if (store && manager) {
        for (NzbFiles* nzb : qAsConst(changed))
            store->saveNzbLater(nzb);
    } else if (store) {
        store->saveAllNzbs();
    }
    refresh();
}

void DownloadListCommands::slotDownloadListSupprEvent()
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    const bool nzbs = !DownloadListSelection::nzbRows(selected).isEmpty();
    const bool files = !DownloadListSelection::fileRows(selected).isEmpty();
    if (nzbs && files)
        MessageBoxSeam::critical(dialogParent, tr("Gravelwick+"),
                                 tr("Please select either NZB(s) or file(s) to delete"));
    else if (files)
        slotDownloadListFilesItemDelete();
    else if (nzbs)
        slotDownloadListNzbItemDelete();
}

void DownloadListCommands::slotModifyNzbTitle()
{
    const int selectedRows = DownloadListSelection::nzbRows(list->selectedItems()).size();
    QList<NzbFiles*> nzbs = selectedNzbs([](const NzbFiles* nzb) { return !nzb->cleaned; });
    // A cleaned NZB, or a row without NZB, among them renames none.
    if (nzbs.isEmpty() || nzbs.size() != selectedRows)
        return;
    QString typed = nzbs.first()->title;
    if (!MessageBoxSeam::getText(dialogParent, tr("NZB title"), tr("New NZB title :"), false, &typed))
        return;
    const QString title = cleanTitle(typed);
    if (title.isEmpty())
        return;
    // Ended (or gone from the list) while the user typed: left alone.
    nzbs = stillChosen(nzbs);
    const bool subFolder = AppConfiguration::getInstance()->getAutoCreateSubFolderInDestination();
    for (NzbFiles* nzb : nzbs) {
        if (renameHistory)
            renameHistory(nzb->title, title);
        nzb->title = title;
        if (manager)
            manager->noteTitleChanged(nzb);
        changeDestination(nzb, [subFolder](NzbFiles* n) { n->updateDestinationFolder(subFolder); });
        if (QTreeWidgetItem* row = Rows::rowOf(nzb)) {
            row->setText(Rows::ColumnSubject, title);
            if (nzb->useDestination)
                row->setText(Rows::ColumnDestination, nzb->getDestinationFolder());
        }
    }
}

void DownloadListCommands::slotDownloadListRenameEvent()
{
    slotModifyNzbTitle();
}

void DownloadListCommands::slotModifyDestinationDirectory()
{
    QList<NzbFiles*> nzbs = selectedNzbs([](const NzbFiles* nzb) { return !nzb->cleaned; });
    if (nzbs.isEmpty())
        return;
    const QString chosen =
            MessageBoxSeam::getExistingDirectory(dialogParent, tr("Choose Destination directory"),
                                                 nzbs.first()->getDestinationFolder())
                    .trimmed();
    if (chosen.isEmpty())
        return;
    // Ended (or gone from the list) while the user chose: left alone.
    nzbs = stillChosen(nzbs);
    const bool subFolder = AppConfiguration::getInstance()->getAutoCreateSubFolderInDestination();
    for (NzbFiles* nzb : nzbs) {
        changeDestination(nzb,
                          [&chosen, subFolder](NzbFiles* n) { n->setDestinationFolder(chosen, subFolder); });
        if (QTreeWidgetItem* row = Rows::rowOf(nzb))
            row->setText(Rows::ColumnDestination, nzb->getDestinationFolder());
    }
}

void DownloadListCommands::changeDestination(NzbFiles* nzb, const DestinationChange& change)
{
    // Its post-processing may have placed files there already: they follow
    // it once no worker writes there any more.
    if (moveDestination && moveDestination(nzb, change))
        return;
    if (nzb->destinationPinned) {
        // Nobody to move them: the rest would end in another folder.
        QLOG_INFO() << "The destination of" << nzb->title << "stays" << nzb->getDestinationFolder()
                    << ": its post-processing places its files there";
        return;
    }
    change(nzb);
}

void DownloadListCommands::slotOpenDownloadDestinationFolder()
{
    const QList<NzbFiles*> nzbs =
            selectedNzbs([](const NzbFiles* nzb) { return nzb->cleaned || nzb->hasDecodedFile(); });
    for (const NzbFiles* nzb : nzbs) {
        const QString folder =
                nzb->cleaned && nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
        if (openFolder)
            openFolder(folder);
    }
}
