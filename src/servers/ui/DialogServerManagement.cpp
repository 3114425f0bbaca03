/*
 * Edits the settings of one server in a form, checks them and can try them out on a connection.
 * fillFrom loads a stored server; OK runs buildServer, which turns the fields into builtServer,
 * then checkFields, and only an accepted server is kept for takeEdit and applyTo. The test button
 * goes through the same two steps, but hands the server to a ThreadTestConnection and drops it.
 * While a test runs, OK and Cancel are disabled, and the enabled state of Cancel also decides
 * whether Escape and closing the window work.
 */
#include "servers/ui/DialogServerManagement.h"

#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "servers/ServerEdit.h"
#include "servers/ThreadTestConnection.h"
#include "servers/ui/DialogServerEditCounter.h"
#include "ui_DialogServerManagement.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/SizeFormat.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QIntValidator>
#include <QKeyEvent>
#include <QSslCertificate>

namespace {

const QString kPlainPort = QStringLiteral("119");
const QString kSslPort = QStringLiteral("563");
constexpr quint32 kMaxPort = 65535;

// Looks for the space character only, not tabs or other white space. The empty test comes first
// because an empty string has no front or back.
bool startsOrEndsWithSpace(const QString& text)
{
    return !text.isEmpty() && (text.front() == QLatin1Char(' ') || text.back() == QLatin1Char(' '));
}

}  // namespace

DialogServerManagement::DialogServerManagement(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogServerManagement)
{
    ui->setupUi(this);
    // Only the group titles are bold, not what the groups hold.
    for (QWidget* w : ui->groupBoxGeneralSettings->findChildren<QWidget*>()) {
        if (qobject_cast<QGroupBox*>(w))
            continue;
        QFont f = w->font();
        f.setBold(false);
        w->setFont(f);
    }
    // Entry i - 1 holds the number i; setNbConnections relies on this to turn a count into an
    // index.
    for (int i = 1; i <= 100; ++i)
        ui->comboBoxNbConnections->addItem(QString::number(i));
    ui->comboBoxNbConnections->setCurrentIndex(0);
    ui->comboBoxServerType->addItem(tr("Primary Server"));
    ui->comboBoxServerType->addItem(tr("Secondary Server"));
    ui->comboBoxServerType->setCurrentIndex(0);
    // A port is 1 to 65535; what lies between is refused at OK with the
    // port message.
    ui->lineEditPort->setValidator(new QIntValidator(1, int(kMaxPort), this));
    ui->lineEditPort->setText(kPlainPort);
    // The colour, login fields and certificate label get their first state from the same methods
    // that change them later, so the form and the members agree from the start. The 0 is
    // Qt::Unchecked and hides the login fields.
    setColor(QColor(Qt::black));
    slotAuthenticationCheckChanged(0);
    showPinnedCertificate();

    connect(ui->lineEditPort, &QLineEdit::editingFinished, this,
            &DialogServerManagement::lineEditPortFinished);
    connect(ui->lineEditServerName, &QLineEdit::editingFinished, this,
            &DialogServerManagement::lineEditServerNameFinished);
    connect(ui->pushButtonTestConnection, &QPushButton::clicked, this,
            &DialogServerManagement::slotTestConnection);
    connect(ui->pushButtonForgetCertificate, &QPushButton::clicked, this,
            &DialogServerManagement::slotForgetCertificate);
}

DialogServerManagement::~DialogServerManagement()
{
    // A test left running (interrupted, or still stalled) must not outlive
    // the program unjoined: stop it and wait a bounded time; one that still
    // runs deletes itself when it ends.
    for (const QPointer<ThreadTestConnection>& t : qAsConst(startedThreads)) {
        // The list also holds earlier tests that were interrupted, not just the latest. A thread
        // that has already deleted itself leaves a null QPointer and is skipped.
        if (t && t->isRunning()) {
            disconnect(t, nullptr, this, nullptr);
            t->requestStop();
            t->wait(stopWaitMs);
        }
    }
    // A dialog still shown loses its focus when the base class hides it,
    // after the form is gone: the fields' edit ends must not reach it.
    disconnect(ui->lineEditPort, nullptr, this, nullptr);
    disconnect(ui->lineEditServerName, nullptr, this, nullptr);
    delete ui;
}

