// The window and the list's video preview and hand-started extraction: the
// commands made, the push button and the actions wired, the slots forwarded.
#include "mainwindow/MainWindow.h"

#include <QAction>
#include <QPushButton>

#include "downloads/ui/DownloadListMenu.h"
#include "downloads/ui/ManualExtractCommands.h"
#include "downloads/ui/VideoPreviewCommand.h"
#include "engine/DownloadNzbManager.h"
#include "ui_MainWindow.h"

// Both command objects are made before any action is connected, because the three slots below use
// their pointers unchecked. The download list's menu has to exist already, since its preview
// action is handed to the preview command here.
void MainWindow::setUpPreviewExtract()
{
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    QAction* previewAction = downloadListMenu->action(DownloadListMenu::VideoPreview);
    videoPreviewCommand = new VideoPreviewCommand(getDownloadList(), manager, this, streamThreads,
                                                  ui->pushButtonStreaming, previewAction, this);
    manualExtractCommands = new ManualExtractCommands(getDownloadList(), manager, this, extractNowUnrarThread,
                                                      extractNowUnsplitThread, this);

    // The push button and the list menu's preview action end in the same slot, so either way in
    // runs the same command.
    connect(ui->pushButtonStreaming, &QPushButton::clicked, this, &MainWindow::slotStream);
    connect(previewAction, &QAction::triggered, this, &MainWindow::slotStream);
    connect(downloadListMenu->action(DownloadListMenu::ExtractNow), &QAction::triggered, this,
            &MainWindow::slotExtractNow);
    // This action sits on the form itself, while the extract-now action above comes from the
    // list's menu; each has its own slot.
    connect(ui->actionManual_repair_extraction_unsplit, &QAction::triggered, this,
            &MainWindow::slotManualRepairExtract);
}

void MainWindow::slotStream()
{
    videoPreviewCommand->slotStream();
}

void MainWindow::slotExtractNow()
{
    manualExtractCommands->slotExtractNow();
}

void MainWindow::slotManualRepairExtract()
{
    manualExtractCommands->slotManualRepairExtract();
}
