#pragma once

#include <QString>

// The texts a connection row shows. They are translated in the main
// window's context, where the program's translations keep them.
class ConnectionStatus
{
public:
    // Whole KiB/s, or MiB/s and GiB/s from 1024 of the unit below, with at
    // most two decimals: 1572864 gives "1.5 MiB/s".
    static QString speedText(quint64 bytesPerSecond);
    // " Paused", with the remaining time of a timed pause when one runs.
    static QString pausedText(const QString& remaining);
};