// Also switches the dialog to modify mode, in which checkFields accepts the unchanged initial
// nickname. Without a call to setNickname that nickname is empty, so a typed name is still
// compared with the other servers.
void DialogServerManagement::setSsl(bool ssl)
{
    ui->checkBoxSecuredConnection->setChecked(ssl);
    editMode = true;
}

void DialogServerManagement::setServerAddress(const QString& address)
{
    ui->lineEditServerName->setText(address);
}

void DialogServerManagement::setPort(quint32 port)
{
    ui->lineEditPort->setText(QString::number(port));
}

void DialogServerManagement::setNickname(const QString& nickname)
{
    initialNickname = nickname;
    ui->lineEditServerNickname->setText(nickname);
}

// Clamped to the entries of the list before it becomes an index: 0 selects index 0, one
// connection, and 250 selects index 99, a hundred connections.
void DialogServerManagement::setNbConnections(quint32 n)
{
    ui->comboBoxNbConnections->setCurrentIndex(int(qBound<quint32>(1, n, 100) - 1));
}

// The exact byte count stays in counter; only the text is reduced, to whole KiB, the unit
// formatSize takes. A count of zero leaves the reset button as it was.
void DialogServerManagement::setCounter(quint64 bytes, const QDateTime& since)
{
    counter = bytes;
    ui->lineEditCounter->setText(formatSize(double(bytes / 1024)));
    ui->labelDateCounter->setText(since.toString(Qt::TextDate));
    if (bytes != 0)
        ui->pushButtonResetCounter->setEnabled(true);
}

// An invalid colour becomes black. The text is white on a dark background and black on a light
// one: black has lightness 0 and gets white text, white has 255 and gets black. The name shown has
// no alpha, but color keeps it for buildServer.
void DialogServerManagement::setColor(const QColor& c)
{
    const QColor use = c.isValid() ? c : QColor(Qt::black);
    ui->labelColor->setStyleSheet(QStringLiteral("QLabel { border: 1px solid gray; border-radius: 10px; "
                                                 "padding: 0 8px; background: %1; color: %2; }")
                                          .arg(use.name(), use.lightness() < 128 ? QStringLiteral("white")
                                                                                 : QStringLiteral("black")));
    ui->labelColor->setText(use.name());
    color = use;
}

void DialogServerManagement::setColor(const ServerColor& c)
{
    // An invalid stored colour is passed on as an invalid QColor, which the other overload turns
    // into black.
    setColor(c.isValid() ? QColor(c.red(), c.green(), c.blue(), c.alpha()) : QColor());
}

void DialogServerManagement::setServerType(bool secondary)
{
    ui->comboBoxServerType->setCurrentIndex(secondary ? 1 : 0);
}

void DialogServerManagement::setLogin(const QString& login, const QString& password)
{
    ui->checkBoxAuthentication->setChecked(true);
    ui->lineEditLogin->setText(login);
    ui->lineEditPassword->setText(password);
}

void DialogServerManagement::setPinnedCertificate(const QByteArray& sha256)
{
    pinnedCertificate = sha256;
    showPinnedCertificate();
}

// The order matters for the first steps: slotSslCheckChanged writes a default port, so the stored
// port is set after the SSL box and has the last word.
void DialogServerManagement::fillFrom(const NntpServer& stored)
{
    setSsl(stored.isSsl);
    setServerAddress(stored.serverAddress);
    setPort(quint32(stored.serverPort));
    setNickname(stored.nickname);
    setNbConnections(stored.serverNbConnections);
    setCounter(stored.bytesDownloaded, stored.histoNbBytes.sinceDate);
    setColor(stored.color);
    setServerType(stored.isSupportServer);
    setPinnedCertificate(stored.pinnedCertificate);
    // A login without its password (a servers file exported without
    // passwords) is shown too: left out, OK would wipe it, and the missing
    // password is asked for instead.
    if (!stored.login.isEmpty())
        setLogin(stored.login, stored.password);
}

