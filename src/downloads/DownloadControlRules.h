#pragma once

#include <QList>
#include <QString>

// The arithmetic of the download controls, kept apart from their widgets.
class DownloadControlRules
{
public:
    struct PauseEntry
    {
        const char* text;  // translated in the "MainWindow" context
        quint64 seconds;   // 0: pause without a time limit
    };
    // The timed-pause menu, in its order.
    static QList<PauseEntry> pauseEntries();

    // Slider positions 1 to 3 take 25, 50 or 75 % of the reference; 4 (and
    // anything else) means no limit.
    static int sliderPercent(int position);
    static quint64 sliderTotal(quint64 reference, int position);

    // The typed limit in KiB/s: blanks around it ignored; empty, not a
    // number or beyond 32 bits reads as 0 (no limit).
    static quint32 typedLimitKiB(const QString& text);

    // Remaining seconds of a timed pause as hh:mm:ss.
    static QString countdownText(quint64 seconds);

    // The decoder pause in seconds for the stored choice (0 high, 1 normal,
    // 2 low; anything else counts as high).
    static int decoderPauseSeconds(int stored);

private:
    DownloadControlRules() = delete;
};
