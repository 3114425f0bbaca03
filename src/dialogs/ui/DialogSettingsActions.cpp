// The settings dialog's page buttons and switches: they change the dialog's
// fields and its two watched-folder lists only; OK stores them.
#include <QDir>

#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "dialogs/ui/DialogSettingsStyles.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Slots for choosing paths, editing the watched folders and switching groups of widgets on and
// off. The two lists, watchedFolders and watchedFolderDestinations, are the model: entry i of one
// belongs to entry i of the other, so both change together. The table is a view rebuilt from them
// in reverse order after each change, which is why a row number never serves as a list index.
// Switches compare the incoming state with a full check, so a partial check counts as off.
const int kStateChecked = Qt::Checked;

}  // namespace

// ---- folder choosers

void DialogSettings::chooseFolder(QLineEdit* field, const QString& title)
{
    const QString path = MessageBoxSeam::getExistingDirectory(this, title, field->text());
    // A blank result leaves the field as it was; trimming serves this test only, and a chosen path
    // is written unchanged.
    if (!path.trimmed().isEmpty())
        field->setText(path);
}

void DialogSettings::slotButtonSelectCacheFolder()
{
    chooseFolder(ui->lineEditCacheFolder, tr("Choose cache directory"));
}

void DialogSettings::slotButtonSelectDownloadFolder()
{
    chooseFolder(ui->lineEditDownloadFolder, tr("Choose download directory"));
}

void DialogSettings::slotButtonSelectDestinationFolder()
{
    chooseFolder(ui->lineEditDestinationFolder, tr("Choose destination directory"));
}

void DialogSettings::slotButtonSelectTemporaryFolder()
{
    // Paths here have no short form to convert to: the chosen one is kept.
    chooseFolder(ui->lineEditTemporaryFolder, tr("Choose Temporary directory (Unrar and Video Preview)"));
}

void DialogSettings::slotButtonSelectWatchedFolder()
{
    chooseFolder(ui->lineEditWatchedFolder, tr("Choose Watched folder"));
}

void DialogSettings::slotButtonSelectWatchedFolderDest()
{
    chooseFolder(ui->lineEditWatchedFolderDest, tr("Choose Watched folder Destination"));
}

// ---- program to launch

void DialogSettings::slotButtonSelectProgramToLaunch()
{
    const QString path = MessageBoxSeam::getOpenFileName(this, tr("Choose Program to launch"),
                                                         ui->lineEditProgramToLaunch->text(),
                                                         QStringLiteral("All files (*.*)"));
    if (!path.trimmed().isEmpty())
        ui->lineEditProgramToLaunch->setText(path);
}

void DialogSettings::slotEnableProgramToLaunchStateChanged(int state)
{
    // Unticking empties both the program and its arguments at once, so ticking again starts from
    // blank fields.
    const bool on = state == kStateChecked;
    if (!on) {
        ui->lineEditProgramToLaunch->clear();
        ui->lineEditProgramToLaunchArgs->clear();
    }
    // The program itself is chosen with the button only.
    ui->lineEditProgramToLaunchArgs->setEnabled(on);
    ui->pushButtonSelectProgramToLaunch->setEnabled(on);
}

// ---- watched folders

void DialogSettings::refreshWatchedFoldersTable()
{
    QTableWidget* table = ui->tableWidgetWatchedFolders;
    // Rows go from the last to the first, so a removal never shifts a row still to be visited.
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    table->clearContents();
    // The stored destination folder, not the text now standing in the dialog's own destination
    // field.
    const QString defaultDestination = AppConfiguration::getInstance()->getDestinationFolder();
    for (int i = 0; i < watchedFolders.size(); ++i) {
        // Inserting each entry at row 0 pushes earlier ones down: the list A, B, C ends as rows C,
        // B, A, so row 0 shows index 2.
        table->insertRow(0);
        table->setItem(0, 0, new QTableWidgetItem(watchedFolders.at(i)));
        // value() gives an empty string past the end, so a destination list shorter than the
        // folder list is still displayed. The default then appears in the table only; the list
        // itself is not filled in.
        const QString dest = watchedFolderDestinations.value(i);
        table->setItem(0, 1, new QTableWidgetItem(dest.isEmpty() ? defaultDestination : dest));
    }
}

