/*
 * Shows the application's stored settings in a form and writes them back on OK. The constructor
 * loads most values before it connects the slots that react to them, so loading does not look like
 * user input. OK checks the form, keeps a snapshot of the old settings, changes the store in
 * memory and starts a background write; the dialog closes once that write reports success. Until
 * then, cancelling puts the snapshot back, and a round counter makes reports of an abandoned write
 * go unheard. Watched folders and their destinations sit in two lists matched by index.
 */
#include "dialogs/ui/DialogSettings.h"

#include <QDir>
#include <QNetworkProxy>

#include <memory>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettingsStyles.h"
#include "dialogs/ui/MailSettingsPage.h"
#include "dialogs/ui/SettingsRules.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "ui_DialogSettings.h"
#include "uicommon/ConfigurationNotWritten.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/PlainNumberValidator.h"

namespace {

// These are positions in ui->toolBox, which refuse() opens so that the field it complains about is
// visible. They must follow the page order of the form.
const int kPageGeneral = 0;
const int kPageDownload = 1;

// On Windows forward slashes become backslashes; elsewhere the text stays as it is. OK compares
// and stores the field texts in this form, so paths put into the fields or the watched lists need
// the same conversion to compare equal.
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Changes the look alone. Callers that switch a field off also call setEnabled, since neither does
// the work of the other.
void setGrey(QLineEdit* field, bool grey)
{
    field->setStyleSheet(QLatin1String(grey ? DialogSettingsStyles::grey : DialogSettingsStyles::light));
}

// What OK writes into the store (and applies at once: the proxy, the log
// level), as it stood before.
struct StoredValues
{
    // Each setting here is read in the constructor and written in putBack. A setting that
    // saveValues changes but that is missing from one of the three places would keep its new value
    // after Cancel.
    QString cache, download, destination, program, programArgs, tempExtractPreview, deletePattern;
    bool destinationEnabled, watchedEnabled;
    QStringList watched, watchedDestinations;
    bool minimizeOnClose, postProcessWhenAllFinished, unrar, unsplit, par2, rarPasswordDetect, videoPreview,
            removeFinished, autoDownload, smartDownload, saveHistory, runAtStartup, minimizeWhenLaunched,
            promptBeforeExiting, notifications, soundInternet, soundDownloadEnds, createSubFolder,
            keepPar2, keepUnrar, autoBandwidth, serversStopped, decodeInMemory;
    quint32 speedLimit, socketTimeout, reconnect, diskSpace, maxRetries;
    bool mailEnabled, mailSsl;
    QString mailServer, mailUser, mailPassword;
    quint32 mailPort;
    QStringList mailRecipients;
    bool proxyEnabled, proxyAutoDetect;
    QString proxyName, proxyLogin, proxyPassword;
    int proxyPort, proxyType;
    // Kept as whole objects beside the single proxy settings above, because restoring those texts
    // and numbers would not by itself change the proxy in use.
    QNetworkProxy applicationProxy, currentProxy;
    int logLevel, logAutoDelete;
    QString language;

    // The lists become copies of their own. The store's getters return references, and saveValues
    // clears and refills those very lists, so a snapshot holding references would lose the old
    // folders.
    explicit StoredValues(AppConfiguration* c)
        : cache(c->getCacheFolder()), download(c->getDownloadFolder()),
          destination(c->getDestinationFolder()), program(c->getProgramToLaunch()),
          programArgs(c->getProgramToLaunchArgs()), tempExtractPreview(c->getTempExtractPreview()),
          deletePattern(c->getAutoDeleteFilesExtension()), destinationEnabled(c->getDestinationEnabled()),
          watchedEnabled(c->getWatchedFoldersEnabled()), watched(c->getWatchedFolders()),
          watchedDestinations(c->getWatchedFoldersDestinations()),
          minimizeOnClose(c->getMinimizeApplicationWhenCloseButtonClicked()),
          postProcessWhenAllFinished(c->getStartPar2UnrarUnsplitWhenAllDownloadsFinished()),
          unrar(c->getAutoUnrar()), unsplit(c->getAutoUnsplit()), par2(c->getAutoPar2()),
          rarPasswordDetect(c->getAutoRarPasswordDetect()), videoPreview(c->getAutoVideoPreview()),
          removeFinished(c->getRemoveNzbSuccessfullyDownloaded()), autoDownload(c->getAutoDownloadNzb()),
          smartDownload(c->getAutoSmartDownload()), saveHistory(c->getAutoSaveHistoNzb()),
          runAtStartup(c->getAutoRunAtSystemStartup()), minimizeWhenLaunched(c->getAutoMinimizeWhenLaunched()),
          promptBeforeExiting(c->getAutoPromptBeforeExiting()),
          notifications(c->getAutoNotificationsEnabled()),
          soundInternet(c->getSoundTestInternetConnection()), soundDownloadEnds(c->getSoundDownloadEnds()),
          createSubFolder(c->getAutoCreateSubFolderInDestination()), keepPar2(c->getAutoKeepPar2Files()),
          keepUnrar(c->getAlwaysKeepUnrarFiles()), autoBandwidth(c->getAutoDetectBandwidthLimit()),
          serversStopped(c->getAutoServersStoppedWhenAppStarts()),
          decodeInMemory(c->getDecodeSegmentsInMemory()), speedLimit(c->getAutoSpeedLimit()),
          socketTimeout(c->getSocketTimeout()), reconnect(c->getSocketTimeToReconnect()),
          diskSpace(c->getAutoMiniDiskSpaceAvailable()), maxRetries(c->getMaxRetriesDownloadSegment()),
          mailEnabled(c->getMailEnabled()), mailSsl(c->getMailSsl()), mailServer(c->getMailServer()),
          mailUser(c->getMailUser()), mailPassword(c->getMailPassword()), mailPort(c->getMailPort()),
          mailRecipients(c->getMailRecipients()), proxyEnabled(c->getProxyEnabled()),
          proxyAutoDetect(c->getProxyAutoDetect()), proxyName(c->getProxyName()),
          proxyLogin(c->getProxyLogin()), proxyPassword(c->getProxyPassword()), proxyPort(c->getProxyPort()),
          proxyType(c->getProxyType()), applicationProxy(QNetworkProxy::applicationProxy()),
          currentProxy(c->getCurrentProxy()), logLevel(c->getLogLevel()),
          logAutoDelete(c->getLogAutoDelete()), language(c->getLanguage())
    {}

