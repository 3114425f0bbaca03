/*
 * Turns button clicks, slider moves, typed limits and timer ticks into calls on the download
 * engine, and keeps the icon, tooltips and menu fonts in step. One flag holds the paused state:
 * the pause button, an untimed pause and the end of a countdown go through the same toggle, while
 * a timed pause sets the flag itself and starts the timer. Slider and typed field both set the
 * bandwidth limit, so a slider move empties the field.
 */
#include "downloads/ui/DownloadControls.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QToolTip>

#include "app/AppConfiguration.h"
#include "downloads/DownloadControlRules.h"
#include "downloads/DownloadControlsEngine.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

}  // namespace

DownloadControls::DownloadControls(const DownloadControlsWidgets& widgets, DownloadControlsEngine& eng,
                                   QTimer* timer, std::function<quint64()> ref,
                                   std::function<QDateTime()> now, QObject* parent)
    : QObject(parent), w(widgets), engine(eng), pauseTimer(timer), reference(std::move(ref)),
      clock(std::move(now))
{
    // Built before the clicks are connected: the toggle changes the font of pauseNow, which is
    // null until the menu exists.
    createPauseMenu();
    connect(w.pausePlay, &QPushButton::clicked, this, &DownloadControls::slotPausePlayThreads);
    connect(w.bandwidthSlider, &QSlider::valueChanged, this,
            &DownloadControls::slotLimitBandwidthValueChanged);
    connect(w.manualLimit, &QLineEdit::editingFinished, this,
            &DownloadControls::slotManualLimitBandwidthEditingFinished);
    // Not the normal button: a change between two buttons toggles one of
    // these two in any case.
    connect(w.priorityHigh, &QRadioButton::toggled, this,
            &DownloadControls::slotDecodersPriorityStateChanged);
    connect(w.priorityLow, &QRadioButton::toggled, this, &DownloadControls::slotDecodersPriorityStateChanged);
    connect(pauseTimer, &QTimer::timeout, this, &DownloadControls::slotPausedTick);
}

void DownloadControls::createPauseMenu()
{
    if (!menu)
        menu = new QMenu(w.differedPause);
    menu->clear();
    menu->setTitle(tr("Pause..."));
    // clear() deletes the actions the menu owns, so the old pointer must go too. The first entry
    // added takes its place and is the one shown bold when the pause button is used.
    pauseNow = nullptr;
    for (const DownloadControlRules::PauseEntry& entry : DownloadControlRules::pauseEntries()) {
        QAction* action = menu->addAction(tr(entry.text));
        action->setData(entry.seconds);
        connect(action, &QAction::triggered, this, [this, action]() { pauseFor(action); });
        if (!pauseNow)
            pauseNow = action;
    }
    w.differedPause->setMenu(menu);
}

void DownloadControls::setEntryWeight(QAction* entry, int weight)
{
    QFont font = entry->font();
    font.setWeight(weight);
    entry->setFont(font);
}

void DownloadControls::resetPauseMenuFonts()
{
    for (QAction* action : menu->actions())
        setEntryWeight(action, QFont::Normal);
}

void DownloadControls::showPausedState(bool nowPaused)
{
    w.pausePlay->setIcon(
            QIcon(nowPaused ? QStringLiteral(":/images/Play.png") : QStringLiteral(":/images/Pause.png")));
    w.pausePlay->setToolTip(nowPaused ? tr("Start connections") : tr("Pause connections"));
}

void DownloadControls::slotPausePlayThreads()
{
    // Disabled while pending events run, so a second click cannot start the
    // same change again halfway.
    w.pausePlay->setEnabled(false);
    QCoreApplication::processEvents();
    engine.setAllThreadsPaused(!paused);
    countdownText.clear();
    // The flag still holds the old state until the end of the toggle: true here means the
    // connections are being resumed, so a countdown still running is stopped.
    if (paused) {
        resetPauseMenuFonts();
        setEntryWeight(pauseNow, QFont::Normal);
        pauseTimer->stop();
    } else {
        setEntryWeight(pauseNow, QFont::Bold);
    }
    showPausedState(!paused);
    paused = !paused;
    w.pausePlay->setEnabled(true);
    // Emitted last, so a receiver that asks connectionsPaused() gets the new state.
    emit signalPausedChanged(paused);
}

