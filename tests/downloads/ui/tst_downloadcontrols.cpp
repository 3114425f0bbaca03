// The download controls on a panel of their own: pause, timed pause, slider,
// typed limit and decoder priority, and what of it reaches the engine.
#include <QtTest>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

#include "FakeControlsEngine.h"
#include "app/AppConfiguration.h"
#include "downloads/DownloadControlRules.h"
#include "downloads/ui/DownloadControls.h"

namespace {

// The group of the window's form, rebuilt with the same widget settings.
struct Panel
{
    // The slider's value and the checked button are set before the controls object exists, so none
    // of its handlers see these changes. It is built last, once each widget pointer it receives is
    // valid.
    Panel()
    {
        auto* layout = new QVBoxLayout(&root);
        pausePlay = new QPushButton(&root);
        differedPause = new QPushButton(QStringLiteral("Pause..."), &root);
        slider = new QSlider(Qt::Vertical, &root);
        slider->setRange(1, 4);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        slider->setValue(4);
        limit = new QLineEdit(&root);
        // Each 0 in the mask is an optional digit and the blank is a space, so the field takes at
        // most five digits and text() leaves the blanks out. Typed input therefore cannot go
        // beyond 99999.
        limit->setInputMask(QStringLiteral("00000; "));
        high = new QRadioButton(QStringLiteral("High"), &root);
        normal = new QRadioButton(QStringLiteral("Normal"), &root);
        low = new QRadioButton(QStringLiteral("Low"), &root);
        high->setChecked(true);
        infos = new QTableWidget(&root);
        for (QWidget* wd : std::initializer_list<QWidget*>{pausePlay, differedPause, slider, limit, high,
                                                           normal, low, infos})
            layout->addWidget(wd);
        // The interval is set but the timer is not started here; a timed pause has to start it.
        timer.setInterval(1000);
        DownloadControlsWidgets w;
        w.pausePlay = pausePlay;
        w.differedPause = differedPause;
        w.bandwidthSlider = slider;
        w.manualLimit = limit;
        w.priorityHigh = high;
        w.priorityNormal = normal;
        w.priorityLow = low;
        w.focusAfterLimit = infos;
        // Both lambdas read the panel's fields at the moment they are called, so a test moves the
        // clock or changes the reference by assigning to now or reference. They hold this, so the
        // panel has to stay where it was built.
        controls.reset(new DownloadControls(
                w, engine, &timer, [this]() { return reference; }, [this]() { return now; }));
        QObject::connect(controls.get(), &DownloadControls::signalPausedChanged,
                         [this](bool paused) { pausedSignals << paused; });
    }

    // Compares the whole text and returns null when no entry has it. The tests use the result
    // unchecked, so the text they pass must match the menu exactly.
    QAction* entry(const QString& text) const
    {
        for (QAction* a : controls->pauseMenu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Bold is how the menu marks the pause in force. The texts come in menu order, and an empty
    // list means that no entry is marked.
    QStringList boldEntries() const
    {
        QStringList bold;
        for (QAction* a : controls->pauseMenu()->actions())
            if (a->font().weight() > QFont::Normal)
                bold << a->text();
        return bold;
    }

    QWidget root;
    QPushButton* pausePlay;
    QPushButton* differedPause;
    QSlider* slider;
    QLineEdit* limit;
    QRadioButton* high;
    QRadioButton* normal;
    QRadioButton* low;
    QTableWidget* infos;
    QTimer timer;
    FakeControlsEngine engine;
    // The bandwidth that the slider's percentages are taken of. At 0 a percentage gives 0 as well,
    // which is also what the engine receives for no limit.
    quint64 reference = 0;
    // A fixed time, moved by hand in the tests, so that countdowns do not depend on the real clock
    // or on how fast a test runs.
    QDateTime now = QDateTime(QDate(2024, 3, 1), QTime(12, 0));
    QList<bool> pausedSignals;
    // Declared last so that it is destroyed first, while the widgets, the timer, the engine and
    // the signal list it works with still exist.
    std::unique_ptr<DownloadControls> controls;
};

}  // namespace

// Each test builds its own Panel, so widgets and engine records start afresh. AppConfiguration is
// shared by the whole process, which is why decoderPriority sets the stored value before it relies
// on it.
class TestDownloadControls : public QObject
{
    Q_OBJECT

private slots:
    // Each entry carries its length in seconds as its data, and 0 marks the pause without an end.
    // Texts and numbers are compared by position, so "Pause for 15 minutes" has to carry 900.
    void pauseMenuEntries()
    {
        Panel p;
        QMenu* menu = p.controls->pauseMenu();
        QCOMPARE(p.differedPause->menu(), menu);
        QCOMPARE(menu->title(), QStringLiteral("Pause..."));
        QStringList texts;
        QList<quint64> data;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            data << a->data().toULongLong();
        }
        QCOMPARE(texts,
                 QStringList({"Pause", "Pause for 5 minutes", "Pause for 15 minutes", "Pause for 30 minutes",
                              "Pause for 1 hour", "Pause for 2 hours", "Pause for 3 hours",
                              "Pause for 4 hours", "Pause for 5 hours", "Pause for 6 hours"}));
        QCOMPARE(data, QList<quint64>({0, 300, 900, 1800, 3600, 7200, 10800, 14400, 18000, 21600}));
        QCOMPARE(p.controls->pauseNowAction(), menu->actions().first());
    }

