#pragma once

#include <QByteArray>
#include <QVector>

// The bytes of the queue order file ".Nzb_order": a magic number, the count,
// then the record ids first to last, followed by the MD5 digest of all that.
class NzbOrderFile
{
public:
    static QByteArray encode(const QVector<quint32>& slotIds);
    // False when the bytes are damaged (digest, magic or count do not fit);
    // slotIds is then not to be used.
    static bool decode(const QByteArray& bytes, QVector<quint32>* slotIds);
};