void DownloadControls::pauseFor(QAction* entry)
{
    if (!entry)
        return;
    pauseSeconds = entry->data().toULongLong();
    resetPauseMenuFonts();
    setEntryWeight(entry, QFont::Bold);
    countdownText.clear();
    if (pauseSeconds == 0) {
        // An untimed pause, whatever ran before.
        pauseTimer->stop();
        // The toggle has to land on paused. With a timed pause running the flag is true, and
        // without this reset the toggle would resume the connections.
        paused = false;
        slotPausePlayThreads();
        return;
    }
    w.pausePlay->setEnabled(false);
    QCoreApplication::processEvents();
    // Set directly, not toggled: choosing another duration during a pause keeps the connections
    // paused and starts the countdown afresh.
    engine.setAllThreadsPaused(true);
    paused = true;
    showPausedState(true);
    // Remaining time is worked out from this moment, not by counting ticks, so late or lost ticks
    // do not lengthen the pause.
    pauseStart = clock ? clock() : QDateTime::currentDateTime();
    pauseTimer->start();
    w.pausePlay->setEnabled(true);
    emit signalPausedChanged(true);
}

void DownloadControls::slotPausedTick()
{
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    const qint64 ms = pauseStart.msecsTo(now);
    // A clock set back counts as no time gone.
    const quint64 elapsed = ms > 0 ? quint64(ms / 1000) : 0;
    // Compared before subtracting, as the unsigned difference would wrap. With a pause of 300
    // seconds and 2500 ms gone, elapsed is 2 and 298 remain.
    const quint64 remaining = elapsed >= pauseSeconds ? 0 : pauseSeconds - elapsed;
    countdownText = DownloadControlRules::countdownText(remaining);
    // The flag is true while the timer runs, so the toggle resumes, stops the timer and empties
    // the countdown text. This last tick is announced as a state change instead of a tick.
    if (elapsed >= pauseSeconds)
        slotPausePlayThreads();
    else
        emit signalPausedTick();
}

void DownloadControls::slotLimitBandwidthValueChanged(int position)
{
    const int percent = DownloadControlRules::sliderPercent(position);
    const quint64 total = DownloadControlRules::sliderTotal(reference ? reference() : 0, position);
    const QString text = percent == 0 ? tr("No bandwidth limiting")
                                      : tr("Limit bandwidth: ") + QString::number(percent) + tr("%");
    w.bandwidthSlider->setToolTip(text);
    QToolTip::showText(QCursor::pos(), text, w.bandwidthSlider);
    // Clearing by code does not emit editingFinished, so the typed-limit slot is not run from
    // here.
    w.manualLimit->clear();
    engine.setBandwidthLimit(total);
}

void DownloadControls::slotManualLimitBandwidthEditingFinished()
{
    const QString text = w.manualLimit->text().trimmed();
    if (w.focusAfterLimit)
        w.focusAfterLimit->setFocus(Qt::OtherFocusReason);
    const quint32 kib = DownloadControlRules::typedLimitKiB(text);
    if (kib == 0) {
        w.manualLimit->clear();
        if (w.bandwidthSlider->value() < 4) {
            // The slider's own slot then removes the limit.
            w.bandwidthSlider->setValue(4);
            return;
        }
        // From 4 up the slider stays where it is. At 4 itself setValue(4) would emit nothing, so
        // the engine has to be told directly.
        engine.setBandwidthLimit(0);
        return;
    }
    w.manualLimit->setText(QString::number(kib));
    // Widened before the multiplication: 4194304 KiB is 4294967296 bytes, one more than 32 bits
    // hold.
    engine.setBandwidthLimit(quint64(kib) * 1024);
}

// A change between high and low toggles both connected buttons and runs this twice, so it ignores
// the argument and reads the buttons afresh.
void DownloadControls::slotDecodersPriorityStateChanged(bool)
{
    int stored = 2;
    if (w.priorityHigh->isChecked())
        stored = 0;
    else if (w.priorityNormal->isChecked())
        stored = 1;
    engine.setDecoderPriority(DownloadControlRules::decoderPauseSeconds(stored));
    AppConfiguration::getInstance()->setDecodingPriority(stored);
}

void DownloadControls::restoreDecodingPriority(int stored)
{
    const int choice = (stored == 1 || stored == 2) ? stored : 0;
    QRadioButton* button = choice == 1 ? w.priorityNormal : choice == 2 ? w.priorityLow : w.priorityHigh;
    // Set without the slots: the stored value stays as it was read.
    const bool blockedHigh = w.priorityHigh->blockSignals(true);
    const bool blockedLow = w.priorityLow->blockSignals(true);
    button->setChecked(true);
    // Put back to what they were before, not simply to false, in case a caller had blocked them
    // already.
    w.priorityHigh->blockSignals(blockedHigh);
    w.priorityLow->blockSignals(blockedLow);
    // With the slots silenced, nothing else would pass the restored choice on to the engine.
    engine.setDecoderPriority(DownloadControlRules::decoderPauseSeconds(choice));
}
