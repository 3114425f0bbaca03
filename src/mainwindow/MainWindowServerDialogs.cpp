// The first-run wizard: created once, shown at start while no server is
// configured and from the tool bar; its server goes into the stored list.
#include "mainwindow/MainWindow.h"

#include "QsLog/QsLog.h"
#include "engine/ServersConfiguration.h"
#include "servers/WizardServer.h"
#include "servers/ui/DialogWizard.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

void MainWindow::setUpServerDialogs()
{
    wizard = new DialogWizard(this);
    connect(wizard, &QDialog::accepted, this, &MainWindow::slotWizardAccepted);
}

void MainWindow::showServerWizard(bool reset)
{
    if (reset)
        wizard->resetWizard();
    wizard->show();
}

void MainWindow::slotWizardAccepted()
{
    WizardServer entry;
    entry.address = wizard->getServerName();
    entry.ssl = wizard->isServerSsl();
    entry.connections = wizard->getNbConnections();
    entry.needLogin = wizard->needUserNamePwd();
    entry.login = wizard->getLogin();
    entry.password = wizard->getPassword();
    QString error;
    // The window goes on painting while the records sync; the box below
    // still tells the outcome once they are written.
    const quint32 id = entry.addTo(ServersConfiguration::getInstance(), &error, AsideWork::run);
    if (id == 0)
        return;
    if (!error.isEmpty()) {
        QLOG_ERROR() << "The servers were not saved:" << error;
        MessageBoxSeam::critical(this, tr("Gravelwick+"),
                                 tr("The servers could not be saved: %1").arg(error));
    }
    emit signalServerAddedFromWizard(id);
}
