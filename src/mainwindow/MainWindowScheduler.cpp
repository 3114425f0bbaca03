// The scheduler and end-of-downloads dialogs with what their OK changes in
// the running window, the Help menu's about, what's-new and change-log
// boxes, and the .nzb association.
#include <QCoreApplication>
#include <QMutexLocker>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/SchedulingBlock.h"
#include "dialogs/ui/DialogAbout.h"
#include "dialogs/ui/DialogChangeLog.h"
#include "dialogs/ui/DialogScheduler.h"
#include "dialogs/ui/DialogShutdown.h"
#include "dialogs/ui/DialogWhatsNew.h"
#include "mainwindow/MainWindow.h"
#include "platform/XdgNzbFileAssociation.h"
#include "shell/SchedulerTick.h"
#include "ui_MainWindow.h"
#include "uicommon/ConfigurationNotWritten.h"

void MainWindow::setUpSchedulerDialogs()
{
    nzbAssociation = options.nzbAssociation;
    if (!nzbAssociation) {
        ownNzbAssociation.reset(new XdgNzbFileAssociation());
        nzbAssociation = ownNzbAssociation.get();
    }
    // Kept for the window's life and shown without waiting, so it keeps its
    // page between showings.
    dialogWhatsNew = new DialogWhatsNew(this);
    dialogWhatsNew->setWindowFlags(Qt::Window);

    connect(ui->actionAbout_Gravelwick_Plus, &QAction::triggered, this, &MainWindow::slotAboutGravelwick);
    connect(ui->actionChange_Log, &QAction::triggered, this, &MainWindow::slotChangeLogTriggered);
    connect(ui->actionWhat_s_New_in_this_version, &QAction::triggered, this,
            &MainWindow::slotWhatsNewTriggered);
}

void MainWindow::runSchedulerDialog()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    bool enabled = false;
    {
        DialogScheduler dialog(this);
        dialog.setWindowFlags(Qt::Sheet);
        if (dialog.exec() != QDialog::Accepted)
            return;
        QMutexLocker lock(config->getSchedulingMutex());
        QList<SchedulingBlock*>& blocks = config->getSchedulingBlocks();
        qDeleteAll(blocks);
        blocks.clear();
        for (const SchedulingBlock* from : dialog.getSchedulingBlocks()) {
            auto* copy = new SchedulingBlock();
            copy->hour = from->hour;
            copy->minutes = from->minutes;
            copy->day = from->day;
            copy->action = from->action;
            copy->argument = from->argument;
            blocks.append(copy);
        }
        enabled = dialog.isSchedulerEnabled();
    }
    config->setSchedulingEnabled(enabled);
    // The plan is in force for this run; a file not written loses it at the
    // next start, which the user must know.
    config->saveConfigurationInBackground(this, [this](bool saved, const QString& error) {
        if (!saved)
            tellConfigurationNotWritten(this, error);
    });
    showSchedulerState(enabled);
    if (enabled) {
        // What the new schedule puts in force now, then a tick every 10 s.
        schedulerTick->switchOn(SchedulerTick::SwitchOn::ByUser);
        timerScheduling.start();
    } else {
        timerScheduling.stop();
    }
}

void MainWindow::showSchedulerState(bool enabled)
{
    if (enabled) {
        ui->actionScheduler->setIcon(QIcon(QStringLiteral(":/images/scheduled_task.png")));
        ui->actionScheduler->setToolTip(tr("Scheduler (Enabled)"));
    } else {
        ui->actionScheduler->setIcon(QIcon(QStringLiteral(":/images/scheduled_task_disabled.png")));
        ui->actionScheduler->setToolTip(tr("Scheduler (Disabled)"));
    }
}

void MainWindow::runShutdownDialog()
{
    DialogShutdown dialog(this, options.clock);
    dialog.setWindowFlags(Qt::Sheet);
    // The dialog has stored and saved the choice by the time it is accepted.
    if (dialog.exec() == QDialog::Accepted)
        applyShutdownChoice();
}

void MainWindow::slotAboutGravelwick()
{
    DialogAbout dialog(this);
    dialog.setWindowFlags(Qt::Sheet);
    dialog.exec();
}

void MainWindow::slotChangeLogTriggered()
{
    DialogChangeLog dialog(this);
    dialog.setWindowFlags(Qt::Window);
    dialog.exec();
}

void MainWindow::slotWhatsNewTriggered()
{
    showWhatsNew();
}

void MainWindow::showWhatsNew()
{
    dialogWhatsNew->show();
}

void MainWindow::registerNzbFileAssociation()
{
    const QString program = QCoreApplication::applicationFilePath();
    nzbAssociation->registerNzbFiles(program, [program](bool ok, const QString& error) {
        if (ok)
            QLOG_INFO() << "NZB files are now opened with" << program;
        else
            QLOG_ERROR() << "The .nzb association was not registered:" << error;
    });
}
