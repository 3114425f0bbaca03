// The NZB history window of the Tools menu. Each opening builds it anew, so
// it starts on the last month and reads the history folder again.
#include <QAction>

#include "downloads/ui/DialogHistoryNzb.h"
#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

void MainWindow::setUpHistory()
{
    connect(ui->actionNZB_history, &QAction::triggered, this, &MainWindow::slotNzbHistory);
}

void MainWindow::slotNzbHistory()
{
    if (dialogHistoryNzb && dialogHistoryNzb->isVisible())
        return;
    // Later, not now: a hand-over from the old window may still be running
    // (intake's own dialog), and it must not lose its sender under it.
    if (dialogHistoryNzb) {
        disconnect(dialogHistoryNzb, nullptr, this, nullptr);
        dialogHistoryNzb->deleteLater();
    }
    dialogHistoryNzb = new DialogHistoryNzb(this);
    dialogHistoryNzb->setWindowFlags(Qt::Window);
    // The window closes before intake runs (its own dialog may open).
    connect(dialogHistoryNzb, &DialogHistoryNzb::historyNzbToDownload, dialogHistoryNzb, &QWidget::close);
    connect(dialogHistoryNzb, &DialogHistoryNzb::historyNzbToDownload, this,
            &MainWindow::slotHistoryNzbFileToDownload);
    dialogHistoryNzb->show();
}