    // Restores the store in memory and starts no write of the file; reject() decides whether one
    // is needed.
    void putBack(AppConfiguration* c) const
    {
        c->setCacheFolder(cache);
        c->setDownloadFolder(download);
        c->setDestinationFolder(destination);
        c->setDestinationEnabled(destinationEnabled);
        // Assigning through the returned references replaces the store's own lists. Both are
        // replaced together so that each folder keeps its destination at the same index.
        c->getWatchedFolders() = watched;
        c->getWatchedFoldersDestinations() = watchedDestinations;
        c->setWatchedFoldersEnabled(watchedEnabled);
        c->setProgramToLaunch(program);
        c->setProgramToLaunchArgs(programArgs);
        c->setTempExtractPreview(tempExtractPreview);
        c->setMinimizeApplicationWhenCloseButtonClicked(minimizeOnClose);
        c->setStartPar2UnrarUnsplitWhenAllDownloadsFinished(postProcessWhenAllFinished);
        c->setAutoUnrar(unrar);
        c->setAutoUnsplit(unsplit);
        c->setAutoPar2(par2);
        c->setAutoRarPasswordDetect(rarPasswordDetect);
        c->setAutoVideoPreview(videoPreview);
        c->setRemoveNzbSuccessfullyDownloaded(removeFinished);
        c->setAutoDownloadNzb(autoDownload);
        c->setAutoSmartDownload(smartDownload);
        c->setAutoSaveHistoNzb(saveHistory);
        // Compared with what the store holds now, after saveValues may have changed it; the setter
        // is called only when there is something to take back.
        if (runAtStartup != c->getAutoRunAtSystemStartup())
            c->setRunAtSystemStartup(runAtStartup);
        c->setAutoMinimizeWhenLaunched(minimizeWhenLaunched);
        c->setAutoPromptBeforeExiting(promptBeforeExiting);
        c->setAutoNotificationsEnabled(notifications);
        c->setSoundTestInternetConnection(soundInternet);
        c->setSoundDownloadEnds(soundDownloadEnds);
        c->setAutoCreateSubFolderInDestination(createSubFolder);
        c->setAutoKeepPar2Files(keepPar2);
        c->setAlwaysKeepUnrarFiles(keepUnrar);
        c->setAutoDeleteFilesExtension(deletePattern);
        c->setAutoDetectBandwidthLimit(autoBandwidth);
        c->setAutoSpeedLimit(speedLimit);
        c->setSocketTimeout(socketTimeout);
        c->setSocketTimeToReconnect(reconnect);
        c->setAutoMiniDiskSpaceAvailable(diskSpace);
        c->setMaxRetriesDownloadSegment(maxRetries);
        c->setAutoServersStoppedWhenAppStarts(serversStopped);
        c->setDecodeSegmentsInMemory(decodeInMemory);
        c->setMailEnabled(mailEnabled);
        c->setMailSsl(mailSsl);
        c->setMailServer(mailServer);
        c->setMailPort(mailPort);
        c->setMailUser(mailUser);
        c->setMailPassword(mailPassword);
        c->setMailRecipients(mailRecipients);
        c->setProxyEnabled(proxyEnabled);
        c->setProxyAutoDetect(proxyAutoDetect);
        c->setProxyName(proxyName);
        c->setProxyLogin(proxyLogin);
        c->setProxyPassword(proxyPassword);
        c->setProxyPort(proxyPort);
        c->setProxyType(proxyType);
        // This proxy is process-wide: Qt uses it for connections that have no proxy of their own,
        // so Cancel has to restore it as well as the stored fields.
        QNetworkProxy::setApplicationProxy(applicationProxy);
        c->setCurrentProxy(currentProxy);
        // Setting the level also reaches the running logger, so it is left alone when OK did not
        // change it.
        if (logLevel != c->getLogLevel())
            c->setLogLevel(logLevel);
        c->setLogAutoDelete(logAutoDelete);
        c->setLanguage(language);
    }
};

}  // namespace

