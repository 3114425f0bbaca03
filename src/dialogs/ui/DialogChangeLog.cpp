#include "dialogs/ui/DialogChangeLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "ui_DialogChangeLog.h"
#include "uicommon/MessageBoxSeam.h"

DialogChangeLog::DialogChangeLog(QWidget* parent, const QString& path)
    : QDialog(parent), ui(new Ui_DialogChangeLog)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QFile file(path.isEmpty() ? defaultPath() : path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        bytes = file.readAll();
    // A folder of that name opens but cannot be read: the same failure.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        MessageBoxSeam::critical(this, tr("Gravelwick+"), tr("Failed to open Change Log file."));
        return;
    }
    file.close();
    // The text ends at a zero byte, as a C string would.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    ui->textEdit->setText(QString::fromLatin1(bytes));
}

DialogChangeLog::~DialogChangeLog()
{
    delete ui;
}

QString DialogChangeLog::defaultPath()
{
    return QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("ChangeLog.txt");
}
