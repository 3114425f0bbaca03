// The window and the download list's commands: the context menu and file
// buttons made and placed, the selection handler, and the command slots,
// each forwarded in one line.
#include "mainwindow/MainWindow.h"

#include <QAction>
#include <QPushButton>

#include "app/AppConfiguration.h"
#include "downloads/ui/DownloadListCommands.h"
#include "downloads/ui/DownloadListEvents.h"
#include "downloads/ui/DownloadListMenu.h"
#include "downloads/ui/DownloadListOrderCommands.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListSelection.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "downloads/ui/NzbIntake.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "ui_MainWindow.h"

// Builds the menu and the two command objects, gives them their callbacks, then connects list,
// menu actions and buttons to the window's slots. downloadListEvents must exist beforehand, since
// it is used here without a check. A second call would connect the list and the form's buttons
// again, so one click would run its command twice.
void MainWindow::setUpDownloadCommands()
{
    DownloadListTreeWidget* list = getDownloadList();
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    NzbConfiguration* store = NzbConfiguration::getInstance();

    // Made first because its actions and file buttons are handed to the other objects and to the
    // tables below.
    downloadListMenu = new DownloadListMenu(list, ui->tabServersDownload, this);
    downloadListMenu->place(ui->gridLayout_4);
    // A decoded video refreshes the preview button and its menu action.
    downloadListEvents->setPreviewCommand(ui->pushButtonStreaming,
                                          downloadListMenu->action(DownloadListMenu::VideoPreview));
    downloadOrderCommands = new DownloadListOrderCommands(list, manager, store, this, this);
    downloadOrderCommands->setKeepPar2Action(downloadListMenu->action(DownloadListMenu::KeepPar2));
    downloadCommands = new DownloadListCommands(list, manager, store, this, this);
    // Going through the window's openFolder keeps the path escaping and the options.openUrl
    // override that the destination menu has.
    downloadCommands->setFolderOpener([this](const QString& folder) { openFolder(folder); });
    // A retitled NZB keeps its history entries under the new title.
    downloadCommands->setHistoryRenamer([this](const QString& oldTitle, const QString& newTitle) {
        // Tested when a rename happens, not when the callback is set, so the intake may be created
        // later; without one the history is left alone.
        if (nzbIntake)
            nzbIntake->renameHistory(oldTitle, newTitle);
    });
    // Files already placed follow a new destination at the end of the job.
    downloadCommands->setDestinationMover(
            [this](NzbFiles* nzb, const DownloadListCommands::DestinationChange& change) {
                // Yields false without calling anything while there is no nzbEndOfDownload;
                // otherwise the result of changeDestination is passed back to the command.
                return nzbEndOfDownload && nzbEndOfDownload->changeDestination(nzb, change);
            });
    // A command can change the state of the selected rows while the selection stays the same, and
    // then itemSelectionChanged is not emitted. Both command objects get this callback to bring
    // the buttons and menu up to date themselves.
    const auto refresh = [this]() { slotDownloadListItemSelectionChanged(); };
    downloadOrderCommands->setSelectionRefresh(refresh);
    downloadCommands->setSelectionRefresh(refresh);

    // Through the window's own signals, which reach the manager directly:
    // its slot has run when the command's emit returns.
    connect(downloadOrderCommands, &DownloadListOrderCommands::signalReorderNzbList, this,
            &MainWindow::signalReorderNzbList, Qt::DirectConnection);
    connect(downloadOrderCommands, &DownloadListOrderCommands::signalPauseUnpauseFiles, this,
            &MainWindow::signalPauseUnpauseFiles, Qt::DirectConnection);
    connect(downloadCommands, &DownloadListCommands::signalDeleteNzbList, this,
            &MainWindow::signalDeleteNzbList, Qt::DirectConnection);
    connect(downloadCommands, &DownloadListCommands::signalDeleteFileList, this,
            &MainWindow::signalDeleteFileList, Qt::DirectConnection);

    connect(list, &DownloadListTreeWidget::signalItemPositionChanged, this,
            &MainWindow::slotDownloadListItemMoved);
    // The list's own delete and rename requests have slots separate from those of the menu entries
    // and buttons, so a change to one path does not reach the other by itself.
    connect(list, &DownloadListTreeWidget::signalItemDelete, this, &MainWindow::slotDownloadListSupprEvent);
    connect(list, &DownloadListTreeWidget::signalItemRename, this, &MainWindow::slotDownloadListRenameEvent);
    connect(list, &QTreeWidget::itemSelectionChanged, this,
            &MainWindow::slotDownloadListItemSelectionChanged);
    connect(list, &DownloadListTreeWidget::signalItemCollapsed, this,
            &MainWindow::slotDownloadListItemCollapsed);
    connect(list, &DownloadListTreeWidget::signalItemExpanded, this,
            &MainWindow::slotDownloadListItemExpanded);

    // The preview and extract-now actions are wired with their commands
    // (MainWindowPreviewExtract), the columns dialog by the list's header.
    using M = DownloadListMenu;
    // One row per menu command. The slots share one signature without parameters, which lets a
    // single loop connect them all; a command left out of the table gets no connection here.
    const QList<QPair<M::Command, void (MainWindow::*)()>> actionSlots = {
            {M::RedownloadFiles, &MainWindow::slotRedownloadSelectedFiles},
            {M::UnpauseFiles, &MainWindow::slotUnpauseSelectedFiles},
            {M::PauseFiles, &MainWindow::slotPauseSelectedFiles},
            {M::DeleteFiles, &MainWindow::slotDownloadListFilesItemDelete},
            {M::PauseNzb, &MainWindow::slotDownloadListNzbPause},
            {M::Uncompress, &MainWindow::slotUnrarToDoOnNzb},
            {M::DoNotUncompress, &MainWindow::slotUnrarNotToDoOnNzb},
            {M::ArchivePassword, &MainWindow::slotUnrarPassword},
            {M::OpenFolder, &MainWindow::slotOpenDownloadDestinationFolder},
            {M::ModifyDestination, &MainWindow::slotModifyDestinationDirectory},
            {M::ModifyTitle, &MainWindow::slotModifyNzbTitle},
            {M::DeleteNzb, &MainWindow::slotDownloadListNzbItemDelete},
            {M::KeepPar2, &MainWindow::slotKeepPar2Files},
    };
    // The triggered signal carries a checked flag, which Qt drops because the slots take no
    // argument.
    for (const auto& entry : actionSlots)
        connect(downloadListMenu->action(entry.first), &QAction::triggered, this, entry.second);

    // The first eight buttons come from the menu object, the last six from the window's form.
    // Where a button and a menu entry offer the same command they share a slot, as PlayFileButton
    // and UnpauseFiles do, so both behave alike.
    const QList<QPair<QPushButton*, void (MainWindow::*)()>> buttons = {
            {downloadListMenu->fileButton(M::PlayFileButton), &MainWindow::slotUnpauseSelectedFiles},
            {downloadListMenu->fileButton(M::PauseFileButton), &MainWindow::slotPauseSelectedFiles},
            {downloadListMenu->fileButton(M::RedownloadFilesButton),
             &MainWindow::slotRedownloadSelectedFiles},
            {downloadListMenu->fileButton(M::DeleteFilesButton),
             &MainWindow::slotDownloadListFilesItemDelete},
            {downloadListMenu->fileButton(M::MoveFilesTop), &MainWindow::slotMoveTopFiles},
            {downloadListMenu->fileButton(M::MoveFilesUp), &MainWindow::slotMoveUpFiles},
            {downloadListMenu->fileButton(M::MoveFilesDown), &MainWindow::slotMoveDownFiles},
            {downloadListMenu->fileButton(M::MoveFilesBottom), &MainWindow::slotMoveBottomFiles},
            {ui->pushButtonMoveTopNzb, &MainWindow::slotMoveTopNzb},
            {ui->pushButtonMoveUpNzb, &MainWindow::slotMoveUpNzb},
            {ui->pushButtonMoveDownNzb, &MainWindow::slotMoveDownNzb},
            {ui->pushButtonMoveNzbBottom, &MainWindow::slotMoveBottomNzb},
            {ui->pushButtonDeleteSelNzb, &MainWindow::slotDownloadListNzbItemDelete},
            {ui->pushButtonOpenDestinationFolder, &MainWindow::slotOpenDownloadDestinationFolder},
    };
    for (const auto& entry : buttons)
        connect(entry.first, &QPushButton::clicked, this, entry.second);
}

