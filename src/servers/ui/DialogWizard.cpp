/*
 * Leads the user through a stack of three pages: the server, the login and a last page that ends
 * the dialog. slotNextButton() checks the fields of the current page before it moves on, and
 * passes over the login page when no user name is needed; slotBackButton() makes the same choice
 * in the other direction. The accessors read the widgets themselves, so the answers live nowhere
 * else and last as long as the dialog does.
 */
#include "servers/ui/DialogWizard.h"

#include "ui_DialogWizard.h"
#include "uicommon/MessageBoxSeam.h"

DialogWizard::DialogWizard(QWidget* parent) : QDialog(parent), ui(new Ui_DialogWizard)
{
    ui->setupUi(this);
    ui->stackedWidgetWizard->setCurrentIndex(0);
    ui->lineEditServerName->setFocus(Qt::OtherFocusReason);
    // The entries run from "1" to "100", so index 0 means one connection; getNbConnections()
    // therefore reads the text, not the index.
    for (int i = 1; i <= 100; ++i)
        ui->comboBoxNbConnections->addItem(QString::number(i));
    ui->comboBoxNbConnections->setCurrentIndex(0);
}

DialogWizard::~DialogWizard()
{
    delete ui;
}

void DialogWizard::resetWizard()
{
    ui->lineEditServerName->clear();
    ui->lineEditLogin->clear();
    ui->lineEditPassword->clear();
    ui->checkBoxNeedUserNamePwd->setChecked(false);
    ui->checkBoxServerSsl->setChecked(false);
    ui->stackedWidgetWizard->setCurrentIndex(0);
    ui->comboBoxNbConnections->setCurrentIndex(0);
    // showLastPage() changes the buttons as well as the page, so a reset from there has to put
    // back all three of them.
    ui->pushButtonBack->setEnabled(false);
    ui->pushButtonNext->setText(tr("Next >"));
    ui->pushButtonNext->setEnabled(true);
    ui->pushButtonCancel->show();
}

QString DialogWizard::getServerName() const
{
    return ui->lineEditServerName->text().trimmed();
}

bool DialogWizard::isServerSsl() const
{
    return ui->checkBoxServerSsl->isChecked();
}

bool DialogWizard::needUserNamePwd() const
{
    return ui->checkBoxNeedUserNamePwd->isChecked();
}

quint32 DialogWizard::getNbConnections() const
{
    return ui->comboBoxNbConnections->currentText().toUInt();
}

QString DialogWizard::getLogin() const
{
    return ui->lineEditLogin->text().trimmed();
}

QString DialogWizard::getPassword() const
{
    return ui->lineEditPassword->text();
}

void DialogWizard::showLastPage()
{
    ui->pushButtonNext->setEnabled(true);
    ui->pushButtonNext->setText(tr("Finished"));
    ui->pushButtonBack->setEnabled(true);
    ui->pushButtonCancel->hide();
    ui->stackedWidgetWizard->setCurrentIndex(2);
}

void DialogWizard::slotNextButton()
{
    switch (ui->stackedWidgetWizard->currentIndex()) {
    case 0:
        if (ui->lineEditServerName->text().trimmed().isEmpty()) {
            MessageBoxSeam::information(this, tr("Information"),
                                        tr("Please enter the name of your news (NNTP) server."));
            return;
        }
        if (ui->checkBoxNeedUserNamePwd->isChecked()) {
            ui->stackedWidgetWizard->setCurrentIndex(1);
            ui->pushButtonBack->setEnabled(true);
            return;
        }
        showLastPage();
        return;
    case 1: {
        if (ui->lineEditLogin->text().trimmed().isEmpty()) {
            MessageBoxSeam::information(this, tr("Information"), tr("Please enter the user name."));
            return;
        }
        // Unlike the login, the password is taken as typed, since spaces may belong to it. The
        // empty check has to come first: front() and back() below need at least one character.
        const QString password = ui->lineEditPassword->text();
        if (password.isEmpty()) {
            MessageBoxSeam::information(this, tr("Information"), tr("Please enter the password."));
            return;
        }
        // Only a plain space at either end asks; the answer strips all
        // white space at both ends.
        if ((password.front() == QLatin1Char(' ') || password.back() == QLatin1Char(' ')) &&
            MessageBoxSeam::confirm(nullptr, tr("Warning"),
                                    tr("Your password contains extra spaces. Do you want to remove them?")))
            ui->lineEditPassword->setText(password.trimmed());
        showLastPage();
        return;
    }
    // On page 2 there is nothing left to check: the button reads "Finished" and closes the dialog
    // as accepted.
    default:
        accept();
        return;
    }
}

void DialogWizard::slotBackButton()
{
    ui->pushButtonNext->setText(tr("Next >"));
    ui->pushButtonNext->setEnabled(true);
    ui->pushButtonCancel->show();
    // With the box checked, page 2 goes back to the login page (1); without it, page 2 goes
    // straight to page 0, as page 1 does.
    const int target =
            ui->stackedWidgetWizard->currentIndex() == 2 && ui->checkBoxNeedUserNamePwd->isChecked() ? 1 : 0;
    ui->stackedWidgetWizard->setCurrentIndex(target);
    if (target == 0)
        ui->pushButtonBack->setEnabled(false);
}
