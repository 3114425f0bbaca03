#pragma once

#include <QByteArray>
#include <QHash>
#include <QVector>
#include <QtGlobal>

#include <atomic>
#include <functional>

// Finds slices of a recovery set anywhere in a file by their checksums: a
// CRC-32 slid over the data one byte at a time, the slice's MD5 checked
// where the CRC matches. So data under another name, or shifted by
// bytes lost or added, is still found.
class Par2SliceFinder
{
public:
    struct Wanted
    {
        int slice = 0;       // the caller's number
        quint64 length = 0;  // bytes of data: the slice size, less for a file's last slice
        QByteArray md5;      // of the data padded with zeros to the slice size
        quint32 crc32 = 0;   // the same
        int previous = -1;   // the caller's number of the slice before it in its file, or -1
    };

    Par2SliceFinder(quint64 sliceSize, const QVector<Wanted>& wanted);

    // Scans data; found is called once per slice found with its offset in data.
    // Slices already found (isFound true) are not looked for again.
    using Found = std::function<void(int slice, qint64 offset)>;
    using IsFound = std::function<bool(int slice)>;
    void scan(const uchar* data, qint64 size, const IsFound& isFound, const Found& found,
              const std::atomic<bool>* stop) const;

    // Whether data, padded with zeros to the slice size, is the wanted slice.
    bool matches(const uchar* data, quint64 length, const Wanted& wanted) const;

    // Checksums of data padded with zeros to sliceSize bytes.
    static QByteArray paddedMd5(const uchar* data, quint64 length, quint64 sliceSize);
    static quint32 paddedCrc(const uchar* data, quint64 length, quint64 sliceSize);

private:
    quint64 m_sliceSize;
    QVector<Wanted> m_wanted;
    QMultiHash<quint32, int> m_fullAll;
    QHash<int, int> m_byPrevious;  // short last slices by the slice before them
    QVector<int> m_short;          // indexes of short slices
    quint32 m_table[256];
    quint32 m_out[256];
    QVector<quint64> m_filter;  // one bit per low 20 bits of a full slice's CRC
};