// Collects the form's buttons and passes them on with the current selection, the manager's NZB
// list and the preview setting. Nothing is remembered between calls, which is why the command
// objects can also use it as their refresh callback.
void MainWindow::slotDownloadListItemSelectionChanged()
{
    DownloadListSelection::NzbButtons buttons;
    buttons.moveUp = ui->pushButtonMoveUpNzb;
    buttons.moveDown = ui->pushButtonMoveDownNzb;
    buttons.moveTop = ui->pushButtonMoveTopNzb;
    buttons.moveBottom = ui->pushButtonMoveNzbBottom;
    buttons.deleteNzb = ui->pushButtonDeleteSelNzb;
    buttons.openFolder = ui->pushButtonOpenDestinationFolder;
    // This button was also given to downloadListEvents at set-up, so a change to how it is handled
    // has to consider both users.
    buttons.streaming = ui->pushButtonStreaming;
    // The preview setting is read on each call, so a changed setting shows here at the next
    // selection change or refresh.
    DownloadListSelection::apply(getDownloadList()->selectedItems(),
                                 DownloadNzbManager::getInstance()->getNzbList(), downloadListMenu, buttons,
                                 AppConfiguration::getInstance()->getAutoVideoPreview());
}

// The width depends on the rows on show rather than on the expanded item alone, so the argument is
// unused. A width the user dragged is replaced.
void MainWindow::slotDownloadListItemExpanded(QTreeWidgetItem*)
{
    getDownloadList()->resizeColumnToContents(DownloadListRows::ColumnSubject);
}

