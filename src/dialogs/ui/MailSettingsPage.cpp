/*
 * Turns widget signals into the behaviour of the e-mail fields and runs the test mail. A press of
 * the test button trims and checks the input, then hands it to an Smtp object whose signals bring
 * the outcome back here. The button is switched off once the input has passed, and both outcome
 * handlers, slotMailTestFinished() and showConnectError(), switch it on again.
 */
#include "dialogs/ui/MailSettingsPage.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSslSocket>
#include <QToolBox>

#include "dialogs/Smtp.h"
#include "dialogs/ui/DialogSettingsStyles.h"
#include "uicommon/MessageBoxSeam.h"

// All widgets but toolBox must be set, since they are used without a null check. The enable rule
// is not applied here: it runs when the box changes or the slot is called.
MailSettingsPage::MailSettingsPage(const MailSettingsWidgets& widgets, QWidget* messageParent,
                                   QObject* parent)
    : QObject(parent), w(widgets), messageParent(messageParent)
{
    // The password is never shown as typed.
    w.lineEditMailPassword->setEchoMode(QLineEdit::Password);
    connect(w.checkBoxMailEnable, &QCheckBox::stateChanged, this,
            &MailSettingsPage::slotMailEnableStateChanged);
    connect(w.pushButtonMailTest, &QPushButton::clicked, this, &MailSettingsPage::slotButtonMailTest);
}

void MailSettingsPage::connectSslRule()
{
    // The unique connection makes a second call harmless: the slot still runs once per change.
    connect(w.checkBoxMailSsl, &QCheckBox::stateChanged, this, &MailSettingsPage::slotMailSslStateChanged,
            Qt::UniqueConnection);
}

void MailSettingsPage::setTimeouts(int connectMs, int silenceMs)
{
    connectTimeoutMs = connectMs;
    silenceTimeoutMs = silenceMs;
}

// 0 can mark a bad port because the valid range starts at 1: "70000" parses as a number but still
// gives 0.
int MailSettingsPage::portOf(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

void MailSettingsPage::slotMailEnableStateChanged(int state)
{
    const bool on = state == Qt::Checked;
    w.checkBoxMailSsl->setEnabled(on);
    const QList<QLineEdit*> edits = {w.lineEditMailServer, w.lineEditMailPort, w.lineEditMailUser,
                                     w.lineEditMailPassword, w.lineEditMailRecipients};
    for (QLineEdit* e : edits)
        e->setEnabled(on);
    w.pushButtonMailTest->setEnabled(on);
    for (QLineEdit* e : edits)
        e->setStyleSheet(QLatin1String(on ? DialogSettingsStyles::light : DialogSettingsStyles::grey));
}

void MailSettingsPage::slotMailSslStateChanged(int state)
{
    // Replaces whatever port was typed, so a custom one has to be entered after the SSL switch.
    w.lineEditMailPort->setText(state == Qt::Checked ? QStringLiteral("465") : QStringLiteral("25"));
}

void MailSettingsPage::refuse(const QString& text, QLineEdit* field)
{
    MessageBoxSeam::critical(messageParent, tr("Gravelwick+"), text);
    if (!field)
        return;
    // The page with the fields comes up first, so the user sees the field that gets the focus.
    if (w.toolBox)
        w.toolBox->setCurrentIndex(0);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

void MailSettingsPage::slotButtonMailTest()
{
    // Trimmed text goes back into the fields, so the space checks below refuse inner spaces only:
    // " a b " fails, " ab " passes. The password is taken as typed.
    w.lineEditMailServer->setText(w.lineEditMailServer->text().trimmed());
    w.lineEditMailUser->setText(w.lineEditMailUser->text().trimmed());
    const QString server = w.lineEditMailServer->text();
    const QString user = w.lineEditMailUser->text();
    const QString password = w.lineEditMailPassword->text();
    const bool ssl = w.checkBoxMailSsl->isChecked();
    const int port = portOf(w.lineEditMailPort->text());

    if (server.contains(QLatin1Char(' ')))
        return refuse(tr("Your Mail Server contains spaces which are not allowed."), w.lineEditMailServer);
    if (server.isEmpty())
        return refuse(tr("Your Mail Server must not be empty."), w.lineEditMailServer);
    if (user.contains(QLatin1Char(' ')))
        return refuse(tr("Your Mail Account contains spaces which are not allowed."), w.lineEditMailUser);
    if (port == 0)
        return refuse(tr("Your Mail Port is not valid."), w.lineEditMailPort);
    // Both blank means no login and both filled means a login; only one of them filled is refused.
    if (user.isEmpty() != password.isEmpty())
        return refuse(
                tr("You must specify your credentials if your Mail Server requires authentication. Otherwise "
                   "please let both user account and password blank."),
                w.lineEditMailUser);
    // No single field is at fault here, so none is passed for focus.
    if (ssl && !QSslSocket::supportsSsl())
        return refuse(tr("This platform does not support SSL"), nullptr);

    w.pushButtonMailTest->setEnabled(false);
    // The test uses the account itself as the address; the recipients field is not read.
    const QString address = QLatin1Char('<') + user + QLatin1Char('>');
    auto* smtp =
            new Smtp(address, {address}, tr("Gravelwick+ : Notification Test"),
                     tr("<html><header></header><body><H1>Notification Test successful</H1></body></html>"),
                     server, user, password, ssl, port);
    if (connectTimeoutMs > 0)
        smtp->setConnectTimeout(connectTimeoutMs);
    if (silenceTimeoutMs > 0)
        smtp->setSilenceTimeout(silenceTimeoutMs);
    connect(smtp, &Smtp::mailFinished, this, &MailSettingsPage::slotMailTestFinished);
    connect(smtp, &Smtp::connectFailed, this, [this, smtp](const QString& error) {
        // Cut first, so that a failed connection is not reported a second time through
        // mailFinished.
        disconnect(smtp, &Smtp::mailFinished, this, &MailSettingsPage::slotMailTestFinished);
        showConnectError(error);
    });
    if (!smtp->connectToServer()) {
        // The error text is fetched before the delete, and all signals to this page are cut, the
        // lambda's included, so only the call below reports the failure.
        const QString error = smtp->getResultText();
        disconnect(smtp, nullptr, this, nullptr);
        delete smtp;
        showConnectError(error);
    }
}

void MailSettingsPage::showConnectError(const QString& error)
{
    w.pushButtonMailTest->setEnabled(true);
    MessageBoxSeam::critical(messageParent, tr("Gravelwick+"),
                             tr("An error occured while connecting to the SMTP Server: %1").arg(error));
}

void MailSettingsPage::slotMailTestFinished(bool success, const QString& text)
{
    w.pushButtonMailTest->setEnabled(true);
    if (success)
        MessageBoxSeam::information(messageParent, tr("Gravelwick+"),
                                    tr("Mail sucessfully sent to %1").arg(w.lineEditMailUser->text()));
    else
        MessageBoxSeam::critical(messageParent, tr("Gravelwick+"),
                                 tr("An error occured while sending mail to the SMTP Server: %1").arg(text));
}