// Succeeds only after an accepted OK, since a refused OK and a connection test both leave
// builtServer null. The two counter flags travel along because the built server alone does not
// tell an untouched counter from a reset one.
bool DialogServerManagement::takeEdit(ServerEdit* edit) const
{
    if (!edit || !builtServer)
        return false;
    edit->server.copyFrom(*builtServer);
    edit->counterEdited = counterEdited;
    edit->counterReset = counterReset;
    return true;
}

// Leaves stored untouched when takeEdit has nothing to give, so it may be called after a cancelled
// dialog.
void DialogServerManagement::applyTo(NntpServer* stored) const
{
    ServerEdit edit;
    if (takeEdit(&edit))
        edit.applyTo(stored);
}

QString DialogServerManagement::formatSize(double kib)
{
    return SizeFormat::formatSize(kib, "DialogServerManagement");
}

// Two upper-case hex digits for each byte, joined by colons: the bytes 0A and FF give 0A:FF.
// showPinnedCertificate counts on this width when it splits the text.
QString DialogServerManagement::fingerprintText(const QByteArray& digest)
{
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

// Writing the parsed number back normalises the text: 0119 becomes 119.
void DialogServerManagement::lineEditPortFinished()
{
    ui->lineEditPort->setText(QString::number(ui->lineEditPort->text().toInt()));
}

// The address serves as nickname only while that field is blank, so a nickname already typed or
// loaded is not replaced.
void DialogServerManagement::lineEditServerNameFinished()
{
    const QString address = ui->lineEditServerName->text().trimmed();
    ui->lineEditServerName->setText(address);
    if (ui->lineEditServerNickname->text().trimmed().isEmpty())
        ui->lineEditServerNickname->setText(address);
}

// Hiding the fields does not empty them: ticking the box again brings the text back. buildServer
// looks at the box itself, so hidden text does not reach the server.
void DialogServerManagement::slotAuthenticationCheckChanged(int state)
{
    const bool on = state == Qt::Checked;
    ui->label_4->setVisible(on);
    ui->label_5->setVisible(on);
    ui->lineEditLogin->setVisible(on);
    ui->lineEditPassword->setVisible(on);
    ui->lineEditLogin->setEnabled(on);
    ui->lineEditPassword->setEnabled(on);
}

// Replaces whatever port is in the field, a custom one included: with 8119 typed, ticking the box
// gives 563 and unticking it gives 119.
void DialogServerManagement::slotSslCheckChanged(int state)
{
    ui->lineEditPort->setText(state == Qt::Checked ? kSslPort : kPlainPort);
}

void DialogServerManagement::slotServerTypeChanged(int index)
{
    if (index == 0)
        ui->labelExplainTypeServer->setText(tr("A Primary Server is used by default."));
    else if (index == 1)
        ui->labelExplainTypeServer->setText(tr("A Secondary Server will only be used if segments are not "
                                               "found in all other Primary Servers."));
    else
        ui->labelExplainTypeServer->clear();
}

void DialogServerManagement::slotChooseColor()
{
    const QColor picked = QColorDialog::getColor(color, this);
    // A cancelled colour dialog returns an invalid colour, which setColor would turn into black;
    // the test keeps the present one.
    if (picked.isValid())
        setColor(picked);
}

// Makes a new server from the form, replacing one left from an earlier call. The trimmed texts are
// written back to the fields, so the user sees what is checked and saved. The password is not
// trimmed here, because its spaces may be meant; checkFields asks about them.
void DialogServerManagement::buildServer()
{
    ui->lineEditServerName->setText(ui->lineEditServerName->text().trimmed());
    ui->lineEditServerNickname->setText(ui->lineEditServerNickname->text().trimmed());
    ui->lineEditLogin->setText(ui->lineEditLogin->text().trimmed());

    delete builtServer;
    builtServer = new NntpServer(this);
    NntpServer* s = builtServer;
    s->isActive = false;
    if (ui->checkBoxAuthentication->isChecked()) {
        s->login = ui->lineEditLogin->text();
        s->password = ui->lineEditPassword->text();
    }
    s->serverNbConnections = ui->comboBoxNbConnections->currentText().toUInt();
    s->nickname = ui->lineEditServerNickname->text();
    bool ok = false;
    // 70000 parses but lies above kMaxPort and gives -1; an empty field does not parse and gives
    // 0. checkFields refuses both as being below 1.
    const quint32 port = ui->lineEditPort->text().toUInt(&ok);
    // Beyond a port's range the check below refuses it; kept out of the
    // 32-bit field so it cannot wrap into a valid-looking port.
    s->serverPort = ok && port <= kMaxPort ? qint32(port) : (ok ? -1 : 0);
    s->serverAddress = ui->lineEditServerName->text();
    s->isSsl = ui->checkBoxSecuredConnection->isChecked();
    s->color = ServerColor(color.red(), color.green(), color.blue(), color.alpha());
    s->id = 0;
    s->isSupportServer = ui->comboBoxServerType->currentIndex() != 0;
    s->pinnedCertificate = pinnedCertificate;
    // Without a typed count these fields keep the values of a new server, so they mean something
    // only together with counterEdited, which takeEdit passes on.
    if (counterEdited) {
        s->bytesDownloaded = counter;
        s->bytesAtLastSave = counter;
        s->histoNbBytes.nbBytes = counter;
    }
}

// Always returns false, so that checkFields can show the message, move the focus to the faulty
// field and fail in one statement.
bool DialogServerManagement::refuse(const QString& text, QWidget* field)
{
    MessageBoxSeam::critical(this, tr("Gravelwick+"), text);
    field->setFocus(Qt::OtherFocusReason);
    return false;
}

// Needs the server that buildServer has just made. Stops at the first fault, so the user sees one
// message at a time. It may change the password, in the field and in the built server alike.
bool DialogServerManagement::checkFields()
{
    const NntpServer* s = builtServer;
    if (s->serverAddress.trimmed().isEmpty())
        return refuse(tr("Server address is required"), ui->lineEditServerName);
    const QString nickname = s->nickname.trimmed();
    if (nickname.isEmpty())
        return refuse(tr("Server nickname is required"), ui->lineEditServerNickname);
    // Modify mode keeps its own unchanged nickname; any other match, a
    // change of letter case included, is another server's.
    if (!editMode || nickname != initialNickname) {
        for (const NntpServer* other : ServersConfiguration::getInstance()->getServers()) {
            if (QString::compare(other->nickname, nickname, Qt::CaseInsensitive) == 0)
                return refuse(tr("This server nickname already exists. Please update it."),
                              ui->lineEditServerNickname);
        }
    }
    if (s->serverPort < 1 || s->serverPort > int(kMaxPort))
        return refuse(tr("Invalid Port value"), ui->lineEditPort);
    const bool auth = ui->checkBoxAuthentication->isChecked();
    // The login was trimmed by buildServer, so one made of blanks counts as missing.
    if (auth && s->login.isEmpty())
        return refuse(tr("Login is required"), ui->lineEditLogin);
    if (auth && s->password.isEmpty())
        return refuse(tr("Password is required"), ui->lineEditPassword);

    // Asked before the size check below, so that the check measures the password that will really
    // be saved.
    if (auth && startsOrEndsWithSpace(s->password) &&
        MessageBoxSeam::confirm(nullptr, tr("Warning"),
                                tr("Your password contains extra spaces. Do you want to remove them?"))) {
        const QString trimmed = s->password.trimmed();
        // The server was built before the question, so the field and the server both have to be
        // changed. s points to the same server and sees the new password from here on.
        ui->lineEditPassword->setText(trimmed);
        builtServer->password = trimmed;
    }
    // Only the login and password fields are unbounded: a server too large
    // for its record would be refused once the dialog had closed, and lost.
    if (!ServersConfiguration::fitsInRecord(*builtServer)) {
        QLineEdit* longer = s->password.size() > s->login.size() ? ui->lineEditPassword : ui->lineEditLogin;
        return refuse(tr("Login and password are too long to be saved"), longer);
    }
    return true;
}

// On success builtServer stays alive after the dialog closes, for takeEdit to read. On a refusal
// it is deleted, so a later Cancel leaves nothing to apply.
void DialogServerManagement::slotDialogOk()
{
    buildServer();
    if (checkFields()) {
        accept();
        return;
    }
    delete builtServer;
    builtServer = nullptr;
}

void DialogServerManagement::slotTestConnection()
{
    buildServer();
    if (!checkFields()) {
        delete builtServer;
        builtServer = nullptr;
        return;
    }
    // The button now stops the test. The old handler goes before the new one comes, otherwise one
    // click would run both.
    disconnect(ui->pushButtonTestConnection, &QPushButton::clicked, this,
               &DialogServerManagement::slotTestConnection);
    connect(ui->pushButtonTestConnection, &QPushButton::clicked, this,
            &DialogServerManagement::slotInterruptTestConnection);
    ui->pushButtonTestConnection->setIcon(QIcon(QStringLiteral(":/images/stop.png")));
    ui->pushButtonTestConnection->setToolTip(tr("Stop the current connection test"));
    ui->pushButtonOk->setEnabled(false);
    ui->pushButtonCancel->setEnabled(false);
    ui->labelInfoTestConnection->setText(tr("Testing the connection..."));

    // Forgotten before each test, so that a certificate from an earlier attempt is not offered for
    // this server.
    untrustedCertificate.clear();
    // Has no parent: a dialog destroyed during a test would otherwise delete a QThread that is
    // still running, which Qt does not allow.
    auto* thread = new ThreadTestConnection(nullptr);
    testThread = thread;
    startedThreads.append(thread);
    thread->setServer(builtServer);
    connect(thread, &ThreadTestConnection::signalUntrustedCertificate, this,
            &DialogServerManagement::slotUntrustedCertificate);
    connect(thread, &ThreadTestConnection::signalEndOfThread, this,
            &DialogServerManagement::slotEndTestConnection);
    // Deleted once run has returned, never before.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);

    // A test is not an accepted edit: with builtServer null, takeEdit reports nothing until OK
    // succeeds.
    delete builtServer;
    builtServer = nullptr;
}

// Only cuts the links to the dialog; the thread itself goes on, and stopping it is left to the
// caller. The button has no handler from here until setIdle connects one, so a click in between
// does nothing.
void DialogServerManagement::detachTestThread()
{
    disconnect(ui->pushButtonTestConnection, &QPushButton::clicked, this,
               &DialogServerManagement::slotInterruptTestConnection);
    if (testThread) {
        disconnect(testThread, &ThreadTestConnection::signalEndOfThread, this,
                   &DialogServerManagement::slotEndTestConnection);
        disconnect(testThread, &ThreadTestConnection::signalUntrustedCertificate, this,
                   &DialogServerManagement::slotUntrustedCertificate);
    }
}

// Undoes what slotTestConnection did to the button, the label, OK and Cancel. Each way out of a
// running test has to end here, or the dialog could no longer be closed from its own buttons.
void DialogServerManagement::setIdle()
{
    // Connected once only, whatever path led here.
    disconnect(ui->pushButtonTestConnection, &QPushButton::clicked, this,
               &DialogServerManagement::slotTestConnection);
    connect(ui->pushButtonTestConnection, &QPushButton::clicked, this,
            &DialogServerManagement::slotTestConnection);
    ui->pushButtonTestConnection->setIcon(QIcon(QStringLiteral(":/images/connection_test.png")));
    ui->pushButtonTestConnection->setToolTip(tr("Test the connection"));
    ui->labelInfoTestConnection->setText(tr("Click on this button to test the connection"));
    ui->pushButtonOk->setEnabled(true);
    ui->pushButtonCancel->setEnabled(true);
}

// Detached before the stop, so that the failure caused by the abort is not reported to the user as
// a connection error.
void DialogServerManagement::slotInterruptTestConnection()
{
    detachTestThread();
    // The attempt is cut short (its socket aborted) and joined, within a
    // bound; a thread that still runs after it deletes itself at its end.
    if (testThread) {
        testThread->requestStop();
        testThread->wait(stopWaitMs);
    }
    untrustedCertificate.clear();
    setIdle();
}

// Only stores the certificate; the question waits for slotEndTestConnection, so the thread has to
// send this signal before its end signal.
void DialogServerManagement::slotUntrustedCertificate(QByteArray der)
{
    untrustedCertificate = der;
}

void DialogServerManagement::slotEndTestConnection(bool ok, QString error)
{
    detachTestThread();
    if (ok) {
        MessageBoxSeam::information(this, tr("Gravelwick+"),
                                    tr("You are successfully connected to the server!"));
    } else {
        MessageBoxSeam::critical(this, tr("Gravelwick+"),
                                 tr("An error occured while connecting to the server: %1").arg(error));
        // Without an untrusted certificate the bytes are empty and give a null certificate, so
        // other failures end with the error message alone.
        const QSslCertificate certificate(untrustedCertificate, QSsl::Der);
        if (!certificate.isNull()) {
            const QByteArray digest = certificate.digest(QCryptographicHash::Sha256);
            const QString text =
                    tr("No certificate authority vouches for the certificate of this server.\n\n"
                       "SHA-256 fingerprint:\n%1\n\n"
                       "Trust exactly this certificate for this server? Compare the fingerprint with the one "
                       "your provider publishes before you answer Yes.")
                            .arg(fingerprintText(digest));
            // Yes pins the digest in the form but does not repeat the test. The next buildServer
            // puts it into the server, for another test or for OK.
            if (MessageBoxSeam::question(this, tr("Gravelwick+"), text))
                setPinnedCertificate(digest);
        }
    }
    untrustedCertificate.clear();
    setIdle();
}

// An empty digest stands for no pin. The stored server changes only once the dialog is accepted
// and the edit applied.
void DialogServerManagement::slotForgetCertificate()
{
    setPinnedCertificate(QByteArray());
}

void DialogServerManagement::showPinnedCertificate()
{
    const bool pinned = !pinnedCertificate.isEmpty();
    ui->labelPinnedCertificate->setVisible(pinned);
    ui->pushButtonForgetCertificate->setVisible(pinned);
    if (!pinned)
        return;
    // Eight bytes a line: the label never has to break inside a group.
    const QString text = fingerprintText(pinnedCertificate);
    QStringList lines;
    // A byte takes three characters with its colon, so eight take 24, and taking 23 leaves out the
    // colon at the end of the line. The 32 bytes of a SHA-256 digest make 95 characters, in lines
    // starting at 0, 24, 48 and 72.
    for (int i = 0; i < text.size(); i += 24)
        lines << text.mid(i, 23);
    ui->labelPinnedCertificate->setText(tr("Trusted certificate (SHA-256):") + QLatin1Char('\n') +
                                        lines.join(QLatin1Char('\n')));
}

void DialogServerManagement::slotResetCounter()
{
    if (!MessageBoxSeam::confirm(nullptr, QString(), tr("Do you really want to reset your counter ?")))
        return;
    // Reset and edit exclude each other, and the later action wins; slotEditCounter sets the two
    // flags the other way round.
    counterReset = true;
    counterEdited = false;
    ui->lineEditCounter->setText(tr("0 byte"));
    ui->labelDateCounter->setText(QDateTime::currentDateTime().toString(Qt::TextDate));
    ui->pushButtonResetCounter->setEnabled(false);
}

void DialogServerManagement::slotEditCounter()
{
    DialogServerEditCounter edit(this);
    edit.setWindowFlags(Qt::Sheet);
    edit.setCounterValue(counter);
    // Cancelling keeps both flags, so an earlier reset or edit still stands.
    if (edit.exec() != QDialog::Accepted)
        return;
    // The count starts anew from the typed value, so its date becomes now. Typing 5 gives 5242880
    // bytes.
    setCounter(edit.getCounterValue(), QDateTime::currentDateTime());
    counterEdited = true;
    counterReset = false;
}

void DialogServerManagement::keyPressEvent(QKeyEvent* event)
{
    // Escape is used up even when it does nothing: during a test Cancel is disabled, and the
    // dialog has to stay until the test ends or is stopped.
    if (event->key() == Qt::Key_Escape) {
        if (ui->pushButtonCancel->isEnabled())
            reject();
        return;
    }
    // Not QDialog's: Return in a field presses no default button.
    QWidget::keyPressEvent(event);
}

// Closing the window follows the same rule as Escape, so it is ignored while a connection test
// runs.
void DialogServerManagement::closeEvent(QCloseEvent* event)
{
    if (ui->pushButtonCancel->isEnabled())
        event->accept();
    else
        event->ignore();
}
