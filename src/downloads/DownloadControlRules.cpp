/*
 * Turns menu choices, slider positions and typed text into seconds and rates, and seconds into
 * clock text. The functions keep no state, and input outside the known choices yields 0.
 */
#include "downloads/DownloadControlRules.h"

#include <QtGlobal>

QList<DownloadControlRules::PauseEntry> DownloadControlRules::pauseEntries()
{
    // The macro only marks the texts for translation; whoever shows them has to translate them.
    return {{QT_TRANSLATE_NOOP("MainWindow", "Pause"), 0},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 5 minutes"), 300},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 15 minutes"), 900},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 30 minutes"), 1800},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 1 hour"), 3600},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 2 hours"), 7200},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 3 hours"), 10800},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 4 hours"), 14400},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 5 hours"), 18000},
            {QT_TRANSLATE_NOOP("MainWindow", "Pause for 6 hours"), 21600}};
}

int DownloadControlRules::sliderPercent(int position)
{
    return (position >= 1 && position <= 3) ? position * 25 : 0;
}

quint64 DownloadControlRules::sliderTotal(quint64 reference, int position)
{
    const int percent = sliderPercent(position);
    if (percent == 0)
        return 0;
    // Position 3 with a reference of 1000 gives 1000 x 0.75 = 750; any fraction is cut off.
    return quint64(double(reference) * (percent / 100.0));
}

quint32 DownloadControlRules::typedLimitKiB(const QString& text)
{
    bool ok = false;
    const uint value = text.trimmed().toUInt(&ok, 10);
    return ok ? quint32(value) : 0;
}

// Hours are not wrapped into days: 90061 seconds reads "25:01:01".
QString DownloadControlRules::countdownText(quint64 seconds)
{
    const auto twoDigits = [](quint64 n) -> QString {
        return (n <= 9 ? QStringLiteral("0") : QString()) + QString::number(n);
    };
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits((seconds % 3600) / 60) +
           QLatin1Char(':') + twoDigits(seconds % 60);
}

// The stored value is a choice, not a duration: 2 gives 3 seconds.
int DownloadControlRules::decoderPauseSeconds(int stored)
{
    switch (stored) {
    case 1:
        return 1;
    case 2:
        return 3;
    default:
        return 0;
    }
}
