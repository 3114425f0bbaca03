/*
 * Drives the server import and export dialog, and the import that runs without it, through canned
 * replies to message boxes and file choosers. Handlers installed once record what the program says
 * and answer from a few shared members, which are reset before every test. A test therefore sets
 * the chosen path first, schedules its click on the dialog, then starts the import or export and
 * checks the recorded boxes, the servers handed over and the file on disk. Later tests hold up
 * reads or syncs in a temporary folder to prove that the GUI thread keeps running meanwhile.
 */
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "HeldRead.h"
#include "HeldSync.h"
#include "OwnedServers.h"
#include "Screenshot.h"
#include "ServerSample.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "servers/OldPasswordForm.h"
#include "servers/ServersExportFile.h"
#include "servers/ui/DialogImportExportServers.h"
#include "servers/ui/ServersFileImport.h"
#include "ui_DialogImportExportServers.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// One message box the program tried to show. The handler drops the parent and the title, so tests
// can only check the kind and the text.
struct Box
{
    MessageBoxSeam::Kind kind;
    QString text;
};

using Servers = std::vector<std::unique_ptr<NntpServer>>;

// Borrowed pointers in the same order as the vector, so entry i is s[i]. The vector keeps
// ownership and must outlive every use of the list.
QList<NntpServer*> raw(const Servers& s)
{
    QList<NntpServer*> list;
    for (const auto& p : s)
        list << p.get();
    return list;
}

}  // namespace

class TestDialogImportExportServers : public QObject
{
    Q_OBJECT

    QList<Box> boxes;
    // Returned by both the open and the save chooser, so a test that exports can read the same
    // path back. Left empty, it stands for a chooser closed without a file.
    QString chosenFile;
    bool answerYes = true;
    int questions = 0;

