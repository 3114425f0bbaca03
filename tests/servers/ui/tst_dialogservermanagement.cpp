// The server dialog offscreen: the OK checks in their order with their
// texts and focus, the port rules, nicknames in add and modify modes, the
// password prompt, the counter block, and the connection test against the
// fake NNTP server (answers, a refused port, an untrusted certificate and
// its pin, a stall the user interrupts).
#include <QSslCertificate>
#include <QTcpServer>
#include <QtTest>
#include <QtWidgets>

#include "ClosedPort.h"
#include "FakeNntpServer.h"
#include "Screenshot.h"
#include "SilentListener.h"
#include "TestCertificates.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "servers/ThreadTestConnection.h"
#include "servers/ui/DialogServerEditCounter.h"
#include "servers/ui/DialogServerManagement.h"
#include "ui_DialogServerEditCounter.h"
#include "ui_DialogServerManagement.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// One message the dialog tried to show, as recorded by the handlers installed in initTestCase, so
// a test can check its kind, title and text without a real window opening.
struct Box
{
    QString kind;  // "information", "warning", "critical", "question"
    QString title;
    QString text;
};

// Bytes in one GiB, as a 64-bit constant: 5 * kGiB is 5368709120, which does not fit in 32 bits.
constexpr quint64 kGiB = 1073741824ULL;

}  // namespace

// The slots share the recorded boxes, the scripted answer and the stored server list. init()
// resets all three, so a test can rely on exact box counts whatever ran before it.
class TestDialogServerManagement : public QObject
{
    Q_OBJECT

    QTemporaryDir program;
    // The certificate files are generated into the temporary directory held by program. That
    // member is declared first, so it is destroyed after this one.
    TestCertificates certs;
    bool certsOk = false;
    // Messages and questions go into this one list in the order they are raised. A test with
    // several phases clears it between them, because the checks compare exact sizes.
    QList<Box> boxes;
    // The reply given to the next question. The handler reads it when the question is asked, so a
    // test sets it before the action that asks.
    bool answer = true;

    // Returns the list of the configuration singleton by reference, so changes made here are what
    // the dialog's duplicate nickname check works against.
    QList<NntpServer*>& stored() { return ServersConfiguration::getInstance()->getServers(); }

    // Replaces the stored servers with new ones that carry nothing but a nickname, which is the
    // part the duplicate check needs. An empty list leaves no server stored.
    void storeNicknames(const QStringList& nicknames)
    {
        // qDeleteAll frees the servers but leaves their pointers in the list, so clear() has to
        // follow before anything reads it again.
        qDeleteAll(stored());
        stored().clear();
        for (const QString& n : nicknames) {
            auto* s = new NntpServer();
            s->nickname = n;
            stored().append(s);
        }
    }

    // A form that passes every check.
    static void fillValid(DialogServerManagement& d)
    {
        // The .invalid domain is reserved and does not resolve, so tests that connect must replace
        // the address and port after this call. Secure connection and authentication keep whatever
        // state they had.
        d.ui->lineEditServerName->setText(QStringLiteral("news.example.invalid"));
        d.ui->lineEditServerNickname->setText(QStringLiteral("Example"));
        d.ui->lineEditPort->setText(QStringLiteral("119"));
    }

    // Activation is asynchronous, so this waits for it. Tests that look at focus or send keys call
    // this before they start.
    static void showActive(DialogServerManagement& d)
    {
        d.show();
        QApplication::setActiveWindow(&d);
        QVERIFY(QTest::qWaitForWindowActive(&d));
    }

