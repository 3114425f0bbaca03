#pragma once

#include <QByteArray>
#include <QString>

// Record images written out by hand in the big-endian QDataStream layout,
// independently of QDataStream.
namespace RecordBytes {

struct Bytes
{
    QByteArray b;
    Bytes& u8(int v)
    {
        b.append(char(v));
        return *this;
    }
    Bytes& flag(bool v) { return u8(v ? 1 : 0); }
    Bytes& u16(int v)
    {
        u8((v >> 8) & 0xff);
        return u8(v & 0xff);
    }
    Bytes& u32(qint64 v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.append(char((v >> s) & 0xff));
        return *this;
    }
    Bytes& u64(quint64 v)
    {
        for (int s = 56; s >= 0; s -= 8)
            b.append(char((v >> s) & 0xff));
        return *this;
    }
    // A QString: a null one is 0xffffffff, otherwise its byte length and UTF-16 units.
    Bytes& str(const QString& t)
    {
        if (t.isNull())
            return u32(0xffffffffLL);
        u32(t.size() * 2);
        for (const QChar c : t)
            u16(c.unicode());
        return *this;
    }
};

}  // namespace RecordBytes