    // Answers the dialog once its event loop runs.
    void whenShown(DialogImportExportServers& d, std::function<void()> act)
    {
        // Once the check-list is up: an old file's passwords are converted
        // first, without holding the event loop.
        auto* poll = new QTimer(&d);
        // The timer is a child of the dialog and the dialog is also the context of the connection,
        // so nothing fires once the dialog is gone. Call this before the import or export starts:
        // an export does not return until the dialog has been answered.
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, &d, [&d, act, poll] {
            if (!d.isVisible())
                return;
            // Stopped before acting, so that a nested event loop started by the answer cannot tick
            // again and answer twice. Deletion is deferred because this code runs inside the
            // timer's own signal.
            poll->stop();
            poll->deleteLater();
            if (act)
                act();
            d.accept();
        });
        poll->start();
    }

    // Three servers: the first two share id 1 and the last is locked. With the locked one at the
    // end, rows 0 and 1 of the check-list still correspond to s[0] and s[1].
    Servers configured()
    {
        Servers s;
        s.emplace_back(makeServer(1, QStringLiteral("First")));
        s.emplace_back(makeServer(1, QStringLiteral("Same id")));  // ids may repeat
        s.emplace_back(makeServer(3, QStringLiteral("Locked")));
        // These values are looked up again in the detail fields, where they show that the row with
        // the repeated id displays its own server.
        s[1]->serverAddress = QStringLiteral("second.invalid");
        s[1]->login = QStringLiteral("other");
        s[1]->serverPort = 443;
        s[1]->serverNbConnections = 2;
        s[2]->isLocked = true;
        return s;
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        // QSignalSpy can only record signal arguments whose types are known to the meta-object
        // system, and the import signal carries this list.
        qRegisterMetaType<QList<NntpServer*>>();
        // The handlers stay installed for the whole run and reach the test's members through this,
        // so no real box or chooser opens and blocks a test.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes.append({kind, text});
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString&, const QString&) {
            ++questions;
            return answerYes;
        });
        MessageBoxSeam::setOpenFileHandler(
                [this](QWidget*, const QString&, const QString&, const QString&) { return chosenFile; });
        MessageBoxSeam::setSaveFileHandler(
                [this](QWidget*, const QString&, const QString&, const QString&) { return chosenFile; });
    }
    // Qt Test calls this before each test function and again before each data row, so counts such
    // as boxes.size() always start from zero.
    void init()
    {
        boxes.clear();
        chosenFile.clear();
        answerYes = true;
        questions = 0;
    }

    // Runs even when a failed check has left the test early. A hold still in force at that point
    // would otherwise stall the file access of later tests.
    void cleanup()
    {
        HeldSync::instance().release();
        HeldRead::instance().release();
    }

    void listsUnlockedServersChecked()
    {
        const Servers s = configured();
        DialogImportExportServers d;
        d.setServers(raw(s), false);
        QCOMPARE(d.windowTitle(), QStringLiteral("Export Servers"));
        QCOMPARE(d.ui->labelSelectServers->text(), QStringLiteral("Select Servers to export"));
        // Two rows for three servers, because the locked one is left out.
        QCOMPARE(d.ui->listWidgetServers->count(), 2);
        QCOMPARE(d.ui->listWidgetServers->item(1)->text(), QStringLiteral("Same id"));
        QCOMPARE(d.ui->listWidgetServers->item(1)->checkState(), Qt::Checked);
        QVERIFY(!d.ui->listWidgetServers->item(0)->icon().isNull());
        // The selection gives back the very pointers passed to setServers, in list order, not
        // copies.
        QCOMPARE(d.selectedServers(), (QList<NntpServer*>{s[0].get(), s[1].get()}));

        DialogImportExportServers i;
        i.setServers(raw(s), true);
        QCOMPARE(i.windowTitle(), QStringLiteral("Import Servers"));
        // isHidden is asked instead of isVisible because this dialog is never shown, and isVisible
        // would be false whether or not the box had been hidden.
        QVERIFY(i.ui->checkBoxExportPasswords->isHidden());
    }

    // Two servers with one id stay apart: items follow list positions.
    void itemsKeyedByPosition()
    {
        const Servers s = configured();
        DialogImportExportServers d;
        d.setServers(raw(s), true);
        // Both rows carry id 1. Keyed by id, unchecking row 0 would also drop or confuse row 1;
        // keyed by position, exactly s[1] remains.
        d.ui->listWidgetServers->item(0)->setCheckState(Qt::Unchecked);
        QCOMPARE(d.selectedServers(), QList<NntpServer*>{s[1].get()});

        d.ui->listWidgetServers->setCurrentRow(1);
        QCOMPARE(d.ui->lineEditServerAddress->text(), QStringLiteral("second.invalid"));
        QCOMPARE(d.ui->lineEditServerPort->text(), QStringLiteral("443"));
        QCOMPARE(d.ui->lineEditServerNbConnections->text(), QStringLiteral("2"));
        QCOMPARE(d.ui->lineEditServerLogin->text(), QStringLiteral("other"));
        // No field may show the password. QString::contains is true for an empty argument, so this
        // check relies on the sample server having a password.
        for (QLineEdit* e : d.findChildren<QLineEdit*>())
            QVERIFY(!e->text().contains(s[1]->password));
    }

    void importHandsOverTheChosenServers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("gwp") << QStringLiteral("s.gwp");
        QTest::newRow("xml goes to the same reader") << QStringLiteral("s.xml");
    }
    void importHandsOverTheChosenServers()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const Servers s = configured();
        chosenFile = dir.filePath(name);
        // Written with passwords, since the test compares the password that comes back with the
        // one in s[1].
        QVERIFY(ServersExportFile::write(chosenFile, {s[0].get(), s[1].get()}, true, nullptr));

        DialogImportExportServers d;
        QStringList handed;
        QList<quint16> flags;
        // QPointer turns null when its object is destroyed, which lets the test see the deletion
        // after importServers has returned.
        QList<QPointer<NntpServer>> alive;
        connect(&d, &DialogImportExportServers::signalServersImported,
                [&](const QList<NntpServer*>& servers, quint16 f) {
                    for (NntpServer* p : servers) {
                        // Name and password are copied out while the signal is being delivered.
                        // The server objects do not outlive the import, so a receiver must not
                        // keep the pointers.
                        handed << p->nickname + QLatin1Char('/') + p->password;
                        alive << p;
                    }
                    flags << f;
                });
        whenShown(d, [&d] { d.ui->listWidgetServers->item(0)->setCheckState(Qt::Unchecked); });
        d.importServers(0x21);
        QCOMPARE(handed, QStringList{QStringLiteral("Same id/") + s[1]->password});
        // The value given to importServers has to arrive unchanged in the signal.
        QCOMPARE(flags, QList<quint16>{0x21});
        // Window flags mix the window type with hint bits; the mask leaves only the type to
        // compare.
        QCOMPARE(d.windowFlags() & Qt::WindowType_Mask, Qt::WindowFlags(Qt::Sheet));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Servers successfully imported."));
        QVERIFY(alive[0].isNull());  // what was read is deleted afterwards
    }

    // Two ways to fail: well-formed XML that holds no server, and text that is not XML. The
    // extension picks the message, and "s.GwS" shows that its case does not matter.
    void importRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("gwp without servers")
                << QStringLiteral("s.gwp") << QByteArray("<Servers/>")
                << QStringLiteral("An error occured while importing the Gravelwick+ "
                                  "Servers file");
        QTest::newRow("gws, any case, not XML")
                << QStringLiteral("s.GwS") << QByteArray("<x")
                << QStringLiteral("An error occured while importing the Gravelwick "
                                  "0.8.x Servers file");
    }
    void importRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        chosenFile = dir.filePath(name);
        QFile f(chosenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        DialogImportExportServers d;
        QSignalSpy spy(&d, &DialogImportExportServers::signalServersImported);
        // No answer is scheduled with whenShown, because the refusal comes without the check-list
        // needing one.
        d.importServers();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes[0].text, message);
    }

    // The user hears which servers lost their password conversion.
    void gwsNamesServersNotConverted()
    {
        QTemporaryDir dir;
        chosenFile = dir.filePath(QStringLiteral("old.gws"));
        QFile f(chosenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The first server has no password and so needs no conversion; the second has one in the
        // old form. Only the second can be lost.
        f.write("<Servers><Server><Nickname>Open</Nickname></Server><Server><Nickname>Kept secret</Nickname>"
                "<Password>" +
                OldPasswordForm::encode(QStringLiteral("pw")) + "</Password></Server></Servers>");
        f.close();
        DialogImportExportServers d;
        // The converter program does not exist, so the conversion fails at once rather than at its
        // time bound.
        d.setPasswordConverter(OldPasswordConverter(dir.filePath(QStringLiteral("absent")), 500));
        QStringList handed;
        connect(&d, &DialogImportExportServers::signalServersImported,
                [&](const QList<NntpServer*>& servers, quint16) {
                    for (NntpServer* p : servers)
                        handed << p->nickname;
                });
        whenShown(d, nullptr);
        // Created before the import starts so the end signal cannot be missed. With an old file
        // importServers may return before the import is over, hence the wait below, which keeps
        // the event loop running.
        QSignalSpy ended(&d, &DialogImportExportServers::signalImportEnded);
        d.importServers();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
        QCOMPARE(handed, QStringList{QStringLiteral("Open")});
        QCOMPARE(boxes.size(), 2);
        // The warning about the unconverted server is the first box, so its index matters.
        QCOMPARE(boxes[0].kind, MessageBoxSeam::Warning);
        QVERIFY(boxes[0].text.contains(QStringLiteral("Kept secret")));
    }

    void slowConverter_data()
    {
        QTest::addColumn<QByteArray>("helper");
        QTest::addColumn<QStringList>("imported");
        // The helper takes one second and the bound set in the test is 3000, so it answers in time
        // and both servers arrive.
        QTest::newRow("slow, then answers")
                << QByteArray("read -r p\nsleep 1\nprintf 'clear'\n") << QStringList{"Open", "Kept secret"};
        // exec replaces the shell with sleep, so killing the helper ends the sleep itself instead
        // of leaving it behind as a child. Its 30 seconds are far beyond the bound.
        QTest::newRow("never ends: killed at its bound")
                << QByteArray("exec sleep 30\n") << QStringList{"Open"};
    }
    // The old file's password helper never holds the window: the import
    // returns at once and goes on when the helper answered or was killed.
    void slowConverter()
    {
        QFETCH(QByteArray, helper);
        QFETCH(QStringList, imported);
        QTemporaryDir dir;
        chosenFile = dir.filePath(QStringLiteral("old.gws"));
        QFile f(chosenFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<Servers><Server><Nickname>Open</Nickname></Server><Server><Nickname>Kept secret</Nickname>"
                "<Password>" +
                OldPasswordForm::encode(QStringLiteral("pw")) + "</Password></Server></Servers>");
        f.close();
        const QString program = dir.filePath(QStringLiteral("helper.sh"));
        QFile h(program);
        QVERIFY(h.open(QIODevice::WriteOnly));
        h.write("#!/bin/sh\n" + helper);
        // Closing flushes the script and also lets it run: Linux refuses to execute a file that is
        // still open for writing.
        h.close();
        QVERIFY(h.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        DialogImportExportServers d;
        d.setPasswordConverter(OldPasswordConverter(program, 3000));
        QStringList handed;
        QStringList passwords;
        connect(&d, &DialogImportExportServers::signalServersImported,
                [&](const QList<NntpServer*>& servers, quint16) {
                    for (NntpServer* p : servers) {
                        handed << p->nickname;
                        passwords << p->password;
                    }
                });
        whenShown(d, nullptr);
        QSignalSpy ended(&d, &DialogImportExportServers::signalImportEnded);
        QElapsedTimer clock;
        clock.start();
        d.importServers();
        // 500 ms is below the helper's one second, so an importServers that waited for the helper
        // would fail here in both rows.
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(ended.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 15000);
        // A limit below the 30 seconds of the sleeping helper: passing it proves that the helper
        // was killed and not waited for.
        QVERIFY(clock.elapsed() < 10000);
        QCOMPARE(handed, imported);
        // The helper prints "clear" whatever it is given, so finding that word shows its output
        // became the password. In the other row the server is missing and must be named in the
        // first box.
        if (imported.size() == 2)
            QCOMPARE(passwords.last(), QStringLiteral("clear"));
        else
            QVERIFY(boxes.first().text.contains(QStringLiteral("Kept secret")));
    }

    void nothingCheckedNothingHappens()
    {
        QTemporaryDir dir;
        const Servers s = configured();
        chosenFile = dir.filePath(QStringLiteral("s.gwp"));
        QVERIFY(ServersExportFile::write(chosenFile, {s[0].get()}, false, nullptr));
        DialogImportExportServers d;
        QSignalSpy spy(&d, &DialogImportExportServers::signalServersImported);
        whenShown(d, [&d] { d.ui->listWidgetServers->item(0)->setCheckState(Qt::Unchecked); });
        d.importServers();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("You must select at least one server to import."));

        // The second half tests the export within the same function, so the import's box has to be
        // removed by hand.
        boxes.clear();
        const QString out = dir.filePath(QStringLiteral("out.gwp"));
        chosenFile = out;
        DialogImportExportServers e;
        whenShown(e, [&e] {
            for (int row = 0; row < e.ui->listWidgetServers->count(); ++row)
                e.ui->listWidgetServers->item(row)->setCheckState(Qt::Unchecked);
        });
        // Accepting with every row unchecked counts as a failed export: it returns false and must
        // not leave a file behind.
        QVERIFY(!e.exportServers(raw(s)));
        QVERIFY(!QFile::exists(out));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("You must select at least one server to export."));
    }

    void cancelledOrNoFile()
    {
        const Servers s = configured();
        DialogImportExportServers d;
        // The path is still empty from init, so the export ends without needing an answer in the
        // dialog.
        QVERIFY(!d.exportServers(raw(s)));  // no file chosen
        QTemporaryDir dir;
        chosenFile = dir.filePath(QStringLiteral("out.gwp"));
        // A zero timer fires as soon as an event loop runs, which here is the one exportServers
        // starts while it waits for the dialog.
        QTimer::singleShot(0, &d, [&d] { d.reject(); });
        QVERIFY(!d.exportServers(raw(s)));
        QVERIFY(!QFile::exists(chosenFile));
        // Backing out is not an error, so neither way of doing it may bring up a box.
        QVERIFY(boxes.isEmpty());
    }

    void exportPasswords_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("written");
        QTest::newRow("box left alone") << false << false << false;
        // Declining the warning does not cancel the export. The file is still written, only
        // without passwords.
        QTest::newRow("ticked, warning declined") << true << false << false;
        QTest::newRow("ticked, warning accepted") << true << true << true;
    }
    void exportPasswords()
    {
        QFETCH(bool, tick);
        QFETCH(bool, yes);
        QFETCH(bool, written);
        answerYes = yes;
        QTemporaryDir dir;
        chosenFile = dir.filePath(QStringLiteral("out.gwp"));
        const Servers s = configured();
        DialogImportExportServers d;
        whenShown(d, [&d, tick] {
            if (tick)
                d.ui->checkBoxExportPasswords->setChecked(true);
        });
        QVERIFY(d.exportServers(raw(s)));
        QCOMPARE(questions, tick ? 1 : 0);
        // Reports the outcome and not just the tick: ticked but declined gives false.
        QCOMPARE(d.includePasswords(), written);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Servers successfully exported to %1").arg(chosenFile));
        // read returns plain pointers, and own takes them over so they are deleted at the end of
        // the test.
        const OwnedServers::List back = OwnedServers::own(ServersExportFile::read(chosenFile));
        QCOMPARE(int(back.size()), 2);  // the locked one is not offered
        QCOMPARE(back[1]->nickname, QStringLiteral("Same id"));
        // A null QString equals an empty one, so this holds whether the reader leaves the password
        // null or empty.
        QCOMPARE(back[0]->password, written ? s[0]->password : QString());
        // Neither the group nor others may read the file. This is checked in every row, including
        // those without passwords.
        QCOMPARE(QFile::permissions(chosenFile) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
    }

    // The file is written and synced off the GUI thread: a disk slow to
    // sync it (busy with a download's data) does not freeze the window, and
    // the outcome box still comes once the file is there.
    void exportDoesNotFreezeTheWindow()
    {
        QTemporaryDir dir;
        chosenFile = dir.filePath(QStringLiteral("out.gwp"));
        const Servers s = configured();
        DialogImportExportServers d;
        whenShown(d, nullptr);
        // Set before the export starts, so the sync of the new file in this folder falls under the
        // hold.
        HeldSync::instance().hold(QFile::encodeName(dir.path()));
        HeldSyncTicks ticks(10);
        QVERIFY(d.exportServers(raw(s)));
        // Shows that a sync really was held; without that, the thread and tick checks below would
        // prove nothing.
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Servers successfully exported to %1").arg(chosenFile));
        const OwnedServers::List back = OwnedServers::own(ServersExportFile::read(chosenFile));
        QCOMPARE(int(back.size()), 2);
    }

    // The chosen file is read off the GUI thread: a disk slow to give it
    // (busy with a download's data, a share far away) does not freeze the
    // window, and its servers still reach the check-list.
    void importDoesNotFreezeTheWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("servers file") << QStringLiteral("in.gwp");
        QTest::newRow("previous version's file") << QStringLiteral("in.gws");
    }
    void importDoesNotFreezeTheWindow()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        chosenFile = dir.filePath(name);
        Servers s;
        s.emplace_back(makeServer(4, QStringLiteral("Far")));
        s[0]->password.clear();  // nothing for the old version's converter
        // Both rows write the same content, so the extension alone sends the file down the path
        // for old files.
        QVERIFY(ServersExportFile::write(chosenFile, raw(s), false, nullptr));
        DialogImportExportServers d;
        QStringList handed;
        connect(&d, &DialogImportExportServers::signalServersImported,
                [&](const QList<NntpServer*>& servers, quint16) {
                    for (const NntpServer* p : servers)
                        handed << p->nickname;
                });
        whenShown(d, nullptr);
        HeldRead::instance().hold(QFile::encodeName(dir.path()));
        HeldReadTicks ticks(10);
        d.importServers(0);
        // The servers may arrive after importServers has returned, so the test waits for them
        // while the event loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(handed, QStringList{QStringLiteral("Far")}, 10000);
        HeldRead::instance().release();
        QVERIFY(HeldRead::instance().heldCount() > 0);
        QVERIFY(!HeldRead::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
    }

    // The same for a servers file named on the command line or handed over
    // by a later start.
    void commandLineImportDoesNotFreezeTheWindow()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("handed.gwp"));
        Servers s;
        s.emplace_back(makeServer(4, QStringLiteral("Far")));
        QVERIFY(ServersExportFile::write(path, raw(s), false, nullptr));
        ServersConfiguration store;
        QStringList handed;
        HeldRead::instance().hold(QFile::encodeName(dir.path()));
        HeldReadTicks ticks(10);
        // There is no check-list to answer here. The result and the names are checked straight
        // after the call, so run must have delivered the servers by the time it returns, even
        // though the reading happens on another thread.
        const bool ok = ServersFileImport::run(
                nullptr, path, 0, false,
                [&](const QList<NntpServer*>& servers, quint16) {
                    for (const NntpServer* p : servers)
                        handed << p->nickname;
                },
                &store);
        HeldRead::instance().release();
        QVERIFY(ok);
        QCOMPARE(handed, QStringList{QStringLiteral("Far")});
        QVERIFY(HeldRead::instance().heldCount() > 0);
        QVERIFY(!HeldRead::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
    }

    // A file that cannot be written is an error, never the success box.
    void failedExportIsReported()
    {
        QTemporaryDir dir;
        // The "missing" folder is never created, so the file cannot be created either.
        chosenFile = dir.filePath(QStringLiteral("missing/out.gwp"));
        const Servers s = configured();
        DialogImportExportServers d;
        whenShown(d, nullptr);
        QVERIFY(!d.exportServers(raw(s)));
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, MessageBoxSeam::Critical);
        // Only the start of the message is fixed, which leaves room for further detail after the
        // path.
        QVERIFY(boxes[0].text.startsWith(QStringLiteral("Failed to create file %1").arg(chosenFile)));
    }

    // A picture for a person to look at; written where GW_SCREENSHOT_DIR says.
    void screenshot()
    {
        const Servers s = configured();
        s[0]->nickname = QStringLiteral("Main provider");
        DialogImportExportServers d;
        d.setServers(raw(s), false);
        // Selecting a row fills the detail fields, so the picture does not show them empty.
        d.ui->listWidgetServers->setCurrentRow(0);
        Screenshot::showAndSave(d, QStringLiteral("dialog-import-export-servers.png"));
    }
};

// Creates the QApplication that widgets need and runs the slots. The class is declared in a source
// file, so its moc output has to be included below.
QTEST_MAIN(TestDialogImportExportServers)
#include "tst_dialogimportexportservers.moc"
