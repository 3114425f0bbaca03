#pragma once

#include <QString>
#include <QtGlobal>

// The numbers the download list shows, kept apart from the widgets so each
// rule is checked on its own. Every division by a count or a total that can
// be 0 is guarded here.
namespace DownloadProgress {

// Percentage of an NZB: 100 when nothing is left to download, else
// downloaded x 100 / to download, at most 100.
quint64 nzbPercent(quint64 bytesToDownload, quint64 downloadedBytes);

// Percentage of a posted file by its articles in a final state: 100 without
// articles or outside 0..100.
quint64 filePercent(int finalSegments, int segmentCount);

// Part x 100 / parts, at most 100; 0 parts count as done.
quint32 partPercent(quint32 part, quint32 parts);

// What a file row shows of a subject: the text between its first and last
// double quote when it holds two, else the whole subject.
QString fileRowText(const QString& subject);

// "512 KiB/s", "1.07 MiB/s": a speed in bytes per second, translated in the
// main window's context.
QString speedText(quint64 bytesPerSecond);

// "00:59:59", "1 day, 01:01:01", " < 1 minute"; empty when either value is 0.
QString formatRemainingTime(quint64 bytes, quint64 bytesPerSecond);

// Overall percentage of downloaded over to-download bytes: 0 when there is
// nothing to download, at most 100.
int overallPercent(quint64 downloaded, quint64 toDownload);

// What is left: to download minus downloaded, 0 when nothing is.
quint64 remainingBytes(quint64 downloaded, quint64 toDownload);

// A sum of many counters that each may hold up to 2^64 - 1 bytes (an NZB
// may state 19-digit sizes): kept wider, so a total never wraps to a small
// figure.
using ByteSum = unsigned __int128;

int overallPercent(ByteSum downloaded, ByteSum toDownload);
ByteSum remainingBytes(ByteSum downloaded, ByteSum toDownload);

// A sum as one 64-bit count, the largest one when it holds more.
quint64 capped(ByteSum bytes);

}  // namespace DownloadProgress
