// The first-run wizard offscreen: its pages, buttons and boxes, Back and
// reset, and the server it describes added to a store of its own.
#include <QtTest>
#include <QtWidgets>

#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "servers/WizardServer.h"
#include "servers/ui/DialogWizard.h"
#include "ui_DialogWizard.h"
#include "uicommon/MessageBoxSeam.h"

// Clicks through a real DialogWizard by way of its ui members and compares page, button states and
// results after each step. Message boxes and questions go to handlers installed once in
// initTestCase, which log them in boxes and reply with answer; init empties the log and sets
// answer back to true. A separate test skips the dialog, fills in a WizardServer directly and adds
// it to a store in a temporary folder, then reads that folder back through a second store.
class TestDialogWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir program;
    QStringList boxes;  // "kind|title|text"
    bool answer = true;

    static int page(const DialogWizard& w) { return w.ui->stackedWidgetWizard->currentIndex(); }

    // Page, Back enabled, Next text, Cancel shown.
    static QString buttons(const DialogWizard& w)
    {
        // isHidden is used because most tests never show the dialog, and isVisible is false for
        // every child of an unshown window. A fresh wizard gives "0 - Next > cancel".
        return QStringLiteral("%1 %2 %3 %4")
                .arg(page(w))
                .arg(w.ui->pushButtonBack->isEnabled() ? "back" : "-")
                .arg(w.ui->pushButtonNext->text())
                .arg(w.ui->pushButtonCancel->isHidden() ? "-" : "cancel");
    }

