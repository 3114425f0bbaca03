/*
 * Fills the form once, in the constructor; the system line comes from a static function that needs
 * no dialog.
 */
#include "dialogs/ui/DialogAbout.h"

#include <QSysInfo>

#include "platform/SystemDescription.h"
#include "ui_DialogAbout.h"

DialogAbout::DialogAbout(QWidget* parent, const QString& osReleasePath)
    : QDialog(parent), ui(new Ui_DialogAbout)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // One fixed decimal gives "1.7", then "." and "1" make "1.7.1"; main() sets the same version
    // separately.
    ui->labelVersion->setText(tr("Version ") + QString::number(1.7, 'f', 1) + QLatin1Char('.') +
                              QString::number(1));
    ui->labelThanks->setText(
            tr("Special thanks to: everyone who tested the program, translated it or reported a fault."));
    // Plain text: the distribution's name comes from a file, not from us.
    ui->labelSystemInfo->setTextFormat(Qt::PlainText);
    ui->labelSystemInfo->setText(systemInfoText(SystemDescription::readDistributionName(osReleasePath)));
}

DialogAbout::~DialogAbout()
{
    // Frees only the form's struct; the widgets are children of the dialog.
    delete ui;
}

QString DialogAbout::systemInfoText(const QString& distribution)
{
    const bool little = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    // WordSize is the program's own: a 32-bit build on a 64-bit system shows 32.
    return distribution + QStringLiteral(" - ") + QString::number(QSysInfo::WordSize) + tr(" bits") +
           (little ? tr(" (Little Endian)") : tr(" (Big Endian)"));
}
