// The weekly scheduler dialog and its entry dialog offscreen: day lists in
// time order with their colours and texts, selection, removal from any day
// list, the entry form, and the clash rule for new entries.
#include <QtTest>
#include <QtWidgets>

#include "ModalAnswer.h"
#include "ProgramFolder.h"
#include "SchedulePlan.h"
#include "app/AppConfiguration.h"
#include "app/SchedulingBlock.h"
#include "dialogs/ui/DialogScheduler.h"
#include "dialogs/ui/DialogSchedulerAddEdit.h"
#include "ui_DialogScheduler.h"
#include "ui_DialogSchedulerAddEdit.h"
#include "uicommon/MessageBoxSeam.h"

using SchedulePlan::describe;

namespace {

// "Mon 08:05 1 0": day (Mon..Sun or Daily), time, action, argument.
SchedulingBlock* parseBlock(const QString& text)
{
    // The position in this list is the day number the tests use: "Mon" gives 0, "Sun" 6 and
    // "Daily" 7. A name not in the list gives -1, so a typo in a test plan yields an entry with no
    // valid day instead of an error.
    static const QStringList days = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Daily"};
    const QStringList f = text.split(QLatin1Char(' '));
    // The caller owns the returned block: setPlan() hands it to the store's list, while
    // clashMatrix() deletes its own.
    auto* b = new SchedulingBlock();
    b->day = days.indexOf(f.value(0));
    // Parsing is decimal and padding is optional, so "08:05" gives 8 and 5, and "9:59" gives 9 and
    // 59.
    b->hour = f.value(1).section(QLatin1Char(':'), 0, 0).toInt();
    b->minutes = f.value(1).section(QLatin1Char(':'), 1, 1).toInt();
    // Trailing fields may be left out: "Mon 23:59" alone means action 1 with argument 0, and "Mon
    // 23:59 3" means action 3 with argument 0.
    b->action = f.value(2, "1").toInt();
    b->argument = f.value(3, "0").toULongLong();
    return b;
}

// Reads the rows from top to bottom, so comparing the result checks the order of a day list as
// well as its texts.
QStringList texts(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

}  // namespace

// Drives both dialogs through their widgets and slots while the message boxes are replaced by
// handlers that record into shared members. QtTest calls init() before each test function and each
// data row, which is what keeps the process-wide store and those records from leaking between
// tests.
class TestDialogScheduler : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    QStringList boxes;      // "kind:text"
    // Each record is "title|text", so the expected strings carry the window title in front of the
    // question.
    QStringList questions;  // texts asked
    // Read at the moment a question is asked, so a test has to set it before the click or slot
    // call that leads to the question.
    bool answerYes = false;

    AppConfiguration* store() { return AppConfiguration::getInstance(); }

    // Replaces the store's plan with the given entries.
    void setPlan(const QStringList& entries, bool enabled = false)
    {
        // Held across the deletion and the refill, so code that takes the same mutex can't meet a
        // list of freed blocks.
        QMutexLocker lock(store()->getSchedulingMutex());
        // qDeleteAll() frees the blocks but leaves their pointers in the list; the clear() that
        // follows must not be separated from it.
        qDeleteAll(store()->getSchedulingBlocks());
        store()->getSchedulingBlocks().clear();
        for (const QString& e : entries)
            store()->getSchedulingBlocks().append(parseBlock(e));
        store()->setSchedulingEnabled(enabled);
    }

