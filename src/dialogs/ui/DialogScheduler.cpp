/*
 * Shows a weekly schedule as seven day lists and lets the user add, edit and remove entries,
 * working on private heap copies taken from the configuration when the dialog is built. Each list
 * item carries a pointer to its entry, so a click leads from item to entry, and the edit and
 * remove slots act on that entry. Every change alters the working list first and then rebuilds all
 * day lists, which also forgets the clicked item. Nothing is written back to the configuration
 * here: the opener reads the working list and the checkbox while the dialog still exists.
 */
#include "dialogs/ui/DialogScheduler.h"

#include <QBrush>
#include <QMutexLocker>

#include "app/AppConfiguration.h"
#include "app/SchedulingBlock.h"
#include "dialogs/ui/DialogSchedulerAddEdit.h"
#include "ui_DialogScheduler.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Overwrites the target in place, so its address stays the same and list items pointing at it
// remain valid after an edit. A field added to the entry must be added here too, or it is lost on
// load, add and edit.
void copyFields(const SchedulingBlock& from, SchedulingBlock& to)
{
    to.hour = from.hour;
    to.minutes = from.minutes;
    to.day = from.day;
    to.action = from.action;
    to.argument = from.argument;
}

}  // namespace

DialogScheduler::DialogScheduler(QWidget* parent) : QDialog(parent), ui(new Ui_DialogScheduler)
{
    ui->setupUi(this);
    connect(ui->buttonBoxValid, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBoxValid, &QDialogButtonBox::rejected, this, &QDialog::reject);
    using DaySlot = void (DialogScheduler::*)(QListWidgetItem*);
    // The position is the day number, 0 for Monday to 6 for Sunday, and has to match dayList(),
    // since the loop below pairs the two by index.
    const DaySlot daySlots[7] = {
            &DialogScheduler::slotMondayItemActivated,    &DialogScheduler::slotTuesdayItemActivated,
            &DialogScheduler::slotWednesdayItemActivated, &DialogScheduler::slotThursdayItemActivated,
            &DialogScheduler::slotFridayItemActivated,    &DialogScheduler::slotSaturdayItemActivated,
            &DialogScheduler::slotSundayItemActivated};
    for (int d = 0; d < 7; ++d)
        connect(dayList(d), &QListWidget::itemClicked, this, daySlots[d]);

    AppConfiguration* config = AppConfiguration::getInstance();
    ui->checkBoxEnableScheduler->setChecked(config->getSchedulingEnabled());
    {
        // The tick reads the store's list under this mutex; the dialog then
        // works on its own copies only.
        QMutexLocker lock(config->getSchedulingMutex());
        for (const SchedulingBlock* block : config->getSchedulingBlocks()) {
            auto* copy = new SchedulingBlock();
            copyFields(*block, *copy);
            schedulingBlocks.append(copy);
        }
    }

    currentItem = nullptr;
    connect(ui->pushButtonAdd, &QPushButton::clicked, this, &DialogScheduler::slotAdd);
    connect(ui->pushButtonEdit, &QPushButton::clicked, this, &DialogScheduler::slotEdit);
    connect(ui->pushButtonRemove, &QPushButton::clicked, this, &DialogScheduler::slotRemove);
    // Comes last because it fills the lists from the copies made above and leaves Edit and Remove
    // disabled until an item is clicked.
    refreshLists();
}

// Frees the working entries, so pointers obtained through getSchedulingBlocks() must not be used
// after the dialog is gone.
DialogScheduler::~DialogScheduler()
{
    qDeleteAll(schedulingBlocks);
    schedulingBlocks.clear();
    delete ui;
}

bool DialogScheduler::isSchedulerEnabled() const
{
    return ui->checkBoxEnableScheduler->isChecked();
}

