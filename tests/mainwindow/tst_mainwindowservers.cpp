// The servers panel where it meets the rest of the window, offscreen: the
// settings dialog's servers import, export and .nzb association, a servers
// file on the command line, a server modified through the real dialog, the
// wizard's server in the table, the counters and paused rows on their ticks,
// and the keep-awake warning.
#include <QtTest>
#include <QtWidgets>

#include <functional>

#include "FakeNzbFileAssociation.h"
#include "HeldSync.h"
#include "LineRecorder.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "QsLog/QsLog.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "downloads/ui/DownloadControls.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbFiles.h"
#include "engine/RecordFile.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "servers/ServersExportFile.h"
#include "servers/ui/DialogImportExportServers.h"
#include "servers/ui/DialogServerEditCounter.h"
#include "servers/ui/DialogServerManagement.h"
#include "servers/ui/DialogWizard.h"
#include "servers/ui/ServersPanel.h"
#include "ui_DialogImportExportServers.h"
#include "ui_DialogServerEditCounter.h"
#include "ui_DialogServerManagement.h"
#include "ui_DialogSettings.h"
#include "ui_DialogWizard.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// One message box as the seam reported it. The parent is only compared with the window's address
// and not used, as the record can outlive that window until init() clears the list.
struct Box
{
    QWidget* parent;
    MessageBoxSeam::Kind kind;
    QString text;
};

// The returned object belongs to the caller. The store makes its own copy in addServer(), so
// changes made to this one afterwards do not reach it. Later checks rely on the login and password
// set here.
NntpServer* makeServer(const QString& nickname, const QString& host)
{
    auto* s = new NntpServer();
    s->nickname = nickname;
    s->serverAddress = host;
    s->serverPort = 119;
    s->serverNbConnections = 2;
    s->login = QStringLiteral("user");
    s->password = QStringLiteral("secret");
    return s;
}

}  // namespace

