#include "engine/NzbOrderFile.h"

#include <QCryptographicHash>
#include <QDataStream>

namespace {

const int kDigestSize = 16;
// The order file: this, the count, then the record ids first to last.
const quint32 kOrderMagic = 0x47574f31;

}  // namespace

QByteArray NzbOrderFile::encode(const QVector<quint32>& slotIds)
{
    QByteArray body;
    {
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << kOrderMagic << quint32(slotIds.size());
        for (quint32 slot : slotIds)
            out << slot;
    }
    body += QCryptographicHash::hash(body, QCryptographicHash::Md5);
    return body;
}

bool NzbOrderFile::decode(const QByteArray& bytes, QVector<quint32>* slotIds)
{
    bool good = bytes.size() >= kDigestSize;
    if (good) {
        const QByteArray body = bytes.left(bytes.size() - kDigestSize);
        good = QCryptographicHash::hash(body, QCryptographicHash::Md5) == bytes.right(kDigestSize);
        QDataStream in(body);
        in.setVersion(QDataStream::Qt_4_8);
        quint32 magic = 0, count = 0;
        in >> magic >> count;
        good = good && magic == kOrderMagic && quint64(count) * 4 + 8 == quint64(body.size());
        for (quint32 i = 0; good && i < count; ++i) {
            quint32 slot = 0;
            in >> slot;
            slotIds->append(slot);
        }
        good = good && in.status() == QDataStream::Ok;
    }
    return good;
}