// Any day outside 0 to 6 gives null, and that includes an entry's EveryDay value if it lies
// outside that range; callers here pass loop indexes or fixed day numbers.
QListWidget* DialogScheduler::dayList(int day) const
{
    switch (day) {
    case 0:
        return ui->listWidgetMonday;
    case 1:
        return ui->listWidgetTuesday;
    case 2:
        return ui->listWidgetWednesday;
    case 3:
        return ui->listWidgetThursday;
    case 4:
        return ui->listWidgetFriday;
    case 5:
        return ui->listWidgetSaturday;
    case 6:
        return ui->listWidgetSunday;
    default:
        return nullptr;
    }
}

QString DialogScheduler::getActionText(const SchedulingBlock* block)
{
    switch (block->action) {
    case 0:
        return tr("No Action");
    case SchedulingBlock::Pause:
        return tr("Pause connections");
    case SchedulingBlock::Resume:
        return tr("Resume connections");
    case SchedulingBlock::Exit:
        return tr("Exit application");
    case SchedulingBlock::SpeedLimit:
        // For a speed limit the argument is the rate in KiB/s, with 0 meaning unlimited: 50 gives
        // "Speedlimit : 50 KiB/s".
        if (block->argument == 0)
            return tr("No Speedlimit");
        return tr("Speedlimit : %1 KiB/s").arg(block->argument);
    default:
        return QString();
    }
}

void DialogScheduler::slotMondayItemActivated(QListWidgetItem* item)
{
    itemActivated(0, item);
}

void DialogScheduler::slotTuesdayItemActivated(QListWidgetItem* item)
{
    itemActivated(1, item);
}

void DialogScheduler::slotWednesdayItemActivated(QListWidgetItem* item)
{
    itemActivated(2, item);
}

void DialogScheduler::slotThursdayItemActivated(QListWidgetItem* item)
{
    itemActivated(3, item);
}

void DialogScheduler::slotFridayItemActivated(QListWidgetItem* item)
{
    itemActivated(4, item);
}

void DialogScheduler::slotSaturdayItemActivated(QListWidgetItem* item)
{
    itemActivated(5, item);
}

void DialogScheduler::slotSundayItemActivated(QListWidgetItem* item)
{
    itemActivated(6, item);
}

void DialogScheduler::itemActivated(int day, QListWidgetItem* item)
{
    ui->pushButtonEdit->setEnabled(true);
    ui->pushButtonRemove->setEnabled(true);
    // One entry is current at a time, whichever day it was clicked in.
    for (int d = 0; d < 7; ++d) {
        if (d != day)
            dayList(d)->clearSelection();
    }
    currentItem = item;
}

void DialogScheduler::prepareEntry(DialogSchedulerAddEdit& entry, const QString& title)
{
    entry.setWindowTitle(title);
    // Lends the working list itself, not a copy, so it must stay alive while the entry dialog is
    // in use.
    entry.existingBlocks = &schedulingBlocks;
    entry.setWindowFlags(Qt::Sheet);
}

SchedulingBlock* DialogScheduler::currentBlock(const QString& noneText)
{
    if (!currentItem) {
        MessageBoxSeam::critical(this, tr("Gravelwick+"), noneText);
        return nullptr;
    }
    auto* block = currentItem->data(Qt::UserRole).value<SchedulingBlock*>();
    // The pointer is compared with the working list before anyone dereferences it. An entry not
    // found there gives null without a message; the box appears only when nothing is selected.
    return (block && schedulingBlocks.contains(block)) ? block : nullptr;
}

void DialogScheduler::slotAdd()
{
    DialogSchedulerAddEdit entry(this);
    prepareEntry(entry, tr("Add new Schedule"));
    if (entry.exec() != QDialog::Accepted)
        return;
    // Created only after acceptance, so a cancelled dialog leaves nothing to free. The working
    // list owns the new entry.
    auto* block = new SchedulingBlock();
    copyFields(entry.schedulingBlock, *block);
    schedulingBlocks.append(block);
    refreshLists();
}