    // The button and the menu share one state: a pause started with the button marks the "Pause"
    // entry bold, and the second click clears the mark. The signal fires once for each change.
    void pauseButtonToggles()
    {
        Panel p;
        QTest::mouseClick(p.pausePlay, Qt::LeftButton);
        QCOMPARE(p.engine.pauses, QList<bool>{true});
        QVERIFY(p.controls->connectionsPaused());
        QCOMPARE(p.pausePlay->toolTip(), QStringLiteral("Start connections"));
        QCOMPARE(p.boldEntries(), QStringList{"Pause"});
        QVERIFY(p.pausePlay->isEnabled());

        QTest::mouseClick(p.pausePlay, Qt::LeftButton);
        QCOMPARE(p.engine.pauses, QList<bool>({true, false}));
        QVERIFY(!p.controls->connectionsPaused());
        QCOMPARE(p.pausePlay->toolTip(), QStringLiteral("Pause connections"));
        QVERIFY(p.boldEntries().isEmpty());
        QCOMPARE(p.pausedSignals, QList<bool>({true, false}));
    }

    void timedPauseRunsOutAndResumes()
    {
        Panel p;
        p.entry(QStringLiteral("Pause for 15 minutes"))->trigger();
        QCOMPARE(p.engine.pauses, QList<bool>{true});
        QVERIFY(p.controls->connectionsPaused());
        QVERIFY(p.timer.isActive());
        QCOMPARE(p.pausePlay->toolTip(), QStringLiteral("Start connections"));
        QCOMPARE(p.boldEntries(), QStringList{"Pause for 15 minutes"});
        QCOMPARE(p.pausedSignals, QList<bool>{true});

        // 291 s have passed of 900, so 609 s are left, which reads 00:10:09.
        p.now = p.now.addSecs(4 * 60 + 51);
        p.controls->slotPausedTick();
        QCOMPARE(p.controls->pauseCountdownText(), QStringLiteral("00:10:09"));
        QVERIFY(p.controls->connectionsPaused());

        p.now = p.now.addMSecs((900 - 291) * 1000 - 1);  // 899.999 s: not yet
        p.controls->slotPausedTick();
        // One millisecond is left and the text shows a whole second: the rest is rounded up, so
        // the countdown does not read zero while the pause still holds.
        QCOMPARE(p.controls->pauseCountdownText(), QStringLiteral("00:00:01"));
        QVERIFY(p.controls->connectionsPaused());

        // The window's tick itself, at a short interval.
        p.now = p.now.addMSecs(1);
        // The clock now stands at exactly 900 s, so the next tick has to end the pause. The calls
        // above went straight to the slot; this part shows that the timer itself is connected to
        // it, and that it is stopped afterwards.
        p.timer.setInterval(5);
        p.timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(!p.controls->connectionsPaused(), 5000);
        QCOMPARE(p.engine.pauses, QList<bool>({true, false}));
        QVERIFY(!p.timer.isActive());
        QVERIFY(p.boldEntries().isEmpty());
        QVERIFY(p.controls->pauseCountdownText().isEmpty());
        QCOMPARE(p.pausePlay->toolTip(), QStringLiteral("Pause connections"));
    }

