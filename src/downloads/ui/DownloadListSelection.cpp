/*
 * Works out from the selected rows which menu commands and buttons can be used. apply first
 * disables everything it manages, splits the selection into NZB rows and file rows, then enables a
 * group for each kind present, so a mixed selection gets both. For NZB rows it walks the queue to
 * find the objects behind them, and their state narrows what was enabled just before. Later calls
 * override earlier ones, so the order of the steps matters; nothing is remembered between calls.
 */
#include "downloads/ui/DownloadListSelection.h"

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>
#include <QSet>
#include <QTreeWidgetItem>

#include "downloads/ui/DownloadListMenu.h"
#include "downloads/ui/DownloadListRows.h"
#include "engine/NzbFiles.h"

namespace {

void enable(QPushButton* button, bool on)
{
    if (button)
        button->setEnabled(on);
}

// Menu action and form button change together so that they tell the same state. Enabling them is
// left to the caller.
void showPreview(DownloadListMenu* menu, QPushButton* streaming, bool running)
{
    const QString icon = running ? QStringLiteral(":/images/streaming_stop.png")
                                 : QStringLiteral(":/images/streaming.png");
    const QString tip = running ? QCoreApplication::translate("MainWindow", "Stop Video Preview")
                                : QCoreApplication::translate("MainWindow", "Video Preview");
    QAction* action = menu->action(DownloadListMenu::VideoPreview);
    action->setIcon(DownloadListRows::icon(icon));
    action->setToolTip(tip);
    if (streaming) {
        streaming->setIcon(DownloadListRows::icon(icon));
        streaming->setToolTip(tip);
    }
}

}  // namespace

QList<QTreeWidgetItem*> DownloadListSelection::nzbRows(const QList<QTreeWidgetItem*>& selected)
{
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* row : selected) {
        if (row && !row->parent())
            rows.append(row);
    }
    return rows;
}

QList<QTreeWidgetItem*> DownloadListSelection::fileRows(const QList<QTreeWidgetItem*>& selected)
{
    QList<QTreeWidgetItem*> rows;
    for (QTreeWidgetItem* row : selected) {
        if (row && row->parent())
            rows.append(row);
    }
    return rows;
}

void DownloadListSelection::apply(const QList<QTreeWidgetItem*>& selected, const QList<NzbFiles*>& nzbs,
                                  DownloadListMenu* menu, const NzbButtons& buttons, bool autoVideoPreview)
{
    using M = DownloadListMenu;
    // With everything off first, the branches below need no else to disable what does not apply,
    // and an empty selection can simply return.
    for (QAction* action : menu->allActions())
        action->setEnabled(false);
    for (QPushButton* button : menu->allFileButtons())
        button->setEnabled(false);
    for (QPushButton* button : {buttons.moveUp, buttons.moveDown, buttons.moveTop, buttons.moveBottom,
                                buttons.deleteNzb, buttons.openFolder, buttons.streaming})
        enable(button, false);
    if (selected.isEmpty())
        return;

    const QList<QTreeWidgetItem*> nzbSelection = nzbRows(selected);
    const QList<QTreeWidgetItem*> fileSelection = fileRows(selected);

    if (!nzbSelection.isEmpty()) {
        // The search ends at the first selected NZB, in queue order, whose
        // folder can be opened; NZBs after it do not count below.
        // A set: a long queue with many rows selected stays one pass.
        const QSet<QTreeWidgetItem*> selectedRows(nzbSelection.cbegin(), nzbSelection.cend());
        QList<NzbFiles*> chosenNzbs;
        NzbFiles* chosen = nullptr;
        for (NzbFiles* nzb : nzbs) {
            // An NZB without a row gives null here, which the set cannot hold because nzbRows
            // drops nulls.
            if (!nzb || !selectedRows.contains(DownloadListRows::rowOf(nzb)))
                continue;
            chosenNzbs.append(nzb);
            // With A, B and C selected and B the first whose folder can be opened, chosenNzbs ends
            // as A and B, and chosen is B. If none qualifies, all are collected and chosen is the
            // last.
            chosen = nzb;
            if (nzb->cleaned || nzb->hasDecodedFile()) {
                enable(buttons.openFolder, true);
                menu->action(M::OpenFolder)->setEnabled(true);
                break;
            }
        }

        // Enabled for any number of NZB rows; ModifyDestination is only provisional and may be
        // switched off again below.
        for (M::Command c :
             {M::PauseNzb, M::Uncompress, M::DoNotUncompress, M::DeleteNzb, M::ModifyDestination})
            menu->action(c)->setEnabled(true);
        for (QPushButton* button :
             {buttons.deleteNzb, buttons.moveUp, buttons.moveDown, buttons.moveTop, buttons.moveBottom})
            enable(button, true);
        // Counts rows, not the NZBs found for them: a single row may have no NZB in the queue,
        // hence the extra test of chosen below.
        const bool single = nzbSelection.size() == 1;
        for (M::Command c : {M::ArchivePassword, M::KeepPar2, M::ModifyTitle})
            menu->action(c)->setEnabled(single);

        if (single && chosen) {
            menu->action(M::ModifyDestination)->setEnabled(chosen->useDestination);
            // The only place that enables this command, so it stays off while several NZB rows are
            // selected.
            menu->action(M::ExtractNow)
                    ->setEnabled(chosen->cleaned && chosen->postProcessOk && !chosen->extracted);
            menu->action(M::KeepPar2)
                    ->setText(chosen->keepPar2Files
                                      ? QCoreApplication::translate("MainWindow", "Do not keep PAR2 file(s)")
                                      : QCoreApplication::translate("MainWindow", "Keep PAR2 file(s)"));
            bool preview = true;
            if (chosen->previewRunning) {
                showPreview(menu, buttons.streaming, true);
            } else {
                showPreview(menu, buttons.streaming, false);
                // Post-processing blocks a new preview. With autoVideoPreview on, it also has to
                // wait for previewAvailable; with it off, a missing preview does not block. A
                // running preview skips these tests, so it can always be stopped.
                preview = !chosen->postProcessing && !(autoVideoPreview && !chosen->previewAvailable);
            }
            menu->action(M::VideoPreview)->setEnabled(preview);
            enable(buttons.streaming, preview);
        } else {
            // Puts the start icon and tip back in case a running preview was shown before; the
            // command itself stays disabled from the reset above.
            showPreview(menu, buttons.streaming, false);
        }

        if (!single && !chosenNzbs.isEmpty()) {
            bool all = true;
            // One collected NZB without its own destination is enough to switch the command off
            // for the whole selection.
            for (const NzbFiles* nzb : qAsConst(chosenNzbs))
                all = all && nzb->useDestination;
            menu->action(M::ModifyDestination)->setEnabled(all);
        }
    }

    // Not an else: file rows selected along with NZB rows add their commands to those already
    // enabled.
    if (!fileSelection.isEmpty()) {
        for (M::Command c : {M::RedownloadFiles, M::PauseFiles, M::UnpauseFiles, M::DeleteFiles})
            menu->action(c)->setEnabled(true);
        for (QPushButton* button : menu->allFileButtons())
            button->setEnabled(true);
    }
}
