// The scheduler and end-of-downloads commands of the window offscreen: what
// an accepted dialog changes in the store, the file, the timers and the tool
// bar, and what a cancelled one leaves; the Help menu's boxes; the what's-new
// box at start; "-launchnzb" through the association layer.
#include <QtTest>
#include <QtWidgets>

#include "ConfigurationFileTaken.h"
#include "FakeNzbFileAssociation.h"
#include "ModalAnswer.h"
#include "ProgramFolder.h"
#include "ProgramUnderTest.h"
#include "SchedulePlan.h"
#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "app/SchedulingBlock.h"
#include "dialogs/ui/DialogAbout.h"
#include "dialogs/ui/DialogChangeLog.h"
#include "dialogs/ui/DialogScheduler.h"
#include "dialogs/ui/DialogSchedulerAddEdit.h"
#include "dialogs/ui/DialogShutdown.h"
#include "dialogs/ui/DialogWhatsNew.h"
#include "mainwindow/MainWindow.h"
#include "ui_DialogScheduler.h"
#include "ui_DialogSchedulerAddEdit.h"
#include "ui_DialogShutdown.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Read by the clock lambda at each call, so a test can change the time even for a window that
// already exists.
QDateTime clockNow;

// Gives the raw bytes for before-and-after comparisons; a file that cannot be opened reads as
// empty.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each entry of the stored plan becomes one string of day, time, action and argument. Day 0 at
// 10:00 with Exit and argument 0 reads "0 10:0 3 0"; the minutes are not padded.
QStringList plan()
{
    return SchedulePlan::describe(AppConfiguration::getInstance()->getSchedulingBlocks());
}

}  // namespace