void DialogSettings::slotWatchedFolderItemClicked()
{
    QTableWidget* table = ui->tableWidgetWatchedFolders;
    const QModelIndexList rows = table->selectionModel()->selectedRows(0);
    // Without a selected row there is nothing to remove or copy, and the edit fields keep their
    // text.
    if (table->selectedItems().isEmpty() || rows.isEmpty()) {
        ui->pushButtonRemoveWatchedFolder->setEnabled(false);
        return;
    }
    const int row = rows.first().row();
    ui->pushButtonRemoveWatchedFolder->setEnabled(true);
    const QTableWidgetItem* folder = table->item(row, 0);
    const QTableWidgetItem* dest = table->item(row, 1);
    // Copies the row into the edit fields as a starting point. Adding it back unchanged is refused
    // as a duplicate, so changing a destination takes a removal followed by an add.
    ui->lineEditWatchedFolder->setText(folder ? folder->text() : QString());
    ui->lineEditWatchedFolderDest->setText(dest ? dest->text() : QString());
}

void DialogSettings::slotButtonAddWatchedFolder()
{
    const QString folder = ui->lineEditWatchedFolder->text().trimmed();
    if (folder.isEmpty())
        return;
    // Folders are unique by exact, case-sensitive text, since slotButtonRemoveWatchedFolder finds
    // an entry by its text and takes the first match.
    if (watchedFolders.contains(folder)) {
        MessageBoxSeam::critical(parentWidget(), tr("Gravelwick+"),
                                 tr("This path is already added in the Watched Folders list."));
        return;
    }
    QString dest = ui->lineEditWatchedFolderDest->text().trimmed();
    // The default is written into the list here, so this entry keeps it even if the default
    // destination is changed later; an entry stored empty shows whatever default is current at
    // each refresh.
    if (dest.isEmpty())
        dest = AppConfiguration::getInstance()->getDestinationFolder();
    watchedFolders.append(folder);
    watchedFolderDestinations.append(dest);
    refreshWatchedFoldersTable();
    // The rebuild has dropped the selection, so Remove waits until a row is clicked again.
    ui->pushButtonRemoveWatchedFolder->setEnabled(false);
}

void DialogSettings::slotButtonRemoveWatchedFolder()
{
    QTableWidget* table = ui->tableWidgetWatchedFolders;
    const QModelIndexList rows = table->selectionModel()->selectedRows(0);
    if (table->selectedItems().isEmpty() || rows.isEmpty())
        return;
    const QTableWidgetItem* item = table->item(rows.first().row(), 0);
    // Goes from row to text to index because the table is reversed: with A, B, C listed, row 0
    // holds C and gives index 2. An item without a match gives -1 and leaves both lists alone.
    const int index = item ? watchedFolders.indexOf(item->text()) : -1;
    if (index >= 0) {
        // The same index leaves both lists; dropping it from one alone would pair the later
        // folders with the wrong destinations.
        watchedFolders.removeAt(index);
        watchedFolderDestinations.removeAt(index);
    }
    refreshWatchedFoldersTable();
    ui->pushButtonRemoveWatchedFolder->setEnabled(false);
}

// ---- enabling switches

void DialogSettings::slotEnableWatchedFolderStateChanged(int state)
{
    // Switching off only locks the controls; the entries stay in the lists and come back into use
    // when it is switched on.
    const bool on = state == kStateChecked;
    ui->pushButtonWatchedFolder->setEnabled(on);
    ui->pushButtonWatchedFolderDest->setEnabled(on);
    ui->lineEditWatchedFolder->setEnabled(on);
    ui->lineEditWatchedFolderDest->setEnabled(on);
    ui->pushButtonAddWatchedFolder->setEnabled(on);
    ui->tableWidgetWatchedFolders->setEnabled(on);
    // The style sheets fix the background colour, so setEnabled() alone would not turn the field
    // grey; style and state must change together.
    const QLatin1String style(on ? DialogSettingsStyles::light : DialogSettingsStyles::grey);
    ui->lineEditWatchedFolder->setStyleSheet(style);
    ui->lineEditWatchedFolderDest->setStyleSheet(style);
}

