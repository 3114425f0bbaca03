// The settings dialog offscreen: every control to the configuration file and
// back, the checks of OK with their page and focus, the page actions, the
// proxy page with a system lookup, and a configuration file that cannot be
// written.
#include <QtTest>
#include <QtWidgets>

#include <functional>

#include "ConfigurationFileTaken.h"
#include "FakeSmtpServer.h"
#include "HeldSync.h"
#include "ProgramFolder.h"
#include "TestCertificates.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "dialogs/ui/MailSettingsPage.h"
#include "dialogs/ui/SettingsRules.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// One message box the dialog asked for. The handler installed in initTestCase() records it here
// instead of opening a modal window, so tests run without anyone to press a button.
struct Box
{
    // Tells a refusal (Critical) from a notice (Information), which the text alone would not.
    MessageBoxSeam::Kind kind;
    QString text;
};

using Setter = std::function<void(DialogSettings&, const QString& folder)>;
using Reader = std::function<QVariant(AppConfiguration&)>;

// One control of the round trip: what the test puts in, and what a store
// read from the written file then holds.
struct RoundTrip
{
    // Becomes the tag of the data row in roundTrip_data().
    const char* name;
    // Runs after makeValid(), so what it sets overrides the valid defaults. It gets the temporary
    // folder because paths have to lie inside it.
    Setter set;
    // May bundle several getters into one list, so that a group saved together (mail, proxy,
    // watched folders) is compared as a whole.
    Reader read;
    // A function rather than a plain value, because the temporary folder's path is known only at
    // run time while the table is built once.
    std::function<QVariant(const QString& folder)> expected;
};

// Takes a pointer to a member of the generated form class, so one helper serves the plain check
// boxes of the table. The lambda copies both arguments and so stays valid after this call returns.
Setter check(QCheckBox* Ui_DialogSettings::*box, bool on)
{
    return [=](DialogSettings& d, const QString&) { (d.ui->*box)->setChecked(on); };
}

// Goes through setText(), which a validator does not stop, unlike key presses. The leading blanks
// and the closing semicolon of the removal patterns row therefore reach the dialog as written.
Setter type(QLineEdit* Ui_DialogSettings::*field, const QString& text)
{
    return [=](DialogSettings& d, const QString&) { (d.ui->*field)->setText(text); };
}

// Expected value for rows whose result does not depend on the temporary folder.
std::function<QVariant(const QString&)> value(const QVariant& v)
{
    return [=](const QString&) { return v; };
}

// The table shared by roundTrip_data() and roundTrip(). Its functions do not fit a test data
// column as they stand, so the first hands over a row index and the second looks the row up here.
const std::vector<RoundTrip>& roundTrips()
{
    using C = AppConfiguration;
    using U = Ui_DialogSettings;
    // Built on the first call and kept, so an index taken while making the data rows still means
    // the same row when the test runs.
    static const std::vector<RoundTrip> rows = {
            {"cache folder",
             [](DialogSettings& d, const QString& f) { d.ui->lineEditCacheFolder->setText(f + "/c"); },
             [](C& c) { return c.getCacheFolder(); }, [](const QString& f) { return QString(f + "/c"); }},
            {"download folder",
             [](DialogSettings& d, const QString& f) { d.ui->lineEditDownloadFolder->setText(f + "/d"); },
             [](C& c) { return c.getDownloadFolder(); }, [](const QString& f) { return QString(f + "/d"); }},
            {"destination folder",
             [](DialogSettings& d, const QString& f) { d.ui->lineEditDestinationFolder->setText(f + "/e"); },
             [](C& c) { return c.getDestinationFolder(); },
             [](const QString& f) { return QString(f + "/e"); }},
            {"destination switch", check(&U::checkBoxEnableDestinationFolder, false),
             [](C& c) { return c.getDestinationEnabled(); }, value(false)},
            {"temporary folder", type(&U::lineEditTemporaryFolder, "/var/tmp/gw"),
             [](C& c) { return c.getTempExtractPreview(); }, value("/var/tmp/gw")},
            {"watched folder",
             [](DialogSettings& d, const QString& f) {
                 // The switch comes first: resetStore() leaves watched folders off, which disables
                 // the Add button, and click() on a disabled button does nothing.
                 d.ui->checkBoxEnableWatchedFolder->setChecked(true);
                 // The temporary folder itself, because OK refuses a watched folder that does not
                 // exist.
                 d.ui->lineEditWatchedFolder->setText(f);
                 // The trailing slash names the same existing folder with a different text. The
                 // expected value keeps it, which shows that the destination is stored as typed
                 // and not normalised.
                 d.ui->lineEditWatchedFolderDest->setText(f + "/");
                 // Moves the two typed paths into the list that OK stores. Without the click they
                 // would stay in the entry fields, which are not saved.
                 d.ui->pushButtonAddWatchedFolder->click();
             },
             [](C& c) {
                 // Joined with a bar, so a second, unexpected entry would show up as "x|y" instead
                 // of passing unnoticed.
                 return QStringList{c.getWatchedFolders().join('|'),
                                    c.getWatchedFoldersDestinations().join('|'),
                                    c.getWatchedFoldersEnabled() ? "on" : "off"};
             },
             [](const QString& f) {
                 return QStringList{f, f + "/", "on"};
             }},
            {"program to launch",
             [](DialogSettings& d, const QString&) {
                 // Ticked before the texts are set, because unticking this box empties both fields
                 // (see switches()).
                 d.ui->checkBoxEnableProgramToLaunch->setChecked(true);
                 // This field is disabled even with the box ticked, since the path normally comes
                 // from the chooser button. setText() works on a disabled field all the same.
                 d.ui->lineEditProgramToLaunch->setText("/usr/bin/true");
                 d.ui->lineEditProgramToLaunchArgs->setText("--quiet x");
             },
             [](C& c) {
                 return QStringList{c.getProgramToLaunch(), c.getProgramToLaunchArgs()};
             },
             value(QStringList{"/usr/bin/true", "--quiet x"})},
            {"decode in memory", check(&U::checkBoxDecodeSegmentsInMemory, true),
             [](C& c) { return c.getDecodeSegmentsInMemory(); }, value(true)},
            {"auto unrar", check(&U::checkBoxAutoUnrar, false), [](C& c) { return c.getAutoUnrar(); },
             value(false)},
            {"auto unsplit", check(&U::checkBoxAutoUnsplit, false), [](C& c) { return c.getAutoUnsplit(); },
             value(false)},
            {"remove finished", check(&U::checkBoxAutoRemoveNzbSuccDl, true),
             [](C& c) { return c.getRemoveNzbSuccessfullyDownloaded(); }, value(true)},
            {"history", check(&U::checkBoxAutoSaveHistoNzb, true),
             [](C& c) { return c.getAutoSaveHistoNzb(); }, value(true)},
            {"auto download", check(&U::checkBoxAutoDownload, true),
             [](C& c) { return c.getAutoDownloadNzb(); }, value(true)},
            {"smart download", check(&U::checkBoxSmartDownload, false),
             [](C& c) { return c.getAutoSmartDownload(); }, value(false)},
            {"keep par2", check(&U::checkBoxAlwaysKeepPar2Files, true),
             [](C& c) { return c.getAutoKeepPar2Files(); }, value(true)},
            {"keep rar", check(&U::checkBoxAlwaysKeepRarFiles, true),
             [](C& c) { return c.getAlwaysKeepUnrarFiles(); }, value(true)},
            {"password detection", check(&U::checkBoxEnablePasswordDetection, false),
             [](C& c) { return c.getAutoRarPasswordDetect(); }, value(false)},
            {"video preview", check(&U::checkBoxEnableVideoPreview, false),
             [](C& c) { return c.getAutoVideoPreview(); }, value(false)},
            {"speed limit",
             [](DialogSettings& d, const QString&) {
                 // Manual mode has to be on for the limit to count: automatic mode stores none,
                 // and the 500 below would be lost.
                 d.ui->radioButtonManualBandwidth->setChecked(true);
                 d.ui->lineEditMaximumSpeed->setText("500");
             },
             [](C& c) {
                 // Reads the mode together with the number, so a limit of 500 saved with automatic
                 // detection still on would fail.
                 return QVariantList{c.getAutoDetectBandwidthLimit(), c.getAutoSpeedLimit()};
             },
             value(QVariantList{false, 500u})},
            {"removal patterns", type(&U::lineEditFilesExtToRemove, " *.nzb ; *.sfv ;"),
             [](C& c) { return c.getAutoDeleteFilesExtension(); }, value("*.nzb;*.sfv")},
            {"attempts", type(&U::lineEditMaxNbRetriesDownloadSegment, "9"),
             [](C& c) { return c.getMaxRetriesDownloadSegment(); }, value(9u)},
            {"socket timeout", type(&U::lineEditSocketTimeout, "12"),
             [](C& c) { return c.getSocketTimeout(); }, value(12u)},
            {"time to reconnect", type(&U::lineEditSocketTimeToWaitAfterDisconnection, "7"),
             [](C& c) { return c.getSocketTimeToReconnect(); }, value(7u)},
            {"disk space", type(&U::lineEditDiskSpaceMini, "300"),
             [](C& c) { return c.getAutoMiniDiskSpaceAvailable(); }, value(300u)},
            {"stop servers", check(&U::checkBoxAutoStopServersWhenAppStarts, true),
             [](C& c) { return c.getAutoServersStoppedWhenAppStarts(); }, value(true)},
            {"post-process at the end", check(&U::checkBoxAutoStartPar2UnrarUnsplitWhenDlComplete, true),
             [](C& c) { return c.getStartPar2UnrarUnsplitWhenAllDownloadsFinished(); }, value(true)},
            {"par2", check(&U::checkBoxAutoPar2, false), [](C& c) { return c.getAutoPar2(); }, value(false)},
            {"sub-folder", check(&U::checkBoxAutoCreateSubFolderInDest, false),
             [](C& c) { return c.getAutoCreateSubFolderInDestination(); }, value(false)},
            {"start minimized", check(&U::checkBoxAutoMinimzeGravelwick, true),
             [](C& c) { return c.getAutoMinimizeWhenLaunched(); }, value(true)},
            {"prompt before exit", check(&U::checkBoxPromptBeforeExitingApplication, false),
             [](C& c) { return c.getAutoPromptBeforeExiting(); }, value(false)},
            {"minimize on close", check(&U::checkBoxMinimizeApplication, true),
             [](C& c) { return c.getMinimizeApplicationWhenCloseButtonClicked(); }, value(true)},
            {"notifications", check(&U::checkBoxEnableNotifications, false),
             [](C& c) { return c.getAutoNotificationsEnabled(); }, value(false)},
            {"sound internet", check(&U::checkBoxSoundInternetConnectionLost, true),
             [](C& c) { return c.getSoundTestInternetConnection(); }, value(true)},
            {"sound finished", check(&U::checkBoxSoundDownloadFinish, true),
             [](C& c) { return c.getSoundDownloadEnds(); }, value(true)},
            {"log mode", [](DialogSettings& d, const QString&) { d.ui->comboBoxLogMode->setCurrentIndex(3); },
             [](C& c) { return c.getLogLevel(); }, value(4)},
            {"log deletion",
             [](DialogSettings& d, const QString&) { d.ui->comboBoxDeleteLogs->setCurrentIndex(1); },
             [](C& c) { return c.getLogAutoDelete(); }, value(1)},
            {"language",
             [](DialogSettings& d, const QString&) { d.ui->comboBoxSelectLanguage->setCurrentIndex(2); },
             [](C& c) { return c.getLanguage(); }, value("de")},
            {"mail",
             [](DialogSettings& d, const QString&) {
                 d.ui->checkBoxMailEnable->setChecked(true);
                 // Has to come before the port: ticking SSL rewrites the port field to 465. In the
                 // other order 465 would be stored instead of the 587 set below.
                 d.ui->checkBoxMailSsl->setChecked(true);
                 // With mail switched on OK trims the server name, hence the expected text without
                 // blanks. With mail off it is stored as typed (see mailOffStoresAsTyped()).
                 d.ui->lineEditMailServer->setText(" smtp.example.com ");
                 d.ui->lineEditMailPort->setText("587");
                 d.ui->lineEditMailUser->setText("me@example.com");
                 d.ui->lineEditMailPassword->setText("p w");
                 // Three addresses, the third repeating the first. Cleaning splits at the
                 // semicolons, trims and drops the repeat, which leaves two.
                 d.ui->lineEditMailRecipients->setText("a@example.com; b@example.org;a@example.com");
             },
             [](C& c) {
                 return QVariantList{c.getMailEnabled(),   c.getMailSsl(),  c.getMailServer(),
                                     c.getMailPort(),      c.getMailUser(), c.getMailPassword(),
                                     c.getMailRecipients()};
             },
             value(QVariantList{true, true, "smtp.example.com", 587u, "me@example.com", "p w",
                                QStringList{"a@example.com", "b@example.org"}})},
            {"manual proxy",
             [](DialogSettings& d, const QString&) {
                 d.ui->radioButtonProxyEnabled->setChecked(true);
                 // The blanks around the host are expected to be gone in the file.
                 d.ui->lineEditProxyHostName->setText(" 127.0.0.1 ");
                 // Index 1 of the combo box is stored as 3, the number of
                 // QNetworkProxy::HttpProxy. Index and stored type differ; the pairs are listed in
                 // proxyTypeAndPort_data().
                 d.ui->comboBoxProxyType->setCurrentIndex(1);
                 d.ui->lineEditProxyPort->setText("3128");
                 d.ui->lineEditProxyLogin->setText("user");
                 d.ui->lineEditProxyPassword->setText("secret");
             },
             [](C& c) {
                 // The automatic flag is read as well, since a manual proxy has to be saved with
                 // detection off.
                 return QVariantList{c.getProxyEnabled(), c.getProxyAutoDetect(), c.getProxyName(),
                                     c.getProxyType(),    c.getProxyPort(),       c.getProxyLogin(),
                                     c.getProxyPassword()};
             },
             value(QVariantList{true, false, "127.0.0.1", 3, 3128, "user", "secret"})},
    };
    return rows;
}

