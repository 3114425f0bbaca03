/*
 * Asks for one destination, a label and a path, typed or picked with a folder chooser. The caller
 * may fill the fields with setValues first, and reads label and path back once the dialog was
 * accepted.
 */
#include "downloads/ui/DialogDestinationFoldersAddModify.h"

#include "ui_DialogDestinationFoldersAddModify.h"
#include "uicommon/MessageBoxSeam.h"

DialogDestinationFoldersAddModify::DialogDestinationFoldersAddModify(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogDestinationFoldersAddModify)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this,
            &DialogDestinationFoldersAddModify::slotButtonOk);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->pushButtonPath, &QPushButton::clicked, this,
            &DialogDestinationFoldersAddModify::slotButtonSearchPath);
}

DialogDestinationFoldersAddModify::~DialogDestinationFoldersAddModify()
{
    delete ui;
}

void DialogDestinationFoldersAddModify::setValues(const QString& newLabel, const QString& newPath)
{
    label = newLabel;
    path = newPath;
    ui->lineEditLabel->setText(label);
    ui->lineEditPath->setText(path);
}

void DialogDestinationFoldersAddModify::slotButtonOk()
{
    // Trimmed in the fields themselves, so blanks alone count as empty and the user sees the text
    // that will be kept.
    ui->lineEditLabel->setText(ui->lineEditLabel->text().trimmed());
    ui->lineEditPath->setText(ui->lineEditPath->text().trimmed());
    if (ui->lineEditLabel->text().isEmpty()) {
        MessageBoxSeam::critical(this, tr("Error"), tr("Please enter a Label."));
        return;
    }
    if (ui->lineEditPath->text().isEmpty()) {
        MessageBoxSeam::critical(this, tr("Error"), tr("Please enter a Path associated with the label."));
        return;
    }
    // The members take the typed text only after both checks, so a cancelled dialog keeps its
    // earlier values. They are set before accept, which ends the caller's exec.
    label = ui->lineEditLabel->text();
    path = ui->lineEditPath->text();
    accept();
}

void DialogDestinationFoldersAddModify::slotButtonSearchPath()
{
    const QString folder =
            MessageBoxSeam::getExistingDirectory(this, tr("Choose directory"), ui->lineEditPath->text());
    // An empty choice, as from a cancelled chooser, leaves the typed path alone.
    if (!folder.trimmed().isEmpty())
        ui->lineEditPath->setText(folder);
}