// The order of the numbered steps matters. A value set before its connect does not run the slot,
// one set after it does, so moving a step can change what loading the form triggers.
DialogSettings::DialogSettings(QWidget* parent) : QDialog(parent), ui(new Ui_DialogSettings)
{
    AppConfiguration* config = AppConfiguration::getInstance();

    // 1. The form, with its own connections (log mode, buttons), and the
    // e-mail group's switch and test button.
    ui->setupUi(this);
    // The widget pointers are valid only after setupUi has created the widgets. MailSettingsPage
    // works on this selection of them instead of the whole form.
    MailSettingsWidgets mailWidgets;
    mailWidgets.toolBox = ui->toolBox;
    mailWidgets.checkBoxMailEnable = ui->checkBoxMailEnable;
    mailWidgets.checkBoxMailSsl = ui->checkBoxMailSsl;
    mailWidgets.lineEditMailServer = ui->lineEditMailServer;
    mailWidgets.lineEditMailPort = ui->lineEditMailPort;
    mailWidgets.lineEditMailUser = ui->lineEditMailUser;
    mailWidgets.lineEditMailPassword = ui->lineEditMailPassword;
    mailWidgets.lineEditMailRecipients = ui->lineEditMailRecipients;
    mailWidgets.pushButtonMailTest = ui->pushButtonMailTest;
    // Its boxes belong to the window that opened the dialog.
    mail = new MailSettingsPage(mailWidgets, parent ? parent : this, this);

    // 2. Folders and the program to launch.
    ui->lineEditCacheFolder->setText(native(config->getCacheFolder()));
    ui->lineEditDownloadFolder->setText(native(config->getDownloadFolder()));
    ui->lineEditDestinationFolder->setText(native(config->getDestinationFolder()));
    ui->lineEditProgramToLaunch->setText(config->getProgramToLaunch());
    ui->lineEditProgramToLaunchArgs->setText(config->getProgramToLaunchArgs());
    // No flag is stored for this box: saveValues keeps just the path and its arguments, and a path
    // that is not empty ticks the box next time. The slot is connected only in step 10, so the
    // field and button are enabled by hand.
    if (!config->getProgramToLaunch().isEmpty()) {
        ui->checkBoxEnableProgramToLaunch->setChecked(true);
        ui->lineEditProgramToLaunchArgs->setEnabled(true);
        ui->pushButtonSelectProgramToLaunch->setEnabled(true);
    }

    // 3. The temporary folder has a default the moment it is first shown:
    // the user's own base, not the shared temporary folder where others
    // could plant the folders previews and extractions are made in.
    if (config->getTempExtractPreview().isEmpty()) {
        // This default is stored and saved without waiting for OK, and Cancel does not take it
        // back: the snapshot is made later, in slotButtonAccept, and already contains it.
        config->setTempExtractPreview(config->getPrivateTemporaryBase());
        // The callback captures nothing and only logs, so it needs no context object and may run
        // after the dialog is gone.
        config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
            if (!saved) {
                QLOG_ERROR() << "Could not save the configuration:" << error;
            }
        });
    }
    // Read again after the block above, so the very first opening already shows the default.
    ui->lineEditTemporaryFolder->setText(native(config->getTempExtractPreview()));

    // 4. Watched folders.
    for (const QString& folder : config->getWatchedFolders())
        watchedFolders.append(native(folder));
    const QStringList& destinations = config->getWatchedFoldersDestinations();
    // value(i) gives an empty text past the end, where at(i) must not be used. Three folders with
    // two stored destinations thus get an empty third one, and both lists keep the same length.
    for (int i = 0; i < watchedFolders.size(); ++i)
        watchedFolderDestinations.append(native(destinations.value(i)));
    // With sorting on, Qt may move a row as soon as a cell in it is set, so a row number would no
    // longer lead to the same entry while the table is filled.
    ui->tableWidgetWatchedFolders->setSortingEnabled(false);
    refreshWatchedFoldersTable();
    ui->lineEditWatchedFolder->clear();
    ui->lineEditWatchedFolderDest->clear();

    // 5. Their slots are not connected yet, so the disabling is done here.
    const bool watchedEnabled = config->getWatchedFoldersEnabled();
    ui->checkBoxEnableWatchedFolder->setChecked(watchedEnabled);
    if (!watchedEnabled) {
        // The casts give the list one element type. Pointers to different widget classes in the
        // same braces would leave the loop's type impossible to deduce.
        for (QWidget* w : {static_cast<QWidget*>(ui->pushButtonWatchedFolder),
                           static_cast<QWidget*>(ui->pushButtonWatchedFolderDest),
                           static_cast<QWidget*>(ui->pushButtonRemoveWatchedFolder),
                           static_cast<QWidget*>(ui->pushButtonAddWatchedFolder),
                           static_cast<QWidget*>(ui->tableWidgetWatchedFolders),
                           static_cast<QWidget*>(ui->lineEditWatchedFolder),
                           static_cast<QWidget*>(ui->lineEditWatchedFolderDest)})
            w->setEnabled(false);
        setGrey(ui->lineEditWatchedFolder, true);
        setGrey(ui->lineEditWatchedFolderDest, true);
    }
    const bool destinationEnabled = config->getDestinationEnabled();
    ui->checkBoxEnableDestinationFolder->setChecked(destinationEnabled);
    // The box was set before its slot is connected, so here too the button, the field and its
    // colour are switched by hand.
    if (!destinationEnabled) {
        ui->PushButtonDestinationFolder->setEnabled(false);
        ui->lineEditDestinationFolder->setEnabled(false);
        setGrey(ui->lineEditDestinationFolder, true);
    }

    // 6. Removal patterns and the switches.
    ui->lineEditFilesExtToRemove->setText(config->getAutoDeleteFilesExtension());
    ui->checkBoxAutoStopServersWhenAppStarts->setChecked(config->getAutoServersStoppedWhenAppStarts());
    ui->checkBoxMinimizeApplication->setChecked(config->getMinimizeApplicationWhenCloseButtonClicked());
    ui->checkBoxAutoStartPar2UnrarUnsplitWhenDlComplete->setChecked(
            config->getStartPar2UnrarUnsplitWhenAllDownloadsFinished());
    ui->checkBoxAutoUnrar->setChecked(config->getAutoUnrar());
    ui->checkBoxAutoUnsplit->setChecked(config->getAutoUnsplit());
    ui->checkBoxAutoPar2->setChecked(config->getAutoPar2());
    ui->checkBoxEnablePasswordDetection->setChecked(config->getAutoRarPasswordDetect());
    ui->checkBoxEnableVideoPreview->setChecked(config->getAutoVideoPreview());
    ui->checkBoxAutoRemoveNzbSuccDl->setChecked(config->getRemoveNzbSuccessfullyDownloaded());
    ui->checkBoxAutoDownload->setChecked(config->getAutoDownloadNzb());
    ui->checkBoxSmartDownload->setChecked(config->getAutoSmartDownload());
    ui->checkBoxAutoSaveHistoNzb->setChecked(config->getAutoSaveHistoNzb());
    ui->checkBoxAutoCreateSubFolderInDest->setChecked(config->getAutoCreateSubFolderInDestination());
    ui->checkBoxAlwaysKeepPar2Files->setChecked(config->getAutoKeepPar2Files());
    ui->checkBoxAlwaysKeepRarFiles->setChecked(config->getAlwaysKeepUnrarFiles());
    ui->checkBoxGravelwickStartsAtSystemStartup->setChecked(config->getAutoRunAtSystemStartup());
    ui->checkBoxAutoMinimzeGravelwick->setChecked(config->getAutoMinimizeWhenLaunched());
    ui->checkBoxPromptBeforeExitingApplication->setChecked(config->getAutoPromptBeforeExiting());
    ui->checkBoxEnableNotifications->setChecked(config->getAutoNotificationsEnabled());
    ui->checkBoxSoundInternetConnectionLost->setChecked(config->getSoundTestInternetConnection());
    ui->checkBoxSoundDownloadFinish->setChecked(config->getSoundDownloadEnds());
    ui->checkBoxDecodeSegmentsInMemory->setChecked(config->getDecodeSegmentsInMemory());

    // 7. Attempts and mail. Ports are 1 to 65535, nothing else.
    ui->lineEditMaxNbRetriesDownloadSegment->setValidator(new PlainNumberValidator(0, 1000, this));
    ui->lineEditMaxNbRetriesDownloadSegment->setText(QString::number(config->getMaxRetriesDownloadSegment()));
    ui->lineEditMailPort->setValidator(new PlainNumberValidator(1, 65535, this));
    // A validator filters what is typed, not what setText puts in. A stored port outside the range
    // is therefore still shown, and checkValues has to test the port again when mail is on.
    ui->lineEditMailPort->setText(QString::number(config->getMailPort()));
    ui->checkBoxMailEnable->setChecked(config->getMailEnabled());
    // Set before its slot is connected, so the stored port stays.
    ui->checkBoxMailSsl->setChecked(config->getMailSsl());
    ui->lineEditMailServer->setText(config->getMailServer());
    ui->lineEditMailUser->setText(config->getMailUser());
    ui->lineEditMailPassword->setText(config->getMailPassword());
    ui->lineEditMailRecipients->setText(
            SettingsRules::recipientsText(config->getMailRecipients(), config->getMailUser()));

    // 8. Running at log-on is not offered.
    ui->checkBoxGravelwickStartsAtSystemStartup->setChecked(false);
    // Unticked after step 6 had loaded the stored value. saveValues still reads the box, and as
    // the user cannot tick it, OK passes false to setRunAtSystemStartup.
    ui->checkBoxGravelwickStartsAtSystemStartup->setEnabled(false);

    // 9. Speed limit and the connection numbers.
    connect(ui->radioButtonManualBandwidth, &QRadioButton::toggled, this,
            &DialogSettings::slotManualSpeedLimit);
    // slotManualSpeedLimit is already connected, so ticking the manual button runs it. The
    // automatic branch colours the field itself, because ticking the other button does not toggle
    // the manual one unless that was on before.
    if (config->getAutoDetectBandwidthLimit()) {
        ui->radioButtonAutoDetectBandwidth->setChecked(true);
        ui->lineEditMaximumSpeed->setStyleSheet(QLatin1String(DialogSettingsStyles::grey));
    } else {
        ui->radioButtonManualBandwidth->setChecked(true);
    }
    // Zero is what saveValues stores for automatic bandwidth. It is not shown as a number, since 0
    // would lie below the smallest manual limit, 50.
    if (config->getAutoSpeedLimit() != 0)
        ui->lineEditMaximumSpeed->setText(QString::number(config->getAutoSpeedLimit()));
    ui->lineEditSocketTimeout->setText(QString::number(config->getSocketTimeout()));
    ui->lineEditSocketTimeToWaitAfterDisconnection->setText(
            QString::number(config->getSocketTimeToReconnect()));
    ui->lineEditDiskSpaceMini->setText(QString::number(config->getAutoMiniDiskSpaceAvailable()));

    // 10. The switches' slots, then the proxy page, whose radio buttons now run them.
    connect(ui->radioButtonProxyEnabled, &QRadioButton::toggled, this, &DialogSettings::slotProxyEnabled);
    connect(ui->radioButtonProxyModeManual, &QRadioButton::toggled, this,
            &DialogSettings::slotProxyManualEnabled);
    connect(ui->pushButtonRefreshProxies, &QPushButton::clicked, this,
            &DialogSettings::slotButtonProxyRefresh);
    connect(ui->tableWidgetListProxies, &QTableWidget::currentItemChanged, this,
            &DialogSettings::slotProxyCurrentItemChanged);
    // stateChanged also fires when code sets a box. These connections therefore follow steps 2 and
    // 5, which set the boxes from the store; placed earlier, loading would run the slots.
    connect(ui->checkBoxEnableWatchedFolder, &QCheckBox::stateChanged, this,
            &DialogSettings::slotEnableWatchedFolderStateChanged);
    connect(ui->checkBoxEnableDestinationFolder, &QCheckBox::stateChanged, this,
            &DialogSettings::slotEnableDestinationFolderStateChanged);
    connect(ui->checkBoxEnableProgramToLaunch, &QCheckBox::stateChanged, this,
            &DialogSettings::slotEnableProgramToLaunchStateChanged);
    mail->connectSslRule();
    connect(ui->tableWidgetWatchedFolders, &QTableWidget::itemClicked, this,
            &DialogSettings::slotWatchedFolderItemClicked);
    ui->lineEditProxyPort->setValidator(new PlainNumberValidator(1, 65535, this));
    ui->labelInfoSearchProxies->hide();
    fillProxyPage();

    // 11.
    connect(ui->PushButtonImportServers, &QPushButton::clicked, this,
            &DialogSettings::slotButtonImportServers);
    connect(ui->PushButtonExportServers, &QPushButton::clicked, this,
            &DialogSettings::slotButtonExportServers);

    // 12. Logs and language.
    ui->comboBoxLogMode->setCurrentIndex(SettingsRules::indexForLogLevel(config->getLogLevel()));
    const int autoDelete = config->getLogAutoDelete();
    // Rows 0 to 2 are accepted. A stored value outside them, such as 7, selects row 0, and the
    // next OK then stores 0 if the row is left alone.
    ui->comboBoxDeleteLogs->setCurrentIndex(autoDelete >= 0 && autoDelete <= 2 ? autoDelete : 0);
    selectCurrentLanguage();

    // 13.
    ui->toolBox->setCurrentIndex(0);
}