private slots:
    void initTestCase()
    {
        // Qt needs this explicit call when resources are linked in from a static library, where
        // their automatic registration can be dropped.
        Q_INIT_RESOURCE(resources);
        QVERIFY(program.isValid());
        // Set here so that it is in place before any test constructs a dialog.
        qputenv("GRAVELWICK_PROGRAM_DIR", program.path().toLocal8Bit());
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // The kind is logged as its number, so an information box starts with "0|".
                    // Title and text go in with one arg call, so a percent marker inside the title
                    // is not replaced by the text.
                    boxes << QStringLiteral("%1|%2|%3").arg(int(kind)).arg(title, text);
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString& title, const QString& text) {
            // Questions are logged with "?" in place of a number. The reply is read from answer
            // when the question is asked, so a test must set it before the click that triggers it.
            boxes << QStringLiteral("?|%1|%2").arg(title, text);
            return answer;
        });
    }

    // QtTest runs this before every test function and again before every data row, so no row sees
    // boxes left by the one before.
    void init()
    {
        boxes.clear();
        answer = true;
    }

    void withoutCredentials()
    {
        DialogWizard w;
        QCOMPARE(buttons(w), QStringLiteral("0 - Next > cancel"));
        QCOMPARE(w.ui->comboBoxNbConnections->count(), 100);
        // Entry i of the box stands for i + 1 connections: index 0 gives 1 here, and index 9 gives
        // 10 further down.
        QCOMPARE(w.getNbConnections(), 1u);
        QVERIFY(!w.ui->labelNoServer->text().contains(QLatin1String("href")));
        // The password is never shown as typed, not even while it is edited.
        QCOMPARE(w.ui->lineEditPassword->echoMode(), QLineEdit::Password);

        // A name made only of spaces counts as missing: one box appears and the wizard stays on
        // page 0.
        w.ui->lineEditServerName->setText(QStringLiteral("   "));
        w.ui->pushButtonNext->click();
        QCOMPARE(boxes, QStringList{"0|Information|Please enter the name of your news (NNTP) server."});
        QCOMPARE(buttons(w), QStringLiteral("0 - Next > cancel"));

        w.ui->lineEditServerName->setText(QStringLiteral("  news.example.invalid "));
        w.ui->checkBoxServerSsl->setChecked(true);
        w.ui->comboBoxNbConnections->setCurrentIndex(9);
        // With the credentials box unticked, a typed login changes nothing: Next goes from page 0
        // straight to page 2 and needUserNamePwd stays false.
        w.ui->lineEditLogin->setText(QStringLiteral("ignored"));
        w.ui->pushButtonNext->click();
        QCOMPARE(buttons(w), QStringLiteral("2 back Finished -"));
        QSignalSpy accepted(&w, &QDialog::accepted);
        w.ui->pushButtonNext->click();
        QCOMPARE(accepted.size(), 1);
        QCOMPARE(w.getServerName(), QStringLiteral("news.example.invalid"));
        QVERIFY(w.isServerSsl());
        QVERIFY(!w.needUserNamePwd());
        QCOMPARE(w.getNbConnections(), 10u);
        // The single entry is the one for the blank name; neither later click may add another.
        QCOMPARE(boxes.size(), 1);
    }

    void credentials_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("answerOk");
        QTest::addColumn<QStringList>("expectedBoxes");
        QTest::addColumn<int>("endPage");
        QTest::addColumn<QString>("endPassword");
        // The question is expected for a space at either end of the password. Saying yes trims all
        // outer whitespace, so " pw\t " becomes "pw"; saying no keeps "pw " as typed. Inner spaces
        // or a lone tab at the end do not raise it.
        const QString prompt =
                QStringLiteral("?|Warning|Your password contains extra spaces. Do you want to remove them?");
        QTest::newRow("plain") << "bob"
                               << "pw" << true << QStringList() << 2 << "pw";
        QTest::newRow("login of spaces")
                << "  "
                << "pw" << true << QStringList{"0|Information|Please enter the user name."} << 1 << "pw";
        QTest::newRow("no password") << "bob"
                                     << "" << true << QStringList{"0|Information|Please enter the password."}
                                     << 1 << "";
        QTest::newRow("leading space, OK") << "bob"
                                           << " pw\t " << true << QStringList{prompt} << 2 << "pw";
        QTest::newRow("trailing space, No") << "bob"
                                            << "pw " << false << QStringList{prompt} << 2 << "pw ";
        QTest::newRow("only spaces, OK") << "bob"
                                         << "   " << true << QStringList{prompt} << 2 << "";
        QTest::newRow("inside: no question") << "bob"
                                             << "p w" << true << QStringList() << 2 << "p w";
        QTest::newRow("tab at the end: no question") << "bob"
                                                     << "pw\t" << true << QStringList() << 2 << "pw\t";
    }

    void credentials()
    {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(bool, answerOk);
        QFETCH(QStringList, expectedBoxes);
        QFETCH(int, endPage);
        QFETCH(QString, endPassword);
        // Must follow init, which has just put answer back to true, and come before the second
        // Next click.
        answer = answerOk;
        DialogWizard w;
        w.ui->lineEditServerName->setText(QStringLiteral("news.x"));
        w.ui->checkBoxNeedUserNamePwd->setChecked(true);
        w.ui->pushButtonNext->click();
        QCOMPARE(buttons(w), QStringLiteral("1 back Next > cancel"));
        w.ui->lineEditLogin->setText(login);
        w.ui->lineEditPassword->setText(password);
        w.ui->pushButtonNext->click();
        QCOMPARE(boxes, expectedBoxes);
        QCOMPARE(page(w), endPage);
        QCOMPARE(w.getPassword(), endPassword);
        // The login is compared only when the wizard moved on; in the row that stays on page 1 it
        // was refused.
        if (endPage == 2)
            QCOMPARE(w.getLogin(), login.trimmed());
    }

    void backAndReset()
    {
        DialogWizard w;
        w.ui->lineEditServerName->setText(QStringLiteral("news.x"));
        w.ui->checkBoxNeedUserNamePwd->setChecked(true);
        w.ui->pushButtonNext->click();
        w.ui->lineEditLogin->setText(QStringLiteral("bob"));
        w.ui->lineEditPassword->setText(QStringLiteral("pw"));
        w.ui->pushButtonNext->click();
        QCOMPARE(page(w), 2);
        w.ui->pushButtonBack->click();
        QCOMPARE(buttons(w), QStringLiteral("1 back Next > cancel"));
        w.ui->pushButtonBack->click();
        QCOMPARE(buttons(w), QStringLiteral("0 - Next > cancel"));
        // Without the credentials box, Back from the end goes straight home.
        w.ui->checkBoxNeedUserNamePwd->setChecked(false);
        w.ui->pushButtonNext->click();
        QCOMPARE(page(w), 2);
        w.ui->pushButtonBack->click();
        QCOMPARE(buttons(w), QStringLiteral("0 - Next > cancel"));
        // Going back and unticking the credentials box does not erase what was typed; only
        // resetWizard does that.
        QCOMPARE(w.ui->lineEditLogin->text(), QStringLiteral("bob"));

        w.ui->checkBoxServerSsl->setChecked(true);
        w.ui->comboBoxNbConnections->setCurrentIndex(4);
        w.ui->pushButtonNext->click();
        // Called from page 2, where Back is enabled, Cancel is hidden and Next reads "Finished",
        // so the reset has to restore the buttons as well as the fields.
        w.resetWizard();
        QCOMPARE(buttons(w), QStringLiteral("0 - Next > cancel"));
        QVERIFY(w.getServerName().isEmpty() && w.getLogin().isEmpty() && w.getPassword().isEmpty());
        QVERIFY(!w.isServerSsl() && !w.needUserNamePwd());
        QCOMPARE(w.getNbConnections(), 1u);

        QSignalSpy rejected(&w, &QDialog::rejected);
        // Without this the isVisible check at the end would pass even if Cancel closed nothing.
        w.show();
        w.ui->pushButtonCancel->click();
        QCOMPARE(rejected.size(), 1);
        QVERIFY(!w.isVisible());
    }

    void serverAdded_data()
    {
        QTest::addColumn<bool>("ssl");
        QTest::addColumn<bool>("needLogin");
        QTest::addColumn<qint32>("port");
        QTest::addColumn<QString>("login");
        // The port is never set on the entry, so it must follow from ssl: 119 without, 563 with.
        // The login column is what the store should hold, empty when no login is needed.
        QTest::newRow("plain, no login") << false << false << 119 << QString();
        QTest::newRow("ssl, login") << true << true << 563 << "bob";
    }

    void serverAdded()
    {
        QFETCH(bool, ssl);
        QFETCH(bool, needLogin);
        QFETCH(qint32, port);
        QFETCH(QString, login);
        QTemporaryDir dir;
        ServersConfiguration store;
        store.setServersFolder(dir.path());
        NntpServer existing;
        // Occupies the nickname that the new entry would get from its address, and makes the new
        // server the second one, hence id 2.
        existing.nickname = QStringLiteral("news.x");
        store.addServer(&existing);

        WizardServer entry;
        entry.address = QStringLiteral(" news.x ");
        entry.ssl = ssl;
        entry.connections = 12;
        entry.needLogin = needLogin;
        // Filled in for both rows, so the row without login proves that addTo leaves the
        // credentials out.
        entry.login = QStringLiteral("bob");
        entry.password = QStringLiteral(" pw");
        QString error;
        const quint32 id = entry.addTo(&store, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(id, 2u);
        const NntpServer* s = store.findLast(id);
        // A failed QVERIFY returns from the test, so the lines below never dereference a null
        // pointer.
        QVERIFY(s);
        QCOMPARE(s->serverAddress, QStringLiteral("news.x"));
        QCOMPARE(s->nickname, QStringLiteral("news.x1"));  // the store keeps nicknames unique
        QCOMPARE(s->serverPort, port);
        QCOMPARE(s->isSsl, ssl);
        QCOMPARE(s->serverNbConnections, 12u);
        QCOMPARE(s->login, login);
        // The leading space survives, while the address above is trimmed.
        QCOMPARE(s->password, needLogin ? QStringLiteral(" pw") : QString());
        QVERIFY(!s->isActive && !s->isSupportServer && !s->isLocked);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("Server_2"))));

        // A second store on the same folder shows that the server was written to disk and not just
        // held in memory.
        ServersConfiguration reloaded;
        reloaded.setServersFolder(dir.path());
        reloaded.loadServers();
        QVERIFY(reloaded.findLast(id));
        QCOMPARE(reloaded.findLast(id)->serverPort, port);
    }

    // Pictures of the three pages; written where GW_SCREENSHOT_DIR says.
    void screenshots()
    {
        // If the variable is unset, the pages are still walked and grabbed, but no file is
        // written.
        const QString out = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        DialogWizard w;
        w.ui->lineEditServerName->setText(QStringLiteral("news.example.invalid"));
        w.ui->checkBoxNeedUserNamePwd->setChecked(true);
        w.ui->checkBoxServerSsl->setChecked(true);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The ticked credentials box brings in page 1, so i matches the page index in each round;
        // round 0 needs no click.
        for (int i = 0; i < 3; ++i) {
            if (i == 1) {
                w.ui->pushButtonNext->click();
                w.ui->lineEditLogin->setText(QStringLiteral("reader"));
                w.ui->lineEditPassword->setText(QStringLiteral("secret"));
            } else if (i == 2) {
                w.ui->pushButtonNext->click();
            }
            QCOMPARE(page(w), i);
            // Lets pending layout and paint events run, so the picture shows the page just
            // switched to.
            QCoreApplication::processEvents();
            const QPixmap pixmap = w.grab();
            QVERIFY(!pixmap.isNull());
            if (!out.isEmpty()) {
                QDir().mkpath(out);
                QVERIFY(pixmap.save(out + QStringLiteral("/dialog-wizard-%1.png").arg(i)));
            }
        }
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output is included below, after the full
// class definition.
QTEST_MAIN(TestDialogWizard)
#include "tst_dialogwizard.moc"