void DialogSettings::slotEnableDestinationFolderStateChanged(int state)
{
    const bool on = state == kStateChecked;
    ui->PushButtonDestinationFolder->setEnabled(on);
    ui->lineEditDestinationFolder->setEnabled(on);
    ui->lineEditDestinationFolder->setStyleSheet(
            QLatin1String(on ? DialogSettingsStyles::light : DialogSettingsStyles::grey));
}

void DialogSettings::slotManualSpeedLimit(bool manual)
{
    // Only look and access change; a typed speed stays in the field while the manual limit is off.
    ui->lineEditMaximumSpeed->setStyleSheet(
            QLatin1String(manual ? DialogSettingsStyles::oneLineWhite : DialogSettingsStyles::grey));
    ui->lineEditMaximumSpeed->setEnabled(manual);
}

void DialogSettings::slotComboBoxLogsMode(int index)
{
    switch (index) {
    case 1:
        ui->labelInfoLog->setText(tr("Logs are enabled with INFOS, WARNINGS and ERRORS"));
        break;
    case 2:
        ui->labelInfoLog->setText(tr("Logs are enabled with WARNINGS and ERRORS"));
        break;
    case 3:
        ui->labelInfoLog->setText(tr("Logs are enabled with ERRORS"));
        break;
    // Index 0 lands here, and so does -1, which a combo box reports when it has no current entry.
    default:
        ui->labelInfoLog->setText(tr("Logs are disabled"));
        break;
    }
    // Deleting old logs is offered only while a logging level is chosen, matching the cases above.
    ui->labelLogDelete->setEnabled(index > 0);
    ui->comboBoxDeleteLogs->setEnabled(index > 0);
}

void DialogSettings::slotRestoreDefaultFolders()
{
    // The data folder the program uses: beside it when that place can be
    // written, else the user's own; a folder beside a program installed
    // system-wide could not be made.
    const QString base = AppConfiguration::getInstance()->getDataFolder() + QDir::separator();
    // With a data folder of /home/me/data this gives /home/me/data/Cache. Only the text changes,
    // so leaving the dialog without OK keeps the stored folders.
    ui->lineEditCacheFolder->setText(QDir::toNativeSeparators(base + QStringLiteral("Cache")));
    ui->lineEditDownloadFolder->setText(QDir::toNativeSeparators(base + QStringLiteral("Download")));
    ui->lineEditDestinationFolder->setText(QDir::toNativeSeparators(base + QStringLiteral("Destination")));
    // The temporary folder has its own base from the configuration and is not placed under the
    // data folder.
    ui->lineEditTemporaryFolder->setText(
            QDir::toNativeSeparators(AppConfiguration::getInstance()->getPrivateTemporaryBase()));
}

void DialogSettings::slotButtonConfigureDestinations()
{
    // That dialog saves its own changes; nothing here is refreshed.
    DialogDestinationFolders destinations(this);
    // On macOS the dialog slides out of its parent as a sheet. The flags are set before exec(),
    // which shows the dialog and returns once it is closed, so a local object is enough.
    destinations.setWindowFlags(Qt::Sheet);
    destinations.exec();
}

// ---- buttons whose work belongs to other panels (the window connects them)

void DialogSettings::slotButtonImportServers()
{
    emit signalImportServers();
}

void DialogSettings::slotButtonExportServers()
{
    emit signalExportServers();
}

void DialogSettings::slotButtonOpenNzbWithGravlin()
{
    emit signalOpenNzbWithGravelwick();
}