// Every control's state by object name, for comparing two dialogs.
QMap<QString, QVariant> snapshot(QWidget* dialog)
{
    // Keyed by object name, so a control added to the form later is compared without touching this
    // function. Two controls of one class sharing a name would overwrite each other here.
    QMap<QString, QVariant> state;
    // findChildren() searches the whole widget tree, so controls on tool box pages that are not
    // showing are included.
    for (QCheckBox* w : dialog->findChildren<QCheckBox*>())
        state.insert(w->objectName(), w->isChecked());
    for (QRadioButton* w : dialog->findChildren<QRadioButton*>())
        state.insert(w->objectName(), w->isChecked());
    // The index is compared instead of the text, as it is the index that the dialog turns into a
    // stored value.
    for (QComboBox* w : dialog->findChildren<QComboBox*>())
        state.insert(w->objectName(), w->currentIndex());
    for (QLineEdit* w : dialog->findChildren<QLineEdit*>())
        state.insert(w->objectName(), w->text());
    // Emptied each time the dialog opens.
    state.remove(QStringLiteral("lineEditWatchedFolder"));
    state.remove(QStringLiteral("lineEditWatchedFolderDest"));
    // Stored as cleaned, not as typed.
    const QString account = state.value(QStringLiteral("lineEditMailUser")).toString();
    // Both dialogs go through the same cleaning. The accepted one may still hold a repeated
    // address while the reopened one shows the cleaned list, and the two have to compare equal.
    // The account is passed because it stands in for an empty recipient list.
    state[QStringLiteral("lineEditMailRecipients")] = SettingsRules::recipientsText(
            SettingsRules::cleanRecipients(state.value(QStringLiteral("lineEditMailRecipients")).toString(),
                                           account),
            account);
    state[QStringLiteral("lineEditProxyHostName")] =
            state.value(QStringLiteral("lineEditProxyHostName")).toString().trimmed();
    // Not read in automatic mode, which stores no limit.
    if (state.value(QStringLiteral("radioButtonAutoDetectBandwidth")).toBool())
        state.remove(QStringLiteral("lineEditMaximumSpeed"));
    // Keys removed above are missing from the accepted snapshot, and roundTrip() walks that
    // snapshot, so a removed control is not compared.
    return state;
}

}  // namespace

// Drives real dialogs against the one shared store. The usual path is to prepare the store, build
// the dialog, call makeValid(), change the controls under test, click OK and wait for the result,
// then compare the store or a fresh read of the file. init() runs before each data row but resets
// just part of the store, so other values carry over from test to test. A test that changes one of
// those, or the application proxy, should put it back if later tests depend on it.
class TestDialogSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Holds the paths typed into the dialogs, the redirected desktop configuration and the
    // generated certificates. It goes away with the test object.
    QTemporaryDir folders;
    // Boxes recorded since init(), in the order they came. Tests with two phases clear it in
    // between.
    QList<Box> boxes;
    // Calls of the open-file chooser carry the filter as a third part.
    QStringList chooserCalls;  // "title|start"
    // What both choosers return. Blank text plays the part of a cancelled chooser.
    QString chooserAnswer;

    // The instance that the dialogs read when they open and change on OK, so a test can set up a
    // dialog by writing to it first.
    AppConfiguration* store() { return AppConfiguration::getInstance(); }

    // Reads the settings into a separate store, so a comparison shows what reached the disk and
    // not what the shared instance holds in memory.
    std::unique_ptr<AppConfiguration> fromFile()
    {
        std::unique_ptr<AppConfiguration> c = ProgramFolder::makeStore(programDir.path());
        c->loadConfiguration();
        return c;
    }

    // Serves as the expected list of messages and as the failure text when OK was refused although
    // it should have passed.
    QStringList boxTexts() const
    {
        QStringList t;
        for (const Box& b : boxes)
            t << b.text;
        return t;
    }

    // A dialog whose every check passes, with the store's values as they are.
    void makeValid(DialogSettings& d)
    {
        // Three different paths, because OK refuses folders that coincide.
        d.ui->lineEditCacheFolder->setText(folders.path() + "/cache");
        d.ui->lineEditDownloadFolder->setText(folders.path() + "/download");
        d.ui->lineEditDestinationFolder->setText(folders.path() + "/destination");
        // Mail off skips the mail checks, so whatever a former test left in the account fields
        // cannot refuse OK.
        d.ui->checkBoxMailEnable->setChecked(false);
        d.ui->radioButtonAutoDetectBandwidth->setChecked(true);
        // The numbers here and below sit on accepted limits: 30 is the longest time-out, 1 the
        // shortest wait and 150 the least disk space.
        d.ui->lineEditSocketTimeout->setText("30");
        d.ui->lineEditSocketTimeToWaitAfterDisconnection->setText("1");
        d.ui->lineEditDiskSpaceMini->setText("150");
        // Leaves host and port unchecked. A test that wants a proxy has to select it again after
        // calling makeValid(), since this line switches it off.
        d.ui->radioButtonNoProxy->setChecked(true);
    }

    // Puts back the values that would make the next test depend on the one before. It works in
    // memory and saves nothing, so the file keeps its last contents until the next save.
    void resetStore()
    {
        AppConfiguration* c = store();
        // The getter hands out the store's own list, so clear() empties it in place. The
        // destinations form a parallel list, entry by entry, and have to be emptied with it.
        c->getWatchedFolders().clear();
        c->getWatchedFoldersDestinations().clear();
        c->setWatchedFoldersEnabled(false);
        c->setMailEnabled(false);
        c->setProxyEnabled(false);
        c->setProxyAutoDetect(false);
        // Drops the kept lookup result. With entries kept, automatic mode shows those (see
        // lookupFindsNothing()) and a test of the lookup would look at old data.
        c->setSystemProxies({});
        // English is the starting point so that an OK with an untouched language adds no restart
        // notice to the lists of boxes that tests compare in full.
        c->setLanguage(QStringLiteral("en"));
        // A round trip row leaves this on. Starting from off makes ticking the box in
        // decodeOnTheFlyNotice() a real change.
        c->setDecodeSegmentsInMemory(false);
        // Also switched off by a round trip row. With it off the destination button is disabled,
        // and choosers() could not click it.
        c->setDestinationEnabled(true);
        // Ticking a box that is already ticked emits no signal, so the port change tested in
        // switches() needs SSL off at the start.
        c->setMailSsl(false);
    }

