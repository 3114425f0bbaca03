/*
 * Checks the seam in two modes: with a handler installed, the handler is expected to get the call;
 * without one, a real modal dialog is expected. A real dialog blocks the calling test, so each
 * such test first creates a ModalWatcher, whose timer fires in the dialog's event loop, records
 * what is shown and closes it. The recorded values are compared after the call returns. Handlers
 * outlive the test function that sets them, so cleanup() removes them between tests.
 */
#include "uicommon/MessageBoxSeam.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// addColumn and QFETCH need Kind to be known to Qt's meta-type system.
Q_DECLARE_METATYPE(MessageBoxSeam::Kind)

namespace {

// Maps the kind of a data row to the matching function, so one test body covers all three.
void callSeam(MessageBoxSeam::Kind kind, QWidget* parent, const QString& title, const QString& text)
{
    switch (kind) {
    case MessageBoxSeam::Information:
        MessageBoxSeam::information(parent, title, text);
        break;
    case MessageBoxSeam::Warning:
        MessageBoxSeam::warning(parent, title, text);
        break;
    case MessageBoxSeam::Critical:
        MessageBoxSeam::critical(parent, title, text);
        break;
    }
}

// Waits (bounded) for the modal window the seam opens, hands it to `act`,
// which must close it. Returns false when no modal window came.
class ModalWatcher : public QObject
{
public:
    // Create it before the call that opens the window, as that call does not return until the
    // window is closed. The timer starts here but fires only once an event loop runs.
    explicit ModalWatcher(std::function<void(QWidget*)> act) : act(std::move(act))
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                // Stopped before act runs, because act may process events and a further tick would
                // call it again.
                timer.stop();
                seen = true;
                // this-> is needed: inside the constructor a plain act would mean the parameter,
                // which the lambda does not capture and which has been moved from.
                this->act(w);
            } else if (++ticks > 500) {
                // Gives up on tick 501, after about 501 * 20 ms = 10 s; seen then stays false.
                timer.stop();
            }
        });
        timer.start();
    }
    bool seen = false;

private:
    std::function<void(QWidget*)> act;
    QTimer timer;
    int ticks = 0;
};

}  // namespace

