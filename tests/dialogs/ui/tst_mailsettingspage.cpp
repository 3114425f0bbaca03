/*
 * Drives the e-mail group of the settings through its widgets and checks what it enables, refuses
 * and sends. Form builds the widgets with a MailSettingsPage on top; a test types values, presses
 * the test button and reads the recorded message boxes. Refused values are reported within the
 * click itself, while a test mail runs on the event loop, so those tests wait. The mail goes to a
 * fake server on this machine whose certificate authority is trusted once at the start, before any
 * page sends. The list of boxes is shared and emptied before each case.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolBox>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

#include "FakeSmtpServer.h"
#include "ProgramFolder.h"
#include "TestCertificates.h"
#include "dialogs/ui/MailSettingsPage.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// One message box as the page asked for it. The handler leaves out the title, so no case here
// checks it.
struct Box
{
    QWidget* parent;
    MessageBoxSeam::Kind kind;
    QString text;
};

// Style of the enabled fields. It is compared character by character, so the line breaks, tabs and
// runs of spaces count as well.
const char kLight[] =
        "QLineEdit\n{\n\tborder: 1px solid gray;\n     border-radius: 10px;\n     padding: 0 8px;\n"
        "     background: white;\n     selection-background-color: darkgray;\n}";
// Style of the fields while mail is switched off, compared just as strictly.
const char kGrey[] = "QLineEdit{border: 1px solid gray; border-radius: 10px; padding: 0 8px; color: white; "
                     "background: gray; selection-background-color: darkgray;}";

// The e-mail group as the settings dialog's first page holds it.
struct Form
{
    QWidget window;
    QToolBox* toolBox = new QToolBox(&window);
    // Both pages start without a parent; the tool box takes them over in addItem(), and they are
    // then deleted together with the window.
    QWidget* page0 = new QWidget;
    QWidget* page1 = new QWidget;
    MailSettingsWidgets w;
    // Declared last, so it is destroyed first, while the widgets it works on still exist.
    std::unique_ptr<MailSettingsPage> page;

    explicit Form(QWidget* messageParent)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(toolBox);
        auto* fields = new QVBoxLayout(page0);
        toolBox->addItem(page0, QStringLiteral("General"));
        toolBox->addItem(page1, QStringLiteral("Other"));
        w.toolBox = toolBox;
        w.checkBoxMailEnable = new QCheckBox(page0);
        w.checkBoxMailSsl = new QCheckBox(page0);
        w.lineEditMailServer = new QLineEdit(page0);
        w.lineEditMailPort = new QLineEdit(page0);
        w.lineEditMailUser = new QLineEdit(page0);
        w.lineEditMailPassword = new QLineEdit(page0);
        w.lineEditMailRecipients = new QLineEdit(page0);
        w.pushButtonMailTest = new QPushButton(page0);
        for (QWidget* widget : edits())
            fields->addWidget(widget);
        // The page gets its widgets as a set of pointers, so all of them must have been created by
        // now.
        page.reset(new MailSettingsPage(w, messageParent));
        page->setTimeouts(5000, 3000);
        // As the dialog shows the stored values: on, then the SSL rule.
        w.checkBoxMailEnable->setChecked(true);
        page->connectSslRule();
        // Starts on the other page, so that a refusal has to bring the mail page to the front;
        // refusedValues() checks for index 0.
        toolBox->setCurrentIndex(1);
        window.show();
    }

    // Everything the enable switch governs, including the SSL box and the test button, but not the
    // switch itself.
    QList<QWidget*> edits() const
    {
        return {w.checkBoxMailSsl,      w.lineEditMailServer,     w.lineEditMailPort,  w.lineEditMailUser,
                w.lineEditMailPassword, w.lineEditMailRecipients, w.pushButtonMailTest};
    }

    // Does not touch the SSL box or the recipients, which stay unchecked and empty.
    void type(const QString& server, const QString& port, const QString& user, const QString& password)
    {
        w.lineEditMailServer->setText(server);
        w.lineEditMailPort->setText(port);
        w.lineEditMailUser->setText(user);
        w.lineEditMailPassword->setText(password);
    }
};

}  // namespace

class TestMailSettingsPage : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    TestCertificates certs;
    std::unique_ptr<AppConfiguration> store;
    // Parent of the message boxes, kept apart from the form's own window so that the tests can
    // tell which of the two was used.
    QWidget mainWindow;
    QList<Box> boxes;

    // Presses the test button and waits (bounded) until it is back.
    void runTest(Form& f)
    {
        f.w.pushButtonMailTest->click();
        QElapsedTimer t;
        t.start();
        // The page keeps the button disabled while a test is running. qWait() runs the event loop,
        // without which the mail would make no progress.
        while (!f.w.pushButtonMailTest->isEnabled() && t.elapsed() < 15000)
            QTest::qWait(20);
        // A failure here leaves only this helper; the calling test goes on with its own checks.
        QVERIFY(f.w.pushButtonMailTest->isEnabled());
    }

private slots:
    void initTestCase()
    {
        store = ProgramFolder::makeStore(dir.filePath(QStringLiteral("program")));
        // The login goes only over TLS: the fake server offers STARTTLS with
        // a certificate of the test CA.
        QVERIFY2(certs.generate(dir.path()), qPrintable(certs.errorText));
        QVERIFY(certs.trustCa());
        // Replaces the real boxes, which would block the run until someone closed them.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget* parent, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes.append({parent, kind, text});
                });
    }

    void init() { boxes.clear(); }

    // The form starts switched on, so switching off first is a real change. A check box sends its
    // toggled signal only when its state changes, and both directions are tested this way.
    void enableSwitch()
    {
        Form f(&mainWindow);
        QCOMPARE(f.w.lineEditMailPassword->echoMode(), QLineEdit::Password);
        f.w.checkBoxMailEnable->setChecked(false);
        for (QWidget* widget : f.edits())
            QVERIFY2(!widget->isEnabled(), widget->metaObject()->className());
        for (QLineEdit* e : f.window.findChildren<QLineEdit*>())
            QCOMPARE(e->styleSheet(), QLatin1String(kGrey));
        f.w.checkBoxMailEnable->setChecked(true);
        for (QWidget* widget : f.edits())
            QVERIFY(widget->isEnabled());
        for (QLineEdit* e : f.window.findChildren<QLineEdit*>())
            QCOMPARE(e->styleSheet(), QLatin1String(kLight));
    }

    // The port follows the SSL switch once the rule is connected, and only then.
    void sslPort()
    {
        Form f(&mainWindow);
        f.w.lineEditMailPort->setText(QStringLiteral("587"));
        f.w.checkBoxMailSsl->setChecked(true);
        // The switch overwrites whatever port was typed: 587 becomes 465 with SSL on and 25 with
        // it off, and does not come back.
        QCOMPARE(f.w.lineEditMailPort->text(), QStringLiteral("465"));
        f.w.checkBoxMailSsl->setChecked(false);
        QCOMPARE(f.w.lineEditMailPort->text(), QStringLiteral("25"));

        // A second page on which the rule is not connected. It gets its own SSL box and port
        // field, because the first page's rule would still act on those of the form.
        MailSettingsWidgets w = f.w;
        QCheckBox ssl;
        w.checkBoxMailSsl = &ssl;
        QLineEdit port;
        w.lineEditMailPort = &port;
        MailSettingsPage page(w, &mainWindow);
        port.setText(QStringLiteral("587"));
        ssl.setChecked(true);  // a stored value being shown
        QCOMPARE(port.text(), QStringLiteral("587"));
    }

    // Each row breaks one rule. The last column names the field that must get the focus.
    void refusedValues_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("field");
        const QString spaces = QStringLiteral("Your Mail Server contains spaces which are not allowed.");
        const QString empty = QStringLiteral("Your Mail Server must not be empty.");
        const QString account = QStringLiteral("Your Mail Account contains spaces which are not allowed.");
        const QString port = QStringLiteral("Your Mail Port is not valid.");
        const QString credentials = QStringLiteral("You must specify your credentials if your Mail Server "
                                                   "requires authentication. Otherwise please "
                                                   "let both user account and password blank.");
        QTest::newRow("space in the server") << "smtp example.org"
                                             << "25"
                                             << ""
                                             << "" << spaces << "server";
        QTest::newRow("empty server") << ""
                                      << "25"
                                      << ""
                                      << "" << empty << "server";
        // Blanks around the server are removed before the check, so three spaces count as empty
        // and not as a name containing spaces.
        QTest::newRow("blank server") << "   "
                                      << "25"
                                      << ""
                                      << "" << empty << "server";
        // A password is given as well, so that the space is the only thing wrong with this login.
        QTest::newRow("space in the account") << "smtp"
                                              << "25"
                                              << "a b@example.org"
                                              << "pw" << account << "user";
        QTest::newRow("port 0") << "smtp"
                                << "0"
                                << ""
                                << "" << port << "port";
        QTest::newRow("port empty") << "smtp"
                                    << ""
                                    << ""
                                    << "" << port << "port";
        // One more than the highest port number, 65535.
        QTest::newRow("port 65536") << "smtp"
                                    << "65536"
                                    << ""
                                    << "" << port << "port";
        QTest::newRow("port not a number") << "smtp"
                                           << "2x5"
                                           << ""
                                           << "" << port << "port";
        // Account and password must both be given or both be blank. Whichever is missing, the
        // focus goes to the account field.
        QTest::newRow("account without password") << "smtp"
                                                  << "25"
                                                  << "me"
                                                  << "" << credentials << "user";
        QTest::newRow("password without account") << "smtp"
                                                  << "25"
                                                  << ""
                                                  << "pw" << credentials << "user";
    }

    // The values are refused before any connection is tried, so the box is already there when
    // click() returns and nothing has to be waited for.
    void refusedValues()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QFETCH(QString, field);
        Form f(&mainWindow);
        QApplication::setActiveWindow(&f.window);
        f.type(server, port, user, password);
        f.w.pushButtonMailTest->click();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).text, message);
        QCOMPARE(boxes.at(0).parent, &mainWindow);
        // No test was started, so the button must not be left disabled.
        QVERIFY(f.w.pushButtonMailTest->isEnabled());
        QCOMPARE(f.toolBox->currentIndex(), 0);
        QLineEdit* expected = field == QLatin1String("server") ? f.w.lineEditMailServer
                              : field == QLatin1String("port") ? f.w.lineEditMailPort
                                                               : f.w.lineEditMailUser;
        // This asks the window for its own focus child, which is known even when the window is not
        // the active one.
        QCOMPARE(f.window.focusWidget(), expected);
        // The whole text is selected so that typing replaces it. For an empty field both sides are
        // empty and the check holds too.
        QCOMPARE(expected->selectedText(), expected->text());
    }

    // The test mail goes to the account itself, with the typed values; the
    // server's answer comes back as a box and the button returns.
    void testMail_data()
    {
        QTest::addColumn<QByteArray>("refuse");  // the command the server refuses, if any
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("message");
        QTest::newRow("sent") << QByteArray() << false
                              << QStringLiteral("Mail sucessfully sent to me@example.org");
        QTest::newRow("535") << QByteArray("cCB3") << false
                             << QStringLiteral(
                                        "An error occured while sending mail to the SMTP Server: 535 5.7.8 "
                                        "Authentication credentials invalid\r\n");
        // The text after the colon is not fixed here, so the row gives only the beginning of the
        // message; testMail() then asks for at least one character more.
        QTest::newRow("dropped") << QByteArray() << true
                                 << QStringLiteral(
                                            "An error occured while sending mail to the SMTP Server: ");
    }

    void testMail()
    {
        QFETCH(QByteArray, refuse);
        QFETCH(bool, drop);
        QFETCH(QString, message);
        FakeSmtpServer server;
        QVERIFY(server.useStartTls(certs.serverCertFile, certs.serverKeyFile));
        server.dropOnConnect = drop;
        server.respond = [&server, &refuse](const QByteArray& line) -> FakeSmtpServer::Pieces {
            // The whole line must match. In the rows without a refusal the value is empty and
            // matches no command, so the standard replies are used throughout.
            if (line == refuse)
                return {"535 5.7.8 Authentication credentials invalid\r\n"};
            return server.standardReply(line);
        };
        // Created after the server, so the form and its page are gone before the server is.
        Form f(&mainWindow);
        // The blanks around server and account must be trimmed, and the trimmed text written back
        // to the fields. The space inside the password belongs to it and must reach the server.
        f.type(QStringLiteral("  127.0.0.1 "), QString::number(server.port()),
               QStringLiteral(" me@example.org"), QStringLiteral("p w"));
        runTest(f);
        QCOMPARE(f.w.lineEditMailServer->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(f.w.lineEditMailUser->text(), QStringLiteral("me@example.org"));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).parent, &mainWindow);
        // The beginning is checked for all rows; the successful one is compared in full below.
        QVERIFY2(boxes.at(0).text.startsWith(message), qPrintable(boxes.at(0).text));
        if (refuse.isEmpty() && !drop) {
            QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
            QCOMPARE(boxes.at(0).text, message);
            // Sender and recipient are both the account. The recipients field is empty here, so
            // the test mail cannot depend on it.
            QVERIFY(server.commands.contains("MAIL FROM: <me@example.org>"));
            QVERIFY(server.commands.contains("RCPT TO: <me@example.org>"));
            QVERIFY(server.commands.contains(QByteArray("p w").toBase64()));
            QVERIFY(server.data.contains("\r\nSubject: Gravelwick+ : Notification Test\r\n"));
            QVERIFY(server.data.contains("<H1>Notification Test successful</H1>"));
        } else {
            QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
            // After a dropped connection some reason must follow the colon; a bare prefix would be
            // one character short.
            QVERIFY(boxes.at(0).text.size() >= message.size() + (drop ? 1 : 0));
        }
    }

    // The system picks a free port for a listener that is closed again at the end of the block.
    // The number is then valid, but nobody answers on it.
    void connectionRefused()
    {
        quint16 port;
        {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        Form f(&mainWindow);
        // Account and password are both blank, which is allowed, so the test gets as far as
        // connecting.
        f.type(QStringLiteral("127.0.0.1"), QString::number(port), QString(), QString());
        // The connection is tried on the event loop: the click returns at once.
        f.w.pushButtonMailTest->click();
        QVERIFY(!f.w.pushButtonMailTest->isEnabled());
        // Keeps the event loop running until the box arrives, for ten seconds at most.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 10000);
        QVERIFY(f.w.pushButtonMailTest->isEnabled());
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).text,
                 QStringLiteral("An error occured while connecting to the SMTP Server: Connection refused"));
        // Nothing more arrives from the deleted notifier.
        QTest::qWait(50);
        QCOMPARE(boxes.size(), 1);
    }
};

QTEST_MAIN(TestMailSettingsPage)
#include "tst_mailsettingspage.moc"
