// The end-of-downloads dialog offscreen with a fixed clock: how it opens on
// the stored choice, the 60-second rule for a timed power-off, what OK and a
// refusal leave in the store and the file, and what a restart keeps.
#include <QtTest>
#include <QtWidgets>

#include "ProgramFolder.h"
#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogShutdown.h"
#include "ui_DialogShutdown.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// The clock every dialog here is given. Leads such as "60 s" are counted from this moment, so they
// stay exact however slowly the test runs.
const QDateTime kNow(QDate(2031, 3, 14), QTime(15, 9, 26));

// A file that cannot be opened reads as empty, so a missing file and an empty one compare equal.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The array order is the stored type: index 0 is no shutdown, 2 is power off, 5 is the timed one.
// The type must be 0 to 5; the row with the unknown type 9 therefore asks for its expected button,
// 0, and not for 9.
QRadioButton* option(DialogShutdown& d, int type)
{
    QRadioButton* const options[] = {d.ui->radioButtonNoShutdown,       d.ui->radioButtonCloseApplication,
                                     d.ui->radioButtonShutdownComputer, d.ui->radioButtonSleepComputer,
                                     d.ui->radioButtonHibernate,        d.ui->radioButtonShutdownAtDateTime};
    return options[type];
}

}  // namespace

// All cases work on the one global store and the one list of boxes, and init() puts both back
// before each case. The folder must last for the whole run, since savedAcrossReload() builds a
// second store on it.
class TestDialogShutdown : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    // Each box as "kind:title:text", recorded by the handler that initTestCase() installs.
    QStringList boxes;

    AppConfiguration* store() { return AppConfiguration::getInstance(); }

    // Sets the three values past the dialog, so a case can choose what the next dialog opens on.
    // It must run before makeDialog() to have that effect.
    void setStored(bool saved, int type, const QDateTime& at)
    {
        store()->setShutdownSaved(saved);
        store()->setShutdownType(type);
        store()->setShutdownDateTime(at);
    }

    std::unique_ptr<DialogShutdown> makeDialog()
    {
        return std::unique_ptr<DialogShutdown>(new DialogShutdown(nullptr, [] { return kNow; }));
    }

