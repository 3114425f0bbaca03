/*
 * Edits one scheduler entry. The opener sets the public members, loadBlock copies the entry into
 * the form, and OK copies the form back into schedulingBlock before the clash check decides
 * whether the dialog closes. A refused OK has therefore already changed schedulingBlock, so its
 * fields are a result only once the dialog was accepted.
 */
#include "dialogs/ui/DialogSchedulerAddEdit.h"

#include "ui_DialogSchedulerAddEdit.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Counted from 0 as a combo box row, while stored actions count from 1: this row is saved as
// action 4.
const int SpeedLimitIndex = 3;

}  // namespace

DialogSchedulerAddEdit::DialogSchedulerAddEdit(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogSchedulerAddEdit)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &DialogSchedulerAddEdit::slotButtonAccept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->comboBoxAction, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DialogSchedulerAddEdit::slotActionChanged);
    newBlock = true;
}

DialogSchedulerAddEdit::~DialogSchedulerAddEdit()
{
    delete ui;
}

void DialogSchedulerAddEdit::loadBlock()
{
    // A new entry does not read schedulingBlock: the form starts at 00:00 on the first day and
    // action rows.
    if (newBlock) {
        ui->timeEditTime->setTime(QTime(0, 0));
        ui->comboBoxDay->setCurrentIndex(0);
        ui->comboBoxAction->setCurrentIndex(0);
        ui->lineEditArg->clear();
        return;
    }
    ui->timeEditTime->setTime(QTime(schedulingBlock.hour, schedulingBlock.minutes, 0));
    ui->comboBoxDay->setCurrentIndex(schedulingBlock.day);
    ui->comboBoxAction->setCurrentIndex(schedulingBlock.action - 1);
    ui->lineEditArg->setText(QString::number(schedulingBlock.argument));
}

bool DialogSchedulerAddEdit::clashes(const SchedulingBlock& candidate,
                                     const QList<SchedulingBlock*>& existing)
{
    for (const SchedulingBlock* other : existing) {
        // The time must match to the minute before days matter: 08:30 for EveryDay clashes with
        // 08:30 on any one day, but not with 08:31.
        if (other->hour != candidate.hour || other->minutes != candidate.minutes)
            continue;
        if (candidate.day == SchedulingBlock::EveryDay || other->day == SchedulingBlock::EveryDay ||
            other->day == candidate.day)
            return true;
    }
    return false;
}

void DialogSchedulerAddEdit::slotActionChanged(int index)
{
    ui->lineEditArg->setEnabled(index == SpeedLimitIndex);
}

void DialogSchedulerAddEdit::slotButtonAccept()
{
    const QTime time = ui->timeEditTime->time();
    schedulingBlock.hour = time.hour();
    schedulingBlock.minutes = time.minute();
    schedulingBlock.day = ui->comboBoxDay->currentIndex();
    schedulingBlock.action = ui->comboBoxAction->currentIndex() + 1;
    // Read whatever the action, as typed; nothing readable is no limit.
    bool ok = false;
    const quint64 argument = ui->lineEditArg->text().trimmed().toULongLong(&ok, 10);
    schedulingBlock.argument = ok ? argument : 0;

    // Edited entries skip this test, and so does a dialog without a list.
    if (newBlock && existingBlocks && clashes(schedulingBlock, *existingBlocks)) {
        MessageBoxSeam::critical(
                this, tr("Gravelwick+"),
                tr("This Schedule conflicts whith an action at the same time. Please update the time."));
        ui->timeEditTime->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}