DialogSettings::~DialogSettings()
{
    // This frees the object that holds the widget pointers. The widgets themselves are children of
    // the dialog, and Qt deletes them with it.
    delete ui;
}

void DialogSettings::selectCurrentLanguage()
{
    // saveValues turns the row back into a language with languageForIndex. The two rules must
    // agree on the order of the rows, or an OK without any change would switch the language.
    ui->comboBoxSelectLanguage->setCurrentIndex(
            SettingsRules::indexForLanguage(AppConfiguration::getInstance()->getLanguage()));
}

// ---------------------------------------------------------------- OK

bool DialogSettings::refuse(const QString& message, int page, QLineEdit* field, bool select)
{
    // The message comes first; once it is dismissed, the page is opened before the field gets the
    // focus, because a field on a hidden page cannot take it visibly.
    MessageBoxSeam::critical(parentWidget(), tr("Gravelwick+"), message);
    ui->toolBox->setCurrentIndex(page);
    field->setFocus(Qt::OtherFocusReason);
    if (select)
        field->selectAll();
    // The result is fixed, so that checkValues can show the message and leave in one return
    // statement.
    return false;
}

// Returns while the dialog is still open. It is the callback of the background write that calls
// accept(), so code needing the final outcome belongs there and not at the end of this method.
void DialogSettings::slotButtonAccept()
{
    if (!checkValues())
        return;

    AppConfiguration* config = AppConfiguration::getInstance();
    // Must run before saveValues, which overwrites the stored value compared here. The notice
    // appears only when the option goes from off to on.
    if (ui->checkBoxDecodeSegmentsInMemory->isChecked() && !config->getDecodeSegmentsInMemory())
        MessageBoxSeam::information(
                parentWidget(), tr("Gravelwick+"),
                tr("Decoding segments \"on the fly\" will only be applied on new downloads"));

    // Cancel after this OK (its file not written, or still on its way)
    // must leave the settings as the dialog found them.
    if (!undoSave) {
        // Taken once and kept through failed attempts, because after the first OK the store no
        // longer holds the old values. With a stored timeout of 10, an OK with 20 that fails and
        // another with 25, Cancel still brings back 10.
        const auto before = std::make_shared<StoredValues>(config);
        // The lambda shares ownership of the snapshot, so it lives as long as undoSave holds the
        // function and goes when undoSave is reset.
        undoSave = [before]() { before->putBack(AppConfiguration::getInstance()); };
    }
    saveValues();

    // Written on the store's writer thread: the sync of a disk busy with a
    // download's data must not freeze the window. A file that could not be
    // written must not look saved: the dialog stays open and says so (the
    // store holds the new values meanwhile).
    const quint32 round = ++saveRound;
    // The whole button box is disabled, which stops a second OK during the write. Escape and
    // closing the window still lead to reject(), so that method must cope with a write that has
    // not reported yet.
    ui->buttonBox->setEnabled(false);
    savePending = true;
    config->saveConfigurationInBackground(this, [this, round](bool saved, const QString& error) {
        // reject() raises saveRound. If this write began as round 4 and the dialog was cancelled
        // meanwhile, the counter stands at 5 and the report is dropped before it can touch the
        // state or close the dialog.
        if (round != saveRound)
            return;
        savePending = false;
        ui->buttonBox->setEnabled(true);
        if (!saved) {
            // undoSave stays set here: the user can correct the cause and press OK again, or
            // cancel and get the old settings back.
            tellConfigurationNotWritten(parentWidget(), error);
            return;
        }
        // The new values are now in the file, so the snapshot goes before the dialog closes.
        // Otherwise a later Cancel on the same object would undo settings that were saved.
        undoSave = nullptr;
        accept();
    });
}