class TestMessageBoxSeam : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and data row, also after a failed one, so a
    // handler holding references to a finished test's locals is not called later.
    void cleanup()
    {
        MessageBoxSeam::setBoxHandler(nullptr);
        MessageBoxSeam::setFolderHandler(nullptr);
        MessageBoxSeam::setTextHandler(nullptr);
        MessageBoxSeam::setQuestionHandler(nullptr);
    }

    // A secret never shows as typed; the initial text is offered, and OK
    // or Cancel decide what comes back.
    void realTextInput_data()
    {
        QTest::addColumn<bool>("secret");
        QTest::addColumn<bool>("accept");
        QTest::newRow("secret, OK") << true << true;
        QTest::newRow("secret, cancelled") << true << false;
        QTest::newRow("plain, OK") << false << true;
    }
    void realTextInput()
    {
        QFETCH(bool, secret);
        QFETCH(bool, accept);
        // -1 is no echo mode, so the comparison below fails if no line edit was found.
        int echo = -1;
        QString label, initial;
        ModalWatcher watcher([&](QWidget* w) {
            if (auto* dialog = qobject_cast<QInputDialog*>(w)) {
                if (auto* edit = dialog->findChild<QLineEdit*>())
                    echo = edit->echoMode();
                label = dialog->labelText();
                initial = dialog->textValue();
                dialog->setTextValue("typed");
                accept ? dialog->accept() : dialog->reject();
                return;
            }
            // Some other window is closed too, or the seam call would not return; the comparisons
            // then fail.
            w->close();
        });
        QString text = "before";
        const bool ok =
                MessageBoxSeam::getText(nullptr, "Password", "Password of the archive :", secret, &text);
        QVERIFY(watcher.seen);
        QCOMPARE(echo, int(secret ? QLineEdit::Password : QLineEdit::Normal));
        QCOMPARE(label, QString("Password of the archive :"));
        QCOMPARE(initial, QString("before"));
        QCOMPARE(ok, accept);
        // The dialog held "typed" in both cases; a cancel must leave the caller's string as it
        // was.
        QCOMPARE(text, QString(accept ? "typed" : "before"));
    }

    // The deletion question: its text as the informative text, OK the
    // default, and a closed box answers No.
    void realConfirmation_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("expected");
        QTest::newRow("default button") << "default" << true;
        QTest::newRow("closed") << "close" << false;
    }
    void realConfirmation()
    {
        QFETCH(QString, action);
        QFETCH(bool, expected);
        QString informative;
        QList<int> buttons;
        ModalWatcher watcher([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box) {
                w->close();
                return;
            }
            informative = box->informativeText();
            QCOMPARE(box->textFormat(), Qt::PlainText);
            for (QAbstractButton* b : box->buttons())
                buttons << int(box->standardButton(b));
            // Clicks whichever button is the default; the expected true comes back only if that
            // button is the confirming one.
            if (action == "default")
                box->defaultButton()->click();
            else
                box->close();
        });
        const bool answer = MessageBoxSeam::confirmWithTitle(nullptr, "Gravelwick+",
                                                             "Do you want to remove the selected NZB(s)?");
        QVERIFY(watcher.seen);
        QCOMPARE(informative, QString("Do you want to remove the selected NZB(s)?"));
        // Sorted so the check does not depend on button order; Ok has the smaller value, so it
        // comes first.
        std::sort(buttons.begin(), buttons.end());
        QCOMPARE(buttons, (QList<int>{int(QMessageBox::Ok), int(QMessageBox::No)}));
        QCOMPARE(answer, expected);
    }

    // Shared by two tests. Its name ends in _data, so Qt Test does not run it as a test of its
    // own.
    void kinds_data()
    {
        QTest::addColumn<MessageBoxSeam::Kind>("kind");
        QTest::addColumn<int>("icon");
        QTest::newRow("information") << MessageBoxSeam::Information << int(QMessageBox::Information);
        QTest::newRow("warning") << MessageBoxSeam::Warning << int(QMessageBox::Warning);
        QTest::newRow("critical") << MessageBoxSeam::Critical << int(QMessageBox::Critical);
    }

    // A handler answers instead of the user: it gets the call as made, and no
    // window opens.
    void handlerAnswersBoxes_data() { kinds_data(); }
    void handlerAnswersBoxes()
    {
        QFETCH(MessageBoxSeam::Kind, kind);
        QWidget parent;
        QList<QWidget*> parents;
        QList<MessageBoxSeam::Kind> kinds;
        QStringList texts;
        MessageBoxSeam::setBoxHandler(
                [&](QWidget* p, MessageBoxSeam::Kind k, const QString& title, const QString& text) {
                    parents << p;
                    kinds << k;
                    texts << title << text;
                });
        // Here the watcher guards against a hang: should a real box open by mistake, it is closed
        // and seen turns true.
        ModalWatcher watcher([](QWidget* w) { w->close(); });
        callSeam(kind, &parent, "Title", "Some text");
        QCOMPARE(parents, QList<QWidget*>{&parent});
        QCOMPARE(kinds, QList<MessageBoxSeam::Kind>{kind});
        QCOMPARE(texts, (QStringList{"Title", "Some text"}));
        QVERIFY(!watcher.seen);
    }

    // Without a handler the real box shows: modal, the kind's icon, the
    // title and text, and OK as its only button.
    void realBoxWithoutHandler_data() { kinds_data(); }
    void realBoxWithoutHandler()
    {
        QFETCH(MessageBoxSeam::Kind, kind);
        QFETCH(int, icon);
        QString title, text;
        int shownIcon = -1;
        QList<int> buttons;
        int format = -1;
        ModalWatcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                title = box->windowTitle();
                text = box->text();
                shownIcon = box->icon();
                format = int(box->textFormat());
                for (QAbstractButton* b : box->buttons())
                    buttons << int(box->standardButton(b));
            }
            // Closed whether it is a message box or not, since the seam call blocks until then.
            w->close();
        });
        // Markup from outside (a title from a file name) stays text.
        callSeam(kind, nullptr, "Title", "<a href=\"https://evil.invalid\">Some</a> text");
        QVERIFY(watcher.seen);
        QCOMPARE(title, QString("Title"));
        QCOMPARE(text, QString("<a href=\"https://evil.invalid\">Some</a> text"));
        QCOMPARE(format, int(Qt::PlainText));
        QCOMPARE(shownIcon, icon);
        QCOMPARE(buttons, QList<int>{int(QMessageBox::Ok)});
    }

    void handlerAnswersFolderChoice()
    {
        QWidget parent;
        QStringList calls;
        QWidget* seenParent = nullptr;
        MessageBoxSeam::setFolderHandler([&](QWidget* p, const QString& title, const QString& start) {
            seenParent = p;
            calls << title << start;
            return QString("/chosen");
        });
        // The path need not exist: the handler's answer is expected back unchanged.
        QCOMPARE(MessageBoxSeam::getExistingDirectory(&parent, "Pick", "/start"), QString("/chosen"));
        QCOMPARE(seenParent, &parent);
        QCOMPARE(calls, (QStringList{"Pick", "/start"}));
    }

    // Without a handler the real chooser shows folders only, starts where it
    // is told, and a cancel gives an empty answer.
    void realFolderChooserWithoutHandler_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("chosen") << true;
        QTest::newRow("cancelled") << false;
    }
    void realFolderChooserWithoutHandler()
    {
        QFETCH(bool, accept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir("inner"));
        // Differs from the starting folder, so an accepted answer cannot be confused with the
        // start path given back.
        const QString inner = QDir(dir.path()).absoluteFilePath("inner");
        QString title, start;
        bool dirsOnly = false;
        ModalWatcher watcher([&](QWidget* w) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            if (!chooser) {
                w->close();
                return;
            }
            title = chooser->windowTitle();
            // Taken before setDirectory() moves the chooser on.
            start = chooser->directory().absolutePath();
            dirsOnly = chooser->testOption(QFileDialog::ShowDirsOnly);
            if (accept) {
                // The next call goes through QDialog because accept() is not public in
                // QFileDialog; being virtual, it still runs QFileDialog's version.
                chooser->setDirectory(inner);
                static_cast<QDialog*>(chooser)->accept();  // QFileDialog hides it
            } else {
                chooser->reject();
            }
        });
        const QString answer = MessageBoxSeam::getExistingDirectory(nullptr, "Pick", dir.path());
        QVERIFY(watcher.seen);
        QCOMPARE(title, QString("Pick"));
        QCOMPARE(start, QDir(dir.path()).absolutePath());
        QVERIFY(dirsOnly);
        QCOMPARE(answer, accept ? inner : QString());
    }
};

// Makes a QApplication, which the widgets need, and runs the private slots. The moc file below
// must be included because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMessageBoxSeam)
#include "tst_messageboxseam.moc"