    // The test button's state: false idle, true testing.
    static bool testing(const DialogServerManagement& d)
    {
        // Checks all four signs of a running test together. A half-switched dialog makes both this
        // and idle() false, so one is not simply the negation of the other.
        return !d.ui->pushButtonOk->isEnabled() && !d.ui->pushButtonCancel->isEnabled() &&
               d.ui->pushButtonTestConnection->toolTip() ==
                       QLatin1String("Stop the current connection test") &&
               d.ui->labelInfoTestConnection->text() == QLatin1String("Testing the connection...");
    }
    static bool idle(const DialogServerManagement& d)
    {
        return d.ui->pushButtonOk->isEnabled() && d.ui->pushButtonCancel->isEnabled() &&
               d.ui->pushButtonTestConnection->toolTip() == QLatin1String("Test the connection") &&
               d.ui->labelInfoTestConnection->text() ==
                       QLatin1String("Click on this button to test the connection");
    }

private slots:
    void initTestCase()
    {
        // Qt needs this explicit call when a resource file is compiled into a static library,
        // since the linker may otherwise drop its automatic registration.
        Q_INIT_RESOURCE(resources);
        QVERIFY(program.isValid());
        // Set before init() first reaches ServersConfiguration::getInstance(), so code that reads
        // the variable gets the temporary directory from the start.
        qputenv("GRAVELWICK_PROGRAM_DIR", program.path().toLocal8Bit());
        certsOk = certs.generate(program.path());
        QVERIFY2(certsOk, qPrintable(certs.errorText));
        QVERIFY(certs.trustCa());
        // Without a handler a modal box would wait for a click and hang the run. This one records
        // the message and returns at once.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // Indexed by the numeric value of Kind, so the order here must match the enum:
                    // information 0, warning 1, critical 2.
                    static const char* names[] = {"information", "warning", "critical"};
                    boxes.append({QString::fromLatin1(names[kind]), title, text});
                });
        // Records the question first and then returns the scripted answer, so questions count in
        // boxes.size() together with plain messages.
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString& title, const QString& text) {
            boxes.append({QStringLiteral("question"), title, text});
            return answer;
        });
    }

    // QtTest calls this before each test function and again before each data row, so every row
    // starts with no boxes, Yes as the answer and an empty server list.
    void init()
    {
        boxes.clear();
        answer = true;
        storeNicknames({});
    }

    void construction()
    {
        // Built but not shown, so these are the values that the constructor alone leaves in the
        // form.
        DialogServerManagement d;
        QCOMPARE(d.ui->lineEditPort->text(), QStringLiteral("119"));
        // The 100 entries are also the limits of setNbConnections: portAndAddressEditing sees 0
        // become 1 and 250 become 100.
        QCOMPARE(d.ui->comboBoxNbConnections->count(), 100);
        QCOMPARE(d.ui->comboBoxNbConnections->currentText(), QStringLiteral("1"));
        QCOMPARE(d.ui->comboBoxServerType->currentIndex(), 0);
        QCOMPARE(d.ui->labelExplainTypeServer->text(),
                 QStringLiteral("A Primary Server is used by default."));
        // Changing the index alone must update the explanation, which shows that the label follows
        // the combo box and is not only set at construction.
        d.ui->comboBoxServerType->setCurrentIndex(1);
        QCOMPARE(d.ui->labelExplainTypeServer->text(),
                 QStringLiteral("A Secondary Server will only be used if segments are not found in all other "
                                "Primary Servers."));
        // isHidden() is used because the dialog is not shown: isVisible() would be false for every
        // child, whether or not the dialog hid it.
        QVERIFY(d.ui->lineEditLogin->isHidden());
        QVERIFY(!d.ui->lineEditPassword->isEnabled());
        // The password is never shown as typed, not even while it is edited.
        QCOMPARE(d.ui->lineEditPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d.ui->labelColor->text(), QStringLiteral("#000000"));
        QVERIFY(!d.ui->pushButtonResetCounter->isEnabled());
        QVERIFY(d.ui->labelPinnedCertificate->isHidden());
        // The invitation names no provider and links nowhere.
        QVERIFY(!d.ui->label_10->text().contains(QLatin1String("href")));
    }

    // The error rows for address, nickname and duplicate also carry faults in later fields. They
    // pass only if the checks run in the order address, nickname, duplicate, port, login, password
    // and stop at the first failure.
    void checks_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("nickname");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::addColumn<QString>("focus");

        QTest::newRow("all good") << "news.x"
                                  << "N"
                                  << "119" << true << "bob"
                                  << "pw" << QString() << QString();
        // The address is only spaces, and nickname, port, login and password are wrong too. A
        // single message about the address shows that blanks count as empty and that nothing after
        // it is reported.
        QTest::newRow("address first") << "   "
                                       << ""
                                       << "0" << true << ""
                                       << ""
                                       << "Server address is required"
                                       << "lineEditServerName";
        QTest::newRow("nickname") << "news.x"
                                  << "  "
                                  << "0" << true << ""
                                  << ""
                                  << "Server nickname is required"
                                  << "lineEditServerNickname";
        // checks() stores "Existing", so this row also shows that the comparison ignores case.
        // Port 0 is invalid as well but must not be the fault reported.
        QTest::newRow("duplicate before port") << "news.x"
                                               << "existing"
                                               << "0" << false << ""
                                               << ""
                                               << "This server nickname already exists. Please update it."
                                               << "lineEditServerNickname";
        QTest::newRow("port empty") << "news.x"
                                    << "N"
                                    << "" << false << ""
                                    << ""
                                    << "Invalid Port value"
                                    << "lineEditPort";
        QTest::newRow("port 0") << "news.x"
                                << "N"
                                << "0" << false << ""
                                << ""
                                << "Invalid Port value"
                                << "lineEditPort";
        // One above the largest port. Cut to 16 bits it would become 0.
        QTest::newRow("port 65536") << "news.x"
                                    << "N"
                                    << "65536" << false << ""
                                    << ""
                                    << "Invalid Port value"
                                    << "lineEditPort";
        // Cut to 16 bits this would become 34464, a valid port, so the range has to be checked on
        // the full number.
        QTest::newRow("port 100000") << "news.x"
                                     << "N"
                                     << "100000" << false << ""
                                     << ""
                                     << "Invalid Port value"
                                     << "lineEditPort";
        // This is 2^32 + 1, which would become port 1 if cut to 32 bits. It must fail as a number
        // too large, not wrap into range.
        QTest::newRow("port 4294967297") << "news.x"
                                         << "N"
                                         << "4294967297" << false << ""
                                         << ""
                                         << "Invalid Port value"
                                         << "lineEditPort";
        // The largest valid port is accepted, which together with the 65536 row fixes the upper
        // limit exactly.
        QTest::newRow("port 65535") << "news.x"
                                    << "N"
                                    << "65535" << false << ""
                                    << "" << QString() << QString();
        // A login is trimmed before it is tested, so three spaces count as missing even though the
        // password is filled in.
        QTest::newRow("login of spaces") << "news.x"
                                         << "N"
                                         << "119" << true << "   "
                                         << "pw"
                                         << "Login is required"
                                         << "lineEditLogin";
        QTest::newRow("password") << "news.x"
                                  << "N"
                                  << "119" << true << "bob"
                                  << ""
                                  << "Password is required"
                                  << "lineEditPassword";
        // The record holds about 2000 letters of texts: past that, the field
        // holding more is named.
        QTest::newRow("login and password that fit")
                << "news.x"
                << "N"
                << "119" << true << QString(1000, QLatin1Char('l')) << QString(1000, QLatin1Char('p'))
                << QString() << QString();
        // 1000 + 1100 letters exceed the limit, while the row above with 1000 + 1000 passes. The
        // password is the longer of the two, so it gets the focus.
        QTest::newRow("password too long for the record")
                << "news.x"
                << "N"
                << "119" << true << QString(1000, QLatin1Char('l')) << QString(1100, QLatin1Char('p'))
                << "Login and password are too long to be saved"
                << "lineEditPassword";
        // Here the login has 3000 letters against 2 in the password, so the same message puts the
        // focus on the login.
        QTest::newRow("login too long for the record")
                << "news.x"
                << "N"
                << "119" << true << QString(3000, QLatin1Char('l')) << "pw"
                << "Login and password are too long to be saved"
                << "lineEditLogin";
        // The same empty login and password would be refused with authentication on. Unticked,
        // they are not checked at all.
        QTest::newRow("no auth: hidden fields ignored") << "news.x"
                                                        << "N"
                                                        << "119" << false << ""
                                                        << "" << QString() << QString();
    }

    void checks()
    {
        QFETCH(QString, address);
        QFETCH(QString, nickname);
        QFETCH(QString, port);
        QFETCH(bool, auth);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        // Stored with a capital letter, so the row that types "existing" tests a match that
        // differs in case only.
        storeNicknames({QStringLiteral("Existing")});
        DialogServerManagement d;
        // The refused rows check visibility and focus, so the dialog has to be on screen and
        // active.
        showActive(d);
        d.ui->lineEditServerName->setText(address);
        d.ui->lineEditServerNickname->setText(nickname);
        d.ui->lineEditPort->setText(port);
        d.ui->checkBoxAuthentication->setChecked(auth);
        d.ui->lineEditLogin->setText(login);
        d.ui->lineEditPassword->setText(password);
        // Puts the focus somewhere no row expects it. A match at the end then proves that the
        // failed check moved it.
        d.ui->pushButtonCancel->setFocus();
        // Clicks the real button, so the connection from the button to the check is tested as well
        // as the check itself.
        d.ui->pushButtonOk->click();
        if (message.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QVERIFY(d.getServer());
            // A server exists only after an accepted OK. Its port must be the typed number, for
            // example 65535 unchanged.
            QCOMPARE(d.getServer()->serverPort, port.toInt());
            return;
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, QStringLiteral("critical"));
        QCOMPARE(boxes[0].title, QStringLiteral("Gravelwick+"));
        QCOMPARE(boxes[0].text, message);
        QVERIFY(d.isVisible());
        // A refused form must leave the dialog open and build no server, so a caller cannot pick
        // up a half-checked one.
        QVERIFY(!d.getServer());
        QVERIFY(d.focusWidget());
        // The focus column holds widget object names from the .ui file, so renaming a field there
        // means updating the rows.
        QCOMPARE(d.focusWidget()->objectName(), focus);
    }

    void nicknames_data()
    {
        QTest::addColumn<bool>("modify");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("add: new") << false << "Gamma" << true;
        QTest::newRow("add: other case") << false << "ALPHA" << false;
        // The nickname is trimmed before it is compared, so "  Beta " collides with the stored
        // "Beta".
        QTest::newRow("add: spaces around") << false << "  Beta " << false;
        QTest::newRow("modify: unchanged") << true << "Alpha" << true;
        // Only the exact original nickname is exempt in modify mode. "alpha" differs from it, so
        // it is compared with the whole list and clashes with the server's own stored "Alpha".
        QTest::newRow("modify: case only") << true << "alpha" << false;
        QTest::newRow("modify: another's") << true << "beta" << false;
        QTest::newRow("modify: new") << true << "Gamma" << true;
    }

    void nicknames()
    {
        QFETCH(bool, modify);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        storeNicknames({QStringLiteral("Alpha"), QStringLiteral("Beta")});
        DialogServerManagement d;
        fillValid(d);
        // Modify mode is set up through the setters. setNickname gives the dialog the original
        // "Alpha" before the typed text replaces it in the field, and that is what lets an
        // unchanged nickname pass.
        if (modify) {
            d.setSsl(false);
            d.setServerAddress(QStringLiteral("news.example.invalid"));
            d.setPort(119);
            d.setNickname(QStringLiteral("Alpha"));
        }
        d.ui->lineEditServerNickname->setText(typed);
        // Called directly, since nothing here depends on the window being visible; result() is set
        // all the same.
        d.slotDialogOk();
        QCOMPARE(d.result() == QDialog::Accepted, accepted);
        if (accepted) {
            QVERIFY(boxes.isEmpty());
            // The built server holds the trimmed nickname, not the raw text of the field.
            QCOMPARE(d.getServer()->nickname, typed.trimmed());
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, QStringLiteral("This server nickname already exists. Please update it."));
        }
    }

    void portAndAddressEditing()
    {
        DialogServerManagement d;
        // A custom port is overwritten by the checkbox: 8080 becomes 563 when it is ticked, and
        // 4563 becomes 119 when it is cleared.
        d.ui->lineEditPort->setText(QStringLiteral("8080"));
        d.ui->checkBoxSecuredConnection->setChecked(true);
        QCOMPARE(d.ui->lineEditPort->text(), QStringLiteral("563"));
        d.ui->lineEditPort->setText(QStringLiteral("4563"));
        d.ui->checkBoxSecuredConnection->setChecked(false);
        QCOMPARE(d.ui->lineEditPort->text(), QStringLiteral("119"));
        // Modify mode: setSsl comes first, so the stored port stands.
        DialogServerManagement m;
        // With the two calls swapped, ticking the secure option would replace 4433 with 563.
        m.setSsl(true);
        m.setPort(4433);
        QCOMPARE(m.ui->lineEditPort->text(), QStringLiteral("4433"));

        d.ui->lineEditPort->setText(QStringLiteral("0119"));
        // setText does not emit editingFinished, so the signal is sent by hand to stand for the
        // user leaving the field. The port is then rewritten as a plain number: "0119" becomes
        // "119".
        emit d.ui->lineEditPort->editingFinished();
        QCOMPARE(d.ui->lineEditPort->text(), QStringLiteral("119"));
        // Past the range, typing stops at the validator.
        QCOMPARE(qobject_cast<const QIntValidator*>(d.ui->lineEditPort->validator())->top(), 65535);
        d.ui->lineEditServerName->setText(QStringLiteral("  news.x  "));
        // A nickname of spaces counts as empty, so leaving the address field trims the address and
        // copies it here.
        d.ui->lineEditServerNickname->setText(QStringLiteral("   "));
        emit d.ui->lineEditServerName->editingFinished();
        QCOMPARE(d.ui->lineEditServerName->text(), QStringLiteral("news.x"));
        QCOMPARE(d.ui->lineEditServerNickname->text(), QStringLiteral("news.x"));
        // The nickname now has text, so a later change of address must leave it at "news.x".
        d.ui->lineEditServerName->setText(QStringLiteral("other.x"));
        emit d.ui->lineEditServerName->editingFinished();
        QCOMPARE(d.ui->lineEditServerNickname->text(), QStringLiteral("news.x"));

        // Counts outside 1 to 100 are moved to the nearest limit, so a stored value out of range
        // still selects an entry.
        d.setNbConnections(0);
        QCOMPARE(d.ui->comboBoxNbConnections->currentText(), QStringLiteral("1"));
        d.setNbConnections(250);
        QCOMPARE(d.ui->comboBoxNbConnections->currentText(), QStringLiteral("100"));
        d.setNbConnections(12);
        QCOMPARE(d.ui->comboBoxNbConnections->currentText(), QStringLiteral("12"));
    }

    // Follows each form value into the server that OK builds, including those that must stay at
    // their defaults.
    void builtServer()
    {
        DialogServerManagement d;
        fillValid(d);
        d.setNbConnections(8);
        d.setServerType(true);
        d.setColor(QColor(10, 20, 30));
        // This changes the 119 from fillValid to 563, which is the port checked on the built
        // server below.
        d.ui->checkBoxSecuredConnection->setChecked(true);
        // Hidden fields with text do not count while authentication is off.
        d.ui->lineEditLogin->setText(QStringLiteral("bob"));
        d.ui->lineEditPassword->setText(QStringLiteral(" pw"));
        d.slotDialogOk();
        QVERIFY(boxes.isEmpty());
        const NntpServer* s = d.getServer();
        QVERIFY(s);
        // The dialog is the parent and deletes the server with itself, so the pointer from
        // getServer() must not be used after the dialog is gone.
        QCOMPARE(s->parent(), &d);
        QCOMPARE(s->serverAddress, QStringLiteral("news.example.invalid"));
        QCOMPARE(s->serverPort, 563);
        QVERIFY(s->isSsl);
        QVERIFY(s->isSupportServer);
        // The form has no say in these two flags here; a newly built server starts inactive and
        // unlocked.
        QVERIFY(!s->isActive);
        QVERIFY(!s->isLocked);
        QCOMPARE(s->serverNbConnections, 8u);
        QVERIFY(s->login.isEmpty() && s->password.isEmpty());
        QCOMPARE(s->color, ServerColor(10, 20, 30));
        // The label shows the colour in hex: 10, 20, 30 gives 0a, 14, 1e.
        QCOMPARE(d.ui->labelColor->text(), QStringLiteral("#0a141e"));
        // An invalid colour falls back to black instead of leaving the previous one on the label.
        d.setColor(QColor());
        QCOMPARE(d.ui->labelColor->text(), QStringLiteral("#000000"));
    }

    void passwordSpaces_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("answerOk");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("kept");
        QTest::newRow("leading, OK") << " pw" << true << true << "pw";
        // The last character is a space, so the question comes. Yes then trims all whitespace,
        // including the tab between the two spaces.
        QTest::newRow("trailing, OK strips all ends") << "pw \t " << true << true << "pw";
        QTest::newRow("trailing, No") << "pw " << false << true << "pw ";
        QTest::newRow("inside: no prompt") << "p w" << true << false << "p w";
        // Only a space at either end triggers the question. A tab there does not, and without the
        // question nothing is stripped.
        QTest::newRow("tab at the end: no prompt") << "pw\t" << true << false << "pw\t";
    }

    void passwordSpaces()
    {
        QFETCH(QString, password);
        QFETCH(bool, answerOk);
        QFETCH(bool, asked);
        QFETCH(QString, kept);
        // Has to be set before slotDialogOk, which asks the question while it runs.
        answer = answerOk;
        DialogServerManagement d;
        fillValid(d);
        // setLogin also turns authentication on: fillValid does not touch that box, yet the built
        // server below carries the login and password.
        d.setLogin(QStringLiteral(" bob "), password);
        d.slotDialogOk();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(boxes.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(boxes[0].kind, QStringLiteral("question"));
            QCOMPARE(boxes[0].title, QStringLiteral("Warning"));
            QCOMPARE(boxes[0].text,
                     QStringLiteral("Your password contains extra spaces. Do you want to remove them?"));
        }
        // The login is trimmed without asking, unlike the password, where spaces may be intended.
        QCOMPARE(d.getServer()->login, QStringLiteral("bob"));
        QCOMPARE(d.getServer()->password, kept);
        // The field is updated along with the server, so the form shows the password that was
        // kept.
        QCOMPARE(d.ui->lineEditPassword->text(), kept);
    }

    // A server taken from a file exported without passwords has its login
    // only: modifying it shows that login and asks for the password, instead
    // of hiding the login and wiping it at OK.
    void storedLoginWithoutPassword_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("shown");
        QTest::newRow("login and password") << "alice"
                                            << "secret" << true;
        QTest::newRow("login only") << "alice" << QString() << true;
        QTest::newRow("neither") << QString() << QString() << false;
    }
    void storedLoginWithoutPassword()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, shown);
        // This local server hides the stored() helper inside this function. It is not in the
        // configuration list, so its nickname cannot clash with an entry there.
        NntpServer stored;
        stored.serverAddress = QStringLiteral("news.example.invalid");
        stored.nickname = QStringLiteral("Imported");
        stored.serverPort = 119;
        stored.serverNbConnections = 4;
        stored.login = login;
        stored.password = password;
        DialogServerManagement d;
        // Authentication must come out ticked when there is a login even if the password is empty,
        // and unticked only when both are empty.
        d.fillFrom(stored);
        QCOMPARE(d.ui->checkBoxAuthentication->isChecked(), shown);
        QCOMPARE(d.ui->lineEditLogin->text(), login);
        QCOMPARE(d.ui->lineEditPassword->text(), password);

        d.slotDialogOk();
        // The login-only row needs two tries: the first OK asks for the password and leaves the
        // login in place, the second succeeds once one is typed.
        if (shown && password.isEmpty()) {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].text, QStringLiteral("Password is required"));
            QVERIFY(!d.getServer());
            QCOMPARE(d.ui->lineEditLogin->text(), login);
            d.ui->lineEditPassword->setText(QStringLiteral("typed"));
            d.slotDialogOk();
            // The expected value changes with the typed text, so the checks below serve all three
            // rows.
            password = QStringLiteral("typed");
        }
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(d.getServer());
        QCOMPARE(d.getServer()->login, login);
        QCOMPARE(d.getServer()->password, password);
    }

    void formatSize_data()
    {
        QTest::addColumn<double>("kib");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0 KiB";
        QTest::newRow("1023.5") << 1023.5 << "1023.5 KiB";
        QTest::newRow("1024") << 1024.0 << "1 MiB";
        QTest::newRow("1536") << 1536.0 << "1.5 MiB";
        // The unit is chosen before rounding: 1048575 KiB is below one GiB, so it is divided into
        // 1023.999 MiB and then shown as 1024 MiB.
        QTest::newRow("2^20-1") << 1048575.0 << "1024 MiB";
        // The input is in KiB, so one GiB is 1048576 and one TiB is 1073741824.
        QTest::newRow("2.5 GiB") << 2.5 * 1048576 << "2.5 GiB";
        QTest::newRow("3 TiB") << 3.0 * 1073741824 << "3 TiB";
    }

    void formatSize()
    {
        QFETCH(double, kib);
        QFETCH(QString, text);
        QCOMPARE(DialogServerManagement::formatSize(kib), text);
    }

    void counterBlock()
    {
        const QDateTime since(QDate(2020, 1, 2), QTime(3, 4, 5));
        DialogServerManagement d;
        // The count is in bytes and is cut to whole KiB before formatting, so 1023 bytes give 0
        // KiB and are not rounded up to 1.
        d.setCounter(1023, since);
        QCOMPARE(d.ui->lineEditCounter->text(), QStringLiteral("0 KiB"));
        QCOMPARE(d.ui->labelDateCounter->text(), since.toString(Qt::TextDate));
        QVERIFY(d.ui->pushButtonResetCounter->isEnabled());
        d.setCounter(5 * kGiB, since);
        QCOMPARE(d.ui->lineEditCounter->text(), QStringLiteral("5 GiB"));

        // Reset, asked first; No keeps everything.
        answer = false;
        // With the answer No the question is still asked once, and the reset flag stays off.
        d.slotResetCounter();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Do you really want to reset your counter ?"));
        QVERIFY(!d.isCounterReset());
        answer = true;
        d.slotResetCounter();
        QVERIFY(d.isCounterReset());
        QVERIFY(!d.isCounterEdited());
        // A reset writes this fixed text, which differs from the "0 KiB" that setCounter shows for
        // a small count.
        QCOMPARE(d.ui->lineEditCounter->text(), QStringLiteral("0 byte"));
        QVERIFY(!d.ui->pushButtonResetCounter->isEnabled());
        // The date label moves to the time of the reset, so it no longer shows the date passed to
        // setCounter.
        QVERIFY(d.ui->labelDateCounter->text() != since.toString(Qt::TextDate));

        // Edit after the reset starts from the old count and wins; OK
        // without a change keeps the exact 5 GiB.
        QString shown;
        // Has to be queued before slotEditCounter, which blocks in a modal dialog. The timer fires
        // inside that dialog's own event loop, reads the value and presses OK.
        QTimer::singleShot(0, this, [&] {
            auto* edit = qobject_cast<DialogServerEditCounter*>(QApplication::activeModalWidget());
            if (!edit)
                return;
            shown = edit->ui->lineEditCounterValue->text();
            edit->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        // If the lambda above does not find the edit dialog, nothing else would close it. After 5
        // seconds this rejects whatever is modal, so the test fails instead of hanging.
        QTimer failsafe;
        failsafe.setSingleShot(true);
        connect(&failsafe, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget())
                if (auto* dlg = qobject_cast<QDialog*>(w))
                    dlg->reject();
        });
        failsafe.start(5000);
        d.slotEditCounter();
        // 5 GiB is 5120 MiB. A 0 here would mean the edit had started from the reset counter.
        QCOMPARE(shown, QStringLiteral("5120"));
        QVERIFY(d.isCounterEdited());
        // Edit and reset exclude each other and the later action wins: the reset cleared the
        // edited flag above, and the edit now clears the reset flag.
        QVERIFY(!d.isCounterReset());
        QCOMPARE(d.ui->lineEditCounter->text(), QStringLiteral("5 GiB"));
        QVERIFY(d.ui->pushButtonResetCounter->isEnabled());

        fillValid(d);
        d.slotDialogOk();
        const NntpServer* s = d.getServer();
        QVERIFY(s);
        // The count is held in three places, and all must agree after an edit.
        QCOMPARE(s->bytesDownloaded, 5 * kGiB);
        QCOMPARE(s->bytesAtLastSave, 5 * kGiB);
        QCOMPARE(s->histoNbBytes.nbBytes, 5 * kGiB);

        // The modify path's copy: the edited count into all three places,
        // the id and the history's date left alone.
        NntpServer target;
        target.id = 7;
        target.histoNbBytes.sinceDate = since;
        d.applyTo(&target);
        QCOMPARE(target.id, 7u);
        QCOMPARE(target.bytesDownloaded, 5 * kGiB);
        QCOMPARE(target.histoNbBytes.nbBytes, 5 * kGiB);
        // An edit corrects the amount but keeps the start date. A reset moves the date as well, as
        // resetApplied shows.
        QCOMPARE(target.histoNbBytes.sinceDate, since);
        QCOMPARE(target.nickname, QStringLiteral("Example"));
    }

    void counterEditDialog()
    {
        DialogServerEditCounter e;
        // One byte short of a MiB. The field works in whole MiB and the value is read back from
        // its text, so the remainder is dropped and 0 comes back.
        e.setCounterValue(1048575);
        QCOMPARE(e.ui->lineEditCounterValue->text(), QStringLiteral("0"));
        QCOMPARE(e.getCounterValue(), 0ull);
        e.ui->lineEditCounterValue->setText(QStringLiteral("3"));
        QCOMPARE(e.getCounterValue(), 3ull * 1048576);
        // An empty field reads as zero and is not treated as an error.
        e.ui->lineEditCounterValue->setText(QString());
        QCOMPARE(e.getCounterValue(), 0ull);
    }

    // A count typed with the digit grouping of the user's language is the
    // count typed, never 0 bytes.
    void counterTypedWithGrouping_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<quint64>("mib");
        QTest::newRow("plain") << "C" << "1024" << quint64(1024);
        QTest::newRow("comma grouping") << "C" << "1,024" << quint64(1024);
        QTest::newRow("English grouping") << "en_US" << "50,000" << quint64(50000);
        QTest::newRow("German grouping") << "de_DE" << "50.000" << quint64(50000);
    }
    void counterTypedWithGrouping()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(quint64, mib);
        // A default-constructed QLocale holds the current default, kept here so that it can be put
        // back.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        DialogServerEditCounter e;
        // A widget takes its locale when it is constructed, so the default can be restored at
        // once. A failing check further down then cannot leave the wrong locale for later tests.
        QLocale::setDefault(before);
        e.setCounterValue(0);
        // Selecting the "0" makes the first typed key replace it. Without this, "1024" would be
        // typed next to the old digit.
        e.ui->lineEditCounterValue->selectAll();
        // Key clicks pass through the field's validator as real typing does, while setText would
        // bypass it and could hide a rejected separator.
        QTest::keyClicks(e.ui->lineEditCounterValue, typed);
        QCOMPARE(e.getCounterValue(), mib * 1048576);
    }

    void resetApplied()
    {
        DialogServerManagement d;
        fillValid(d);
        d.setCounter(4096, QDateTime::currentDateTime().addDays(-3));
        // init() left the answer at Yes, so the question is confirmed and the reset takes effect.
        d.slotResetCounter();
        d.slotDialogOk();
        NntpServer target;
        // The target starts with the old count and a date three days back, so each zero and the
        // new date below must come from applyTo.
        target.bytesDownloaded = 4096;
        target.bytesAtLastSave = 4096;
        target.histoNbBytes.nbBytes = 4096;
        target.histoNbBytes.sinceDate = QDateTime::currentDateTime().addDays(-3);
        d.applyTo(&target);
        QCOMPARE(target.bytesDownloaded, 0ull);
        QCOMPARE(target.bytesAtLastSave, 0ull);
        QCOMPARE(target.histoNbBytes.nbBytes, 0ull);
        // Allows a minute for a slow run. The old date would be about 259200 seconds away.
        QVERIFY(target.histoNbBytes.sinceDate.secsTo(QDateTime::currentDateTime()) < 60);
    }

    // ---- connection test

    void testAnswers_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("passReply");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // An empty passReply leaves the answer to the fake server, which compares with the
        // credentials set in testAnswers. The 482 and 502 rows force a reply even though the
        // password is right.
        QTest::newRow("connected") << "secret" << QByteArray() << "information"
                                   << "You are successfully connected to the server!";
        QTest::newRow("481") << "wrong" << QByteArray() << "critical"
                             << "An error occured while connecting to the server: Error: Authentication "
                                "failed/rejected (481)";
        QTest::newRow("482")
                << "secret" << QByteArray("482 sequence\r\n") << "critical"
                << "An error occured while connecting to the server: Error: Authentication failed - "
                   "commands issued out of sequence (482)";
        QTest::newRow("502")
                << "secret" << QByteArray("502 no\r\n") << "critical"
                << "An error occured while connecting to the server: Error: Command unavailable (502)";
    }

    void testAnswers()
    {
        QFETCH(QString, password);
        QFETCH(QByteArray, passReply);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // Declared before the dialog, so it is destroyed after it and outlives any test the dialog
        // still has running.
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        fake.setCredentials("bob", "secret");
        if (!passReply.isEmpty())
            fake.setReply("AUTHINFO PASS", passReply);
        DialogServerManagement d;
        fillValid(d);
        d.ui->lineEditServerName->setText(QStringLiteral("127.0.0.1"));
        d.ui->lineEditPort->setText(QString::number(fake.port()));
        d.setLogin(QStringLiteral("bob"), password);
        d.ui->pushButtonTestConnection->click();
        // The dialog switches to its testing state during the click itself. No events are
        // processed in between, so the result cannot have arrived yet.
        QVERIFY(testing(d));
        QVERIFY(!d.getServer());  // the thread has its own copy
        // This wait runs the event loop, which the dialog needs to receive the result from the
        // thread.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 20000);
        QCOMPARE(boxes[0].kind, kind);
        QCOMPARE(boxes[0].title, QStringLiteral("Gravelwick+"));
        QCOMPARE(boxes[0].text, text);
        QVERIFY(idle(d));
        // The ended thread is deleted.
        QTRY_VERIFY_WITH_TIMEOUT(!d.currentTestThread(), 5000);
    }

    void testRefusedPort()
    {
        // Gives a loopback port that nobody listens on, so the connection is refused quickly
        // instead of timing out.
        const quint16 port = closedLoopbackPort();
        QVERIFY(port != 0);
        DialogServerManagement d;
        fillValid(d);
        d.ui->lineEditServerName->setText(QStringLiteral("127.0.0.1"));
        d.ui->lineEditPort->setText(QString::number(port));
        d.ui->pushButtonTestConnection->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 20000);
        QCOMPARE(boxes[0].kind, QStringLiteral("critical"));
        // The rest of the text comes from the socket layer and can vary by platform, so only the
        // dialog's own prefix and the word "refused" are checked.
        QVERIFY2(boxes[0].text.startsWith(
                         QLatin1String("An error occured while connecting to the server: ")) &&
                         boxes[0].text.contains(QLatin1String("refused"), Qt::CaseInsensitive),
                 qPrintable(boxes[0].text));
        QVERIFY(idle(d));
    }

    void testInvalidFormStartsNothing()
    {
        DialogServerManagement d;
        // The form is still empty, so the click must run the same checks as OK and stop at the
        // address, before any thread exists or the buttons change.
        d.ui->pushButtonTestConnection->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Server address is required"));
        QVERIFY(!d.currentTestThread());
        QVERIFY(idle(d));
        QVERIFY(!d.getServer());
    }

    // The test offers a certificate no CA vouches for; trusted, its pin
    // makes the next test pass and goes out with the built server.
    void untrustedCertificatePinned()
    {
        QVERIFY(certsOk);
        FakeNntpServer fake;
        QVERIFY(fake.listenTls(certs.untrustedCertFile, certs.untrustedKeyFile));
        QFile pem(certs.untrustedCertFile);
        QVERIFY(pem.open(QIODevice::ReadOnly));
        // Computed from the certificate file itself, so the dialog's fingerprint and pin are
        // compared with an independent value.
        const QByteArray digest = QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256);

        DialogServerManagement d;
        fillValid(d);
        d.ui->lineEditServerName->setText(QStringLiteral("localhost"));
        d.ui->checkBoxSecuredConnection->setChecked(true);
        // Comes after the checkbox, because ticking it sets the port to 563.
        d.ui->lineEditPort->setText(QString::number(fake.port()));

        // Declined first: nothing is trusted.
        answer = false;
        d.ui->pushButtonTestConnection->click();
        // Two boxes per failed attempt: the connection error first, then the offer to trust the
        // certificate.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 20000);
        QCOMPARE(boxes[0].kind, QStringLiteral("critical"));
        // OpenSSL releases spell this with or without the hyphen, so both forms are accepted.
        QVERIFY2(boxes[0].text.contains(QLatin1String("self signed"), Qt::CaseInsensitive) ||
                         boxes[0].text.contains(QLatin1String("self-signed"), Qt::CaseInsensitive),
                 qPrintable(boxes[0].text));
        QCOMPARE(boxes[1].kind, QStringLiteral("question"));
        QVERIFY2(boxes[1].text.contains(DialogServerManagement::fingerprintText(digest)),
                 qPrintable(boxes[1].text));
        QVERIFY(d.ui->labelPinnedCertificate->isHidden());

        boxes.clear();
        answer = true;
        // This attempt still fails, because the pin is only taken from the answer given after the
        // error. It therefore counts two boxes again.
        d.ui->pushButtonTestConnection->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 2, 20000);
        QVERIFY(!d.ui->labelPinnedCertificate->isHidden());
        // The label breaks the long fingerprint over lines by putting a newline in place of a
        // colon. Turning those back gives the form fingerprintText returns.
        QVERIFY(d.ui->labelPinnedCertificate->text()
                        .replace(QLatin1Char('\n'), QLatin1Char(':'))
                        .contains(DialogServerManagement::fingerprintText(digest)));

        boxes.clear();
        // With the pin in place the same server passes, and one success message without a question
        // shows that the certificate is not offered again.
        d.ui->pushButtonTestConnection->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 20000);
        QCOMPARE(boxes[0].kind, QStringLiteral("information"));
        QCOMPARE(boxes[0].text, QStringLiteral("You are successfully connected to the server!"));

        d.slotDialogOk();
        QVERIFY(d.getServer());
        QCOMPARE(d.getServer()->pinnedCertificate, digest);
        NntpServer stored;
        // The pin has to reach an existing server through applyTo too, otherwise modifying a
        // server would lose it.
        d.applyTo(&stored);
        QCOMPARE(stored.pinnedCertificate, digest);

        // Forgotten, it leaves with the next build.
        DialogServerManagement m;
        fillValid(m);
        // A pin set from outside shows the forget button, as one accepted during a test shows the
        // label.
        m.setPinnedCertificate(digest);
        QVERIFY(!m.ui->pushButtonForgetCertificate->isHidden());
        m.ui->pushButtonForgetCertificate->click();
        QVERIFY(m.ui->labelPinnedCertificate->isHidden());
        m.slotDialogOk();
        QVERIFY(m.getServer()->pinnedCertificate.isEmpty());
    }

    // A server that never answers: while the test runs the dialog cannot be
    // confirmed, cancelled or closed; the user's interrupt stops and joins
    // the thread at once, and its result never shows.
    void stallInterrupted()
    {
        SilentListener silent;
        QVERIFY(silent.isListening());
        DialogServerManagement d;
        showActive(d);
        fillValid(d);
        d.ui->lineEditServerName->setText(QStringLiteral("127.0.0.1"));
        d.ui->lineEditPort->setText(QString::number(silent.port()));
        d.ui->pushButtonTestConnection->click();
        QVERIFY(testing(d));
        // A QPointer turns null when the thread object is deleted, so it can be checked after the
        // interrupt without touching freed memory.
        QPointer<ThreadTestConnection> thread = d.currentTestThread();
        QVERIFY(thread);
        // Gives the thread time to connect and start waiting for a greeting that does not come, so
        // the interrupt hits a real stall.
        QTest::qWait(200);

        // Escape normally rejects a QDialog, and close() returns true unless the close event is
        // refused. Both must have no effect while the thread runs.
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(d.isVisible());
        QVERIFY(!d.close());
        QVERIFY(d.isVisible());

        d.ui->pushButtonTestConnection->click();  // interrupt
        QVERIFY(idle(d));
        // Checked without running the event loop again: the click itself waited for the thread, so
        // it is finished, though its object may not be deleted yet.
        QVERIFY(!thread || thread->isFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 5000);  // deleted once ended
        // Lets any queued result from the stopped thread arrive, so the empty list proves that it
        // is dropped and not merely late.
        QTest::qWait(100);
        QVERIFY(boxes.isEmpty());

        // Idle again: the button starts a new test, and Escape closes.
        FakeNntpServer fake;
        QVERIFY(fake.listen());
        d.ui->lineEditPort->setText(QString::number(fake.port()));
        d.ui->pushButtonTestConnection->click();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 20000);
        QCOMPARE(boxes[0].text, QStringLiteral("You are successfully connected to the server!"));
        // The same key that was ignored during the test now closes the dialog, with the result
        // Rejected.
        QTest::keyClick(&d, Qt::Key_Escape);
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void returnPressesNothing()
    {
        DialogServerManagement d;
        showActive(d);
        // The form is valid on purpose: if Return pressed OK, the dialog would close with a built
        // server and both checks would fail.
        fillValid(d);
        d.ui->lineEditServerName->setFocus();
        QTest::keyClick(d.ui->lineEditServerName, Qt::Key_Return);
        QVERIFY(d.isVisible());
        QVERIFY(!d.getServer());
    }

    // A picture for a person to look at; written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        DialogServerManagement d;
        d.setWindowTitle(QStringLiteral("Server Configuration"));
        // Before setPort, as in modify mode, so that a stored port would not be overwritten.
        d.setSsl(true);
        d.setServerAddress(QStringLiteral("news.example.invalid"));
        d.setPort(563);
        d.setNickname(QStringLiteral("Example"));
        d.setNbConnections(8);
        // 5 GiB plus 300 MiB is about 5.29 GiB, so the picture shows a counter with decimals.
        d.setCounter(5 * kGiB + 300 * 1048576ULL, QDateTime(QDate(2024, 3, 1), QTime(9, 30)));
        d.setColor(QColor(40, 120, 200));
        d.setLogin(QStringLiteral("reader"), QStringLiteral("secret"));
        // Any SHA-256 value will do to make the pin's label and button appear; this one belongs to
        // no certificate.
        d.setPinnedCertificate(QCryptographicHash::hash("sample", QCryptographicHash::Sha256));
        Screenshot::showAndSave(d, QStringLiteral("dialog-server.png"));
    }
};

// With QtWidgets included this creates a QApplication, which the dialogs need. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDialogServerManagement)
#include "tst_dialogservermanagement.moc"
