#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>

class MailSettingsPage;
class QLineEdit;
class QTableWidgetItem;
class Ui_DialogSettings;

// The options dialog: every user setting on seven tool-box pages. The
// constructor fills the pages from the configuration store; OK checks the
// values in a fixed order, stores them, applies the log level, the proxy and
// the language, and writes the configuration file.
//
// The e-mail group's switches and its test mail are MailSettingsPage's. The
// servers import and export and the .nzb association are other panels' work:
// their buttons emit the signals below, which the window connects.
class DialogSettings : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSettings(QWidget* parent = nullptr);
    ~DialogSettings() override;

    Ui_DialogSettings* ui;

    // The language combo box from the stored language code.
    void selectCurrentLanguage();
    // The watched-folder table from the two lists; the last entry on top.
    void refreshWatchedFoldersTable();

    // The e-mail group's rules and test mail.
    MailSettingsPage* mailPage() const { return mail; }

    QStringList getWatchedFolders() const { return watchedFolders; }
    QStringList getWatchedFolderDestinations() const { return watchedFolderDestinations; }

signals:
    void signalImportServers();
    void signalExportServers();
    void signalOpenNzbWithGravelwick();

public slots:
    // Saves, then closes once the file has landed (open, with the error
    // shown, when it could not be written).
    void slotButtonAccept();
    // A save still on its way no longer closes the dialog; what an OK put
    // into the store is put back, as it was when the dialog opened.
    void reject() override;

    // Folders, watched folders, program to launch, default folders.
    void slotButtonSelectCacheFolder();
    void slotButtonSelectDownloadFolder();
    void slotButtonSelectDestinationFolder();
    void slotButtonSelectTemporaryFolder();
    void slotButtonSelectWatchedFolder();
    void slotButtonSelectWatchedFolderDest();
    void slotButtonAddWatchedFolder();
    void slotButtonRemoveWatchedFolder();
    void slotWatchedFolderItemClicked();
    void slotEnableWatchedFolderStateChanged(int state);
    void slotEnableDestinationFolderStateChanged(int state);
    void slotButtonSelectProgramToLaunch();
    void slotEnableProgramToLaunchStateChanged(int state);
    void slotManualSpeedLimit(bool manual);
    void slotComboBoxLogsMode(int index);
    void slotRestoreDefaultFolders();
    void slotButtonConfigureDestinations();

    // Proxy page (DialogSettingsProxy.cpp).
    void slotProxyEnabled(bool enabled);
    void slotProxyManualEnabled(bool manual);
    void slotButtonProxyRefresh();
    void slotProxyCurrentItemChanged(QTableWidgetItem* current, QTableWidgetItem* previous);

    // Page buttons handed on to their panels.
    void slotButtonImportServers();
    void slotButtonExportServers();
    void slotButtonOpenNzbWithGravlin();

private:
    void chooseFolder(QLineEdit* field, const QString& title);
    // Shows the refusal, brings its page and field forward; always false.
    bool refuse(const QString& message, int page, QLineEdit* field, bool select = true);
    bool checkValues();
    void saveValues();

    // DialogSettingsProxy.cpp
    void fillProxyPage();
    // The system proxy lookup into the table and the store; false when it
    // found no proxy.
    bool lookUpProxies(bool fromRefreshButton);
    void rebuildProxyTable();
    bool checkProxy();
    void saveProxy();

    MailSettingsPage* mail = nullptr;
    // Each OK's save has its round; a later OK or a close makes it stale.
    quint32 saveRound = 0;
    bool savePending = false;
    // Set by the first OK: puts back what the store held before it.
    std::function<void()> undoSave;
    QStringList watchedFolders;
    QStringList watchedFolderDestinations;
};
