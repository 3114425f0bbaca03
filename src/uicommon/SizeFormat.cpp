#include "SizeFormat.h"

#include <QCoreApplication>

#include <cmath>

QString SizeFormat::formatSize(double kib, const char* context)
{
    static const double kMiB = 1024.0;
    static const double kGiB = 1024.0 * 1024.0;
    static const double kTiB = 1024.0 * 1024.0 * 1024.0;

    double value = kib;
    QString unit;
    // NaN fails every comparison and stays in KiB.
    if (kib >= kTiB) {
        value = kib / kTiB;
        unit = QCoreApplication::translate(context, "TiB");
    } else if (kib >= kGiB) {
        value = kib / kGiB;
        unit = QCoreApplication::translate(context, "GiB");
    } else if (kib >= kMiB) {
        value = kib / kMiB;
        unit = QCoreApplication::translate(context, "MiB");
    } else {
        unit = QCoreApplication::translate(context, "KiB");
    }
    // std::round takes halves away from zero and, unlike qRound, never
    // passes through an int, so huge values survive.
    value = std::round(value * 100.0) / 100.0;
    return QString::number(value, 'g', 6) + QLatin1Char(' ') + unit;
}
