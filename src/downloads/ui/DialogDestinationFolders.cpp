/*
 * Shows the configured destinations as rows of label and path and lets the user add, change and
 * delete them. The table is the working copy: the slots change only its rows, and OK gathers them
 * into a new hash that replaces the stored one. Whenever code fills or changes rows it first turns
 * sorting off and then calls sortByLabel, which turns it on again.
 */
#include "downloads/ui/DialogDestinationFolders.h"

#include <QHash>

#include "app/AppConfiguration.h"
#include "app/DestinationConfiguration.h"
#include "downloads/ui/DialogDestinationFoldersAddModify.h"
#include "ui_DialogDestinationFolders.h"
#include "uicommon/ConfigurationNotWritten.h"
#include "uicommon/MessageBoxSeam.h"

DialogDestinationFolders::DialogDestinationFolders(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogDestinationFolders)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &DialogDestinationFolders::slotButtonOk);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->pushButtonAddDestination, &QPushButton::clicked, this,
            &DialogDestinationFolders::slotAddDestination);
    connect(ui->pushButtonDeleteDestination, &QPushButton::clicked, this,
            &DialogDestinationFolders::slotDeleteDestination);
    connect(ui->pushButtonModifyDestination, &QPushButton::clicked, this,
            &DialogDestinationFolders::slotModifyDestination);

    // A QHash has no useful order, so the rows go in as they come and are sorted at the end.
    const QHash<QString, QString>& destinations =
            AppConfiguration::getInstance()->getDestinationConfiguration()->getDestinations();
    QTableWidget* table = ui->tableWidgetDestinations;
    // With sorting on, setting the label could move the row, and the path would then land in
    // another one.
    table->setSortingEnabled(false);
    int row = 0;
    for (auto it = destinations.constBegin(); it != destinations.constEnd(); ++it, ++row) {
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(it.key()));
        table->setItem(row, 1, new QTableWidgetItem(it.value()));
    }
    sortByLabel();
}

// The form object holds only pointers; the widgets themselves are children of the dialog and go
// with it.
DialogDestinationFolders::~DialogDestinationFolders()
{
    delete ui;
}

// Ends each change of the table, also after a cancelled entry dialog, or sorting would stay off.
// It also replaces an order the user chose by clicking a header.
void DialogDestinationFolders::sortByLabel()
{
    ui->tableWidgetDestinations->setSortingEnabled(true);
    ui->tableWidgetDestinations->sortByColumn(0, Qt::AscendingOrder);
}

void DialogDestinationFolders::slotAddDestination()
{
    DialogDestinationFoldersAddModify entry(this);
    entry.setWindowFlags(Qt::Sheet);
    QTableWidget* table = ui->tableWidgetDestinations;
    // Sorting stays off while the row is filled, or it would move half-way.
    table->setSortingEnabled(false);
    if (entry.exec() == QDialog::Accepted) {
        const int row = table->rowCount();
        table->insertRow(row);
        // Both cells are always filled, because modify and OK read the items of a row without a
        // null check.
        table->setItem(row, 0, new QTableWidgetItem(entry.getLabel()));
        table->setItem(row, 1, new QTableWidgetItem(entry.getPath()));
    }
    table->resizeColumnToContents(0);
    sortByLabel();
}

void DialogDestinationFolders::slotModifyDestination()
{
    QTableWidget* table = ui->tableWidgetDestinations;
    if (table->rowCount() == 0)
        return;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty()) {
        MessageBoxSeam::critical(this, tr("Error"), tr("Please select a Destination item to modify."));
        return;
    }
    // Only the row of the first selected item is changed, even when several are selected.
    const int row = selected.first()->row();
    DialogDestinationFoldersAddModify entry(this);
    entry.setWindowFlags(Qt::Sheet);
    entry.setValues(table->item(row, 0)->text(), table->item(row, 1)->text());
    // Turned off before the new label is set: a row renamed from A to Z could move down at once,
    // and the path would go to the row that took its place.
    table->setSortingEnabled(false);
    if (entry.exec() == QDialog::Accepted) {
        table->item(row, 0)->setText(entry.getLabel());
        table->item(row, 1)->setText(entry.getPath());
    }
    sortByLabel();
}

void DialogDestinationFolders::slotDeleteDestination()
{
    QTableWidget* table = ui->tableWidgetDestinations;
    if (table->rowCount() == 0)
        return;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty()) {
        MessageBoxSeam::critical(this, tr("Error"), tr("Please select a Destination item to delete."));
        return;
    }
    table->setSortingEnabled(false);
    // Removing the row deletes its items, so the pointers in selected must not be used after this.
    table->removeRow(selected.first()->row());
    sortByLabel();
}

void DialogDestinationFolders::slotButtonOk()
{
    // Rows from the top: a label given twice keeps the lower row's path.
    QHash<QString, QString> destinations;
    const QTableWidget* table = ui->tableWidgetDestinations;
    for (int row = 0; row < table->rowCount(); ++row)
        destinations.insert(table->item(row, 0)->text(), table->item(row, 1)->text());
    AppConfiguration* config = AppConfiguration::getInstance();
    // The store gets the new set before the save starts, so that the file is written from it.
    config->getDestinationConfiguration()->setDestinations(destinations);
    // The destinations are kept in the store either way.
    saveConfigurationOrTell(parentWidget(), tr("Error"));
    // The dialog closes without waiting for the result of the write; the parent is passed as owner
    // above because it can outlast this dialog.
    accept();
}
