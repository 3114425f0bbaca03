#pragma once

#include <QDialog>
#include <QList>

#include "app/SchedulingBlock.h"

class Ui_DialogSchedulerAddEdit;

// One schedule entry: time, day, action and speed-limit argument. A new
// entry is refused when it would run at the same minute as one already
// planned for one of its days.
class DialogSchedulerAddEdit : public QDialog
{
    Q_OBJECT

public:
    explicit DialogSchedulerAddEdit(QWidget* parent = nullptr);
    ~DialogSchedulerAddEdit() override;

    // Puts schedulingBlock (for a new entry, the initial values) into the form.
    void loadBlock();

    // Whether the candidate runs at the same minute as an entry of
    // existing on one of the same days.
    static bool clashes(const SchedulingBlock& candidate, const QList<SchedulingBlock*>& existing);

    // Input and result; the opener copies its fields in and out.
    SchedulingBlock schedulingBlock;
    // The opener's working list, for the clash check; not owned.
    const QList<SchedulingBlock*>* existingBlocks = nullptr;
    bool newBlock = true;

    Ui_DialogSchedulerAddEdit* ui;

public slots:
    void slotActionChanged(int index);
    void slotButtonAccept();
};