private slots:
    void initTestCase()
    {
        Q_INIT_RESOURCE(resources);
        QVERIFY(programDir.isValid());
        // Has to come before the first store() call, because the cases use the instance loaded
        // here.
        QVERIFY(ProgramFolder::loadInstance(programDir.path()));
        MessageBoxSeam::setBoxHandler(
                [this](QWidget*, MessageBoxSeam::Kind kind, const QString& title, const QString& text) {
                    boxes << QStringLiteral("%1:%2:%3").arg(kind).arg(title, text);
                });
    }

    // Runs before each data row too. The start is always type 0, not saved, with a moment one day
    // in the past, and it is saved to the file so that file comparisons begin from known contents.
    void init()
    {
        boxes.clear();
        setStored(false, 0, kNow.addDays(-1));
        QVERIFY(store()->saveConfiguration());
    }

    void opensOnStoredChoice_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("checked");
        QTest::addColumn<bool>("fieldEnabled");
        QTest::newRow("nothing") << 0 << 0 << false;
        QTest::newRow("close") << 1 << 1 << false;
        QTest::newRow("power off") << 2 << 2 << false;
        QTest::newRow("standby") << 3 << 3 << false;
        QTest::newRow("hibernate") << 4 << 4 << false;
        QTest::newRow("at a moment") << 5 << 5 << true;
        // A type without a button falls back to "no shutdown" and leaves the date field disabled.
        QTest::newRow("unknown type") << 9 << 0 << false;
    }
    void opensOnStoredChoice()
    {
        QFETCH(int, type);
        QFETCH(int, checked);
        QFETCH(bool, fieldEnabled);
        // Two hours ahead differs both from the clock and from the moment init() stores, so a
        // dialog that showed either of those would fail.
        const QDateTime at = kNow.addSecs(7200);
        setStored(true, type, at);
        auto dialog = makeDialog();
        QVERIFY(option(*dialog, checked)->isChecked());
        QCOMPARE(dialog->ui->dateTimeEditShutdown->isEnabled(), fieldEnabled);
        // The stored moment is shown whatever the type.
        QCOMPARE(dialog->ui->dateTimeEditShutdown->dateTime(), at);
        QVERIFY(dialog->ui->checkBoxSaveShutdownConfiguration->isChecked());
    }

    // The lead must be more than 60 seconds: exactly 60 is refused, 61 is the first value
    // accepted.
    void timedPowerOffLead_data()
    {
        QTest::addColumn<qint64>("ahead");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("in the past") << qint64(-3600) << false;
        QTest::newRow("now") << qint64(0) << false;
        QTest::newRow("59 s") << qint64(59) << false;
        QTest::newRow("60 s") << qint64(60) << false;
        QTest::newRow("61 s") << qint64(61) << true;
        QTest::newRow("a day") << qint64(86400) << true;
    }
    void timedPowerOffLead()
    {
        QFETCH(qint64, ahead);
        QFETCH(bool, accepted);
        const QDateTime before = store()->getShutdownDateTime();
        // The save started in init() must have reached the file before its bytes are taken. A late
        // write would otherwise look like a change made by the dialog.
        QVERIFY(store()->waitForSaves(5000));
        const QByteArray fileBefore = fileBytes(store()->getConfigurationFilePath());
        auto dialog = makeDialog();
        dialog->ui->radioButtonShutdownAtDateTime->setChecked(true);
        QVERIFY(dialog->ui->dateTimeEditShutdown->isEnabled());
        const QDateTime chosen = kNow.addSecs(ahead);
        dialog->ui->dateTimeEditShutdown->setDateTime(chosen);
        // Makes sure the field took the moment as given. If it moved a past date forward, the "in
        // the past" row would test something else.
        QCOMPARE(dialog->ui->dateTimeEditShutdown->dateTime(), chosen);
        dialog->ui->checkBoxSaveShutdownConfiguration->setChecked(true);
        dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();

        // Saved is taken at once, either way.
        QVERIFY(store()->getShutdownSaved());
        if (accepted) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            QCOMPARE(store()->getShutdownType(), 5);
            QCOMPARE(store()->getShutdownDateTime(), chosen);
            // The file is written apart from the click, so the comparison has to wait for it.
            QVERIFY(store()->waitForSaves(5000));
            QVERIFY(fileBytes(store()->getConfigurationFilePath()) != fileBefore);
        } else {
            QCOMPARE(boxes, QStringList{QStringLiteral("%1:Gravelwick+:Date / Time selected will shutdown "
                                                       "computer in a too short time. You have to update it.")
                                                .arg(MessageBoxSeam::Critical)});
            // A dialog's result is Rejected from the start, so this only proves that OK did not
            // accept. That the dialog stays open is checked in refusalThenCancel().
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            QCOMPARE(store()->getShutdownType(), 0);
            QCOMPARE(store()->getShutdownDateTime(), before);
            // Gives a save that should not have been started the time to show up in the file.
            QVERIFY(store()->waitForSaves(5000));
            // The saved flag has changed in memory by now, yet the file is still the same byte for
            // byte.
            QCOMPARE(fileBytes(store()->getConfigurationFilePath()), fileBefore);
        }
    }

    // With 30 seconds of lead OK is refused and the dialog stays open with the focus on the date.
    // Cancel then leaves type 2 and the old moment, but does not take back the saved flag that the
    // refused OK had already set.
    void refusalThenCancel()
    {
        setStored(false, 2, kNow.addDays(-1));
        auto dialog = makeDialog();
        dialog->show();
        // The application has a focus widget only while one of its windows is active, so the focus
        // check below depends on this wait.
        QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        dialog->ui->radioButtonShutdownAtDateTime->setChecked(true);
        dialog->ui->dateTimeEditShutdown->setDateTime(kNow.addSecs(30));
        dialog->ui->checkBoxSaveShutdownConfiguration->setChecked(true);
        dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(boxes.size(), 1);
        QVERIFY(dialog->isVisible());
        QCOMPARE(QApplication::focusWidget(), dialog->ui->dateTimeEditShutdown);
        dialog->ui->buttonBox->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QCOMPARE(store()->getShutdownType(), 2);
        QCOMPARE(store()->getShutdownDateTime(), kNow.addDays(-1));
        QVERIFY(store()->getShutdownSaved());
    }

    // Types 0 to 4 do not use the date, so the 60-second rule must not hold them up.
    void endOfDownloadsChoices_data()
    {
        QTest::addColumn<int>("type");
        for (int t = 0; t <= 4; ++t)
            QTest::newRow(qPrintable(QStringLiteral("type %1").arg(t))) << t;
    }
    void endOfDownloadsChoices()
    {
        QFETCH(int, type);
        const QDateTime at = kNow.addSecs(-5);  // a moment that would be refused
        setStored(false, 5, at);
        auto dialog = makeDialog();
        option(*dialog, type)->setChecked(true);
        // The dialog opened on type 5 with the field enabled; choosing another type disables it.
        QVERIFY(!dialog->ui->dateTimeEditShutdown->isEnabled());
        dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
        QVERIFY(boxes.isEmpty());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(store()->getShutdownType(), type);
        // The stored moment, five seconds in the past, is neither checked nor replaced when the
        // type is not the timed one.
        QCOMPARE(store()->getShutdownDateTime(), at);
    }

    // Choosing another option only disables the date field. Its value stays, so going back shows
    // the moment picked before.
    void leavingTheMomentKeepsIt()
    {
        auto dialog = makeDialog();
        dialog->ui->radioButtonShutdownAtDateTime->setChecked(true);
        const QDateTime chosen = kNow.addSecs(900);
        dialog->ui->dateTimeEditShutdown->setDateTime(chosen);
        dialog->ui->radioButtonHibernate->setChecked(true);
        QVERIFY(!dialog->ui->dateTimeEditShutdown->isEnabled());
        dialog->ui->radioButtonShutdownAtDateTime->setChecked(true);
        QVERIFY(dialog->ui->dateTimeEditShutdown->isEnabled());
        QCOMPARE(dialog->ui->dateTimeEditShutdown->dateTime(), chosen);
    }

    // Without the saved flag the choice holds for this run, and a restart is back at type 0. Where
    // momentKept is false, the restored moment is simply not compared.
    void savedAcrossReload_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("typeAfterRestart");
        QTest::addColumn<bool>("momentKept");
        QTest::newRow("kept: standby") << true << 3 << 3 << false;
        QTest::newRow("kept: at a moment") << true << 5 << 5 << true;
        QTest::newRow("this run only: power off") << false << 2 << 0 << false;
        QTest::newRow("this run only: at a moment") << false << 5 << 0 << false;
    }
    void savedAcrossReload()
    {
        QFETCH(bool, saved);
        QFETCH(int, type);
        QFETCH(int, typeAfterRestart);
        QFETCH(bool, momentKept);
        const QDateTime chosen = kNow.addSecs(3600);
        {
            auto dialog = makeDialog();
            option(*dialog, type)->setChecked(true);
            // Setting the date in code works on a disabled field too, so the rows that are not
            // timed can do it as well. For type 5 an hour ahead is well past the 60-second limit.
            dialog->ui->dateTimeEditShutdown->setDateTime(chosen);
            dialog->ui->checkBoxSaveShutdownConfiguration->setChecked(saved);
            dialog->ui->buttonBox->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
        }
        // The running program uses the choice even when it is not to be saved.
        QCOMPARE(store()->getShutdownType(), type);

        QVERIFY(store()->waitForSaves(5000));
        // A second store on the same folder stands for the next start. It reads the file, so the
        // save must be finished first, and the global store stays as it is.
        auto restarted = ProgramFolder::makeStore(programDir.path());
        restarted->loadConfiguration();
        QVERIFY(restarted->isLoaded());
        QCOMPARE(restarted->getShutdownSaved(), saved);
        QCOMPARE(restarted->getShutdownType(), typeAfterRestart);
        // Compared in whole seconds, so a fraction lost on the way through the file would not
        // matter.
        if (momentKept)
            QCOMPARE(restarted->getShutdownDateTime().toSecsSinceEpoch(), chosen.toSecsSinceEpoch());

        // The next run's dialog opens on what that run restored.
        setStored(restarted->getShutdownSaved(), restarted->getShutdownType(),
                  restarted->getShutdownDateTime());
        auto next = makeDialog();
        QVERIFY(option(*next, typeAfterRestart)->isChecked());
    }

    void form()
    {
        auto dialog = makeDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Shutdown management"));
        QCOMPARE(dialog->ui->radioButtonShutdownAtDateTime->text(),
                 QStringLiteral("Shutdown computer at Date / Time"));
        QVERIFY(dialog->ui->radioButtonNoShutdown->icon().isNull());
        // An icon made from a missing file need not be null, so a real pixmap is asked for to
        // prove that the image loads.
        for (int type = 1; type <= 5; ++type)
            QVERIFY(!option(*dialog, type)->icon().pixmap(16, 16).isNull());
        QVERIFY(dialog->ui->dateTimeEditShutdown->calendarPopup());
    }
};

QTEST_MAIN(TestDialogShutdown)
#include "tst_dialogshutdown.moc"