    // What follows a running timed pause: the button, "Pause", another entry.
    void duringTimedPause_data()
    {
        QTest::addColumn<QString>("then");  // "button" or an entry's text
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("timerRuns");
        QTest::addColumn<QStringList>("bold");
        QTest::addColumn<quint64>("duration");
        // The duration of this row is not compared, since the test reads pauseDurationSeconds only
        // after a menu entry was chosen.
        QTest::newRow("button resumes") << "button" << false << false << QStringList() << quint64(1800);
        QTest::newRow("Pause stays paused") << "Pause" << true << false << QStringList{"Pause"} << quint64(0);
        QTest::newRow("another length")
                << "Pause for 1 hour" << true << true << QStringList{"Pause for 1 hour"} << quint64(3600);
    }
    void duringTimedPause()
    {
        QFETCH(QString, then);
        QFETCH(bool, paused);
        QFETCH(bool, timerRuns);
        QFETCH(QStringList, bold);
        QFETCH(quint64, duration);
        Panel p;
        p.entry(QStringLiteral("Pause for 30 minutes"))->trigger();
        // Ten minutes into the first pause, so that a start time carried over would show: 600 +
        // 3599 s is past the hour, and the new pause would end at its first tick below.
        p.now = p.now.addSecs(600);
        if (then == QLatin1String("button"))
            QTest::mouseClick(p.pausePlay, Qt::LeftButton);
        else
            p.entry(then)->trigger();
        QCOMPARE(p.controls->connectionsPaused(), paused);
        // Just the last value counts here, so the test leaves open whether a new length tells the
        // engine to pause a second time.
        QCOMPARE(p.engine.pauses.last(), paused);
        QCOMPARE(p.timer.isActive(), timerRuns);
        QCOMPARE(p.boldEntries(), bold);
        if (then != QLatin1String("button"))
            QCOMPARE(p.controls->pauseDurationSeconds(), duration);
        if (timerRuns) {
            // The new length counts from the moment it was chosen.
            p.now = p.now.addSecs(3599);
            p.controls->slotPausedTick();
            QVERIFY(p.controls->connectionsPaused());
            p.now = p.now.addSecs(1);
            p.controls->slotPausedTick();
            QVERIFY(!p.controls->connectionsPaused());
        }
    }

    // The total is the reference times position / 4, with the fraction dropped: 1000001 * 3 / 4 is
    // 750000.75 and gives 750000. Position 4 sends 0 whatever the reference is.
    void slider_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<quint64>("reference");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("tip");
        QTest::newRow("25%") << 1 << quint64(1000000) << quint64(250000) << "Limit bandwidth: 25%";
        QTest::newRow("50%") << 2 << quint64(1000000) << quint64(500000) << "Limit bandwidth: 50%";
        QTest::newRow("75% truncated") << 3 << quint64(1000001) << quint64(750000) << "Limit bandwidth: 75%";
        QTest::newRow("no reference yet") << 2 << quint64(0) << quint64(0) << "Limit bandwidth: 50%";
        QTest::newRow("no limit") << 4 << quint64(1000000) << quint64(0) << "No bandwidth limiting";
    }
    void slider()
    {
        QFETCH(int, position);
        QFETCH(quint64, reference);
        QFETCH(quint64, total);
        QFETCH(QString, tip);
        Panel p;
        p.reference = reference;
        p.limit->setText(QStringLiteral("123"));
        // A slider reports a value only when it changes, so it must first stand somewhere else: at
        // 3 when the test goes to 4, otherwise at 4, where the panel already put it.
        p.slider->setValue(position == 4 ? 3 : 4);
        p.engine.limits.clear();
        // Typed again because the move just made may have cleared the field, and the last check
        // needs text there to be dropped.
        p.limit->setText(QStringLiteral("123"));
        p.slider->setValue(position);
        QCOMPARE(p.engine.limits, QList<quint64>{total});
        QCOMPARE(p.slider->toolTip(), tip);
        QCOMPARE(p.limit->text(), QString());  // a moved slider drops the typed limit
    }