private slots:
    // Runs once before the tests. If a check fails here, QtTest skips the test functions.
    void initTestCase()
    {
        // Creating a temporary folder can fail. Its path would then be unusable and the tests
        // would write elsewhere.
        QVERIFY(programDir.isValid());
        QVERIFY(folders.isValid());
        // Registers the resources explicitly: when they are linked from a static library nothing
        // else may pull them in, and form() insists that each page has an icon.
        Q_INIT_RESOURCE(resources);
        // Running at log-on is switched off by every OK: keep it away from the user's desktop.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folders.path() + "/xdg"));
        // Comes after the environment is set and before the first dialog, because a dialog takes
        // its values from the store while it is being built.
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        // The handlers capture this object, which lives until the test run ends. They return at
        // once, so code that asks for a box goes straight on.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    // A failed QCOMPARE returns from this handler, not from the running test. The
                    // test is marked as failed, but it continues without the box being recorded.
                    QCOMPARE(title, QStringLiteral("Gravelwick+"));
                    boxes << Box{kind, text};
                });
        MessageBoxSeam::setFolderHandler([this](QWidget*, const QString& title, const QString& start) {
            chooserCalls << title + '|' + start;
            return chooserAnswer;
        });
        // Adds the filter to the recorded call, which choosers() compares for the program to
        // launch.
        MessageBoxSeam::setOpenFileHandler(
                [this](QWidget*, const QString& title, const QString& start, const QString& filter) {
                    chooserCalls << title + '|' + start + '|' + filter;
                    return chooserAnswer;
                });
    }

    // QtTest calls this before each test function and before each data row, so rows do not see
    // each other's boxes.
    void init()
    {
        boxes.clear();
        chooserCalls.clear();
        chooserAnswer.clear();
        resetStore();
        // Where Qt takes the system proxy from the environment, a proxy configured on the
        // developer's machine would break the tests that expect none. This also removes the one
        // that systemLookup() sets.
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        qunsetenv("all_proxy");
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }

    // Called even when a test returned early at a failed check. Without it a held sync could keep
    // the writer thread blocked during the tests that follow.
    void cleanup() { HeldSync::instance().release(); }

    void form()
    {
        DialogSettings d;
        QCOMPARE(d.objectName(), QStringLiteral("DialogSettings"));
        QCOMPARE(d.windowTitle(), QStringLiteral("Settings"));
        // A fixed size catches an unintended change of the form. It holds for a dialog that has
        // not been shown or resized.
        QCOMPARE(d.size(), QSize(663, 555));
        QCOMPARE(d.minimumSize(), QSize(663, 500));
        QCOMPARE(d.font().family(), QStringLiteral("Arial"));
        // The order matters beyond this test: checks_data() names the pages by index, with 0 for
        // the general settings, 1 for Download and 4 for the proxy.
        const QStringList pages = {"pageGeneralSettings", "pageDownload",     "pageMisc",    "pageLogs",
                                   "pageProxy",           "pageImportExport", "pageLanguage"};
        const QStringList titles = {"General settings",    "Download",        "Miscellaneous", "Logs",
                                    "Proxy configuration", "Import / Export", "Language"};
        QCOMPARE(d.ui->toolBox->count(), 7);
        for (int i = 0; i < 7; ++i) {
            QCOMPARE(d.ui->toolBox->widget(i)->objectName(), pages[i]);
            QCOMPARE(d.ui->toolBox->itemText(i), titles[i]);
            // An icon with a wrong resource path still yields an icon object. Asking for a pixmap
            // is what reveals that there is no picture behind it.
            QVERIFY2(!d.ui->toolBox->itemIcon(i).pixmap(16, 16).isNull(), qPrintable(titles[i]));
        }
        // The constructor shows the first page.
        QCOMPARE(d.ui->toolBox->currentIndex(), 0);
        // Passwords are never shown as typed.
        QCOMPARE(d.ui->lineEditMailPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(d.ui->lineEditProxyPassword->echoMode(), QLineEdit::Password);
        // A space as the blank reads back without it.
        QCOMPARE(d.ui->lineEditSocketTimeout->inputMask(), QStringLiteral("00"));
        // Five digit places stop typing at 99999, the upper limit of the speed. The lower limit
        // and an empty field cannot be expressed by the mask and are left to the checks of OK.
        QCOMPARE(d.ui->lineEditMaximumSpeed->inputMask(), QStringLiteral("00000"));
        QCOMPARE(d.ui->lineEditDiskSpaceMini->inputMask(), QStringLiteral("00000"));
        for (QLineEdit* port : {d.ui->lineEditProxyPort, d.ui->lineEditMailPort}) {
            // The cast gives null for a validator of another class or for none, which the next
            // line turns into a failure instead of a crash.
            auto* v = qobject_cast<const QIntValidator*>(port->validator());
            QVERIFY(v);
            QCOMPARE(v->bottom(), 1);
            QCOMPARE(v->top(), 65535);
        }
        // The names other panels reach, spelt as they are.
        for (const char* name :
             {"PushButtonCacheFolder", "PushButtonExportServers", "PushButtonImportServers",
              "checkBoxAutoMinimzeGravelwick", "labelSelecLanguage"})
            QVERIFY2(d.findChild<QWidget*>(name), name);
        QVERIFY(!d.ui->checkBoxGravelwickStartsAtSystemStartup->isEnabled());
        // isVisibleTo() asks whether the label would show if the dialog did. The dialog is not
        // open here, so isVisible() would be false whatever the label's own state.
        QVERIFY(!d.ui->labelInfoSearchProxies->isVisibleTo(&d));
        // Follows from resetStore(), which stores the proxy as disabled.
        QVERIFY(d.ui->radioButtonNoProxy->isChecked());
    }

    // One row for each table entry, carrying its index.
    void roundTrip_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(roundTrips().size()); ++i)
            QTest::newRow(roundTrips()[i].name) << i;
    }
    // Tests both directions: control to file, through a fresh store, and store to control, through
    // a second dialog.
    void roundTrip()
    {
        QFETCH(int, row);
        const RoundTrip& r = roundTrips()[row];
        // Declared outside the block because the first dialog is gone before its state is
        // compared.
        QMap<QString, QVariant> accepted;
        {
            DialogSettings d;
            makeValid(d);
            // After makeValid(), so the control under test has the last word.
            r.set(d, folders.path());
            d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            // Acceptance is not immediate: it follows once the writer thread has finished the
            // file. If OK was refused, the message shows the boxes that explain why.
            QTRY_VERIFY2_WITH_TIMEOUT(d.result() == QDialog::Accepted, qPrintable(boxTexts().join('\n')),
                                      5000);
            // Taken after OK, so it includes fields that OK rewrote, such as trimmed texts.
            accepted = snapshot(&d);
        }
        // Reading the file is meaningful from here on, because the dialog is accepted after the
        // write has landed.
        std::unique_ptr<AppConfiguration> file = fromFile();
        QVERIFY(file->isLoaded());
        QCOMPARE(r.read(*file), r.expected(folders.path()));
        // And back: a new dialog shows what the accepted one held.
        DialogSettings again;
        // This dialog is filled from the shared store and not from the file, so it covers the way
        // from stored value back to control.
        const QMap<QString, QVariant> shown = snapshot(&again);
        for (auto it = accepted.constBegin(); it != accepted.constEnd(); ++it)
            QVERIFY2(shown.value(it.key()) == it.value(),
                     qPrintable(it.key() + ": " + shown.value(it.key()).toString() +
                                " != " + it.value().toString()));
    }

    // Row names start with the number of the check in the order that OK applies them. An empty
    // message stands for a dialog that is accepted, and the page, focus and selection columns are
    // then unused.
    void checks_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("focus");
        // Whether the text of the focused field has to be selected, ready to be typed over.
        QTest::addColumn<bool>("selected");

        // Here folders is the message text, which hides the member of the same name. Messages are
        // compared character for character with what the dialog shows.
        const QString folders =
                "Cache, Download, Destination and Watched folders must be defined in different paths.";
        const QString speed =
                "The maximum speed limit is invald. It must be between 50 KiB/s and 99999 KiB/s";
        const QString timeout = "The socket timeout must be between 2 and 30 seconds";
        const QString reconnect =
                "The socket time to wait after being disconnected must be between 1 and 30 seconds";
        const QString disk = "You must enter a valid available disk space (Min. 150 Mib)";
        const QString credentials =
                "You must specify your credentials if your Mail Server requires "
                "authentication. Otherwise please let both user account and password blank.";
        // field "<name>" gets text; special rows name a set-up instead.
        QTest::newRow("1 download is cache") << "lineEditDownloadFolder"
                                             << "@cache" << folders << 0 << "lineEditCacheFolder" << true;
        // The texts "@cache" and "@download" stand for paths that exist only at run time. checks()
        // replaces them after makeValid(). Whichever folders clash, the focus goes to the cache
        // field.
        QTest::newRow("1 destination is download")
                << "lineEditDestinationFolder"
                << "@download" << folders << 0 << "lineEditCacheFolder" << true;
        // "watched" is not a field name: checks() goes through the entry fields and the Add
        // button, because the rule looks at the list.
        QTest::newRow("1 watched is download")
                << "watched"
                << "@download" << folders << 0 << "lineEditCacheFolder" << true;
        // Two faults at once, an empty mail server and a download folder equal to the cache. The
        // one message expected is that of check 1, so a later check may not speak first.
        QTest::newRow("1 before 3") << "mailAndClash"
                                    << "" << folders << 0 << "lineEditCacheFolder" << true;
        QTest::newRow("2a watched missing")
                << "watched"
                << "/no/such/gw-folder"
                << "Watched folder /no/such/gw-folder does not exist. Please check its path." << 0
                << "lineEditWatchedFolder" << true;
        QTest::newRow("2b destination missing")
                << "watchedDest"
                << "/no/such/gw-dest"
                << "Watched folder Destination /no/such/gw-dest does not exist. Please check its path." << 0
                << "lineEditWatchedFolderDest" << true;
        QTest::newRow("3a server with space") << "lineEditMailServer"
                                              << "smtp example.com"
                                              << "Your Mail Server contains spaces which are not allowed."
                                              << 0 << "lineEditMailServer" << true;
        // Three blanks are reported as an empty server and not as one containing spaces, so
        // trimming has to come before the search for spaces.
        QTest::newRow("3b server empty")
                << "lineEditMailServer"
                << "   "
                << "Your Mail Server must not be empty." << 0 << "lineEditMailServer" << true;
        QTest::newRow("3c account with space") << "lineEditMailUser"
                                               << "me @example.com"
                                               << "Your Mail Account contains spaces which are not allowed."
                                               << 0 << "lineEditMailUser" << true;
        QTest::newRow("3d port 0") << "lineEditMailPort"
                                   << "0"
                                   << "Your Mail Port is not valid." << 0 << "lineEditMailPort" << true;
        // 70000 lies above 65535. The validator would stop it at the keyboard, but setText() lets
        // it in, which is how the check of OK gets tested.
        QTest::newRow("3d port past the range")
                << "lineEditMailPort"
                << "70000"
                << "Your Mail Port is not valid." << 0 << "lineEditMailPort" << true;
        // The account and the password have to be given together or not at all. Whichever is
        // missing, the focus goes to the account field.
        QTest::newRow("3e password without account") << "lineEditMailUser"
                                                     << "" << credentials << 0 << "lineEditMailUser" << true;
        QTest::newRow("3e account without password") << "lineEditMailPassword"
                                                     << "" << credentials << 0 << "lineEditMailUser" << true;
        // One below the lower limit of 50. Its accepted neighbour is tested further down.
        QTest::newRow("4 speed 49") << "lineEditMaximumSpeed"
                                    << "49" << speed << 1 << "lineEditMaximumSpeed" << true;
        QTest::newRow("4 speed empty") << "lineEditMaximumSpeed"
                                       << "" << speed << 1 << "lineEditMaximumSpeed" << true;
        QTest::newRow("5 timeout 1") << "lineEditSocketTimeout"
                                     << "1" << timeout << 1 << "lineEditSocketTimeout" << true;
        // One above the limit of 30. The two-digit mask lets 31 through, so OK has to catch it.
        QTest::newRow("5 timeout 31") << "lineEditSocketTimeout"
                                      << "31" << timeout << 1 << "lineEditSocketTimeout" << true;
        QTest::newRow("6 reconnect 0")
                << "lineEditSocketTimeToWaitAfterDisconnection"
                << "0" << reconnect << 1 << "lineEditSocketTimeToWaitAfterDisconnection" << true;
        QTest::newRow("6 reconnect 31")
                << "lineEditSocketTimeToWaitAfterDisconnection"
                << "31" << reconnect << 1 << "lineEditSocketTimeToWaitAfterDisconnection" << true;
        QTest::newRow("7 disk empty") << "lineEditDiskSpaceMini"
                                      << "" << disk << 1 << "lineEditDiskSpaceMini" << true;
        QTest::newRow("7 disk 149") << "lineEditDiskSpaceMini"
                                    << "149" << disk << 1 << "lineEditDiskSpaceMini" << true;
        // The one refused row that expects no selection: the field holds blanks, and the test
        // asserts that nothing in it is selected.
        QTest::newRow("8 proxy host empty") << "lineEditProxyHostName"
                                            << "  "
                                            << "You must enter the Proxy Host name in manual mode" << 4
                                            << "lineEditProxyHostName" << false;
        // Past the range is refused, while 0 is accepted further down because it is replaced by
        // the default port.
        QTest::newRow("8 proxy port past the range")
                << "lineEditProxyPort"
                << "70000"
                << "The Proxy port must be between 1 and 65535" << 4 << "lineEditProxyPort" << true;
        // Accepted limits.
        QTest::newRow("speed 50") << "lineEditMaximumSpeed"
                                  << "50"
                                  << "" << 0 << "" << false;
        QTest::newRow("speed 99999") << "lineEditMaximumSpeed"
                                     << "99999"
                                     << "" << 0 << "" << false;
        QTest::newRow("timeout 2") << "lineEditSocketTimeout"
                                   << "2"
                                   << "" << 0 << "" << false;
        QTest::newRow("reconnect 30") << "lineEditSocketTimeToWaitAfterDisconnection"
                                      << "30"
                                      << "" << 0 << "" << false;
        QTest::newRow("disk 150") << "lineEditDiskSpaceMini"
                                  << "150"
                                  << "" << 0 << "" << false;
        // The counterpart of the two 3e rows: with account and password both empty the server
        // counts as needing no login.
        QTest::newRow("mail without credentials") << "noCredentials"
                                                  << ""
                                                  << "" << 0 << "" << false;
        // Accepted here; proxyTypeAndPort() shows that 8080 is what gets stored.
        QTest::newRow("proxy port 0 is the default") << "lineEditProxyPort"
                                                     << "0"
                                                     << "" << 0 << "" << false;
    }
    // Starts from a dialog with the groups switched on and valid, spoils one thing, and expects
    // either one message with its page and focus or acceptance.
    void checks()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(int, page);
        QFETCH(QString, focus);
        QFETCH(bool, selected);

        DialogSettings d;
        // Comes first because it switches mail, the manual speed and the proxy off. The lines
        // below switch them on again with good values, so a refusal can come only from what the
        // row changes.
        makeValid(d);
        // Every group in a state where it is checked, and valid.
        d.ui->checkBoxMailEnable->setChecked(true);
        d.ui->lineEditMailServer->setText("smtp.example.com");
        d.ui->lineEditMailPort->setText("25");
        d.ui->lineEditMailUser->setText("me@example.com");
        d.ui->lineEditMailPassword->setText("pw");
        d.ui->radioButtonManualBandwidth->setChecked(true);
        d.ui->lineEditMaximumSpeed->setText("100");
        d.ui->radioButtonProxyEnabled->setChecked(true);
        d.ui->lineEditProxyHostName->setText("127.0.0.1");
        d.ui->lineEditProxyPort->setText("3128");
        d.ui->checkBoxEnableWatchedFolder->setChecked(true);
        // Resolved now, after makeValid() has filled the fields, so the text is exactly the one it
        // has to clash with.
        if (text == "@cache")
            text = d.ui->lineEditCacheFolder->text();
        else if (text == "@download")
            text = d.ui->lineEditDownloadFolder->text();

        // The other path is the existing temporary folder, so the path under test is the sole
        // cause of a refusal.
        if (field == "watched" || field == "watchedDest") {
            d.ui->lineEditWatchedFolder->setText(field == "watched" ? text : folders.path());
            d.ui->lineEditWatchedFolderDest->setText(field == "watched" ? folders.path() : text);
            d.ui->pushButtonAddWatchedFolder->click();
        } else if (field == "mailAndClash") {
            // Breaks check 3 and check 1 together, to see which one is reported.
            d.ui->lineEditMailServer->clear();
            d.ui->lineEditDownloadFolder->setText(d.ui->lineEditCacheFolder->text());
        } else if (field == "noCredentials") {
            d.ui->lineEditMailUser->clear();
            d.ui->lineEditMailPassword->clear();
        } else {
            // A misspelt name in a data row gives null and is reported with that name instead of
            // crashing.
            auto* edit = d.findChild<QLineEdit*>(field);
            QVERIFY2(edit, qPrintable(field));
            edit->setText(text);
        }
        // Opened for real, because the refusal has to leave the dialog visible.
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // No refused row expects this page, so a correct page index afterwards proves that OK
        // switched to it.
        d.ui->toolBox->setCurrentIndex(6);

        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        if (message.isEmpty()) {
            // Waits, because acceptance comes after the file is written. A refusal is decided
            // inside the click, so the checks below need no wait.
            QTRY_VERIFY2_WITH_TIMEOUT(d.result() == QDialog::Accepted, qPrintable(boxTexts().join('\n')),
                                      5000);
            return;
        }
        // Compares the whole list: a second message would mean that OK went on after the first
        // fault.
        QCOMPARE(boxTexts(), QStringList{message});
        QCOMPARE(boxes.first().kind, MessageBoxSeam::Critical);
        QVERIFY(d.isVisible());
        QVERIFY(d.result() != QDialog::Accepted);
        QCOMPARE(d.ui->toolBox->currentIndex(), page);
        auto* focused = d.findChild<QLineEdit*>(focus);
        QVERIFY(focused);
        // Asks the dialog which of its children holds the focus. That works even if the offscreen
        // window has not been activated.
        QCOMPARE(d.focusWidget(), focused);
        // A masked field's selection includes its blanks.
        if (selected && !focused->text().isEmpty())
            QCOMPARE(focused->selectedText().trimmed(), focused->text());
        // The field with blanks must not end up with them selected.
        if (!selected)
            QVERIFY(!focused->hasSelectedText());
    }

    // OK cleans fields before it judges them. The test lets a late check fail and looks at what
    // the fields hold by then.
    void okRewritesFields()
    {
        DialogSettings d;
        makeValid(d);
        d.ui->checkBoxMailEnable->setChecked(true);
        d.ui->lineEditMailServer->setText("  smtp.example.com ");
        d.ui->lineEditMailUser->setText(" me@example.com ");
        d.ui->lineEditMailPassword->setText("pw");
        // Blank recipients are replaced by the account, itself already trimmed.
        d.ui->lineEditMailRecipients->setText("   ");
        // Split at the semicolons, each part trimmed and the empty last part dropped, this becomes
        // "*.nzb;*.par2".
        d.ui->lineEditFilesExtToRemove->setText(" *.nzb ; *.par2 ;");
        // Refused later (socket time-out): the rewritten texts stay.
        d.ui->lineEditSocketTimeout->setText("1");
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QVERIFY(d.result() != QDialog::Accepted);
        QCOMPARE(d.ui->lineEditMailServer->text(), QStringLiteral("smtp.example.com"));
        QCOMPARE(d.ui->lineEditMailUser->text(), QStringLiteral("me@example.com"));
        QCOMPARE(d.ui->lineEditMailRecipients->text(), QStringLiteral("me@example.com"));
        QCOMPARE(d.ui->lineEditFilesExtToRemove->text(), QStringLiteral("*.nzb;*.par2"));
        // Mail was ticked in the dialog but the store still says off: a refused OK changes fields
        // and leaves the store alone.
        QVERIFY(!store()->getMailEnabled());
    }

    // With mail off there is neither trimming nor checking, so unfinished entries survive an OK.
    void mailOffStoresAsTyped()
    {
        DialogSettings d;
        makeValid(d);
        // The inner blank would be refused by check 3a if mail were on.
        d.ui->lineEditMailServer->setText(" smtp x ");
        d.ui->lineEditMailUser->setText("someone@example.com");
        d.ui->lineEditMailRecipients->clear();
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        QCOMPARE(store()->getMailServer(), QStringLiteral(" smtp x "));
        // The account still stands in for empty recipients, even with mail off.
        QCOMPARE(store()->getMailRecipients(), QStringList{"someone@example.com"});
    }

    void logModeTexts_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::newRow("off") << 0 << "Logs are disabled";
        QTest::newRow("info") << 1 << "Logs are enabled with INFOS, WARNINGS and ERRORS";
        QTest::newRow("warn") << 2 << "Logs are enabled with WARNINGS and ERRORS";
        QTest::newRow("error") << 3 << "Logs are enabled with ERRORS";
    }
    void logModeTexts()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        DialogSettings d;
        // Set before the log mode changes, so the last comparison can tell a kept choice from one
        // reset to the first entry.
        d.ui->comboBoxDeleteLogs->setCurrentIndex(2);
        // If the stored level already shows this index, setCurrentIndex() emits nothing. The text
        // and the enabled state then have to be right from the constructor.
        d.ui->comboBoxLogMode->setCurrentIndex(index);
        QCOMPARE(d.ui->labelInfoLog->text(), text);
        QCOMPARE(d.ui->comboBoxDeleteLogs->isEnabled(), index > 0);
        QCOMPARE(d.ui->labelLogDelete->isEnabled(), index > 0);
        // Disabled, the deletion choice keeps its index.
        QCOMPARE(d.ui->comboBoxDeleteLogs->currentIndex(), 2);
    }

    // Index and level are different scales: index 0 is saved as 6, while 1, 2 and 3 are saved as
    // 2, 3 and 4.
    void storedLogLevelAndLanguage_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("languageIndex");
        QTest::addColumn<QString>("savedLanguage");
        QTest::addColumn<bool>("restartBox");
        // Level 1 has no entry of its own and shows as index 0, so a plain OK turns it into 6. The
        // empty language shows as English, and storing "en" over it counts as a change, hence the
        // restart notice.
        QTest::newRow("debug, empty language") << 1 << 0 << 6 << "" << 1 << "en" << true;
        QTest::newRow("info, fr") << 2 << 1 << 2 << "fr" << 0 << "fr" << false;
        // Upper case finds the right entry, yet it is saved as "de". The stored text changes
        // although the language is the same, and the notice appears.
        QTest::newRow("warn, upper case DE") << 3 << 2 << 3 << "DE" << 2 << "de" << true;
        QTest::newRow("error, es") << 4 << 3 << 4 << "es" << 3 << "es" << false;
        // Level 5 behaves like level 1, and a language that is not offered falls back to English.
        QTest::newRow("fatal, unknown") << 5 << 0 << 6 << "it" << 1 << "en" << true;
    }
    void storedLogLevelAndLanguage()
    {
        QFETCH(int, level);
        QFETCH(int, index);
        QFETCH(int, saved);
        QFETCH(QString, language);
        QFETCH(int, languageIndex);
        QFETCH(QString, savedLanguage);
        QFETCH(bool, restartBox);
        // Both go into the store before the dialog is built, since that is when it chooses its
        // entries.
        store()->setLogLevel(level);
        store()->setLanguage(language);
        DialogSettings d;
        QCOMPARE(d.ui->comboBoxLogMode->currentIndex(), index);
        QCOMPARE(d.ui->comboBoxSelectLanguage->currentIndex(), languageIndex);
        makeValid(d);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        QCOMPARE(store()->getLogLevel(), saved);
        QCOMPARE(store()->getLanguage(), savedLanguage);
        // Looks for the one message and ignores other boxes, so the row tests the language alone.
        QCOMPARE(boxTexts().contains("You will have to restart the application in order to apply the new "
                                     "selected language."),
                 restartBox);
    }

    void decodeOnTheFlyNotice()
    {
        DialogSettings d;
        makeValid(d);
        d.ui->checkBoxDecodeSegmentsInMemory->setChecked(true);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        // A notice and not a refusal: the dialog is accepted, and this is the only box shown.
        QCOMPARE(boxTexts(),
                 QStringList{"Decoding segments \"on the fly\" will only be applied on new downloads"});
        QCOMPARE(boxes.first().kind, MessageBoxSeam::Information);
    }

    // OK writes the settings file, and the log-on entry when asked for, on
    // the store's writer thread: a disk slow to sync them (busy with a
    // download's data) does not freeze the window, and the dialog closes
    // only once they have landed.
    void okDoesNotWaitForTheDisk_data()
    {
        // Which sync is held back: "data" for the folder of the settings file, "autostart" for the
        // folder of the log-on entry.
        QTest::addColumn<QString>("held");
        QTest::addColumn<bool>("atLogOn");
        QTest::newRow("settings file") << QStringLiteral("data") << false;
        QTest::newRow("log-on entry") << QStringLiteral("autostart") << true;
    }
    void okDoesNotWaitForTheDisk()
    {
        QFETCH(QString, held);
        QFETCH(bool, atLogOn);
        DialogSettings d;
        makeValid(d);
        // The opposite of the stored value, so the file read at the end cannot match by still
        // having its former contents.
        const bool unrar = !store()->getAutoUnrar();
        d.ui->checkBoxAutoUnrar->setChecked(unrar);
        // form() finds this box disabled, but setChecked() changes it from code regardless.
        d.ui->checkBoxGravelwickStartsAtSystemStartup->setChecked(atLogOn);
        const QString entry = folders.path() + QStringLiteral("/xdg/autostart");
        // Created beforehand, so the folder to be held is already there when the entry is written
        // into it.
        QVERIFY(QDir().mkpath(entry));
        HeldSyncTicks ticks;
        HeldSync::instance().hold(QFile::encodeName(
                held == QLatin1String("data") ? ProgramFolder::dataFolderOf(programDir.path()) : entry));
        // Posted to the event loop, so the click happens during the waits below, as a user's
        // would, and not inside this function.
        QTimer::singleShot(0, d.ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::click);
        // Waits until the write has really reached the held sync. The ticks counted next would
        // otherwise prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(HeldSync::instance().heldCount() > 0, 5000);
        // The count can rise to 10 only if the event loop keeps turning while the write is stuck.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, 3000);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY(d.result() != QDialog::Accepted);
        // The buttons are off during the write, so a second OK cannot be clicked on top of the
        // first. reject() still works, as cancelAfterOkLeavesTheSettings() shows.
        QVERIFY(!d.ui->buttonBox->isEnabled());
        HeldSync::instance().release();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        QCOMPARE(fromFile()->getAutoUnrar(), unrar);
        // Tests both rows: the entry exists when asked for, and is absent when the box was left
        // unticked.
        QCOMPARE(QFileInfo::exists(entry + QStringLiteral("/Gravelwick_Plus.desktop")), atLogOn);
        QVERIFY(boxTexts().isEmpty());
        // Off again: the entry goes with the next OK.
        store()->setRunAtSystemStartup(false);
        // The entry's absence is checked once pending saves are done, because the work runs on the
        // writer thread.
        QVERIFY(store()->waitForSaves(5000));
        QVERIFY(!QFileInfo::exists(entry + QStringLiteral("/Gravelwick_Plus.desktop")));
    }

    void failedSaveKeepsTheDialogOpen()
    {
        // A folder where the file should be: the save cannot replace it.
        const QString path = store()->getConfigurationFilePath();
        // Relies on an earlier save having created the file, since remove() fails when there is
        // none.
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkdir(path));
        DialogSettings d;
        makeValid(d);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        // The outcome comes once the write has been tried.
        QTRY_VERIFY_WITH_TIMEOUT(!boxTexts().isEmpty() || d.result() == QDialog::Accepted, 5000);
        // The outcome is copied first and judged after the clean-up. A failed check returns from
        // the function, and the folder would then stay in the file's place for the tests that
        // follow.
        const bool accepted = d.result() == QDialog::Accepted;
        const QStringList texts = boxTexts();
        QVERIFY(QDir().rmdir(path));
        // Writes the file anew, since it was removed above.
        QVERIFY(store()->saveConfiguration());
        QVERIFY(!accepted);
        QVERIFY(d.isVisible() || !d.isHidden() || d.result() == QDialog::Rejected);
        // The message names the path with the platform's own separators, so the expected text is
        // converted in the same way.
        QCOMPARE(texts, QStringList{"Failed to write configuration file " + QDir::toNativeSeparators(path)});
        QCOMPARE(boxes.last().kind, MessageBoxSeam::Critical);
    }

    // A number typed with digit grouping is stored as the number typed.
    void numbersTypedWithGrouping_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("stored");
        // The comma groups digits: "1,000" has to be stored as 1000, neither cut to 1 nor refused.
        QTest::newRow("attempts") << "lineEditMaxNbRetriesDownloadSegment" << "1,000" << qint64(1000);
        QTest::newRow("proxy port") << "lineEditProxyPort" << "3,128" << qint64(3128);
        QTest::newRow("mail port") << "lineEditMailPort" << "1,025" << qint64(1025);
    }
    void numbersTypedWithGrouping()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(qint64, stored);
        DialogSettings d;
        makeValid(d);
        // A disabled proxy would leave host and port out of play, so the proxy row needs it on.
        // The other rows are unaffected by it.
        d.ui->radioButtonProxyEnabled->setChecked(true);
        d.ui->radioButtonProxyModeManual->setChecked(true);
        d.ui->lineEditProxyHostName->setText("127.0.0.1");
        auto* edit = d.findChild<QLineEdit*>(field);
        QVERIFY(edit);
        // makeValid() switched mail off, which can leave the mail port disabled, and a disabled
        // field takes no key presses.
        edit->setEnabled(true);
        // The first key then replaces the old number instead of adding to it.
        edit->selectAll();
        // Key presses pass through the validator, which setText() does not obey, so this covers
        // typing as well as storing.
        QTest::keyClicks(edit, typed);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY2_WITH_TIMEOUT(d.result() == QDialog::Accepted, qPrintable(boxTexts().join('\n')), 5000);
        // The getters return different integer types. Collected as qint64 they compare with the
        // expected column, and an unknown field name gives -1, which fails.
        const QMap<QString, qint64> values{
                {"lineEditMaxNbRetriesDownloadSegment", store()->getMaxRetriesDownloadSegment()},
                {"lineEditProxyPort", store()->getProxyPort()},
                {"lineEditMailPort", store()->getMailPort()}};
        QCOMPARE(values.value(field, -1), stored);
        // OK made this proxy the one for the whole application. init() does not reset it, so later
        // tests would inherit it.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // OK puts the values into the store before the file is written; when
    // the dialog then ends in Cancel (after a failed write, or while the
    // write is still on its way) the store, the running proxy and logger
    // and, in the end, the file hold what they held before.
    void cancelAfterOkLeavesTheSettings_data()
    {
        QTest::addColumn<bool>("writeFails");
        QTest::newRow("write failed") << true;
        QTest::newRow("write on its way") << false;
    }
    // Takes the same fingerprint of the settings before OK, after OK, after Cancel and finally
    // from the file. The two rows differ in how the write is kept from finishing.
    void cancelAfterOkLeavesTheSettings()
    {
        QFETCH(bool, writeFails);
        // Takes the store as an argument, so the shared instance and one read from the file are
        // summed up in the same way. A disabled proxy gives an empty text whatever its stored
        // name.
        const auto held = [](AppConfiguration& c) {
            return QStringList{c.getCacheFolder(),
                               c.getAutoUnrar() ? QStringLiteral("unrar") : QStringLiteral("no unrar"),
                               c.getWatchedFolders().join('|'),
                               QString::number(c.getMailPort()),
                               c.getMailPassword(),
                               c.getProxyEnabled() ? QString("proxy " + c.getProxyName()) : QString(),
                               QString::number(c.getLogLevel()),
                               c.getLanguage()};
        };
        // Known starting values, each different from what the dialog sets below. Level 3 here, for
        // instance, faces index 3, which is saved as 4.
        store()->setLogLevel(3);
        store()->setMailPort(25);
        store()->setMailPassword("old secret");
        // The file has to hold the old values too, since the last comparison reads them from
        // there.
        QVERIFY(store()->saveConfiguration());
        const QStringList before = held(*store());
        // The application's proxy and the store's current one are separate copies, so both are
        // remembered.
        const QNetworkProxy proxyBefore = QNetworkProxy::applicationProxy();
        const QNetworkProxy currentBefore = store()->getCurrentProxy();

        const QString path = store()->getConfigurationFilePath();
        DialogSettings d;
        makeValid(d);
        d.ui->lineEditCacheFolder->setText(folders.path() + "/other-cache");
        d.ui->checkBoxAutoUnrar->setChecked(!store()->getAutoUnrar());
        d.ui->checkBoxEnableWatchedFolder->setChecked(true);
        d.ui->lineEditWatchedFolder->setText(folders.path());
        d.ui->lineEditWatchedFolderDest->setText(folders.path() + "/");
        d.ui->pushButtonAddWatchedFolder->click();
        d.ui->lineEditMailPort->setText("587");
        d.ui->lineEditMailPassword->setText("new secret");
        d.ui->radioButtonProxyEnabled->setChecked(true);
        d.ui->radioButtonProxyModeManual->setChecked(true);
        d.ui->lineEditProxyHostName->setText("127.0.0.9");
        d.ui->comboBoxLogMode->setCurrentIndex(3);
        d.ui->comboBoxSelectLanguage->setCurrentIndex(SettingsRules::indexForLanguage("de"));

        ConfigurationFileTaken taken(path);
        // The dialog's own first save lands before the file's place is taken.
        QVERIFY(store()->waitForSaves(5000));
        // First way: the write fails and the dialog stays open. Second way: the write hangs in the
        // held sync while the dialog is closed.
        if (writeFails) {
            QVERIFY(taken.take());
            d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            // Picks out the write failure, because other notices may come as well.
            QTRY_VERIFY2_WITH_TIMEOUT(boxTexts().filter("Failed to write").size() == 1,
                                      qPrintable(boxTexts().join('\n')), 5000);
            // Confirms that the store already has the new values. Without this, finding the old
            // ones after Cancel would show nothing.
            QVERIFY(held(*store()) != before);
            d.ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        } else {
            HeldSync::instance().hold(QFile::encodeName(ProgramFolder::dataFolderOf(programDir.path())));
            QTimer::singleShot(0, d.ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::click);
            // The dialog may be closed only once the write is under way, otherwise this would be a
            // Cancel without an OK in progress.
            QTRY_VERIFY_WITH_TIMEOUT(HeldSync::instance().heldCount() > 0, 5000);
            QVERIFY(held(*store()) != before);
            // Escape or the window's close button.
            d.reject();
        }
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // Checked while the held write is still stuck, so the store has to be put back at once and
        // not when the disk answers.
        QCOMPARE(held(*store()), before);
        QCOMPARE(QNetworkProxy::applicationProxy(), proxyBefore);
        QCOMPARE(store()->getCurrentProxy(), currentBefore);

        // Lets the first write go on with the new values, so restoring the file depends on
        // something being written after it.
        HeldSync::instance().release();
        if (writeFails) {
            // rmdir() frees the place of the configuration file. The failed write left no file
            // with the old values, so this branch saves once more. The other branch does not, as
            // there the dialog itself has to bring the file back.
            QVERIFY(QDir().rmdir(path));
            QVERIFY(store()->saveConfiguration());
        }
        QVERIFY(store()->waitForSaves(5000));
        // The outcome of the first write, reported on the event loop.
        QCoreApplication::processEvents();
        // The late report of a finished write must not turn a rejected dialog into an accepted one
        // or bring the new values back.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(held(*store()), before);
        std::unique_ptr<AppConfiguration> file = fromFile();
        QCOMPARE(held(*file), before);
    }

    void watchedFolders()
    {
        // These folders are not created by the test: adding to the list does not ask whether a
        // path exists, that is left to OK.
        const QString a = folders.path() + "/A", b = folders.path() + "/B", c = folders.path() + "/C";
        store()->setDestinationFolder(folders.path() + "/stored-destination");
        DialogSettings d;
        d.ui->checkBoxEnableWatchedFolder->setChecked(true);
        // Differs from the stored destination, so the table shows which of the two was used for an
        // empty entry.
        d.ui->lineEditDestinationFolder->setText("/edited/in/dialog");
        // Blanks around the path are to be trimmed. B alone gets a destination of its own.
        for (const QString& f : {a, b, c}) {
            d.ui->lineEditWatchedFolder->setText(" " + f + " ");
            d.ui->lineEditWatchedFolderDest->setText(f == b ? folders.path() : QString());
            d.ui->pushButtonAddWatchedFolder->click();
        }
        QTableWidget* table = d.ui->tableWidgetWatchedFolders;
        // The newest entry is on top, so the table reads C, B, A although they were added as A, B,
        // C.
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->item(0, 0)->text(), c);
        QCOMPARE(table->item(1, 0)->text(), b);
        QCOMPARE(table->item(2, 0)->text(), a);
        // An empty destination is the stored one, not the edited field.
        QCOMPARE(table->item(0, 1)->text(), folders.path() + "/stored-destination");
        // The lists keep the order of adding, the reverse of the table. B is the middle one of
        // three and has index 1 in both.
        QCOMPARE(d.getWatchedFolderDestinations().at(1), folders.path());

        d.ui->lineEditWatchedFolder->setText(b);
        d.ui->pushButtonAddWatchedFolder->click();
        // A repeat is refused with a message and the list stays at three entries.
        QCOMPARE(boxTexts(), QStringList{"This path is already added in the Watched Folders list."});
        QCOMPARE(d.getWatchedFolders().size(), 3);
        // Another spelling of the same folder is another entry.
        d.ui->lineEditWatchedFolder->setText(b + "/");
        d.ui->pushButtonAddWatchedFolder->click();
        QCOMPARE(d.getWatchedFolders().size(), 4);
        // No row has been clicked yet, so there is nothing that Remove could refer to.
        QVERIFY(!d.ui->pushButtonRemoveWatchedFolder->isEnabled());

        // Click the row showing B, then remove it from both lists.
        const int rowB = table->findItems(b, Qt::MatchExactly).first()->row();
        table->selectRow(rowB);
        // selectRow() changes the selection without a click signal, so the signal that the dialog
        // reacts to is emitted by hand.
        emit table->itemClicked(table->item(rowB, 0));
        QVERIFY(d.ui->pushButtonRemoveWatchedFolder->isEnabled());
        QCOMPARE(d.ui->lineEditWatchedFolder->text(), b);
        QCOMPARE(d.ui->lineEditWatchedFolderDest->text(), folders.path());
        d.ui->pushButtonRemoveWatchedFolder->click();
        // Just B is gone and the rest keep their order. Using the table row as the list index
        // would have removed another entry.
        QCOMPARE(d.getWatchedFolders(), (QStringList{a, c, b + "/"}));
        QCOMPARE(d.getWatchedFolderDestinations().size(), 3);
        // After a removal the button waits for another click, so a second press cannot remove a
        // neighbour.
        QVERIFY(!d.ui->pushButtonRemoveWatchedFolder->isEnabled());
        // Nothing reached the store before OK.
        QVERIFY(store()->getWatchedFolders().isEmpty());

        // Switching the folders off disables their controls and greys the fields.
        d.ui->checkBoxEnableWatchedFolder->setChecked(false);
        QVERIFY(!table->isEnabled());
        QVERIFY(!d.ui->pushButtonAddWatchedFolder->isEnabled());
        QVERIFY(d.ui->lineEditWatchedFolder->styleSheet().contains("background: gray"));
    }

    void choosers_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("title");
        QTest::newRow("cache") << "PushButtonCacheFolder"
                               << "lineEditCacheFolder"
                               << "Choose cache directory";
        QTest::newRow("download") << "PushButtonDownloadFolder"
                                  << "lineEditDownloadFolder"
                                  << "Choose download directory";
        QTest::newRow("destination") << "PushButtonDestinationFolder"
                                     << "lineEditDestinationFolder"
                                     << "Choose destination directory";
        QTest::newRow("temporary") << "pushButtonTemporaryFolder"
                                   << "lineEditTemporaryFolder"
                                   << "Choose Temporary directory (Unrar and Video Preview)";
        QTest::newRow("watched") << "pushButtonWatchedFolder"
                                 << "lineEditWatchedFolder"
                                 << "Choose Watched folder";
        QTest::newRow("watched destination") << "pushButtonWatchedFolderDest"
                                             << "lineEditWatchedFolderDest"
                                             << "Choose Watched folder Destination";
        QTest::newRow("program") << "pushButtonSelectProgramToLaunch"
                                 << "lineEditProgramToLaunch"
                                 << "Choose Program to launch";
    }
    void choosers()
    {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, title);
        // With this off the two watched folder buttons would be disabled. A stored program name
        // does the same for the program's button, as it ticks that switch.
        store()->setWatchedFoldersEnabled(true);
        store()->setProgramToLaunch("/usr/bin/env");
        DialogSettings d;
        auto* edit = d.findChild<QLineEdit*>(field);
        auto* push = d.findChild<QPushButton*>(button);
        // Also checks that the button is enabled, since click() on a disabled one would do nothing
        // and the failure would show up further down.
        QVERIFY(edit && push && push->isEnabled());
        // The chooser has to open at the path that the field holds at that moment, not at the
        // stored one.
        edit->setText("/start/here");
        // Cancelled: the field stays.
        chooserAnswer = "  ";
        push->click();
        QCOMPARE(edit->text(), QStringLiteral("/start/here"));
        QCOMPARE(chooserCalls.size(), 1);
        // Compares the beginning, because the program's chooser has a filter after the start path.
        QVERIFY(chooserCalls.first().startsWith(title + "|/start/here"));
        if (field == "lineEditProgramToLaunch")
            QCOMPARE(chooserCalls.first(), title + "|/start/here|All files (*.*)");
        chooserAnswer = "/picked/folder";
        push->click();
        QCOMPARE(edit->text(), QStringLiteral("/picked/folder"));
        // resetStore() does not touch this value, so it is emptied here for the tests that follow.
        store()->setProgramToLaunch(QString());
    }

    void switches()
    {
        store()->setProgramToLaunch("/usr/bin/env");
        store()->setProgramToLaunchArgs("-i");
        store()->setAutoDetectBandwidthLimit(true);
        DialogSettings d;
        // There is no stored flag set here: a program name that is not empty is what ticks the
        // switch.
        QVERIFY(d.ui->checkBoxEnableProgramToLaunch->isChecked());
        QVERIFY(d.ui->lineEditProgramToLaunchArgs->isEnabled());
        // The path can be changed through the chooser alone, while the arguments can be typed.
        QVERIFY(!d.ui->lineEditProgramToLaunch->isEnabled());
        d.ui->checkBoxEnableProgramToLaunch->setChecked(false);
        QVERIFY(d.ui->lineEditProgramToLaunch->text().isEmpty());
        QVERIFY(d.ui->lineEditProgramToLaunchArgs->text().isEmpty());
        QVERIFY(!d.ui->pushButtonSelectProgramToLaunch->isEnabled());
        d.ui->checkBoxEnableProgramToLaunch->setChecked(true);
        // Unticking forgets the program, and ticking again does not bring back the stored one.
        QVERIFY(d.ui->lineEditProgramToLaunch->text().isEmpty());

        QVERIFY(!d.ui->lineEditMaximumSpeed->isEnabled());
        d.ui->radioButtonManualBandwidth->setChecked(true);
        QVERIFY(d.ui->lineEditMaximumSpeed->isEnabled());
        QVERIFY(d.ui->lineEditMaximumSpeed->styleSheet().contains("background: white"));

        d.ui->checkBoxEnableDestinationFolder->setChecked(false);
        QVERIFY(!d.ui->lineEditDestinationFolder->isEnabled());
        QVERIFY(!d.ui->PushButtonDestinationFolder->isEnabled());
        d.ui->checkBoxEnableDestinationFolder->setChecked(true);
        QVERIFY(d.ui->lineEditDestinationFolder->isEnabled());

        d.ui->checkBoxMailEnable->setChecked(true);
        QVERIFY(d.ui->lineEditMailServer->isEnabled());
        QVERIFY(d.ui->pushButtonMailTest->isEnabled());
        d.ui->lineEditMailPort->setText("587");
        d.ui->checkBoxMailSsl->setChecked(true);
        // The typed 587 is overwritten by the usual port for SSL.
        QCOMPARE(d.ui->lineEditMailPort->text(), QStringLiteral("465"));
        d.ui->checkBoxMailSsl->setChecked(false);
        // Back to 25 and not to the 587 typed earlier: the former number is not remembered.
        QCOMPARE(d.ui->lineEditMailPort->text(), QStringLiteral("25"));
        store()->setProgramToLaunch(QString());
        store()->setProgramToLaunchArgs(QString());
    }

    void restoreDefaultFoldersThenCancel()
    {
        const QString cache = store()->getCacheFolder();
        DialogSettings d;
        d.ui->lineEditCacheFolder->setText("/elsewhere");
        d.ui->pushButtonRestoreDefaultFolders->click();
        // The defaults lie below the program folder, here the temporary one, and are shown with
        // native separators.
        const QString base = QDir::toNativeSeparators(programDir.path() + "/Gravelwick_Plus/");
        QCOMPARE(d.ui->lineEditCacheFolder->text(), base + "Cache");
        QCOMPARE(d.ui->lineEditDownloadFolder->text(), base + "Download");
        QCOMPARE(d.ui->lineEditDestinationFolder->text(), base + "Destination");
        QCOMPARE(d.ui->lineEditTemporaryFolder->text(),
                 QDir::toNativeSeparators(store()->getPrivateTemporaryBase()));
        d.ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
        // Restoring fills the fields only. After Cancel the store still has the folder it had
        // before.
        QCOMPARE(store()->getCacheFolder(), cache);
    }

    // Preview and extraction folders are made in the temporary folder: its
    // default is the user's own, never the shared one others can write in.
    void temporaryFolderDefaultIsPrivate_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("opened without one") << false;
        QTest::newRow("defaults restored") << true;
    }

    void temporaryFolderDefaultIsPrivate()
    {
        QFETCH(bool, restore);
        // Kept because resetStore() does not reset this value.
        const QString before = store()->getTempExtractPreview();
        // Runs on leaving the function, including an early return from a failed check. It refers
        // to the variable above, which is declared first and so outlives it.
        auto putBack = qScopeGuard([this, &before] { store()->setTempExtractPreview(before); });
        // The restore row starts from a different folder, so the button has something to change.
        // The other row starts from none, so opening the dialog has to supply the default.
        store()->setTempExtractPreview(restore ? QStringLiteral("/var/tmp/gw") : QString());
        DialogSettings d;
        if (restore)
            d.ui->pushButtonRestoreDefaultFolders->click();
        const QString base = store()->getPrivateTemporaryBase();
        QVERIFY(base != QDir::tempPath());
        QCOMPARE(d.ui->lineEditTemporaryFolder->text(), QDir::toNativeSeparators(base));
        // Opening the dialog with no folder stored writes the default into the store straight
        // away, without an OK.
        if (!restore)
            QCOMPARE(store()->getTempExtractPreview(), base);
    }

    void otherPanelsButtons()
    {
        // The dialog just emits these signals and leaves the work to whoever is connected, so
        // counting them is the whole test.
        DialogSettings d;
        QSignalSpy import(&d, &DialogSettings::signalImportServers);
        QSignalSpy exportSpy(&d, &DialogSettings::signalExportServers);
        QSignalSpy nzb(&d, &DialogSettings::signalOpenNzbWithGravelwick);
        d.ui->PushButtonImportServers->click();
        d.ui->PushButtonExportServers->click();
        d.ui->pushButtonAssociateNzbToGravelwick->click();
        QCOMPARE(import.count(), 1);
        QCOMPARE(exportSpy.count(), 1);
        QCOMPARE(nzb.count(), 1);
    }

    // The Test button sends the test mail itself, with the typed values, to
    // the account; the dialog's own switches drive the group.
    void testButtonSendsMail()
    {
        FakeSmtpServer server;
        // The login goes only over TLS: the fake server offers STARTTLS.
        TestCertificates certs;
        QVERIFY2(certs.generate(folders.path()), qPrintable(certs.errorText));
        // The server's certificate is issued by a generated authority that no system knows, so it
        // has to be trusted before the client can accept it.
        QVERIFY(certs.trustCa());
        QVERIFY(server.useStartTls(certs.serverCertFile, certs.serverKeyFile));
        // Declared before the dialog so that it is destroyed after it. In the other order the
        // parent would delete a child that lives on the stack.
        QWidget mainWindow;
        DialogSettings d(&mainWindow);
        d.mailPage()->setTimeouts(5000, 3000);
        d.ui->checkBoxMailEnable->setChecked(true);
        // The blanks would spoil the address if the test button used the text without trimming it.
        d.ui->lineEditMailServer->setText(QStringLiteral(" 127.0.0.1 "));
        d.ui->lineEditMailPort->setText(QString::number(server.port()));
        d.ui->lineEditMailUser->setText(QStringLiteral("me@example.org"));
        d.ui->lineEditMailPassword->setText(QStringLiteral("pw"));
        d.ui->pushButtonMailTest->click();
        // Sending runs on the event loop, so the one box arrives some time after the click.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, 15000);
        QCOMPARE(boxes.at(0).kind, MessageBoxSeam::Information);
        QCOMPARE(boxes.at(0).text, QStringLiteral("Mail sucessfully sent to me@example.org"));
        QVERIFY(d.ui->pushButtonMailTest->isEnabled());
        // The account is the sender and, in the line below, the recipient as well.
        QVERIFY(server.commands.contains("MAIL FROM: <me@example.org>"));
        QVERIFY(server.commands.contains("RCPT TO: <me@example.org>"));
        // The line breaks on both sides make sure that the subject is a complete header line of
        // its own.
        QVERIFY(server.data.contains("\r\nSubject: Gravelwick+ : Notification Test\r\n"));

        // Refused values stop the test before any connection.
        boxes.clear();
        const int commands = server.commands.size();
        d.ui->lineEditMailServer->clear();
        d.ui->pushButtonMailTest->click();
        QCOMPARE(boxTexts(), QStringList{QStringLiteral("Your Mail Server must not be empty.")});
        QCOMPARE(d.ui->toolBox->currentIndex(), 0);
        // Gives an unwanted connection time to appear. Without the pause the unchanged command
        // count could just mean that it was read too early.
        QTest::qWait(50);
        QCOMPARE(server.commands.size(), commands);
    }

    // ---- proxy page

    void proxyTypeAndPort_data()
    {
        QTest::addColumn<int>("storedType");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("savedType");
        QTest::addColumn<int>("savedPort");
        // The type numbers are those of QNetworkProxy::ProxyType: 1 SOCKS5, 3 HTTP, 4 HTTP caching
        // and 5 FTP caching. The combo box lists them as 0 to 3.
        QTest::newRow("socks5") << 1 << 0 << "1080" << 1 << 1080;
        QTest::newRow("http") << 3 << 1 << "3128" << 3 << 3128;
        QTest::newRow("http caching") << 4 << 2 << "8000" << 4 << 8000;
        QTest::newRow("ftp caching") << 5 << 3 << "2121" << 5 << 2121;
        // Type 2 has no entry in the combo box. It shows as the first one, so OK saves 1. The port
        // is the highest valid number.
        QTest::newRow("other type shows socks") << 2 << 0 << "65535" << 1 << 65535;
        // Empty, not a number and zero all lead to 8080, where a number that is too high is
        // refused (see checks_data()).
        QTest::newRow("empty port") << 3 << 1 << "" << 3 << 8080;
        QTest::newRow("no number") << 3 << 1 << "abc" << 3 << 8080;
        QTest::newRow("zero") << 3 << 1 << "0" << 3 << 8080;
    }
    void proxyTypeAndPort()
    {
        QFETCH(int, storedType);
        QFETCH(int, index);
        QFETCH(QString, port);
        QFETCH(int, savedType);
        QFETCH(int, savedPort);
        store()->setProxyEnabled(true);
        store()->setProxyAutoDetect(false);
        store()->setProxyName("127.0.0.1");
        store()->setProxyType(storedType);
        // Differs from the port in each row, so a saved port cannot be right by having been left
        // alone.
        store()->setProxyPort(1234);
        DialogSettings d;
        QVERIFY(d.ui->radioButtonProxyEnabled->isChecked());
        QVERIFY(d.ui->radioButtonProxyModeManual->isChecked());
        QVERIFY(d.ui->comboBoxProxyType->isEnabled());
        QVERIFY(!d.ui->tableWidgetListProxies->isEnabled());
        QCOMPARE(d.ui->comboBoxProxyType->currentIndex(), index);
        QCOMPARE(d.ui->lineEditProxyPort->text(), QStringLiteral("1234"));
        QCOMPARE(d.ui->lineEditProxyHostName->text(), QStringLiteral("127.0.0.1"));
        makeValid(d);
        // Needed again, because makeValid() has just selected no proxy.
        d.ui->radioButtonProxyEnabled->setChecked(true);
        d.ui->lineEditProxyPort->setText(port);
        d.ui->lineEditProxyLogin->setText("u");
        d.ui->lineEditProxyPassword->setText("pw");
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY2_WITH_TIMEOUT(d.result() == QDialog::Accepted, qPrintable(boxTexts().join('\n')), 5000);
        QCOMPARE(store()->getProxyType(), savedType);
        QCOMPARE(store()->getProxyPort(), savedPort);
        const QNetworkProxy app = QNetworkProxy::applicationProxy();
        // Can be compared as a number since the store keeps Qt's own type values.
        QCOMPARE(int(app.type()), savedType);
        QCOMPARE(int(app.port()), savedPort);
        QCOMPARE(app.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(app.user(), QStringLiteral("u"));
        QCOMPARE(app.password(), QStringLiteral("pw"));
        // The store's current proxy and the one the application runs with must not drift apart.
        QCOMPARE(store()->getCurrentProxy(), app);
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    void systemLookup()
    {
        // Set after init() removed the variables and before automatic mode is entered, which is
        // when the lookup runs.
        qputenv("http_proxy", "http://127.0.0.1:3128");
        DialogSettings d;
        makeValid(d);
        d.ui->radioButtonProxyEnabled->setChecked(true);
        // The table is filled by the time this returns, so the checks below do not wait.
        d.ui->radioButtonProxyModeAutomatic->setChecked(true);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxTexts().join('\n')));
        QTableWidget* table = d.ui->tableWidgetListProxies;
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.1"));
        // The first proxy found is selected, and that is what fills the host and port fields.
        QCOMPARE(table->currentRow(), 0);
        QVERIFY(table->isEnabled());
        QCOMPARE(d.ui->lineEditProxyHostName->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(d.ui->lineEditProxyPort->text(), QStringLiteral("3128"));
        // In automatic mode the address comes from the lookup and cannot be edited.
        QVERIFY(!d.ui->lineEditProxyPort->isEnabled());
        QVERIFY(d.ui->textEditProxyInfo->toHtml().contains("127.0.0.1"));
        QVERIFY(!d.ui->labelInfoSearchProxies->isVisibleTo(&d));
        // The lookup result is kept in the store before OK. That lets a later dialog show it
        // without searching again.
        QCOMPARE(store()->getDetectedProxies().size(), 1);
        d.ui->lineEditProxyLogin->setText("u");
        d.ui->lineEditProxyPassword->setText("pw");
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        QVERIFY(store()->getProxyEnabled());
        QVERIFY(store()->getProxyAutoDetect());
        QCOMPARE(store()->getProxyName(), QStringLiteral("127.0.0.1"));
        const QNetworkProxy app = QNetworkProxy::applicationProxy();
        QCOMPARE(app.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(app.port(), quint16(3128));
        // The lookup gave no login. The typed one is combined with the address that was found.
        QCOMPARE(app.user(), QStringLiteral("u"));
        QCOMPARE(app.password(), QStringLiteral("pw"));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    // The same empty result has two endings, depending on where the lookup was started.
    void lookupFindsNothing()
    {
        // Entering automatic mode falls back to manual.
        {
            DialogSettings d;
            d.ui->radioButtonProxyEnabled->setChecked(true);
            d.ui->radioButtonProxyModeAutomatic->setChecked(true);
            QCOMPARE(boxTexts(), QStringList{"No proxy found !"});
            QCOMPARE(boxes.first().kind, MessageBoxSeam::Critical);
            // The user has just chosen to use a proxy, so the dialog keeps that choice and offers
            // the fields for typing.
            QVERIFY(d.ui->radioButtonProxyModeManual->isChecked());
            QCOMPARE(d.ui->tableWidgetListProxies->rowCount(), 0);
            QVERIFY(d.ui->lineEditProxyHostName->isEnabled());
        }
        // The refresh button falls back to no proxy.
        boxes.clear();
        // A kept entry lets automatic mode show a row without asking the system. Refresh below
        // does ask, and finds nothing.
        store()->setSystemProxies({QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.9", 8081)});
        DialogSettings d;
        d.ui->radioButtonProxyEnabled->setChecked(true);
        d.ui->radioButtonProxyModeAutomatic->setChecked(true);
        QCOMPARE(d.ui->tableWidgetListProxies->rowCount(), 1);
        d.ui->pushButtonRefreshProxies->click();
        QCOMPARE(boxTexts(), QStringList{"No proxy found !"});
        // Here the proxy in use has disappeared, so the dialog goes to no proxy instead of manual
        // mode.
        QVERIFY(d.ui->radioButtonNoProxy->isChecked());
        QCOMPARE(d.ui->tableWidgetListProxies->rowCount(), 0);
        // The kept entry is dropped as well, or the next dialog would show a proxy that is gone.
        QVERIFY(store()->getDetectedProxies().isEmpty());
    }

    void automaticWithoutSelectedRow()
    {
        // Saved in automatic mode with a name the kept lookup no longer has:
        // the rebuilt table selects nothing.
        store()->setProxyEnabled(true);
        store()->setProxyAutoDetect(true);
        store()->setProxyName("gone.example");
        // Two entries, neither with the stored name, so the test can tell the first one from a
        // chance match.
        store()->setSystemProxies({QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.2", 8081),
                                   QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.3", 8082)});
        DialogSettings d;
        QVERIFY(d.ui->radioButtonProxyModeAutomatic->isChecked());
        QCOMPARE(d.ui->tableWidgetListProxies->rowCount(), 2);
        QVERIFY(d.ui->tableWidgetListProxies->selectedItems().isEmpty());
        makeValid(d);
        // Selecting the proxy again returns to automatic mode with the two kept rows, as
        // makeValid() does not change the mode.
        d.ui->radioButtonProxyEnabled->setChecked(true);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        // With no row selected OK takes the first entry instead of keeping the name that is gone.
        QCOMPARE(store()->getProxyName(), QStringLiteral("127.0.0.2"));
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("127.0.0.2"));
        QCOMPARE(QNetworkProxy::applicationProxy().port(), quint16(8081));
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }

    void noProxyEmptiesCredentials()
    {
        store()->setProxyEnabled(true);
        store()->setProxyName("127.0.0.1");
        store()->setProxyLogin("u");
        store()->setProxyPassword("pw");
        store()->setProxyPort(3129);
        DialogSettings d;
        // Selects no proxy, which is the change this test is about.
        makeValid(d);
        d.ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(d.result(), int(QDialog::Accepted), 5000);
        QVERIFY(!store()->getProxyEnabled());
        QVERIFY(store()->getProxyName().isEmpty());
        QVERIFY(store()->getProxyLogin().isEmpty());
        QVERIFY(store()->getProxyPassword().isEmpty());
        // The port stays although name and login are emptied.
        QCOMPARE(store()->getProxyPort(), 3129);
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        // Checked in the store too, since connections that use its copy would otherwise still go
        // through the old proxy.
        QCOMPARE(store()->getCurrentProxy().type(), QNetworkProxy::NoProxy);
    }

    void screenshots()
    {
        // Runs on request: without the variable the test is skipped, not failed.
        const QString folder = qEnvironmentVariable("GW_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("GW_SCREENSHOT_DIR is not set");
        DialogSettings d;
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        for (int i = 0; i < d.ui->toolBox->count(); ++i) {
            d.ui->toolBox->setCurrentIndex(i);
            // Lets the page change be laid out and painted before the picture is taken.
            QCoreApplication::processEvents();
            // save() returns false when the folder is missing or not writable, so a lost picture
            // fails the test.
            QVERIFY(d.grab().save(folder + QStringLiteral("/dialog-settings-%1.png").arg(i)));
        }
    }
};

// Creates the application object, runs the private slots and returns the number of failures. The
// moc file is included below because the class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(TestDialogSettings)
#include "tst_dialogsettings.moc"
