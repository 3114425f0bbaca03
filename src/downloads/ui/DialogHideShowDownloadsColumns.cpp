#include "downloads/ui/DialogHideShowDownloadsColumns.h"

#include "app/AppConfiguration.h"
#include "ui_DialogHideShowDownloadsColumns.h"
#include "uicommon/ConfigurationNotWritten.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// The selected entries of from, in the order the list reports them, moved
// to the end of to.
void moveSelected(QListWidget* from, QListWidget* to)
{
    for (QListWidgetItem* item : from->selectedItems()) {
        to->addItem(item->text());
        delete item;
    }
}

// Sets the flag of every title listed in list (its first match among the
// titles) that lies within the stored flags.
void storeFlags(const QListWidget* list, const QStringList& titles, QList<bool>& flags, bool shown)
{
    for (int row = 0; row < list->count(); ++row) {
        const int column = titles.indexOf(list->item(row)->text());
        if (column >= 0 && column < flags.size())
            flags[column] = shown;
    }
}

}  // namespace

DialogHideShowDownloadsColumns::DialogHideShowDownloadsColumns(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogHideShowDownloadsColumns)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &DialogHideShowDownloadsColumns::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->pushButtonHide, &QPushButton::clicked, this, &DialogHideShowDownloadsColumns::slotButtonHide);
    connect(ui->pushButtonShow, &QPushButton::clicked, this, &DialogHideShowDownloadsColumns::slotButtonShow);

    AppConfiguration* config = AppConfiguration::getInstance();
    const QStringList& titles = config->getDownloadListColumnsTitles();
    const QList<bool>& shown = config->getDownloadListColumnsShown();
    for (int i = 0; i < AppConfiguration::ColumnCount; ++i) {
        // A column beyond the stored flags counts as hidden.
        QListWidget* list = shown.value(i, false) ? ui->listWidgetShow : ui->listWidgetHide;
        list->addItem(titles.value(i));
    }
}

DialogHideShowDownloadsColumns::~DialogHideShowDownloadsColumns()
{
    delete ui;
}

void DialogHideShowDownloadsColumns::slotButtonHide()
{
    if (ui->listWidgetShow->selectedItems().size() == ui->listWidgetShow->count()) {
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("You cannot hide all columns. At least one column must be shown"));
        return;
    }
    moveSelected(ui->listWidgetShow, ui->listWidgetHide);
}

void DialogHideShowDownloadsColumns::slotButtonShow()
{
    moveSelected(ui->listWidgetHide, ui->listWidgetShow);
}

void DialogHideShowDownloadsColumns::accept()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const QStringList& titles = config->getDownloadListColumnsTitles();
    QList<bool>& flags = config->getDownloadListColumnsShown();
    storeFlags(ui->listWidgetShow, titles, flags, true);
    storeFlags(ui->listWidgetHide, titles, flags, false);
    // The list follows the dialog even when the file could not be written.
    saveConfigurationOrTell(parentWidget(), tr("Error"));
    QDialog::accept();
}
