// The log viewer's menu entry. The viewer is made once and kept, so it
// keeps its chosen file and refresh value between showings.
#include <QAction>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "dialogs/Smtp.h"
#include "dialogs/ui/DialogLogs.h"
#include "downloads/NzbEndMail.h"
#include "mainwindow/MainWindow.h"
#include "ui_MainWindow.h"

void MainWindow::setUpMail()
{
    connect(ui->actionLogs, &QAction::triggered, this, &MainWindow::slotActionLogs);
    // The end-of-NZB mail goes through the SMTP client unless a test gave
    // its own sender.
    if (!nzbEndMailSender)
        setNzbEndMailSender(
                [this](const NzbEndMail& mail, QString* error) { return sendNzbEndMail(mail, error); });
}

bool MainWindow::sendNzbEndMail(const NzbEndMail& mail, QString* error)
{
    const AppConfiguration* config = AppConfiguration::getInstance();
    auto* smtp = new Smtp(mail.sender, mail.recipients, mail.subject, mail.body, config->getMailServer(),
                          config->getMailUser(), config->getMailPassword(), config->getMailSsl(),
                          int(config->getMailPort()));
    if (!smtp->connectToServer()) {
        *error = smtp->getResultText();
        delete smtp;
        return false;
    }
    // The client ends itself once the dialogue is over; only a failure is news.
    ++nzbEndMailsSending;
    QObject::connect(smtp, &Smtp::mailFinished, this, [this](bool success, const QString& text) {
        --nzbEndMailsSending;
        if (!success)
            QLOG_ERROR() << "Failed to send Mail Notification :" << text;
    });
    return true;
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
