/*
 * Computes percentages, remaining bytes and time, and display texts from raw counters. The
 * functions are pure, so they may be called in any order. Percentages are cut to whole numbers
 * after zero totals and overshooting counters have been dealt with.
 */
#include "downloads/DownloadProgress.h"

#include <QCoreApplication>

#include <cmath>

namespace DownloadProgress {

// Rounding down keeps 100 for finished downloads: 999 of 1000 bytes gives 99.
quint64 nzbPercent(quint64 bytesToDownload, quint64 downloadedBytes)
{
    if (bytesToDownload == 0 || downloadedBytes >= bytesToDownload)
        return 100;
    // 128 bits: downloaded x 100 never wraps, whatever the counters hold.
    return quint64((unsigned __int128)downloadedBytes * 100 / bytesToDownload);
}

quint64 filePercent(int finalSegments, int segmentCount)
{
    if (segmentCount < 1)
        return 100;
    // Widened before the multiplication, since an int count times 100 could overflow.
    const qint64 percent = qint64(finalSegments) * 100 / segmentCount;
    if (percent < 0 || percent > 100)
        return 100;
    return quint64(percent);
}

quint32 partPercent(quint32 part, quint32 parts)
{
    if (parts == 0)
        return 100;
    const quint64 percent = quint64(part) * 100 / parts;
    return percent > 100 ? 100 : quint32(percent);
}

QString fileRowText(const QString& subject)
{
    const int first = subject.indexOf(QLatin1Char('"'));
    const int last = subject.lastIndexOf(QLatin1Char('"'));
    // A single quote makes first and last equal, so the whole subject is returned; with more than
    // two, inner quotes stay in the text.
    if (first < 0 || last <= first)
        return subject;
    return subject.mid(first + 1, last - first - 1);
}

QString speedText(quint64 bytesPerSecond)
{
    // Whole KiB only, so a speed under 1024 bytes per second shows as 0 KiB/s.
    const quint64 k = bytesPerSecond >> 10;
    double value = double(k);
    QString unit;
    if (k < 1024) {
        unit = QCoreApplication::translate("MainWindow", "KiB/s");
    } else if (k < 1048576) {
        value = double(k) / 1024.0;
        unit = QCoreApplication::translate("MainWindow", "MiB/s");
    } else {
        value = double(k) / 1048576.0;
        unit = QCoreApplication::translate("MainWindow", "GiB/s");
    }
    value = std::round(value * 100.0) / 100.0;
    // Six significant digits hold 1023.99 in full, and the format drops trailing zeros: 2.50 shows
    // as 2.5.
    return QString::number(value, 'g', 6) + QLatin1Char(' ') + unit;
}

QString formatRemainingTime(quint64 bytes, quint64 bytesPerSecond)
{
    if (bytes == 0 || bytesPerSecond == 0)
        return QString();
    const quint64 t = bytes / bytesPerSecond;
    quint64 h = t / 3600;
    const quint64 m = (t % 3600) / 60;
    const quint64 sec = t % 60;
    // Tested before the hours are reduced to a day's remainder; otherwise 86430 seconds, one day
    // and 30 seconds, would pass as under a minute.
    if (h == 0 && m == 0)
        return QCoreApplication::translate("MainWindow", " < 1 minute");
    QString text;
    if (h >= 24) {
        const quint64 d = h / 24;
        h %= 24;
        text = QString::number(d) + (d == 1 ? QCoreApplication::translate("MainWindow", " day, ")
                                            : QCoreApplication::translate("MainWindow", " days, "));
    }
    auto two = [](quint64 v) -> QString {
        return (v <= 9 ? QStringLiteral("0") : QString()) + QString::number(v);
    };
    return text + two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(sec);
}

int overallPercent(quint64 downloaded, quint64 toDownload)
{
    if (toDownload == 0)
        return 0;
    // The arguments swap places: nzbPercent() takes the total first.
    const quint64 p = nzbPercent(toDownload, downloaded);
    return int(p);
}

quint64 remainingBytes(quint64 downloaded, quint64 toDownload)
{
    return downloaded < toDownload ? toDownload - downloaded : 0;
}

int overallPercent(ByteSum downloaded, ByteSum toDownload)
{
    // Must come before the next test, which would turn 0 of 0 into 100.
    if (toDownload == 0)
        return 0;
    if (downloaded >= toDownload)
        return 100;
    // Each sum stays far below 2^128 / 100: no wrap here either.
    return int(downloaded * 100 / toDownload);
}

ByteSum remainingBytes(ByteSum downloaded, ByteSum toDownload)
{
    return downloaded < toDownload ? toDownload - downloaded : 0;
}

quint64 capped(ByteSum bytes)
{
    return bytes > ByteSum(~quint64(0)) ? ~quint64(0) : quint64(bytes);
}

}  // namespace DownloadProgress
