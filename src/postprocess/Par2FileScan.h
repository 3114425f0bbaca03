#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "postprocess/Par2Set.h"

// The checksums a recovery set is matched and verified with, taken from a
// data file in one sequential read (the file is read right after it was
// written, so it comes from the page cache): its length, the MD5 of its
// first 16 KiB, and either the checksums of each slice for a known slice
// size or, while no index says the slice size, the MD5 of the whole file.
struct Par2FileScan
{
    static constexpr int kFirstBytes = 16 * 1024;

    quint64 length = 0;
    QByteArray md5First;
    QByteArray md5;  // empty unless asked for
    quint64 sliceSize = 0;
    QVector<Par2SliceChecksum> slices;

    // Only the length and the MD5 of the first 16 KiB.
    static bool scanHead(const QString& path, Par2FileScan* scan, QString* error);

    // sliceSize 0: the whole file's MD5 instead of slice checksums.
    static bool scan(const QString& path, quint64 sliceSize, Par2FileScan* scan, QString* error);

    // The same over bytes in memory (tests, fuzzing).
    static Par2FileScan scanBytes(const QByteArray& data, quint64 sliceSize);
};