    // Compares by value, not by pointer, in the form "day hour:minutes action argument" without
    // padding: "Mon 08:00 2" reads "0 8:0 2 0".
    QStringList storePlan() { return describe(store()->getSchedulingBlocks()); }

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase() makes QtTest skip the test functions, so none of them
        // runs without a usable folder. The folder is also loaded before init() touches the store
        // for the first time.
        QVERIFY(programDir.isValid());
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        // Installed once for the whole run. The handler captures this and writes to the members
        // that init() empties, so a box leaves a record instead of waiting for a user.
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString&, const QString& text) {
                    boxes << QStringLiteral("%1:%2").arg(kind).arg(text);
                });
        MessageBoxSeam::setQuestionHandler([this](QWidget*, const QString& title, const QString& text) {
            questions << title + QLatin1Char('|') + text;
            return answerYes;
        });
    }

    void init()
    {
        boxes.clear();
        questions.clear();
        answerYes = false;
        // Also switches scheduling off, through the default argument of setPlan().
        setPlan({});
    }

    void emptyPlan()
    {
        // Enabled with no entries: the switch is taken from the store and does not depend on there
        // being a plan.
        setPlan({}, true);
        DialogScheduler dialog;
        for (int d = 0; d < 7; ++d)
            QCOMPARE(dialog.dayList(d)->count(), 0);
        QVERIFY(!dialog.ui->pushButtonEdit->isEnabled());
        QVERIFY(!dialog.ui->pushButtonRemove->isEnabled());
        QVERIFY(dialog.isSchedulerEnabled());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure Scheduling"));
        QCOMPARE(dialog.size(), QSize(653, 447));
    }

    void copiesNotShares()
    {
        setPlan({"Mon 08:00 1 0"});
        DialogScheduler dialog;
        QCOMPARE(dialog.getSchedulingBlocks().size(), 1);
        // Different pointers with equal contents: the dialog edits its own copies, so its changes
        // don't reach the store's plan while it is open.
        QVERIFY(dialog.getSchedulingBlocks().first() != store()->getSchedulingBlocks().first());
        QCOMPARE(describe(dialog.getSchedulingBlocks()), storePlan());
        QVERIFY(!dialog.isSchedulerEnabled());
    }

    void dayLists_data()
    {
        QTest::addColumn<QStringList>("plan");
        QTest::addColumn<QStringList>("monday");
        QTest::addColumn<QStringList>("tuesday");

        // The plan order is 23:59, 00:00, 09:05, 09:00. The last two differ only in minutes, so
        // sorting by hour alone would not pass.
        QTest::newRow("by time, not by list order")
                << QStringList{"Mon 23:59 1", "Mon 00:00 2", "Mon 09:05 3", "Mon 09:00 4 500"}
                << QStringList{"00:00 - Resume connections", "09:00 - Speedlimit : 500 KiB/s",
                               "09:05 - Exit application", "23:59 - Pause connections"}
                << QStringList{};
        // Comparing minutes first would put 10:05 above 9:59. The row also shows that the hour is
        // padded for display: 9:59 becomes "09:59".
        QTest::newRow("hour before minutes")
                << QStringList{"Tue 10:05 1", "Tue 9:59 2"} << QStringList{}
                << QStringList{"09:59 - Resume connections", "10:05 - Pause connections"};
        // On a tie the entry that comes later in the plan is placed above the earlier one, here
        // the daily resume above Monday's pause.
        QTest::newRow("same minute: later entry first")
                << QStringList{"Mon 10:00 1", "Daily 10:00 2"}
                << QStringList{"10:00 - Resume connections", "10:00 - Pause connections"}
                << QStringList{"10:00 - Resume connections"};
        // The daily entry is sorted in among Monday's own at 10:30, between 08:00 and 11:00, and
        // stands alone on Tuesday. Its argument of 0 with action 4 reads as no limit.
        QTest::newRow("every day between a day's own")
                << QStringList{"Mon 11:00 3", "Daily 10:30 4 0", "Mon 08:00 1"}
                << QStringList{"08:00 - Pause connections", "10:30 - No Speedlimit",
                               "11:00 - Exit application"}
                << QStringList{"10:30 - No Speedlimit"};
    }
    void dayLists()
    {
        QFETCH(QStringList, plan);
        QFETCH(QStringList, monday);
        QFETCH(QStringList, tuesday);
        setPlan(plan);
        DialogScheduler dialog;
        QCOMPARE(texts(dialog.dayList(0)), monday);
        QCOMPARE(texts(dialog.dayList(1)), tuesday);
    }

    void everyDayInAllListsInGreen()
    {
        setPlan({"Daily 10:00 1", "Wed 10:30 2"});
        DialogScheduler dialog;
        for (int d = 0; d < 7; ++d) {
            QListWidget* list = dialog.dayList(d);
            QVERIFY(list->count() >= 1);
            // Row 0 is the daily entry on Wednesday too, because that day's own entry at 10:30
            // sorts below it.
            QCOMPARE(list->item(0)->text(), QStringLiteral("10:00 - Pause connections"));
            QCOMPARE(list->item(0)->foreground().color(), QColor(Qt::green));
            // Every list points at the one entry.
            QCOMPARE(list->item(0)->data(Qt::UserRole).value<SchedulingBlock*>(),
                     dialog.getSchedulingBlocks().first());
        }
        // Day 2 is Wednesday, the one list with a second row. An entry for a single day stays
        // black, so the colour tells the two sorts apart.
        QCOMPARE(dialog.dayList(2)->count(), 2);
        QCOMPARE(dialog.dayList(2)->item(1)->foreground().color(), QColor(Qt::black));
    }

    void actionTexts_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<quint64>("argument");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << quint64(0) << "No Action";
        // The argument counts only for action 4; here 500 is ignored and the text stays plain.
        QTest::newRow("pause keeps no argument") << 1 << quint64(500) << "Pause connections";
        QTest::newRow("resume") << 2 << quint64(0) << "Resume connections";
        QTest::newRow("exit") << 3 << quint64(0) << "Exit application";
        QTest::newRow("no limit") << 4 << quint64(0) << "No Speedlimit";
        QTest::newRow("limit") << 4 << quint64(500) << "Speedlimit : 500 KiB/s";
        QTest::newRow("largest limit") << 4 << quint64(99999) << "Speedlimit : 99999 KiB/s";
        // An action number without a text gives an empty string.
        QTest::newRow("unknown") << 9 << quint64(0) << "";
    }
    void actionTexts()
    {
        QFETCH(int, action);
        QFETCH(quint64, argument);
        QFETCH(QString, text);
        SchedulingBlock b;
        b.action = action;
        b.argument = argument;
        QCOMPARE(DialogScheduler::getActionText(&b), text);
    }

    void clickSelectsAndClearsOtherDays()
    {
        setPlan({"Daily 10:00 1"});
        DialogScheduler dialog;
        // Shown so that the lists are laid out and the item rectangle used for the click below is
        // a real one.
        dialog.show();
        QListWidget* monday = dialog.dayList(0);
        QListWidget* friday = dialog.dayList(4);
        // Selects Monday's row from code first, so that there is a selection for the click on
        // Friday to clear.
        monday->setCurrentRow(0);
        QVERIFY(monday->item(0)->isSelected());
        const QRect rect = friday->visualItemRect(friday->item(0));
        // visualItemRect() is in viewport coordinates, so the click must go to the viewport and
        // not to the list widget itself.
        QTest::mouseClick(friday->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(friday->item(0)->isSelected());
        // Both rows stand for the same daily entry, yet only the clicked list may keep its
        // selection.
        QVERIFY(monday->selectedItems().isEmpty());
        QVERIFY(dialog.ui->pushButtonEdit->isEnabled());
        QVERIFY(dialog.ui->pushButtonRemove->isEnabled());
    }

    void editAndRemoveNeedAnEntry()
    {
        setPlan({"Mon 10:00 1"});
        DialogScheduler dialog;
        // The slots are called directly because click() on a disabled button does nothing, and the
        // guard inside them would go untested.
        dialog.slotEdit();
        dialog.slotRemove();
        QCOMPARE(boxes, (QStringList{QStringLiteral("%1:Please select a Schedule task to edit.")
                                             .arg(MessageBoxSeam::Critical),
                                     QStringLiteral("%1:Please select a Schedule task to remove.")
                                             .arg(MessageBoxSeam::Critical)}));
        // The missing selection is reported before the user is asked to confirm anything.
        QVERIFY(questions.isEmpty());
        QCOMPARE(describe(dialog.getSchedulingBlocks()), storePlan());
    }

    void removeFromAnyDay_data()
    {
        QTest::addColumn<int>("day");
        for (int d = 0; d < 7; ++d)
            QTest::newRow(qPrintable(QStringLiteral("day %1").arg(d))) << d;
    }
    void removeFromAnyDay()
    {
        QFETCH(int, day);
        // The daily entry sits in the middle of the plan, below Monday's own row and above
        // Sunday's, so its row number differs between the lists.
        setPlan({"Mon 08:00 2", "Daily 10:00 4 500", "Sun 23:00 3"});
        DialogScheduler dialog;
        QListWidget* list = dialog.dayList(day);
        // value(0) gives a null pointer when nothing matches, which the next check turns into a
        // failure instead of a crash.
        QListWidgetItem* daily = list->findItems(QStringLiteral("10:00"), Qt::MatchStartsWith).value(0);
        QVERIFY(daily);
        // The dialog learns the chosen entry from this signal, so emitting it stands in for a
        // mouse click without showing the window.
        emit list->itemClicked(daily);
        answerYes = true;
        // The lists are rebuilt during this click, so the item pointer held in daily must not be
        // used after it.
        dialog.ui->pushButtonRemove->click();
        // An entry for every day is announced as "Daily Schedule"; one for a single day is plain
        // "Schedule", as removeAnsweredNo() shows.
        QCOMPARE(questions, QStringList{"Gravelwick+|Do you really want to remove Daily Schedule - "
                                        "Speedlimit : 500 KiB/s - ?"});
        QCOMPARE(describe(dialog.getSchedulingBlocks()), (QStringList{"0 8:0 2 0", "6 23:0 3 0"}));
        // Removal through one list has to clear the entry from all seven, not just from the list
        // that was clicked.
        for (int d = 0; d < 7; ++d)
            QVERIFY(dialog.dayList(d)->findItems(QStringLiteral("10:00"), Qt::MatchStartsWith).isEmpty());
        QCOMPARE(texts(dialog.dayList(0)), QStringList{"08:00 - Resume connections"});
        QCOMPARE(texts(dialog.dayList(6)), QStringList{"23:00 - Exit application"});
        // The lists were rebuilt: nothing is current any more.
        QVERIFY(!dialog.ui->pushButtonEdit->isEnabled());
        QVERIFY(!dialog.ui->pushButtonRemove->isEnabled());
        // The store keeps its plan until the opener takes the result over.
        QCOMPARE(store()->getSchedulingBlocks().size(), 3);
    }

    void removeAnsweredNo()
    {
        // The stray 500 on a pause must not turn up in the question or in the list.
        setPlan({"Tue 07:30 1 500"});
        DialogScheduler dialog;
        emit dialog.dayList(1)->itemClicked(dialog.dayList(1)->item(0));
        answerYes = false;
        dialog.slotRemove();
        QCOMPARE(questions, QStringList{"Gravelwick+|Do you really want to remove Schedule - "
                                        "Pause connections - ?"});
        QCOMPARE(dialog.getSchedulingBlocks().size(), 1);
        QCOMPARE(texts(dialog.dayList(1)), QStringList{"07:30 - Pause connections"});
    }

    void addThroughEntryDialog()
    {
        setPlan({"Mon 10:00 1"});
        DialogScheduler dialog;
        QString title;
        bool seen = false;
        // Has to be set up before the click: the entry dialog runs modally inside click(), and the
        // lambda fills it in meanwhile.
        answerModal<DialogSchedulerAddEdit>(
                this,
                [&](DialogSchedulerAddEdit* entry) {
                    title = entry->windowTitle();
                    // A failing check in here returns from the lambda only, not from the test
                    // function. The seen flag checked afterwards proves that the lambda was
                    // reached at all.
                    QVERIFY(entry->newBlock);
                    entry->ui->timeEditTime->setTime(QTime(6, 45));
                    entry->ui->comboBoxDay->setCurrentIndex(7);
                    // The combo box starts at action 1, so index 3 is stored as action 4, the
                    // speed limit.
                    entry->ui->comboBoxAction->setCurrentIndex(3);
                    entry->ui->lineEditArg->setText(QStringLiteral("250"));
                    entry->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                },
                &seen);
        dialog.ui->pushButtonAdd->click();
        QVERIFY(seen);
        QCOMPARE(title, QStringLiteral("Add new Schedule"));
        // The new entry is appended to the plan although 6:45 is earlier than 10:00; only the day
        // lists are sorted.
        QCOMPARE(describe(dialog.getSchedulingBlocks()), (QStringList{"0 10:0 1 0", "7 6:45 4 250"}));
        QCOMPARE(texts(dialog.dayList(3)), QStringList{"06:45 - Speedlimit : 250 KiB/s"});
    }

    void addRefusedThenCancelled()
    {
        setPlan({"Mon 10:00 1"});
        DialogScheduler dialog;
        bool seen = false;
        answerModal<DialogSchedulerAddEdit>(
                this,
                [&](DialogSchedulerAddEdit* entry) {
                    // The time alone is enough for a clash, since a new form starts on Monday and
                    // the plan holds Monday 10:00.
                    entry->ui->timeEditTime->setTime(QTime(10, 0));
                    entry->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                    // A refusal leaves the form open with the focus on the time field, ready for
                    // another try.
                    QVERIFY(entry->isVisible());
                    QCOMPARE(entry->focusWidget(), entry->ui->timeEditTime);
                },
                &seen);
        dialog.slotAdd();
        QVERIFY(seen);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(dialog.getSchedulingBlocks().size(), 1);
    }

    void editKeepsPlace()
    {
        // The edited entry stands between two others, so a version that removed and appended it
        // would change the order and fail.
        setPlan({"Mon 10:00 1", "Tue 11:00 4 0", "Wed 12:00 2"});
        DialogScheduler dialog;
        emit dialog.dayList(1)->itemClicked(dialog.dayList(1)->item(0));
        bool seen = false;
        answerModal<DialogSchedulerAddEdit>(
                this,
                [&](DialogSchedulerAddEdit* entry) {
                    QCOMPARE(entry->windowTitle(), QStringLiteral("Edit Schedule"));
                    QVERIFY(!entry->newBlock);
                    // A speed limit of 0 shows "0" in an enabled field.
                    QCOMPARE(entry->ui->lineEditArg->text(), QStringLiteral("0"));
                    QVERIFY(entry->ui->lineEditArg->isEnabled());
                    QCOMPARE(entry->ui->comboBoxDay->currentIndex(), 1);
                    // Onto another entry's minute: edits are not checked.
                    entry->ui->timeEditTime->setTime(QTime(10, 0));
                    entry->ui->comboBoxDay->setCurrentIndex(0);
                    entry->ui->lineEditArg->setText(QStringLiteral("800"));
                    entry->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                },
                &seen);
        dialog.ui->pushButtonEdit->click();
        QVERIFY(seen);
        QVERIFY(boxes.isEmpty());
        // The entry moved from Tuesday to Monday but is still second in the plan: "1 11:0 4 0"
        // became "0 10:0 4 800".
        QCOMPARE(describe(dialog.getSchedulingBlocks()),
                 (QStringList{"0 10:0 1 0", "0 10:0 4 800", "2 12:0 2 0"}));
        QVERIFY(texts(dialog.dayList(1)).isEmpty());
    }

    void newEntryForm()
    {
        DialogSchedulerAddEdit entry;
        entry.loadBlock();
        QCOMPARE(entry.ui->timeEditTime->time(), QTime(0, 0));
        QCOMPARE(entry.ui->comboBoxDay->currentText(), QStringLiteral("Monday"));
        QCOMPARE(entry.ui->comboBoxAction->currentText(), QStringLiteral("Pause (Stop downloading)"));
        QVERIFY(entry.ui->lineEditArg->text().isEmpty());
        QVERIFY(!entry.ui->lineEditArg->isEnabled());

        // Choosing the speed limit enables the field, which must happen before typing because a
        // disabled widget takes no keys.
        entry.ui->comboBoxAction->setCurrentIndex(3);
        QVERIFY(entry.ui->lineEditArg->isEnabled());
        // Typed key by key, so the limits of the field apply as they do for a user: of seven
        // digits the first five stay.
        QTest::keyClicks(entry.ui->lineEditArg, QStringLiteral("1234567"));
        QCOMPARE(entry.ui->lineEditArg->text(), QStringLiteral("12345"));
        entry.ui->comboBoxAction->setCurrentIndex(1);
        QVERIFY(!entry.ui->lineEditArg->isEnabled());
        QCOMPARE(entry.ui->lineEditArg->text(), QStringLiteral("12345"));
        // Called directly, without exec(); result() can be read all the same. Index 1 of the
        // action box is stored as action 2.
        entry.slotButtonAccept();
        QCOMPARE(entry.result(), int(QDialog::Accepted));
        QCOMPARE(entry.schedulingBlock.action, 2);
        // Kept with the entry although the field is disabled.
        QCOMPARE(entry.schedulingBlock.argument, quint64(12345));
    }

    void argumentRead_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<quint64>("argument");
        QTest::newRow("empty") << "" << quint64(0);
        QTest::newRow("largest") << "99999" << quint64(99999);
        QTest::newRow("zero") << "0" << quint64(0);
        QTest::newRow("leading zeros") << "00042" << quint64(42);
    }
    void argumentRead()
    {
        QFETCH(QString, typed);
        QFETCH(quint64, argument);
        DialogSchedulerAddEdit entry;
        // A leftover value that no row expects: with an empty field the argument has to become 0,
        // not stay at 777.
        entry.schedulingBlock.argument = 777;
        entry.ui->comboBoxAction->setCurrentIndex(3);
        entry.ui->lineEditArg->setText(typed);
        entry.slotButtonAccept();
        QCOMPARE(entry.schedulingBlock.argument, argument);
        QCOMPARE(entry.schedulingBlock.action, 4);
    }

    void clashMatrix_data()
    {
        QTest::addColumn<QStringList>("planned");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<bool>("refused");
        QTest::newRow("same day same minute") << QStringList{"Mon 10:00 1"} << "Mon 10:00 2" << true << true;
        QTest::newRow("other day same minute")
                << QStringList{"Mon 10:00 1"} << "Tue 10:00 2" << true << false;
        QTest::newRow("every day over a weekday")
                << QStringList{"Mon 10:00 1"} << "Daily 10:00 2" << true << true;
        // The reverse of the row above: a daily entry blocks a weekday just as a weekday entry
        // blocks a daily one.
        QTest::newRow("weekday under every day")
                << QStringList{"Daily 10:00 1"} << "Sun 10:00 2" << true << true;
        QTest::newRow("every day twice") << QStringList{"Daily 10:00 1"} << "Daily 10:00 3" << true << true;
        QTest::newRow("next minute") << QStringList{"Daily 10:00 1"} << "Mon 10:01 2" << true << false;
        // Equal minutes are no clash when the hours differ, so both parts of the time must be
        // compared.
        QTest::newRow("same minutes other hour")
                << QStringList{"Mon 10:00 1"} << "Mon 11:00 2" << true << false;
        // The first planned entry is on another day, so the check has to go on to the second to
        // find the clash.
        QTest::newRow("second planned entry clashes")
                << QStringList{"Tue 08:00 1", "Fri 08:00 2"} << "Fri 08:00 3" << true << true;
        // The same day and minute as a planned entry, but isNew is false, and the check applies to
        // new entries only.
        QTest::newRow("edit onto a planned minute")
                << QStringList{"Mon 10:00 1"} << "Mon 10:00 2" << false << false;
        QTest::newRow("empty plan") << QStringList{} << "Daily 00:00 1" << true << false;
    }
    void clashMatrix()
    {
        QFETCH(QStringList, planned);
        QFETCH(QString, candidate);
        QFETCH(bool, isNew);
        QFETCH(bool, refused);
        QList<SchedulingBlock*> existing;
        for (const QString& p : planned)
            existing << parseBlock(p);
        std::unique_ptr<SchedulingBlock> wanted(parseBlock(candidate));

        DialogSchedulerAddEdit entry;
        // The form gets a pointer to the list and owns neither the list nor its blocks, so both
        // must stay alive until slotButtonAccept() has returned.
        entry.existingBlocks = &existing;
        entry.newBlock = isNew;
        entry.ui->timeEditTime->setTime(QTime(wanted->hour, wanted->minutes));
        entry.ui->comboBoxDay->setCurrentIndex(wanted->day);
        // Undoes the offset between action numbers and combo box rows: action 3 is row 2.
        entry.ui->comboBoxAction->setCurrentIndex(wanted->action - 1);
        entry.slotButtonAccept();
        // Freed before the checks, because a failing QCOMPARE returns at once and would leak the
        // blocks. The checks below read only the form's own block.
        qDeleteAll(existing);

        if (refused) {
            QCOMPARE(boxes,
                     QStringList{QStringLiteral("%1:This Schedule conflicts whith an action at the same "
                                                "time. Please update the time.")
                                         .arg(MessageBoxSeam::Critical)});
            // Rejected is also the result of a dialog that was never finished, so this says that
            // the entry was not accepted, not that the form was closed.
            QCOMPARE(entry.result(), int(QDialog::Rejected));
        } else {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(entry.result(), int(QDialog::Accepted));
        }
        // Checked in both cases: the form's values are written to its block even when the entry is
        // refused.
        QCOMPARE(entry.schedulingBlock.day, wanted->day);
        QCOMPARE(entry.schedulingBlock.action, wanted->action);
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestDialogScheduler)
#include "tst_dialogscheduler.moc"