void DialogSettings::reject()
{
    // Raised before anything else, so that a write already started counts as outdated whatever
    // follows.
    ++saveRound;
    // Done here because the callback of an outdated round returns before it reaches its own
    // setEnabled, and the buttons would stay off if the dialog were shown again.
    ui->buttonBox->setEnabled(true);
    // Empty when no OK got past its checks or the last one was saved; the store then has nothing
    // to take back.
    if (undoSave) {
        undoSave();
        undoSave = nullptr;
        // A write still on its way carries the values just put back: the
        // file ends as the store is now.
        if (savePending) {
            // Runs only if the earlier write has not reported. After a reported failure
            // savePending is false, and the old values go back into the store without another
            // write.
            AppConfiguration::getInstance()->saveConfigurationInBackground(
                    nullptr, [](bool saved, const QString& error) {
                        if (!saved) {
                            QLOG_ERROR() << "Could not save the configuration:" << error;
                        }
                    });
        }
    }
    savePending = false;
    QDialog::reject();
}

// Stops at the first refusal, so one OK shows at most one message from here. The method also
// changes the form: it trims and completes fields in passing, and saveValues reads those fields
// afterwards, so it has to run first.
bool DialogSettings::checkValues()
{
    // 1. Folders in different paths, compared as texts.
    const QString cache = ui->lineEditCacheFolder->text();
    const QString download = ui->lineEditDownloadFolder->text();
    const QString destination = ui->lineEditDestinationFolder->text();
    // All three pairs are compared. Two fields left empty are equal texts as well, and so count as
    // a clash.
    bool clash = download == cache || destination == cache || destination == download;
    // The list is tested even with watching switched off, since saveValues stores it either way.
    // The same folder listed twice is no clash here; saveValues keeps the first one.
    for (const QString& folder : qAsConst(watchedFolders))
        clash = clash || folder == cache || folder == download || folder == destination;
    if (clash)
        return refuse(
                tr("Cache, Download, Destination and Watched folders must be defined in different paths."),
                kPageGeneral, ui->lineEditCacheFolder);

    // 2. Watched folders and their destinations exist.
    if (ui->checkBoxEnableWatchedFolder->isChecked()) {
        for (int i = 0; i < watchedFolders.size(); ++i) {
            if (!QDir(watchedFolders.at(i)).exists())
                return refuse(tr("Watched folder %1 does not exist. Please check its path.")
                                      .arg(watchedFolders.at(i)),
                              kPageGeneral, ui->lineEditWatchedFolder);
            const QString dest = watchedFolderDestinations.value(i);
            if (!QDir(dest).exists())
                return refuse(
                        tr("Watched folder Destination %1 does not exist. Please check its path.").arg(dest),
                        kPageGeneral, ui->lineEditWatchedFolderDest);
        }
    }

    // 3. Mail.
    if (ui->checkBoxMailEnable->isChecked()) {
        // Trimmed in the field itself, because saveValues reads the field again. With mail
        // switched off this is skipped, and the text is stored as typed.
        ui->lineEditMailServer->setText(ui->lineEditMailServer->text().trimmed());
        ui->lineEditMailUser->setText(ui->lineEditMailUser->text().trimmed());
        const QString server = ui->lineEditMailServer->text();
        const QString user = ui->lineEditMailUser->text();
        if (server.contains(QLatin1Char(' ')))
            return refuse(tr("Your Mail Server contains spaces which are not allowed."), kPageGeneral,
                          ui->lineEditMailServer);
        if (server.isEmpty())
            return refuse(tr("Your Mail Server must not be empty."), kPageGeneral, ui->lineEditMailServer);
        if (user.contains(QLatin1Char(' ')))
            return refuse(tr("Your Mail Account contains spaces which are not allowed."), kPageGeneral,
                          ui->lineEditMailUser);
        // toInt gives 0 for an empty or unreadable text, so the range test refuses it without a
        // separate check.
        const int port = ui->lineEditMailPort->text().toInt();
        if (port < 1 || port > 65535)
            return refuse(tr("Your Mail Port is not valid."), kPageGeneral, ui->lineEditMailPort);
        // True when just one of the two is blank: an account without a password gives false !=
        // true and is refused, while both blank or both filled pass. The password is not trimmed,
        // so spaces count as filled.
        if (user.isEmpty() != ui->lineEditMailPassword->text().isEmpty())
            return refuse(tr("You must specify your credentials if your Mail Server requires authentication. "
                             "Otherwise please let both user account and password blank."),
                          kPageGeneral, ui->lineEditMailUser);
        // Without recipients the mail goes to the account itself. If the account is blank too,
        // which the test above allows, the field stays empty.
        if (ui->lineEditMailRecipients->text().trimmed().isEmpty())
            ui->lineEditMailRecipients->setText(user);
    }

    // Cleaned in the field, so the user sees the very text that saveValues will store, even when a
    // later check refuses the form.
    ui->lineEditFilesExtToRemove->setText(
            SettingsRules::cleanRemovalPattern(ui->lineEditFilesExtToRemove->text()));

    // 4 to 7. The numbers of the download page.
    if (ui->radioButtonManualBandwidth->isChecked()) {
        ui->lineEditMaximumSpeed->setText(ui->lineEditMaximumSpeed->text().trimmed());
        const int speed = ui->lineEditMaximumSpeed->text().toInt();
        // Both bounds are allowed: 50 passes and 49 does not. In automatic mode the field is not
        // tested, because saveValues stores 0 in place of its text.
        if (speed < 50 || speed > 99999)
            return refuse(
                    tr("The maximum speed limit is invald. It must be between 50 KiB/s and 99999 KiB/s"),
                    kPageDownload, ui->lineEditMaximumSpeed);
    }
    ui->lineEditSocketTimeout->setText(ui->lineEditSocketTimeout->text().trimmed());
    const int timeout = ui->lineEditSocketTimeout->text().toInt();
    // An empty or unreadable entry turns into 0, below the lower bound, and is refused like any
    // number out of range. The reconnect time below works the same way.
    if (timeout < 2 || timeout > 30)
        return refuse(tr("The socket timeout must be between 2 and 30 seconds"), kPageDownload,
                      ui->lineEditSocketTimeout);
    QLineEdit* reconnectField = ui->lineEditSocketTimeToWaitAfterDisconnection;
    reconnectField->setText(reconnectField->text().trimmed());
    const int reconnect = reconnectField->text().toInt();
    if (reconnect < 1 || reconnect > 30)
        return refuse(tr("The socket time to wait after being disconnected must be between 1 and 30 seconds"),
                      kPageDownload, reconnectField);
    const QString diskText = ui->lineEditDiskSpaceMini->text();
    // There is a lower bound only. Text that toUInt cannot read becomes 0 and so falls under 150.
    if (diskText.trimmed().isEmpty() || diskText.toUInt() < 150)
        return refuse(tr("You must enter a valid available disk space (Min. 150 Mib)"), kPageDownload,
                      ui->lineEditDiskSpaceMini);

    // 8. Proxy.
    return checkProxy();
}

