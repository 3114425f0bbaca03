/*
 * Lets the user edit a byte count as whole MiB: setCounterValue divides on the way in,
 * getCounterValue multiplies on the way out.
 */
#include "servers/ui/DialogServerEditCounter.h"

#include "ui_DialogServerEditCounter.h"
#include "uicommon/PlainNumberValidator.h"

namespace {
constexpr quint64 kMiB = 1048576;
}

DialogServerEditCounter::DialogServerEditCounter(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogServerEditCounter)
{
    ui->setupUi(this);
    ui->lineEditCounterValue->setValidator(new PlainNumberValidator(1, 1000000000, this));
}

DialogServerEditCounter::~DialogServerEditCounter()
{
    delete ui;
}

void DialogServerEditCounter::setCounterValue(quint64 bytes)
{
    value = bytes;
    // Integer division drops the rest: 1572864 bytes show as 1, which reads back as 1048576.
    ui->lineEditCounterValue->setText(QString::number(bytes / kMiB));
}

quint64 DialogServerEditCounter::getCounterValue() const
{
    bool ok = false;
    const quint64 mib = ui->lineEditCounterValue->text().toULongLong(&ok, 10);
    return ok ? mib * kMiB : 0;
}