// Each test sets the store, registers an answer for the modal dialog, runs the command and then
// looks at the store, the timers and the tool tips. The store is one instance shared by all of
// them, so init() puts it back before each run.
class TestMainWindowScheduler : public QObject, WindowFakes
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Windows get its address through options(). Resetting it by assignment in init() keeps that
    // address the same.
    FakeNzbFileAssociation association;
    QStringList boxes;

    MainWindowOptions options()
    {
        MainWindowOptions o = fakeOptions();
        o.nzbAssociation = &association;
        o.clock = [] { return clockNow; };
        return o;
    }

    AppConfiguration* store() { return AppConfiguration::getInstance(); }

    // Each entry holds day, hour, minutes, action and argument, in that order. The store's list
    // holds plain pointers, so the old blocks are deleted before the list is cleared, and the new
    // ones stay with the store. Saving at once keeps the file in step with the list. A failed
    // check in here leaves only this helper; the test that called it is marked as failed but goes
    // on.
    void setPlan(const QList<std::array<int, 5>>& entries, bool enabled)
    {
        qDeleteAll(store()->getSchedulingBlocks());
        store()->getSchedulingBlocks().clear();
        for (const auto& e : entries) {
            auto* b = new SchedulingBlock();
            b->day = e[0];
            b->hour = e[1];
            b->minutes = e[2];
            b->action = e[3];
            b->argument = quint64(e[4]);
            store()->getSchedulingBlocks().append(b);
        }
        store()->setSchedulingEnabled(enabled);
        QVERIFY(store()->saveConfiguration());
    }

    // Yields null when the window has no action of that name.
    QAction* action(MainWindow& w, const char* name) { return w.findChild<QAction*>(QLatin1String(name)); }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        // Set before the configuration is loaded, so that per-user folders also fall inside the
        // temporary folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(programDir.filePath(QStringLiteral("xdg-data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(programDir.filePath(QStringLiteral("xdg-config"))));
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        ProgramUnderTest::keepBoxTexts(&boxes);
        ProgramUnderTest::answerQuestionsNo();
    }

    // QtTest calls this before each test function and again for each data row, so no row sees the
    // choices of the one before.
    void init()
    {
        // A Tuesday noon.
        clockNow = QDateTime(QDate(2024, 3, 12), QTime(12, 0, 30));
        boxes.clear();
        association = FakeNzbFileAssociation();
        store()->setShutdownType(0);
        store()->setShutdownSaved(false);
        setPlan({}, false);
    }

    void schedulerAccepted()
    {
        // One entry is stored but the schedule is off, so the timer must not run yet and there is
        // something for the new entry to be added to.
        setPlan({{0, 10, 0, SchedulingBlock::Exit, 0}}, false);
        MainWindow w(nullptr, options());
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerScheduling")));
        QVERIFY(!w.areConnectionsPaused());
        // Saves may still be under way when saveConfiguration() returns; reading the file earlier
        // could catch its old content and make the comparison meaningless.
        QVERIFY(store()->waitForSaves(5000));
        const QByteArray before = fileBytes(store()->getConfigurationFilePath());

        bool seen = false;
        Qt::WindowFlags flags;
        // Both answers are registered before the step that opens their dialog, because that step
        // returns only when the dialog is closed. The inner one is set just before the click on
        // Add for the same reason.
        answerModal<DialogScheduler>(
                this,
                [&](DialogScheduler* dialog) {
                    // Copied while the dialog is open, so the check after the command does not
                    // depend on the dialog still existing.
                    flags = dialog->windowFlags();
                    QCOMPARE(dialog->parentWidget(), &w);
                    answerModal<DialogSchedulerAddEdit>(this, [](DialogSchedulerAddEdit* entry) {
                        // Every day at 08:00: pause, in force at noon.
                        entry->ui->timeEditTime->setTime(QTime(8, 0));
                        // Index 7 stands for every day and ends up as the day of the stored entry.
                        // Action and argument keep the dialog's initial choice, which gives "7 8:0
                        // 1 0" below.
                        entry->ui->comboBoxDay->setCurrentIndex(7);
                        entry->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                    });
                    dialog->ui->pushButtonAdd->click();
                    dialog->ui->checkBoxEnableScheduler->setChecked(true);
                    dialog->ui->buttonBoxValid->button(QDialogButtonBox::Ok)->click();
                },
                &seen);
        w.slotToolbarActionTriggered(action(w, "actionScheduler"));
        QVERIFY(seen);
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Sheet);

        // The old entry is kept and the new one follows it. Action 3 is the Exit given at the
        // start, 1 the pause.
        QCOMPARE(plan(), (QStringList{"0 10:0 3 0", "7 8:0 1 0"}));
        QVERIFY(store()->getSchedulingEnabled());
        QVERIFY(store()->waitForSaves(5000));
        const QByteArray after = fileBytes(store()->getConfigurationFilePath());
        QVERIFY(after != before);
        // One element for each entry, which shows that both reached the file and not just the
        // memory.
        QCOMPARE(after.count("<SchedulingBlock>"), 2);
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerScheduling")));
        QCOMPARE(action(w, "actionScheduler")->toolTip(), QStringLiteral("Scheduler (Enabled)"));
        // The schedule's state at the moment of acceptance is put in force.
        QVERIFY(w.areConnectionsPaused());
    }

    void schedulerCancelled()
    {
        setPlan({{2, 9, 30, SchedulingBlock::Pause, 0}}, false);
        MainWindow w(nullptr, options());
        QVERIFY(store()->waitForSaves(5000));
        const QByteArray before = fileBytes(store()->getConfigurationFilePath());
        // The address is kept to show later that a cancelled dialog leaves the very same block in
        // place, not an equal copy.
        SchedulingBlock* stored = store()->getSchedulingBlocks().first();
        answerModal<DialogScheduler>(this, [&](DialogScheduler* dialog) {
            // The signal is emitted in place of a mouse click; it tells the dialog which entry the
            // Remove button is to act on.
            emit dialog->dayList(2)->itemClicked(dialog->dayList(2)->item(0));
            // Removing asks for confirmation, so the answer is yes for this one click and goes
            // back to the suite's usual no straight after.
            MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return true; });
            dialog->ui->pushButtonRemove->click();
            MessageBoxSeam::setQuestionHandler(
                    [](QWidget*, const QString&, const QString&) { return false; });
            // The dialog's own list is empty by now while the store still has its entry, so the
            // editing takes place on a separate list until OK is pressed.
            QCOMPARE(dialog->getSchedulingBlocks().size(), 0);
            dialog->ui->checkBoxEnableScheduler->setChecked(true);
            dialog->ui->buttonBoxValid->button(QDialogButtonBox::Cancel)->click();
        });
        w.slotToolbarActionTriggered(action(w, "actionScheduler"));
        QCOMPARE(store()->getSchedulingBlocks().size(), 1);
        QCOMPARE(store()->getSchedulingBlocks().first(), stored);
        QVERIFY(!store()->getSchedulingEnabled());
        QVERIFY(store()->waitForSaves(5000));
        // Byte for byte the same: cancelling neither changed nor reformatted the file.
        QCOMPARE(fileBytes(store()->getConfigurationFilePath()), before);
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerScheduling")));
    }

    void schedulerSwitchedOff()
    {
        // Starts from the opposite state, with the schedule on and its timer running, to show that
        // accepting can also stop it.
        setPlan({{7, 23, 0, SchedulingBlock::Resume, 0}}, true);
        MainWindow w(nullptr, options());
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerScheduling")));
        answerModal<DialogScheduler>(this, [](DialogScheduler* dialog) {
            QVERIFY(dialog->isSchedulerEnabled());
            dialog->ui->checkBoxEnableScheduler->setChecked(false);
            dialog->ui->buttonBoxValid->button(QDialogButtonBox::Ok)->click();
        });
        w.slotToolbarActionTriggered(action(w, "actionScheduler"));
        QVERIFY(!store()->getSchedulingEnabled());
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerScheduling")));
        QCOMPARE(action(w, "actionScheduler")->toolTip(), QStringLiteral("Scheduler (Disabled)"));
        // Accepting with the plan untouched still writes equal copies.
        QCOMPARE(plan(), QStringList{"7 23:0 2 0"});
    }

    // The type is both the number kept in the store and the position of the radio button in the
    // test's array. Only type 0 leaves the timer stopped.
    void shutdownAccepted_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("ticking");
        QTest::newRow("hibernate") << 4 << "Hibernate computer at the end of the downloads" << true;
        QTest::newRow("close") << 1 << "Close application at the end of the downloads" << true;
        QTest::newRow("nothing") << 0 << "Shutdown..." << false;
    }
    void shutdownAccepted()
    {
        QFETCH(int, type);
        QFETCH(QString, toolTip);
        QFETCH(bool, ticking);
        // Starts from a type that none of the rows use, so each row, "nothing" included, has to
        // change the store.
        store()->setShutdownType(2);
        MainWindow w(nullptr, options());
        answerModal<DialogShutdown>(this, [&](DialogShutdown* dialog) {
            QCOMPARE(dialog->windowFlags() & Qt::WindowType_Mask, Qt::Sheet);
            // The order has to follow the stored numbers: 0 none, 1 close, 2 shut down, 3 sleep, 4
            // hibernate. Row "hibernate" thus ticks the last button.
            QRadioButton* const options[] = {
                    dialog->ui->radioButtonNoShutdown, dialog->ui->radioButtonCloseApplication,
                    dialog->ui->radioButtonShutdownComputer, dialog->ui->radioButtonSleepComputer,
                    dialog->ui->radioButtonHibernate};
            options[type]->setChecked(true);
            dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        w.slotToolbarActionTriggered(action(w, "actionShutdown"));
        QCOMPARE(store()->getShutdownType(), type);
        QCOMPARE(w.runningTimers().contains(QStringLiteral("timerShutdown")), ticking);
        QCOMPARE(action(w, "actionShutdown")->toolTip(), toolTip);
    }

    void shutdownMomentByWindowClock()
    {
        // Years before the real clock: only the window's clock accepts it.
        clockNow = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
        MainWindow w(nullptr, options());
        answerModal<DialogShutdown>(this, [](DialogShutdown* dialog) {
            dialog->ui->radioButtonShutdownAtDateTime->setChecked(true);
            // Just over a minute ahead of the window's clock: 03:04:05 becomes 03:05:06 on the
            // same day.
            dialog->ui->dateTimeEditShutdown->setDateTime(clockNow.addSecs(61));
            dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        w.slotToolbarActionTriggered(action(w, "actionShutdown"));
        QVERIFY(boxes.isEmpty());
        // Type 5 is the shutdown at a given moment, the choice that the array of the test above
        // leaves out.
        QCOMPARE(store()->getShutdownType(), 5);
        QCOMPARE(store()->getShutdownDateTime(), clockNow.addSecs(61));
        QVERIFY(w.runningTimers().contains(QStringLiteral("timerShutdown")));
        QVERIFY(action(w, "actionShutdown")->toolTip().startsWith(QStringLiteral("Shutdown computer at ")));
    }

    // The plan or the choice is in force for this run, but a file that
    // could not be written loses it at the next start: the user is told.
    void failedWriteIsTold_data()
    {
        QTest::addColumn<QString>("toolbarAction");
        QTest::newRow("scheduler") << QStringLiteral("actionScheduler");
        QTest::newRow("end of downloads") << QStringLiteral("actionShutdown");
    }
    void failedWriteIsTold()
    {
        QFETCH(QString, toolbarAction);
        MainWindow w(nullptr, options());
        // Saves already under way have to finish first; otherwise one could still write the file
        // while the folder is being put in its place.
        QVERIFY(store()->waitForSaves(5000));
        // A folder where the file should be: no save can replace it.
        const QString path = store()->getConfigurationFilePath();
        ConfigurationFileTaken taken(path);
        QVERIFY(taken.take());
        bool seen = false;
        if (toolbarAction == QLatin1String("actionScheduler")) {
            answerModal<DialogScheduler>(
                    this,
                    [](DialogScheduler* dialog) {
                        // Switching the schedule on is enough of a change here; the plan itself
                        // stays empty.
                        dialog->ui->checkBoxEnableScheduler->setChecked(true);
                        dialog->ui->buttonBoxValid->button(QDialogButtonBox::Ok)->click();
                    },
                    &seen);
        } else {
            answerModal<DialogShutdown>(
                    this,
                    [](DialogShutdown* dialog) {
                        // Ticked because this case needs the choice to go to the file, where the
                        // write can fail.
                        dialog->ui->checkBoxSaveShutdownConfiguration->setChecked(true);
                        dialog->ui->radioButtonCloseApplication->setChecked(true);
                        dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
                    },
                    &seen);
        }
        w.slotToolbarActionTriggered(action(w, toolbarAction.toLatin1().constData()));
        QVERIFY(seen);
        const QString told =
                QStringLiteral("Failed to write configuration file ") + QDir::toNativeSeparators(path);
        // Polled, as the box may come up only after the command has returned, once the write has
        // been tried.
        QTRY_VERIFY2_WITH_TIMEOUT(boxes.contains(told), qPrintable(boxes.join('\n')), 5000);
        // Takes the blocking folder away, so that the next save works again and later tests find a
        // usable file.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(store()->saveConfiguration());
        // Counted after the good save, to show that the failure was told exactly once.
        QCOMPARE(boxes.count(told), 1);
    }

    void shutdownCancelled()
    {
        MainWindow w(nullptr, options());
        answerModal<DialogShutdown>(this, [](DialogShutdown* dialog) {
            dialog->ui->radioButtonSleepComputer->setChecked(true);
            dialog->ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        w.slotToolbarActionTriggered(action(w, "actionShutdown"));
        // Still the value set by init(), although another button was ticked before Cancel.
        QCOMPARE(store()->getShutdownType(), 0);
        QVERIFY(!w.runningTimers().contains(QStringLiteral("timerShutdown")));
    }

    void helpMenuBoxes()
    {
        MainWindow w(nullptr, options());
        bool seen = false;
        Qt::WindowFlags flags;
        answerModal<DialogAbout>(
                this,
                [&](DialogAbout* about) {
                    flags = about->windowFlags();
                    QCOMPARE(about->parentWidget(), &w);
                },
                &seen);
        action(w, "actionAbout_Gravelwick_Plus")->trigger();
        QVERIFY(seen);
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Sheet);
        // The box must not stay behind as a hidden child, or each use of the menu would add
        // another one.
        QVERIFY(w.findChildren<DialogAbout*>().isEmpty());

        answerModal<DialogChangeLog>(
                this, [&](DialogChangeLog* log) { flags = log->windowFlags(); }, &seen);
        action(w, "actionChange_Log")->trigger();
        QVERIFY(seen);
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(w.findChildren<DialogChangeLog*>().isEmpty());
        // No ChangeLog.txt beside the test program.
        QCOMPARE(boxes, QStringList{"Failed to open Change Log file."});

        // Unlike the two boxes above, this one is already there once the window is built, and the
        // menu only shows it again.
        auto* whatsNew = w.findChild<DialogWhatsNew*>();
        QVERIFY(whatsNew);
        // Hidden first, whatever its state at start, so that being visible afterwards can only be
        // the work of the action.
        whatsNew->hide();
        action(w, "actionWhat_s_New_in_this_version")->trigger();
        QVERIFY(whatsNew->isVisible());
        QVERIFY(!whatsNew->isModal());
        QCOMPARE(whatsNew->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    }

    void whatsNewAtStart_data()
    {
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<bool>("shown");
        QTest::newRow("older release shown before") << "0.9.0" << true;
        // Taken from the program itself, so the row stays right when the version changes.
        QTest::newRow("this release shown before") << MainWindow::versionText() << false;
    }
    void whatsNewAtStart()
    {
        QFETCH(QString, storedVersion);
        QFETCH(bool, shown);
        // Stored before the window is made, because the decision to show the box falls while it is
        // being built.
        store()->setWhatsNewVersion(storedVersion);
        MainWindow w(nullptr, options());
        QCOMPARE(w.findChild<DialogWhatsNew*>()->isVisible(), shown);
    }

    void launchNzbRegistersAssociation_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("done") << true;
        QTest::newRow("failed") << false;
    }
    void launchNzbRegistersAssociation()
    {
        QFETCH(bool, succeeds);
        // Decides whether the fake registration reports success; both outcomes have to look the
        // same to the user at start.
        association.succeeds = succeeds;
        MainWindow w(nullptr, options());
        w.processCommandLine({QStringLiteral("-launchnzb")});
        // One registration, made with the full path of the running program.
        QCOMPARE(association.calls, QStringList{QCoreApplication::applicationFilePath()});
        // The start-up callers show nothing either way.
        QVERIFY(boxes.isEmpty());
        // The message form leads to the same registration, so the fake has now been called twice.
        w.handleMessage(QStringLiteral("008"));
        QCOMPARE(association.calls.size(), 2);
    }
};

QTEST_MAIN(TestMainWindowScheduler)
#include "tst_mainwindowscheduler.moc"