// Moves the form into the store in memory and leaves the file to the caller. It expects
// checkValues to have passed, since most numbers are converted here without another test, and the
// snapshot to exist, since the old values are overwritten.
void DialogSettings::saveValues()
{
    AppConfiguration* config = AppConfiguration::getInstance();

    // 1 to 4. Folders, watched folders (each folder once, with its first
    // destination), program to launch.
    config->setCacheFolder(ui->lineEditCacheFolder->text());
    config->setDownloadFolder(ui->lineEditDownloadFolder->text());
    config->setDestinationFolder(ui->lineEditDestinationFolder->text());
    config->setDestinationEnabled(ui->checkBoxEnableDestinationFolder->isChecked());
    QStringList& storedFolders = config->getWatchedFolders();
    QStringList& storedDestinations = config->getWatchedFoldersDestinations();
    // Both lists are emptied and rebuilt side by side from the dialog's own copies. They are
    // references into the store, so each append takes effect there at once and no setter follows.
    storedFolders.clear();
    storedDestinations.clear();
    for (int i = 0; i < watchedFolders.size(); ++i) {
        // The jump skips both appends, which keeps the indexes matched. Folders A, B, A with
        // destinations X, Y, Z are stored as A, B with X, Y.
        if (storedFolders.contains(watchedFolders.at(i)))
            continue;
        storedFolders.append(watchedFolders.at(i));
        storedDestinations.append(watchedFolderDestinations.value(i));
    }
    config->setWatchedFoldersEnabled(ui->checkBoxEnableWatchedFolder->isChecked());
    config->setProgramToLaunch(ui->lineEditProgramToLaunch->text());
    config->setProgramToLaunchArgs(ui->lineEditProgramToLaunchArgs->text());
    config->setTempExtractPreview(ui->lineEditTemporaryFolder->text());

    // 5. Switches.
    config->setMinimizeApplicationWhenCloseButtonClicked(ui->checkBoxMinimizeApplication->isChecked());
    config->setStartPar2UnrarUnsplitWhenAllDownloadsFinished(
            ui->checkBoxAutoStartPar2UnrarUnsplitWhenDlComplete->isChecked());
    config->setAutoUnrar(ui->checkBoxAutoUnrar->isChecked());
    config->setAutoUnsplit(ui->checkBoxAutoUnsplit->isChecked());
    config->setAutoPar2(ui->checkBoxAutoPar2->isChecked());
    config->setAutoRarPasswordDetect(ui->checkBoxEnablePasswordDetection->isChecked());
    config->setAutoVideoPreview(ui->checkBoxEnableVideoPreview->isChecked());
    config->setRemoveNzbSuccessfullyDownloaded(ui->checkBoxAutoRemoveNzbSuccDl->isChecked());
    config->setAutoDownloadNzb(ui->checkBoxAutoDownload->isChecked());
    config->setAutoSmartDownload(ui->checkBoxSmartDownload->isChecked());
    config->setAutoSaveHistoNzb(ui->checkBoxAutoSaveHistoNzb->isChecked());
    config->setRunAtSystemStartup(ui->checkBoxGravelwickStartsAtSystemStartup->isChecked());
    config->setAutoMinimizeWhenLaunched(ui->checkBoxAutoMinimzeGravelwick->isChecked());
    config->setAutoPromptBeforeExiting(ui->checkBoxPromptBeforeExitingApplication->isChecked());
    config->setAutoNotificationsEnabled(ui->checkBoxEnableNotifications->isChecked());
    config->setSoundTestInternetConnection(ui->checkBoxSoundInternetConnectionLost->isChecked());
    config->setSoundDownloadEnds(ui->checkBoxSoundDownloadFinish->isChecked());
    config->setAutoCreateSubFolderInDestination(ui->checkBoxAutoCreateSubFolderInDest->isChecked());
    config->setAutoKeepPar2Files(ui->checkBoxAlwaysKeepPar2Files->isChecked());
    config->setAlwaysKeepUnrarFiles(ui->checkBoxAlwaysKeepRarFiles->isChecked());

    // 6, 7. Patterns and numbers, as checked.
    config->setAutoDeleteFilesExtension(ui->lineEditFilesExtToRemove->text());
    const bool autoBandwidth = ui->radioButtonAutoDetectBandwidth->isChecked();
    config->setAutoDetectBandwidthLimit(autoBandwidth);
    // Automatic mode stores 0 and so wipes an earlier manual limit. In manual mode the cast gets a
    // number from 50 to 99999, as checkValues made sure.
    config->setAutoSpeedLimit(ui->radioButtonManualBandwidth->isChecked()
                                      ? quint32(ui->lineEditMaximumSpeed->text().toInt())
                                      : 0);
    // The checks on this field and the next, 2 to 30 and 1 to 30, rule out negative numbers, so
    // the casts to quint32 keep the value.
    config->setSocketTimeout(quint32(ui->lineEditSocketTimeout->text().toInt()));
    config->setSocketTimeToReconnect(quint32(ui->lineEditSocketTimeToWaitAfterDisconnection->text().toInt()));
    config->setAutoMiniDiskSpaceAvailable(ui->lineEditDiskSpaceMini->text().toUInt());
    // checkValues does not look at this field; its validator limits typing to 0 to 1000, and an
    // empty field is stored as 0.
    config->setMaxRetriesDownloadSegment(ui->lineEditMaxNbRetriesDownloadSegment->text().toUInt());

    // 8.
    config->setAutoServersStoppedWhenAppStarts(ui->checkBoxAutoStopServersWhenAppStarts->isChecked());
    config->setDecodeSegmentsInMemory(ui->checkBoxDecodeSegmentsInMemory->isChecked());

    // 9. Mail, stored whether it is on or not.
    config->setMailEnabled(ui->checkBoxMailEnable->isChecked());
    config->setMailSsl(ui->checkBoxMailSsl->isChecked());
    config->setMailServer(ui->lineEditMailServer->text());
    // With mail off the port was not checked. An empty field gives 0, and qMax stops a negative
    // number from wrapping in the cast, where -1 would become 4294967295.
    config->setMailPort(quint32(qMax(0, ui->lineEditMailPort->text().toInt())));
    config->setMailUser(ui->lineEditMailUser->text());
    config->setMailPassword(ui->lineEditMailPassword->text());
    // The account is passed along here as it was to recipientsText when the field was filled, so a
    // change to one of these rules needs a look at the other.
    config->setMailRecipients(
            SettingsRules::cleanRecipients(ui->lineEditMailRecipients->text(), ui->lineEditMailUser->text()));

    // 10.
    saveProxy();

    // 11. The level applies to the running logger at once.
    config->setLogLevel(SettingsRules::logLevelForIndex(ui->comboBoxLogMode->currentIndex()));
    // currentIndex() is -1 when no row is selected; qMax turns that into row 0, the same fallback
    // the constructor uses.
    config->setLogAutoDelete(qMax(0, ui->comboBoxDeleteLogs->currentIndex()));

    // 12.
    const QString language = SettingsRules::languageForIndex(ui->comboBoxSelectLanguage->currentIndex());
    // Must come before setLanguage, or the two would always be equal. If the write then fails and
    // the user presses OK again, the store already holds the new language and the notice is not
    // repeated.
    if (language != config->getLanguage())
        MessageBoxSeam::information(
                parentWidget(), tr("Gravelwick+"),
                tr("You will have to restart the application in order to apply the new selected language."));
    config->setLanguage(language);
}