// Fits the column again because the hidden child rows may have been the widest.
void MainWindow::slotDownloadListItemCollapsed(QTreeWidgetItem*)
{
    getDownloadList()->resizeColumnToContents(DownloadListRows::ColumnSubject);
}

// From here on the slots only forward. They use the command objects without a null check, so
// setUpDownloadCommands must have run before one of them is called.
void MainWindow::slotMoveUpNzb()
{
    downloadOrderCommands->slotMoveUpNzb();
}
void MainWindow::slotMoveDownNzb()
{
    downloadOrderCommands->slotMoveDownNzb();
}
void MainWindow::slotMoveTopNzb()
{
    downloadOrderCommands->slotMoveTopNzb();
}
void MainWindow::slotMoveBottomNzb()
{
    downloadOrderCommands->slotMoveBottomNzb();
}
// Connected to the list's signalItemPositionChanged, not to a button. The signal names no row to
// this slot, so the command object gets none from here.
void MainWindow::slotDownloadListItemMoved()
{
    downloadOrderCommands->slotDownloadListItemMoved();
}
// The four file moves are connected to file buttons only; the action table has no entries for
// them.
void MainWindow::slotMoveUpFiles()
{
    downloadOrderCommands->slotMoveUpFiles();
}
void MainWindow::slotMoveDownFiles()
{
    downloadOrderCommands->slotMoveDownFiles();
}
void MainWindow::slotMoveTopFiles()
{
    downloadOrderCommands->slotMoveTopFiles();
}
void MainWindow::slotMoveBottomFiles()
{
    downloadOrderCommands->slotMoveBottomFiles();
}
// downloadOrderCommands handles more than order: pausing, unpacking, the archive password, par2
// files and downloading again go there too.
void MainWindow::slotDownloadListNzbPause()
{
    downloadOrderCommands->slotDownloadListNzbPause();
}
void MainWindow::slotUnrarToDoOnNzb()
{
    downloadOrderCommands->slotUnrarToDoOnNzb();
}
void MainWindow::slotUnrarNotToDoOnNzb()
{
    downloadOrderCommands->slotUnrarNotToDoOnNzb();
}
// No checked state arrives here, but the command object was given the KeepPar2 action itself at
// set-up.
void MainWindow::slotKeepPar2Files()
{
    downloadOrderCommands->slotKeepPar2Files();
}
void MainWindow::slotUnrarPassword()
{
    downloadOrderCommands->slotUnrarPassword();
}
void MainWindow::slotPauseSelectedFiles()
{
    downloadOrderCommands->slotPauseSelectedFiles();
}
void MainWindow::slotUnpauseSelectedFiles()
{
    downloadOrderCommands->slotUnpauseSelectedFiles();
}
void MainWindow::slotRedownloadSelectedFiles()
{
    downloadOrderCommands->slotRedownloadSelectedFiles();
}
// Deletion, titles, destinations and folder opening belong to downloadCommands, the second command
// object.
void MainWindow::slotDownloadListNzbItemDelete()
{
    downloadCommands->slotDownloadListNzbItemDelete();
}
void MainWindow::slotDownloadListFilesItemDelete()
{
    downloadCommands->slotDownloadListFilesItemDelete();
}
void MainWindow::slotDownloadListSupprEvent()
{
    downloadCommands->slotDownloadListSupprEvent();
}
// A title changed by this object is reported through the history renamer set above.
void MainWindow::slotModifyNzbTitle()
{
    downloadCommands->slotModifyNzbTitle();
}
void MainWindow::slotDownloadListRenameEvent()
{
    downloadCommands->slotDownloadListRenameEvent();
}
// Files already placed are dealt with through the destination mover given at set-up.
void MainWindow::slotModifyDestinationDirectory()
{
    downloadCommands->slotModifyDestinationDirectory();
}
// The folder is opened through the callback set above, which ends in the window's openFolder.
void MainWindow::slotOpenDownloadDestinationFolder()
{
    downloadCommands->slotOpenDownloadDestinationFolder();
}