void DialogScheduler::slotEdit()
{
    SchedulingBlock* block = currentBlock(tr("Please select a Schedule task to edit."));
    if (!block)
        return;
    DialogSchedulerAddEdit entry(this);
    prepareEntry(entry, tr("Edit Schedule"));
    entry.newBlock = false;
    // The entry dialog edits its own copy, so cancelling leaves the listed entry untouched; the
    // fields are copied back only on acceptance.
    copyFields(*block, entry.schedulingBlock);
    entry.loadBlock();
    if (entry.exec() != QDialog::Accepted)
        return;
    copyFields(entry.schedulingBlock, *block);
    refreshLists();
}

void DialogScheduler::slotRemove()
{
    SchedulingBlock* block = currentBlock(tr("Please select a Schedule task to remove."));
    if (!block)
        return;
    const QString question = block->day == SchedulingBlock::EveryDay
                                     ? tr("Do you really want to remove Daily Schedule - %1 - ?")
                                     : tr("Do you really want to remove Schedule - %1 - ?");
    if (!MessageBoxSeam::question(this, tr("Gravelwick+"), question.arg(getActionText(block))))
        return;
    // The items of every day point at it: the lists are rebuilt before any
    // of them could be used again.
    schedulingBlocks.removeAll(block);
    delete block;
    refreshLists();
}

void DialogScheduler::refreshLists()
{
    ui->pushButtonEdit->setEnabled(false);
    ui->pushButtonRemove->setEnabled(false);
    // Reset before the lists are cleared, because clear() deletes the items and this pointer would
    // dangle.
    currentItem = nullptr;
    for (int d = 0; d < 7; ++d)
        dayList(d)->clear();
    if (schedulingBlocks.isEmpty())
        return;
    for (int d = 0; d < 7; ++d)
        fillList(getBlocksOfDay(d), dayList(d));
}

// Builds the day's list by insertion, with EveryDay entries joining each day as the same pointer,
// not as a copy. For entries A 09:00, B 08:30 and C 09:00 in that order, B goes before A, then C
// stops at A because the times are equal, giving B, C, A.
QList<SchedulingBlock*> DialogScheduler::getBlocksOfDay(int day) const
{
    QList<SchedulingBlock*> result;
    for (SchedulingBlock* block : schedulingBlocks) {
        if (block->day != day && block->day != SchedulingBlock::EveryDay)
            continue;
        // In front of the first one at the same time or later: a day runs by
        // time, and equal times come out in reverse list order.
        int at = result.size();
        for (int i = 0; i < result.size(); ++i) {
            const SchedulingBlock* other = result.at(i);
            if (other->hour > block->hour ||
                (other->hour == block->hour && other->minutes >= block->minutes)) {
                at = i;
                break;
            }
        }
        result.insert(at, block);
    }
    return result;
}

void DialogScheduler::fillList(const QList<SchedulingBlock*>& blocks, QListWidget* list)
{
    for (SchedulingBlock* block : blocks) {
        // Hour and minutes are padded to two digits, so a pause at hour 7, minute 5 reads "07:05 -
        // Pause connections".
        const QString text = QStringLiteral("%1:%2 - %3")
                                     .arg(block->hour, 2, 10, QLatin1Char('0'))
                                     .arg(block->minutes, 2, 10, QLatin1Char('0'))
                                     .arg(getActionText(block));
        auto* item = new QListWidgetItem(text);
        item->setData(Qt::UserRole, QVariant::fromValue(block));
        // Green marks an entry that repeats daily, so editing or removing it from one day affects
        // all seven lists.
        item->setData(Qt::ForegroundRole,
                      QBrush(block->day == SchedulingBlock::EveryDay ? Qt::green : Qt::black));
        // The list takes ownership of the item and deletes it on clear(); the entry it points at
        // still belongs to the dialog.
        list->addItem(item);
    }
}