// The server store, the message box handlers and the download manager are shared by the whole run,
// while each test has its own window. init() brings the store and the recorded answers back to a
// known state before each test and each data row.
class TestMainWindowServers : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Stands in for the desktop's file association, so clicking the button in the settings changes
    // nothing on the machine that runs the tests.
    FakeNzbFileAssociation association;
    QList<Box> boxes;
    // The path returned by both the open and the save dialog. A test sets it before it opens the
    // settings, as the dialogs answer without asking.
    QString fileAnswer;
    QStringList fileTitles;
    // Answer given to every question asked through the seam.
    bool confirmAnswer = true;

    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.nzbAssociation = &association;
        return o;
    }

    // Fetched anew on each use, so the helpers keep no pointer to the store.
    static ServersConfiguration* store() { return ServersConfiguration::getInstance(); }

    // Reads the list again on each round because removing a server changes it, and ends when it is
    // empty.
    static void clearServers()
    {
        while (!store()->getServers().isEmpty())
            store()->removeServer(int(store()->getServers().last()->id));
    }

    // In the order of the store, which the tests compare with the order of the table rows.
    static QStringList nicknames()
    {
        QStringList names;
        for (const NntpServer* s : store()->getServers())
            names << s->nickname;
        return names;
    }

    // Column 1 holds the nickname with a blank on each side, hence the trimming. A row without an
    // item gives an empty name, so a comparison fails where a null item would crash.
    static QStringList tableNicknames(MainWindow& w)
    {
        auto* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidgetServers"));
        QStringList names;
        for (int row = 0; row < table->rowCount(); ++row)
            names << (table->item(row, 1) ? table->item(row, 1)->text().trimmed() : QString());
        return names;
    }

    QString writeServersFile(const QString& name, const QList<NntpServer*>& servers)
    {
        const QString path = programDir.filePath(name);
        QString error;
        // The true asks for the passwords to be written as well, which commandLineImport() checks
        // after reading them back. A failed write is only logged here, and the path is returned
        // all the same.
        if (!ServersExportFile::write(path, servers, true, &error))
            qWarning() << error;
        return path;
    }

    // Answers the modal dialogs as they come up, one handler per class name,
    // from a timer: the window's dialogs run their own event loops.
    QTimer* answerModals(QObject* owner, std::function<void(QWidget*)> handler)
    {
        // The owner is the parent and also the context of the connection, so the timer and its
        // handler end with the window.
        auto* timer = new QTimer(owner);
        connect(timer, &QTimer::timeout, owner, [handler]() {
            // With dialogs on top of each other this is the uppermost one. The handler is called
            // on every tick while a dialog is open, so it must bear being called again for the
            // same dialog; the tests keep flags for that.
            if (QWidget* modal = QApplication::activeModalWidget())
                handler(modal);
        });
        timer->start(10);
        return timer;
    }

    // A button whose click runs a dialog is pressed from the event loop: the
    // answering timer does not fire again until its slot has returned.
    static void later(QAbstractButton* button)
    {
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    }

    void runSettings(MainWindow& w)
    {
        // The slot tells the actions apart by object name, so a bare action with the right name is
        // enough to open the settings.
        QAction action(QStringLiteral("Settings"), &w);
        action.setObjectName(QStringLiteral("actionSettings"));
        // Returns only when the dialog has been closed. answerModals() therefore has to be set up
        // before, or nothing would ever close it.
        w.slotToolbarActionTriggered(&action);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Set before the configuration is loaded, so that anything written under the desktop's
        // configuration folder lands in the temporary one.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(programDir.path() + "/xdg"));
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        // The handlers replace the real boxes, which would wait for a click that nobody makes.
        // They read the members when called, so a test can change its answers without installing
        // them again.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget* parent, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes << Box{parent, kind, text};
                });
        MessageBoxSeam::setQuestionHandler(
                [this](QWidget*, const QString&, const QString&) { return confirmAnswer; });
        MessageBoxSeam::setOpenFileHandler(
                [this](QWidget*, const QString& title, const QString&, const QString&) {
                    fileTitles << title;
                    return fileAnswer;
                });
        MessageBoxSeam::setSaveFileHandler(
                [this](QWidget*, const QString& title, const QString&, const QString&) {
                    fileTitles << title;
                    return fileAnswer;
                });
    }

    void init()
    {
        // The store is a singleton and would otherwise hand its servers to the next test.
        clearServers();
        boxes.clear();
        fileTitles.clear();
        fileAnswer.clear();
        confirmAnswer = true;
        // Assigned in place, so the fake keeps its address while its counters and switches go back
        // to their starting values.
        power = FakePower();
        association.calls.clear();
    }
    // Also runs when a check has ended the test early, so no write stays held into the next one.
    void cleanup() { HeldSync::instance().release(); }

    // ---- the settings dialog's page buttons

    void settingsImportsServers()
    {
        store()->addServer(makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid")));
        NntpServer a(*makeServer(QStringLiteral("Alpha"), QStringLiteral("alpha.invalid")));
        NntpServer b(*makeServer(QStringLiteral("Beta"), QStringLiteral("beta.invalid")));
        // Two servers go into the file and one is taken, which shows that the list's check marks
        // are obeyed.
        fileAnswer = writeServersFile(QStringLiteral("two.gwp"), {&a, &b});

        MainWindow w(nullptr, options());
        // Divides the settings dialog's ticks in two. The first presses Import; the next ones,
        // which come once the list has closed and the settings are on top again, close the dialog.
        bool importShown = false;
        answerModals(&w, [&](QWidget* modal) {
            if (auto* settings = qobject_cast<DialogSettings*>(modal)) {
                if (!importShown) {
                    importShown = true;
                    later(settings->ui->PushButtonImportServers);
                } else {
                    settings->reject();
                }
                return;
            }
            if (auto* list = qobject_cast<DialogImportExportServers*>(modal)) {
                // Only the second one is taken.
                list->ui->listWidgetServers->item(0)->setCheckState(Qt::Unchecked);
                // Accepting the list ends its event loop, and the import goes on with the items
                // still checked.
                list->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                return;
            }
            return;
        });
        runSettings(w);
        QVERIFY(importShown);
        QCOMPARE(nicknames(), (QStringList{"Home", "Beta"}));
        // The table has to show the new server without the window being opened again.
        QCOMPARE(tableNicknames(w), (QStringList{"Home", "Beta"}));
        QCOMPARE(store()->getServers().last()->serverAddress, QStringLiteral("beta.invalid"));
        // An import from the settings leaves the server unlocked; the lock comes with the command
        // line's -lock.
        QVERIFY(!store()->getServers().last()->isLocked);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Servers successfully imported."));
        // The box belongs to the main window and not to the settings dialog it was started from.
        QCOMPARE(boxes.at(0).parent, &w);
    }

    void settingsExportsServers()
    {
        store()->addServer(makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid")));
        NntpServer* locked = makeServer(QStringLiteral("Locked"), QStringLiteral("locked.invalid"));
        store()->addServer(locked);
        // Set on the store's own object, as the one passed to addServer() is not the one kept.
        store()->getServers().last()->isLocked = true;
        fileAnswer = programDir.filePath(QStringLiteral("out.gwp"));
        // Takes away the file of an earlier run, so that what is read below was written by this
        // export.
        QFile::remove(fileAnswer);

        MainWindow w(nullptr, options());
        bool exportShown = false;
        // Starts at -1 to tell a list that never came up from one that came up empty.
        int offered = -1;
        answerModals(&w, [&](QWidget* modal) {
            if (auto* settings = qobject_cast<DialogSettings*>(modal)) {
                if (!exportShown) {
                    exportShown = true;
                    later(settings->ui->PushButtonExportServers);
                } else {
                    settings->reject();
                }
                return;
            }
            if (auto* list = qobject_cast<DialogImportExportServers*>(modal)) {
                offered = list->ui->listWidgetServers->count();
                list->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                return;
            }
            return;
        });
        runSettings(w);
        // Two servers are stored and one is offered: a locked server is left out of the export.
        QCOMPARE(offered, 1);
        // The servers read back belong to the caller, which deletes them below.
        const QList<NntpServer*> written = ServersExportFile::read(fileAnswer);
        QCOMPARE(written.size(), 1);
        QCOMPARE(written.at(0)->nickname, QStringLiteral("Home"));
        // Without the box ticked no password leaves the program.
        QCOMPARE(written.at(0)->password, QString());
        qDeleteAll(written);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Servers successfully exported to %1")
                                           .arg(QFileInfo(fileAnswer).absoluteFilePath()));
    }

    // The two rows differ in what the fake answers. The failed one expects the reason it gives at
    // the end of the message.
    void settingsAssociatesNzbFiles_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("text");
        QTest::newRow("done") << true << "NZB files will now be opened with Gravelwick+.";
        QTest::newRow("failed") << false
                                << "NZB files could not be associated with Gravelwick+: Cannot write the "
                                   "desktop entry";
    }
    void settingsAssociatesNzbFiles()
    {
        QFETCH(bool, succeeds);
        QFETCH(QString, text);
        // Decides the outcome before the dialog opens.
        association.succeeds = succeeds;
        MainWindow w(nullptr, options());
        bool clicked = false;
        answerModals(&w, [&](QWidget* modal) {
            auto* settings = qobject_cast<DialogSettings*>(modal);
            if (!settings)
                return;
            // The dialog stays open after the click, so the first tick presses the button and a
            // later one closes it.
            if (!clicked) {
                clicked = true;
                later(settings->ui->pushButtonAssociateNzbToGravelwick);
            } else {
                settings->reject();
            }
            return;
        });
        runSettings(w);
        // Called once, with the path of the running program, since that is what has to open the
        // files.
        QCOMPARE(association.calls, QStringList{QCoreApplication::applicationFilePath()});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).text, text);
        // The same click ends in an information box or a critical one, depending on the result.
        QCOMPARE(boxes.at(0).kind, succeeds ? MessageBoxSeam::Information : MessageBoxSeam::Critical);
    }

    // ---- a servers file on the command line

    void commandLineImport_data()
    {
        QTest::addColumn<bool>("configured");  // a server is configured before
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("listAnswered");  // the check-list shows and is accepted
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("fileKept");
        QTest::addColumn<QStringList>("texts");
        // Home is there before the import, so it stays in front of the two servers added after it.
        const QStringList both{"Home", "Alpha", "Beta"};
        // With no server configured there is nothing to choose between: both are taken without the
        // list and without a message.
        QTest::newRow("first servers: no list, no box")
                << false << QStringList() << false << QStringList{"Alpha", "Beta"} << false << true
                << QStringList();
        // With a server already there and no options, the list is shown first and a box confirms
        // the result.
        QTest::newRow("chosen in the list") << true << QStringList() << true << both << false << true
                                            << QStringList{"Servers successfully imported."};
        // Here -silent leaves out both the list and the box, -lock locks what was imported, and
        // -delgwp removes the file afterwards.
        QTest::newRow("silent, locked, file deleted") << true << QStringList{"-silent", "-lock", "-delgwp"}
                                                      << false << both << true << false << QStringList();
    }
    void commandLineImport()
    {
        QFETCH(bool, configured);
        QFETCH(QStringList, options);
        QFETCH(bool, listAnswered);
        QFETCH(QStringList, expected);
        QFETCH(bool, locked);
        QFETCH(bool, fileKept);
        QFETCH(QStringList, texts);
        if (configured)
            store()->addServer(makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid")));
        NntpServer a(*makeServer(QStringLiteral("Alpha"), QStringLiteral("alpha.invalid")));
        NntpServer b(*makeServer(QStringLiteral("Beta"), QStringLiteral("beta.invalid")));
        const QString path = writeServersFile(QStringLiteral("cmd.gwp"), {&a, &b});

        // The fetched list named options hides the method of the same name, hence the explicit
        // this.
        MainWindow w(nullptr, this->options());
        bool listShown = false;
        answerModals(&w, [&](QWidget* modal) {
            auto* list = qobject_cast<DialogImportExportServers*>(modal);
            if (!list)
                return;
            listShown = true;
            list->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            return;
        });
        // The options come first and the file last. The call returns after the list, if one was
        // shown, has been answered.
        w.processCommandLine(options + QStringList{path});
        // Checked both ways: a list that shows up where none is expected fails as well.
        QCOMPARE(listShown, listAnswered);
        QCOMPARE(nicknames(), expected);
        QCOMPARE(tableNicknames(w), expected);
        // Beta comes last in all three rows, so the checks below look at an imported server and
        // not at Home.
        NntpServer* imported = store()->getServers().last();
        QCOMPARE(imported->isLocked, locked);
        QCOMPARE(imported->serverAddress, QStringLiteral("beta.invalid"));
        QCOMPARE(imported->password, QStringLiteral("secret"));
        // The file goes once the servers' writes have ended.
        QVERIFY(store()->waitForWrites(10000));
        QCOMPARE(QFile::exists(path), fileKept);
        QStringList shown;
        for (const Box& box : boxes)
            shown << box.text;
        // Compares the whole list of texts, so a box too many fails just like a missing one.
        QCOMPARE(shown, texts);
        // Servers exist now: the wizard is not shown.
        QVERIFY(!w.serverWizard()->isVisible());
    }

    // A cancelled check-list imports nothing, and -delgwp then leaves the
    // file where it is.
    void commandLineImportCancelledKeepsTheFile()
    {
        store()->addServer(makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid")));
        NntpServer a(*makeServer(QStringLiteral("Alpha"), QStringLiteral("alpha.invalid")));
        const QString path = writeServersFile(QStringLiteral("cancel.gwp"), {&a});
        MainWindow w(nullptr, options());
        bool listShown = false;
        answerModals(&w, [&](QWidget* modal) {
            if (auto* list = qobject_cast<DialogImportExportServers*>(modal)) {
                listShown = true;
                // The handler has no other case: this is the one dialog the command line may open
                // here.
                list->reject();
            }
        });
        // Given without -silent, so the list comes up and can be cancelled.
        w.processCommandLine({QStringLiteral("-delgwp"), path});
        QVERIFY(listShown);
        QCOMPARE(nicknames(), QStringList{"Home"});
        QVERIFY(QFile::exists(path));
    }

    // -delgwp deletes the file only once the servers taken from it are on
    // disk: when they cannot be saved (a full disk, a folder that cannot be
    // made), the file stays to be imported again.
    void commandLineImportKeepsTheFileUnsaved_data()
    {
        // Names the fault to set up. The last row has none and shows that the file does go when
        // the servers were saved.
        QTest::addColumn<QString>("failure");
        QTest::newRow("servers folder cannot be made") << "folder";
        QTest::newRow("record write fails") << "write";
        QTest::newRow("saved") << QString();
    }
    void commandLineImportKeepsTheFileUnsaved()
    {
        QFETCH(QString, failure);
        NntpServer a(*makeServer(QStringLiteral("Alpha"), QStringLiteral("alpha.invalid")));
        const QString path = writeServersFile(QStringLiteral("unsaved.gwp"), {&a});
        // Both faults are set on objects shared by the run, so they are undone even when a failed
        // check leaves the function early.
        auto restore = qScopeGuard([] {
            RecordFile::setStepFault({});
            store()->setServersFolder(QString());
        });
        if (failure == QLatin1String("folder")) {
            // A file stands where the servers folder would be made.
            const QString blocker = programDir.filePath(QStringLiteral("blocker"));
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            // No folder can be made below a regular file, so creating this path fails.
            store()->setServersFolder(blocker + QStringLiteral("/Servers"));
        } else if (failure == QLatin1String("write")) {
            const QString folder = store()->getServersFolder();
            // The fault is limited to the write step of files in the servers folder, so other
            // records are still written. The folder is captured by value because the handler lives
            // on after this block.
            RecordFile::setStepFault([folder](const QString& file, RecordFile::Step step) {
                return step == RecordFile::Step::Write && file.startsWith(folder + QLatin1Char('/'));
            });
        }
        MainWindow w(nullptr, options());
        w.processCommandLine({QStringLiteral("-silent"), QStringLiteral("-delgwp"), path});
        // The server is in the store in all three rows. A failed save does not undo the import, it
        // only keeps the file.
        QCOMPARE(nicknames(), QStringList{"Alpha"});
        // Only the end of the writes matters here, whatever their outcome. The file must not be
        // looked for while they are still running.
        store()->waitForWrites(10000);
        // The file stays exactly when a fault was set.
        QCOMPARE(QFile::exists(path), !failure.isEmpty());
    }

    // A server replaced from a file without passwords (what exports write by
    // default) keeps the password it had while the file names the same host;
    // one with a password takes it, and one naming another host never gets
    // the stored password sent there.
    void replacedServerKeepsItsPassword_data()
    {
        QTest::addColumn<QString>("fileAddress");
        QTest::addColumn<QString>("filePassword");
        QTest::addColumn<QString>("kept");
        // Same host and no password in the file: the stored password survives.
        QTest::newRow("none in the file") << "news.home.invalid" << QString() << "stored";
        // A password in the file is taken, here together with a new address.
        QTest::newRow("one in the file") << "other.invalid"
                                         << "new one"
                                         << "new one";
        // The address changes and no password comes with it, so the server ends up with none.
        QTest::newRow("none in the file, another host") << "other.invalid" << QString() << QString();
    }
    void replacedServerKeepsItsPassword()
    {
        QFETCH(QString, fileAddress);
        QFETCH(QString, filePassword);
        QFETCH(QString, kept);
        NntpServer* home = makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid"));
        // Differs from what makeServer() gives, so a password kept from the store cannot be
        // mistaken for that default.
        home->password = QStringLiteral("stored");
        store()->addServer(home);
        NntpServer a(*makeServer(QStringLiteral("Home"), fileAddress));
        a.password = filePassword;
        const QString path = programDir.filePath(QStringLiteral("replace.gwp"));
        QString error;
        // Passwords are written only in the row that has one. In the other two the file is like an
        // export without them.
        QVERIFY2(ServersExportFile::write(path, {&a}, !filePassword.isEmpty(), &error), qPrintable(error));
        MainWindow w(nullptr, options());
        // The server in the file has the same nickname as the stored one, and -force has it
        // replaced: one Home is left, not two.
        w.processCommandLine({QStringLiteral("-silent"), QStringLiteral("-force"), path});
        QCOMPARE(nicknames(), QStringList{"Home"});
        QCOMPARE(store()->getServers().first()->serverAddress, fileAddress);
        QCOMPARE(store()->getServers().first()->password, kept);
    }

    void commandLineImportOfUnreadableFile()
    {
        store()->addServer(makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid")));
        const QString path = programDir.filePath(QStringLiteral("broken.gwp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Two elements are opened and neither is closed, so the file cannot be read as XML to its
        // end.
        file.write("<Servers><Server>");
        file.close();
        MainWindow w(nullptr, options());
        // Without -silent the failure is told in a box, and -delgwp is there to show that it does
        // not apply to a file that failed.
        w.processCommandLine({QStringLiteral("-delgwp"), path});
        QCOMPARE(nicknames(), QStringList{"Home"});
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        QCOMPARE(boxes.at(0).text,
                 QStringLiteral("An error occured while importing the Gravelwick+ Servers file"));
        // A file that failed is never deleted.
        QVERIFY(QFile::exists(path));
    }

    // ---- modifying a server through the table and the real dialog

    void modifyThroughTheDialog_data()
    {
        QTest::addColumn<QString>("counter");  // "kept", "reset" or "edited"
        QTest::addColumn<quint64>("bytes");
        // 5 MiB, the same 5242880 bytes the server is given further down.
        QTest::newRow("counter kept") << "kept" << quint64(5 * 1048576);
        QTest::newRow("counter reset") << "reset" << quint64(0);
        // The 3 typed into the counter dialog counts as MiB, which makes 3145728 bytes.
        QTest::newRow("counter edited") << "edited" << quint64(3 * 1048576);
    }
    void modifyThroughTheDialog()
    {
        QFETCH(QString, counter);
        QFETCH(quint64, bytes);
        NntpServer* source = makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid"));
        // Any digest will do, as no connection is made. It has to come through the dialog
        // unchanged, although the dialog has no field to type it in.
        const QByteArray pin = QCryptographicHash::hash("certificate", QCryptographicHash::Sha256);
        source->pinnedCertificate = pin;
        const QDateTime since = QDateTime::currentDateTime().addDays(-10);
        // The id is kept to find the store's own copy and to check later that modifying the server
        // did not change it.
        const quint32 id = store()->addServer(source);
        delete source;
        // The store gives an added server fresh counters: these are its own.
        NntpServer* added = store()->findLast(id);
        added->bytesDownloaded = 5 * 1048576;
        // Equal to the total, so the server starts with nothing counted since its last save.
        added->bytesAtLastSave = 5 * 1048576;
        added->histoNbBytes.nbBytes = 5 * 1048576;
        // Ten days back, so a date kept by the dialog cannot be confused with one set during the
        // test.
        added->histoNbBytes.sinceDate = since;
        QVERIFY(store()->saveServers());

        MainWindow w(nullptr, options());
        auto* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidgetServers"));
        // The edit works on the selection, so a row has to be selected before the double click.
        table->selectRow(0);
        bool edited = false;
        QString shownAddress;
        QString shownLogin;
        bool pinShown = false;
        answerModals(&w, [&](QWidget* modal) {
            // The counter dialog opens on top of the server dialog and is then the active one. It
            // is answered here, after which the server dialog gets the ticks again.
            if (auto* edit = qobject_cast<DialogServerEditCounter*>(modal)) {
                edit->ui->lineEditCounterValue->setText(QStringLiteral("3"));
                edit->accept();
                return;
            }
            auto* d = qobject_cast<DialogServerManagement*>(modal);
            if (!d)
                return;
            // The dialog shows the stored server.
            shownAddress = d->ui->lineEditServerName->text();
            shownLogin = d->ui->lineEditLogin->text();
            pinShown = !d->ui->pushButtonForgetCertificate->isHidden();
            // Does not return: the reset and the other changes are made on the same tick and saved
            // by the same Ok.
            if (counter == QLatin1String("reset"))
                d->ui->pushButtonResetCounter->click();
            // The first tick only opens the counter dialog. When the server dialog is active again
            // the flag is set, and the handler goes on to the nickname and Ok.
            if (counter == QLatin1String("edited") && !edited) {
                edited = true;
                later(d->ui->pushButtonEditCounter);  // the counter dialog, answered above
                return;
            }
            d->ui->lineEditServerNickname->setText(QStringLiteral("Renamed"));
            d->ui->comboBoxNbConnections->setCurrentText(QStringLiteral("4"));
            d->ui->pushButtonOk->click();
            return;
        });
        // A double click anywhere edits the selected server.
        emit table->cellDoubleClicked(0, 3);
        QCOMPARE(shownAddress, QStringLiteral("news.home.invalid"));
        QCOMPARE(shownLogin, QStringLiteral("user"));
        QVERIFY(pinShown);
        // The table shows the nickname with a blank on each side.
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral(" Renamed "));

        // What the records hold, read back by a store of its own.
        QVERIFY(store()->waitForWrites(5000));
        // A second store that loads from disk. The live one would show the new values even if
        // nothing had been written.
        ServersConfiguration reread;
        reread.loadServers();
        QCOMPARE(reread.getServers().size(), 1);
        const NntpServer* stored = reread.getServers().at(0);
        QCOMPARE(stored->id, id);
        QCOMPARE(stored->nickname, QStringLiteral("Renamed"));
        QCOMPARE(stored->serverNbConnections, 4u);
        QCOMPARE(stored->serverAddress, QStringLiteral("news.home.invalid"));
        QCOMPARE(stored->password, QStringLiteral("secret"));
        // Fields the test did not touch have to survive the edit: the address, the password and
        // the pinned certificate.
        QCOMPARE(stored->pinnedCertificate, pin);
        // The counters are checked in the live store, where the dialog's choice has to show in all
        // three of them.
        const NntpServer* live = store()->getServers().at(0);
        QCOMPARE(live->bytesDownloaded, bytes);
        QCOMPARE(live->bytesAtLastSave, bytes);
        QCOMPARE(live->histoNbBytes.nbBytes, bytes);
        // A kept counter keeps its start date and a reset one starts again now, with up to a
        // minute allowed for the run. For an edited counter the date is not checked.
        if (counter == QLatin1String("kept"))
            QCOMPARE(live->histoNbBytes.sinceDate, since);
        else if (counter == QLatin1String("reset"))
            QVERIFY(live->histoNbBytes.sinceDate.secsTo(QDateTime::currentDateTime()) < 60);
    }

    // ---- the wizard's server in the table

    void wizardServerShowsInTheTable_data()
    {
        // Nicknames of the servers that exist before the wizard runs. With two of them the new row
        // must not disturb the old ones.
        QTest::addColumn<QStringList>("before");
        QTest::newRow("first start") << QStringList{};
        // The tool bar's wizard, while servers are listed already.
        QTest::newRow("servers listed") << QStringList{"Home", "Backup"};
    }

    void wizardServerShowsInTheTable()
    {
        QFETCH(QStringList, before);
        for (const QString& name : before) {
            NntpServer* source = makeServer(name, name.toLower() + QStringLiteral(".invalid"));
            store()->addServer(source);
            delete source;
        }
        MainWindow w(nullptr, options());
        QCOMPARE(tableNicknames(w), before);
        QStringList started;
        // Records who would be started and returns no thread ids, so the Start buttons can be
        // pressed without a connection being opened.
        w.getServersPanel()->setThreadStarter([&started](NntpServer* server, bool) {
            started << server->nickname;
            return QList<quint32>();
        });
        DialogWizard* wizard = w.serverWizard();
        w.showServerWizard(true);
        wizard->ui->lineEditServerName->setText(QStringLiteral("news.wizard.invalid"));
        // Asks for the login page. With it the wizard takes three clicks on Next; without it, as
        // in the next test, two.
        wizard->ui->checkBoxNeedUserNamePwd->setChecked(true);
        wizard->ui->pushButtonNext->click();
        wizard->ui->lineEditLogin->setText(QStringLiteral("me"));
        wizard->ui->lineEditPassword->setText(QStringLiteral("pw"));
        wizard->ui->pushButtonNext->click();
        wizard->ui->pushButtonNext->click();  // the last page's Finish
        // The wizard closes once its server is saved, which happens while the event loop runs.
        QTRY_VERIFY(!wizard->isVisible());
        // No nickname was typed, so the server is named after its address, and it is added at the
        // end.
        const QStringList all = before + QStringList{"news.wizard.invalid"};
        QCOMPARE(nicknames(), all);
        QCOMPARE(tableNicknames(w), all);
        auto* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidgetServers"));
        // Each row carries the id of its server. The ids have to match the store row by row, or a
        // button or an edit would act on another server.
        for (int row = 0; row < all.size(); ++row)
            QCOMPARE(table->item(row, 1)->data(Qt::UserRole).toUInt(), store()->getServers().at(row)->id);

        // Every row's Start button starts its own server, the old rows' too.
        for (int row = 0; row < table->rowCount(); ++row) {
            // The button sits inside the cell's widget, so it is looked up as a child of that.
            QPushButton* button = table->cellWidget(row, 3)->findChild<QPushButton*>();
            QVERIFY(button);
            button->click();
            // One start for each click. It also shows on the first row that the wizard itself had
            // started nothing.
            QCOMPARE(started.size(), row + 1);
            QCOMPARE(started.last(), all.at(row));
            // The button turns to Stop although the starter returned no thread.
            QCOMPARE(button->text(), QStringLiteral("Stop"));
        }
        // Each click has also marked its server as active in the store.
        for (const NntpServer* server : store()->getServers())
            QVERIFY(server->isActive);
    }

    void wizardSaveDoesNotFreezeTheWindow_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("written") << false;
        // The listed server's record cannot replace what holds its name.
        QTest::newRow("a record not written") << true;
    }
    // The wizard's server is written while the window goes on painting (a
    // disk busy with a download's data keeps the records' sync waiting), and
    // a failed write is still told once the writes have ended.
    void wizardSaveDoesNotFreezeTheWindow()
    {
        QFETCH(bool, fails);
        NntpServer* source = makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid"));
        const quint32 home = store()->addServer(source);
        delete source;
        const QString folder = store()->getServersFolder();
        // The path of the record file, built from the server's id.
        const QString blocker = QDir(folder).filePath(QStringLiteral("Server_%1").arg(home));
        // A folder with something in it now stands where the record should go. A file cannot be
        // renamed over it, so writing this one record fails.
        if (fails)
            QVERIFY(QDir().mkpath(blocker + QStringLiteral("/kept")));
        MainWindow w(nullptr, options());
        DialogWizard* wizard = w.serverWizard();
        w.showServerWizard(true);
        wizard->ui->lineEditServerName->setText(QStringLiteral("news.wizard.invalid"));
        wizard->ui->pushButtonNext->click();
        // Set after the first page and before Finish, so that the hold catches the writes of the
        // wizard's save.
        HeldSync::instance().hold(QFile::encodeName(folder));
        HeldSyncTicks ticks(10);
        wizard->ui->pushButtonNext->click();  // the last page's Finish
        // Read before the release, along with the thread the sync was held on.
        const int held = HeldSync::instance().heldCount();
        const bool onGuiThread = HeldSync::instance().heldOnGuiThread();
        HeldSync::instance().release();
        // Removed before the first check, so that a failing one does not leave the folder in the
        // way of later tests.
        QDir(blocker).removeRecursively();
        QVERIFY(held > 0);
        // The sync has to wait on another thread; on the GUI thread it would stop the painting.
        QVERIFY(!onGuiThread);
        // The test runs no event loop of its own between the click and this line. The ticks
        // counted here must therefore come from the loop that went on while the click was being
        // handled.
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QVERIFY(!wizard->isVisible());
        QCOMPARE(nicknames(), (QStringList{"Home", "news.wizard.invalid"}));
        QCOMPARE(tableNicknames(w), nicknames());
        // The new server's record is written in both rows: the failure of one record does not hold
        // back the others.
        QVERIFY(QFile::exists(
                QDir(folder).filePath(QStringLiteral("Server_%1").arg(store()->getServers().last()->id))));
        if (!fails) {
            QCOMPARE(boxes.size(), 0);
            return;
        }
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Critical);
        // Only the beginning is compared, as the rest is the reason for the failure.
        QVERIFY2(boxes.at(0).text.startsWith(QLatin1String("The servers could not be saved: ")),
                 qPrintable(boxes.at(0).text));
        QCOMPARE(boxes.at(0).parent, &w);
    }

    // ---- the one-second ticks

    void counterColumnFollowsTheSpeedTick()
    {
        store()->addServer(makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid")));
        MainWindow w(nullptr, options());
        auto* table = w.findChild<QTableWidget*>(QStringLiteral("tableWidgetServers"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" 0 KiB "));
        // 1536 KiB are one and a half MiB. The store's object is changed directly, as a running
        // download would do it.
        store()->getServers().at(0)->bytesDownloaded = 1536 * 1024;
        // Called by hand, so the test does not have to wait for the timer.
        w.slotCurrentSpeedDownload();
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" 1.5 MiB "));
    }

    void pausedRowsShowTheTimeLeft()
    {
        NntpServer* source = makeServer(QStringLiteral("Home"), QStringLiteral("news.home.invalid"));
        store()->addServer(source);
        delete source;
        MainWindowOptions o = options();
        // A clock the test moves itself. The window reads it through a reference, so the variable
        // is declared before the window and outlives it.
        QDateTime now(QDate(2024, 3, 12), QTime(10, 0, 0));
        o.clock = [&now]() { return now; };
        // The window's own pause timer drives the rows, quickly.
        o.pausedMs = 10;
        MainWindow w(nullptr, o);
        ServersPanel* panel = w.getServersPanel();
        // 7001 is a made-up thread id. It links the new row to the thread signals sent below.
        panel->addServerThreadRows({7001}, store()->getServers().at(0));
        auto* threads = w.findChild<QTableWidget*>(QStringLiteral("tableWidgetServerThreads"));
        // The row just added is the last one.
        const int row = threads->rowCount() - 1;

        DownloadControls* controls = w.getDownloadControls();
        QAction* fifteen = nullptr;
        // The menu entries carry their length in seconds, so 900 finds the one of a quarter of an
        // hour.
        for (QAction* a : controls->pauseMenu()->actions())
            if (a->data().toInt() == 900)
                fifteen = a;
        QVERIFY(fifteen);
        fifteen->trigger();
        // The countdown is shown in rows whose thread has reported itself paused, so this has to
        // come before the clock moves.
        w.slotThreadPaused(7001);
        // 900 seconds less 61 leave 839, which is 13 minutes and 59 seconds.
        now = now.addSecs(61);
        QTRY_COMPARE_WITH_TIMEOUT(threads->item(row, 2)->text(),
                                  QStringLiteral(" Paused - Delay before thread starts: 00:13:59"), 5000);
        // A row that shows something else is left alone.
        w.slotThreadIdle(7001);
        // Moves the clock so that a countdown would change, then leaves time for several ticks of
        // 10 ms. A tick that still wrote to this row would replace the idle text.
        now = now.addSecs(1);
        QTest::qWait(100);
        QCOMPARE(threads->item(row, 2)->text(), QStringLiteral(" Idle"));
        // Ends the pause that the test began.
        controls->slotPausePlayThreads();
    }

    // The window's ticks of whole seconds fire on the clock's whole
    // seconds: a timed pause's tick, started half a second after the
    // free-space check's, still wakes the window with it.
    void wholeSecondTicksShareTheirWakeUps()
    {
        MainWindowOptions o = options();
        // The check has one interval for busy and one for idle times. With both at 2000 its timer
        // can be recognised by that number whatever the window is doing.
        o.refreshDrivesFreeSpaceMs = 2000;
        o.refreshDrivesFreeSpaceIdleMs = 2000;
        o.pausedMs = 1000;
        MainWindow w(nullptr, o);
        // Puts half a second between the start of the two timers. If each simply counted from its
        // own start, their ticks would stay about 500 ms apart.
        QTest::qWait(500);
        // An event filter on the application sees the timer events of every object. It notes the
        // times by timer and returns false, so the events still reach their receivers.
        struct Ticks : QObject
        {
            QElapsedTimer clock;
            QHash<QTimer*, QList<qint64>> at;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Timer)
                    if (auto* timer = qobject_cast<QTimer*>(watched))
                        at[timer] << clock.elapsed();
                return false;
            }
        } ticks;
        // Started before the filter is installed, as the filter reads the clock on the first event
        // it sees.
        ticks.clock.start();
        qApp->installEventFilter(&ticks);
        DownloadControls* controls = w.getDownloadControls();
        for (QAction* a : controls->pauseMenu()->actions())
            if (a->data().toInt() == 900)
                a->trigger();
        // Long enough for at least two ticks of 2 seconds and four of 1 second, wherever in their
        // periods the timers are.
        QTest::qWait(4600);
        // Taken off as soon as the measuring ends, so no later event is added to the times.
        qApp->removeEventFilter(&ticks);
        controls->slotPausePlayThreads();

        QList<qint64> freeSpace, paused;
        // The window may have other timers of one second. The one that ticked most often is taken
        // as the pause's.
        for (auto it = ticks.at.cbegin(); it != ticks.at.cend(); ++it) {
            if (it.key()->interval() == 2000)
                freeSpace = it.value();
            else if (it.key()->interval() == 1000 && it.value().size() > paused.size())
                paused = it.value();
        }
        // Without this check an empty list of free-space ticks would pass the loop below.
        QVERIFY2(freeSpace.size() >= 2 && paused.size() >= 4,
                 qPrintable(QStringLiteral("%1 and %2 ticks").arg(freeSpace.size()).arg(paused.size())));
        for (qint64 f : qAsConst(freeSpace)) {
            bool together = false;
            // A pause tick within 150 ms counts as the same wake-up. That is well below the 500 ms
            // the two would be apart if they were not aligned.
            for (qint64 p : qAsConst(paused))
                together = together || qAbs(p - f) <= 150;
            QVERIFY2(
                    together,
                    qPrintable(QStringLiteral("free space at %1 ms, pause ticks at %2").arg(f).arg([&paused] {
                        QStringList t;
                        for (qint64 p : qAsConst(paused))
                            t << QString::number(p);
                        return t.join(QLatin1Char(' '));
                    }())));
        }
    }

    // ---- keep-awake

    void keepAwakeFailureLoggedOncePerStreak()
    {
        static LineRecorder recorder;  // the logger keeps its destinations
        QsLogging::Logger::getInstance().attachDestination(&recorder);
        // Lets every level through, so the warning cannot be missed because of a filter.
        QsLogging::Logger::getInstance().setLevel(QsLogging::TraceLevel);
        recorder.lines.clear();
        // Picks out the lines by their text, as the window may log other things in the meantime.
        auto warnings = []() {
            return recorder.lines.filter(QStringLiteral("Could not keep the computer awake")).size();
        };

        MainWindow w(nullptr, options());
        auto* nzb = new NzbFiles();
        nzb->title = QStringLiteral("busy");
        QString error;
        // A download that is not finished gives the window a reason to ask for the hold at each
        // tick.
        DownloadNzbManager::getInstance()->addNzbFiles(nzb, error);
        power.inhibitSucceeds = false;
        for (int i = 0; i < 4; ++i)
            w.slotTimedElapsedPreventComputerSuspend();
        // Four failed requests and one line: the asking goes on at each tick, but the log is not
        // filled with the same warning.
        QCOMPARE(warnings(), 1);
        QCOMPARE(power.calls.count(QStringLiteral("inhibitSleep")), 4);

        // A success ends the streak; the next failure is logged again.
        power.inhibitSucceeds = true;
        w.slotTimedElapsedPreventComputerSuspend();
        QVERIFY(power.inhibited);
        // Taken away on the fake itself, so the next tick finds no hold and has to ask again.
        power.releaseSleepInhibitor();
        power.inhibitSucceeds = false;
        w.slotTimedElapsedPreventComputerSuspend();
        w.slotTimedElapsedPreventComputerSuspend();
        // The second streak adds one line for its two failures. The success in between is what
        // made that line appear.
        QCOMPARE(warnings(), 2);
        nzb->deleted = true;  // no longer keeps the computer awake
    }

    // The hold is asked for without waiting: ticks while the answer is on
    // its way ask nothing more, and downloads that end before the grant
    // leave no hold behind.
    void keepAwakeAskedWithoutWaiting()
    {
        MainWindow w(nullptr, options());
        auto* nzb = new NzbFiles();
        nzb->title = QStringLiteral("busy");
        QString error;
        DownloadNzbManager::getInstance()->addNzbFiles(nzb, error);
        // Requests now stay open until answer() is called, as with a desktop service that replies
        // later.
        power.deferAnswers = true;
        w.slotTimedElapsedPreventComputerSuspend();
        w.slotTimedElapsedPreventComputerSuspend();
        // Two ticks and one request: the second tick sees that an answer is still awaited.
        QCOMPARE(power.calls.count(QStringLiteral("inhibitSleep")), 1);
        QVERIFY(!power.inhibited);
        power.answer();
        QVERIFY(power.inhibited);

        // Asked again, and the downloads end before the answer.
        power.releaseSleepInhibitor();
        w.slotTimedElapsedPreventComputerSuspend();
        QCOMPARE(power.calls.count(QStringLiteral("inhibitSleep")), 2);
        // Marks the only download of this test as gone while the second request is still open.
        nzb->deleted = true;
        // This tick finds nothing left to download, so the grant that follows is no longer wanted.
        w.slotTimedElapsedPreventComputerSuspend();
        power.answer();
        QVERIFY(!power.inhibited);
        // The hold granted first is the only one counted. The late grant neither adds one nor
        // leaves the computer held awake.
        QCOMPARE(power.inhibitorsTaken, 1);
    }
};

// Supplies main() for the test class. Its meta-object code comes from the moc file included below,
// as the class is declared in this source.
QTEST_MAIN(TestMainWindowServers)
#include "tst_mainwindowservers.moc"
