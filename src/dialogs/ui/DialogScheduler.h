#pragma once

#include <QDialog>
#include <QList>

class DialogSchedulerAddEdit;
class QListWidget;
class QListWidgetItem;
class SchedulingBlock;
class Ui_DialogScheduler;

// The weekly schedule as seven day lists. The dialog edits copies of the
// store's entries; the opener takes them over only when it is accepted.
class DialogScheduler : public QDialog
{
    Q_OBJECT

public:
    explicit DialogScheduler(QWidget* parent = nullptr);
    ~DialogScheduler() override;

    bool isSchedulerEnabled() const;
    // The working list; the entries stay the dialog's.
    const QList<SchedulingBlock*>& getSchedulingBlocks() const { return schedulingBlocks; }

    // The list of a day, 0 Monday to 6 Sunday.
    QListWidget* dayList(int day) const;
    // The text an entry's action gets in a day list.
    static QString getActionText(const SchedulingBlock* block);

    Ui_DialogScheduler* ui;

public slots:
    void slotMondayItemActivated(QListWidgetItem* item);
    void slotTuesdayItemActivated(QListWidgetItem* item);
    void slotWednesdayItemActivated(QListWidgetItem* item);
    void slotThursdayItemActivated(QListWidgetItem* item);
    void slotFridayItemActivated(QListWidgetItem* item);
    void slotSaturdayItemActivated(QListWidgetItem* item);
    void slotSundayItemActivated(QListWidgetItem* item);
    void slotAdd();
    void slotEdit();
    void slotRemove();

private:
    void itemActivated(int day, QListWidgetItem* item);
    void prepareEntry(DialogSchedulerAddEdit& entry, const QString& title);
    // The entry of the clicked item; null (after a box saying noneText when
    // nothing was clicked) when there is none.
    SchedulingBlock* currentBlock(const QString& noneText);
    void refreshLists();
    QList<SchedulingBlock*> getBlocksOfDay(int day) const;
    void fillList(const QList<SchedulingBlock*>& blocks, QListWidget* list);

    QList<SchedulingBlock*> schedulingBlocks;
    QListWidgetItem* currentItem = nullptr;
};