    // The typed number is in units of 1024 bytes: 150 becomes 153600. A text that is empty, zero,
    // not a number or too large for 32 bits clears the field, sends 0 and puts the slider at 4.
    // Each row expects one single value at the engine, also where the slider moves along.
    void typedLimit_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("sliderBefore");
        QTest::addColumn<QString>("fieldAfter");
        QTest::addColumn<QList<quint64>>("limits");
        QTest::addColumn<int>("sliderAfter");
        QTest::newRow("leading zeros") << "00150" << 4 << "150" << QList<quint64>{153600} << 4;
        QTest::newRow("slider kept") << "99999" << 2 << "99999" << QList<quint64>{99999ull * 1024} << 2;
        QTest::newRow("zero moves slider") << "0" << 2 << "" << QList<quint64>{0} << 4;
        QTest::newRow("empty at 4") << "" << 4 << "" << QList<quint64>{0} << 4;
        QTest::newRow("not a number") << "12a" << 4 << "" << QList<quint64>{0} << 4;
        QTest::newRow("beyond 32 bits") << "4294967296" << 3 << "" << QList<quint64>{0} << 4;
    }
    void typedLimit()
    {
        QFETCH(QString, typed);
        QFETCH(int, sliderBefore);
        QFETCH(QString, fieldAfter);
        QFETCH(QList<quint64>, limits);
        QFETCH(int, sliderAfter);
        Panel p;
        p.reference = 1000000;
        p.slider->setValue(sliderBefore);
        // Moving the slider above may have sent a limit of its own; only what the typed text
        // causes is compared.
        p.engine.limits.clear();
        // The mask keeps the widget to digits; set the text as a program
        // caller (the scheduler) would, without the mask.
        p.limit->setInputMask(QString());
        p.limit->setText(typed);
        p.controls->slotManualLimitBandwidthEditingFinished();
        QCOMPARE(p.limit->text(), fieldAfter);
        QCOMPARE(p.engine.limits, limits);
        QCOMPARE(p.slider->value(), sliderAfter);
        if (sliderBefore != sliderAfter)
            QCOMPARE(p.slider->toolTip(), QStringLiteral("No bandwidth limiting"));
    }

    // The stored value and the engine's value are separate scales: they agree for high and normal,
    // but low is stored as 2 and reaches the engine as 3.
    void decoderPriority_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("engineValue");
        QTest::addColumn<int>("stored");
        QTest::newRow("high") << "high" << 0 << 0;
        QTest::newRow("normal") << "normal" << 1 << 1;
        QTest::newRow("low") << "low" << 3 << 2;
    }
    void decoderPriority()
    {
        QFETCH(QString, button);
        QFETCH(int, engineValue);
        QFETCH(int, stored);
        Panel p;
        // Starts from a stored value other than the expected one, so that a click which stores
        // nothing is noticed.
        AppConfiguration::getInstance()->setDecodingPriority(button == QLatin1String("high") ? 2 : 0);
        // The panel starts with High checked, and clicking a checked radio button toggles nothing.
        // Low is checked first, and what that sent is cleared.
        if (button == QLatin1String("high")) {
            p.low->setChecked(true);
            p.engine.priorities.clear();
        }
        QRadioButton* b = button == QLatin1String("high")     ? p.high
                          : button == QLatin1String("normal") ? p.normal
                                                              : p.low;
        b->click();
        // Needed before the loop, which would pass on an empty list.
        QVERIFY(!p.engine.priorities.isEmpty());
        for (int value : p.engine.priorities)  // one or two runs, the same result
            QCOMPARE(value, engineValue);
        QCOMPARE(AppConfiguration::getInstance()->getDecodingPriority(), stored);
    }

    // A stored value outside 0 to 2, such as 9, falls back to High.
    void restoredPriority_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<int>("engineValue");
        QTest::newRow("0 high") << 0 << "High" << 0;
        QTest::newRow("1 normal") << 1 << "Normal" << 1;
        QTest::newRow("2 low") << 2 << "Low" << 3;
        QTest::newRow("other high") << 9 << "High" << 0;
    }
    void restoredPriority()
    {
        QFETCH(int, stored);
        QFETCH(QString, checked);
        QFETCH(int, engineValue);
        Panel p;
        p.controls->restoreDecodingPriority(stored);
        for (QRadioButton* b : {p.high, p.normal, p.low})
            QCOMPARE(b->isChecked(), b->text() == checked);
        // Exactly one value is expected, also for High: that button is checked already, so
        // restoring it has to reach the engine without a toggle.
        QCOMPARE(p.engine.priorities, QList<int>{engineValue});
    }

    void countdownText_data()
    {
        QTest::addColumn<quint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << quint64(0) << "00:00:00";
        QTest::newRow("4 min 9 s") << quint64(249) << "00:04:09";
        QTest::newRow("under an hour") << quint64(3599) << "00:59:59";
        QTest::newRow("six hours") << quint64(21600) << "06:00:00";
        // 90061 s is 25 * 3600 + 60 + 1; the hours run on past 24 and do not wrap into days.
        QTest::newRow("over a day") << quint64(90061) << "25:01:01";
    }
    void countdownText()
    {
        QFETCH(quint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(DownloadControlRules::countdownText(seconds), text);
    }

    // Makes a picture only when the environment names a folder. The menu is opened with popup(),
    // which returns at once, where exec() would wait for a choice.
    void screenshot()
    {
        const QByteArray dir = qgetenv("GW_SCREENSHOT_DIR");
        if (dir.isEmpty())
            QSKIP("GW_SCREENSHOT_DIR not set");
        Panel p;
        p.root.show();
        p.controls->pauseMenu()->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(p.controls->pauseMenu()));
        QVERIFY(p.controls->pauseMenu()->grab().save(QString::fromLocal8Bit(dir) +
                                                     "/downloadcontrols-pausemenu.png"));
    }
};

// Creates the application object that widgets need and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestDownloadControls)
#include "tst_downloadcontrols.moc"
