/*
 * Asks for a login and password in a modal dialog and hands them to the network access through a
 * callback. installAsPrompt registers that callback, which finds a parent window, runs the dialog
 * and copies out both texts.
 */
#include "search/ui/DialogWebAuthentication.h"

#include <QApplication>

#include "search/NetworkAccessManager.h"
#include "ui_DialogWebAuthentication.h"

DialogWebAuthentication::DialogWebAuthentication(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(new Ui::DialogWebAuthentication)
{
    ui->setupUi(this);
    ui->lineEditPassword->setEchoMode(QLineEdit::Password);
}

// Defined here because the unique_ptr needs the full Ui class, which the header only declares.
DialogWebAuthentication::~DialogWebAuthentication() = default;

void DialogWebAuthentication::setIntroText(const QString& text)
{
    ui->introLabel->setText(text);
    ui->introLabel->setWordWrap(true);
}

QString DialogWebAuthentication::getLogin() const
{
    return ui->lineEditLogin->text();
}

QString DialogWebAuthentication::getPassword() const
{
    return ui->lineEditPassword->text();
}

void DialogWebAuthentication::installAsPrompt()
{
    NetworkAccessManager::setAuthenticationPrompt(
            [](QObject* parent, const QString& intro, QString* login, QString* password) {
                QWidget* window = qobject_cast<QWidget*>(parent);
                // Climbs from a parent that is no widget to the nearest ancestor that is one.
                for (QObject* up = parent; !window && up; up = up->parent())
                    window = qobject_cast<QWidget*>(up);
                if (!window)
                    window = QApplication::activeWindow();
                DialogWebAuthentication dialog(window, Qt::Sheet);
                dialog.setIntroText(intro);
                // On cancel, login and password keep what the caller had in them.
                if (dialog.exec() != QDialog::Accepted)
                    return false;
                *login = dialog.getLogin();
                *password = dialog.getPassword();
                return true;
            });
}
