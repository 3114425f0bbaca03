/*
 * Builds the display texts for a speed and for a pause, with the unit and wording passed through
 * translation.
 */
#include "servers/ConnectionStatus.h"

#include <QCoreApplication>

#include <cmath>

QString ConnectionStatus::speedText(quint64 bytesPerSecond)
{
    // The shift drops what is below one KiB, so 1023 bytes show as 0 KiB/s.
    double value = double(bytesPerSecond >> 10);
    QString unit = QCoreApplication::translate("MainWindow", "KiB/s");
    // The value is in KiB here; the larger bound goes first because such a value would pass the
    // MiB test too.
    if (value >= 1048576.0) {
        value /= 1048576.0;
        unit = QCoreApplication::translate("MainWindow", "GiB/s");
    } else if (value >= 1024.0) {
        value /= 1024.0;
        unit = QCoreApplication::translate("MainWindow", "MiB/s");
    }
    // std::round takes halves away from zero.
    value = std::round(value * 100.0) / 100.0;
    // The 'g' format drops trailing zeros, and six digits are enough for 1023.99.
    return QString::number(value, 'g', 6) + QLatin1Char(' ') + unit;
}

QString ConnectionStatus::pausedText(const QString& remaining)
{
    QString text = QCoreApplication::translate("MainWindow", " Paused");
    if (!remaining.isEmpty())
        text += QCoreApplication::translate("MainWindow", " - Delay before thread starts: ") + remaining;
    return text;
}
