#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Record images written out by hand in the big-endian QDataStream layout,
// independently of QDataStream, and whole-file reads and writes for them.
namespace RecordBytes {

struct Bytes
{
    QByteArray b;
    Bytes& u8(int v) { b.append(char(v)); return *this; }
    Bytes& flag(bool v) { return u8(v ? 1 : 0); }
    Bytes& u16(int v) { u8((v >> 8) & 0xff); return u8(v & 0xff); }
    Bytes& u32(qint64 v) { for (int s = 24; s >= 0; s -= 8) b.append(char((v >> s) & 0xff)); return *this; }
    Bytes& u64(quint64 v) { for (int s = 56; s >= 0; s -= 8) b.append(char((v >> s) & 0xff)); return *this; }
    // A QString: a null one is 0xffffffff, otherwise its byte length and UTF-16 units.
    Bytes& str(const QString& t)
    {
        if (t.isNull())
            return u32(0xffffffffLL);
        u32(t.size() * 2);
        for (const QChar c : t) u16(c.unicode());
        return *this;
    }
};

// Whole content of a file, empty when it cannot be read.
inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace RecordBytes
