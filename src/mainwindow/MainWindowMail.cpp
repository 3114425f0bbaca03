// The log viewer's menu entry. The viewer is made once and kept, so it
// keeps its chosen file and refresh value between showings.
#include <QAction>

#include "dialogs/ui/DialogLogs.h"
#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

void MainWindow::setUpMail()
{
    connect(ui->actionLogs, &QAction::triggered, this, &MainWindow::slotActionLogs);
}

void MainWindow::slotActionLogs()
{
    if (!dialogLogs) {
        dialogLogs = new DialogLogs(this);
        dialogLogs->setWindowFlags(Qt::Window);
        dialogLogs->show();
        return;
    }
    if (dialogLogs->isVisible())
        return;
    dialogLogs->prepareShow();
    dialogLogs->show();
}
